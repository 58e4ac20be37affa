#pragma once

// The claims view's look at flocks, any user's, as /proc/locks shows them.

#include "ProcessDescriptorsLinux.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// An flock as /proc/locks shows it, whoever holds it.
struct Flock {
    Node node; // dev and ino only
    pid_t owner = 0;
};

// Every flock on the machine. The kernel makes a read of /proc/locks wait
// for every processor first (an RCU grace period: 20 to 30 ms, unless it
// was read a moment before), and holds every file-lock call on the machine
// meanwhile: it is read only when something may have changed, and off the
// window's thread.
std::vector<Flock> ReadFlocks();

class FlockHolders {
public:
    // Adds to `held` the wanted devices flocked by anyone, this process too:
    // on a wanted node itself, or on another node of the device, known from
    // the lock owner's descriptors (looked into once per lock, where we
    // may).
    void Take(const std::vector<Flock>& flocks, int proc, const WantedDevices& wanted, std::set<std::string>& held);

private:
    // Files flocked through a node of their own, as found among their
    // holders' descriptors; kept while the lock lasts.
    std::map<Node, Node> m_lockedNodes;
};
