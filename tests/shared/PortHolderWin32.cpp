/*
 * Opens the device with share mode 0, asking for it exclusively, until the destructor closes the
 * handle.
 */
#include "PortHolder.h"

#include <windows.h>

PortHolder::PortHolder(const QString& devicePath)
{
    const HANDLE handle
        = CreateFileW(reinterpret_cast<const wchar_t*>(devicePath.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    // INVALID_HANDLE_VALUE is not null, so failure stays null here.
    if (handle != INVALID_HANDLE_VALUE)
        m_handle = handle;
}

PortHolder::~PortHolder()
{
    if (m_handle)
        CloseHandle(m_handle);
}

bool PortHolder::Holding() const
{
    return m_handle != nullptr;
}
