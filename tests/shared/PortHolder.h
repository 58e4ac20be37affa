#pragma once

#include <QString>

// Another program's hold on a device, for as long as this lives: the device
// opened the way this program opens its ports (locked, on Linux; on Windows,
// which lets one opener have a port at a time, simply open).
class PortHolder {
public:
    explicit PortHolder(const QString& devicePath);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // False when the device could not be had.
    bool Holding() const;

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Whether another program could have the device right now.
inline bool OthersCanHave(const QString& devicePath)
{
    return PortHolder(devicePath).Holding();
}

// Whether the system turns a second opener of the device away. Linux does
// (the lock), and so do Windows' serial drivers; Wine does not, so what rests
// on it shows only on Windows itself.
inline bool SecondOpenerRefused(const QString& devicePath)
{
    const PortHolder first(devicePath);
    return first.Holding() && !OthersCanHave(devicePath);
}
