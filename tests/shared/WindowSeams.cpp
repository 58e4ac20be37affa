#include "WindowSeams.h"

#include "PortComboBox.h"
#include "Unit1.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include <cmath>
#include <functional>

namespace {

// What a pixel is: a letter for each colour a control is made of, '?' for
// none of them.
using Classify = std::function<QChar(const QColor&)>;

bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 6;
}

// Each colour's letter.
Classify Colours(const QList<QPair<QChar, QColor>>& colours)
{
    return [colours](const QColor& pixel) {
        for (const auto& colour : colours) {
            if (Near(pixel, colour.second))
                return colour.first;
        }
        return QChar(u'?');
    };
}

// A line of pixels across a control, as runs of what they are.
struct Line {
    QString classes; // one letter a run
    QList<int> lengths;
    QList<QColor> colours; // of each run, where all its pixels are alike
    int start = 0;         // of the first run
};

Line Scan(const QImage& image, QPoint from, QPoint step, int count, const Classify& classify)
{
    Line line;
    line.start = step.x() ? from.x() : from.y();
    QPoint at = from;
    for (int i = 0; i < count; ++i, at += step) {
        const QColor pixel = image.rect().contains(at) ? image.pixelColor(at) : QColor();
        const QChar found = pixel.isValid() ? classify(pixel) : QChar(u'?');
        if (!line.classes.isEmpty() && line.classes.back() == found) {
            ++line.lengths.back();
            if (line.colours.back() != pixel)
                line.colours.back() = QColor();
        } else {
            line.classes += found;
            line.lengths << 1;
            line.colours << pixel;
        }
    }
    return line;
}

QString Describe(const Line& line)
{
    QStringList runs;
    for (int i = 0; i < line.classes.size(); ++i)
        runs << QString("%1%2").arg(line.classes[i]).arg(line.lengths[i]);
    return runs.join(u' ');
}

// Across a box `length` layout pixels long, `at` layout pixels in from its
// start: background, border, inside, border, background, and the box as
// long as it should be.
QString CheckBox(const QImage& image, qreal scale, const QString& name, bool across, const QRect& box, qreal at,
                 const QList<QPair<QChar, QColor>>& colours)
{
    // A pixel outside each end: channel 6's readout is three layout pixels
    // from its frame's line.
    constexpr int kMargin = 1;
    const int start = across ? box.left() : box.top();
    const int length = across ? box.width() : box.height();
    const int begin = int(std::floor(start * scale)) - kMargin;
    const int end = int(std::ceil((start + length) * scale)) + kMargin; // past the last
    const int fixed = int(((across ? box.top() : box.left()) + at) * scale);
    const QPoint from = across ? QPoint(begin, fixed) : QPoint(fixed, begin);
    const Line line = Scan(image, from, across ? QPoint(1, 0) : QPoint(0, 1), end - begin, Colours(colours));
    const QString what
        = QString("%1, %2 at %3: %4").arg(name, across ? "across" : "down").arg(fixed).arg(Describe(line));
    const QString expected = QString("-") + colours[1].first + colours[2].first + colours[1].first + "-";
    // The keyboard focus's mark, inside the border, in one colour all round.
    const QString focused = QString("-") + colours[1].first + "?" + colours[2].first + "?" + colours[1].first + "-";
    if (line.classes == focused) {
        if (!line.colours[2].isValid() || line.colours[2] != line.colours[4] || line.lengths[2] != line.lengths[4])
            return what + ", its focus mark not one line, as wide on both sides";
        if (line.lengths[1] != line.lengths[5])
            return what + ", its border not as wide on both sides";
        const int drawn = line.lengths[1] + line.lengths[2] + line.lengths[3] + line.lengths[4] + line.lengths[5];
        return std::abs(drawn - length * scale) > 1
            ? what + QString(", %1 px where %2 should be").arg(drawn).arg(length * scale)
            : QString();
    }
    if (line.classes != expected)
        return what + ", not one box with its border all round";
    if (line.lengths[1] != line.lengths[3])
        return what + ", its border not as wide on both sides";
    const int drawn = line.lengths[1] + line.lengths[2] + line.lengths[3];
    if (std::abs(drawn - length * scale) > 1)
        return what + QString(", %1 px where %2 should be").arg(drawn).arg(length * scale);
    return {};
}

} // namespace

