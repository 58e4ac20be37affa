/*
 * Drives the servo window as a user would and checks the outcome three ways: widget state, the
 * bytes that reach a pseudo-terminal standing for the board, and the error boxes the fixture
 * collects. A port test plugs "COM1" first, then opens the form's port and chooses a delay, and
 * moves a slider last, because a move with no delay chosen gives an error box instead of a
 * command. A slider at value v reads out and sends 300 - v, so the top of the slider is the high
 * end. The last tests need no form: they call the number parser, the error text, the title and the
 * window placement functions directly.
 */
#include "ErrorBox.h"
#include "FormFixture.h"
#include "OffscreenWithoutDisplay.h"
#include "PortComboBox.h"
#include "PortHolder.h"
#include "Selections.h"
#include "ServoScrollBar.h"
#include "SystemErrors.h"
#include "Unit1.h"

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QStyleOptionSlider>
#include <QTest>

namespace {

// Tries the widget kinds in turn and reads the text each kind shows. Other widgets, such as the
// scroll bars, give a null string, which compares equal to the "" in their layout rows.
QString Caption(QWidget* w)
{
    if (auto* box = qobject_cast<QGroupBox*>(w))
        return box->title();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    return QString();
}

// The match includes the padding blanks, so "B" does not find "  B". A text that is not in the
// list gives -1, and passing that to setCurrentIndex() clears the choice instead of failing.
int IndexOf(QComboBox* combo, const QString& text)
{
    return combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

} // namespace

// QTest runs the private slots in the order declared. A slot ending in _data fills the table for
// the test of the same name, which then runs once per row.
class TestForm1 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void layout_data();
    void layout();
    void window();
    void icon();
    void tabChain();
    void initialState();
    void nothingSentAtStartAndExit();
    void exitClosesPort();

    void servoCommand();
    void address_data();
    void address();
    void delayEntries();
    void sliderMoves_data();
    void sliderMoves();
    void failures_data();
    void failures();
    void center();
    void centerFailure();

    void strToInt_data();
    void strToInt();
    void errorBoxText_data();
    void errorBoxText();
    void applicationTitle_data();
    void applicationTitle();
    void windowPlace_data();
    void windowPlace();
};

void TestForm1::initTestCase()
{
    // Runs once, before the first test. failures() expects this same name as the title of the
    // error box.
    QCoreApplication::setApplicationName("torvane-servo");
}

void TestForm1::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("takesFocus");
    QTest::addColumn<QString>("toolTip");

    // Left and Top gain the 20 px border, except inside GroupBox9.
    auto row = [](const char* name, const char* parent, int l, int t, int w, int h, const QString& caption, bool focus,
                  const QString& tip) {
        // A child's position is relative to its parent: GroupBox11 at 139, 14 is expected at 159,
        // 34, while GroupBox13, inside GroupBox9, stays at 474, 14.
        const int border = QString(parent) == "window" ? 20 : 0;
        // The const char* values are stored as QString, which is what the "name" and "parent"
        // columns are declared to hold.
        QTest::newRow(name) << name << parent << QRect(l + border, t + border, w, h) << caption << focus << tip;
    };
    row("GroupBox9", "window", 26, 1, 595, 79, " Setup  ", false, "");
    row("GroupBox13", "GroupBox9", 474, 14, 79, 54, " Delay Time ", false, "");
    row("GroupBox11", "window", 139, 14, 84, 54, " Com Port ", false, "");
    row("GroupBox12", "window", 288, 14, 84, 54, " ID Address ", false, "");
    row("ComboPort", "window", 149, 35, 63, 21, "", true, "Set Com Port");
    row("ComboIP", "window", 305, 35, 50, 21, "", true, "Set IP Address Board");
    row("ComboDelay1", "window", 514, 35, 53, 21, "", true, "");
    row("GroupBox10", "window", 26, 92, 595, 274, " Control Servo  ", false, "");
    row("Label1", "window", 522, 369, 99, 16, "Torvane V1.00", false, "");

    // Pairs of left edge and width, one per channel, since the columns are not evenly spaced. The
    // sliders need a left edge only: their width is 16 throughout.
    const int frame[8][2] = {{55, 53}, {125, 53}, {194, 53}, {263, 53}, {332, 54}, {401, 53}, {470, 52}, {540, 51}};
    const int panel[8][2] = {{66, 31}, {136, 31}, {205, 31}, {274, 31}, {344, 30}, {404, 31}, {480, 32}, {549, 33}};
    const int slider[8] = {76, 144, 212, 281, 350, 419, 488, 557};
    const int button[8][2] = {{55, 53}, {125, 53}, {194, 53}, {263, 53}, {332, 54}, {402, 52}, {470, 52}, {540, 51}};
    for (int n = 1; n <= 8; ++n) {
        // Widget names count from 1, the tables from 0.
        const int i = n - 1;
        const QByteArray g = "GroupBox" + QByteArray::number(n), p = "Panel" + QByteArray::number(n),
                         s = "ScrollBar" + QByteArray::number(n), b = "Button" + QByteArray::number(n);
        row(g, "window", frame[i][0], 115, frame[i][1], 199, QString(" CH #%1 ").arg(n), false, "");
        row(p, "window", panel[i][0], 134, panel[i][1], 18, "151", false, "");
        // Channel 1 differs from the others here and in the next row: its slider is 147 px high
        // instead of 146, and its button's caption has no trailing blank.
        row(s, "window", slider[i], 158, 16, n == 1 ? 147 : 146, "", true, "Chang Position Servo");
        row(b, "window", button[i][0], 321, button[i][1], 21, n == 1 ? "Center" : "Center ", true, "Set servo center");
    }
}

