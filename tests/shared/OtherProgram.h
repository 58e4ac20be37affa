#pragma once

#include "ChildProcess.h"

#include <QStringList>

#include <memory>

// Other programs on the same machine, and the ways they hold a port.
enum class Hold {
    Flock,               // takes the advisory lock, as this program does
    OpenElsewhere,       // keeps the device open without any lock (socat, screen)
    LiveLockFile,        // a UUCP lock file naming a running process (minicom)
    StaleLockFile,       // a lock file left behind by a process that has ended
    Bridge,              // is the line's far end: makes the device a pseudo-terminal
                         // of its own and keeps both sides open (socat)
    OtherMountNamespace, // keeps it open under another name, in a mount
                         // namespace of its own (a container given the device)
    // The rest need root (they mount, or make device nodes).
    OwnNodeElsewhere, // in a mount namespace of its own, through a node it
                      // made there (docker run --device, podman, toolbox)
    Chroot,           // under another root, whose /dev/pts is the host's
                      // bind-mounted (schroot, a build chroot)
    BindMount,        // through the node bind-mounted elsewhere
    HardLink,         // through a hard link of the node
    FlockElsewhere,   // takes the advisory lock through a node of its own
    // Threads of a program that hold it where its main thread does not.
    OwnTableThread,  // a thread with a descriptor table of its own
    MainThreadEnded, // a thread, after the main thread has ended
    PathOnly,        // no hold: only an O_PATH descriptor, which names it
};

// Holds the device at `devicePath` for as long as it lives. Lock files go
// into the device path's folder, which the tests' port names take as their
// lock folder.
class OtherHold {
public:
    OtherHold(const QString& devicePath, Hold how);
    ~OtherHold();
    OtherHold(const OtherHold&) = delete;
    OtherHold& operator=(const OtherHold&) = delete;

    bool Holding() const { return m_holding; }
    QString LockFile() const { return m_lockFile; }
    // A bridge: what reached it so far, waiting up to `timeoutMs` for
    // `count` bytes.
    QByteArray Received(int count, int timeoutMs = 2000);

private:
    std::unique_ptr<ChildProcess> m_process;
    int m_fd = -1;
    QString m_lockFile;
    QString m_mountPoint; // mounted in this mount namespace
    QStringList m_made;   // files and folders to remove, last first
    bool m_holding = false;
};

// Another user fills a lock folder that everyone may write with `count`
// empty files under names made to be hard: 255 bytes of "LCK..NNNNN_a_a…",
// each of which reads as many paths.
bool FillWithLockNames(const QString& folder, int count);

// Dates a file (a lock file another program left) `seconds` back, a link
// itself rather than what it leads to.
bool Backdate(const QString& path, int seconds);

// The command, run as nobody when the tests run as root (root opens
// anything, and may look into every process).
QStringList AsAnotherUser(QStringList command);

// Probes and opens the device the way the program does, from another
// process, as nobody when the tests run as root (root opens anything).
// Returns what it says: "listed" or "not listed", then "opened" or the
// failure text. Lock files are looked for in `lockFolder`, if given.
QStringList OpenFromAnotherUser(const QString& devicePath, const QString& lockFolder = QString());
