#include "GermanPortWin32.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace {

// A device in Device Manager's Ports class, named in German, for as long as
// it lives.
class GermanPort {
public:
    explicit GermanPort(const std::wstring& portName)
        : m_set(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr))
    {
        const std::wstring friendly = L"Serielles USB-Ger\u00e4t (" + portName + L")";
        m_device.cbSize = sizeof m_device;
        m_registered = m_set != INVALID_HANDLE_VALUE
            && SetupDiCreateDeviceInfoW(m_set, L"PORTS", &GUID_DEVCLASS_PORTS, nullptr, nullptr, DICD_GENERATE_ID,
                                        &m_device)
            && SetupDiRegisterDeviceInfo(m_set, &m_device, 0, nullptr, nullptr, nullptr);
        if (!m_registered
            || !SetupDiSetDeviceRegistryPropertyW(m_set, &m_device, SPDRP_FRIENDLYNAME,
                                                  reinterpret_cast<const BYTE*>(friendly.c_str()),
                                                  DWORD((friendly.size() + 1) * sizeof(wchar_t))))
            return;
        const HKEY key = SetupDiCreateDevRegKeyW(m_set, &m_device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE)
            return;
        m_ready = RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                                 DWORD((portName.size() + 1) * sizeof(wchar_t)))
            == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ~GermanPort()
    {
        if (m_registered)
            SetupDiRemoveDevice(m_set, &m_device);
        if (m_set != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(m_set);
    }
    bool Ready() const { return m_ready; }

private:
    HDEVINFO m_set;
    SP_DEVINFO_DATA m_device{};
    bool m_registered = false;
    bool m_ready = false;
};

} // namespace

bool WithGermanPort(const std::string& portName, const std::function<void()>& use)
{
    const GermanPort device(std::wstring(portName.begin(), portName.end()));
    if (!device.Ready())
        return false;
    use();
    return true;
}
