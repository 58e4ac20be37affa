#pragma once

#include "PortNames.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// The far end of a serial line for tests: a pseudo-terminal pair whose slave
// side is reachable under a path of our choosing (a symlink), so it can stand
// in for a port's device node. A Windows build, which runs under Wine, has a
// helper on the Linux side make it (PseudoTerminalWine.cpp).
class PseudoTerminal {
public:
    explicit PseudoTerminal(const QString& devicePath);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Set up, and not vanished.
    bool IsValid() const;
    // The pseudo-terminal's own device node, /dev/pts/N.
    const QString& Node() const { return m_node; }

    // Waits until `count` bytes arrived (or `timeoutMs` passed) and returns
    // what came.
    QByteArray Read(int count, int timeoutMs = 2000);
    // Whatever is there right now, without waiting for more.
    QByteArray ReadAvailable(int settleMs = 50);
    // Holds back what the port sends, as a board's handshake would, or lets
    // it go again.
    void SuspendOutput(bool suspended);

    // Unplugs the device: the far end is gone and the path leads nowhere.
    void Vanish();

#ifndef _WIN32
    // A descriptor on the device side of our own, for reading the line
    // settings back.
    int Slave() const { return m_slave; }
    // Our side of the line: what the program writes arrives here.
    int Master() const { return m_master; }
#endif

private:
    QString m_path;
    QString m_node;
#ifdef _WIN32
    // Where the helper tells what it received and takes commands.
    QString m_folder;
    qint64 m_readOffset = 0;
    bool Command(const QByteArray& command);
#else
    int m_master = -1;
    int m_slave = -1;
#endif
};

#ifndef _WIN32
// Descriptors this process holds now.
int OpenDescriptorCount();
// Those of them that lead to the device at `devicePath`.
int DescriptorsOn(const QString& devicePath);
#endif

// COM1 ... COMn lead into a temporary folder, where a test plugs devices in
// and other programs leave their lock files.
PortNames PortsIn(const QTemporaryDir& dir, int count);
