#include "PortClaims.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The device a path leads to, or 0 when it is no character device.
dev_t DeviceOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    return st.st_rdev;
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process a lock file names: ten ASCII digits (HDB UUCP, lockdev) or,
// from old programs, a binary int. 0 when it names none.
pid_t LockOwner(const std::string& file)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n == int(sizeof(int)) && (text[0] < ' ' || text[0] > '9')) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? pid_t(binary) : 0;
    }
    const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    return pid > 0 ? pid_t(pid) : 0;
}

bool Alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

bool LockedByLiveProcess(const std::string& path, dev_t device, const std::vector<std::string>& lockDirectories)
{
    char byNumber[32];
    std::snprintf(byNumber, sizeof byNumber, "LCK.%03u.%03u", major(device), minor(device));
    std::vector<std::string> names{"LCK.." + BaseName(path), byNumber};
    if (char* real = realpath(path.c_str(), nullptr)) {
        if (BaseName(real) != BaseName(path))
            names.push_back("LCK.." + BaseName(real));
        std::free(real);
    }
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

// One pass over the descriptors of every process we may look into.
// Processes of other users are closed to us unless we are root; their
// descriptors are not seen.
void AddOpenElsewhere(const std::set<dev_t>& wanted, std::set<dev_t>& claimed)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    const std::string self = std::to_string(getpid());
    while (const dirent* process = readdir(proc)) {
        if (!AllDigits(process->d_name) || self == process->d_name)
            continue;
        // Looked up relative to the folders: a whole path per descriptor
        // would walk /proc again each time.
        const std::string fdFolder = std::string(process->d_name) + "/fd";
        const int folder = openat(dirfd(proc), fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        DIR* fds = fdopendir(folder);
        if (!fds) {
            close(folder);
            continue;
        }
        char target[64];
        while (const dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            // Sockets, pipes and files are passed over without a stat.
            const ssize_t n = readlinkat(folder, fd->d_name, target, sizeof target);
            if (n < 5 || std::memcmp(target, "/dev/", 5) != 0)
                continue;
            struct stat st {};
            if (fstatat(folder, fd->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && wanted.count(st.st_rdev))
                claimed.insert(st.st_rdev);
        }
        closedir(fds);
    }
    closedir(proc);
}

} // namespace

PortClaims::PortClaims(const std::vector<std::string>& devicePaths,
                       const std::vector<std::string>& lockDirectories)
{
    std::set<dev_t> wanted;
    for (const std::string& path : devicePaths) {
        const dev_t device = DeviceOf(path);
        if (device == 0)
            continue;
        wanted.insert(device);
        if (LockedByLiveProcess(path, device, lockDirectories))
            m_claimed.insert(device);
    }
    if (!wanted.empty())
        AddOpenElsewhere(wanted, m_claimed);
}

bool PortClaims::Claimed(const std::string& devicePath) const
{
    const dev_t device = DeviceOf(devicePath);
    return device != 0 && m_claimed.count(device) > 0;
}
