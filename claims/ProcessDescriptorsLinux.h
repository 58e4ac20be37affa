#pragma once

// The claims view's look at every process's descriptors, from /proc: which
// wanted devices each process holds open, whatever node leads it to them.

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A file as the kernel has it: a node (the file system it lives on, and
// which one there) and, for a device, the device.
struct Node {
    dev_t dev = 0;
    ino_t ino = 0;
    bool character = false;
    dev_t rdev = 0;

    bool operator<(const Node& other) const { return dev != other.dev ? dev < other.dev : ino < other.ino; }
};

// A device we look for, to know it whatever node leads to it.
struct Wanted {
    Node node;
    // A pseudo-terminal's number means something only on its own devpts
    // (each container has one): there only this node counts.
    int ptyIndex = -1;

    bool Is(const Node& other) const
    {
        return other.character && other.rdev == node.rdev
            && (ptyIndex < 0 || (other.dev == node.dev && other.ino == node.ino));
    }
};
using WantedDevices = std::map<std::string, Wanted>; // by resolved path

// The devices as they are now, by resolved path.
WantedDevices WantedNow(const std::vector<std::string>& paths);

bool AllDigits(const char* text);

// Where a process lives, seen from here: its mount namespace and its root.
// Empty when we may not look.
std::string Place(int proc, const char* process);

// When a process started, in clock ticks since boot (sysconf(_SC_CLK_TCK)
// a second); -1 when /proc does not say.
long long StartTicks(int proc, const char* process);

// Whether a process holds any of the wanted devices through a descriptor
// (an O_PATH one names it only); Hidden where we may not look into it
// (another user's, unless we are root).
enum class Holding { Yes, No, Hidden };
Holding HoldsAny(int proc, pid_t process, const WantedDevices& wanted);

// The file a process holds an flock on, found among its descriptors; false
// when it cannot be looked into or holds it no more.
bool LockedNode(int proc, pid_t owner, Node& node);

// Which wanted devices each process holds through its descriptors. A
// process is looked into again only when it has run since it was last
// (the kernel counts each thread's turns on a processor): whatever it does
// to its descriptors, it does by running. One look goes Begin, then for
// each process Keep, or Look (on any thread, several at once) and Record,
// then End.
class DescriptorHolders {
public:
    // What was found of a process, and how far it had run then: one that
    // has not run since holds the same, and is not looked into again.
    struct Seen {
        std::string signature;
        std::set<std::string> holds;
    };

    // What was known is of other devices when the wanted ones changed.
    void Begin(const WantedDevices& wanted);
    // What the last look found of the process; null for a process it did
    // not see. Only read between Begin and End.
    const Seen* Before(const char* process) const;
    // What the process holds now, but for pseudo-terminals whose master it
    // holds too (it is that line's far end). Looks only if it has run since
    // `before`. Given up half-way once `stop` is set.
    static Seen Look(int proc, const char* process, const WantedDevices& wanted, const Seen* before,
                     const std::atomic<bool>& stop);
    // This look's finding, returned.
    const std::set<std::string>& Record(const std::string& process, Seen seen);
    // Not looked into this time: what is known of it is kept, and returned.
    std::set<std::string> Keep(const char* process);
    // Forgets the processes neither recorded nor kept (gone, mostly).
    void End();

private:
    // For the devices as they were then.
    std::map<std::string, Seen> m_seen; // by process id, as of the last look
    std::map<std::string, Seen> m_now;  // this look's
    std::map<std::string, std::pair<dev_t, ino_t>> m_seenFor;
};
