#pragma once

// The claims view's news: inotify on the devices, which tells that one was
// opened or closed by anyone (this process too) since the last look, so
// that every process is looked at only then.

#include <map>
#include <string>
#include <vector>

class DeviceWatch {
public:
    DeviceWatch();
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Whether anything happened to the devices since the last call, and
    // whether it may have been an open; true whenever it cannot tell (no
    // inotify, a device it cannot watch, one watched anew). Watches the
    // devices again.
    bool TakeNews(const std::vector<std::string>& devices, bool& open);

private:
    // Without it (no descriptors or instances left) every call is news.
    int m_inotify = -1;
    // Watched again every time: a device plugged in anew is a new node with
    // a new watch, and one that cannot be watched yet (root-only for a
    // moment after a hot-plug, no watches left) is looked for every time.
    std::map<std::string, int> m_watches; // device path -> its watch, -1 for none
};
