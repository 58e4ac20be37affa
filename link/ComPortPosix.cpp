#include "ComPort.h"
#include "LineSettings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <csignal>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// Older glibc has the field but no name for it.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// The kernel raises DTR and RTS on open; the board wants both held off.
// A device without modem lines (a pseudo-terminal) has nothing to drop.
bool DropModemLines(int fd)
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &lines) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

// Built-in UARTs (the 8250 family) are the only serial ports under major 4.
constexpr unsigned kBuiltInUartMajor = 4;

// The UART type the driver reports, or -1 when it does not say. Every USB
// serial driver reports PORT_UNKNOWN for its real ports.
int UartType(int fd)
{
    serial_struct serial{};
    return ioctl(fd, TIOCGSERIAL, &serial) == 0 ? serial.type : -1;
}

// A /dev/ttyS slot with no UART behind it: the node is there, the chip not.
bool Phantom(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kBuiltInUartMajor
        && UartType(fd) == PORT_UNKNOWN;
}

// Whether the driver can tell if a UART is still shifting out its last byte.
// USB adapters answer from a status the adapter sends now and then (ftdi_sio:
// every 16 ms), so once their queue is empty there is nothing worth waiting
// for.
bool TransmitterVisible(int fd)
{
    const int type = UartType(fd);
    unsigned int lsr = 0;
    return type > PORT_UNKNOWN && ioctl(fd, TIOCSERGETLSR, &lsr) == 0;
}

void SleepUntil(Clock::time_point until)
{
    // The default timer slack (50 µs) would add itself to every byte.
    const int slack = prctl(PR_GET_TIMERSLACK);
    prctl(PR_SET_TIMERSLACK, 1UL);
    // steady_clock is CLOCK_MONOTONIC.
    const auto ns = until.time_since_epoch() / std::chrono::nanoseconds(1);
    const timespec at{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    if (slack > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
}

// A no-op handler: its signal is there only to cut a wait in the kernel short.
void Interrupted(int) {}

// Closes a device. A USB driver cannot call back a transfer it has already
// handed to the adapter, and the kernel waits up to 30 s for it on close: on
// a stalled line that would freeze the window. That wait gives way to a
// signal, after which the driver cancels the transfer.
void CloseNow(int fd)
{
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
        ::close(fd);
        return;
    }
    const int signal = SIGRTMIN;
    struct sigaction action {};
    action.sa_handler = Interrupted; // no SA_RESTART
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    sigaction(signal, &action, &before);
    // Sent again and again: one that came before close() began would be lost.
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event.sigev_notify_thread_id = gettid();
    timer_t timer{};
    const bool armed = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    if (armed) {
        const itimerspec every10ms{{0, 10000000}, {0, 10000000}};
        timer_settime(timer, 0, &every10ms, nullptr);
    }
    ::close(fd);
    if (armed)
        timer_delete(timer);
    sigaction(signal, &before, nullptr);
}

} // namespace

int OpenLocked(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool ProbePort(const std::string& path, const PortClaims& claims)
{
    if (claims.Claimed(path))
        return false;
    const int fd = OpenLocked(path);
    if (fd < 0)
        return false;
    const bool phantom = Phantom(fd);
    ::close(fd);
    return !phantom;
}

bool TComPort::Connected() const
{
    return m_fd >= 0;
}

void TComPort::Acquire()
{
    const std::string path = m_names.DevicePath(m_port);
    // Asked before opening: an open raises DTR and RTS under the holder.
    if (PortClaims({path}, m_names.LockDirectories()).Claimed(path))
        throw EComPort("Unable to open com port", EAGAIN);
    const int fd = OpenLocked(path);
    if (fd < 0)
        throw EComPort("Unable to open com port", errno);
    // flock keeps out programs that lock too; TIOCEXCL keeps out the rest
    // (except root).
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        ::close(fd);
        throw EComPort("Unable to open com port", error);
    }
    m_fd = fd;
}

void TComPort::Configure()
{
    // Linux has no driver queue sizes to set: there is nothing to do for the
    // queue step, so it cannot fail.
    if (!DropModemLines(m_fd))
        throw EComPort("SetCommState function failed", errno);

    termios t{};
    if (tcgetattr(m_fd, &t) != 0)
        throw EComPort("SetCommState function failed", errno);
    LineSettings::ApplyLine(t);
    if (tcsetattr(m_fd, TCSANOW, &t) != 0)
        throw EComPort("SetCommState function failed", errno);
    termios taken{};
    if (tcgetattr(m_fd, &taken) != 0)
        throw EComPort("SetCommState function failed", errno);
    if (!LineSettings::LineTaken(taken))
        throw EComPort("SetCommState function failed", EINVAL);
    // Leaving a hung-up speed raises the modem lines again.
    if (!DropModemLines(m_fd))
        throw EComPort("SetCommState function failed", errno);

    LineSettings::ApplyReadTimeouts(taken);
    if (tcsetattr(m_fd, TCSANOW, &taken) != 0)
        throw EComPort("SetCommTimeouts failed", errno);

    // Asked once here rather than after every byte.
    m_transmitterVisible = TransmitterVisible(m_fd);
}