void TestForm1::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, takesFocus);
    QFETCH(QString, toolTip);

    // A new form for each row, so nothing a row does carries over to the next.
    FormFixture f;
    auto* w = f.form->findChild<QWidget*>(name);
    // Returns from the test when the name is not found, before the pointer is used below.
    QVERIFY(w);
    // Direct children of the form are listed under "window", so the form's own object name does
    // not matter.
    QCOMPARE(w->parentWidget() == f.form.get() ? QString("window") : w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(Caption(w), caption);
    // The table only says whether a widget takes focus at all; any policy other than NoFocus
    // counts.
    QCOMPARE(w->focusPolicy() != Qt::NoFocus, takesFocus);
    QCOMPARE(w->toolTip(), toolTip);
}

void TestForm1::window()
{
    FormFixture f;
    TForm1& form = *f.form;
    QCOMPARE(form.windowTitle(), QString("8 Channel Serial Servo Control For Board Torvane V1.0"));
    QCOMPARE(form.size(), QSize(689, 448));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(form.windowFlags() & Qt::WindowSystemMenuHint);
    // A resource that cannot be loaded gives a null image of size 0 x 0, so the size check also
    // covers a missing icon.
    const QImage icon(QStringLiteral(":/icons/MAINICON.png"));
    QCOMPARE(icon.size(), QSize(32, 32));
    QCOMPARE(icon.format(), QImage::Format_Indexed8);
    QVERIFY(icon.colorCount() <= 256);
    QCOMPARE(form.ComboDelay1->accessibleDescription(), QString("Delay Step Servo"));

    form.show();
    // The frame margins and the native window handle used below are there only once the window has
    // been shown.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Centred before the window manager adds its frame: off by the frame's
    // width at most.
    const QPoint screenCenter = form.screen()->availableGeometry().center();
    const QMargins frame = form.windowHandle()->frameMargins();
    // The distance is the horizontal and vertical offsets added together. With a frame of 4 px at
    // the left and 28 px at the top, up to 34 px pass; the extra 2 leave room for rounding in the
    // two centres.
    QVERIFY2(
        (form.geometry().center() - screenCenter).manhattanLength() <= frame.left() + frame.top() + 2,
        qPrintable(QString("window centre %1,%2").arg(form.geometry().center().x()).arg(form.geometry().center().y())));
}

