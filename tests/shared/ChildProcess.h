#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include <sys/types.h>

// Another program the tests run, started with posix_spawn: QProcess asks
// the kernel for a kind of clone that user-mode emulation (qemu-aarch64 for
// the arm64 build) cannot give, and so could start nothing there.
class ChildProcess {
public:
    explicit ChildProcess(const QStringList& command,
                          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // What it wrote to its output: up to and with the next newline, or
    // `count` bytes, or all until it closed it; waiting at most `timeoutMs`.
    QByteArray ReadLine(int timeoutMs);
    QByteArray Read(int count, int timeoutMs);
    QByteArray ReadAll(int timeoutMs);
    // Written to its input.
    bool Say(const QByteArray& text);
    // Its input reaches its end.
    void CloseInput();
    // Its exit status, or -1 if it did not end by itself in time (then it is
    // killed).
    int Wait(int timeoutMs);

private:
    QByteArray ReadUntil(int count, char stop, int timeoutMs);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    QByteArray m_pending;
    bool m_waited = false;
};
