#pragma once

// The claims view's look at flocks, any user's, as /proc/locks shows them.

#include "ProcessDescriptorsLinux.h"

#include <map>
#include <set>
#include <string>

class FlockHolders {
public:
    // Adds to `held` the wanted devices flocked by anyone, this process too:
    // on a wanted node itself, or on another node of the device, known from
    // the lock owner's descriptors (looked into once per lock, where we
    // may).
    void Take(int proc, const WantedDevices& wanted, std::set<std::string>& held);

private:
    // Files flocked through a node of their own, as found among their
    // holders' descriptors; kept while the lock lasts.
    std::map<Node, Node> m_lockedNodes;
};
