#pragma once

#include <map>
#include <string>
#include <vector>

// Which device node each port name "COMn" stands for, where other programs
// leave lock files for the devices they use, and what the system can tell
// about each device.
class PortNames {
public:
    // Linux: COM1-COM4 -> /dev/ttyS0-3 (on ARM boards ttyAMA0-3 where
    // there is no ttyS of that number), COM5-COM12 -> /dev/ttyUSB0-7,
    // COM13-COM16 -> /dev/ttyACM0-3; locks in /var/lock and /run/lock;
    // device information in /sys. Windows: COMn -> \\.\COMn.
    static PortNames System();

    // `deviceInfo`: where the system describes its devices (sysfs on Linux);
    // empty for nowhere.
    explicit PortNames(std::map<std::string, std::string> devices, std::vector<std::string> lockDirectories = {},
                       std::string deviceInfo = {})
        : m_devices(std::move(devices))
        , m_lockDirectories(std::move(lockDirectories))
        , m_deviceInfo(std::move(deviceInfo))
    {
    }

    // The device path, or an empty string when the name denotes no device.
    std::string DevicePath(const std::string& portName) const;
    const std::vector<std::string>& LockDirectories() const { return m_lockDirectories; }
    const std::string& DeviceInfo() const { return m_deviceInfo; }

    // One line for the user, to tell adapters apart: the name, the device,
    // and what the system knows of it, e.g.
    // "COM5: /dev/ttyUSB0, FT232R USB UART (FTDI), serial A50285BI".
    std::string Describe(const std::string& portName) const;

private:
    std::map<std::string, std::string> m_devices;
    std::vector<std::string> m_lockDirectories;
    std::string m_deviceInfo;
};
