#include "ComPort.h"
#include "CloseNowLinux.h"
#include "ComPortLinux.h"
#include "LineSettingsPosix.h"
#include "LockFileLinux.h"
#include "PathsPosix.h"
#include "PortClaims.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// errno is passed in, read at the call that failed: a throw allocates, and
// so may change it, before the exception's arguments are made.
[[noreturn]] void Raise(const char* text, int error)
{
    throw EComPort(text, error);
}

// A write of `count` bytes gives up at this time. Worked out in 64 bits and
// kept within what the clock can hold.
Clock::time_point WriteDeadline(Clock::time_point start, int count)
{
    const long long ms
        = (long long)LineSettings::kWriteTimeoutPerByteMs * count + LineSettings::kWriteTimeoutConstantMs;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
    return start + std::chrono::milliseconds(std::min<long long>(ms, room.count()));
}

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::clamp<long long>(left.count(), 0, INT_MAX));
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

// Built-in UARTs (the 8250 family, ttyS) are the serial ports under major
// 4, from minor 64 on; below it are the virtual consoles (tty0 - tty63).
constexpr unsigned kBuiltInUartMajor = 4;
constexpr unsigned kFirstUartMinor = 64;

// Terminals that lead to others, never to a line: /dev/tty (whatever
// terminal the opener has), /dev/console, and the virtual consoles.
bool Console(const struct stat& node)
{
    const unsigned maj = major(node.st_rdev), min = minor(node.st_rdev);
    return (maj == kBuiltInUartMajor && min < kFirstUartMinor) || (maj == 5 && (min == 0 || min == 1));
}

// The UART type the driver reports, or -1 when it does not say. Every USB
// serial driver reports PORT_UNKNOWN for its real ports.
int UartType(int fd)
{
    serial_struct serial{};
    return ioctl(fd, TIOCGSERIAL, &serial) == 0 ? serial.type : -1;
}

// Leaves the port at speed 0, which keeps DTR and RTS down now and through
// every later open until someone sets a speed: the kernel raises them on
// open only at a speed other than 0.
void LeaveAtSpeedZero(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfsetospeed(&t, B0);
        cfsetispeed(&t, B0);
        tcsetattr(fd, TCSANOW, &t);
    }
}

// The UART type of a built-in serial port as sysfs (at `sysfs`) tells it
// (PORT_UNKNOWN for an empty slot), or -1 where it does not say.
int SysfsUartType(const struct stat& node, const std::string& sysfs)
{
    if (sysfs.empty())
        return -1;
    std::ifstream type(sysfs + "/dev/char/" + std::to_string(major(node.st_rdev)) + ":"
                       + std::to_string(minor(node.st_rdev)) + "/type");
    int answer = -1;
    return type >> answer ? answer : -1;
}

// Whether the kernel has a terminal behind a node: a static /dev (a
// container, a chroot, a node left after unplugging) may hold nodes of
// devices that are not there, or are no terminal at all. A pseudo-terminal
// lives on its devpts; every other terminal is a device of sysfs's tty
// class. Where there is no sysfs to say, every node counts.
bool TerminalBehind(const std::string& path, const struct stat& node, const std::string& sysfs)
{
    constexpr long kDevptsMagic = 0x1cd1;
    struct statfs fs{};
    if (statfs(path.c_str(), &fs) == 0 && long(fs.f_type) == kDevptsMagic)
        return true;
    const std::string numbers = sysfs + "/dev/char";
    struct stat folder{};
    if (sysfs.empty() || stat(numbers.c_str(), &folder) != 0)
        return true;
    const std::string of = Resolved(numbers + "/" + std::to_string(major(node.st_rdev)) + ":"
                                    + std::to_string(minor(node.st_rdev)) + "/subsystem");
    return BaseName(of) == "tty" && BaseName(of.substr(0, of.rfind('/'))) == "class";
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

// The bytes of a write still queued; what a driver cannot say counts as
// all of them.
int Queued(int fd, int count)
{
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0)
        return count;
    return std::clamp(queued, 0, count);
}

