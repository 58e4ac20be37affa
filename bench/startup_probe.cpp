// Linked into a program to report when its first window is on screen: prints
// "shown <CLOCK_MONOTONIC ns> <peak RSS kB>" and quits. Under callgrind,
// instructions are counted up to that moment, as the time is.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <valgrind/callgrind.h>

#include <cstdio>
#include <ctime>

namespace {

// This program's own peak: getrusage's would also count the process it was
// started from, whose memory the kernel carries over through fork and exec.
long PeakKilobytes()
{
    long kb = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
                break;
        }
        std::fclose(status);
    }
    return kb;
}

class ShownProbe : public QObject {
    Q_OBJECT

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Expose && qobject_cast<QWindow*>(watched)) {
            m_seen = true;
            // After the expose has been handled: the window is painted then.
            QTimer::singleShot(0, [] {
                CALLGRIND_TOGGLE_COLLECT;
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("shown %lld %ld\n", now.tv_sec * 1000000000LL + now.tv_nsec, PeakKilobytes());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

void InstallProbe()
{
    QCoreApplication::instance()->installEventFilter(new ShownProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)

#include "startup_probe.moc"
