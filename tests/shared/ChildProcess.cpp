/*
 * Runs a program with its standard input and output on two pipes, while its standard error stays
 * the parent's. The constructor spawns it and keeps the parent's pipe ends. The public reads share
 * one loop and one buffer, so bytes beyond what one call returns wait for the next. A child nobody
 * has waited for is killed and reaped on destruction.
 */
#include "ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

ChildProcess::ChildProcess(const QStringList& command, const QProcessEnvironment& environment)
{
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
    // input open and never see it end.
    if (command.isEmpty() || pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);

    // These own the bytes that argv and envp point into, so they must live until the spawn
    // returns.
    std::vector<QByteArray> words, variables;
    for (const QString& word : command)
        words.push_back(QFile::encodeName(word));
    for (const QString& variable : environment.toStringList())
        variables.push_back(variable.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While the parent held this write end, reading could never reach end of file.
    close(out[1]);
    m_input = in[1];
    m_output = out[0];
}

ChildProcess::~ChildProcess()
{
    CloseInput();
    // Once reaped, the pid may belong to another process.
    if (m_pid > 0 && !m_waited) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
}

QByteArray ChildProcess::ReadUntil(int count, char stop, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int end = stop ? m_pending.indexOf(stop) : -1;
        if (end >= 0 || (count > 0 && m_pending.size() >= count)) {
            // With "ab\ncd" pending and a newline as stop, end is 2, so "ab\n" is returned and
            // "cd" stays.
            const int take = end >= 0 ? end + 1 : count;
            const QByteArray got = m_pending.left(take);
            m_pending.remove(0, take);
            return got;
        }
        const int left = int(timeoutMs - clock.elapsed());
        pollfd p{m_output, POLLIN, 0};
        if (m_output < 0 || left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = read(m_output, buffer, sizeof buffer);
        if (n <= 0)
            break;
        m_pending.append(buffer, int(n));
    }
    // On time-out, end of file or error the caller gets whatever came, perhaps a partial line or
    // nothing.
    QByteArray all;
    all.swap(m_pending);
    return all;
}

QByteArray ChildProcess::ReadLine(int timeoutMs)
{
    return ReadUntil(0, '\n', timeoutMs);
}

QByteArray ChildProcess::Read(int count, int timeoutMs)
{
    return ReadUntil(count, 0, timeoutMs);
}

QByteArray ChildProcess::ReadAll(int timeoutMs)
{
    return ReadUntil(0, 0, timeoutMs);
}

bool ChildProcess::Say(const QByteArray& text)
{
    return m_input >= 0 && write(m_input, text.constData(), size_t(text.size())) == text.size();
}

void ChildProcess::CloseInput()
{
    if (m_input >= 0)
        close(m_input);
    m_input = -1;
}

int ChildProcess::Wait(int timeoutMs)
{
    if (m_pid <= 0 || m_waited)
        return -1;
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (clock.elapsed() > timeoutMs) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_waited = true;
            return -1;
        }
        QThread::msleep(5);
    }
    m_waited = true;
    // Death by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
