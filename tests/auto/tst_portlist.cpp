#include "FormFixture.h"
#include "OffscreenWithoutDisplay.h"
#include "PortComboBox.h"
#include "PortHolder.h"
#include "ServoScrollBar.h"
#include "SystemErrors.h"

#include <QAbstractItemView>
#include <QTest>

#ifndef _WIN32
#include "OtherProgram.h"
#endif

namespace {

// A slider step with a delay chosen: it reaches the port if one is open.
void StepWithDelay(FormFixture& f)
{
    ChooseDelay(f);
    Step(f);
}

// What the list says of the device plugged in under `port`: on Linux, where
// the name's link leads as well.
QString Description(FormFixture& f, const QString& port, const QString& node)
{
#ifdef _WIN32
    Q_UNUSED(node);
    return port + ": " + f.DevicePath(port);
#else
    return port + ": " + f.DevicePath(port) + " → " + node;
#endif
}

#ifdef _WIN32
// Windows lets one opener have a port: that is all another program can do.
enum class Hold { OpenElsewhere };
class OtherHold {
public:
    OtherHold(const QString& devicePath, Hold)
        : m_holder(devicePath)
    {
    }
    bool Holding() const { return m_holder.Holding(); }

private:
    PortHolder m_holder;
};
#endif

// How a port comes to be chosen.
enum class Choice { Pick, ArrowFromAnother, PickAgain };

} // namespace

class TestPortList : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstDropDownListsFreePorts();
    void entriesSayWhatTheyLeadTo();
    void stepReachesChosenPort_data();
    void stepReachesChosenPort();
    void dropDownAgainClosesLink();
    void portsComeAndGo();
    void sortedByText();
    void heldPortNotListed_data();
    void heldPortNotListed();
    void onlyCom1ToCom16();
    void failedPick_data();
    void failedPick();

private:
    std::unique_ptr<FormFixture> f;
};

void TestPortList::init()
{
    f = std::make_unique<FormFixture>();
    QVERIFY(f->Show());
}

void TestPortList::cleanup()
{
    f.reset();
}

void TestPortList::firstDropDownListsFreePorts()
{
    f->Plug("COM1");
    f->Plug("COM3");
    DropDown(*f);
    QVERIFY(f->form->ComboPort->view()->isVisible());
    QCOMPARE(Entries(f->form->ComboPort), QStringList({"COM1", "COM3"}));
    QCOMPARE(f->form->ComboPort->currentText(), QString());
    // The link takes the empty shown text; COM1 was never opened.
    QCOMPARE(f->form->ComPort1.Port(), std::string());
    QVERIFY(!f->form->ComPort1.Connected());
    QVERIFY(f->boxes.isEmpty());
}

// Two adapters told apart: each entry's tooltip, and what a screen reader
// says of it, name the device it leads to. The field keeps its own hint.
void TestPortList::entriesSayWhatTheyLeadTo()
{
    const QString node1 = f->Plug("COM1").Node();
    const QString node5 = f->Plug("COM5").Node();
    DropDown(*f);
    TPortComboBox* list = f->form->ComboPort;
    QCOMPARE(Entries(list), QStringList({"COM1", "COM5"}));
    const QString first = Description(*f, "COM1", node1);
    const QString second = Description(*f, "COM5", node5);
    QCOMPARE(list->itemData(0, Qt::ToolTipRole).toString(), first);
    QCOMPARE(list->itemData(0, Qt::AccessibleDescriptionRole).toString(), first);
    QCOMPARE(list->itemData(1, Qt::ToolTipRole).toString(), second);
    QCOMPARE(list->toolTip(), QString("Set Com Port"));

    // Another adapter under the same name: the next drop-down says so.
    f->Unplug("COM1");
    const QString replugged = f->Plug("COM1").Node();
    DropDown(*f);
    QCOMPARE(list->itemData(0, Qt::ToolTipRole).toString(), Description(*f, "COM1", replugged));
}

Q_DECLARE_METATYPE(Choice)

void TestPortList::stepReachesChosenPort_data()
{
    QTest::addColumn<Choice>("choice");
    QTest::newRow("picked from the list") << Choice::Pick;
    QTest::newRow("arrow key from another port") << Choice::ArrowFromAnother;
    QTest::newRow("same entry picked again") << Choice::PickAgain;
}

void TestPortList::stepReachesChosenPort()
{
    QFETCH(Choice, choice);
    PseudoTerminal& com1 = f->Plug("COM1");
    PseudoTerminal& com3 = f->Plug("COM3");
    switch (choice) {
    case Choice::Pick:
        Pick(*f, "COM3");
        break;
    case Choice::ArrowFromAnother:
        Pick(*f, "COM1");
        QVERIFY(f->form->ComPort1.Connected());
        QTest::keyClick(f->form->ComboPort, Qt::Key_Down);
        break;
    case Choice::PickAgain:
        Pick(*f, "COM3");
        DropDown(*f);
        QVERIFY(!f->form->ComPort1.Connected());
        Pick(*f, "COM3");
        break;
    }
    QCOMPARE(f->form->ComboPort->currentText(), QString("COM3"));
    QVERIFY(f->form->ComPort1.Connected());
    QCOMPARE(f->form->ComPort1.Port(), std::string("COM3"));
    // The other port is free; the chosen one is this program's alone
    // wherever the system turns a second opener away.
    QVERIFY(OthersCanHave(f->DevicePath("COM1")));
    QCOMPARE(OthersCanHave(f->DevicePath("COM3")), !SecondOpenerRefused(f->DevicePath("COM1")));

    StepWithDelay(*f);
    QCOMPARE(Hex(com3.Read(4)), QString("00 01 96 01"));
    QCOMPARE(com1.ReadAvailable(), QByteArray());
    QVERIFY(f->boxes.isEmpty());
}

