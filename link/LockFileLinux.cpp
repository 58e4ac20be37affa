#include "LockFileLinux.h"
#include "LockFile.h"
#include "PathsPosix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    struct stat st{};
    char text[kLockFileMaxBytes + 1];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = read(fd, text, sizeof text);
    close(fd);
    return n > 0 ? pid_t(LockFileOwner(std::string(text, size_t(n)))) : 0;
}

std::string Folder(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// How minicom and its kind begin the lock file names of the paths in a
// folder: "" for /dev, "serial_by-id_" for /dev/serial/by-id, "_tmp_x_" for
// /tmp/x.
std::string NamePrefix(const std::string& folder)
{
    std::string prefix = folder == "/dev"    ? std::string()
        : folder.compare(0, 5, "/dev/") == 0 ? folder.substr(5) + "/"
                                             : folder + "/";
    std::replace(prefix.begin(), prefix.end(), '/', '_');
    return prefix;
}

// Whether `name` from `from` on names a path under `folder` that leads to the
// character device `device`. Each "_" may have been a "/" or itself, so
// every reading is tried that walks through folders that are there; `budget`
// bounds the looks a name made to be hard can cost. Never leaves the folder
// (no "." or ".."), and asks no file system's server.
bool LeadsTo(const std::string& folder, const std::string& name, size_t from, dev_t device, int& budget)
{
    for (size_t end = name.find('_', from + 1);; end = name.find('_', end + 1)) {
        const bool last = end == std::string::npos;
        const std::string part = name.substr(from, last ? std::string::npos : end - from);
        if (part != "." && part != "..") {
            if (--budget < 0)
                return false;
            const std::string path = folder + "/" + part;
            struct statx st{};
            if (statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0) {
                if (last)
                    return S_ISCHR(st.stx_mode) && makedev(st.stx_rdev_major, st.stx_rdev_minor) == device;
                if (S_ISDIR(st.stx_mode) && LeadsTo(path, name, end + 1, device, budget))
                    return true;
            }
        }
        if (last)
            return false;
    }
}

constexpr int kLooksPerName = 64;

} // namespace

bool LockedByLiveProcess(const std::string& path, const std::vector<std::string>& lockDirectories)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    char byNumber[32];
    std::snprintf(byNumber, sizeof byNumber, "LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));
    const std::string real = Resolved(path);
    const std::vector<std::string> names{"LCK.." + BaseName(path), "LCK.." + BaseName(real), byNumber};
    // The names minicom and its kind give are those of the paths they were
    // given, most often under /dev.
    std::vector<std::string> folders{"/dev"};
    for (const std::string& leading : {path, real}) {
        if (!leading.empty() && std::find(folders.begin(), folders.end(), Folder(leading)) == folders.end())
            folders.push_back(Folder(leading));
    }

    for (const std::string& directory : lockDirectories) {
        DIR* locks = opendir(directory.c_str());
        if (!locks)
            continue;
        bool held = false;
        while (!held) {
            const dirent* entry = readdir(locks);
            if (!entry)
                break;
            const std::string name = entry->d_name;
            if (name.compare(0, 4, "LCK.") != 0)
                continue;
            bool device = std::find(names.begin(), names.end(), name) != names.end();
            for (const std::string& folder : folders) {
                const std::string prefix = "LCK.." + NamePrefix(folder);
                int budget = kLooksPerName;
                device = device
                    || (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0
                        && LeadsTo(folder, name, prefix.size(), st.st_rdev, budget));
            }
            held = device && Alive(LockOwner(directory + "/" + name));
        }
        closedir(locks);
        if (held)
            return true;
    }
    return false;
}

std::string TakeLockFile(const std::string& path, const std::vector<std::string>& lockDirectories, int& error)
{
    error = 0;
    char content[16];
    const int length = std::snprintf(content, sizeof content, "%10ld\n", long(getpid()));
    for (const std::string& directory : lockDirectories) {
        // Written whole under another name first: nobody reads half of it.
        std::string temporary = directory + "/LTMP.XXXXXX";
        const int fd = mkostemp(&temporary[0], O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool written = fchmod(fd, 0644) == 0 && write(fd, content, size_t(length)) == length;
        close(fd);
        const std::string file = directory + "/LCK.." + NamePrefix(Folder(path)) + BaseName(path);
        for (int attempt = 0; written && attempt < 2; ++attempt) {
            if (link(temporary.c_str(), file.c_str()) == 0) {
                unlink(temporary.c_str());
                return file;
            }
            if (errno != EEXIST)
                break;
            if (Alive(LockOwner(file))) {
                unlink(temporary.c_str());
                error = EAGAIN;
                return {};
            }
            unlink(file.c_str());
        }
        unlink(temporary.c_str());
    }
    return {};
}

void DropLockFile(const std::string& file)
{
    if (!file.empty() && LockOwner(file) == getpid())
        unlink(file.c_str());
}
