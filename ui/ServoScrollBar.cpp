#include "ServoScrollBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

constexpr int kWheelNotch = 120;

} // namespace

TServoScrollBar::TServoScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setFocusPolicy(Qt::StrongFocus);
}

void TServoScrollBar::CancelGesture()
{
    if (isSliderDown() || repeatAction() != SliderNoAction) {
        const QPointF at(width() / 2.0, height() / 2.0);
        QMouseEvent release(QEvent::MouseButtonRelease, at, mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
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
        m_wheelDelta -= kWheelNotch;
        triggerAction(SliderSingleStepSub);
    }
    while (!m_cancelled && m_wheelDelta <= -kWheelNotch) {
        m_wheelDelta += kWheelNotch;
        triggerAction(SliderSingleStepAdd);
    }
    if (m_cancelled)
        m_wheelDelta = 0;
}
