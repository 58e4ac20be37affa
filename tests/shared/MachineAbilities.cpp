#include "MachineAbilities.h"

#include "ChildProcess.h"

#include <unistd.h>

namespace {

// Empty when the first line it writes begins with `success`; else that line
// (its error output comes with it), or why there is none.
QString Tried(const QStringList& command, const QString& success)
{
    ChildProcess process(QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("exec \"$@\" 2>&1"),
                                     QStringLiteral("sh")}
                         + command);
    const QString said = QString::fromLocal8Bit(process.ReadLine(5000)).trimmed();
    if (said.startsWith(success))
        return QString();
    return said.isEmpty() ? command.first() + QStringLiteral(" said nothing") : said;
}

} // namespace

QStringList InMountNamespace()
{
    QStringList command{QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                        QStringLiteral("private")};
    if (geteuid() != 0)
        command << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    return command << QStringLiteral("--");
}

QString WhyNoMountNamespace()
{
    static const QString why = [] {
        const QString said
            = Tried(InMountNamespace() << QStringLiteral("echo") << QStringLiteral("inside"), QStringLiteral("inside"));
        return said.isEmpty() ? said : QStringLiteral("no mount namespace to be had here: ") + said;
    }();
    return why;
}

QStringList OwnBusDaemon()
{
    return {QStringLiteral("dbus-daemon"), QStringLiteral("--session"), QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1")};
}

QString WhyNoBusOfOurOwn()
{
    static const QString why = [] {
        // It prints its address once it listens; it goes with the test's process.
        const QString said = Tried(OwnBusDaemon(), QStringLiteral("unix:"));
        return said.isEmpty() ? said : QStringLiteral("no D-Bus daemon of the test's own to be had here: ") + said;
    }();
    return why;
}
