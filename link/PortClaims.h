#pragma once

#include <memory>
#include <string>
#include <vector>

// Other programs' hold on serial devices that neither flock nor TIOCEXCL
// shows: a UUCP lock file naming a live process (minicom and its kind), or
// the device open in another process we may look into (screen, a terminal).
// A process that also holds the master side of a pseudo-terminal is that
// line's far end (socat, a simulator), not a rival. This process never
// counts.
//
// Kept up to date off the caller's thread: a look at every process when
// made, and again whenever one of the devices is opened or closed by someone
// other than this process. Asking waits only for a look still under way.
class PortClaims {
public:
    PortClaims(std::vector<std::string> devicePaths, std::vector<std::string> lockDirectories);
    ~PortClaims();
    PortClaims(const PortClaims&) = delete;
    PortClaims& operator=(const PortClaims&) = delete;

    bool Claimed(const std::string& devicePath);

    // This process is about to open or close one of the devices `times`
    // times: what it does itself is no news. Said again with a negative
    // count for opens that failed before the device was opened.
    void ExpectOwn(const std::string& devicePath, int times);

private:
    struct View; // each platform's own
    std::unique_ptr<View> m_view;
};
