#pragma once

#include <QScrollBar>

// A channel's slider. Every way of moving it moves it the way the board's
// users expect: a wheel notch is one step, and there is no "scroll here"
// menu (the application style makes a trough click one step). Assistive
// tools are told the servo position, as the readout shows it.
class TServoScrollBar : public QScrollBar {
    Q_OBJECT

public:
    // Servo position = kServoSum - slider position: the top end is 250.
    static constexpr int kServoSum = 300;

    explicit TServoScrollBar(QWidget* parent);

    int servoPosition() const { return kServoSum - value(); }

    // Ends whatever the user is doing with it (a drag, a held arrow, a held
    // key) so that a failure in the middle of it is reported once.
    void cancelGesture();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_wheelDelta = 0;
    bool m_cancelled = false;
};