// Waits until the driver says the bytes have left; false at the deadline.
// tcdrain has no time limit, and what drivers count as still queued ranges
// from truthful to wildly high (cdc_acm counts whole transfer buffers), so
// the queue is watched, never used to compute a wait.
bool Drained(int fd, bool transmitterVisible, int count, Clock::time_point start, Clock::time_point deadline)
{
    constexpr auto byteTime
        = std::chrono::microseconds(1000000 * LineSettings::kBitsPerByte / LineSettings::kBitsPerSecond);
    // Once the queue is empty a UART still holds what it took into its FIFO
    // and shift register; a transmitter flag that says more than that is
    // stale.
    constexpr int kFifoBytes = 16;
    const auto grace = byteTime * (std::min(count, kFifoBytes) + 1);
    // The first bytes cannot be out sooner than this.
    const auto earliest = start + byteTime * std::min(count, kFifoBytes);

    Clock::time_point emptySince{};
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0)
            Raise("WriteFile function failed", errno);
        const auto now = Clock::now();
        if (queued <= 0) {
            if (!transmitterVisible)
                return true;
            if (emptySince == Clock::time_point{})
                emptySince = now;
            unsigned int lsr = 0;
            if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0 || (lsr & TIOCSER_TEMT) || now - emptySince >= grace)
                return true;
        } else {
            emptySince = {};
        }
        if (now >= deadline)
            return false;
        // Wake when the bytes can be out, look closely just after, then less
        // often, then once a byte-time.
        const auto tick = now < earliest + byteTime / 4 ? byteTime / 64
            : now < earliest + 2 * byteTime             ? byteTime / 8
                                                        : byteTime;
        // Waking up takes tens of microseconds: ask a little early.
        SleepUntil(std::min(std::max(now + tick, earliest - byteTime / 16), deadline));
    }
}

} // namespace

struct TComPort::Device {
    int fd = -1;
    std::string path;
    // Our lock file, for programs that look for one; empty where none could
    // be left.
    std::string lockFile;
    // Whether waiting for the transmitter is worth it.
    bool transmitterVisible = false;
};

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

void TComPort::DeviceDeleter::operator()(Device* device) const
{
    delete device;
}

// Learnt without opening the device: every open at a speed other than 0
// raises DTR and RTS on the line, and a close may sleep (pl2303: up to 2 s).
// What cannot be seen so: another user's program that holds the port
// exclusively without a lock; the pick then says so (16).
bool TComPort::Probe(const std::string& path)
{
    struct stat node{};
    if (path.empty() || stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)
        || access(path.c_str(), R_OK | W_OK) != 0)
        return false;
    // AvailablePorts has brought the claims up to date.
    if (Console(node) || m_claims->Claimed(path) || !TerminalBehind(path, node, m_names.DeviceInfo()))
        return false;
    if (major(node.st_rdev) != kBuiltInUartMajor)
        return true;
    // A built-in port may be an empty slot. Where sysfs does not say, the
    // UART is asked, and the port left at speed 0 so that the next open
    // raises nothing; one that answers nothing is none.
    const int type = SysfsUartType(node, m_names.DeviceInfo());
    if (type >= 0)
        return type != PORT_UNKNOWN;
    const int fd = OpenLocked(path);
    if (fd < 0)
        return false;
    const int uart = UartType(fd);
    LeaveAtSpeedZero(fd);
    ::close(fd);
    return uart > PORT_UNKNOWN;
}

void TComPort::Acquire()
{
    const std::string path = m_names.DevicePath(m_port);
    // Asked before opening: an open raises DTR and RTS under the holder.
    m_claims->Refresh();
    if (m_claims->Claimed(path))
        Raise("Unable to open com port", EAGAIN);
    // The lock file before the device: a pick that a lock refuses leaves
    // the holder's line as it was, with no exclusive flag or flock of ours.
    int held = 0;
    std::string lockFile = TakeLockFile(path, m_names.LockDirectories(), held);
    if (held != 0)
        Raise("Unable to open com port", held);
    const int fd = OpenLocked(path);
    // flock keeps out programs that lock too; TIOCEXCL keeps out the rest
    // (except root).
    const int error = fd < 0 ? errno : ioctl(fd, TIOCEXCL) != 0 ? errno : 0;
    if (error != 0) {
        if (fd >= 0)
            ::close(fd);
        DropLockFile(lockFile);
        Raise("Unable to open com port", error);
    }
    m_device.reset(new Device);
    m_device->fd = fd;
    m_device->path = path;
    m_device->lockFile = std::move(lockFile);
    // Taken on the opening thread: the closing one may block every signal.
    CloseSignal();
}

