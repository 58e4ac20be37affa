#include "ComPort.h"
#include "LineSettings.h"

#include <windows.h>

namespace {

HANDLE OpenDevice(const std::string& path)
{
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

int LastError()
{
    return int(GetLastError());
}

} // namespace

bool ProbePort(const std::string& path, const PortClaims&)
{
    // Windows itself turns away a second opener.
    const HANDLE handle = OpenDevice(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

bool TComPort::Connected() const
{
    return m_handle != nullptr;
}

void TComPort::Acquire()
{
    const HANDLE handle = OpenDevice(m_names.DevicePath(m_port));
    if (handle == INVALID_HANDLE_VALUE)
        throw EComPort("Unable to open com port", LastError());
    m_handle = handle;
}

void TComPort::Configure()
{
    const HANDLE handle = static_cast<HANDLE>(m_handle);
    if (!SetupComm(handle, LineSettings::kInputQueueBytes, LineSettings::kOutputQueueBytes))
        throw EComPort("SetupComm function failed", LastError());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        throw EComPort("SetCommState function failed", LastError());
    LineSettings::ApplyLine(dcb);
    if (!SetCommState(handle, &dcb))
        throw EComPort("SetCommState function failed", LastError());
    COMMTIMEOUTS timeouts = LineSettings::Timeouts();
    if (!SetCommTimeouts(handle, &timeouts))
        throw EComPort("SetCommTimeouts failed", LastError());
}

void TComPort::Close()
{
    if (!Connected())
        return;
    if (!PurgeComm(static_cast<HANDLE>(m_handle), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        const int error = LastError();
        // A device that has gone away (adapter pulled) has nothing left to
        // purge, and holding on to it would keep the port busy for good.
        if (error != ERROR_NOT_READY && error != ERROR_DEVICE_REMOVED && error != ERROR_GEN_FAILURE)
            throw EComPort("PurgeComm function failed", error);
    }
    Release();
}

void TComPort::DiscardInput()
{
    if (Connected())
        PurgeComm(static_cast<HANDLE>(m_handle), PURGE_RXCLEAR);
}

void TComPort::Release()
{
    if (!m_handle)
        return;
    CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

int TComPort::Write(const void* buffer, int count)
{
    if (!Connected())
        throw EComPort("WriteFile function failed", ERROR_INVALID_HANDLE);
    if (count <= 0)
        return 0;
    const HANDLE handle = static_cast<HANDLE>(m_handle);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        throw EComPort("WriteFile function failed", LastError());
    DWORD written = 0;
    int error = 0;
    if (!WriteFile(handle, buffer, DWORD(count), nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING)
        error = LastError();
    else if (!GetOverlappedResult(handle, &overlapped, &written, TRUE))
        error = LastError();
    CloseHandle(overlapped.hEvent);
    // Windows completes a timed-out write with fewer bytes; Wine fails it.
    if (error != 0 && error != ERROR_TIMEOUT)
        throw EComPort("WriteFile function failed", error);
    return int(written);
}
