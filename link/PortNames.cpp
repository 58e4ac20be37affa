#include "PortNames.h"

PortNames PortNames::System()
{
    std::map<std::string, std::string> devices;
    for (int n = 1; n <= 16; ++n) {
        std::string path;
        if (n <= 4)
            path = "/dev/ttyS" + std::to_string(n - 1);
        else if (n <= 12)
            path = "/dev/ttyUSB" + std::to_string(n - 5);
        else
            path = "/dev/ttyACM" + std::to_string(n - 13);
        devices["COM" + std::to_string(n)] = path;
    }
    return PortNames(std::move(devices), {"/var/lock", "/run/lock"});
}

std::string PortNames::DevicePath(const std::string& portName) const
{
    const auto it = m_devices.find(portName);
    return it == m_devices.end() ? std::string() : it->second;
}
