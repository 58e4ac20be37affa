#include "PortNames.h"

PortNames PortNames::System()
{
#ifdef _WIN32
    // The names are the devices' own, in the device namespace, where
    // COM10 and above are found too.
    std::map<std::string, std::string> devices;
    for (int n = 1; n <= 16; ++n)
        devices["COM" + std::to_string(n)] = "\\\\.\\COM" + std::to_string(n);
    return PortNames(std::move(devices));
#else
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
#endif
}

std::string PortNames::DevicePath(const std::string& portName) const
{
    const auto it = m_devices.find(portName);
    return it == m_devices.end() ? std::string() : it->second;
}
