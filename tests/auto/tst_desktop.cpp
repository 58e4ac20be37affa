#include "ChildProcess.h"
#include "ColourScheme.h"
#include "FormFixture.h"
#include "OffscreenWithoutDisplay.h"
#include "FormStyle.h"
#include "MachineAbilities.h"
#include "StandInPortal.h"
#include "PortComboBox.h"
#include "ServoScrollBar.h"
#include "WindowSeams.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <csignal>

namespace {

// The window as the program starts it, in a process of its own with these
// environment variables (an empty value removes one).
QImage GrabWindow(const QMap<QString, QString>& variables)
{
    static QTemporaryDir dir;
    static int grabs = 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (auto it = variables.begin(); it != variables.end(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    const QString out = dir.filePath(QString("grab%1.png").arg(++grabs));
    ChildProcess program({QStringLiteral(WINDOW_GRAB), out}, env);
    return program.Wait(30000) == 0 ? QImage(out) : QImage();
}

// A dark desktop theme's colours, as the application's palette while it lives.
class DarkPalette {
public:
    explicit DarkPalette(bool dark)
        : m_before(QApplication::palette())
    {
        if (!dark)
            return;
        QPalette p;
        for (auto role : {QPalette::Window, QPalette::Button})
            p.setColor(role, QColor(53, 53, 53));
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text, QPalette::BrightText,
                          QPalette::HighlightedText})
            p.setColor(role, QColor(238, 238, 236));
        p.setColor(QPalette::Base, QColor(35, 35, 35));
        p.setColor(QPalette::Highlight, QColor(21, 83, 158));
        p.setColor(QPalette::Dark, QColor(25, 25, 25));
        p.setColor(QPalette::Light, QColor(80, 80, 80));
        QApplication::setPalette(p);
    }
    ~DarkPalette() { QApplication::setPalette(m_before); }

private:
    QPalette m_before;
};

// The most any pixel in the area stands out from the colour.
double MostContrast(const QImage& image, const QRect& area, const QColor& from)
{
    double most = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            most = std::max(most, ContrastRatio(image.pixelColor(x, y), from));
    return most;
}

bool DarkBackground(const QWidget* window)
{
    return window->palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

// What the window looks like and how it answers on any desktop: whatever
// its style, to the keyboard, in its lists.
class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUp_data();
    void startUp();
    void signalClosesThePort_data();
    void signalClosesThePort();
    void desktopStyleDoesNotLeakIn_data();
    void desktopStyleDoesNotLeakIn();
    void textNotClippedWhenScaled_data();
    void textNotClippedWhenScaled();
    void crispAtEveryScale_data();
    void crispAtEveryScale();
    void focusIsVisible_data();
    void focusIsVisible();
    void fieldsReadableOnAnyPalette_data();
    void fieldsReadableOnAnyPalette();
    void closedFieldsShowEntriesWhole_data();
    void closedFieldsShowEntriesWhole();
    void listsDropDownBounded_data();
    void listsDropDownBounded();
    void typeAhead_data();
    void typeAhead();
    void screenReader_data();
    void screenReader();
    void sliderValueIsServoPosition();
    void followsDarkPreference_data();
    void followsDarkPreference();

private:
    std::unique_ptr<FormFixture> f;
};

void TestDesktop::init()
{
    f = std::make_unique<FormFixture>();
    QVERIFY(f->Show());
}

void TestDesktop::cleanup()
{
    f.reset();
}

// Styles a desktop may ask for, by QT_STYLE_OVERRIDE.
const char* const kDesktopStyles[] = {"windows", "fusion"};

void TestDesktop::desktopStyleDoesNotLeakIn_data()
{
    QTest::addColumn<QString>("desktopStyle");
    for (const char* style : kDesktopStyles)
        QTest::addRow("QT_STYLE_OVERRIDE=%s", style) << style;
}

void TestDesktop::desktopStyleDoesNotLeakIn()
{
    QFETCH(QString, desktopStyle);
    const QImage plain = GrabWindow({{"QT_STYLE_OVERRIDE", ""}});
    QVERIFY(!plain.isNull());
    const QImage other = GrabWindow({{"QT_STYLE_OVERRIDE", desktopStyle}});
    QVERIFY2(other == plain, qPrintable(desktopStyle + " changes the window"));
}

void TestDesktop::startUp_data()
{
    QTest::addColumn<QString>("desktopStyle");
    QTest::newRow("no style asked for") << "";
    for (const char* style : kDesktopStyles)
        QTest::addRow("QT_STYLE_OVERRIDE=%s", style) << style;
}

// The program as built, started as a user starts it and closed with its
// window: what it set up before the window showed.
void TestDesktop::startUp()
{
    QFETCH(QString, desktopStyle);
    QTemporaryDir dir;
    // Under a name of its own, which the application's name follows.
    const QString program = dir.filePath("TORVANE.Servo");
    QVERIFY(QFile::copy(QStringLiteral(PROGRAM), program));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_PRELOAD", QStringLiteral(STARTUP_INSPECTOR));
    // A sanitizer build's runtime would insist on coming first.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    if (desktopStyle.isEmpty())
        env.remove("QT_STYLE_OVERRIDE");
    else
        env.insert("QT_STYLE_OVERRIDE", desktopStyle);
    ChildProcess run({program}, env);
    QVERIFY(run.Started());
    const QByteArray said = run.ReadAll(30000);
    QCOMPARE(run.Wait(5000), 0);
    QCOMPARE(QString::fromLocal8Bit(said).split(u'\n', Qt::SkipEmptyParts),
             QStringList({"title: 8 Channel Serial Servo Control For Board Torvane V1.0", "application: Torvane",
                          "style: TFormStyle"}));
}

void TestDesktop::signalClosesThePort_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM, as at logout") << int(SIGTERM);
    QTest::newRow("SIGHUP, its terminal gone") << int(SIGHUP);
    QTest::newRow("SIGINT, Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGQUIT, Ctrl+\\") << int(SIGQUIT);
    QTest::newRow("SIGUSR1") << int(SIGUSR1);
    QTest::newRow("SIGPIPE") << int(SIGPIPE);
    QTest::newRow("SIGALRM") << int(SIGALRM);
    // Qt ends the program with exit(1) once its X server has gone.
    QTest::newRow("its X server gone") << 0;
}

