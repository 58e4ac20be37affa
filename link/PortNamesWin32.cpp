#include "PortNames.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace {

std::string Utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], size, nullptr, nullptr);
    utf8.resize(size_t(size - 1));
    return utf8;
}

// The friendly name Device Manager shows for a port ("USB Serial Port
// (COM5)"), or an empty string. Read in UTF-16: the ANSI calls give it in
// the system's code page ("Serielles USB-Ger\xe4t" on a German Windows).
std::string FriendlyName(const std::string& portName)
{
    std::string found;
    const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; found.empty() && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[64] = {};
        DWORD size = sizeof name - sizeof name[0];
        DWORD type = 0;
        const bool named
            = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS
            && type == REG_SZ;
        RegCloseKey(key);
        if (!named || portName != Utf8(name))
            continue;
        wchar_t friendly[256] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(friendly), sizeof friendly - sizeof friendly[0],
                                              nullptr))
            found = Utf8(friendly);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

} // namespace

PortNames PortNames::System()
{
    // The names are the devices' own, in the device namespace, where
    // COM10 and above are found too.
    std::map<std::string, std::string> devices;
    for (int n = 1; n <= 16; ++n)
        devices["COM" + std::to_string(n)] = "\\\\.\\COM" + std::to_string(n);
    return PortNames(std::move(devices), {}, "SetupAPI");
}

std::string PortNames::Describe(const std::string& portName) const
{
    const std::string friendly = m_deviceInfo.empty() ? std::string() : FriendlyName(portName);
    return portName + ": " + (friendly.empty() ? DevicePath(portName) : friendly);
}
