#pragma once

#include "PseudoTerminal.h"
#include "Unit1.h"

#include <QList>
#include <QPair>
#include <QTemporaryDir>

#include <memory>

// A window whose ports COM1 ... COM17 lead into a temporary folder and whose
// error boxes are recorded instead of shown.
struct FormFixture {
    FormFixture();

    // Plugs a pseudo-terminal in under a port name.
    PseudoTerminal& Plug(const QString& portName);
    void Unplug(const QString& portName);
    QString DevicePath(const QString& portName) const;

    QTemporaryDir dir;
    std::map<QString, std::unique_ptr<PseudoTerminal>> devices;
    QList<QPair<QString, QString>> boxes; // caption, text
    std::unique_ptr<TForm1> form;
};

// Every byte the pseudo-terminal received so far, as whole commands in hex.
QString Hex(const QByteArray& bytes);
