#pragma once

// What the drivers behind real serial adapters answer when asked how much of
// a write is still on its way, put under the link on a pseudo-terminal.
//
// Linking DriverModel.cpp into a program replaces its write, ioctl, tcflush,
// tcgetattr and close with versions that pass everything through to the
// kernel, except that while a model is installed the output-queue
// (TIOCOUTQ), transmitter (TIOCSERGETLSR) and UART type (TIOCGSERIAL)
// questions about one device are answered the way that driver answers them,
// at 9600 bit/s, its flushes may fail, and the settings it reports may not
// be those it was given. As on the hardware, a flush cannot call back what
// the adapter has taken; the link's close cancels it, and while a stalled
// adapter still holds bytes that close waits as the kernel does (here
// kClosingWaitMs rather than 30 s) unless a signal handler runs meanwhile.

enum class Driver {
    Pty,              // no model: the pseudo-terminal's own answers
    Uart,             // 8250/16550: software queue, the UART shifts out at 960 byte/s, TEMT truthful
    Ftdi,             // ftdi_sio: queue empties when the USB transfer completes; TEMT flag never refreshed
    Cp210x,           // cp210x/ch341: queue counts down to transfer completion; no TIOCSERGETLSR
    CdcAcm,           // cdc_acm: 1280 while a transfer is in flight; no TIOCSERGETLSR
    Stalled,          // an adapter that takes bytes and never sends them
    Full,             // a stalled adapter with room for one byte: refuses the next (EAGAIN)
    NoPurge,          // refuses to flush its queues (EINVAL), as a confused driver might
    KeepsXonXoff,     // silently keeps software flow control on, whatever it is told
    KeepsParityCheck, // silently keeps parity checking on
};

constexpr int kClosingWaitMs = 5000;

// How the link's last close of the device ended the wait for what a stalled
// adapter holds: there was none (it held nothing), it ran out
// (kClosingWaitMs), or a signal cut it short.
enum class ClosingWait { None, RanOut, CutShort };

const char* DriverName(Driver driver);

// Installs the model for the device that `deviceFd` is open on, for as long
// as it lives. One at a time. `deviceFd` is the test's own descriptor: its
// close is not the link's.
class DriverModel {
public:
    DriverModel(int deviceFd, Driver driver);
    ~DriverModel();
    DriverModel(const DriverModel&) = delete;
    DriverModel& operator=(const DriverModel&) = delete;

    // How often the link asked about a write (its queue, the transmitter)
    // after the driver had said it was gone: a link that goes on asking
    // then waits until its time-out.
    int AskedAfterGone() const;
    // How the link's last close ended its wait.
    ClosingWait LastClosingWait() const;
    // Whether a stalled adapter holds bytes it will not send, waiting up to
    // `timeoutMs` for it.
    bool WaitUntilStalled(int timeoutMs) const;
};