void TComPort::Close()
{
    if (!Connected())
        return;
    // A device that has gone away (adapter pulled, far end of a pty closed)
    // answers EIO: it has nothing left to purge, and holding on to it would
    // keep the port busy for good.
    if (tcflush(m_fd, TCIOFLUSH) != 0 && errno != EIO)
        throw EComPort("PurgeComm function failed", errno);
    // Left at speed 0, the port keeps DTR and RTS down now and through
    // every later open (the probe's, the next pick) until someone sets a
    // speed: the kernel raises them on open only at a speed other than 0.
    termios t{};
    if (tcgetattr(m_fd, &t) == 0) {
        cfsetospeed(&t, B0);
        cfsetispeed(&t, B0);
        tcsetattr(m_fd, TCSANOW, &t);
    }
    Release();
}

void TComPort::DiscardInput()
{
    if (Connected())
        tcflush(m_fd, TCIFLUSH);
}

void TComPort::Release()
{
    if (m_fd < 0)
        return;
    ioctl(m_fd, TIOCNXCL);
    flock(m_fd, LOCK_UN);
    CloseNow(m_fd);
    m_fd = -1;
}

int TComPort::Write(const void* buffer, int count)
{
    if (!Connected())
        throw EComPort("WriteFile function failed", EBADF);
    if (count <= 0)
        return 0;

    const auto start = Clock::now();
    const auto deadline = start
        + std::chrono::milliseconds(LineSettings::kWriteTimeoutPerByteMs * count
                                    + LineSettings::kWriteTimeoutConstantMs);
    const char* bytes = static_cast<const char*>(buffer);
    int accepted = 0;
    while (accepted < count) {
        const ssize_t n = ::write(m_fd, bytes + accepted, size_t(count - accepted));
        if (n > 0) {
            accepted += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            throw EComPort("WriteFile function failed", errno);
        // Queue full or output suspended: wait for room, but not forever.
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            return Abandon(accepted);
        pollfd pfd{m_fd, POLLOUT, 0};
        if (poll(&pfd, 1, left) < 0 && errno != EINTR)
            throw EComPort("WriteFile function failed", errno);
    }

    return Drain(count, start, deadline);
}

int TComPort::Drain(int count, Clock::time_point start, Clock::time_point deadline)
{
    // tcdrain has no time limit, and what drivers count as still queued
    // ranges from truthful to wildly high (cdc_acm counts whole transfer
    // buffers), so the queue is watched, never used to compute a wait.
    constexpr auto byteTime = std::chrono::microseconds(
        1000000 * LineSettings::kBitsPerByte / LineSettings::kBitsPerSecond);
    // Once the queue is empty a UART still holds what it took into its FIFO
    // and shift register; a transmitter flag that says more than that is
    // stale (ftdi_sio refreshes it only from the adapter's status packets).
    constexpr int kFifoBytes = 16;
    const auto grace = byteTime * (std::min(count, kFifoBytes) + 1);
    // The bytes cannot be out sooner than this.
    const auto earliest = start + byteTime * count;

    Clock::time_point emptySince{};
    for (;;) {
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) != 0)
            throw EComPort("WriteFile function failed", errno);
        const auto now = Clock::now();
        if (queued <= 0) {
            if (!m_transmitterVisible)
                return count;
            if (emptySince == Clock::time_point{})
                emptySince = now;
            unsigned int lsr = 0;
            if (ioctl(m_fd, TIOCSERGETLSR, &lsr) != 0 || (lsr & TIOCSER_TEMT) || now - emptySince >= grace)
                return count;
        } else {
            emptySince = {};
        }
        if (now >= deadline)
            return Abandon(count - std::clamp(queued, 0, count));
        // Wake when the bytes can be out, look closely just after, then less
        // often, then once a byte-time.
        const auto tick = now < earliest + byteTime / 4 ? byteTime / 64
            : now < earliest + 2 * byteTime            ? byteTime / 8
                                                       : byteTime;
        // Waking up takes tens of microseconds: ask a little early.
        SleepUntil(std::min(std::max(now + tick, earliest - byteTime / 16), deadline));
    }
}

// What was not sent by the deadline must not go out later as the start of a
// torn command.
int TComPort::Abandon(int delivered)
{
    tcflush(m_fd, TCOFLUSH);
    // A USB driver keeps what it already handed to the adapter: the line
    // would carry it out as soon as it moves again, ahead of the next
    // command. Only closing the device calls it back. Should the port not
    // open again, the next write says so.
    int queued = 0;
    if (ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        try {
            Close();
            Open();
        } catch (const EComPort&) {
            Release();
        }
    }
    return delivered;
}
