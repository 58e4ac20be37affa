/*
 * Takes hold of a device in the way the caller names, and undoes it when the object dies. The
 * constructor makes the files, folders or mounts that way needs and notes them in members for the
 * destructor. Most ways then start PORT_HELPER and wait for its line "held", so the hold is in
 * place when the constructor returns. A step that fails leaves m_holding false rather than
 * throwing, so a test has to ask Holding() first. The free functions prepare lock folders and file
 * dates, or run commands as another user.
 */
#include "OtherProgram.h"

#include "ComPort.h"
#include "ComPortLinux.h"
#include "MachineAbilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The id is padded to ten places and ends in a newline, eleven bytes in all: 1234 is written as
// six spaces, "1234" and the newline. Any other count written is a failure.
bool WriteLockFile(const QString& path, qint64 pid)
{
    QFile file(path);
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
        m_fd = OpenLocked(devicePath.toStdString());
        m_holding = m_fd >= 0;
        break;
    case Hold::OpenElsewhere:
    case Hold::Bridge:
    case Hold::OwnTableThread:
    case Hold::MainThreadEnded:
    case Hold::PathOnly: {
        const QString mode = how == Hold::Bridge ? QStringLiteral("bridge")
            : how == Hold::OwnTableThread        ? QStringLiteral("hold-in-thread")
            : how == Hold::MainThreadEnded       ? QStringLiteral("hold-leaderless")
            : how == Hold::PathOnly              ? QStringLiteral("hold-path")
                                                 : QStringLiteral("hold");
        m_process = std::make_unique<ChildProcess>(QStringList{QStringLiteral(PORT_HELPER), mode, devicePath});
        m_holding = m_process->ReadLine(5000).trimmed() == "held";
        break;
    }
    case Hold::OtherMountNamespace: {
        // A bind mount needs an existing target, so an empty file is made for the node to cover.
        const QString bound = devicePath + QStringLiteral(".elsewhere");
        const bool made = QFile(bound).open(QIODevice::WriteOnly);
        m_made << bound;
        if (!made)
            break;
        QStringList command = InMountNamespace();
        // The word after the script becomes $0, so the device is $1, the bound file $2 and the
        // helper $3. With exec the helper takes the shell's place and keeps its input and output.
        command << QStringLiteral("sh") << QStringLiteral("-c")
                << QStringLiteral("mount --bind \"$1\" \"$2\" && exec \"$3\" hold \"$2\"") << QStringLiteral("sh")
                << devicePath << bound << QStringLiteral(PORT_HELPER);
        m_process = std::make_unique<ChildProcess>(command);
        m_holding = m_process->ReadLine(5000).trimmed() == "held";
        break;
    }
    case Hold::OwnNodeElsewhere: {
        // A tmpfs of its own namespace, as a container's /dev is.
        struct stat node{};
        const QString dev = devicePath + QStringLiteral(".dev");
        if (stat(QFile::encodeName(devicePath).constData(), &node) != 0 || !QDir().mkdir(dev))
            break;
        m_made << dev;
        // The new node reaches the same device through its numbers alone: for device 136:3 the
        // command reads mknod "$1/port" c 136 3.
        const QString made
            = QStringLiteral("mknod \"$1/port\" c %1 %2").arg(major(node.st_rdev)).arg(minor(node.st_rdev));
        m_process
            = std::make_unique<ChildProcess>(InMountNamespace()
                                             + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                                           QStringLiteral("mount -t tmpfs tmpfs \"$1\" && ") + made
                                                               + QStringLiteral(" && exec \"$2\" hold \"$1/port\""),
                                                           QStringLiteral("sh"), dev, QStringLiteral(PORT_HELPER)});
        m_holding = m_process->ReadLine(5000).trimmed() == "held";
        break;
    }
    case Hold::Chroot: {
        // Only the pseudo-terminals' file system is needed in there.
        const QString root = devicePath + QStringLiteral(".root");
        const QString pts = root + QStringLiteral("/dev/pts");
        if (!QDir().mkpath(pts))
            break;
        // Parents come before children, since the destructor walks this list backwards and rmdir
        // takes only empty folders.
        m_made << root << root + QStringLiteral("/dev") << pts;
        if (mount("/dev/pts", QFile::encodeName(pts).constData(), nullptr, MS_BIND, nullptr) != 0)
            break;
        // Set only once the mount has succeeded, so the destructor never unmounts a path that was
        // not mounted here.
        m_mountPoint = pts;
        // The device path is a link in the test's folder, which is not reachable under the new
        // root. The resolved name, such as /dev/pts/3, is found there through the bind mount.
        m_process = std::make_unique<ChildProcess>(QStringList{QStringLiteral(PORT_HELPER), QStringLiteral("hold"),
                                                               QFileInfo(devicePath).canonicalFilePath(), root});
        m_holding = m_process->ReadLine(5000).trimmed() == "held";
        break;
    }
    case Hold::BindMount: {
        const QString bound = devicePath + QStringLiteral(".bound");
        const bool made = QFile(bound).open(QIODevice::WriteOnly);
        m_made << bound;
        if (!made)
            break;
        if (mount(QFile::encodeName(QFileInfo(devicePath).canonicalFilePath()).constData(),
                  QFile::encodeName(bound).constData(), nullptr, MS_BIND, nullptr)
            != 0)
            break;
        m_mountPoint = bound;
        m_process
            = std::make_unique<ChildProcess>(QStringList{QStringLiteral(PORT_HELPER), QStringLiteral("hold"), bound});
        m_holding = m_process->ReadLine(5000).trimmed() == "held";
        break;
    }
    case Hold::HardLink:
    case Hold::FlockElsewhere: {
        const QString other = devicePath + QStringLiteral(".other");
        // Resolved first because link() on Linux does not follow a symbolic link and would give a
        // second name to the link instead of the node. A hard link also has to stay within one
        // file system; elsewhere link() fails and nothing is held.
        const QByteArray node = QFile::encodeName(QFileInfo(devicePath).canonicalFilePath());
        struct stat st{};
        const bool made = how == Hold::HardLink ? link(node.constData(), QFile::encodeName(other).constData()) == 0
                                                : stat(node.constData(), &st) == 0
                && mknod(QFile::encodeName(other).constData(), st.st_mode, st.st_rdev) == 0;
        if (!made)
            break;
        m_made << other;
        m_process = std::make_unique<ChildProcess>(
            QStringList{QStringLiteral(PORT_HELPER),
                        how == Hold::HardLink ? QStringLiteral("hold") : QStringLiteral("lock"), other});
        m_holding = m_process->ReadLine(5000).trimmed() == "held";
        break;
    }
    case Hold::LiveLockFile:
    case Hold::StaleLockFile:
        // For a device path ending in COM3 the file is LCK..COM3. The name is kept before writing,
        // so that a file written only in part is removed too.
        m_lockFile = device.dir().filePath(QStringLiteral("LCK..") + device.fileName());
        // Process 1 runs as long as the machine does.
        m_holding = WriteLockFile(m_lockFile, how == Hold::LiveLockFile ? 1 : EndedProcess());
        break;
    }
}

