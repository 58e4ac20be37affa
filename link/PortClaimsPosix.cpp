#include "PortClaims.h"
#include "LockFile.h"
#include "PathsPosix.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

bool Alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// The process a lock file names, or 0. Only plain files are read: a FIFO
// would block, a link could lead anywhere.
pid_t LockOwner(const std::string& file)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st {};
    char text[kLockFileMaxBytes + 1];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = read(fd, text, sizeof text);
    close(fd);
    return n > 0 ? LockFileOwner(std::string(text, size_t(n))) : 0;
}

bool LockedByLiveProcess(const std::string& path, const std::vector<std::string>& lockDirectories)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    char byNumber[32];
    std::snprintf(byNumber, sizeof byNumber, "LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));
    std::vector<std::string> names{"LCK.." + BaseName(path), byNumber};
    const std::string real = BaseName(Resolved(path));
    if (!real.empty() && real != BaseName(path))
        names.push_back("LCK.." + real);
    for (const std::string& directory : lockDirectories) {
        for (const std::string& name : names) {
            if (Alive(LockOwner(directory + "/" + name)))
                return true;
        }
    }
    return false;
}

bool AllDigits(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// The pseudo-terminal whose master a /dev/ptmx descriptor is, from its
// fdinfo's "tty-index:" line.
std::string MasterOf(int fdinfoFolder, const char* fd)
{
    const int info = openat(fdinfoFolder, fd, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return {};
    char text[512];
    const ssize_t n = read(info, text, sizeof text - 1);
    close(info);
    if (n <= 0)
        return {};
    text[n] = '\0';
    const char* index = std::strstr(text, "tty-index:");
    return index ? "/dev/pts/" + std::to_string(std::atoi(index + 10)) : std::string();
}

// A device as this process sees it, to know it under another name.
struct Wanted {
    dev_t rdev = 0;
    dev_t dev = 0; // where its node lives, with
    ino_t ino = 0; // which node
    bool pty = false;

    // A pseudo-terminal's number means something only on its own devpts
    // (each container has one); another device's number, anywhere.
    bool Is(const struct stat& st) const
    {
        return S_ISCHR(st.st_mode) && st.st_rdev == rdev && (!pty || (st.st_dev == dev && st.st_ino == ino));
    }
};

std::string MountNamespace(const std::string& process)
{
    char text[64];
    const ssize_t n = readlink(("/proc/" + process + "/ns/mnt").c_str(), text, sizeof text);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// One pass over the descriptors of every process we may look into (other
// users' are closed to us unless we are root). In this mount namespace a
// descriptor is told apart by where it leads, as text: no stat per
// descriptor. In another one the same device may have any name, so every
// descriptor that leads to a file is looked at. A process that ends, or
// whose folder goes away, half-way is passed over.
std::set<std::string> OpenElsewhere(const std::map<std::string, Wanted>& wanted)
{
    std::set<std::string> claimed;
    if (wanted.empty())
        return claimed;
    bool ptys = false;
    for (const auto& device : wanted)
        ptys = ptys || device.second.pty;
    DIR* proc = opendir("/proc");
    if (!proc)
        return claimed;
    const std::string self = std::to_string(getpid());
    const std::string ours = MountNamespace(self);
    while (const dirent* process = readdir(proc)) {
        if (!AllDigits(process->d_name) || self == process->d_name)
            continue;
        const int folder = openat(dirfd(proc), (std::string(process->d_name) + "/fd").c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        DIR* fds = fdopendir(folder);
        if (!fds) {
            close(folder);
            continue;
        }
        const std::string space = MountNamespace(process->d_name);
        const bool elsewhere = !space.empty() && space != ours;
        std::set<std::string> holds, masters;
        char target[64];
        while (const dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            const ssize_t n = readlinkat(folder, fd->d_name, target, sizeof target - 1);
            if (n <= 0 || target[0] != '/')
                continue; // sockets, pipes and the like
            target[n] = '\0';
            if (elsewhere) {
                struct stat st {};
                if (fstatat(folder, fd->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode))
                    continue;
                for (const auto& device : wanted) {
                    if (device.second.Is(st))
                        holds.insert(device.first);
                }
            } else if (wanted.count(target)) {
                holds.insert(target);
            }
            if (ptys && n >= 5 && std::strcmp(target + n - 5, "/ptmx") == 0) {
                const int info = openat(dirfd(proc), (std::string(process->d_name) + "/fdinfo").c_str(),
                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (info >= 0) {
                    masters.insert(MasterOf(info, fd->d_name));
                    close(info);
                }
            }
        }
        closedir(fds);
        for (const std::string& device : holds) {
            if (!masters.count(device))
                claimed.insert(device);
        }
    }
    closedir(proc);
    return claimed;
}

// Whether anything happened to the watched devices since the last call, and
// whether it may have been an open. Only that is taken from the events:
// inotify does not say who, merges twins, and drops what overflows.
struct News {
    bool any = false;
    bool open = false;
};

News Drain(int inotify)
{
    News news;
    alignas(inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = read(inotify, buffer, sizeof buffer)) > 0) {
        news.any = true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            news.open = news.open || (event->mask & (IN_OPEN | IN_Q_OVERFLOW));
        }
    }
    return news;
}

} // namespace

struct PortClaims::View {
    std::vector<std::string> devices;
    std::vector<std::string> lockDirectories;
    int inotify = -1;
    std::map<std::string, int> watches; // device path -> its watch, -1 for none
    std::set<std::string> claimed;      // resolved devices open elsewhere, as of the last look
    bool looked = false;
};

PortClaims::PortClaims(std::vector<std::string> devicePaths, std::vector<std::string> lockDirectories)
    : m_view(std::make_unique<View>())
{
    m_view->devices = std::move(devicePaths);
    m_view->lockDirectories = std::move(lockDirectories);
    // Without it (no descriptors or instances left) every Refresh looks.
    m_view->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

PortClaims::~PortClaims()
{
    if (m_view->inotify >= 0)
        close(m_view->inotify);
}

void PortClaims::Refresh()
{
    View& v = *m_view;
    bool news = !v.looked || v.inotify < 0;
    bool settle = false;
    if (v.inotify >= 0) {
        const News events = Drain(v.inotify);
        news = news || events.any;
        settle = events.open;
    }
    // Watched again every time: a device plugged in anew is a new node with
    // a new watch, and one that cannot be watched yet (root-only for a
    // moment after a hot-plug, no watches left) is looked for every time.
    for (const std::string& path : v.devices) {
        if (v.inotify < 0 || path.empty())
            break;
        const int watch = inotify_add_watch(v.inotify, path.c_str(), IN_OPEN | IN_CLOSE);
        if (watch < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            v.watches.erase(path);
            continue;
        }
        const auto known = v.watches.find(path);
        if (watch < 0 || known == v.watches.end() || known->second != watch)
            news = true;
        v.watches[path] = watch;
    }
    if (!news)
        return;
    if (settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    std::map<std::string, Wanted> wanted;
    for (const std::string& path : v.devices) {
        const std::string device = Resolved(path);
        struct stat node {};
        if (device.empty() || stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
            continue;
        const bool pty = device.compare(0, 9, "/dev/pts/") == 0;
        wanted[device] = {node.st_rdev, node.st_dev, node.st_ino, pty};
    }
    v.claimed = OpenElsewhere(wanted);
    v.looked = true;
}

bool PortClaims::Claimed(const std::string& devicePath) const
{
    const std::string device = Resolved(devicePath);
    if (device.empty())
        return false;
    return LockedByLiveProcess(devicePath, m_view->lockDirectories) || m_view->claimed.count(device) > 0;
}
