#include "PortClaims.h"
#include "DeviceLinksLinux.h"
#include "DeviceWatchLinux.h"
#include "FlocksLinux.h"
#include "LockFileLinux.h"
#include "PathsPosix.h"
#include "ProcessDescriptorsLinux.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Below this many processes to look into, a second thread costs more than
// it saves.
constexpr size_t kJobsForTwoThreads = 16;

// How many descriptors a process has open: Linux 6.2 and later say so as
// the size of its fd folder; 0 where it does not.
long DescriptorCount(int proc, const char* process)
{
    struct stat st{};
    return fstatat(proc, (std::string(process) + "/fd").c_str(), &st, 0) == 0 ? long(st.st_size) : 0;
}

// /proc/locks, read on a thread of its own, which nobody waits for if its
// answer is not wanted any more (the program ends).
std::future<std::vector<Flock>> ReadFlocksAside()
{
    std::promise<std::vector<Flock>> promise;
    std::future<std::vector<Flock>> answer = promise.get_future();
    std::thread([promise = std::move(promise)]() mutable { promise.set_value(ReadFlocks()); }).detach();
    return answer;
}

} // namespace

// The view puts its sources of news together: the lock files
// (LockFileLinux, under the devices' other names from DeviceLinksLinux),
// the flocks (FlocksLinux), every process's descriptors
// (ProcessDescriptorsLinux) and the devices' watch (DeviceWatchLinux).
//
// The first look may run on threads of its own (LookAhead). While it runs
// it alone touches the view; Refresh and the destructor join it before they
// touch anything, and nothing else touches the view (Claimed is asked
// after Refresh).
struct PortClaims::View {
    std::vector<std::string> devices;
    std::vector<std::string> lockDirectories;
    DeviceWatch watch;
    FlockHolders flocks;
    DescriptorHolders processes;
    // Resolved devices held, as of the last look, by those whose opens and
    // closes are news.
    std::set<std::string> onNews;
    // As of the last look: those held by the rest (in another mount
    // namespace, or under another root).
    std::set<std::string> apart;
    // Flocked, as of the last look with news.
    std::set<std::string> flocked;
    // Devices, as given, that a lock file holds, as of the last Refresh.
    std::set<std::string> lockFiles;
    // Whether a look has been at every process: until then every look is
    // news.
    bool looked = false;
    // The first look, begun ahead, and its call to give up.
    std::thread ahead;
    std::atomic<bool> stop{false};

    void Look(bool news);
};

// Those that may reach a device through a node of their own are looked into
// every time, and so is every process not seen before; with news every
// process, and /proc/locks is read meanwhile. Processes are taken whole,
// largest first, by two threads where there are many. A process seen at an
// earlier look and not apart is looked into again only with news, and then
// only if it has run since.
void PortClaims::View::Look(bool news)
{
    const WantedDevices wanted = WantedNow(devices);
    apart.clear();
    DIR* list = wanted.empty() ? nullptr : opendir("/proc");
    if (!list) {
        // Nothing to look for, or nowhere to look: the next call looks.
        onNews.clear();
        flocked.clear();
        looked = false;
        return;
    }
    const int proc = dirfd(list);
    std::future<std::vector<Flock>> flockRead;
    if (news)
        flockRead = ReadFlocksAside();

    struct Job {
        std::string process;
        bool apart = false;
        long descriptors = 0;
        DescriptorHolders::Seen seen;
    };
    std::vector<Job> jobs;
    std::set<std::string> held;
    const std::string self = std::to_string(getpid());
    const std::string here = Place(proc, self.c_str());
    processes.Begin(wanted);
    const auto elsewhere = [&](const char* process) {
        const std::string place = Place(proc, process);
        return !place.empty() && place != here;
    };
    while (const dirent* process = readdir(list)) {
        if (!AllDigits(process->d_name) || self == process->d_name)
            continue;
        // With news every process is looked into: where it lives is told
        // on the threads that look.
        if (news) {
            jobs.push_back({process->d_name, false, DescriptorCount(proc, process->d_name), {}});
            continue;
        }
        const bool apartNow = elsewhere(process->d_name);
        if (!apartNow && processes.Before(process->d_name)) {
            const std::set<std::string> kept = processes.Keep(process->d_name);
            held.insert(kept.begin(), kept.end());
            continue;
        }
        jobs.push_back({process->d_name, apartNow, 0, {}});
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.descriptors > b.descriptors; });
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; !stop && (i = next++) < jobs.size();) {
            const char* process = jobs[i].process.c_str();
            if (news)
                jobs[i].apart = elsewhere(process);
            jobs[i].seen = DescriptorHolders::Look(proc, process, wanted, processes.Before(process), stop);
        }
    };
    std::thread second;
    if (jobs.size() >= kJobsForTwoThreads)
        second = std::thread(work);
    work();
    if (second.joinable())
        second.join();
    for (Job& job : jobs) {
        const std::set<std::string>& holds = processes.Record(job.process, std::move(job.seen));
        (job.apart ? apart : held).insert(holds.begin(), holds.end());
    }
    processes.End();
    onNews = std::move(held);
    if (news && !stop) {
        flocked.clear();
        flocks.Take(flockRead.get(), proc, wanted, flocked);
    }
    closedir(list);
    looked = true;
}

PortClaims::PortClaims(std::vector<std::string> devicePaths, std::vector<std::string> lockDirectories)
    : m_view(std::make_unique<View>())
{
    m_view->devices = std::move(devicePaths);
    m_view->lockDirectories = std::move(lockDirectories);
}

PortClaims::~PortClaims()
{
    if (m_view->ahead.joinable()) {
        m_view->stop = true;
        m_view->ahead.join();
    }
}

void PortClaims::LookAhead()
{
    View& v = *m_view;
    if (v.ahead.joinable() || v.looked)
        return;
    // From here on, whatever happens to the devices is news for the next
    // look.
    bool open = false;
    v.watch.TakeNews(v.devices, open);
    v.ahead = std::thread([&v] { v.Look(true); });
}

void PortClaims::Refresh()
{
    View& v = *m_view;
    if (v.ahead.joinable())
        v.ahead.join();
    bool open = false;
    const bool news = v.watch.TakeNews(v.devices, open) || !v.looked;
    if (open)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    const auto links = LinksTo(v.devices);
    std::map<std::string, std::vector<std::string>> lockNames;
    for (const std::string& device : v.devices) {
        const auto found = links.find(device);
        std::vector<std::string> names
            = LockFileNames(device, found == links.end() ? std::vector<std::string>() : found->second);
        if (!names.empty())
            lockNames[device] = std::move(names);
    }
    v.lockFiles = HeldByLockFiles(lockNames, v.lockDirectories);
    v.Look(news);
}

bool PortClaims::Claimed(const std::string& devicePath) const
{
    const std::string device = Resolved(devicePath);
    if (device.empty())
        return false;
    const View& v = *m_view;
    return v.lockFiles.count(devicePath) > 0 || v.onNews.count(device) > 0 || v.apart.count(device) > 0
        || v.flocked.count(device) > 0;
}
