#include "FormStyle.h"

#include "DevicePixels.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kCaptionIndent = 8;
constexpr int kCaptionGap = 2;  // clear of the line on either side
constexpr int kArrowWidth = 12; // the list field's drop-down arrow
constexpr int kFocusWidth = 2;  // the focus mark

double Luminance(const QColor& colour)
{
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

// The theme's highlight where it stands out well from the background, else
// black or white. "Well": 4.5:1, so that it still stands out 3:1 from the
// control's darker edges and shading, which it covers.
QColor FocusOn(const QColor& highlight, const QColor& background)
{
    return ContrastRatio(highlight, background) >= 4.5 ? highlight : InkOn(background);
}

// A frame kFocusWidth wide, `inset` pixels inside the rectangle, as wide
// and as far in on every side.
void DrawFocusMark(QPainter* painter, const QRect& rect, const QColor& colour, int inset = 0)
{
    const TDevicePixels device(painter);
    const int in = inset > 0 ? device.Width(inset) : 0;
    device.Frame(device.Pixels(rect).adjusted(in, in, -in, -in), colour, device.Width(kFocusWidth));
}
} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor InkOn(const QColor& background)
{
    return ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background) ? QColor(Qt::black)
                                                                                        : QColor(Qt::white);
}

TFormStyle::TFormStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

int TFormStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_ScrollBar_LeftClickAbsolutePosition:
    case SH_ScrollBar_MiddleClickAbsolutePosition:
        return 0; // a trough click pages; the page step is one position
    case SH_ComboBox_Popup:
        return 0; // a menu-like popup would ignore the visible-row limit
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect TFormStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                 const QWidget* widget) const
{
    if (control == CC_ComboBox && part != SC_ComboBoxListBoxPopup) {
        const QRect inside = option->rect.adjusted(1, 1, -1, -1);
        switch (part) {
        case SC_ComboBoxArrow:
            return QRect(inside.right() - kArrowWidth + 1, inside.top(), kArrowWidth, inside.height());
        case SC_ComboBoxEditField:
            return inside.adjusted(kFocusWidth, kFocusWidth, -kArrowWidth, -kFocusWidth); // clear of the focus mark
        default:
            return option->rect;
        }
    }
    QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
    if (control != CC_GroupBox)
        return rect;
    if (part == SC_GroupBoxLabel)
        return rect.translated(kCaptionIndent, 0);
    if (part == SC_GroupBoxFrame) {
        const QRect label = QProxyStyle::subControlRect(control, option, SC_GroupBoxLabel, widget);
        rect.setTop(label.center().y());
    }
    return rect;
}

void TFormStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    switch (control) {
    case CC_GroupBox:
        drawGroupBox(option, painter, widget);
        return;
    case CC_ComboBox:
        drawComboBox(option, painter, widget);
        return;
    case CC_ScrollBar:
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (option->state & State_HasFocus)
            DrawFocusMark(painter, option->rect,
                          FocusOn(option->palette.color(QPalette::Highlight), option->palette.color(QPalette::Button)));
        return;
    default:
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
}

void TFormStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    // Fusion's own mark on a button is a faint dotted line.
    if (element == CE_PushButton && (option->state & State_HasFocus))
        DrawFocusMark(painter, option->rect,
                      FocusOn(option->palette.color(QPalette::Highlight), option->palette.color(QPalette::Button)));
}

void TFormStyle::drawGroupBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (!box || !(box->subControls & SC_GroupBoxFrame)) {
        QProxyStyle::drawComplexControl(CC_GroupBox, option, painter, widget);
        return;
    }
    // An etched frame, its line broken where the caption goes. Drawn here:
    // styles' own group frames place themselves below the caption.
    painter->save();
    QRegion visible(box->rect);
    if (!box->text.isEmpty())
        visible
            -= subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget).adjusted(-kCaptionGap, 0, kCaptionGap, 0);
    painter->setClipRegion(visible);
    {
        // A dark line with a light one beside it, as qDrawShadeRect draws
        // them, each a whole number of device pixels wide.
        const TDevicePixels device(painter);
        const QRect frame = device.Pixels(subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget));
        const int w = device.Width(1);
        device.Frame(frame.adjusted(w, w, 0, 0), box->palette.color(QPalette::Light), w);
        device.Frame(frame.adjusted(0, 0, -w, -w), box->palette.color(QPalette::Dark), w);
    }
    painter->restore();

    QStyleOptionGroupBox rest(*box);
    rest.subControls &= ~SC_GroupBoxFrame;
    QProxyStyle::drawComplexControl(CC_GroupBox, &rest, painter, widget);
}

void TFormStyle::drawComboBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    // Flat, in the field's own colour: a gradient never reaches it. Border,
    // arrow and focus mark are read against that colour; the theme's own
    // (a dark theme's light arrow) could vanish on it.
    const QColor field = option->palette.color(QPalette::Button);
    const QColor ink = InkOn(field);
    {
        const TDevicePixels device(painter);
        const QRect box = device.Pixels(option->rect);
        device.Fill(box, field);
        // Halfway from the field to the ink: 3:1 against the field or more.
        device.Frame(
            box,
            QColor((ink.red() + field.red()) / 2, (ink.green() + field.green()) / 2, (ink.blue() + field.blue()) / 2),
            device.Width(1));
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
    const QPoint tip(arrow.center().x(), arrow.center().y() + 2);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ink);
    painter->drawPolygon(QPolygon({tip + QPoint(-4, -4), tip + QPoint(4, -4), tip}));
    painter->restore();
    if (option->state & State_HasFocus)
        DrawFocusMark(painter, option->rect, FocusOn(option->palette.color(QPalette::Highlight), field), 1);
}

void InstallFormStyle()
{
    if (!qobject_cast<TFormStyle*>(QApplication::style()))
        QApplication::setStyle(new TFormStyle);
}
