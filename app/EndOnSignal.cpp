#include "EndOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A handler may do next to nothing: it tells the event loop through a pipe.
int g_pipe[2] = {-1, -1};

// Those whose default ends the program, and that anyone may send or the
// system raises (a logout, a terminal closed, Ctrl+C and Ctrl+\, kill, a
// pipe whose reader went, a timer).
constexpr int kEnding[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM};

void Caught(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!write(g_pipe[1], &number, 1);
}

} // namespace

TEndOnSignal::TEndOnSignal()
{
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (read(g_pipe[0], &number, 1) == 1) {
            if (m_signal == 0)
                m_signal = number;
        }
        QCoreApplication::quit();
    });
    for (const int signal : kEnding) {
        // One ignored at start stays so: nohup, a job in the background.
        struct sigaction before{};
        sigaction(signal, nullptr, &before);
        if (before.sa_handler == SIG_IGN)
            continue;
        struct sigaction action{};
        action.sa_handler = Caught;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

TEndOnSignal::~TEndOnSignal()
{
    for (const int signal : kEnding) {
        struct sigaction now{};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == Caught)
            std::signal(signal, SIG_DFL);
    }
}

void TEndOnSignal::Reraise()
{
    if (m_signal == 0)
        return;
    std::signal(m_signal, SIG_DFL);
    raise(m_signal);
}
