#include "PseudoTerminal.h"

PortNames PortsIn(const QTemporaryDir& dir, int count)
{
    std::map<std::string, std::string> devices;
    for (int n = 1; n <= count; ++n) {
#ifdef _WIN32
        // Windows takes a file named COM1 (or COM1.anything) for its own
        // device, wherever it stands.
        const QString file = QString("device-COM%1").arg(n);
#else
        const QString file = QString("COM%1").arg(n);
#endif
        devices["COM" + std::to_string(n)] = dir.filePath(file).toStdString();
    }
    return PortNames(devices, {dir.path().toStdString()});
}
