#include "DeviceWatchLinux.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Whether anything happened to the watched devices since the last call, and
// whether it may have been an open. Only that is taken from the events:
// inotify does not say who, merges twins, and drops what overflows.
struct News {
    bool any = false;
    bool open = false;
};

News Drain(int inotify)
{
    News news;
    alignas(inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = read(inotify, buffer, sizeof buffer)) > 0) {
        news.any = true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            news.open = news.open || (event->mask & (IN_OPEN | IN_Q_OVERFLOW));
        }
    }
    return news;
}

} // namespace

DeviceWatch::DeviceWatch()
    : m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

DeviceWatch::~DeviceWatch()
{
    if (m_inotify >= 0)
        close(m_inotify);
}

bool DeviceWatch::TakeNews(const std::vector<std::string>& devices, bool& open)
{
    open = false;
    if (m_inotify < 0)
        return true;
    const News events = Drain(m_inotify);
    bool news = events.any;
    open = events.open;
    for (const std::string& path : devices) {
        if (path.empty())
            continue;
        const int watch = inotify_add_watch(m_inotify, path.c_str(), IN_OPEN | IN_CLOSE);
        if (watch < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            m_watches.erase(path);
            continue;
        }
        const auto known = m_watches.find(path);
        if (watch < 0 || known == m_watches.end() || known->second != watch)
            news = true;
        m_watches[path] = watch;
    }
    return news;
}