// The icon comes once the first frame is drawn: MAINICON first, larger
// renderings after it.
void TestForm1::icon()
{
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    // Polls while events are processed, because the icon is set some time after the window is
    // exposed.
    QTRY_VERIFY(!f.form->windowIcon().isNull());
    // The order of the list counts as well as its content: 32 x 32 has to come first.
    QCOMPARE(f.form->windowIcon().availableSizes(),
             QList<QSize>({{32, 32}, {16, 16}, {24, 24}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
}

void TestForm1::tabChain()
{
    FormFixture f;
    f.form->show();
    // Keyboard focus needs an active window, not just a visible one; without it focusWidget()
    // could be null in the loop.
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    f.form->ComboPort->setFocus();
    QStringList walked;
    // From ComboPort, 19 steps pass ComboIP, 8 sliders, 8 buttons and ComboDelay1 and come back to
    // ComboPort, so the last step shows that the chain closes.
    for (int i = 0; i < 19; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Asked anew after the key press, since Tab has moved the focus to another widget.
        walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked,
             QStringList({"ComboIP", "ScrollBar1", "ScrollBar2", "ScrollBar3", "ScrollBar4", "ScrollBar5", "ScrollBar6",
                          "ScrollBar7", "ScrollBar8", "Button1", "Button2", "Button3", "Button4", "Button5", "Button6",
                          "Button7", "Button8", "ComboDelay1", "ComboPort"}));
}

void TestForm1::initialState()
{
    FormFixture f;
    TForm1& form = *f.form;
    for (int n = 1; n <= 8; ++n) {
        // The readout is 300 minus the slider's value: 149 gives the "151" checked below. The
        // range 50 to 250 maps onto itself, turned upside down.
        QCOMPARE(form.ScrollBar(n)->value(), 149);
        QCOMPARE(form.ScrollBar(n)->minimum(), 50);
        QCOMPARE(form.ScrollBar(n)->maximum(), 250);
        QCOMPARE(form.ScrollBar(n)->orientation(), Qt::Vertical);
        QCOMPARE(form.Panel(n)->text(), QString("151"));
    }
    QCOMPARE(form.ComboPort->count(), 0);
    // Index -1 means nothing is chosen, which is why both texts are empty although the lists have
    // entries. Moving a slider in this state fails for want of a delay; see failures().
    QCOMPARE(form.ComboIP->currentIndex(), -1);
    QCOMPARE(form.ComboDelay1->currentIndex(), -1);
    QCOMPARE(form.ComboIP->currentText(), QString());
    QCOMPARE(form.ComboDelay1->currentText(), QString());
    QCOMPARE(form.ComboIP->count(), 17);
    QVERIFY(!form.ComPort1.Connected());
    // The other tests rely on this default: they plug "COM1" and open the port without naming one.
    QCOMPARE(form.ComPort1.Port(), std::string("COM1"));
    QVERIFY(f.boxes.isEmpty());
}

void TestForm1::nothingSentAtStartAndExit()
{
    // Listed before the form exists, so that a file the form leaves in the working folder shows up
    // as a difference at the end.
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::Hidden);
    FormFixture f;
    PseudoTerminal& com1 = f.Plug("COM1");
    QVERIFY(f.Show());
    f.form->close();
    // Closing only hides the window; destroying the form as well covers what its destructors might
    // send or write. The pseudo-terminal belongs to the fixture and can still be read afterwards.
    f.form.reset();
    QCOMPARE(com1.ReadAvailable(), QByteArray());
    QVERIFY(f.boxes.isEmpty());
    // The device itself must be the only entry left. System and Hidden are needed for the list to
    // include device nodes, broken links and dot files.
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({QFileInfo(f.DevicePath("COM1")).fileName()}));
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden), before);
}

void TestForm1::exitClosesPort()
{
    FormFixture f;
    f.Plug("COM1");
    // Where a second opener is let in anyway, the port looks available whether or not the form
    // holds it, and the checks below would prove nothing.
    if (!SecondOpenerRefused(f.DevicePath("COM1")))
        QSKIP("this system lets a second opener have a port");
    f.form->ComPort1.Open();
    QVERIFY(!OthersCanHave(f.DevicePath("COM1")));
    // The port is not closed explicitly: destroying the form has to release it.
    f.form.reset();
    QVERIFY(OthersCanHave(f.DevicePath("COM1")));
}

// Checks one whole command: address, channel, position, delay. "  B" gives 0b, ScrollBar3 gives
// 03, value 100 gives 300 - 100 = 200 = c8, and a delay of 20 gives 14.
void TestForm1::servoCommand()
{
    FormFixture f;
    PseudoTerminal& board = f.Plug("COM1");
    TForm1& form = *f.form;
    form.ComPort1.Open();
    form.ComboIP->setCurrentIndex(IndexOf(form.ComboIP, "  B"));
    form.ComboDelay1->setCurrentIndex(IndexOf(form.ComboDelay1, "  20"));

    form.ScrollBar3->setValue(100);
    QCOMPARE(Hex(board.Read(4)), QString("0b 03 c8 14"));
    QCOMPARE(form.Panel3->text(), QString("200"));
    // Nothing may follow the four bytes: one change of the slider is one command.
    QCOMPARE(board.ReadAvailable(), QByteArray());
    QVERIFY(f.boxes.isEmpty());
}

