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
#include <mutex>
#include <sys/file.h>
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

// Whether the live process `owner`, which a lock dated as `lock` names,
// holds it: it may not have opened the device yet, or we may not look into
// it, or it holds one of `devices` open.
bool OwnerHolds(pid_t owner, const struct stat& lock, const std::vector<std::string>& devices)
{
    if (Young(lock))
        return true;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return true;
    const bool holds = HoldsAny(proc, owner, WantedNow(devices)) != Holding::No;
    close(proc);
    return holds;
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

// What the lock file `name` in the folder open at `folder` says, for the
// devices it stands for. Only a plain file is opened, and only to read its
// few bytes: a FIFO would block, a link could lead anywhere.
Judged Judge(int folder, const char* name, const std::vector<std::string>& devices)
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
    const bool held = lock.owner > 0 ? Alive(lock.owner) && OwnerHolds(lock.owner, lock.file, devices)
                                     : Young(lock.file) || (unreadable && OwnerRuns(lock.file.st_uid));
    lock.state = held ? LockState::Held : LockState::Stale;
    return lock;
}

// Removes the entry `name`, a folder too if it is empty.
bool Remove(int folder, const char* name)
{
    return unlinkat(folder, name, 0) == 0 || (errno == EISDIR && unlinkat(folder, name, AT_REMOVEDIR) == 0);
}

// Puts the file `temporary` (ours, written whole) in place as `name`, both
// in the folder open at `folder`. 0 once it is there, EAGAIN where a
// holder's is there, another errno where this folder will not take it.
// A stale one is swapped out, never removed by name: what came out is
// checked to be the very file judged stale, and put back if it is not
// (another program's, placed since), or if it cannot be removed (a folder
// with files in it). Whatever is left under `temporary` is not ours to keep.
int Place(int folder, const char* temporary, const char* name, const std::vector<std::string>& devices)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (linkat(folder, temporary, folder, name, 0) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
        const Judged there = Judge(folder, name, devices);
        if (there.state == LockState::Held)
            return EAGAIN;
        if (there.state == LockState::None)
            continue;
        if (renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) == 0) {
            struct stat out{};
            if (fstatat(folder, temporary, &out, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(out, there.file)
                && Remove(folder, temporary))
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
            Remove(folder, name);
    }
    return EAGAIN;
}

// This program's takers take a lock folder one at a time (an flock on the
// folder): a stale lock judged by two of them is then never swapped by both,
// and each user's one temporary name is never in use twice. Anyone else who
// keeps the folder locked longer than this only keeps our lock file out of
// it.
constexpr int kTurnWaitMs = 200;

bool TakeTurn(int folder)
{
    for (int waited = 0; flock(folder, LOCK_EX | LOCK_NB) != 0; ++waited) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kTurnWaitMs)
            return false;
        usleep(1000);
    }
    return true;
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

// Removes a lock file, if it still names this process.
void RemoveIfOurs(const std::string& file)
{
    const auto slash = file.rfind('/');
    if (file.empty() || slash == std::string::npos)
        return;
    const int folder = open(file.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    const std::string name = file.substr(slash + 1);
    if (Judge(folder, name.c_str(), {}).owner == getpid())
        unlinkat(folder, name.c_str(), 0);
    close(folder);
}

// The lock files this process holds, removed at exit however it comes: Qt
// ends the program with exit() when its display goes away, past every
// destructor on the stack.
struct OwnLockFiles {
    std::mutex mutex;
    std::vector<std::string> files;
};

void DropAllAtExit();

OwnLockFiles& Own()
{
    // Never destroyed: the exit handler runs among the static destructors.
    static OwnLockFiles* const own = [] {
        auto* made = new OwnLockFiles;
        std::atexit(DropAllAtExit);
        return made;
    }();
    return *own;
}

void DropAllAtExit()
{
    std::vector<std::string> files;
    {
        const std::lock_guard<std::mutex> hold(Own().mutex);
        files.swap(Own().files);
    }
    for (const std::string& file : files)
        RemoveIfOurs(file);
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
    for (const std::string& link : links) {
        names.push_back("LCK.." + BaseName(link));
        names.push_back("LCK.." + LockName(link));
    }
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
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<int> folders;
    for (const std::string& directory : lockDirectories) {
        const int fd = devicesOf.empty() ? -1 : OpenFolder(directory, seen);
        if (fd >= 0)
            folders.push_back(fd);
    }
    // Every name a lock could have is known, so each is looked up where it
    // would be. The folder is not read: anyone who may write it (everyone,
    // in /run/lock) could hide a lock behind enough other names, or make
    // the look as slow as they like.
    for (const auto& lock : devicesOf) {
        for (const int folder : folders) {
            if (Judge(folder, lock.first.c_str(), lock.second).state == LockState::Held) {
                held.insert(lock.second.begin(), lock.second.end());
                break;
            }
        }
    }
    for (const int folder : folders)
        close(folder);
    return held;
}

std::string TakeLockFile(const std::string& path, const std::vector<std::string>& lockDirectories, int& error)
{
    error = 0;
    char content[16];
    const int length = std::snprintf(content, sizeof content, "%10ld\n", long(getpid()));
    const std::string name = "LCK.." + LockName(path);
    // Written whole under this name first, so that nobody reads half of it;
    // one per user, as takers take turns.
    const std::string temporary = "LTMP.torvane." + std::to_string(geteuid());
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& directory : lockDirectories) {
        const int folder = OpenFolder(directory, seen);
        if (folder < 0)
            continue;
        int placed = -1;
        if (TakeTurn(folder)) {
            // Left by a taker of ours that was killed half-way.
            Remove(folder, temporary.c_str());
            const int fd = openat(folder, temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) {
                const bool written = fchmod(fd, 0644) == 0 && write(fd, content, size_t(length)) == length;
                close(fd);
                if (written)
                    placed = Place(folder, temporary.c_str(), name.c_str(), {path});
                unlinkat(folder, temporary.c_str(), 0);
            }
        }
        // Ends our turn.
        close(folder);
        if (placed == 0) {
            const std::string file = directory + "/" + name;
            const std::lock_guard<std::mutex> hold(Own().mutex);
            Own().files.push_back(file);
            return file;
        }
        if (placed == EAGAIN) {
            error = EAGAIN;
            return {};
        }
    }
    return {};
}

void DropLockFile(const std::string& file)
{
    {
        const std::lock_guard<std::mutex> hold(Own().mutex);
        auto& files = Own().files;
        files.erase(std::remove(files.begin(), files.end(), file), files.end());
    }
    RemoveIfOurs(file);
}
