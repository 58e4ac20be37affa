// Another program on the same machine, for the tests:
//   port_helper hold PATH [ROOT]
//                           keeps PATH open (plainly, no lock) until its
//                           standard input closes; says "held" once it is;
//                           with ROOT, PATH is found under that root (chroot)
//   port_helper lock PATH   the same, holding the advisory lock too
//   port_helper hold-in-thread PATH
//                           the same, from a thread with a descriptor
//                           table of its own (the main thread's lacks it)
//   port_helper hold-leaderless PATH
//                           the same, from a thread, once the main thread
//                           has ended
//   port_helper hold-path PATH
//                           keeps only an O_PATH descriptor of PATH
//   port_helper open PATH [LOCKS]
//                           probes PATH and opens it through the link, and
//                           says what the user would see
//   port_helper list PATH [LOCKS]
//                           says whether the list offers PATH ("listed" or
//                           "not listed") for every line on its input
//   port_helper bridge PATH makes a pseudo-terminal reachable at PATH (a
//                           link) and keeps both its sides open, as socat
//                           does; says "held", then writes what arrives to
//                           its standard output until its input closes
// LOCKS: a folder of lock files to heed.
// Tests run it as another user where that matters (root opens anything).

#include "ComPort.h"
#include "ComPortLinux.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace {

int Bridge(const std::string& path)
{
    int master = -1, slave = -1;
    char name[64];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return 1;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    unlink(path.c_str());
    if (symlink(name, path.c_str()) != 0)
        return 1;
    std::puts("held");
    std::fflush(stdout);
    pollfd fds[2] = {{master, POLLIN, 0}, {0, POLLIN, 0}};
    while (poll(fds, 2, -1) > 0) {
        char buffer[256];
        if (fds[1].revents) {
            if (read(0, buffer, sizeof buffer) <= 0)
                break;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                (void)!write(1, buffer, size_t(n));
        }
    }
    unlink(path.c_str());
    return 0;
}

constexpr int kPlainly = O_RDWR | O_NOCTTY | O_NONBLOCK;

// Holds PATH until standard input closes; says "held" once it does.
int Hold(const std::string& path, int flags, bool lock = false)
{
    const int fd = open(path.c_str(), flags);
    if (fd < 0 || (lock && flock(fd, LOCK_EX | LOCK_NB) != 0))
        return 1;
    std::puts("held");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}

std::string g_threadPath;

// The whole program ends with the thread: the main one is gone, or only
// waits for it.
void* HoldFromThread(void* ownTable)
{
    if (ownTable && unshare(CLONE_FILES) != 0)
        std::exit(1);
    std::exit(Hold(g_threadPath, kPlainly));
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3 && argc != 4)
        return 2;
    const std::string mode = argv[1], path = argv[2];
    const char* extra = argc == 4 ? argv[3] : nullptr;
    if (mode == "hold" || mode == "lock") {
        if (extra && (mode == "lock" || chroot(extra) != 0 || chdir("/") != 0))
            return 1;
        return Hold(path, kPlainly, mode == "lock");
    }
    if (mode == "bridge")
        return extra ? 2 : Bridge(path);
    if (mode == "hold-path")
        return Hold(path, O_PATH);
    if (mode == "hold-in-thread" || mode == "hold-leaderless") {
        g_threadPath = path;
        pthread_t thread;
        const bool ownTable = mode == "hold-in-thread";
        if (pthread_create(&thread, nullptr, HoldFromThread, ownTable ? &g_threadPath : nullptr) != 0)
            return 1;
        if (ownTable)
            pthread_join(thread, nullptr);
        pthread_exit(nullptr);
    }
    TComPort port(PortNames({{"COM1", path}}, extra ? std::vector<std::string>{extra} : std::vector<std::string>{}));
    if (mode == "list") {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            std::puts(port.AvailablePorts().empty() ? "not listed" : "listed");
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == "open") {
        std::puts(port.AvailablePorts().empty() ? "not listed" : "listed");
        try {
            port.Open();
            std::puts("opened");
        } catch (const EComPort& e) {
            std::puts(e.what());
        }
        return 0;
    }
    return 2;
}