void TComPort::Configure()
{
    const int fd = m_device->fd;
    // Linux has no driver queue sizes to set: there is nothing to do for the
    // queue step, so it cannot fail.
    if (!DropModemLines(fd))
        Raise("SetCommState function failed", errno);

    termios t{};
    if (tcgetattr(fd, &t) != 0)
        Raise("SetCommState function failed", errno);
    LineSettings::ApplyLine(t);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        Raise("SetCommState function failed", errno);
    termios taken{};
    if (tcgetattr(fd, &taken) != 0)
        Raise("SetCommState function failed", errno);
    if (!LineSettings::LineTaken(taken))
        Raise("SetCommState function failed", EINVAL);
    // Leaving a hung-up speed raises the modem lines again.
    if (!DropModemLines(fd))
        Raise("SetCommState function failed", errno);

    LineSettings::ApplyReadTimeouts(taken);
    if (tcsetattr(fd, TCSANOW, &taken) != 0)
        Raise("SetCommTimeouts failed", errno);

    // Asked once here rather than after every byte.
    m_device->transmitterVisible = TransmitterVisible(fd);
}

void TComPort::Close()
{
    if (!Connected())
        return;
    const int fd = m_device->fd;
    // Only what came in is thrown away. What Write reported sent has left
    // the driver, or is still on its way where the driver cannot tell (a
    // pseudo-terminal's far end may not have read it yet). A device that has
    // gone away (adapter pulled, far end of a pty closed) answers EIO: it
    // has nothing left to purge, which is no failure.
    const int flushError = tcflush(fd, TCIFLUSH) == 0 ? 0 : errno;
    // DTR and RTS stay down through the next pick's open.
    LeaveAtSpeedZero(fd);
    // Let go first, whatever the flush said: a device kept would stay busy.
    Release();
    if (flushError != 0 && flushError != EIO)
        Raise("PurgeComm function failed", flushError);
}

void TComPort::DiscardInput()
{
    if (Connected())
        tcflush(m_device->fd, TCIFLUSH);
}

void TComPort::Release()
{
    if (!m_device)
        return;
    const int fd = m_device->fd;
    const std::string lockFile = m_device->lockFile;
    m_device.reset();
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    CloseNow(fd);
    // Not before: until then the device is still ours.
    DropLockFile(lockFile);
}

int TComPort::Write(const void* buffer, int count)
{
    if (!Connected())
        Raise("WriteFile function failed", EBADF);
    if (count <= 0)
        return 0;

    const int fd = m_device->fd;
    const auto start = Clock::now();
    const auto deadline = WriteDeadline(start, count);
    const char* bytes = static_cast<const char*>(buffer);
    int accepted = 0;
    bool inTime = true;
    while (accepted < count && inTime) {
        const ssize_t n = ::write(fd, bytes + accepted, size_t(count - accepted));
        if (n > 0) {
            accepted += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            Raise("WriteFile function failed", errno);
        // Queue full or output suspended: wait for room, but not forever.
        const int left = MillisecondsLeft(deadline);
        pollfd pfd{fd, POLLOUT, 0};
        if (left == 0)
            inTime = false;
        else if (poll(&pfd, 1, left) < 0 && errno != EINTR)
            Raise("WriteFile function failed", errno);
    }
    if (inTime && Drained(fd, m_device->transmitterVisible, count, start, deadline))
        return count;

    // What the driver still holds of this write did not go, and must not go
    // out later as the start of a torn command. Earlier writes have nothing
    // there: each returned once the driver said its bytes had left. Where
    // it says nothing is queued, nothing is flushed on its word: a
    // pseudo-terminal always says so, and its far end has not read yet what
    // was reported sent.
    const int queued = Queued(fd, accepted);
    if (queued == 0)
        return accepted;
    tcflush(fd, TCOFLUSH);
    // A USB driver keeps what it already handed to the adapter: the line
    // would carry it out as soon as it moves again, ahead of the next
    // command. Only closing the device calls it back. Should the port not
    // open again, that is what the user hears, not the time-out.
    if (Queued(fd, accepted) > 0) {
        try {
            Close();
            Open();
        } catch (const EComPort&) {
            Release();
            throw;
        }
    }
    return accepted - queued;
}
