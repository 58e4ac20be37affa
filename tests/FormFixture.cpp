/*
 * Builds a TForm1 whose port names lead to paths in a temporary folder. Plug and Unplug create and
 * destroy pseudo-terminals at those paths, so a device can come and go while the window lives.
 */
#include "FormFixture.h"

namespace {

PortNames Mapped(const QTemporaryDir& dir)
{
    std::map<std::string, std::string> devices;
    // COM17 as well, which the port list must never offer.
    for (int n = 1; n <= 17; ++n)
        devices["COM" + std::to_string(n)] = dir.filePath(QString("COM%1").arg(n)).toStdString();
    return PortNames(devices);
}

} // namespace

FormFixture::FormFixture()
{
    form = std::make_unique<TForm1>(Mapped(dir), [this](QWidget*, const QString& caption, const QString& text) {
        boxes.append({caption, text});
    });
}

PseudoTerminal& FormFixture::Plug(const QString& portName)
{
    auto& device = devices[portName];
    // The old pseudo-terminal goes first: assignment alone would destroy it only after the new one
    // was made at the same path.
    device.reset();
    device = std::make_unique<PseudoTerminal>(DevicePath(portName));
    return *device;
}

void FormFixture::Unplug(const QString& portName)
{
    devices.erase(portName);
}

QString FormFixture::DevicePath(const QString& portName) const
{
    return dir.filePath(portName);
}

QString Hex(const QByteArray& bytes)
{
    QStringList commands;
    // Eight bytes 01 to 08 give "01 02 03 04 | 05 06 07 08"; an incomplete last command shows as a
    // shorter group.
    for (int i = 0; i < bytes.size(); i += 4)
        commands << QString::fromLatin1(bytes.mid(i, 4).toHex(' '));
    return commands.join(QStringLiteral(" | "));
}
