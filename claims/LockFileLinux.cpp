#include "LockFileLinux.h"
#include "LockFile.h"
#include "PathsPosix.h"
#include "ProcessDescriptorsLinux.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace {

bool Alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

double Seconds(const timespec& t)
{
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

double Now(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return Seconds(t);
}

// Whether the process numbered `pid` started after a lock dated `written`
// was written: it has the number of the lock's process, which has ended.
// False where that cannot be told.
bool StartedAfter(pid_t pid, const timespec& written)
{
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    const long long ticks = StartTicks(proc, std::to_string(pid).c_str());
    close(proc);
    const long perSecond = sysconf(_SC_CLK_TCK);
    if (ticks < 0 || perSecond <= 0)
        return false;
    const double booted = Now(CLOCK_REALTIME) - Now(CLOCK_BOOTTIME);
    const double writtenAt = Seconds(written);
    if (writtenAt < booted - kClockStepSeconds)
        return false;
    return booted + double(ticks) / perSecond > writtenAt + kClockStepSeconds;
}

bool Young(const struct stat& st)
{
    return std::abs(Now(CLOCK_REALTIME) - Seconds(st.st_mtim)) <= kYoungSeconds;
}

// Whether the user runs any process; true where that cannot be seen (a
// /proc that shows only one's own).
bool OwnerRuns(uid_t uid)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return true;
    struct stat st{};
    bool runs = fstatat(dirfd(proc), "1", &st, 0) != 0;
    while (!runs) {
        const dirent* entry = readdir(proc);
        if (!entry)
            break;
        runs = AllDigits(entry->d_name) && fstatat(dirfd(proc), entry->d_name, &st, 0) == 0 && st.st_uid == uid;
    }
    closedir(proc);
    return runs;
}

// The same file, unchanged: a new file under an old number is not.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

enum class LockState { None, Held, Stale };

struct Judged {
    LockState state = LockState::None;
    struct stat file{}; // as it was judged
    pid_t owner = 0;
};

// What the lock file `name` in the folder open at `folder` says. Only a
// plain file is opened, and only to read its few bytes: a FIFO would
// block, a link could lead anywhere.
Judged Judge(int folder, const char* name)
{
    Judged lock;
    if (fstatat(folder, name, &lock.file, AT_SYMLINK_NOFOLLOW) != 0)
        return lock;
    bool unreadable = false;
    if (S_ISREG(lock.file.st_mode) && lock.file.st_size <= kLockFileMaxBytes) {
        const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        unreadable = fd < 0 && errno == EACCES;
        char text[kLockFileMaxBytes + 1];
        // The file read is the one judged, should it have been replaced.
        if (fd >= 0 && fstat(fd, &lock.file) == 0 && S_ISREG(lock.file.st_mode)) {
            const ssize_t n = read(fd, text, sizeof text);
            lock.owner = n > 0 ? pid_t(LockFileOwner(std::string(text, size_t(n)))) : 0;
        }
        if (fd >= 0)
            close(fd);
    }
    const bool held = lock.owner > 0 ? Alive(lock.owner) && !StartedAfter(lock.owner, lock.file.st_mtim)
                                     : Young(lock.file) || (unreadable && OwnerRuns(lock.file.st_uid));
    lock.state = held ? LockState::Held : LockState::Stale;
    return lock;
}

// Puts the file `temporary` (ours, written whole) in place as `name`, both
// in the folder open at `folder`. 0 once it is there, EAGAIN where a
// holder's is there, another errno where this folder will not take it.
// A stale one is swapped out, never removed by name: what came out is
// checked to be the very file judged stale, and put back if it is not
// (another taker's, placed since). Whatever is left under `temporary` is
// not ours to keep.
int Place(int folder, const char* temporary, const char* name)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (linkat(folder, temporary, folder, name, 0) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
        const Judged there = Judge(folder, name);
        if (there.state == LockState::Held)
            return EAGAIN;
        if (there.state == LockState::None)
            continue;
        if (renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) == 0) {
            struct stat out{};
            if (fstatat(folder, temporary, &out, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(out, there.file))
                return 0;
            renameat2(folder, temporary, folder, name, RENAME_EXCHANGE);
            return EAGAIN;
        }
        if (errno == ENOENT)
            continue;
        // A file system without the exchange: looked at once more right
        // before it is removed.
        if (errno != EINVAL)
            return errno;
        struct stat now{};
        if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, there.file))
            unlinkat(folder, name, 0);
    }
    return EAGAIN;
}