void TestForm1::address_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address");
    const QStringList entries = AddressEntries();
    QCOMPARE(entries.size(), 17);
    for (int i = 0; i < 16; ++i) {
        // Ties each entry's digit to its index, so the index can serve as the expected address in
        // the row below.
        QCOMPARE(entries[i], QString("  ") + QString("0123456789ABCDEF")[i]);
        QTest::newRow(qPrintable("'" + entries[i] + "'")) << i << entries[i] << i;
    }
    // The blank entry, last in the list, and no choice at all both mean address 0; unlike a
    // missing delay, a missing address is no error.
    QTest::newRow("blank") << 16 << " " << 0;
    QTest::newRow("nothing chosen") << -1 << "" << 0;
}

void TestForm1::address()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(int, address);

    FormFixture f;
    PseudoTerminal& board = f.Plug("COM1");
    f.form->ComPort1.Open();
    f.form->ComboIP->setCurrentIndex(index);
    QCOMPARE(f.form->ComboIP->currentText(), text);
    // The first entry is "   1", which gives the last byte, 01.
    f.form->ComboDelay1->setCurrentIndex(0);
    f.form->ScrollBar7->setValue(150);
    // The length is given because the text starts with a zero byte. Only the first byte changes
    // from row to row: for "  C" the expected command is 0c 07 96 01, where 96 is 300 - 150 = 150.
    QCOMPARE(Hex(board.Read(4)),
             Hex(QByteArray::fromRawData("\0\7\x96\1", 4).replace(0, 1, QByteArray(1, char(address)))));
    QVERIFY(f.boxes.isEmpty());
}

// Checks the delay list itself, then that its largest value still fits the command's single delay
// byte.
void TestForm1::delayEntries()
{
    FormFixture f;
    PseudoTerminal& board = f.Plug("COM1");
    const QComboBox* list = f.form->ComboDelay1;
    // 180 entries for 1 to 180, 41 for 190 to 230 and 22 for 234 to 255 make 243 numbers; the
    // empty entry and the blank make 245.
    QCOMPARE(list->count(), 245);
    // The board's own list: 1 - 180, 190 - 230, 234 - 255, right-aligned in
    // four, in order, then the empty entry and a blank.
    const std::pair<int, const char*> spots[]
        = {{0, "   1"},   {9, "  10"},   {99, " 100"},  {179, " 180"}, {180, " 190"},
           {220, " 230"}, {221, " 234"}, {242, " 255"}, {243, ""},     {244, " "}};
    for (const auto& [index, text] : spots)
        QCOMPARE(list->itemText(index), QString::fromLatin1(text));
    // Starting from 0 and demanding a rise at each step rules out duplicates, zero and entries
    // that are not numbers, since toInt() gives 0 for those.
    int previous = 0;
    for (int i = 0; i < 243; ++i) {
        const QString entry = list->itemText(i);
        QCOMPARE(entry.size(), 4);
        QVERIFY2(entry.trimmed().toInt() > previous, qPrintable(entry));
        previous = entry.trimmed().toInt();
    }
    // The numbers on both edges of the two gaps, padded to four characters like the real entries;
    // unpadded they would never match, and the check would pass for nothing.
    for (int missing : {181, 185, 189, 231, 232, 233})
        QCOMPARE(list->findText(QString("%1").arg(missing, 4)), -1);

    f.form->ComPort1.Open();
    f.form->ComboDelay1->setCurrentIndex(IndexOf(f.form->ComboDelay1, " 255"));
    f.form->ScrollBar1->setValue(150);
    QCOMPARE(Hex(board.Read(4)), QString("00 01 96 ff"));
}

// The ways of moving a slider that sliderMoves() acts out, one row of its table for each.
enum class Move {
    ArrowUp,
    ArrowDown,
    TroughAbove,
    TroughBelow,
    KeyUp,
    KeyDown,
    PageUp,
    PageDown,
    Home,
    End,
    WheelUp,
    WheelDown,
    HalfNotch,
    TouchpadNotch
};

