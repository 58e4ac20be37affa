#pragma once

#include <memory>
#include <string>
#include <vector>

// Other programs' hold on serial devices: an flock (any user's: /proc/locks
// shows them all), a UUCP lock file not provably stale (minicom and its
// kind; LockFileLinux.h), or the device open in another process we may look into (screen, a
// terminal, a container given the device), whatever node or path leads them
// to it. A process that also holds the master side of a pseudo-terminal is
// that line's far end (socat, a simulator), not a rival. This process never
// counts, but for its flocks.
//
// Looking at every process takes milliseconds per thousand descriptors open
// on the machine, so it is done only when there is news: one of the devices
// was opened or closed by anyone (this process too) since the last look,
// appeared again, or cannot be watched. So is the read of /proc/locks,
// which makes every file-lock call on the machine wait. Processes that may
// reach a device through a node of their own raise no news on ours: those
// in another mount namespace or under another root are looked at every
// time, and so is every process not seen before (one that opens a node of
// its own of the device, to flock it there, is mostly a new one). Either
// way a process is looked into again only when it has run since it was
// last (the kernel counts each thread's turns on a processor): whatever it
// does to its descriptors, it does by running. What that leaves unseen
// until the next news: a process seen before that since took an flock on a
// descriptor it had open already, or opened a node of its own of the
// device; the pick still meets an flock on the device's own node.
class PortClaims {
public:
    PortClaims(std::vector<std::string> devicePaths, std::vector<std::string> lockDirectories);
    ~PortClaims();
    PortClaims(const PortClaims&) = delete;
    PortClaims& operator=(const PortClaims&) = delete;

    // Begins the first look at every process on threads of its own, so
    // that the first Refresh finds it done, or waits only for the rest of
    // it. What happens to the devices meanwhile is news for that Refresh.
    void LookAhead();
    // Brings the view up to date on the caller's thread: each name a lock
    // file could have looked up in the lock folders, at most one look at
    // every process, after a pause of kSettleMs when the news is an open
    // (its descriptor may not be in place yet), and a look at those news
    // cannot tell of. News that
    // comes during the look waits for the next call. Asks no file system's
    // server anything, and follows no link anyone else may have made, so a
    // stuck server or a planted link cannot hold it up.
    void Refresh();
    // As of the last Refresh.
    bool Claimed(const std::string& devicePath) const;

    static constexpr int kSettleMs = 5;

private:
    struct View; // each platform's own
    std::unique_ptr<View> m_view;
};
