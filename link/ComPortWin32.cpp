#include "ComPort.h"
#include "LineSettingsWin32.h"
#include "PortClaims.h"

#include <windows.h>

namespace {

// The error is passed in, taken at the call that failed: a throw allocates,
// and so may change it, before the exception's arguments are made.
[[noreturn]] void Raise(const char* text, DWORD error)
{
    throw EComPort(text, int(error));
}

HANDLE OpenDevice(const std::string& path)
{
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

// What drivers answer once their device has gone away (adapter pulled):
// there is nothing left to purge, and nothing for the user to do about it.
bool DeviceGone(DWORD error)
{
    switch (error) {
    case ERROR_NOT_READY:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_OPERATION_ABORTED:
        return true;
    default:
        return false;
    }
}

} // namespace

struct TComPort::Device {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

void TComPort::DeviceDeleter::operator()(Device* device) const
{
    delete device;
}

bool TComPort::Probe(const std::string& path)
{
    // Windows itself turns away a second opener.
    const HANDLE handle = OpenDevice(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

void TComPort::Acquire()
{
    const HANDLE handle = OpenDevice(m_names.DevicePath(m_port));
    if (handle == INVALID_HANDLE_VALUE)
        Raise("Unable to open com port", GetLastError());
    m_device.reset(new Device);
    m_device->handle = handle;
}

void TComPort::Configure()
{
    const HANDLE handle = m_device->handle;
    if (!SetupComm(handle, LineSettings::kInputQueueBytes, LineSettings::kOutputQueueBytes))
        Raise("SetupComm function failed", GetLastError());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        Raise("SetCommState function failed", GetLastError());
    LineSettings::ApplyLine(dcb);
    if (!SetCommState(handle, &dcb))
        Raise("SetCommState function failed", GetLastError());
    COMMTIMEOUTS timeouts = LineSettings::Timeouts();
    if (!SetCommTimeouts(handle, &timeouts))
        Raise("SetCommTimeouts failed", GetLastError());
}

void TComPort::Close()
{
    if (!Connected())
        return;
    const bool purged = PurgeComm(m_device->handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    const DWORD error = purged ? ERROR_SUCCESS : GetLastError();
    // Let go first, whatever the purge said: a handle kept would hold the
    // port, and fail every drop-down, until the program ends.
    Release();
    if (!purged && !DeviceGone(error))
        Raise("PurgeComm function failed", error);
}

void TComPort::DiscardInput()
{
    if (Connected())
        PurgeComm(m_device->handle, PURGE_RXCLEAR);
}

void TComPort::Release()
{
    if (!m_device)
        return;
    CloseHandle(m_device->handle);
    m_device.reset();
}

int TComPort::Write(const void* buffer, int count)
{
    if (!Connected())
        Raise("WriteFile function failed", ERROR_INVALID_HANDLE);
    if (count <= 0)
        return 0;
    const HANDLE handle = m_device->handle;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        Raise("WriteFile function failed", GetLastError());
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    if (!WriteFile(handle, buffer, DWORD(count), nullptr, &overlapped)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING)
            error = ERROR_SUCCESS;
    }
    if (error == ERROR_SUCCESS && !GetOverlappedResult(handle, &overlapped, &written, TRUE))
        error = GetLastError();
    CloseHandle(overlapped.hEvent);
    // Windows completes a timed-out write with fewer bytes, which the
    // caller sees; Wine and some drivers fail it with a time-out instead.
    const bool timedOut = error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT;
    if (timedOut && written == 0)
        Raise("Write timed out", error);
    if (error != ERROR_SUCCESS && !timedOut)
        Raise("WriteFile function failed", error);
    return int(written);
}
