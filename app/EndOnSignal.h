#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGHUP (a logout, a shutdown, a terminal closed) and SIGINT
// (Ctrl+C), unless SIGINT was ignored at start (a job started in the
// background), end the event loop as closing the window does, so that the
// port is closed and its lock file removed. Once the window is gone,
// Reraise ends the program by that signal, as its sender expects.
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
