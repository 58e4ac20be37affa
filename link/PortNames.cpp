#include "PortNames.h"

// What every platform shares; PortNamesLinux.cpp and PortNamesWin32.cpp hold the rest.

std::string PortNames::DevicePath(const std::string& portName) const
{
    const auto it = m_devices.find(portName);
    return it == m_devices.end() ? std::string() : it->second;
}