// Each row starts from 149, readout 151. Up lowers the value and raises the readout: 149 - 1 = 148
// reads 300 - 148 = 152, sent as 98. An empty "sent" means that no command may go out.
void TestForm1::sliderMoves_data()
{
    QTest::addColumn<Move>("move");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<QString>("sent");
    QTest::newRow("up arrow") << Move::ArrowUp << 148 << "152" << "00 02 98 01";
    QTest::newRow("down arrow") << Move::ArrowDown << 150 << "150" << "00 02 96 01";
    // A page step is as small as a single step here, so the trough and the page keys move the
    // slider by 1 like the arrows do.
    QTest::newRow("trough above thumb") << Move::TroughAbove << 148 << "152" << "00 02 98 01";
    QTest::newRow("trough below thumb") << Move::TroughBelow << 150 << "150" << "00 02 96 01";
    QTest::newRow("up key") << Move::KeyUp << 148 << "152" << "00 02 98 01";
    QTest::newRow("down key") << Move::KeyDown << 150 << "150" << "00 02 96 01";
    QTest::newRow("page up") << Move::PageUp << 148 << "152" << "00 02 98 01";
    QTest::newRow("page down") << Move::PageDown << 150 << "150" << "00 02 96 01";
    QTest::newRow("home: top, 250") << Move::Home << 50 << "250" << "00 02 fa 01";
    QTest::newRow("end: bottom, 50") << Move::End << 250 << "50" << "00 02 32 01";
    QTest::newRow("wheel notch up") << Move::WheelUp << 148 << "152" << "00 02 98 01";
    QTest::newRow("wheel notch down") << Move::WheelDown << 150 << "150" << "00 02 96 01";
    // Less than a full notch changes neither value nor readout and sends nothing.
    QTest::newRow("half a notch") << Move::HalfNotch << 149 << "151" << "";
    // A touchpad sends a notch in small parts.
    QTest::newRow("a notch in three touchpad parts") << Move::TouchpadNotch << 148 << "152" << "00 02 98 01";
}

void TestForm1::sliderMoves()
{
    QFETCH(Move, move);
    QFETCH(int, position);
    QFETCH(QString, readout);
    QFETCH(QString, sent);

    FormFixture f;
    PseudoTerminal& board = f.Plug("COM1");
    f.form->ComPort1.Open();
    // Without a chosen delay the move would end in an error box and no bytes. Entry 0 is a delay
    // of 1, the 01 at the end of each expected command.
    f.form->ComboDelay1->setCurrentIndex(0);
    QVERIFY(f.Show());
    TServoScrollBar* bar = f.form->ScrollBar2;
    // Taken before the move, because the thumb shifts with the value.
    const QPoint thumb = SubControlCenter(bar, QStyle::SC_ScrollBarSlider);
    switch (move) {
    case Move::ArrowUp:
        Click(bar, SubControlCenter(bar, QStyle::SC_ScrollBarSubLine));
        break;
    case Move::ArrowDown:
        Click(bar, SubControlCenter(bar, QStyle::SC_ScrollBarAddLine));
        break;
    case Move::TroughAbove:
        // 30 px from the thumb's centre must land in the trough, beyond the thumb's edge but short
        // of the arrow button. This depends on the slider's height and on the style's thumb size.
        Click(bar, thumb - QPoint(0, 30));
        break;
    case Move::TroughBelow:
        Click(bar, thumb + QPoint(0, 30));
        break;
    case Move::KeyUp:
        Key(bar, Qt::Key_Up);
        break;
    case Move::KeyDown:
        Key(bar, Qt::Key_Down);
        break;
    case Move::PageUp:
        Key(bar, Qt::Key_PageUp);
        break;
    case Move::PageDown:
        Key(bar, Qt::Key_PageDown);
        break;
    case Move::Home:
        Key(bar, Qt::Key_Home);
        break;
    case Move::End:
        Key(bar, Qt::Key_End);
        break;
    case Move::WheelUp:
        // Qt counts 120 units for one wheel notch, so 60 is half a notch, and the three parts of
        // 40 below add up to one.
        Wheel(bar, 120);
        break;
    case Move::WheelDown:
        Wheel(bar, -120);
        break;
    case Move::HalfNotch:
        Wheel(bar, 60);
        break;
    case Move::TouchpadNotch:
        for (int part = 0; part < 3; ++part)
            Wheel(bar, 40);
        break;
    }
    QCOMPARE(bar->value(), position);
    QCOMPARE(f.form->Panel2->text(), readout);
    // Everything that arrived is compared, so a move that sent its command twice would fail too.
    QCOMPARE(Hex(board.ReadAvailable(200)), sent);
    QVERIFY(f.boxes.isEmpty());
}