QStringList SeamsIn(const QImage& window, qreal scale, const TForm1& form)
{
    QStringList seams;
    // Taken from the picture: the desktop's colours where it was taken may
    // not be this one's. Nothing is drawn in the window's border.
    const QColor background = window.pixelColor(2, 2);
    const auto add = [&](const QString& seam) {
        if (!seam.isEmpty())
            seams << seam;
    };
    for (int n = 1; n <= 8; ++n) {
        const QLabel* readout = form.Panel(n);
        const QList<QPair<QChar, QColor>> colours{{u'-', background},
                                                  {u'W', readout->palette().color(QPalette::WindowText)},
                                                  {u'B', readout->palette().color(QPalette::Window)}};
        // Through the box above and left of the number.
        add(CheckBox(window, scale, readout->objectName(), true, readout->geometry(), 2.5, colours));
        add(CheckBox(window, scale, readout->objectName(), false, readout->geometry(), 2.5, colours));
    }
    const QList<const QComboBox*> lists{form.ComboPort, form.ComboIP, form.ComboDelay1};
    for (const QComboBox* list : lists) {
        const QColor field = list->palette().color(QPalette::Button);
        const QColor ink = list->palette().color(QPalette::ButtonText);
        const QColor border((ink.red() + field.red()) / 2, (ink.green() + field.green()) / 2,
                            (ink.blue() + field.blue()) / 2);
        const QList<QPair<QChar, QColor>> colours{{u'-', background}, {u'F', border}, {u'L', field}};
        // Clear of the arrow and of any text.
        add(CheckBox(window, scale, list->objectName(), true, list->geometry(), 4.5, colours));
        add(CheckBox(window, scale, list->objectName(), false, list->geometry(), 4.5, colours));
    }
    // A frame's sides, away from its caption: a line darker than the
    // background and one lighter, each as wide as the other.
    const int backgroundGray = qGray(background.rgb());
    const Classify etched = [&](const QColor& pixel) {
        if (Near(pixel, background))
            return QChar(u'-');
        const int gray = qGray(pixel.rgb());
        return gray < backgroundGray - 20 ? QChar(u'D') : gray > backgroundGray + 6 ? QChar(u'L') : QChar(u'?');
    };
    QList<const QGroupBox*> frames{form.GroupBox9, form.GroupBox10, form.GroupBox11, form.GroupBox12, form.GroupBox13};
    for (int n = 1; n <= 8; ++n)
        frames << form.GroupBox(n);
    for (const QGroupBox* frame : frames) {
        const QRect box(frame->mapTo(&form, QPoint()), frame->size());
        struct Side {
            const char* name;
            QPoint from, step;
        };
        const int midX = int((box.left() + box.width() / 2.0) * scale);
        const int midY = int((box.top() + box.height() * 0.75) * scale);
        const int left = int(std::floor(box.left() * scale)) - 3, right = int(std::ceil((box.right() + 1) * scale)) + 3;
        const int bottom = int(std::ceil((box.bottom() + 1) * scale)) + 3;
        // 12 device pixels from just outside the line: clear of what the
        // frame holds at every scale. The dark line is outside on the left,
        // inside on the right and at the bottom.
        const Side sides[] = {{"left", {left, midY}, {1, 0}},
                              {"right", {right - 12, midY}, {1, 0}},
                              {"bottom", {midX, bottom - 12}, {0, 1}}};
        for (const Side& side : sides) {
            const Line line = Scan(window, side.from, side.step, 12, etched);
            if (line.classes != "-DL-" || line.lengths[1] != line.lengths[2])
                seams << QString("%1, %2 side: %3, not a dark and a light line of one width")
                             .arg(frame->objectName(), side.name, Describe(line));
        }
    }
    return seams;
}
