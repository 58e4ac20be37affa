// The window's look without its logic, what start-up is compared with: the
// same 41 widgets, where they are, with the same fonts, colours and style,
// and nothing behind them (no port, no look at other programs, no handler,
// no icon, no desktop portal).
#include "FormStyle.h"
#include "Readout.h"
#include "Selections.h"
#include "ServoScrollBar.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace {

QFont Font(int pixels, bool bold = false, bool italic = false)
{
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* wanted : {"MS Sans Serif", "Liberation Sans", "Arial"}) {
            if (installed.contains(QString::fromLatin1(wanted)))
                return QString::fromLatin1(wanted);
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

template <typename Widget> Widget* At(QWidget* parent, int left, int top, int width, int height, Widget* widget)
{
    widget->setParent(parent);
    widget->setGeometry(20 + left, 20 + top, width, height);
    return widget;
}

QComboBox* List(QWidget* window, int left, int width, const QColor& background, const QStringList& entries)
{
    auto* combo = At(window, left, 35, width, 21, new QComboBox);
    combo->setFont(Font(11, true));
    QPalette palette = combo->palette();
    for (auto role : {QPalette::Base, QPalette::Button})
        palette.setColor(role, background);
    for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        palette.setColor(role, InkOn(background));
    combo->setPalette(palette);
    combo->addItems(entries);
    combo->setCurrentIndex(-1);
    return combo;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    InstallFormStyle();
    QWidget window;
    window.setWindowTitle(QStringLiteral("8 Channel Serial Servo Control For Board Torvane V1.0"));
    window.setFixedSize(689, 448);
    window.setFont(Font(11));
    QPalette face;
    face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    window.setPalette(face);
    window.setAutoFillBackground(true);

    auto* setup = At(&window, 26, 1, 595, 79, new QGroupBox(QStringLiteral(" Setup  ")));
    setup->setFont(Font(12, true, true));
    auto* delay = new QGroupBox(QStringLiteral(" Delay Time "), setup);
    delay->setFont(window.font());
    delay->setGeometry(474, 14, 79, 54);
    At(&window, 139, 14, 84, 54, new QGroupBox(QStringLiteral(" Com Port ")));
    At(&window, 288, 14, 84, 54, new QGroupBox(QStringLiteral(" ID Address ")));
    List(&window, 149, 63, QColor(222, 252, 254), {});
    List(&window, 305, 50, QColor(222, 252, 254), AddressEntries());
    List(&window, 514, 53, QColor(255, 255, 227), DelayEntries());

    At(&window, 26, 92, 595, 274, new QGroupBox(QStringLiteral(" Control Servo  ")))->setFont(Font(12, true, true));
    const int frames[8][2] = {{55, 53}, {125, 53}, {194, 53}, {263, 53}, {332, 54}, {401, 53}, {470, 52}, {540, 51}};
    const int panels[8][2] = {{66, 31}, {136, 31}, {205, 31}, {274, 31}, {344, 30}, {404, 31}, {480, 32}, {549, 33}};
    const int sliders[8] = {76, 144, 212, 281, 350, 419, 488, 557};
    const int buttons[8][2] = {{55, 53}, {125, 53}, {194, 53}, {263, 53}, {332, 54}, {402, 52}, {470, 52}, {540, 51}};
    for (int n = 0; n < 8; ++n) {
        At(&window, frames[n][0], 115, frames[n][1], 199, new QGroupBox(QStringLiteral(" CH #%1 ").arg(n + 1)));
        auto* panel = At(&window, panels[n][0], 134, panels[n][1], 18, new TReadout(nullptr));
        panel->setFont(Font(11, true));
        QPalette colours = panel->palette();
        colours.setColor(QPalette::Window, QColor(0, 78, 152));
        colours.setColor(QPalette::WindowText, Qt::white);
        panel->setPalette(colours);
        panel->setText(QStringLiteral("151"));
        auto* slider = At(&window, sliders[n], 158, 16, n == 0 ? 147 : 146, new TServoScrollBar(nullptr));
        slider->setRange(50, 250);
        slider->setPageStep(1);
        slider->setValue(149);
        At(&window, buttons[n][0], 321, buttons[n][1], 21, new QPushButton(QStringLiteral("Center ")));
    }
    QFont label = Font(15, true);
    label.setStretch(96);
    At(&window, 522, 369, 99, 16, new QLabel(QStringLiteral("Torvane V1.00")))->setFont(label);
    window.show();
    return application.exec();
}
