#include "ProcessDescriptorsLinux.h"
#include "PathsPosix.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Calls `each(name)` for every entry of the folder open at `fd` (and
// closes it) until it returns true. Read straight from the kernel:
// fdopendir would ask fstat and fcntl first, for every folder of every
// process.
template <typename Each> void EachEntry(int fd, Each each)
{
    alignas(dirent64) char buffer[16384];
    bool done = false;
    for (long n; !done && (n = getdents64(fd, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; !done && at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            done = entry->d_name[0] != '.' && each(entry->d_name);
        }
    }
    close(fd);
}

// What a process's descriptor leads to, from the kernel's own records: no
// file system is asked (a network or FUSE one whose server does not answer
// would hold the caller for as long).
bool DescriptorNode(int folder, const char* fd, Node& node)
{
    struct statx st{};
    if (statx(folder, fd, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &st) != 0)
        return false;
    node.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    node.ino = st.stx_ino;
    node.character = S_ISCHR(st.stx_mode);
    node.rdev = makedev(st.stx_rdev_major, st.stx_rdev_minor);
    return true;
}

// A descriptor's fdinfo, as text; empty when it cannot be read. `table` is
// the folder its descriptor table is seen in ("PID" or "PID/task/TID").
std::string DescriptorInfo(int proc, const std::string& table, const char* fd)
{
    const int info = openat(proc, (table + "/fdinfo/" + fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return {};
    char text[512];
    const ssize_t n = read(info, text, sizeof text - 1);
    close(info);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// The pseudo-terminal whose master a ptmx descriptor is, from its fdinfo's
// "tty-index:" line; -1 when it does not say.
int MasterIndex(const std::string& info)
{
    const size_t index = info.find("tty-index:");
    return index == std::string::npos ? -1 : std::atoi(info.c_str() + index + 10);
}

// An O_PATH descriptor only names the file: it cannot read, write or lock it.
bool PathOnly(const std::string& info)
{
    const size_t flags = info.find("flags:");
    return flags != std::string::npos && (std::strtoul(info.c_str() + flags + 6, nullptr, 8) & O_PATH);
}

// A file of /proc, whole (a few hundred bytes at most); empty when it
// cannot be read.
std::string ProcText(int proc, const std::string& path)
{
    const int fd = openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// What /proc says of a process or thread ("PID" or "PID/task/TID"): its
// state, its threads, its start. No state when it cannot be read.
struct StatFields {
    char state = 0;
    long threads = 0;
    std::string start;
};

StatFields ReadStat(int proc, const std::string& base)
{
    StatFields read;
    const std::string stat = ProcText(proc, base + "/stat");
    // "PID (NAME) STATE ...", NAME holding anything: the fields after it
    // are the third onwards.
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size())
        return read;
    size_t at = name + 2;
    for (int field = 3; field <= 22 && at < stat.size(); ++field) {
        const size_t end = std::min(stat.find(' ', at), stat.size());
        if (field == 3)
            read.state = stat[at];
        else if (field == 20)
            read.threads = std::atol(stat.c_str() + at);
        else if (field == 22)
            read.start = stat.substr(at, end - at);
        at = end + 1;
    }
    return read;
}

// The folders in which a process's descriptor tables are seen: its own
// ("PID"), and those of its threads that do not share it ("PID/task/TID"):
// a thread that made a table of its own (unshare(CLONE_FILES)), or every
// thread once the main one has ended, which takes its table's folder with
// it. Threads share their process's table almost always, which the kernel
// says (kcmp) without a look at either.
// `stat` is the process's own, as read already.
std::vector<std::string> Tables(int proc, const char* process, const StatFields& stat)
{
    std::vector<std::string> tables{process};
    if (stat.threads == 1 && stat.state != 'Z')
        return tables;
    const pid_t leader = pid_t(std::atol(process));
    const int folder = openat(proc, (std::string(process) + "/task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return tables;
    std::vector<pid_t> seen{leader};
    EachEntry(folder, [&](const char* task) {
        if (!AllDigits(task))
            return false;
        const pid_t tid = pid_t(std::atol(task));
        bool shared = false;
        for (const pid_t other : seen) {
            const long same = syscall(SYS_kcmp, other, tid, KCMP_FILES, 0, 0);
            // Not to be compared (not ours to look into, or gone): not to
            // be read either.
            shared = shared || same <= 0;
        }
        if (!shared) {
            seen.push_back(tid);
            tables.push_back(std::string(process) + "/task/" + task);
        }
        return false;
    });
    return tables;
}

// Calls `each(table, name, node)` for every descriptor of a process, in
// each of its descriptor tables, until it returns true; false when the
// process cannot be looked into. A process that ends, or whose folder goes
// away, half-way has no more descriptors.
template <typename Each> bool EachDescriptor(int proc, const std::string& process, const StatFields& stat, Each each)
{
    bool any = false, done = false;
    for (const std::string& table : Tables(proc, process.c_str(), stat)) {
        const int folder = openat(proc, (table + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        any = true;
        EachEntry(folder, [&](const char* fd) {
            Node node;
            done = DescriptorNode(folder, fd, node) && each(table, fd, node);
            return done;
        });
        if (done)
            break;
    }
    return any;
}

// The wanted devices a process has open, but for pseudo-terminals whose
// master it holds too: it is that line's far end. Given up, half-way, once
// `stop` is set.
std::set<std::string> HeldBy(int proc, const char* process, const StatFields& stat, const WantedDevices& wanted,
                             const std::atomic<bool>& stop)
{
    static const dev_t ptmx = makedev(5, 2);
    bool ptys = false;
    for (const auto& device : wanted)
        ptys = ptys || device.second.ptyIndex >= 0;
    std::set<std::string> holds;
    std::set<int> masters;
    EachDescriptor(proc, process, stat, [&](const std::string& table, const char* fd, const Node& node) {
        if (stop)
            return true;
        if (!node.character)
            return false;
        bool pathOnly = false, asked = false;
        for (const auto& device : wanted) {
            if (!device.second.Is(node))
                continue;
            if (!asked)
                pathOnly = PathOnly(DescriptorInfo(proc, table, fd));
            asked = true;
            if (!pathOnly)
                holds.insert(device.first);
        }
        if (ptys && node.rdev == ptmx)
            masters.insert(MasterIndex(DescriptorInfo(proc, table, fd)));
        return false;
    });
    for (auto it = holds.begin(); it != holds.end();) {
        const int index = wanted.at(*it).ptyIndex;
        it = index >= 0 && masters.count(index) ? holds.erase(it) : std::next(it);
    }
    return holds;
}

// How far a process has run: each of its threads, with the time it has
// spent on a processor and how often it got one (schedstat), and the
// process's start. Whatever a process does to its descriptors it does by
// running, so while this stays the same its descriptors are as they were,
// and a look at them would find what the last one found. Empty when that
// cannot be told: a thread on a processor right now (its time is counted
// only now and then while it runs), or the kernel does not say.
std::string RunSignature(int proc, const char* process, const StatFields& leader)
{
    // Its start: a pid used again is another process.
    if (!leader.state || leader.state == 'R')
        return {};
    std::string signature = leader.start;
    if (leader.threads == 1 && leader.state != 'Z') {
        const std::string ran = ProcText(proc, std::string(process) + "/schedstat");
        return ran.empty() ? std::string() : signature + ' ' + ran;
    }
    const int folder = openat(proc, (std::string(process) + "/task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return {};
    bool known = true;
    EachEntry(folder, [&](const char* task) {
        if (!AllDigits(task))
            return false;
        const std::string base = std::string(process) + "/task/" + task;
        const char state = ReadStat(proc, base).state;
        const std::string ran = ProcText(proc, base + "/schedstat");
        known = !ran.empty() && state && state != 'R';
        signature += ' ' + std::string(task) + ':' + ran;
        return !known;
    });
    return known ? signature : std::string();
}

} // namespace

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

std::string Place(int proc, const char* process)
{
    char ns[64], root[PATH_MAX];
    const ssize_t n = readlinkat(proc, (std::string(process) + "/ns/mnt").c_str(), ns, sizeof ns);
    const ssize_t r = readlinkat(proc, (std::string(process) + "/root").c_str(), root, sizeof root);
    if (n <= 0 || r <= 0)
        return {};
    return std::string(ns, size_t(n)) + std::string(root, size_t(r));
}

long long StartTicks(int proc, const char* process)
{
    const std::string start = ReadStat(proc, process).start;
    return start.empty() ? -1 : std::atoll(start.c_str());
}

Holding HoldsAny(int proc, pid_t process, const WantedDevices& wanted)
{
    bool holds = false;
    const std::string name = std::to_string(process);
    const bool looked = EachDescriptor(proc, name, ReadStat(proc, name),
                                       [&](const std::string& table, const char* fd, const Node& node) {
                                           for (const auto& device : wanted)
                                               holds = holds || device.second.Is(node);
                                           holds = holds && !PathOnly(DescriptorInfo(proc, table, fd));
                                           return holds;
                                       });
    return holds ? Holding::Yes : looked ? Holding::No : Holding::Hidden;
}

bool LockedNode(int proc, pid_t owner, Node& node)
{
    bool found = false;
    const std::string process = std::to_string(owner);
    EachDescriptor(proc, process, ReadStat(proc, process), [&](const std::string&, const char*, const Node& candidate) {
        found = candidate.dev == node.dev && candidate.ino == node.ino;
        if (found)
            node = candidate;
        return found;
    });
    return found;
}

WantedDevices WantedNow(const std::vector<std::string>& paths)
{
    WantedDevices wanted;
    for (const std::string& path : paths) {
        const std::string device = Resolved(path);
        struct stat st{};
        if (device.empty() || stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        Wanted& w = wanted[device];
        w.node = {st.st_dev, st.st_ino, true, st.st_rdev};
        if (device.compare(0, 9, "/dev/pts/") == 0)
            w.ptyIndex = std::atoi(device.c_str() + 9);
    }
    return wanted;
}

void DescriptorHolders::Begin(const WantedDevices& wanted)
{
    std::map<std::string, std::pair<dev_t, ino_t>> wantedNodes;
    for (const auto& device : wanted)
        wantedNodes[device.first] = {device.second.node.dev, device.second.node.ino};
    if (wantedNodes != m_seenFor)
        m_seen.clear();
    m_seenFor = wantedNodes;
    m_now.clear();
}

const DescriptorHolders::Seen* DescriptorHolders::Before(const char* process) const
{
    const auto before = m_seen.find(process);
    return before == m_seen.end() ? nullptr : &before->second;
}

DescriptorHolders::Seen DescriptorHolders::Look(int proc, const char* process, const WantedDevices& wanted,
                                                const Seen* before, const std::atomic<bool>& stop)
{
    const StatFields stat = ReadStat(proc, process);
    // Taken before the look: what it does meanwhile changes it.
    Seen now{RunSignature(proc, process, stat), {}};
    if (!now.signature.empty() && before && before->signature == now.signature)
        now.holds = before->holds;
    else
        now.holds = HeldBy(proc, process, stat, wanted, stop);
    return now;
}

const std::set<std::string>& DescriptorHolders::Record(const std::string& process, Seen seen)
{
    return (m_now[process] = std::move(seen)).holds;
}

std::set<std::string> DescriptorHolders::Keep(const char* process)
{
    const auto before = m_seen.find(process);
    if (before == m_seen.end())
        return {};
    m_now.insert(*before);
    return before->second.holds;
}

void DescriptorHolders::End()
{
    m_seen = std::move(m_now);
    m_now.clear();
}