// The program as built, with a port open, ended by a signal or by its
// display going away: it lets go of the port as closing its window does,
// its lock file goes with it, and it ends by that signal (or as Qt ends it). In a /dev of its own, where a
// pseudo-terminal stands in for a USB adapter at /dev/ttyUSB0 (COM5), and a lock folder of its own.
void TestDesktop::signalClosesThePort()
{
    QFETCH(int, signal);
    if (!WhyNoMountNamespace().isEmpty())
        QSKIP(qPrintable(WhyNoMountNamespace()));
    if (signal == 0 && QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed");
    QTemporaryDir dir;
    const QString script = QStringLiteral(R"sh(set -eu
top=$1
dev=$top/dev
mkdir "$dev"
mount -t tmpfs -o mode=0755 tmpfs "$dev"
for node in null zero urandom; do
    touch "$dev/$node"
    mount --bind "/dev/$node" "$dev/$node"
done
mkdir "$dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$dev/pts"
ln -s pts/ptmx "$dev/ptmx"
# Not noted in /run/mount/utab, which a user namespace's root may not write.
mount --no-mtab --move "$dev" /dev
mount -t tmpfs tmpfs /run/lock
[ -L /var/lock ] || mount -t tmpfs tmpfs /var/lock
# Each wait is for what comes next, bounded.
waitfor() {
    tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        [ $tries -le 300 ] || { echo "$2"; kill $program $bridge $server 2>/dev/null; exit 1; }
        sleep 0.1
    done
}
program= bridge= server=
# The far end, kept until the test's input closes.
exec 3<&0
"$2" bridge /dev/ttyUSB0 <&3 >/dev/null &
bridge=$!
waitfor '[ -e /dev/ttyUSB0 ]' "no far end"
platform=offscreen display=
if [ "$5" = 0 ]; then
    Xvfb -displayfd 4 -nolisten tcp 4>"$top/display" >/dev/null 2>&1 &
    server=$!
    waitfor '[ -s "$top/display" ]' "no X server"
    platform=xcb display=:$(cat "$top/display")
fi
# A job started from a script has SIGINT and SIGQUIT ignored; one from a
# terminal not.
ulimit -c 0
env --default-signal LD_PRELOAD="$4" QT_QPA_PLATFORM=$platform DISPLAY=$display "$3" <&3 &
program=$!
waitfor '[ -s /run/lock/LCK..ttyUSB0 ]' "no lock file"
[ "$(tr -d '[:space:]' </run/lock/LCK..ttyUSB0)" = "$program" ] && echo "locked by the program"
if [ "$5" = 0 ]; then kill -9 "$server"; else kill -"$5" "$program"; fi
status=0
wait "$program" || status=$?
echo "ended with $status"
echo "left in the lock folder: $(ls -A /run/lock)"
kill "$bridge"
)sh");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A sanitizer build's runtime would insist on coming first; and Qt's
    // exit() once its X server has gone leaves its objects, which
    // LeakSanitizer would take for leaks of ours.
    env.insert("ASAN_OPTIONS",
               env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0" + (signal == 0 ? ":detect_leaks=0" : ""));
    ChildProcess run(InMountNamespace() << QStringLiteral("sh") << QStringLiteral("-c") << script
                                        << QStringLiteral("sh") << dir.path() << QStringLiteral(PORT_HELPER)
                                        << QStringLiteral(PROGRAM) << QStringLiteral(PORT_PICKER)
                                        << QString::number(signal),
                     env);
    QVERIFY(run.Started());
    const QByteArray said = run.ReadAll(60000);
    QCOMPARE(run.Wait(5000), 0);
    QCOMPARE(QString::fromLocal8Bit(said).split(u'\n', Qt::SkipEmptyParts),
             QStringList({"locked by the program", QString("ended with %1").arg(signal == 0 ? 1 : 128 + signal),
                          "left in the lock folder: "}));
}

void TestDesktop::textNotClippedWhenScaled_data()
{
    QTest::addColumn<QString>("scale");
    QTest::newRow("1x") << "1";
    QTest::newRow("1.5x") << "1.5";
    QTest::newRow("2x") << "2";
}

void TestDesktop::textNotClippedWhenScaled()
{
    QFETCH(QString, scale);
    const QImage window = GrabWindow({{"QT_SCALE_FACTOR", scale}});
    QVERIFY(!window.isNull());
    const qreal ratio = scale.toDouble();
    // Label1's last pixel column holds no ink: the text ends inside it.
    const QRect label = f->form->Label1->geometry();
    const int x = int(std::ceil((label.right() + 1) * ratio)) - 1;
    for (int y = int(label.top() * ratio); y < int((label.bottom() + 1) * ratio); ++y)
        QVERIFY2(qGray(window.pixel(x, y)) > 160, qPrintable(QString("ink at %1,%2").arg(x).arg(y)));
}

void TestDesktop::crispAtEveryScale_data()
{
    QTest::addColumn<QString>("scale");
    for (const char* scale : {"1", "1.25", "1.5", "1.75", "2"})
        QTest::newRow(qPrintable(QString("%1 %").arg(QString(scale).toDouble() * 100))) << scale;
}

// At the scales desktops offer, 125 % to 200 %, the window is that much
// larger, and every box and frame lies on whole device pixels.
void TestDesktop::crispAtEveryScale()
{
    QFETCH(QString, scale);
    const qreal s = scale.toDouble();
    const QImage window = GrabWindow({{"QT_SCALE_FACTOR", scale}});
    QVERIFY(!window.isNull());
    QCOMPARE(window.size(), QSize(qRound(f->form->width() * s), qRound(f->form->height() * s)));
    const QStringList seams = SeamsIn(window, s, *f->form);
    QVERIFY2(seams.isEmpty(), qPrintable(seams.join(u'\n')));
}

void TestDesktop::focusIsVisible_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("dark");
    for (const bool dark : {false, true}) {
        for (const char* control : {"ScrollBar1", "ComboPort", "ComboIP", "ComboDelay1", "Button1", "Button8"})
            QTest::addRow("%s%s", control, dark ? ", dark palette" : "") << control << dark;
    }
}

// Focus seen at a glance on every control that takes it: a mark at least
// 2 px wide all round (as much as a 2 px ring one pixel inside the edge),
// every pixel of it 3:1 or more against how it looked without focus.
void TestDesktop::focusIsVisible()
{
    QFETCH(QString, control);
    QFETCH(bool, dark);
    const DarkPalette palette(dark);
    FormFixture g;
    QVERIFY(g.Show());
    g.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(g.form.get()));
    auto* widget = g.form->findChild<QWidget*>(control);
    QVERIFY(widget);
    QWidget* elsewhere = widget == g.form->Label1 || control.startsWith("Button")
        ? static_cast<QWidget*>(g.form->ScrollBar8)
        : g.form->Button8;
    elsewhere->setFocus();
    const QImage before = widget->grab().toImage();
    widget->setFocus();
    QVERIFY(widget->hasFocus());
    const QImage after = widget->grab().toImage();
    int marked = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            marked += ContrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3;
    const int ring = 4 * (widget->width() + widget->height()) - 32;
    qInfo("%d pixels change 3:1 or more; a 2 px ring is %d", marked, ring);
    QVERIFY2(marked >= ring, qPrintable(QString("%1 pixels marked, a 2 px ring is %2").arg(marked).arg(ring)));
}

