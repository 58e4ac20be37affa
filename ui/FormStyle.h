#pragma once

#include <QProxyStyle>

// The one look of the window, whatever the desktop's style: Fusion, with
// - group frames etched, their caption on the frame's top line;
// - a trough click that pages (one step) instead of jumping to the click;
// - a clear 2 px mark round the slider, list or button that has the
//   keyboard focus, in a colour that stands out from what it is drawn on;
// - list fields painted flat in their own colour, wide enough for "COM16",
//   their text, arrow and border in colours read against that colour, not
//   the desktop theme's;
// - lists that drop down as a bounded, scrolling list.
class TFormStyle : public QProxyStyle {
    Q_OBJECT

public:
    TFormStyle();

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

private:
    void drawGroupBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void drawComboBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
};

// WCAG's contrast ratio of two colours: 1 (none) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// Black or white, whichever reads better on the background.
QColor InkOn(const QColor& background);

// Makes TFormStyle the application's style, once. Start-up calls it before
// building the window; so does anything else that shows the window.
void InstallFormStyle();
