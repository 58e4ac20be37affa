#include "FormStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <qdrawutil.h>

namespace {
constexpr int kCaptionIndent = 8;
constexpr int kCaptionGap = 2;    // clear of the line on either side
constexpr int kArrowWidth = 12;   // the list field's drop-down arrow
constexpr int kFocusWidth = 2;    // the focused slider's frame
} // namespace

TFormStyle::TFormStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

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
            return inside.adjusted(2, 1, -kArrowWidth, -1); // clear of the focus line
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
        if (option->state & State_HasFocus) {
            painter->save();
            painter->setPen(QPen(option->palette.color(QPalette::Highlight), kFocusWidth));
            painter->setBrush(Qt::NoBrush);
            const int half = kFocusWidth / 2;
            painter->drawRect(QRectF(option->rect).adjusted(half, half, -half, -half));
            painter->restore();
        }
        return;
    default:
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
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
        visible -= subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget).adjusted(-kCaptionGap, 0, kCaptionGap, 0);
    painter->setClipRegion(visible);
    qDrawShadeRect(painter, subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget), box->palette, true, 1, 0);
    painter->restore();

    QStyleOptionGroupBox rest(*box);
    rest.subControls &= ~SC_GroupBoxFrame;
    QProxyStyle::drawComplexControl(CC_GroupBox, &rest, painter, widget);
}

void TFormStyle::drawComboBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    // Flat, in the field's own colour: a gradient never reaches it.
    painter->save();
    const QRect frame = option->rect.adjusted(0, 0, -1, -1);
    painter->setPen(option->palette.color(QPalette::Dark));
    painter->setBrush(option->palette.brush(QPalette::Button));
    painter->drawRect(frame);
    if (option->state & State_HasFocus) {
        painter->setPen(option->palette.color(QPalette::Highlight));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame.adjusted(1, 1, -1, -1));
    }
    painter->restore();
    QStyleOption arrow(*option);
    arrow.rect = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
    arrow.palette.setColor(QPalette::ButtonText, option->palette.color(QPalette::ButtonText));
    proxy()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
}

void InstallFormStyle()
{
    if (!qobject_cast<TFormStyle*>(QApplication::style()))
        QApplication::setStyle(new TFormStyle);
}