void TestDesktop::fieldsReadableOnAnyPalette_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("dark");
    for (const bool dark : {false, true}) {
        const char* theme = dark ? ", dark palette" : "";
        QTest::addRow("port%s", theme) << "ComboPort" << "COM16" << QColor(222, 252, 254) << dark;
        QTest::addRow("address%s", theme) << "ComboIP" << "  B" << QColor(222, 252, 254) << dark;
        QTest::addRow("delay%s", theme) << "ComboDelay1" << "  20" << QColor(255, 255, 227) << dark;
    }
}

// The fields keep their fixed light colours on a dark desktop: their text
// (4.5:1), arrow and border (3:1) must still stand out from them.
void TestDesktop::fieldsReadableOnAnyPalette()
{
    QFETCH(QString, list);
    QFETCH(QString, entry);
    QFETCH(QColor, colour);
    QFETCH(bool, dark);
    const DarkPalette palette(dark);
    FormFixture g;
    QVERIFY(g.Show());
    auto* combo = g.form->findChild<QComboBox*>(list);
    QVERIFY(combo);
    if (auto* ports = qobject_cast<TPortComboBox*>(combo))
        ports->addEntry(entry);
    combo->setCurrentIndex(combo->findText(entry));
    QCOMPARE(combo->currentText(), entry);
    const QImage shown = combo->grab().toImage();
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QStyle* style = combo->style();
    const QRect text = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const QRect arrow = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
    const double textContrast = MostContrast(shown, text, colour);
    const double arrowContrast = MostContrast(shown, arrow, colour);
    const double borderContrast = MostContrast(shown, QRect(0, combo->height() / 2, 1, 1), colour);
    qInfo("text %.1f:1, arrow %.1f:1, border %.1f:1", textContrast, arrowContrast, borderContrast);
    QVERIFY2(textContrast >= 4.5, qPrintable(QString("text %1:1").arg(textContrast)));
    QVERIFY2(arrowContrast >= 3, qPrintable(QString("arrow %1:1").arg(arrowContrast)));
    QVERIFY2(borderContrast >= 3, qPrintable(QString("border %1:1").arg(borderContrast)));
}

