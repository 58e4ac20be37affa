#include "CloseNowLinux.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

// Older glibc has the field but no name for it.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

// USB serial adapters (ttyUSB) share one major number.
constexpr unsigned kUsbSerialMajor = 188;

volatile sig_atomic_t g_interruptions = 0;

// Its signal is there only to cut a wait in the kernel short.
void Interrupted(int)
{
    g_interruptions = g_interruptions + 1;
}

// Whether the signal reaches its handler on this thread. An emulator
// (qemu-user) may take a signal's handler and never deliver it.
bool Delivered(int signal)
{
    const sig_atomic_t before = g_interruptions;
    return pthread_kill(pthread_self(), signal) == 0 && g_interruptions != before;
}

bool HasOurHandler(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == Interrupted;
}

// Signals the program reads itself, with signalfd or sigwait: those it
// blocks in its main thread, or in every thread, or in this one where this
// one does not simply block everything (a worker keeping signals away).
class ProgramsOwn {
public:
    ProgramsOwn()
    {
        sigset_t here;
        pthread_sigmask(SIG_BLOCK, nullptr, &here);
        bool everything = true;
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            everything = everything && sigismember(&here, signal) == 1;
        const auto tasks = TaskMasks();
        // Without /proc, or where it shows other masks than ours (an
        // emulator's own threads, qemu-user), the thread at hand may be
        // the one reading it.
        if (!tasks.valid || tasks.self != Mask(here)) {
            m_mask = Mask(here);
            return;
        }
        m_mask = (everything ? 0 : Mask(here)) | tasks.main | tasks.every;
    }
    bool Has(int signal) const { return signal >= 1 && signal <= 64 && (m_mask >> (signal - 1) & 1); }

private:
    static std::uint64_t Mask(const sigset_t& set)
    {
        std::uint64_t mask = 0;
        for (int signal = 1; signal <= 64; ++signal)
            if (sigismember(&set, signal) == 1)
                mask |= std::uint64_t(1) << (signal - 1);
        return mask;
    }
    struct Tasks {
        bool valid = false;
        std::uint64_t main = 0;
        std::uint64_t every = ~std::uint64_t(0);
        std::uint64_t self = 0; // this thread's, as shown there
    };
    // Each thread's blocked signals, as the kernel shows them.
    static Tasks TaskMasks()
    {
        Tasks tasks;
        DIR* dir = opendir("/proc/self/task");
        if (!dir)
            return tasks;
        const long process = getpid(), thread = gettid();
        bool mainSeen = false, selfSeen = false;
        while (const dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long tid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0')
                continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
            FILE* status = std::fopen(path, "re");
            if (!status)
                continue; // it ended meanwhile
            char line[256];
            unsigned long long blocked = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status))
                found = std::sscanf(line, "SigBlk: %llx", &blocked) == 1;
            std::fclose(status);
            if (!found)
                continue;
            tasks.every &= blocked;
            if (tid == process) {
                tasks.main = blocked;
                mainSeen = true;
            }
            if (tid == thread) {
                tasks.self = blocked;
                selfSeen = true;
            }
        }
        closedir(dir);
        tasks.valid = mainSeen && selfSeen;
        return tasks;
    }

    std::uint64_t m_mask = 0;
};

// Waiting for this thread or the process: someone sent it.
bool Pending(int signal)
{
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

// Guarded by g_choosing.
std::mutex g_choosing;
int g_signal = -1;  // the last one taken
sigset_t g_givenUp; // those someone else took over after we took them
bool g_givenUpMade = false;

} // namespace

int CloseSignal()
{
    const std::lock_guard<std::mutex> lock(g_choosing);
    if (!g_givenUpMade) {
        sigemptyset(&g_givenUp);
        g_givenUpMade = true;
    }
    struct sigaction current{};
    const ProgramsOwn programs;
    if (g_signal >= 0 && sigaction(g_signal, nullptr, &current) == 0) {
        // Blocked with one waiting: read, or about to be, by someone else.
        if (HasOurHandler(current) && !(programs.Has(g_signal) && Pending(g_signal)))
            return g_signal;
        sigaddset(&g_givenUp, g_signal);
    }
    // From the top: programs that take real-time signals for themselves
    // mostly start at the bottom.
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
        if (sigismember(&g_givenUp, signal) == 1 || programs.Has(signal) || sigaction(signal, nullptr, &current) != 0)
            continue;
        if (!HasOurHandler(current)) {
            if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action{};
            action.sa_handler = Interrupted; // no SA_RESTART
            sigemptyset(&action.sa_mask);
            if (sigaction(signal, &action, nullptr) != 0)
                continue;
        }
        // Ours from here on, whether or not it works. Tried unblocked, as
        // each close lets it through.
        sigset_t just{}, before{};
        sigemptyset(&just);
        sigaddset(&just, signal);
        pthread_sigmask(SIG_UNBLOCK, &just, &before);
        const bool delivered = Delivered(signal);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (!delivered) {
            sigaddset(&g_givenUp, signal);
            continue;
        }
        g_signal = signal;
        return signal;
    }
    g_signal = -1;
    return -1;
}

void CloseNow(int fd)
{
    int queued = 0;
    struct stat st{};
    const bool usbSerial = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kUsbSerialMajor;
    if (!usbSerial && (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)) {
        ::close(fd);
        return;
    }
    const int signal = CloseSignal();
    if (signal < 0) {
        ::close(fd);
        return;
    }
    // A thread that blocks every signal (a worker) has ours let through for
    // this close alone: nothing waits on it, and nobody else sends it.
    sigset_t just{}, before{};
    sigemptyset(&just);
    sigaddset(&just, signal);
    pthread_sigmask(SIG_UNBLOCK, &just, &before);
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
    // One still pending is taken, by the no-op, before the mask goes back.
    if (armed)
        timer_delete(timer);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
