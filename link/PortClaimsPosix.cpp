#include "PortClaims.h"
#include "LockFile.h"
#include "PathsPosix.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Folder(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
}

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

// One pass over the descriptors of every process we may look into (other
// users' are closed to us unless we are root). Descriptors are told apart by
// where they lead, as text: no stat per descriptor. A process that ends, or
// whose folder goes away, half-way is passed over.
std::set<std::string> OpenElsewhere(const std::set<std::string>& wanted)
{
    std::set<std::string> claimed;
    if (wanted.empty())
        return claimed;
    bool ptys = false;
    for (const std::string& device : wanted)
        ptys = ptys || device.compare(0, 9, "/dev/pts/") == 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return claimed;
    const std::string self = std::to_string(getpid());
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
        std::set<std::string> holds, masters;
        char target[64];
        while (const dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            const ssize_t n = readlinkat(folder, fd->d_name, target, sizeof target - 1);
            if (n < 5 || std::memcmp(target, "/dev/", 5) != 0)
                continue;
            target[n] = '\0';
            if (wanted.count(target)) {
                holds.insert(target);
            } else if (ptys && std::strcmp(target, "/dev/ptmx") == 0) {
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

} // namespace

struct PortClaims::View {
    std::vector<std::string> devices;
    std::vector<std::string> lockDirectories;
    int inotify = -1;
    int wake = -1; // tells the watcher to stop

    std::mutex mutex;
    std::condition_variable walked;
    std::map<int, std::string> deviceWatches; // watch -> resolved device
    std::map<int, std::string> folderWatches; // watch -> folder holding device paths
    std::map<std::string, int> own;           // resolved device -> opens and closes of ours to come
    std::set<std::string> claimed;            // resolved devices open elsewhere
    bool dirty = true;
    bool walking = false;
    std::thread watcher;

    // Watches every device there is now, links followed (the folders their
    // paths are in are watched from the start, for adapters that come and
    // go). Called with the mutex held.
    void Watch()
    {
        for (auto it = deviceWatches.begin(); it != deviceWatches.end(); it = deviceWatches.erase(it))
            inotify_rm_watch(inotify, it->first);
        for (const std::string& path : devices) {
            const std::string device = Resolved(path);
            if (device.empty())
                continue;
            const int watch = inotify_add_watch(inotify, path.c_str(), IN_OPEN | IN_CLOSE);
            if (watch >= 0)
                deviceWatches[watch] = device;
        }
    }

    // Reads what inotify has for us, without waiting. Called with the mutex held.
    void ReadEvents()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(inotify, buffer, sizeof buffer);
            if (n <= 0)
                return;
            bool rewatch = false;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    dirty = rewatch = true;
                } else if (folderWatches.count(event->wd)) {
                    // A device path appeared, went or was pointed elsewhere.
                    const std::string path = folderWatches[event->wd] + "/" + (event->len ? event->name : "");
                    for (const std::string& device : devices)
                        rewatch = rewatch || device == path;
                } else if (event->mask & (IN_OPEN | IN_CLOSE)) {
                    const auto device = deviceWatches.find(event->wd);
                    if (device == deviceWatches.end())
                        continue;
                    int& expected = own[device->second];
                    if (expected > 0)
                        --expected;
                    else
                        dirty = true;
                }
            }
            if (rewatch) {
                dirty = true;
                Watch();
            }
        }
    }

    // Walks /proc with the mutex let go, then keeps what it saw.
    void Walk(std::unique_lock<std::mutex>& lock)
    {
        walking = true;
        dirty = false;
        std::set<std::string> wanted;
        for (const std::string& path : devices) {
            const std::string device = Resolved(path);
            if (!device.empty())
                wanted.insert(device);
        }
        lock.unlock();
        std::set<std::string> seen = OpenElsewhere(wanted);
        lock.lock();
        claimed.swap(seen);
        walking = false;
        walked.notify_all();
    }

    void WatchInBackground()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ReadEvents();
            if (dirty && !walking) {
                Walk(lock);
                continue;
            }
            lock.unlock();
            pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
            const int ready = poll(fds, 2, -1);
            lock.lock();
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
        }
    }
};

PortClaims::PortClaims(std::vector<std::string> devicePaths, std::vector<std::string> lockDirectories)
    : m_view(std::make_unique<View>())
{
    View& v = *m_view;
    v.devices = std::move(devicePaths);
    v.lockDirectories = std::move(lockDirectories);
    v.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    v.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (v.inotify < 0 || v.wake < 0)
        return; // no view kept: every answer walks
    std::set<std::string> folders;
    for (const std::string& path : v.devices) {
        if (!path.empty())
            folders.insert(Folder(path));
    }
    for (const std::string& folder : folders) {
        const int watch = inotify_add_watch(v.inotify, folder.c_str(),
                                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR);
        if (watch >= 0)
            v.folderWatches[watch] = folder;
    }
    {
        const std::lock_guard<std::mutex> lock(v.mutex);
        v.Watch();
    }
    v.watcher = std::thread([&v] {
        // Keep the program's signals to its own thread.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        v.WatchInBackground();
    });
}

PortClaims::~PortClaims()
{
    View& v = *m_view;
    if (v.watcher.joinable()) {
        const uint64_t one = 1;
        (void)!write(v.wake, &one, sizeof one);
        v.watcher.join();
    }
    if (v.inotify >= 0)
        close(v.inotify);
    if (v.wake >= 0)
        close(v.wake);
}

bool PortClaims::Claimed(const std::string& devicePath)
{
    View& v = *m_view;
    const std::string device = Resolved(devicePath);
    if (device.empty())
        return false;
    if (LockedByLiveProcess(devicePath, v.lockDirectories))
        return true;
    std::unique_lock<std::mutex> lock(v.mutex);
    if (v.inotify < 0)
        v.dirty = true;
    else
        v.ReadEvents();
    // A look under way may have started before the latest news: wait for
    // it, then look again if there is news since.
    while (v.walking || v.dirty) {
        if (v.walking)
            v.walked.wait(lock);
        else
            v.Walk(lock);
    }
    return v.claimed.count(device) > 0;
}

void PortClaims::ExpectOwn(const std::string& devicePath, int times)
{
    View& v = *m_view;
    const std::string device = Resolved(devicePath);
    if (device.empty())
        return;
    const std::lock_guard<std::mutex> lock(v.mutex);
    int& expected = v.own[device];
    // Taken back, yet already used up: what was counted as ours was someone
    // else's.
    if (expected + times < 0)
        v.dirty = true;
    expected = std::max(0, expected + times);
}