// The order matters: the holder is ended first, then the mount is detached, and only then are
// files and folders removed, because a mount point cannot be removed while something is mounted on
// it. MNT_DETACH works even if the mount is still in use.
OtherHold::~OtherHold()
{
    if (m_fd >= 0)
        close(m_fd);
    if (m_process) {
        m_process->CloseInput();
        m_process->Wait(5000);
    }
    if (!m_lockFile.isEmpty())
        QFile::remove(m_lockFile);
    if (!m_mountPoint.isEmpty())
        umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    // Mounts in a namespace of the holder's own went with it.
    for (auto it = m_made.crbegin(); it != m_made.crend(); ++it) {
        // QFile::remove fails on a folder, which then falls to rmdir.
        if (!QFile::remove(*it))
            QDir().rmdir(*it);
    }
}

QByteArray OtherHold::Received(int count, int timeoutMs)
{
    return m_process ? m_process->Read(count, timeoutMs) : QByteArray();
}

bool FillWithLockNames(const QString& folder, int count)
{
    // Five bytes and 125 pairs of "a_" make exactly 255, the longest file name Linux file systems
    // usually take.
    QByteArray name = "LCK..";
    while (name.size() < 255)
        name += "a_";
    name.truncate(255);
    const int fd = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool made = fd >= 0;
    for (int i = 0; made && i < count; ++i) {
        const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
        // Digits replace as many bytes as they need, so the length stays 255: number 42 gives
        // "LCK..000042a_a_" and so on. O_EXCL below makes a name that already exists a failure.
        name.replace(5, number.size(), number);
        const int file = openat(fd, name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        made = file >= 0;
        if (made)
            close(file);
    }
    if (fd >= 0)
        close(fd);
    return made;
}

bool Backdate(const QString& path, int seconds)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Only whole seconds are taken off, so the nanoseconds stay in their valid range.
    const timespec then{now.tv_sec - seconds, now.tv_nsec};
    const timespec times[2] = {then, then};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QStringList AsAnotherUser(QStringList command)
{
    // Root's supplementary groups are cleared as well, since they could still open the device.
    // Without root the command comes back unchanged.
    if (geteuid() == 0)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                              QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), QStringLiteral("--")}
            + command;
    return command;
}

QStringList OpenFromAnotherUser(const QString& devicePath, const QString& lockFolder)
{
    QStringList command{QStringLiteral(PORT_HELPER), QStringLiteral("open"), devicePath};
    if (!lockFolder.isEmpty())
        command << lockFolder;
    ChildProcess helper(AsAnotherUser(command));
    // Output is read before the exit is waited for; "listed" and "opened" on two lines become two
    // entries.
    const QByteArray said = helper.ReadAll(10000);
    if (helper.Wait(1000) < 0)
        return {QStringLiteral("did not finish")};
    return QString::fromLocal8Bit(said).split(u'\n', Qt::SkipEmptyParts);
}
