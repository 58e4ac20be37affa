#pragma once

#include "Failures.h"
#include "PortNames.h"

#include <memory>
#include <string>
#include <vector>

class PortClaims;

// A port the list can offer, and what it leads to, for the user to tell two
// adapters apart.
struct PortInfo {
    std::string name;        // "COM5"
    std::string description; // "COM5: /dev/ttyUSB0, FT232R USB UART (FTDI), serial A50285BI"
};

// The serial port that leads to the board. Only ever writes.
// Every operation blocks its caller until done.
class TComPort {
public:
    explicit TComPort(PortNames names = PortNames::System());
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    const std::string& Port() const { return m_port; }
    bool Connected() const { return m_device != nullptr; }
    const PortNames& Names() const { return m_names; }

    // A new name while open closes the old port and opens the new one.
    void SetPort(const std::string& name);
    // While open, programs that look for the usual signs see the port taken:
    // on Linux its flock, and a UUCP lock file where a lock folder may be
    // written.
    void Open();
    // Stops the line: what came in is thrown away, what Write reported sent
    // is not. Always lets go of the device; raises afterwards if the driver
    // failed to purge it for a reason other than the device being gone.
    void Close();
    // Nothing is ever read. A board that talks back would fill the input
    // queue until the kernel throttles the port, which on some adapters
    // also freezes what they report about the output: throw it away.
    void DiscardInput();
    // Writes and returns once the driver says the bytes have left: count,
    // or, when the write time-out passes first, how many did leave (0 ...
    // count). Raises when the driver refuses the write or the port is closed,
    // and when the port, closed and opened again after a time-out to call
    // back what the adapter holds, cannot be had again (it is then closed).
    int Write(const void* buffer, int count);

    // Begins looking at what other programs hold, on threads of its own,
    // so that the first AvailablePorts or Open finds that done.
    void LookAhead();
    // COM1 ... COM16 in order, those that can be had right now: the device
    // is there, this user may open it, and no other program holds it. The
    // port this object has open counts as held.
    std::vector<PortInfo> AvailablePorts();

private:
    // The open device: its handle and what its driver has told about it.
    // Each platform has its own, and lets go of it its own way.
    struct Device;
    struct DeviceDeleter {
        void operator()(Device* device) const;
    };

    // Whether the device can be had: it is there, this user may open it, no
    // other program holds it, and a built-in UART is really behind it. On
    // Linux it is not opened for that (an open moves the modem lines).
    bool Probe(const std::string& path);
    // Opens the device, or raises "Unable to open com port".
    void Acquire();
    // Applies the line settings and time-outs.
    void Configure();
    // Lets go of the device, whatever state it is in.
    void Release();

    PortNames m_names;
    std::string m_port = "COM1";
    std::unique_ptr<Device, DeviceDeleter> m_device;
    // Which devices other programs hold without a lock.
    std::unique_ptr<PortClaims> m_claims;
};
