#pragma once

#include <QScrollBar>

// A channel's slider. Every way of moving it moves it the way the board's
// users expect whatever the desktop style: a trough click is one step, a
// wheel notch is one step, and there is no "scroll here" menu.
class TServoScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit TServoScrollBar(QWidget* parent);

    // Ends whatever the user is doing with it (a drag, a held arrow, a held
    // key) so that a failure in the middle of it is reported once.
    void CancelGesture();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_wheelDelta = 0;
    bool m_cancelled = false;
};