// Opens a lock folder; -1 where it is not there, or is one already in
// `seen`.
int OpenFolder(const std::string& path, std::set<std::pair<dev_t, ino_t>>& seen)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st{};
    if (fd >= 0 && fstat(fd, &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

} // namespace

std::string LockName(const std::string& path)
{
    std::string name = path.compare(0, 5, "/dev/") == 0 ? path.substr(5) : path;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

std::vector<std::string> LockFileNames(const std::string& path, const std::vector<std::string>& links)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    char byNumber[32];
    std::snprintf(byNumber, sizeof byNumber, "LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));
    const std::string device = Resolved(path);
    std::vector<std::string> names{byNumber, "LCK.." + BaseName(path), "LCK.." + BaseName(device),
                                   "LCK.." + LockName(path), "LCK.." + LockName(device)};
    for (const std::string& link : links)
        names.push_back("LCK.." + LockName(link));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::set<std::string> HeldByLockFiles(const std::map<std::string, std::vector<std::string>>& names,
                                      const std::vector<std::string>& lockDirectories)
{
    std::map<std::string, std::vector<std::string>> devicesOf; // lock file name -> devices
    for (const auto& device : names) {
        for (const std::string& name : device.second)
            devicesOf[name].push_back(device.first);
    }
    std::set<std::string> held;
    if (devicesOf.empty())
        return held;
    std::set<std::pair<dev_t, ino_t>> seen;
    int entries = 0;
    for (const std::string& directory : lockDirectories) {
        const int fd = OpenFolder(directory, seen);
        DIR* folder = fd < 0 ? nullptr : fdopendir(fd);
        if (!folder) {
            if (fd >= 0)
                close(fd);
            continue;
        }
        while (const dirent* entry = readdir(folder)) {
            if (++entries > kMaxLockEntries)
                break;
            const auto devices = devicesOf.find(entry->d_name);
            if (devices != devicesOf.end() && Judge(dirfd(folder), entry->d_name).state == LockState::Held)
                held.insert(devices->second.begin(), devices->second.end());
        }
        closedir(folder);
    }
    return held;
}

std::string TakeLockFile(const std::string& path, const std::vector<std::string>& lockDirectories, int& error)
{
    error = 0;
    char content[16];
    const int length = std::snprintf(content, sizeof content, "%10ld\n", long(getpid()));
    const std::string name = "LCK.." + LockName(path);
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& directory : lockDirectories) {
        const int folder = OpenFolder(directory, seen);
        if (folder < 0)
            continue;
        // Written whole under another name first: nobody reads half of it.
        std::string temporary = directory + "/LTMP.XXXXXX";
        const int fd = mkostemp(&temporary[0], O_CLOEXEC);
        int placed = -1;
        if (fd >= 0) {
            const bool written = fchmod(fd, 0644) == 0 && write(fd, content, size_t(length)) == length;
            close(fd);
            temporary = BaseName(temporary);
            if (written)
                placed = Place(folder, temporary.c_str(), name.c_str());
            unlinkat(folder, temporary.c_str(), 0);
        }
        close(folder);
        if (placed == 0)
            return directory + "/" + name;
        if (placed == EAGAIN) {
            error = EAGAIN;
            return {};
        }
    }
    return {};
}

void DropLockFile(const std::string& file)
{
    const auto slash = file.rfind('/');
    if (file.empty() || slash == std::string::npos)
        return;
    const int folder = open(file.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    const std::string name = file.substr(slash + 1);
    if (Judge(folder, name.c_str()).owner == getpid())
        unlinkat(folder, name.c_str(), 0);
    close(folder);
}
