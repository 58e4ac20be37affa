/*
 * Stands in for other programs that hold a serial device, or try to open it. An OtherHold takes
 * the device in its constructor, by a lock, a helper process or a lock file, notes in m_holding
 * whether that worked, and undoes it when destroyed. The functions at the end run a helper under
 * another user and return what it printed.
 */
#include "OtherProgram.h"

#include "ComPort.h"
#include "ComPortPosix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

bool WriteLockFile(const QString& path, qint64 pid)
{
    QFile file(path);
    // Ten columns and a newline make 11 bytes: process 1 is nine spaces, "1" and the newline. A
    // longer id would count as failure.
    return file.open(QIODevice::WriteOnly) && file.write(QString::asprintf("%10lld\n", pid).toLatin1()) == 11;
}

// A process id that was in use a moment ago and is free now.
qint64 EndedProcess()
{
    ChildProcess process({QStringLiteral("true")});
    const qint64 pid = process.Pid();
    process.Wait(5000);
    return pid;
}

} // namespace

OtherHold::OtherHold(const QString& devicePath, Hold how)
{
    const QFileInfo device(devicePath);
    switch (how) {
    case Hold::Flock:
        // An flock lasts as long as its open descriptor, so m_fd is kept until the destructor.
        m_fd = OpenLocked(devicePath.toStdString());
        m_holding = m_fd >= 0;
        break;
    case Hold::OpenElsewhere:
    case Hold::Bridge:
        m_process = std::make_unique<ChildProcess>(QStringList{
            QStringLiteral(PORT_HELPER), how == Hold::Bridge ? QStringLiteral("bridge") : QStringLiteral("hold"),
            devicePath});
        m_holding = m_process->ReadLine(5000).trimmed() == "held";
        break;
    case Hold::OtherMountNamespace: {
        m_mountPoint = devicePath + QStringLiteral(".elsewhere");
        // A bind mount needs an existing target, so an empty file is made for it.
        QFile(m_mountPoint).open(QIODevice::WriteOnly);
        QStringList command{QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                            QStringLiteral("private")};
        // Without root, a mount is allowed only inside a user namespace where this user is mapped
        // to root.
        if (geteuid() != 0)
            command << QStringLiteral("--user") << QStringLiteral("--map-root-user");
        // The second "sh" fills $0, so $1 is the device, $2 the mount point and $3 the helper. A
        // failed mount stops at &&, so no "held" comes and m_holding stays false.
        command << QStringLiteral("--") << QStringLiteral("sh") << QStringLiteral("-c")
                << QStringLiteral("mount --bind \"$1\" \"$2\" && exec \"$3\" hold \"$2\"") << QStringLiteral("sh")
                << devicePath << m_mountPoint << QStringLiteral(PORT_HELPER);
        m_process = std::make_unique<ChildProcess>(command);
        m_holding = m_process->ReadLine(5000).trimmed() == "held";
        break;
    }
    case Hold::LiveLockFile:
    case Hold::StaleLockFile:
        // For a device /tmp/x/COM1 this is /tmp/x/LCK..COM1.
        m_lockFile = device.dir().filePath(QStringLiteral("LCK..") + device.fileName());
        // Process 1 runs as long as the machine does.
        m_holding = WriteLockFile(m_lockFile, how == Hold::LiveLockFile ? 1 : EndedProcess());
        break;
    }
}

OtherHold::~OtherHold()
{
    if (m_fd >= 0)
        close(m_fd);
    // The process ends before m_mountPoint is removed, as its namespace holds the mount on that
    // file.
    if (m_process) {
        m_process->CloseInput();
        m_process->Wait(5000);
    }
    if (!m_lockFile.isEmpty())
        QFile::remove(m_lockFile);
    // Its mount went with its namespace.
    if (!m_mountPoint.isEmpty())
        QFile::remove(m_mountPoint);
}

QByteArray OtherHold::Received(int count, int timeoutMs)
{
    // Flock and lock-file holds have no process, so they return empty at once, without waiting.
    return m_process ? m_process->Read(count, timeoutMs) : QByteArray();
}

QStringList AsAnotherUser(QStringList command)
{
    // Only root can switch users; anyone else gets the command back unchanged, and it runs as the
    // current user.
    if (geteuid() == 0)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                              QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), QStringLiteral("--")}
            + command;
    return command;
}

QStringList OpenFromAnotherUser(const QString& devicePath)
{
    ChildProcess helper(AsAnotherUser({QStringLiteral(PORT_HELPER), QStringLiteral("open"), devicePath}));
    const QByteArray said = helper.ReadAll(10000);
    if (helper.Wait(1000) < 0)
        return {QStringLiteral("did not finish")};
    // "listed\nopened\n" becomes two entries; the final newline adds no empty third.
    return QString::fromLocal8Bit(said).split(u'\n', Qt::SkipEmptyParts);
}
