/*
 * Builds the Linux table from COM names to device nodes and turns one entry into a line of text
 * for the user. The table is fixed when it is built, while the description looks at the device
 * links and sysfs afresh on each call, so it follows what is plugged in now.
 */
#include "PortNamesLinux.h"
#include "PathsPosix.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

// A sysfs attribute's one line; empty when there is none.
std::string Attribute(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

PortNames LinuxPortNames(const std::string& deviceFolder, std::vector<std::string> lockDirectories,
                         std::string deviceInfo)
{
    std::map<std::string, std::string> devices;
    // Each range restarts its node numbers at 0: COM5 gives ttyUSB0 (5 - 5), COM13 gives ttyACM0
    // (13 - 13).
    for (int n = 1; n <= 16; ++n) {
        std::string path;
        if (n <= 4) {
            path = deviceFolder + "/ttyS" + std::to_string(n - 1);
            // A Raspberry Pi's PL011 UART; PCs always have the ttyS nodes.
            const std::string amba = deviceFolder + "/ttyAMA" + std::to_string(n - 1);
            // With neither node there the ttyS path stays, so each of the sixteen names has a
            // path, whether or not its device exists yet.
            if (!Exists(path) && Exists(amba))
                path = amba;
        } else if (n <= 12) {
            path = deviceFolder + "/ttyUSB" + std::to_string(n - 5);
        } else {
            path = deviceFolder + "/ttyACM" + std::to_string(n - 13);
        }
        devices["COM" + std::to_string(n)] = path;
    }
    return PortNames(std::move(devices), std::move(lockDirectories), std::move(deviceInfo));
}

PortNames PortNames::System()
{
    return LinuxPortNames("/dev", {"/var/lock", "/run/lock"}, "/sys");
}

std::string PortNames::Describe(const std::string& portName) const
{
    const std::string path = DevicePath(portName);
    std::string text = portName + ": " + path;
    const std::string resolved = Resolved(path);
    if (!resolved.empty() && resolved != path)
        text += " \u2192 " + resolved;
    // A name not in the table ends here with nothing after the colon.
    if (m_deviceInfo.empty() || path.empty())
        return text;

    const std::string device = m_deviceInfo + "/class/tty/" + BaseName(resolved.empty() ? path : resolved) + "/device";
    if (!Exists(device))
        return text;
    // The USB device is the tty's parent (cdc_acm) or grandparent (usbserial).
    std::string usb;
    // "device" is a symlink, and the kernel follows it before applying "..", so these climb from
    // its target; shortening the path as text would end up elsewhere.
    for (const char* up : {"/..", "/../.."}) {
        if (usb.empty() && Exists(device + up + "/idVendor"))
            usb = device + up;
    }
    if (usb.empty())
        return text + ", built-in serial port";
    const std::string product = Attribute(usb + "/product");
    const std::string maker = Attribute(usb + "/manufacturer");
    const std::string serial = Attribute(usb + "/serial");
    // Without a product string the bound driver's name stands in, and the maker is left out.
    if (!product.empty())
        text += ", " + product + (maker.empty() ? "" : " (" + maker + ")");
    else if (char* driver = realpath((device + "/driver").c_str(), nullptr)) {
        text += ", " + BaseName(driver);
        std::free(driver);
    }
    if (!serial.empty())
        text += ", serial " + serial;
    return text;
}
