#pragma once

#include <QImage>
#include <QStringList>

class TForm1;

// What a picture of the window drawn at `scale` (device pixels per layout
// pixel) shows wrong, one line each; empty when nothing:
// - a readout that is not one box, its width and height times the scale
//   (±1 px), white border all round, blue inside, nothing of either outside;
// - a list field whose frame is not closed all round;
// - a channel or setup frame whose dark and light lines are not whole;
// - anything in those places that is neither (a line between pixels, drawn
//   as a blend).
// `form` gives where each control is.
QStringList SeamsIn(const QImage& window, qreal scale, const TForm1& form);
