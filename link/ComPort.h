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
    bool Connected() const;
    const PortNames& Names() const { return m_names; }

    // A new name while open closes the old port and opens the new one.
    void SetPort(const std::string& name);
    void Open();
    void Close();
    // Nothing is ever read. A board that talks back would fill the input
    // queue until the kernel throttles the port, which on some adapters
    // also freezes what they report about the output: throw it away.
    void DiscardInput();
    // Writes and returns once the driver says the bytes have left. Returns
    // count, or, when the write time-out passes first, fewer (always within
    // 0 ... count). Raises when the driver refuses the write or the port is
    // closed.
    // Linux: done means the output queue is empty and, where the driver
    // shows the transmitter (built-in UARTs), that too, or a few byte-times
    // have passed since the queue emptied (a stale flag); on USB adapters
    // the bytes may still be in the adapter's FIFO then. What is still
    // queued at the time-out is thrown away.
    // Windows: done means the driver completed the write; a write that
    // reaches the port's write time-out completes short.
    int Write(const void* buffer, int count);

private:
    // Opens the device, or raises "Unable to open com port".
    void Acquire();
    // Applies the line settings and time-outs.
    void Configure();
    void Release();

    PortNames m_names;
    std::string m_port = "COM1";
#ifdef _WIN32
    void* m_handle = nullptr; // HANDLE
#else
    int Drain(int count, std::chrono::steady_clock::time_point start,
              std::chrono::steady_clock::time_point deadline);
    int Abandon(int delivered);

    int m_fd = -1;
    bool m_transmitterVisible = false;
#endif
};

#ifndef _WIN32
// Opens a device for reading and writing and takes its advisory lock, so that
// a second program doing the same is turned away. Returns the descriptor, or
// -1 with errno set; a missing path fails as a missing device does.
int OpenLocked(const std::string& path);
#endif

// Whether the device can be had right now: no other program claims it, it
// opens, nobody holds its lock, and, for a built-in serial port, a UART is
// really there. Lets go at once.
bool ProbePort(const std::string& path, const PortClaims& claims);
