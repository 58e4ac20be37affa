/*
 * Opens a pseudo-terminal pair, links the slave's node to the chosen path and reads from the
 * master what a program writes there. Both ends stay open until Vanish, so the master sees no
 * hangup when the program closes the port.
 */
#include "PseudoTerminal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal(const QString& devicePath)
    : m_path(devicePath)
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_node = QString::fromLocal8Bit(name);
    // Creating a link fails if the path exists, so a leftover goes first.
    QFile::remove(m_path);
    if (!QFile::link(m_node, m_path)) {
        Vanish();
    }
}

bool PseudoTerminal::IsValid() const
{
    return m_master >= 0;
}

PseudoTerminal::~PseudoTerminal()
{
    Vanish();
}

QByteArray PseudoTerminal::Read(int count, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (m_master >= 0 && got.size() < count) {
        const int left = std::max(0, timeoutMs - int(clock.elapsed()));
        pollfd pfd{m_master, POLLIN, 0};
        // An interrupted poll is retried with the time left; only a wait of zero ends the loop.
        if (poll(&pfd, 1, left) <= 0) {
            if (left == 0)
                break;
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, int(n));
    }
    return got;
}

QByteArray PseudoTerminal::ReadAvailable(int settleMs)
{
    // So large a count is rarely reached, so the call usually lasts settleMs.
    return Read(1 << 20, settleMs);
}

void PseudoTerminal::SuspendOutput(bool suspended)
{
    tcflow(m_slave, suspended ? TCOOFF : TCOON);
}

void PseudoTerminal::Vanish()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    // Cleared so that a second call cannot remove a link made here since.
    m_path.clear();
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_master = m_slave = -1;
}

int OpenDescriptorCount()
{
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

int DescriptorsOn(const QString& devicePath)
{
    // Entries in /proc/self/fd name the real node, so the link is resolved first. A slave kept
    // open by a PseudoTerminal in this process counts too.
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    const QDir fds("/proc/self/fd");
    int count = 0;
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        count += !device.isEmpty() && QFile::symLinkTarget(fds.filePath(fd)) == device;
    return count;
}
