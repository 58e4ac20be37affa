/*
 * Works the form with mouse, keyboard and wheel input while its ports fail, and checks the bytes
 * that reach the pseudo-terminals against the message boxes that come up. Every test function and
 * data row gets its own FormFixture, built before it and destroyed after it. The directed tests
 * each provoke one kind of failure and require a single box for it. The random test mixes such
 * failures with ordinary use and balances the books after each action: position changes must equal
 * whole commands received plus failures reported.
 */
#include "FormFixture.h"
#include "OffscreenWithoutDisplay.h"
#include "PortComboBox.h"
#include "PortHolder.h"
#include "Selections.h"
#include "ServoScrollBar.h"
#include "SystemErrors.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <random>
#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#else
#include <QDir>
#endif

namespace {

// The threads this process has.
int ThreadCount()
{
#ifdef _WIN32
    // This kind of snapshot lists the threads of the whole system, whatever process id is passed,
    // so the loop has to pick out this process's own.
    const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 thread{};
    // Thread32First fails unless the size has been filled in beforehand.
    thread.dwSize = sizeof thread;
    int count = 0;
    for (BOOL more = Thread32First(all, &thread); more; more = Thread32Next(all, &thread))
        count += thread.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(all);
    return count;
#else
    // Linux keeps one directory per thread here. Without NoDotAndDotDot the count would be two too
    // high.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
#endif
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void farEndVanishes();
    void outputStalls();
    void gestureFailsOnce_data();
    void gestureFailsOnce();
    void randomActions();

private:
    // Null outside a running test. No box, picked port or slider position carries over from one
    // data row to the next.
    std::unique_ptr<FormFixture> f;
};

void TestFaults::init()
{
    f = std::make_unique<FormFixture>();
    // A failure here keeps QtTest from running the test body, so the tests can rely on a shown
    // window.
    QVERIFY(f->Show());
}

void TestFaults::cleanup()
{
    // Without this, init() would build the next window while the last one still existed, because
    // the assignment destroys the old fixture only after the new one is made.
    f.reset();
}

void TestFaults::farEndVanishes()
{
    f->Plug("COM1");
    Pick(*f, "COM1");
    ChooseDelay(*f);
    Step(*f);
    // The third byte is the position as the panels show it, 300 minus the slider's value: the step
    // takes the slider from 149 to 150, and 300 - 150 = 150 = 0x96.
    QCOMPARE(Hex(f->devices["COM1"]->Read(4)), QString("00 01 96 01"));

    // Counted while the link is open and has already carried a command, so that threads belonging
    // to normal work are not taken for leftovers.
    const int threads = ThreadCount();
    f->Unplug("COM1");
    Step(*f);
    QCOMPARE(f->boxes.size(), 1);
    QCOMPARE(f->boxes[0].second, Failure("WriteFile function failed", SystemErrors::kGone));

    // Nothing keeps running behind the window: no thread of the link's is
    // left (one that was under way before may end meanwhile).
    QTRY_VERIFY(ThreadCount() <= threads);

    // Opening the list after the loss must drop the port and leave the link closed, without a
    // second box for a failure already reported.
    DropDown(*f);
    QCOMPARE(Entries(f->form->ComboPort), QStringList());
    QVERIFY(!f->form->ComPort1.Connected());
    f->form->ComboPort->hidePopup();
    QCOMPARE(f->boxes.size(), 1);

    // Plugging in again makes a new device under the old name; the bytes must be read from this
    // one. The port also has to be picked again before steps go out.
    PseudoTerminal& back = f->Plug("COM1");
    Pick(*f, "COM1");
    QVERIFY(f->form->ComPort1.Connected());
    Step(*f);
    // The slider moved on even when its command was lost: 150, 151 (lost), 152. The next command
    // therefore carries 300 - 152 = 148 = 0x94, and the lost 0x95 is not sent later.
    QCOMPARE(Hex(back.Read(4)), QString("00 01 94 01"));
    QCOMPARE(f->boxes.size(), 1);
}

void TestFaults::outputStalls()
{
    PseudoTerminal& board = f->Plug("COM1");
    Pick(*f, "COM1");
    ChooseDelay(*f);
    // Stalled only after the port has been opened and the delay chosen, so that the step's write
    // is the first thing to meet the stall.
    board.SuspendOutput(true);

    Step(*f);
    QCOMPARE(f->boxes.size(), 1);
    QCOMPARE(f->boxes[0].second, Failure("Write timed out", SystemErrors::kTimedOut));

    board.SuspendOutput(false);
    Step(*f);
    QCOMPARE(Hex(board.Read(4)), QString("00 01 95 01"));
    // The command that timed out carried 0x96. It must not turn up late, before or after the new
    // one, or the servo would be sent to a position already reported as failed.
    QCOMPARE(board.ReadAvailable(), QByteArray());
    QCOMPARE(f->boxes.size(), 1);
}

// Ways to move a slider that would normally give a run of steps. Each must end at its first
// failing step, or the user would get one box per step.
enum class Gesture { Drag, HeldArrow, HeldTrough, HeldDownKey, HeldPageKey, WheelNotchesDown, WheelNotchesUp };

void TestFaults::gestureFailsOnce_data()
{
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<bool>("delayChosen");
    QTest::addColumn<QString>("text");
    // The readout after the one step the gesture takes from 149 (a drag's
    // first step moves the thumb 5 px, 12 positions).
    QTest::addColumn<QString>("readout");
    // The port is closed: with a delay chosen every step fails to write,
    // without one it fails before that.
    const QString writeFailure = Failure("WriteFile function failed", SystemErrors::kClosed);
    const QString noDelay("'' is not a valid integer value.");
    // The start of 149 is the slider's value, and the readout is 300 minus that value. Here the
    // drag gives 149 + 12 = 161, and 300 - 161 = 139.
    QTest::newRow("drag") << Gesture::Drag << true << writeFailure << "139";
    QTest::newRow("drag, no delay") << Gesture::Drag << false << noDelay << "139";
    QTest::newRow("held arrow") << Gesture::HeldArrow << true << writeFailure << "150";
    QTest::newRow("held arrow, no delay") << Gesture::HeldArrow << false << noDelay << "150";
    QTest::newRow("held in the trough") << Gesture::HeldTrough << true << writeFailure << "150";
    QTest::newRow("held arrow key") << Gesture::HeldDownKey << true << writeFailure << "150";
    QTest::newRow("held page key") << Gesture::HeldPageKey << true << writeFailure << "150";
    QTest::newRow("several wheel notches down") << Gesture::WheelNotchesDown << true << writeFailure << "150";
    // The only row that lowers the value: 149 - 1 = 148, so the readout is 152.
    QTest::newRow("several wheel notches up") << Gesture::WheelNotchesUp << true << writeFailure << "152";
}

void TestFaults::gestureFailsOnce()
{
    QFETCH(Gesture, gesture);
    QFETCH(bool, delayChosen);
    QFETCH(QString, text);
    QFETCH(QString, readout);
    if (delayChosen)
        ChooseDelay(*f);
    TServoScrollBar* bar = f->form->ScrollBar4;
    // Taken before the gesture, since the thumb moves with the value and the later mouse positions
    // are offsets from where it was pressed.
    const QPoint thumb = SubControlCenter(bar, QStyle::SC_ScrollBarSlider);
    QSignalSpy steps(bar, &QScrollBar::valueChanged);

    switch (gesture) {
    case Gesture::Drag:
        Mouse(bar, QEvent::MouseButtonPress, thumb, Qt::LeftButton);
        QVERIFY(bar->isSliderDown());
        // Twelve moves, of which only the first may change the value. The other eleven arrive with
        // the button still held, after the slider has let go.
        for (int dy = 5; dy <= 60; dy += 5) {
            Mouse(bar, QEvent::MouseMove, thumb + QPoint(0, dy), Qt::LeftButton);
            // Let go at the first failure, not at the release.
            QCOMPARE(bar->isSliderDown(), f->boxes.isEmpty());
        }
        // The release still comes, as it would from a real mouse, and must not add a step or a
        // box.
        Mouse(bar, QEvent::MouseButtonRelease, thumb + QPoint(0, 60), Qt::NoButton);
        break;
    case Gesture::HeldArrow:
    case Gesture::HeldTrough: {
        // The trough press lands 30 px below the thumb's centre, clear of the thumb, so that it
        // pages instead of starting a drag.
        const QPoint at = gesture == Gesture::HeldArrow ? SubControlCenter(bar, QStyle::SC_ScrollBarAddLine)
                                                        : thumb + QPoint(0, 30);
        Mouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
        // What is checked is that the slider does not go on stepping after
        // the failure: wait for a step that must not come, past the
        // auto-repeat's start (500 ms, Qt's) and six of its repeats (50 ms
        // each), so that a repeat would come even on a loaded machine. A
        // wrong step ends the wait at once; the count below says which.
        steps.wait(500 + 6 * 50);
        Mouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
        break;
    }
    case Gesture::HeldDownKey:
    case Gesture::HeldPageKey: {
        const Qt::Key key = gesture == Gesture::HeldDownKey ? Qt::Key_Down : Qt::Key_PageDown;
        Key(bar, key);
        // Ten auto-repeats follow the real press. They belong to the same gesture, so the failure
        // of the first step must silence them all.
        for (int i = 0; i < 10; ++i)
            Key(bar, key, true);
        break;
    }
    case Gesture::WheelNotchesDown:
    case Gesture::WheelNotchesUp:
        // Qt counts 120 units to a notch, so this is five notches, 600 units, with negative
        // turning down. Only one of the five steps may be taken.
        Wheel(bar, (gesture == Gesture::WheelNotchesUp ? 5 : -5) * 120);
        break;
    }
    QCOMPARE(f->boxes.size(), 1);
    QCOMPARE(f->boxes[0].second, text);
    QCOMPARE(steps.count(), 1);
    QVERIFY(!bar->isSliderDown());
    // The failed step is not taken back: the panel shows the new position although no command went
    // out.
    QCOMPARE(f->form->Panel4->text(), readout);

    // The next gesture works as usual, and ends at its own failure too.
    Key(bar, Qt::Key_Down);
    // A press that is not a repeat starts a new gesture, so it steps and fails once more. The
    // repeats after it must change neither count.
    QCOMPARE(steps.count(), 2);
    QCOMPARE(f->boxes.size(), 2);
    for (int i = 0; i < 5; ++i)
        Key(bar, Qt::Key_Down, true);
    QCOMPARE(steps.count(), 2);
    QCOMPARE(f->boxes.size(), 2);
}

// Thousands of actions a person (and a flaky cable) could take, in random
// order. TORVANE_SEED picks another sequence for longer runs by hand.
void TestFaults::randomActions()
{
    const QByteArray seedText = qgetenv("TORVANE_SEED");
    // The default is fixed, so that runs repeat. Text that is not a number becomes seed 0.
    const unsigned seed = seedText.isEmpty() ? 20261214u : seedText.toUInt();
    // Unset, unreadable, zero and negative values all give 3000 actions.
    const int actions
        = qEnvironmentVariableIntValue("TORVANE_ACTIONS") > 0 ? qEnvironmentVariableIntValue("TORVANE_ACTIONS") : 3000;
    qInfo("seed %u, %d actions", seed, actions);
    std::mt19937 random(seed);
    // Gives 0 to n - 1; n must be above zero. The generator's output is fixed by the standard,
    // while the library's distributions are not, so a seed replays the same numbers on every
    // platform.
    auto below = [&](int n) { return int(random() % unsigned(n)); };

    const QStringList ports = {"COM1", "COM2", "COM3", "COM4"};
    // COM4 starts unplugged, so picking a missing port can happen from the first action on.
    for (const QString& port : ports.mid(0, 3))
        f->Plug(port);
    // Kept by port name, because a device is lost when it is unplugged while its bytes must stay
    // in the balance.
    std::map<QString, QByteArray> received;
    std::map<QString, std::unique_ptr<PortHolder>> holders;
    std::map<QString, int> checked; // bytes already found to be whole commands
    auto drain = [&] {
        for (auto& [port, device] : f->devices)
            received[port] += device->ReadAvailable(0);
    };

    QList<QSignalSpy*> spies;
    for (int n = 1; n <= 8; ++n)
        spies << new QSignalSpy(f->form->ScrollBar(n), &QScrollBar::valueChanged);
    int centerRuns = 0;
    int runs = 0;
    int commands = 0;
    int sliderBoxes = 0;
    int seenBoxes = 0;
    const QStringList delays = DelayEntries();
    // The failures a position change may report: a delay that is empty or a single blank, or a
    // write to a port that is gone or closed. Each one counts in the balance.
    const QRegularExpression sliderFailure(
        QString(R"(^('( ?)' is not a valid integer value\.|WriteFile function failed \(win error code: (%1|%2)\))$)")
            .arg(SystemErrors::kGone)
            .arg(SystemErrors::kClosed));
    // A failed open goes with no position change, so these boxes are accepted but left out of the
    // balance.
    const QRegularExpression portFailure(QString(R"(^Unable to open com port \(win error code: (%1|%2)\)$)")
                                             .arg(SystemErrors::kNoDevice)
                                             .arg(SystemErrors::kHeld));

    for (int i = 0; i < actions; ++i) {
        const int channel = 1 + below(8);
        TServoScrollBar* bar = f->form->ScrollBar(channel);
        const QString port = ports[below(ports.size())];
        QString action;
        switch (below(14)) {
        case 0:
            action = "step";
            bar->triggerAction(below(2) ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
            break;
        case 1: {
            action = "drag";
            const QPoint thumb = SubControlCenter(bar, QStyle::SC_ScrollBarSlider);
            Mouse(bar, QEvent::MouseButtonPress, thumb, Qt::LeftButton);
            QPoint at = thumb;
            // Up to five moves of -20 to 20 px each. With none, it is a plain click on the thumb.
            for (int m = below(6); m > 0; --m) {
                at.ry() += below(41) - 20;
                Mouse(bar, QEvent::MouseMove, at, Qt::LeftButton);
            }
            Mouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
            break;
        }
        case 2:
            action = "home/end";
            Key(bar, below(2) ? Qt::Key_Home : Qt::Key_End);
            break;
        case 3:
            action = "page";
            Key(bar, below(2) ? Qt::Key_PageUp : Qt::Key_PageDown);
            break;
        case 4:
            action = "wheel";
            // From two notches down to two up, including an event of zero.
            Wheel(bar, (below(5) - 2) * 120);
            break;
        case 5:
            action = "center";
            // The button adds a run of its own, beyond what the slider's spy counts, unless the
            // slider is already at 150. The value has to be read before the click can change it.
            centerRuns += bar->value() != 150;
            QTest::mouseClick(f->form->Button(channel), Qt::LeftButton);
            break;
        case 6:
            action = "address";
            f->form->ComboIP->setCurrentIndex(below(f->form->ComboIP->count()));
            break;
        case 7:
        case 8:
            action = "delay";
            f->form->ComboDelay1->setCurrentIndex(below(delays.size()));
            break;
        case 9:
            action = "drop-down";
            DropDown(*f);
            f->form->ComboPort->hidePopup();
            break;
        case 10:
            action = "pick " + port;
            Pick(*f, port);
            break;
        case 11:
            // Picks from a list that may be out of date by now.
            action = "arrow key on the port list";
            QTest::keyClick(f->form->ComboPort, below(2) ? Qt::Key_Down : Qt::Key_Up);
            break;
        case 12:
            drain();
            if (f->devices.count(port)) {
                action = "unplug " + port;
                // Last chance to read this device: bytes left in it would vanish with it and the
                // balance would come out short.
                received[port] += f->devices[port]->ReadAvailable(0);
                f->Unplug(port);
            } else {
                action = "plug " + port;
                f->Plug(port);
            }
            break;
        case 13:
            if (holders.count(port)) {
                action = "other program lets go of " + port;
                holders.erase(port);
            } else {
                action = "other program takes " + port;
                auto holder = std::make_unique<PortHolder>(f->DevicePath(port));
                // Taking the port can fail, for instance when it is unplugged. Such a holder is
                // dropped at once, so an entry in the map means that the port is really held.
                if (holder->Holding())
                    holders[port] = std::move(holder);
            }
            break;
        }
        drain();
        const QString where = QString("action %1 (%2), seed %3").arg(i).arg(action).arg(seed);

        for (int n = 1; n <= 8; ++n)
            QVERIFY2(f->form->Panel(n)->text() == QString::number(300 - f->form->ScrollBar(n)->value()),
                     qPrintable(where));
        // Looks only at boxes added since the last action, so that none is counted twice.
        for (; seenBoxes < f->boxes.size(); ++seenBoxes) {
            const auto& [caption, text] = f->boxes[seenBoxes];
            QVERIFY2(caption == "torvane-servo", qPrintable(where));
            if (sliderFailure.match(text).hasMatch())
                ++sliderBoxes;
            else
                QVERIFY2(portFailure.match(text).hasMatch(), qPrintable(where + ": " + text));
        }
        // Rebuilt from the totals each time, since the spies keep every signal since the start.
        runs = centerRuns;
        for (QSignalSpy* spy : spies)
            runs += spy->count();
        commands = 0;
        for (const auto& entry : received) {
            const QString& device = entry.first;
            const QByteArray& bytes = entry.second;
            QVERIFY2(bytes.size() % 4 == 0, qPrintable(where + ": torn command at " + device));
            // Checks new bytes only, but counts them all: with 12 bytes received and 8 checked
            // before, one command is examined and three are counted.
            for (int b = checked[device]; b < bytes.size(); b += 4) {
                const auto byte = [&](int k) { return uint8_t(bytes[b + k]); };
                // The delay byte must be one the list offers. Entries are padded to four
                // characters, so 20 is looked up as two blanks and "20".
                QVERIFY2(byte(0) <= 15 && byte(1) >= 1 && byte(1) <= 8 && byte(2) >= 50 && byte(2) <= 250
                             && delays.contains(QString("%1").arg(byte(3), 4)),
                         qPrintable(where + ": " + Hex(bytes.mid(b, 4))));
            }
            checked[device] = int(bytes.size());
            commands += bytes.size() / 4;
        }
        // Every position change either went out whole or was reported once.
        QVERIFY2(
            commands + sliderBoxes == runs,
            qPrintable(
                where + QString(": %1 commands + %2 failures != %3 changes").arg(commands).arg(sliderBoxes).arg(runs)));
    }
    holders.clear();
    qDeleteAll(spies);
    qInfo("%d position changes: %d commands sent whole, %d reported; %d failed opens", runs, commands, sliderBoxes,
          int(f->boxes.size()) - sliderBoxes);
    // The balance would also hold if nothing was ever sent or nothing ever failed; this makes sure
    // that both happened. A run with very few actions may not get that far.
    QVERIFY(commands > 0 && sliderBoxes > 0);
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("torvane-servo");
    TestFaults test;
    // The offscreen platform warns on every popup it cannot raise; QtTest
    // would quietly end the random run after a few thousand of those.
    QStringList args = QCoreApplication::arguments();
    args << "-maxwarnings" << "0";
    return QTest::qExec(&test, args);
}
#include "tst_faults.moc"