// A null delay leaves the list untouched, while "" picks its empty entry; both lead to the same
// message. With the port closed and no delay chosen, the complaint is about the delay, so the
// delay is converted before anything is written. Only a valid delay gets as far as the write
// error.
void TestForm1::failures_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("delay");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<QString>("text");
    QTest::newRow("at start, up") << false << QString() << -1 << "152" << "'' is not a valid integer value.";
    QTest::newRow("at start, down") << false << QString() << 1 << "150" << "'' is not a valid integer value.";
    QTest::newRow("port open, no delay") << true << QString() << 1 << "150" << "'' is not a valid integer value.";
    QTest::newRow("empty delay entry") << true << "" << 1 << "150" << "'' is not a valid integer value.";
    QTest::newRow("blank delay entry") << true << " " << 1 << "150" << "' ' is not a valid integer value.";
    QTest::newRow("port closed") << false << "  20" << 1 << "150"
                                 << Failure("WriteFile function failed", SystemErrors::kClosed);
}

void TestForm1::failures()
{
    QFETCH(bool, portOpen);
    QFETCH(QString, delay);
    QFETCH(int, step);
    QFETCH(QString, readout);
    QFETCH(QString, text);

    FormFixture f;
    PseudoTerminal& board = f.Plug("COM1");
    if (portOpen)
        f.form->ComPort1.Open();
    // Tests for null, not for empty, to tell "choose nothing" from "choose the empty entry". The
    // comparison after it treats the two as equal.
    if (!delay.isNull())
        f.form->ComboDelay1->setCurrentIndex(IndexOf(f.form->ComboDelay1, delay));
    QCOMPARE(f.form->ComboDelay1->currentText(), delay);

    TServoScrollBar* bar = f.form->ScrollBar5;
    // Steps the slider by an action, as an arrow click does, so no window has to be shown.
    bar->triggerAction(step < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
    // A failed command does not take the move back: the slider and the readout keep the new
    // position.
    QCOMPARE(bar->value(), 149 + step);
    QCOMPARE(f.form->Panel5->text(), readout);
    // One failure gives exactly one box.
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].first, QString("torvane-servo"));
    QCOMPARE(f.boxes[0].second, text);
    QCOMPARE(board.ReadAvailable(), QByteArray());
}

// The button moves the slider from 149 to 150, and that change sends the command: 07 for the
// address, 04 for the channel, 96 for 150, 05 for the delay.
void TestForm1::center()
{
    FormFixture f;
    PseudoTerminal& board = f.Plug("COM1");
    f.form->ComPort1.Open();
    f.form->ComboIP->setCurrentIndex(IndexOf(f.form->ComboIP, "  7"));
    f.form->ComboDelay1->setCurrentIndex(IndexOf(f.form->ComboDelay1, "   5"));
    QVERIFY(f.Show());

    QTest::mouseClick(f.form->Button4, Qt::LeftButton);
    QCOMPARE(f.form->ScrollBar4->value(), 150);
    QCOMPARE(f.form->Panel4->text(), QString("150"));
    QCOMPARE(Hex(board.ReadAvailable(200)), QString("07 04 96 05"));

    QTest::mouseClick(f.form->Button4, Qt::LeftButton);
    // The slider is already at 150, so the second click changes nothing and nothing is sent.
    QCOMPARE(board.ReadAvailable(200), QByteArray());
    QVERIFY(f.boxes.isEmpty());
}

void TestForm1::centerFailure()
{
    FormFixture f;
    // With signals blocked the slider moves without its handler running, so no command is tried
    // yet. It has to be away from 150, or centring would change nothing and could not fail.
    f.form->ScrollBar6->blockSignals(true);
    f.form->ScrollBar6->setValue(60);
    f.form->ScrollBar6->blockSignals(false);

    // Called directly, the handler raises; the slider and readout stay moved.
    QVERIFY_THROWS_EXCEPTION(EConvertError, f.form->Button6Click());
    QCOMPARE(f.form->ScrollBar6->value(), 150);
    QCOMPARE(f.form->Panel6->text(), QString("150"));

    // From the button, the failure is reported once.
    f.form->ScrollBar6->setValue(60);
    // Setting the slider to 60 with signals on can itself report the missing delay. Clearing the
    // list leaves only what the click adds.
    f.boxes.clear();
    QTest::mouseClick(f.form->Button6, Qt::LeftButton);
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].second, QString("'' is not a valid integer value."));
    QCOMPARE(f.form->Panel6->text(), QString("150"));
}

