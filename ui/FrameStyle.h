#pragma once

#include <QProxyStyle>

// Draws a group frame the way the layout was drawn for: the caption sits in
// the frame's top line, a little in from the left, not above the frame as
// some styles put it.
class TFrameStyle : public QProxyStyle {
    Q_OBJECT

public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};
