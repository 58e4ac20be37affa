#include "ComPort.h"

// What both platforms share; ComPortPosix.cpp and ComPortWin32.cpp hold the rest.

TComPort::TComPort(PortNames names) : m_names(std::move(names)) {}

TComPort::~TComPort()
{
    try {
        Close();
    } catch (const EComPort&) {
        Release();
    }
}

void TComPort::SetPort(const std::string& name)
{
    if (name == m_port)
        return;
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