void TestDesktop::closedFieldsShowEntriesWhole_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("widest");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("port") << "ComboPort" << "COM16" << QColor(222, 252, 254);
    QTest::newRow("address") << "ComboIP" << "  F" << QColor(222, 252, 254);
    QTest::newRow("delay") << "ComboDelay1" << " 255" << QColor(255, 255, 227);
}

void TestDesktop::closedFieldsShowEntriesWhole()
{
    QFETCH(QString, list);
    QFETCH(QString, widest);
    QFETCH(QColor, colour);
    auto* combo = f->form->findChild<QComboBox*>(list);
    QVERIFY(combo);
    if (auto* ports = qobject_cast<TPortComboBox*>(combo))
        ports->addEntry(widest);
    combo->setCurrentIndex(combo->findText(widest));
    QCOMPARE(combo->currentText(), widest);

    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QRect field
        = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    QVERIFY2(combo->fontMetrics().boundingRect(widest).width() <= field.width(),
             qPrintable(QString("%1 px of text in a %2 px field")
                            .arg(combo->fontMetrics().boundingRect(widest).width())
                            .arg(field.width())));

    // Flat in its exact colour: every pixel of the field that is not text.
    const QImage shown = combo->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    int exact = 0, other = 0;
    for (int y = field.top(); y <= field.bottom(); ++y) {
        const QColor c = shown.pixelColor(QPoint(field.right(), y) * ratio);
        (c == colour ? exact : other) += 1;
    }
    QVERIFY2(other == 0, qPrintable(QString("%1 pixels of the field's edge are not its colour").arg(other)));
    QVERIFY(exact > 0);
}

