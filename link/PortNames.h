#pragma once

#include <map>
#include <string>
#include <vector>

// Which device node each port name "COMn" stands for, and where other
// programs leave lock files for the devices they use.
class PortNames {
public:
    // Linux: COM1-COM4 -> /dev/ttyS0-3, COM5-COM12 -> /dev/ttyUSB0-7,
    // COM13-COM16 -> /dev/ttyACM0-3; locks in /var/lock and /run/lock.
    // Windows: COMn -> \\.\COMn.
    static PortNames System();

    explicit PortNames(std::map<std::string, std::string> devices, std::vector<std::string> lockDirectories = {})
        : m_devices(std::move(devices)), m_lockDirectories(std::move(lockDirectories)) {}

    // The device path, or an empty string when the name denotes no device.
    std::string DevicePath(const std::string& portName) const;
    const std::vector<std::string>& LockDirectories() const { return m_lockDirectories; }

private:
    std::map<std::string, std::string> m_devices;
    std::vector<std::string> m_lockDirectories;
};
