#pragma once

#include <QObject>

class QSocketNotifier;

// The signals that would end the program (SIGTERM and SIGHUP at a logout,
// a shutdown or a terminal closed, SIGINT and SIGQUIT from the keyboard,
// SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM), unless ignored at start (nohup, a job
// started in the background), end the event loop as closing the window
// does, so that the port is closed and its lock file removed. Once the
// window is gone, Reraise ends the program by that signal, as its sender
// expects.
class TEndOnSignal : public QObject {
    Q_OBJECT

public:
    TEndOnSignal();
    ~TEndOnSignal() override;
    TEndOnSignal(const TEndOnSignal&) = delete;
    TEndOnSignal& operator=(const TEndOnSignal&) = delete;

    // Ends the program by the signal that ended the event loop, if one did.
    void Reraise();

private:
    QSocketNotifier* m_notifier = nullptr;
    int m_signal = 0;
};
