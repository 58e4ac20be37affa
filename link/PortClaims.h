#pragma once

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// Other programs' hold on serial devices that neither flock nor TIOCEXCL
// shows: a UUCP lock file naming a live process (minicom and its kind), or
// the device open in another process we may look into (socat, screen, a
// terminal). Looked at once, when made; this process never counts.
class PortClaims {
public:
    PortClaims(const std::vector<std::string>& devicePaths, const std::vector<std::string>& lockDirectories);

    bool Claimed(const std::string& devicePath) const;

private:
    std::set<dev_t> m_claimed;
};
