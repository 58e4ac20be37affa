#pragma once

#include <QLabel>

// A channel's readout: the servo position, centred in a filled box with a
// one-line border, box and border on whole device pixels at any scale.
// Colours: the palette's Window (box), WindowText (border and text).
class TReadout : public QLabel {
    Q_OBJECT

public:
    explicit TReadout(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
