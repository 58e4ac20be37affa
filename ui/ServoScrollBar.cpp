/*
 * Steps the slider for mouse, key and wheel input and presents it to assistive tools as a servo
 * position, 300 minus the slider's value. A step can run a valueChanged handler that fails and
 * calls cancelGesture before the step returns. The m_cancelled flag set there stops the wheel
 * loops and swallows key repeats until a new press, key stroke or wheel event clears it.
 */
#include "ServoScrollBar.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

constexpr int kWheelNotch = 120;

// What a screen reader hears of a slider: its name and the servo position,
// which runs opposite to the slider's own.
class ServoSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ServoSliderAccessible(TServoScrollBar* slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Converted before it becomes a void pointer, since the second base class lies at another
        // address within the object.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QString::number(slider()->servoPosition());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->servoPosition(); }
    void setCurrentValue(const QVariant& value) override
    {
        slider()->setValue(TServoScrollBar::kServoSum - value.toInt());
    }
    // The ends swap: with a slider range of 50 to 250, the slider's minimum 50 gives the highest
    // servo position, 250.
    QVariant maximumValue() const override { return TServoScrollBar::kServoSum - slider()->minimum(); }
    QVariant minimumValue() const override { return TServoScrollBar::kServoSum - slider()->maximum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    TServoScrollBar* slider() const { return static_cast<TServoScrollBar*>(widget()); }
};

QAccessibleInterface* ServoSliderFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TServoScrollBar") && object->isWidgetType())
        return new ServoSliderAccessible(static_cast<TServoScrollBar*>(object));
    return nullptr;
}

} // namespace

TServoScrollBar::TServoScrollBar(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent)
{
    // Runs with the first slider; later ones find the static already set and install nothing more.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(ServoSliderFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFocusPolicy(Qt::StrongFocus);
}

void TServoScrollBar::cancelGesture()
{
    // The made-up release lets QScrollBar end the drag or the arrow's repeat in its own way.
    if (isSliderDown() || repeatAction() != SliderNoAction) {
        const QPointF at(width() / 2.0, height() / 2.0);
        QMouseEvent release(QEvent::MouseButtonRelease, at, mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QScrollBar::mouseReleaseEvent(&release);
    }
    m_cancelled = true;
}

void TServoScrollBar::mousePressEvent(QMouseEvent* event)
{
    m_cancelled = false;
    QScrollBar::mousePressEvent(event);
}

void TServoScrollBar::keyPressEvent(QKeyEvent* event)
{
    // A key still held after a failure keeps repeating; that gesture is over.
    if (event->isAutoRepeat() && m_cancelled) {
        event->accept();
        return;
    }
    m_cancelled = false;
    QScrollBar::keyPressEvent(event);
}

void TServoScrollBar::wheelEvent(QWheelEvent* event)
{
    event->accept();
    m_cancelled = false;
    const QPoint delta = event->angleDelta();
    m_wheelDelta += delta.y() != 0 ? delta.y() : delta.x();
    // Wheel away from the user moves toward the top.
    while (!m_cancelled && m_wheelDelta >= kWheelNotch) {
        // Taken off before the step, whose handlers may cancel the gesture; a delta of 300 makes
        // two steps and keeps 60 for the next event.
        m_wheelDelta -= kWheelNotch;
        triggerAction(SliderSingleStepSub);
    }
    while (!m_cancelled && m_wheelDelta <= -kWheelNotch) {
        m_wheelDelta += kWheelNotch;
        triggerAction(SliderSingleStepAdd);
    }
    // A failure drops the notches still owed, so the next turn of the wheel starts afresh.
    if (m_cancelled)
        m_wheelDelta = 0;
}