void TestDesktop::listsDropDownBounded_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("rows"); // entries the open list shows at once
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("address") << "ComboIP" << 17 << false;
    QTest::newRow("delay") << "ComboDelay1" << 8 << true;
}

void TestDesktop::listsDropDownBounded()
{
    QFETCH(QString, list);
    QFETCH(int, rows);
    QFETCH(bool, scrolls);
    auto* combo = f->form->findChild<QComboBox*>(list);
    combo->setCurrentIndex(combo->count() / 2);
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QTRY_VERIFY(view->isVisible());
    const int rowHeight = view->sizeHintForRow(0);
    QCOMPARE(rowHeight, 13);
    QCOMPARE(view->viewport()->height() / rowHeight, rows);
    QCOMPARE(view->verticalScrollBar()->maximum() > 0, scrolls);
    // The chosen entry is among those shown.
    QVERIFY(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));
    combo->hidePopup();
}

void TestDesktop::typeAhead_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    for (bool open : {false, true}) {
        const char* state = open ? "open" : "closed";
        QTest::addRow("%s address B", state) << "ComboIP" << open << "B" << "  B";
        QTest::addRow("%s address b", state) << "ComboIP" << open << "b" << "  B";
        QTest::addRow("%s address 7", state) << "ComboIP" << open << "7" << "  7";
        QTest::addRow("%s delay 20", state) << "ComboDelay1" << open << "20" << "  20";
        QTest::addRow("%s delay 255", state) << "ComboDelay1" << open << "255" << " 255";
        QTest::addRow("%s delay 2", state) << "ComboDelay1" << open << "2" << "   2";
    }
}

void TestDesktop::typeAhead()
{
    QFETCH(QString, list);
    QFETCH(bool, open);
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    auto* combo = f->form->findChild<QComboBox*>(list);
    QWidget* target = combo;
    if (open) {
        combo->showPopup();
        QTRY_VERIFY(combo->view()->isVisible());
        target = combo->view();
    }
    QTest::keyClicks(target, typed);
    if (open) {
        QCOMPARE(combo->view()->currentIndex().data().toString(), chosen);
        QTest::keyClick(target, Qt::Key_Return);
    }
    QCOMPARE(combo->currentText(), chosen);
}

