#include "PortClaims.h"
#include "DeviceLinksLinux.h"
#include "DeviceWatchLinux.h"
#include "FlocksLinux.h"
#include "LockFileLinux.h"
#include "PathsPosix.h"
#include "ProcessDescriptorsLinux.h"

#include <chrono>
#include <dirent.h>
#include <thread>
#include <unistd.h>

// The view puts its sources of news together: the lock files
// (LockFileLinux, under the devices' other names from DeviceLinksLinux),
// the flocks (FlocksLinux), every process's descriptors
// (ProcessDescriptorsLinux) and the devices' watch (DeviceWatchLinux).
struct PortClaims::View {
    std::vector<std::string> devices;
    std::vector<std::string> lockDirectories;
    DeviceWatch watch;
    FlockHolders flocks;
    DescriptorHolders processes;
    // Resolved devices held, as of the last look at every process, by those
    // whose opens and closes are news.
    std::set<std::string> onNews;
    // As of the last Refresh: those held by the rest, and those flocked.
    std::set<std::string> everyTime;
    // Devices, as given, that a lock file holds, as of the last Refresh.
    std::set<std::string> lockFiles;
    // Whether the last Refresh looked at every process: until then every
    // call is news.
    bool looked = false;
};

PortClaims::PortClaims(std::vector<std::string> devicePaths, std::vector<std::string> lockDirectories)
    : m_view(std::make_unique<View>())
{
    m_view->devices = std::move(devicePaths);
    m_view->lockDirectories = std::move(lockDirectories);
}

PortClaims::~PortClaims() = default;

void PortClaims::Refresh()
{
    View& v = *m_view;
    bool open = false;
    const bool news = v.watch.TakeNews(v.devices, open) || !v.looked;
    if (open)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    const WantedDevices wanted = WantedNow(v.devices);
    v.everyTime.clear();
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
    DIR* proc = wanted.empty() ? nullptr : opendir("/proc");
    if (!proc) {
        // Nothing to look for, or nowhere to look: the next call looks.
        v.onNews.clear();
        v.looked = false;
        return;
    }
    const int procFd = dirfd(proc);
    v.flocks.Take(procFd, wanted, v.everyTime);
    // Those who may reach a device through a node of their own are looked
    // at every time; the rest when there is news.
    const std::string self = std::to_string(getpid());
    const std::string here = Place(procFd, self.c_str());
    v.processes.Begin(wanted);
    std::set<std::string> onNews;
    while (const dirent* process = readdir(proc)) {
        if (!AllDigits(process->d_name) || self == process->d_name)
            continue;
        const std::string place = Place(procFd, process->d_name);
        const bool apart = !place.empty() && place != here;
        if (!apart && !news) {
            v.processes.Keep(process->d_name);
            continue;
        }
        const std::set<std::string> holds = v.processes.Of(procFd, process->d_name, wanted);
        (apart ? v.everyTime : onNews).insert(holds.begin(), holds.end());
    }
    closedir(proc);
    v.processes.End();
    if (news)
        v.onNews = std::move(onNews);
    v.looked = true;
}

bool PortClaims::Claimed(const std::string& devicePath) const
{
    const std::string device = Resolved(devicePath);
    if (device.empty())
        return false;
    return m_view->lockFiles.count(devicePath) > 0 || m_view->onNews.count(device) > 0
        || m_view->everyTime.count(device) > 0;
}
