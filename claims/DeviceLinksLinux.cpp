#include "DeviceLinksLinux.h"
#include "PathsPosix.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// /dev/serial/by-id/NAME is two folders down; udev's deepest are three.
constexpr int kMaxDepth = 4;
// A link to a link to the device (by-id to serial0 to ttyAMA0).
constexpr int kMaxHops = 8;

// Where a link's text leads, from the folder it is in: an absolute path,
// "." and ".." taken as written.
std::string Lexical(const std::string& folder, const std::string& text)
{
    const std::string whole = text[0] == '/' ? text : folder + "/" + text;
    std::vector<std::string> parts;
    for (size_t at = 0; at <= whole.size();) {
        const size_t end = std::min(whole.find('/', at), whole.size());
        const std::string part = whole.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string path;
    for (const std::string& part : parts)
        path += "/" + part;
    return path.empty() ? std::string("/") : path;
}

struct Walk {
    std::map<std::string, std::string> links; // link -> where its text leads
    std::set<std::pair<dev_t, ino_t>> folders;
    int entries = 0;
};

// Others may write there (shm, mqueue), or it leads elsewhere (fd), or it
// holds pseudo-terminals, which have no other names.
bool Skipped(const char* name)
{
    return !std::strcmp(name, "shm") || !std::strcmp(name, "mqueue") || !std::strcmp(name, "fd")
        || !std::strcmp(name, "pts");
}

// Whether the entry is a folder on `device` itself. Asked of the kernel's
// own records only: what is mounted there (a mount whose server has
// stopped) is never asked anything.
bool FolderHere(int folder, const char* name, dev_t device)
{
    struct statx st{};
    return statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE, &st) == 0
        && S_ISDIR(st.stx_mode) && makedev(st.stx_dev_major, st.stx_dev_minor) == device;
}

// Reads the folder open at `fd` (and closes it), and the folders in it.
void Read(int fd, const std::string& path, dev_t device, int depth, Walk& walk)
{
    struct stat here{};
    DIR* folder = nullptr;
    if (fstat(fd, &here) != 0 || !walk.folders.insert({here.st_dev, here.st_ino}).second || !(folder = fdopendir(fd))) {
        close(fd);
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        if (++walk.entries > kMaxDeviceEntries)
            break;
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (fstatat(dirfd(folder), name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0)
                continue;
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK) {
            char text[PATH_MAX];
            const ssize_t n = readlinkat(dirfd(folder), name, text, sizeof text);
            if (n > 0 && size_t(n) < sizeof text)
                walk.links[path + "/" + name] = Lexical(path, std::string(text, size_t(n)));
        } else if (type == DT_DIR && depth < kMaxDepth && !Skipped(name) && FolderHere(dirfd(folder), name, device)) {
            const int inner = openat(dirfd(folder), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0)
                Read(inner, path + "/" + name, device, depth + 1, walk);
        }
    }
    closedir(folder);
}

} // namespace

std::map<std::string, std::vector<std::string>> LinksTo(const std::vector<std::string>& paths)
{
    // The paths that stand for each device: its own, as its folder really
    // is, and the device it leads to.
    std::map<std::string, std::set<size_t>> ends;
    std::vector<std::string> roots{"/dev"};
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto slash = paths[i].rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : Resolved(paths[i].substr(0, slash));
        if (folder.empty())
            continue;
        if (std::find(roots.begin(), roots.end(), folder) == roots.end())
            roots.push_back(folder);
        ends[(folder == "/" ? "" : folder) + "/" + BaseName(paths[i])].insert(i);
        const std::string device = Resolved(paths[i]);
        if (!device.empty())
            ends[device].insert(i);
    }

    Walk walk;
    for (const std::string& root : roots) {
        const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st{};
        if (fd >= 0 && fstat(fd, &st) == 0)
            Read(fd, root == "/" ? std::string() : root, st.st_dev, 0, walk);
        else if (fd >= 0)
            close(fd);
    }

    std::map<std::string, std::vector<std::string>> links;
    for (const auto& link : walk.links) {
        std::string at = link.second;
        for (int hop = 0; hop < kMaxHops; ++hop) {
            const auto end = ends.find(at);
            if (end != ends.end()) {
                for (const size_t i : end->second)
                    links[paths[i]].push_back(link.first);
                break;
            }
            const auto next = walk.links.find(at);
            if (next == walk.links.end())
                break;
            at = next->second;
        }
    }
    return links;
}
