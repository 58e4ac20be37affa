#include "FlocksLinux.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/sysmacros.h>

// "1: FLOCK  ADVISORY  WRITE 1234 00:05:321 0 EOF"; a waiter's line has
// "->" before FLOCK and holds nothing.
std::vector<Flock> ReadFlocks()
{
    std::vector<Flock> flocks;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        char kind[16];
        long pid = 0;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*s %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &devMajor, &devMinor, &inode) == 5
            && std::strcmp(kind, "FLOCK") == 0) {
            Flock flock;
            flock.node.dev = makedev(devMajor, devMinor);
            flock.node.ino = ino_t(inode);
            flock.owner = pid_t(pid);
            flocks.push_back(flock);
        }
    }
    return flocks;
}

void FlockHolders::Take(const std::vector<Flock>& flocks, int proc, const WantedDevices& wanted,
                        std::set<std::string>& held)
{
    std::map<Node, Node> stillLocked;
    for (const Flock& flock : flocks) {
        bool own = false;
        for (const auto& device : wanted) {
            if (flock.node.dev == device.second.node.dev && flock.node.ino == device.second.node.ino) {
                held.insert(device.first);
                own = true;
            }
        }
        if (own)
            continue;
        Node node = flock.node;
        const auto known = m_lockedNodes.find(flock.node);
        if (known != m_lockedNodes.end())
            node = known->second;
        else if (!LockedNode(proc, flock.owner, node))
            continue;
        stillLocked[flock.node] = node;
        for (const auto& device : wanted) {
            if (device.second.Is(node))
                held.insert(device.first);
        }
    }
    m_lockedNodes = std::move(stillLocked);
}
