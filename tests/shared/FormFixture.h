#pragma once

#include "PseudoTerminal.h"
#include "Unit1.h"

#include <QList>
#include <QPair>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QStyle>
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
    // Shows the window and waits until it is on screen.
    bool Show();

    QTemporaryDir dir;
    PortNames names;
    std::map<QString, std::unique_ptr<PseudoTerminal>> devices;
    QList<QPair<QString, QString>> boxes; // caption, text
    std::unique_ptr<TForm1> form;
};

// Every byte the pseudo-terminal received so far, as whole commands in hex.
QString Hex(const QByteArray& bytes);

// Input as a person gives it, delivered straight to the control.
QPoint SubControlCenter(QScrollBar* bar, QStyle::SubControl control);
void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held);
void Click(QWidget* w, QPoint at);
void Key(QWidget* w, Qt::Key key, bool autoRepeat = false);
void Wheel(QWidget* w, int delta);

// Chooses the first step delay, so that slider steps reach the port.
void ChooseDelay(FormFixture& f);
// One step down on channel 1's slider.
void Step(FormFixture& f);

// The port list's entries, in order.
QStringList Entries(QComboBox* combo);
// Drops the port list down, as a click on it does, and leaves it open.
void DropDown(FormFixture& f);
// Drops the port list down if it is not, and picks an entry the way the
// keyboard does in the open list. Does nothing when the entry is not listed.
void Pick(FormFixture& f, const QString& port);
