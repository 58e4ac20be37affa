#include "PseudoTerminal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <functional>
#include <windows.h>

// A Windows program under Wine cannot make a pseudo-terminal: pty_far_end.py,
// started on the Linux side, makes it and talks through a folder of files.

namespace {

// Wine's own call for the Linux path of a Windows one; empty elsewhere.
QString LinuxPath(const QString& windowsPath)
{
    using Convert = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        return QString();
    const std::wstring name = QDir::toNativeSeparators(windowsPath).toStdWString();
    char* path = convert(name.c_str());
    if (!path)
        return QString();
    const QString found = QString::fromUtf8(path);
    HeapFree(GetProcessHeap(), 0, path);
    return found;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        Sleep(1);
    }
    return true;
}

bool StartHelper(const QString& link, const QString& folder)
{
    std::wstring command = QString(R"(Z:\usr\bin\python3 "%1" "%2" "%3")")
                               .arg(QStringLiteral(FAR_END_HELPER), link, folder)
                               .toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Wine gives no usable handles for a Linux process.
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    return true;
}

} // namespace

PseudoTerminal::PseudoTerminal(const QString& devicePath)
    : m_path(devicePath)
{
    QTemporaryDir folder(QDir::temp().filePath("far-end-XXXXXX"));
    // Wine names only paths that exist: the device's folder, then the device.
    const QFileInfo device(devicePath);
    const QString deviceFolder = LinuxPath(device.absolutePath());
    const QString linuxFolder = LinuxPath(folder.path());
    if (!folder.isValid() || deviceFolder.isEmpty() || linuxFolder.isEmpty()
        || !StartHelper(deviceFolder + "/" + device.fileName(), linuxFolder))
        return;
    folder.setAutoRemove(false);
    m_folder = folder.path();
    const QString node = QDir(m_folder).filePath("node");
    // Python starts slowly on a busy machine.
    if (!WaitUntil([&] { return QFile::exists(node); }, 20000)) {
        Vanish();
        return;
    }
    QFile file(node);
    file.open(QIODevice::ReadOnly);
    m_node = QString::fromUtf8(file.readAll());
}

PseudoTerminal::~PseudoTerminal()
{
    Vanish();
}

bool PseudoTerminal::IsValid() const
{
    return !m_folder.isEmpty();
}

QByteArray PseudoTerminal::Read(int count, int timeoutMs)
{
    QByteArray got;
    if (m_folder.isEmpty())
        return got;
    QFile received(QDir(m_folder).filePath("received"));
    WaitUntil(
        [&] {
            if (received.open(QIODevice::ReadOnly) && received.seek(m_readOffset)) {
                const QByteArray more = received.readAll();
                m_readOffset += more.size();
                got += more;
            }
            received.close();
            return got.size() >= count;
        },
        timeoutMs);
    return got;
}

QByteArray PseudoTerminal::ReadAvailable(int settleMs)
{
    // Bytes the program has sent may still be on their way to the file.
    Command("sync");
    return Read(1 << 20, settleMs);
}

void PseudoTerminal::SuspendOutput(bool suspended)
{
    Command(suspended ? "suspend" : "resume");
}

bool PseudoTerminal::Command(const QByteArray& command)
{
    const QDir folder(m_folder);
    QFile part(folder.filePath("command.part"));
    if (m_folder.isEmpty() || !part.open(QIODevice::WriteOnly) || part.write(command) != command.size())
        return false;
    part.close();
    const QString file = folder.filePath("command");
    // Done when the helper takes the file away.
    return QFile::rename(part.fileName(), file) && WaitUntil([&] { return !QFile::exists(file); }, 5000);
}

void PseudoTerminal::Vanish()
{
    if (m_folder.isEmpty())
        return;
    Command("vanish");
    QDir(m_folder).removeRecursively();
    m_folder.clear();
    m_path.clear();
}
