#include "DriverModel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <dlfcn.h>
#include <linux/serial.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kByteTime = std::chrono::nanoseconds(1000000000LL * 10 / 9600);
// A USB transfer of a few bytes completes within a frame.
constexpr auto kTransferTime = std::chrono::milliseconds(1);
constexpr int kCdcAcmBusyCount = 1280; // busy write buffers x buffer size at full speed

struct Model {
    Model(dev_t deviceNumber, int fd, Driver modelled)
        : device(deviceNumber)
        , ownFd(fd)
        , driver(modelled)
    {
    }

    dev_t device;
    int ownFd; // the descriptor the model was installed with, not the link's
    Driver driver;
    std::mutex mutex;
    Clock::time_point wireEnd{};      // the last byte written has left the UART
    Clock::time_point transferDone{}; // the last USB transfer completed
    int pending = 0;                  // bytes a USB driver still counts
    bool gone = false;                // the driver said the last write had left
    std::atomic<int> askedAfterGone{0};
    std::atomic<ClosingWait> lastClose{ClosingWait::None};

    void Wrote(int n)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        wireEnd = std::max(now, wireEnd) + n * kByteTime;
        if (now >= transferDone)
            pending = 0;
        pending += n;
        transferDone = now + kTransferTime;
        gone = false;
    }

    // A question about the last write; `goneNow`: whether this answer says
    // it has left.
    void Asked(bool goneNow)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (gone)
            ++askedAfterGone;
        gone = gone || goneNow;
    }

    int Queued()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        switch (driver) {
        case Driver::Uart: {
            // The byte in the shift register has left the software queue.
            const auto left = (wireEnd - now + kByteTime - std::chrono::nanoseconds(1)) / kByteTime;
            return std::max<int>(0, int(left) - 1);
        }
        case Driver::Ftdi:
        case Driver::Cp210x:
            return now < transferDone ? pending : 0;
        case Driver::CdcAcm:
            return now < transferDone ? kCdcAcmBusyCount : 0;
        case Driver::Stalled:
        case Driver::Full:
            return pending;
        case Driver::Pty:
        case Driver::NoPurge:
        case Driver::KeepsXonXoff:
        case Driver::KeepsParityCheck:
            break;
        }
        return 0;
    }

    // -1 for a driver that does not answer.
    int LineStatus()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (driver == Driver::Uart)
            return Clock::now() >= wireEnd ? TIOCSER_TEMT : 0;
        if (driver == Driver::Ftdi)
            return 0; // the flag was last refreshed while the byte was still there
        return -1;
    }

    // A flush reaches only the driver's own queue: a transfer the adapter
    // has taken stays on its way (a stalled one for good), and a UART still
    // shifts out the byte it holds.
    void OutputFlushed()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        wireEnd = std::min(wireEnd, Clock::now() + kByteTime);
    }

    // Whether a close waits for what the adapter holds.
    bool HoldsBytes()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return (driver == Driver::Stalled || driver == Driver::Full) && pending > 0;
    }

    // The link's close cancels what is still on its way.
    void Closed()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending = 0;
        transferDone = {};
        wireEnd = std::min(wireEnd, Clock::now());
    }
};

std::atomic<Model*> g_model{nullptr};

Model* ModelFor(int fd)
{
    Model* model = g_model.load();
    if (!model)
        return nullptr;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != model->device)
        return nullptr;
    return model;
}

} // namespace

const char* DriverName(Driver driver)
{
    switch (driver) {
    case Driver::Pty:
        return "pty";
    case Driver::Uart:
        return "8250 UART";
    case Driver::Ftdi:
        return "ftdi_sio";
    case Driver::Cp210x:
        return "cp210x/ch341";
    case Driver::CdcAcm:
        return "cdc_acm";
    case Driver::Stalled:
        return "stalled adapter";
    case Driver::Full:
        return "full adapter";
    case Driver::NoPurge:
        return "refuses to purge";
    case Driver::KeepsXonXoff:
        return "keeps XON/XOFF";
    case Driver::KeepsParityCheck:
        return "keeps parity checking";
    }
    return "?";
}

