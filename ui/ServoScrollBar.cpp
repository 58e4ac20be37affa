#include "ServoScrollBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QWheelEvent>

namespace {

// Some styles jump to the click in the trough; ours always pages, and the
// page step is one position.
class PagingTroughStyle : public QProxyStyle {
    Q_OBJECT

public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition
            || hint == SH_ScrollBar_MiddleClickAbsolutePosition)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

constexpr int kWheelNotch = 120;

} // namespace

TServoScrollBar::TServoScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
    auto* style = new PagingTroughStyle;
    style->setParent(this);
    setStyle(style);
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

#include "ServoScrollBar.moc"
