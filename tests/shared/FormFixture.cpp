/*
 * Builds the form on seventeen port names that lead into a temporary folder, and drives its
 * controls as a user would. The names are ready before the constructor body runs, which sets the
 * style and then creates the form, whose message callback appends to the fixture's boxes. Plugging
 * a device in puts a pseudo-terminal at the path its port name resolves to, where the form can
 * find it. The mouse, key and wheel helpers use sendEvent, so the control has handled the event
 * when they return.
 */
#include "FormFixture.h"
#include "FormStyle.h"
#include "PortComboBox.h"
#include "ServoScrollBar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QStyleOptionSlider>
#include <QTest>

// COM17 as well, which the port list must never offer.
FormFixture::FormFixture()
    : names(PortsIn(dir, 17))
{
    InstallFormStyle();
    form = std::make_unique<TForm1>(
        names, [this](QWidget*, const QString& caption, const QString& text) { boxes.append({caption, text}); });
}

PseudoTerminal& FormFixture::Plug(const QString& portName)
{
    auto& device = devices[portName];
    // The old device has to go first: its destructor removes whatever is at this path, which would
    // otherwise be the new device's link.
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
    return QString::fromStdString(names.DevicePath(portName.toStdString()));
}

bool FormFixture::Show()
{
    form->show();
    return QTest::qWaitForWindowExposed(form.get());
}

void ChooseDelay(FormFixture& f)
{
    f.form->ComboDelay1->setCurrentIndex(0);
}

void Step(FormFixture& f)
{
    f.form->ScrollBar1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

QString Hex(const QByteArray& bytes)
{
    QStringList commands;
    // A rest of fewer than four bytes makes a shorter last group: 01 02 03 04 05 gives "01 02 03
    // 04 | 05".
    for (int i = 0; i < bytes.size(); i += 4)
        commands << QString::fromLatin1(bytes.mid(i, 4).toHex(' '));
    return commands.join(QStringLiteral(" | "));
}

QPoint SubControlCenter(QScrollBar* bar, QStyle::SubControl control)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar).center();
}

void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void Click(QWidget* w, QPoint at)
{
    // The last argument is the buttons down after the event: left after the press, none after the
    // release.
    Mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

void Key(QWidget* w, Qt::Key key, bool autoRepeat)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(w, &press);
}

void Wheel(QWidget* w, int delta)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

QStringList Entries(QComboBox* combo)
{
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries << combo->itemText(i);
    return entries;
}

void DropDown(FormFixture& f)
{
    f.form->ComboPort->showPopup();
}

void Pick(FormFixture& f, const QString& port)
{
    TPortComboBox* combo = f.form->ComboPort;
    if (!combo->view()->isVisible())
        DropDown(f);
    const int row = combo->findText(port);
    // An unlisted port closes the list, even if it was open before the call.
    if (row < 0) {
        combo->hidePopup();
        return;
    }
    combo->view()->setCurrentIndex(combo->model()->index(row, 0));
    QTest::keyClick(combo->view(), Qt::Key_Return);
}