void TestDesktop::screenReader_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("slider") << "ScrollBar3" << int(QAccessible::Slider) << "Channel 3 position"
                            << "Chang Position Servo";
    QTest::newRow("center") << "Button8" << int(QAccessible::Button) << "Center channel 8" << "Set servo center";
    QTest::newRow("readout") << "Panel5" << int(QAccessible::StaticText) << "CH #5 151" << "";
    QTest::newRow("port list") << "ComboPort" << int(QAccessible::ComboBox) << "Com Port" << "Set Com Port";
    QTest::newRow("address list") << "ComboIP" << int(QAccessible::ComboBox) << "ID Address" << "Set IP Address Board";
    QTest::newRow("delay list") << "ComboDelay1" << int(QAccessible::ComboBox) << "Delay Time" << "Delay Step Servo";
    QTest::newRow("delay frame") << "GroupBox13" << int(QAccessible::Grouping) << "Delay Time" << "";
    QTest::newRow("channel frame") << "GroupBox2" << int(QAccessible::Grouping) << "CH #2" << "";
}

void TestDesktop::screenReader()
{
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    auto* widget = f->form->findChild<QWidget*>(control);
    QVERIFY(widget);
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(seen);
    QCOMPARE(int(seen->role()), role);
    QCOMPARE(seen->text(QAccessible::Name), name);
    QCOMPARE(seen->text(QAccessible::Description), description);
}

void TestDesktop::sliderValueIsServoPosition()
{
    ChooseDelay(*f);
    TServoScrollBar* bar = f->form->ScrollBar1;
    QAccessibleValueInterface* value = QAccessible::queryAccessibleInterface(bar)->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toInt(), 151);
    QCOMPARE(value->minimumValue().toInt(), 50);
    QCOMPARE(value->maximumValue().toInt(), 250);
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Value), QString("151"));
    // Set by an assistive tool, it moves the slider as a person would.
    value->setCurrentValue(200);
    QCOMPARE(bar->value(), 100);
    QCOMPARE(f->form->Panel1->text(), QString("200"));
    QCOMPARE(QAccessible::queryAccessibleInterface(f->form->Panel1)->text(QAccessible::Name), QString("CH #1 200"));
    QCOMPARE(f->boxes.size(), 1); // no port open: reported as any step is
}

void TestDesktop::followsDarkPreference_data()
{
    QTest::addColumn<int>("preference");
    QTest::addColumn<int>("answerDelayMs");
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark preferred") << 1 << 0 << true;
    QTest::newRow("no preference") << 0 << 0 << false;
    QTest::newRow("light preferred") << 2 << 0 << false;
    QTest::newRow("no portal") << -1 << 0 << false;
    // Longer than a window may wait to show: its answer comes after it.
    QTest::newRow("dark preferred, the portal slow to start") << 1 << 2500 << true;
}

// GNOME says it prefers dark only through the desktop portal: the window
// follows, at start and as the user switches, and goes back to the colours
// it had.
void TestDesktop::followsDarkPreference()
{
    QFETCH(int, preference);
    QFETCH(int, answerDelayMs);
    QFETCH(bool, dark);
    if (!WhyNoBusOfOurOwn().isEmpty())
        QSKIP(qPrintable(WhyNoBusOfOurOwn()));
    const DarkPalette restored(false); // whatever happens here
    StandInPortal portal(preference, answerDelayMs);
    QVERIFY(portal.Bus().isConnected());
    TColourScheme scheme(portal.Bus());
    // Compared once the portal has answered, or the look-up has failed:
    // until then the window has the colours it started with.
    QTRY_VERIFY_WITH_TIMEOUT(scheme.Settled(), answerDelayMs + 5000);
    QCOMPARE(scheme.Dark(), dark);
    QCOMPARE(DarkBackground(f->form.get()), dark);
    if (preference < 0)
        return;
    // Switched while the window is open, and back.
    portal.Prefer(dark ? 0 : 1);
    QTRY_COMPARE(scheme.Dark(), !dark);
    QTRY_COMPARE(DarkBackground(f->form.get()), !dark);
    portal.Prefer(preference);
    QTRY_COMPARE(scheme.Dark(), dark);
    QTRY_COMPARE(DarkBackground(f->form.get()), dark);
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
