#pragma once

#include <QRect>
#include <QTransform>

class QColor;
class QPainter;

// Painting on whole device pixels. At a fractional scale (125 %, 150 %,
// 175 %) a widget's edges fall between device pixels: a line drawn in the
// widget's own coordinates lands on one side or the other, or outside what
// the widget may paint, and a fill reaches a pixel past its border. While
// one of these lives, its painter draws in device pixels, and a rectangle of
// the widget's becomes whole device pixels: a box drawn on the widget's own
// rectangle fills the device pixels the widget has, no more, no less.
class TDevicePixels {
public:
    explicit TDevicePixels(QPainter* painter);
    ~TDevicePixels();
    TDevicePixels(const TDevicePixels&) = delete;
    TDevicePixels& operator=(const TDevicePixels&) = delete;

    // A rectangle of the widget's in device pixels.
    QRect Pixels(const QRect& logical) const;
    // `logical` pixels of line in whole device pixels: as many as fit, at
    // least one.
    int Width(int logical) const;

    void Fill(const QRect& device, const QColor& colour) const;
    // A frame `width` device pixels wide, inside `device`.
    void Frame(const QRect& device, const QColor& colour, int width) const;

private:
    QPainter* m_painter;
    QTransform m_toDevice; // the widget's coordinates to device pixels
};