void TestPortList::dropDownAgainClosesLink()
{
    f->Plug("COM3");
    Pick(*f, "COM3");
    QVERIFY(f->form->ComPort1.Connected());

    DropDown(*f);
    QVERIFY(!f->form->ComPort1.Connected());
    QCOMPARE(Entries(f->form->ComboPort), QStringList({"COM3"}));
    QCOMPARE(f->form->ComboPort->currentText(), QString("COM3"));

    // Closed without a pick: the link stays closed.
    f->form->ComboPort->hidePopup();
    QVERIFY(!f->form->ComPort1.Connected());
    StepWithDelay(*f);
    QCOMPARE(f->boxes.size(), 1);
    QCOMPARE(f->boxes[0].second, Failure("WriteFile function failed", SystemErrors::kClosed));
}

void TestPortList::portsComeAndGo()
{
    f->Plug("COM2");
    f->Plug("COM4");
    Pick(*f, "COM4");
    QVERIFY(f->form->ComPort1.Connected());

    f->Unplug("COM4");
    f->Plug("COM3");
    DropDown(*f);
    QCOMPARE(Entries(f->form->ComboPort), QStringList({"COM2", "COM3"}));
    // The chosen port went away: nothing is chosen, and that was no pick.
    QCOMPARE(f->form->ComboPort->currentIndex(), -1);
    QCOMPARE(f->form->ComboPort->currentText(), QString());
    QVERIFY(!f->form->ComPort1.Connected());
    QVERIFY(f->boxes.isEmpty());

    Pick(*f, "COM3");
    QVERIFY(f->form->ComPort1.Connected());
    QCOMPARE(f->form->ComPort1.Port(), std::string("COM3"));
}

void TestPortList::sortedByText()
{
    f->Plug("COM10");
    DropDown(*f);
    f->form->ComboPort->hidePopup();
    f->Plug("COM2");
    f->Plug("COM16");
    f->Plug("COM1");
    DropDown(*f);
    QCOMPARE(Entries(f->form->ComboPort), QStringList({"COM1", "COM10", "COM16", "COM2"}));
}

Q_DECLARE_METATYPE(Hold)

void TestPortList::heldPortNotListed_data()
{
    QTest::addColumn<Hold>("hold");
    QTest::addColumn<bool>("held");
    QTest::newRow("open in another process") << Hold::OpenElsewhere << true;
#ifndef _WIN32
    QTest::newRow("locked") << Hold::Flock << true;
    QTest::newRow("lock file of a live process") << Hold::LiveLockFile << true;
    QTest::newRow("stale lock file") << Hold::StaleLockFile << false;
#endif
}

void TestPortList::heldPortNotListed()
{
    QFETCH(Hold, hold);
    QFETCH(bool, held);
    f->Plug("COM1");
    f->Plug("COM2");
    if (held && !SecondOpenerRefused(f->DevicePath("COM2")))
        QSKIP("this system lets a second opener have a port");
    DropDown(*f);
    QCOMPARE(Entries(f->form->ComboPort), QStringList({"COM1", "COM2"}));
    {
        const OtherHold other(f->DevicePath("COM2"), hold);
        QVERIFY(other.Holding());
        // Picked from the list as it was: the other program keeps the port.
        Pick(*f, "COM2");
        QCOMPARE(f->form->ComPort1.Connected(), !held);
        const QStringList shown = f->boxes.isEmpty() ? QStringList() : QStringList{f->boxes[0].second};
        QCOMPARE(shown, held ? QStringList{Failure("Unable to open com port", SystemErrors::kHeld)} : QStringList());

        DropDown(*f);
        QCOMPARE(Entries(f->form->ComboPort), held ? QStringList({"COM1"}) : QStringList({"COM1", "COM2"}));
        f->form->ComboPort->hidePopup();
    }
    DropDown(*f);
    // The probe let go of every port it opened.
    QVERIFY(OthersCanHave(f->DevicePath("COM1")));
}

void TestPortList::onlyCom1ToCom16()
{
    f->Plug("COM16");
    f->Plug("COM17");
    DropDown(*f);
    QCOMPARE(Entries(f->form->ComboPort), QStringList({"COM16"}));
}

void TestPortList::failedPick_data()
{
    QTest::addColumn<bool>("heldByOther");
    QTest::addColumn<QString>("text");
    QTest::newRow("held by another program") << true << Failure("Unable to open com port", SystemErrors::kHeld);
    QTest::newRow("unplugged") << false << Failure("Unable to open com port", SystemErrors::kNoDevice);
}

void TestPortList::failedPick()
{
    QFETCH(bool, heldByOther);
    QFETCH(QString, text);

    f->Plug("COM1");
    if (heldByOther && !SecondOpenerRefused(f->DevicePath("COM1")))
        QSKIP("this system lets a second opener have a port");
    DropDown(*f);
    std::unique_ptr<PortHolder> holder;
    if (heldByOther)
        holder = std::make_unique<PortHolder>(f->DevicePath("COM1"));
    else
        f->Unplug("COM1");
    Pick(*f, "COM1");
    QCOMPARE(f->boxes.size(), 1);
    QCOMPARE(f->boxes[0].first, QString("torvane-servo"));
    QCOMPARE(f->boxes[0].second, text);
    QCOMPARE(f->form->ComboPort->currentText(), QString("COM1"));
    QVERIFY(!f->form->ComPort1.Connected());
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("torvane-servo");
    TestPortList test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_portlist.moc"
