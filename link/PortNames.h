#pragma once

#include <map>
#include <string>

// Which device node each port name "COMn" stands for.
class PortNames {
public:
    // COM1-COM4 -> /dev/ttyS0-3, COM5-COM12 -> /dev/ttyUSB0-7,
    // COM13-COM16 -> /dev/ttyACM0-3.
    static PortNames System();

    explicit PortNames(std::map<std::string, std::string> devices)
        : m_devices(std::move(devices)) {}

    // The device path, or an empty string when the name denotes no device.
    std::string DevicePath(const std::string& portName) const;

private:
    std::map<std::string, std::string> m_devices;
};