DriverModel::DriverModel(int deviceFd, Driver driver)
{
    struct stat st{};
    fstat(deviceFd, &st);
    if (driver != Driver::Pty)
        g_model.store(new Model(st.st_rdev, deviceFd, driver));
}

DriverModel::~DriverModel()
{
    delete g_model.exchange(nullptr);
}

int DriverModel::AskedAfterGone() const
{
    const Model* model = g_model.load();
    return model ? model->askedAfterGone.load() : 0;
}

ClosingWait DriverModel::LastClosingWait() const
{
    const Model* model = g_model.load();
    return model ? model->lastClose.load() : ClosingWait::None;
}

bool DriverModel::WaitUntilStalled(int timeoutMs) const
{
    Model* model = g_model.load();
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (model && !model->HoldsBytes() && Clock::now() < until) {
        timespec tick{0, 1000000L};
        nanosleep(&tick, nullptr);
    }
    return model && model->HoldsBytes();
}

// The replacements. They call the kernel directly, so that they never end up
// in each other or in themselves.

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    Model* model = ModelFor(fd);
    if (model && model->driver == Driver::Full && count > 0) {
        // Room for one byte, which is taken and never sent.
        if (model->Queued() > 0) {
            errno = EAGAIN;
            return -1;
        }
        count = 1;
    }
    const ssize_t written = syscall(SYS_write, fd, buffer, count);
    if (written > 0 && model)
        model->Wrote(int(written));
    return written;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == TIOCGSERIAL && argument) {
        if (Model* model = ModelFor(fd); model && model->driver != Driver::Pty) {
            // USB serial drivers report no UART type.
            serial_struct serial{};
            serial.type = model->driver == Driver::Uart ? PORT_16550A : PORT_UNKNOWN;
            *static_cast<serial_struct*>(argument) = serial;
            return 0;
        }
    }
    if (request == TIOCOUTQ || request == TIOCSERGETLSR) {
        if (Model* model = ModelFor(fd)) {
            // A UART's write has left once its transmitter is empty; the
            // others' once their queue is.
            if (request == TIOCOUTQ) {
                const int queued = model->Queued();
                model->Asked(queued == 0 && model->driver != Driver::Uart);
                *static_cast<int*>(argument) = queued;
                return 0;
            }
            const int status = model->LineStatus();
            model->Asked(status > 0 && (status & TIOCSER_TEMT));
            if (status < 0) {
                errno = ENOTTY;
                return -1;
            }
            *static_cast<unsigned int*>(argument) = unsigned(status);
            return 0;
        }
    }
    return int(syscall(SYS_ioctl, fd, request, argument));
}

extern "C" int close(int fd)
{
    if (Model* model = ModelFor(fd); model && fd != model->ownFd) {
        // The kernel's wait for a stalled transfer gives way only to a
        // signal that a handler takes: not to one ignored or blocked.
        ClosingWait ended = ClosingWait::None;
        if (model->HoldsBytes()) {
            timespec wait{kClosingWaitMs / 1000, (kClosingWaitMs % 1000) * 1000000L};
            ended = nanosleep(&wait, &wait) == 0 ? ClosingWait::RanOut : ClosingWait::CutShort;
        }
        model->lastClose = ended;
        model->Closed();
    }
    return int(syscall(SYS_close, fd));
}

extern "C" int tcgetattr(int fd, termios* t) noexcept
{
    using Real = int (*)(int, termios*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcgetattr"));
    const int result = real(fd, t);
    Model* model = result == 0 ? ModelFor(fd) : nullptr;
    if (model && fd != model->ownFd) {
        if (model->driver == Driver::KeepsXonXoff)
            t->c_iflag |= IXON | IXOFF;
        if (model->driver == Driver::KeepsParityCheck)
            t->c_iflag |= INPCK;
    }
    return result;
}

extern "C" int tcflush(int fd, int queue) noexcept
{
    Model* refusing = ModelFor(fd);
    if (refusing && refusing->driver == Driver::NoPurge) {
        errno = EINVAL;
        return -1;
    }
    const int result = int(syscall(SYS_ioctl, fd, TCFLSH, queue));
    if (result == 0 && queue != TCIFLUSH) {
        if (Model* model = ModelFor(fd))
            model->OutputFlushed();
    }
    return result;
}
