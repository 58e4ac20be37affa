#include "OtherProgram.h"

#include "ComPort.h"
#include "ComPortPosix.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

bool WriteLockFile(const QString& path, qint64 pid)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QString::asprintf("%10lld\n", pid).toLatin1()) == 11;
}

// A process id that was in use a moment ago and is free now.
qint64 EndedProcess()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

} // namespace

OtherHold::OtherHold(const QString& devicePath, Hold how)
{
    const QFileInfo device(devicePath);
    switch (how) {
    case Hold::Flock:
        m_fd = OpenLocked(devicePath.toStdString());
        m_holding = m_fd >= 0;
        break;
    case Hold::OpenElsewhere:
    case Hold::Bridge:
        m_process = std::make_unique<QProcess>();
        m_process->start(QStringLiteral(PORT_HELPER),
                         {how == Hold::Bridge ? QStringLiteral("bridge") : QStringLiteral("hold"), devicePath});
        m_holding = m_process->waitForReadyRead(5000) && m_process->readLine().trimmed() == "held";
        break;
    case Hold::LiveLockFile:
    case Hold::StaleLockFile:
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
    if (m_process) {
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(5000))
            m_process->kill();
    }
    if (!m_lockFile.isEmpty())
        QFile::remove(m_lockFile);
}

QByteArray OtherHold::Received(int count, int timeoutMs)
{
    QByteArray got = m_process ? m_process->readAllStandardOutput() : QByteArray();
    QElapsedTimer clock;
    clock.start();
    while (m_process && got.size() < count && clock.elapsed() < timeoutMs) {
        if (m_process->waitForReadyRead(int(timeoutMs - clock.elapsed())))
            got += m_process->readAllStandardOutput();
    }
    return got;
}

QStringList OpenFromAnotherUser(const QString& devicePath)
{
    QStringList command{QStringLiteral(PORT_HELPER), QStringLiteral("open"), devicePath};
    if (geteuid() == 0)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                              QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), QStringLiteral("--")}
            + command;
    QProcess helper;
    helper.start(command.takeFirst(), command);
    if (!helper.waitForFinished(10000))
        return {QStringLiteral("did not finish")};
    return QString::fromLocal8Bit(helper.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}
