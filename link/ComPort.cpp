#include "ComPort.h"
#include "PortClaims.h"

// What every platform shares; ComPortLinux.cpp and ComPortWin32.cpp hold the rest.

TComPort::TComPort(PortNames names)
    : m_names(std::move(names))
{
    std::vector<std::string> devices;
    for (int n = 1; n <= 16; ++n)
        devices.push_back(m_names.DevicePath("COM" + std::to_string(n)));
    m_claims = std::make_unique<PortClaims>(std::move(devices), m_names.LockDirectories());
}

TComPort::~TComPort()
{
    try {
        Close();
    } catch (const EComPort&) {
        Release();
    }
}

void TComPort::LookAhead()
{
    m_claims->LookAhead();
}

std::vector<PortInfo> TComPort::AvailablePorts()
{
    std::vector<PortInfo> ports;
    // One look at other programs for the whole list, however busy they are.
    m_claims->Refresh();
    for (int n = 1; n <= 16; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (Probe(m_names.DevicePath(name)))
            ports.push_back({name, m_names.Describe(name)});
    }
    return ports;
}

void TComPort::SetPort(const std::string& name)
{
    if (name == m_port)
        return;
    // Close lets go of the old device even when it fails, so the new name
    // never stands for the old device's handle.
    m_port = name;
    if (Connected()) {
        Close();
        Open();
    }
}

void TComPort::Open()
{
    if (Connected())
        return;
    Acquire();
    try {
        Configure();
    } catch (const EComPort&) {
        Release();
        throw;
    }
}
