/*
 * Paints the box and border itself in device pixels, then has the style draw the label's text over
 * them inside the contents rectangle.
 */
#include "Readout.h"

#include "DevicePixels.h"

#include <QPainter>
#include <QStyle>

TReadout::TReadout(QWidget* parent)
    : QLabel(parent)
{
    // The contents keep clear of the border; the box is painted here.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setAlignment(Qt::AlignCenter);
}

void TReadout::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    {
        const TDevicePixels device(&painter);
        const QRect box = device.Pixels(rect());
        device.Fill(box, palette().color(QPalette::Window));
        // Drawn after the fill of the same box, which would otherwise cover the border.
        device.Frame(box, palette().color(QPalette::WindowText), device.Width(lineWidth()));
    }
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), text(),
                          QPalette::WindowText);
}