// Blanks are accepted in front but not behind, which is what lets the right-aligned list entries
// be converted as they stand.
void TestForm1::strToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("padded") << "  20" << true << 20;
    QTest::newRow("plain") << "255" << true << 255;
    QTest::newRow("signed") << " +7" << true << 7;
    QTest::newRow("negative") << "-3" << true << -3;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // 2147483648 does not fit an int before the minus sign is applied, so the literal is a long
    // long and is cast afterwards.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
    // One past the largest int is a failure, not a value that wraps round.
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blank") << " " << false << 0;
    QTest::newRow("letter") << "  A" << false << 0;
    QTest::newRow("trailing blank") << "20 " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
}

void TestForm1::strToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    if (valid) {
        QCOMPARE(StrToInt(text), value);
        return;
    }
    try {
        StrToInt(text);
        // Reached only when nothing was thrown; without it an invalid text that is quietly
        // accepted would pass.
        QFAIL("no failure raised");
    } catch (const EConvertError& e) {
        // The message has no full stop here; the error box adds it, as errorBoxText() checks.
        QCOMPARE(QString::fromStdString(e.Message()), "'" + text + "' is not a valid integer value");
    }
}

// A full stop is added when the last character sorts after '.'. So "e" and "/" get one, while ")",
// "!" and "." itself do not, and an empty text stays empty.
void TestForm1::errorBoxText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "'' is not a valid integer value" << "'' is not a valid integer value.";
    QTest::newRow("bracket") << "WriteFile function failed (win error code: 9)"
                             << "WriteFile function failed (win error code: 9)";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("below full stop") << "Stop!" << "Stop!";
    QTest::newRow("slash sorts after") << "a/" << "a/.";
    QTest::newRow("empty") << "" << "";
}

void TestForm1::errorBoxText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(text), shown);
}

// The folder goes, and so does everything from the first dot on: "TORVANE.Servo.bin" leaves
// "TORVANE". A name all in capitals keeps only its first one, while "Project1" stays as it is.
void TestForm1::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("installed") << "/usr/bin/torvane-servo" << "torvane-servo";
    QTest::newRow("extension") << "C:/Tools/Project1.exe" << "Project1";
    QTest::newRow("upper case") << "/opt/TORVANE.Servo.bin" << "Torvane";
    QTest::newRow("no folder") << "servo" << "servo";
}

void TestForm1::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(path), title);
}

// The place is the available area's corner plus half the spare room, rounded down: (1920 - 689) /
// 2 = 615 and (1040 - 448) / 2 = 296. Where an axis has no room to spare, the window starts at the
// area's own edge.
void TestForm1::windowPlace_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("place");
    const QSize window(689, 448);
    QTest::newRow("room to spare: centred") << QRect(0, 0, 1920, 1040) << window << QPoint(615, 296);
    QTest::newRow("a panel on the left") << QRect(64, 0, 1856, 1080) << window << QPoint(647, 316);
    // 1280 px at 2x: 640 px of room for 689.
    QTest::newRow("narrower than the window") << QRect(0, 0, 640, 372) << window << QPoint(0, 0);
    QTest::newRow("narrower, below a top panel") << QRect(0, 27, 640, 345) << window << QPoint(0, 27);
    QTest::newRow("lower than the window only") << QRect(0, 0, 1024, 400) << window << QPoint(167, 0);
    // The area's own offset is kept: 1920 + (1280 - 689) / 2 = 2215.
    QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << window << QPoint(2215, 288);
}

// The title bar and the top-left corner always on screen.
void TestForm1::windowPlace()
{
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QPoint, place);
    QCOMPARE(WindowPlace(available, size), place);
}

// Creates the QApplication that widgets need before any test runs. The include after it brings in
// the meta-object code for the class, which is declared in a .cpp file rather than in a header.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
