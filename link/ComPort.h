#pragma once

#include "Failures.h"
#include "PortClaims.h"
#include "PortNames.h"

#include <chrono>
#include <string>

// The serial port that leads to the board. Only ever writes.
// Every operation blocks its caller until done.
class TComPort {
public:
    explicit TComPort(PortNames names = PortNames::System());
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    const std::string& Port() const { return m_port; }
    bool Connected() const { return m_fd >= 0; }
    const PortNames& Names() const { return m_names; }

    // A new name while open closes the old port and opens the new one.
    void SetPort(const std::string& name);
    void Open();
    void Close();
    // Returns once the bytes have left the driver's output queue, or with
    // the count that did when the write time-out passes.
    int Write(const void* buffer, int count);

private:
    void Configure();
    void Release();
    int Drain(int count, std::chrono::steady_clock::time_point start,
              std::chrono::steady_clock::time_point deadline);
    int Abandon(int delivered);

    PortNames m_names;
    std::string m_port = "COM1";
    int m_fd = -1;
    bool m_transmitterVisible = false;
};

// Opens a device for reading and writing and takes its advisory lock, so that
// a second program doing the same is turned away. Returns the descriptor, or
// -1 with errno set; a missing path fails as a missing device does.
int OpenLocked(const std::string& path);

// Whether the device can be had right now: no other program claims it, it
// opens, nobody holds its lock, and, for a built-in serial port, a UART is
// really there. Lets go at once.
bool ProbePort(const std::string& path, const PortClaims& claims);
