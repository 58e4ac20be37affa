/*
 * Group boxes get their own caption place and frame here, while other controls pass to the base
 * style unchanged. subControlRect decides the rectangles and drawComplexControl paints from them,
 * so the caption and the gap cut for it move together. The base style then draws what is left of
 * the box.
 */
#include "FrameStyle.h"

#include <QPainter>
#include <qdrawutil.h>
#include <QStyleOptionGroupBox>

namespace {
constexpr int kCaptionIndent = 8;
constexpr int kCaptionGap = 2; // clear of the line on either side
} // namespace

QRect TFrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                  const QWidget* widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
    if (control != CC_GroupBox)
        return rect;
    if (part == SC_GroupBoxLabel)
        return rect.translated(kCaptionIndent, 0);
    if (part == SC_GroupBoxFrame) {
        const QRect label = QProxyStyle::subControlRect(control, option, SC_GroupBoxLabel, widget);
        // A label 14 px high from y 0 has its centre at 6, so the frame's top line runs there.
        rect.setTop(label.center().y());
    }
    return rect;
}

void TFrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                     const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box || !(box->subControls & SC_GroupBoxFrame)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // An etched frame, its line broken where the caption goes. Drawn here:
    // styles' own group frames place themselves below the caption.
    painter->save();
    QRegion visible(box->rect);
    // Asked of the override, so the gap follows the shifted caption; without a caption the line
    // stays whole.
    if (!box->text.isEmpty())
        visible -= subControlRect(control, option, SC_GroupBoxLabel, widget).adjusted(-kCaptionGap, 0, kCaptionGap, 0);
    painter->setClipRegion(visible);
    qDrawShadeRect(painter, subControlRect(control, option, SC_GroupBoxFrame, widget), box->palette, true, 1, 0);
    painter->restore();

    QStyleOptionGroupBox rest(*box);
    // Left set, this flag would have the base style draw its own frame as well.
    rest.subControls &= ~SC_GroupBoxFrame;
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}
