#include "Unit1.h"

#include "FormStyle.h"
#include "ListComboBox.h"
#include "PortComboBox.h"
#include "Readout.h"
#include "Selections.h"
#include "ServoCommand.h"
#include "ServoScrollBar.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <map>

namespace {

// Nothing is placed in the 20 px band inside the window's edge; the layout's
// coordinates start inside it.
constexpr int kBorder = 20;
constexpr int kClientWidth = 649;
constexpr int kClientHeight = 408;

// How long a size the window cannot take goes undrawn.
constexpr int kGrownLongestMs = 250;

constexpr int kListRowHeight = 13;

constexpr int kSliderTop = 50;
constexpr int kSliderBottom = 250;
constexpr int kSliderStart = 149;
constexpr int kCenterPosition = 150;

const QColor kDesktop(0, 78, 152);
const QColor kPortAndAddressBackground(222, 252, 254);
const QColor kDelayBackground(255, 255, 227);

struct StripColumns {
    int frameLeft, frameWidth, panelLeft, panelWidth, sliderLeft, buttonLeft, buttonWidth;
};
constexpr StripColumns kColumns[8] = {
    {55, 53, 66, 31, 76, 55, 53},     {125, 53, 136, 31, 144, 125, 53}, {194, 53, 205, 31, 212, 194, 53},
    {263, 53, 274, 31, 281, 263, 53}, {332, 54, 344, 30, 350, 332, 54}, {401, 53, 404, 31, 419, 402, 52},
    {470, 52, 480, 32, 488, 470, 52}, {540, 51, 549, 33, 557, 540, 51},
};

// Looked up once in the list of installed families: asking for a missing
// family by name makes fontconfig resolve aliases, which costs more start-up
// time than all the rest of the window.
QString LayoutFamily()
{
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        // Liberation Sans has the widths of the fonts the layout was drawn with.
        for (const char* wanted : {"MS Sans Serif", "Liberation Sans", "Arial"}) {
            if (installed.contains(QString::fromLatin1(wanted)))
                return QString::fromLatin1(wanted);
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont LayoutFont(int pixelSize, bool bold = false, bool italic = false)
{
    QFont font;
    font.setFamily(LayoutFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}
const int kTextPixels = 11; // about 8 pt: a 14 px line

// The font, narrowed as little as it takes for the text to fit the width
// with a pixel to spare: scaled screens round glyphs wider, and fallback
// families run wider than the one the layout was drawn with. Stretching
// narrows the text very nearly in proportion (within a tenth of a pixel),
// so the stretch is worked out from one measurement, measured again where
// that could tip it, and each stretch tried is a font engine of its own.
QFont Narrowed(QFont font, const QString& text, int width)
{
    const qreal room = width - 2;
    const qreal full = QFontMetricsF(font).horizontalAdvance(text);
    if (full <= room)
        return font;
    constexpr int kNarrowest = 70;
    constexpr qreal kSlack = 0.5;
    int stretch = std::max(kNarrowest, 2 * int(50 * room / full));
    const auto fits = [&](int tried) {
        font.setStretch(tried);
        return QFontMetricsF(font).horizontalAdvance(text) <= room;
    };
    if (stretch < 98 && full * (stretch + 2) / 100 <= room + kSlack && fits(stretch + 2))
        stretch += 2;
    for (; stretch >= kNarrowest; stretch -= 2) {
        if (fits(stretch))
            return font;
    }
    // Not every font stretches; a smaller size does.
    font.setStretch(QFont::Unstretched);
    while (font.pixelSize() > 6 && QFontMetricsF(font).horizontalAdvance(text) > room)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

void Place(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(kBorder + left, kBorder + top, width, height);
}

void StyleList(QComboBox* combo, const QColor& background, const QStringList& entries)
{
    combo->setFont(LayoutFont(kTextPixels, true));
    QPalette palette = combo->palette();
    for (auto role : {QPalette::Base, QPalette::Button})
        palette.setColor(role, background);
    // The field's colour is fixed; so is the text's, read against it.
    for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        palette.setColor(role, InkOn(background));
    combo->setPalette(palette);
    // The port (16 at most) and address (17) lists fit whole; the delay
    // list shows a handful of rows and scrolls.
    combo->setMaxVisibleItems(entries.size() > 17 ? 8 : 17);
    combo->addItems(entries);
    combo->setCurrentIndex(-1);
}

template <typename List = TListComboBox>
List* MakeList(QWidget* parent, const QColor& background, const QStringList& entries)
{
    auto* combo = new List(kListRowHeight, parent);
    StyleList(combo, background, entries);
    return combo;
}

QGroupBox* MakeFrame(QWidget* parent, const QString& caption)
{
    auto* frame = new QGroupBox(caption, parent);
    frame->setFocusPolicy(Qt::NoFocus);
    frame->setAccessibleName(caption.trimmed());
    return frame;
}

} // namespace

QPoint WindowPlace(const QRect& available, const QSize& size)
{
    const QPoint centred = available.center() - QRect(QPoint(), size).center();
    return {std::max(centred.x(), available.left()), std::max(centred.y(), available.top())};
}

TForm1::TForm1(PortNames portNames, ErrorBox errorBox, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , ComPort1(std::move(portNames))
    , m_errorBox(std::move(errorBox))
{
    BuildLayout();
    NameControls();
    BindEvents();
}

void TForm1::BuildLayout()
{
    setWindowTitle(QStringLiteral("8 Channel Serial Servo Control For Board Torvane V1.0"));
    setFixedSize(kClientWidth + 2 * kBorder, kClientHeight + 2 * kBorder);
    setFont(LayoutFont(kTextPixels));
    UseButtonFace();
    setAutoFillBackground(true);

    // Created back to front: the frames only decorate, the controls lie on them.
    BuildSetupRow();
    GroupBox10 = MakeFrame(this, QStringLiteral(" Control Servo  "));
    GroupBox10->setFont(LayoutFont(12, true, true));
    Place(GroupBox10, 26, 92, 595, 274);
    BuildStrip(1, GroupBox1, Panel1, ScrollBar1, Button1, [this] { ScrollBar1Change(); }, [this] { Button1Click(); });
    BuildStrip(2, GroupBox2, Panel2, ScrollBar2, Button2, [this] { ScrollBar2Change(); }, [this] { Button2Click(); });
    BuildStrip(3, GroupBox3, Panel3, ScrollBar3, Button3, [this] { ScrollBar3Change(); }, [this] { Button3Click(); });
    BuildStrip(4, GroupBox4, Panel4, ScrollBar4, Button4, [this] { ScrollBar4Change(); }, [this] { Button4Click(); });
    BuildStrip(5, GroupBox5, Panel5, ScrollBar5, Button5, [this] { ScrollBar5Change(); }, [this] { Button5Click(); });
    BuildStrip(6, GroupBox6, Panel6, ScrollBar6, Button6, [this] { ScrollBar6Change(); }, [this] { Button6Click(); });
    BuildStrip(7, GroupBox7, Panel7, ScrollBar7, Button7, [this] { ScrollBar7Change(); }, [this] { Button7Click(); });
    BuildStrip(8, GroupBox8, Panel8, ScrollBar8, Button8, [this] { ScrollBar8Change(); }, [this] { Button8Click(); });

    Label1 = new QLabel(QStringLiteral("Torvane V1.00"), this);
    Place(Label1, 522, 369, 99, 16);
    Label1->setFont(Narrowed(LayoutFont(15, true), Label1->text(), Label1->width()));

    QWidget* chain[] = {ComboPort,  ComboIP,    ScrollBar1, ScrollBar2, ScrollBar3, ScrollBar4, ScrollBar5,
                        ScrollBar6, ScrollBar7, ScrollBar8, Button1,    Button2,    Button3,    Button4,
                        Button5,    Button6,    Button7,    Button8,    ComboDelay1};
    for (size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);

    PlaceOnScreen();
}

void TForm1::PlaceOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame as the window system draws it, where it is known yet.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QPoint corner = WindowPlace(screen->availableGeometry(), size().grownBy(frame));
    if (windowHandle())
        windowHandle()->setFramePosition(corner);
    else
        move(corner);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Larger than its one size: an X11 window manager's maximise or full
    // screen, turned down as soon as it is known (changeEvent). Not drawn
    // meanwhile, so that it goes within a frame; drawn after all should it
    // stay. A Wayland compositor waits for the window to be drawn at the
    // size it gave before it takes the next.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const bool grown = width() > minimumWidth() && height() > minimumHeight();
    setUpdatesEnabled(!grown);
    if (grown)
        QTimer::singleShot(kGrownLongestMs, this, [this] { setUpdatesEnabled(true); });
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Windows knows the frame before the window is shown.
    if (!event->spontaneous() && !m_framed)
        PlaceOnScreen();
}

void TForm1::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Once the first frame is drawn, what it has no use for.
    if (!m_painted) {
        m_painted = true;
        QTimer::singleShot(0, this, [this] {
            ShowIcon();
            ComPort1.LookAhead();
        });
    }
}

void TForm1::ShowIcon()
{
    // MAINICON first; larger screens and app grids get larger renderings.
    QIcon icon(QStringLiteral(":/icons/MAINICON.png"));
    for (int size : {16, 24, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/torvane-servo-%1.png").arg(size));
    setWindowIcon(icon);
}

void TForm1::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // An X11 window manager frames the window once it is mapped: centred
    // again then, once, so that the title bar does not push it down.
    if (!m_framed && windowHandle() && !windowHandle()->frameMargins().isNull()) {
        m_framed = true;
        PlaceOnScreen();
    }
}

void TForm1::UseButtonFace()
{
    // The one colour of its own: the rest comes from the theme as it changes.
    const QColor face = QApplication::palette(this).color(QPalette::Button);
    if (testAttribute(Qt::WA_SetPalette) && palette().color(QPalette::Window) == face)
        return; // setting it is itself a change
    QPalette own;
    own.setColor(QPalette::Window, face);
    setPalette(own);
}

void TForm1::BuildSetupRow()
{
    GroupBox9 = MakeFrame(this, QStringLiteral(" Setup  "));
    GroupBox9->setFont(LayoutFont(12, true, true));
    Place(GroupBox9, 26, 1, 595, 79);
    GroupBox13 = MakeFrame(GroupBox9, QStringLiteral(" Delay Time "));
    GroupBox13->setFont(font());
    GroupBox13->setGeometry(474, 14, 79, 54);
    GroupBox11 = MakeFrame(this, QStringLiteral(" Com Port "));
    Place(GroupBox11, 139, 14, 84, 54);
    GroupBox12 = MakeFrame(this, QStringLiteral(" ID Address "));
    Place(GroupBox12, 288, 14, 84, 54);

    ComboPort = MakeList<TPortComboBox>(this, kPortAndAddressBackground, {});
    ComboPort->setToolTip(QStringLiteral("Set Com Port"));
    Place(ComboPort, 149, 35, 63, 21);
    // Each list is called what its frame says; its hint describes it.
    ComboPort->setAccessibleName(GroupBox11->accessibleName());

    ComboIP = MakeList(this, kPortAndAddressBackground, AddressEntries());
    ComboIP->setToolTip(QStringLiteral("Set IP Address Board"));
    Place(ComboIP, 305, 35, 50, 21);
    ComboIP->setAccessibleName(GroupBox12->accessibleName());

    ComboDelay1 = MakeList(this, kDelayBackground, DelayEntries());
    // Carries its hint for assistive tools only; it shows no tooltip.
    ComboDelay1->setAccessibleDescription(QStringLiteral("Delay Step Servo"));
    Place(ComboDelay1, 514, 35, 53, 21);
    ComboDelay1->setAccessibleName(GroupBox13->accessibleName());
}

void TForm1::BuildStrip(int n, QGroupBox*& frame, QLabel*& panel, TServoScrollBar*& slider, QPushButton*& button,
                        std::function<void()> change, std::function<void()> click)
{
    const StripColumns& c = kColumns[n - 1];

    frame = MakeFrame(this, QStringLiteral(" CH #%1 ").arg(n));
    Place(frame, c.frameLeft, 115, c.frameWidth, 199);

    panel = new TReadout(this);
    panel->setFont(LayoutFont(kTextPixels, true));
    QPalette panelPalette = panel->palette();
    panelPalette.setColor(QPalette::Window, kDesktop);
    panelPalette.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(panelPalette);
    Place(panel, c.panelLeft, 134, c.panelWidth, 18);

    slider = new TServoScrollBar(this);
    slider->setRange(kSliderTop, kSliderBottom);
    slider->setPageStep(1);
    slider->setSingleStep(1);
    slider->setValue(kSliderStart);
    slider->setToolTip(QStringLiteral("Chang Position Servo"));
    slider->setAccessibleName(QStringLiteral("Channel %1 position").arg(n));
    Place(slider, c.sliderLeft, 158, 16, n == 1 ? 147 : 146);

    button = new QPushButton(n == 1 ? QStringLiteral("Center") : QStringLiteral("Center "), this);
    button->setToolTip(QStringLiteral("Set servo center"));
    button->setAccessibleName(QStringLiteral("Center channel %1").arg(n));
    button->setAutoDefault(false);
    Place(button, c.buttonLeft, 321, c.buttonWidth, 21);

    m_strips[n - 1] = {frame, panel, slider, button, std::move(change), std::move(click)};
    ShowPosition(n, slider->servoPosition());
}

void TForm1::changeEvent(QEvent* event)
{
    // The background is the theme's button face, whatever theme comes (a
    // new one resolves the other colours, and so changes the palette).
    if (event->type() == QEvent::PaletteChange)
        UseButtonFace();
    // The window has one size, yet some title bars (Qt's own on Wayland)
    // offer to maximise it anyway. Turned down at once, before a size the
    // window cannot take is asked of it.
    constexpr Qt::WindowStates kSized = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (event->type() == QEvent::WindowStateChange && (windowState() & kSized)) {
        // At once where the window system takes it (X11: the window is back
        // within a frame); on Wayland only once the state has been taken in.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            QMetaObject::invokeMethod(
                this, [this, kSized] { setWindowState(windowState() & ~kSized); }, Qt::QueuedConnection);
        else
            setWindowState(windowState() & ~kSized);
    }
    QWidget::changeEvent(event);
}

// Names for assistive tools and for finding controls by name.
void TForm1::NameControls()
{
    for (int n = 1; n <= 8; ++n) {
        Button(n)->setObjectName(QStringLiteral("Button%1").arg(n));
        ScrollBar(n)->setObjectName(QStringLiteral("ScrollBar%1").arg(n));
        Panel(n)->setObjectName(QStringLiteral("Panel%1").arg(n));
        GroupBox(n)->setObjectName(QStringLiteral("GroupBox%1").arg(n));
    }
    GroupBox9->setObjectName(QStringLiteral("GroupBox9"));
    GroupBox10->setObjectName(QStringLiteral("GroupBox10"));
    GroupBox11->setObjectName(QStringLiteral("GroupBox11"));
    GroupBox12->setObjectName(QStringLiteral("GroupBox12"));
    GroupBox13->setObjectName(QStringLiteral("GroupBox13"));
    Label1->setObjectName(QStringLiteral("Label1"));
    ComboPort->setObjectName(QStringLiteral("ComboPort"));
    ComboIP->setObjectName(QStringLiteral("ComboIP"));
    ComboDelay1->setObjectName(QStringLiteral("ComboDelay1"));
}

void TForm1::BindEvents()
{
    for (const Strip& strip : m_strips) {
        connect(strip.slider, &QScrollBar::valueChanged, this, [this, &strip] { Dispatch(strip.change); });
        connect(strip.button, &QPushButton::clicked, this, [this, &strip] { Dispatch(strip.click); });
    }
    connect(ComboPort, &TPortComboBox::aboutToDropDown, this, [this] { Dispatch([this] { ComboPortDropDown(); }); });
    // Only a user's choice: a pick, even of the entry already chosen, or the
    // arrow keys. The probe's own changes to the list do not count.
    connect(ComboPort, &QComboBox::activated, this, [this] { Dispatch([this] { ComboPortChange(); }); });
}

TServoScrollBar* TForm1::ScrollBar(int channel) const
{
    return m_strips[channel - 1].slider;
}
QLabel* TForm1::Panel(int channel) const
{
    return m_strips[channel - 1].readout;
}
QPushButton* TForm1::Button(int channel) const
{
    return m_strips[channel - 1].button;
}
QGroupBox* TForm1::GroupBox(int channel) const
{
    return m_strips[channel - 1].frame;
}

void TForm1::ScrollBar1Change()
{
    ChannelChange(1);
}
void TForm1::ScrollBar2Change()
{
    ChannelChange(2);
}
void TForm1::ScrollBar3Change()
{
    ChannelChange(3);
}
void TForm1::ScrollBar4Change()
{
    ChannelChange(4);
}
void TForm1::ScrollBar5Change()
{
    ChannelChange(5);
}
void TForm1::ScrollBar6Change()
{
    ChannelChange(6);
}
void TForm1::ScrollBar7Change()
{
    ChannelChange(7);
}
void TForm1::ScrollBar8Change()
{
    ChannelChange(8);
}
void TForm1::Button1Click()
{
    CenterClick(1);
}
void TForm1::Button2Click()
{
    CenterClick(2);
}
void TForm1::Button3Click()
{
    CenterClick(3);
}
void TForm1::Button4Click()
{
    CenterClick(4);
}
void TForm1::Button5Click()
{
    CenterClick(5);
}
void TForm1::Button6Click()
{
    CenterClick(6);
}
void TForm1::Button7Click()
{
    CenterClick(7);
}
void TForm1::Button8Click()
{
    CenterClick(8);
}

void TForm1::ComboPortDropDown()
{
    ComPort1.SetPort(ComboPort->currentText().toStdString());
    // The port we hold is let go so that it probes, and lists, as free.
    ComPort1.Close();
    std::map<QString, QString> available;
    for (const PortInfo& port : ComPort1.AvailablePorts())
        available[QString::fromStdString(port.name)] = QString::fromStdString(port.description);
    for (int n = 1; n <= 16; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const auto port = available.find(name);
        if (port != available.end())
            ComboPort->addEntry(name, port->second);
        else
            ComboPort->removeEntry(name);
    }
}

void TForm1::ComboPortChange()
{
    ComPort1.SetPort(ComboPort->currentText().toStdString());
    ComPort1.Open();
}

void TForm1::ChannelChange(int channel)
{
    const uint8_t position = uint8_t(ScrollBar(channel)->servoPosition());
    ShowPosition(channel, position);
    ServoCommand command{};
    command.Address = BoardAddress(ComboIP->currentText());
    command.Channel = uint8_t(channel);
    command.Position = position;
    command.Delay = StepDelay(ComboDelay1->currentText());
    SendServoCommand(ComPort1, command);
}

void TForm1::CenterClick(int channel)
{
    TServoScrollBar* slider = ScrollBar(channel);
    if (slider->value() != kCenterPosition) {
        // The change handler runs here, not from the signal, so that its
        // failure ends this handler too.
        {
            const QSignalBlocker quiet(slider);
            slider->setValue(kCenterPosition);
        }
        m_strips[channel - 1].change();
    }
    ShowPosition(channel, TServoScrollBar::kServoSum - kCenterPosition);
}

void TForm1::ShowPosition(int channel, int position)
{
    QLabel* panel = Panel(channel);
    panel->setText(QString::number(position));
    // A screen reader tells which channel the number belongs to.
    panel->setAccessibleName(QStringLiteral("CH #%1 %2").arg(channel).arg(position));
}

void TForm1::Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& failure) {
        ReportFailure(QString::fromStdString(failure.what()));
    }
}

void TForm1::ReportFailure(const QString& text)
{
    // A drag or a held arrow would go on stepping, and failing, behind the box.
    for (int n = 1; n <= 8; ++n)
        ScrollBar(n)->cancelGesture();
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    m_errorBox(this, QCoreApplication::applicationName(), ErrorBoxText(text));
}
