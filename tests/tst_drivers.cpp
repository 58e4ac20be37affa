#include "CloseNowPosix.h"
#include "ComPort.h"
#include "DriverModel.h"
#include "FailureText.h"
#include "OtherProgram.h"
#include "PortHolder.h"
#include "PseudoTerminal.h"
#include "ServoCommand.h"
#include "SystemErrors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <sys/signalfd.h>
#include <unistd.h>

// The link on the drivers behind real adapters, each modelled on a
// pseudo-terminal by what it answers about bytes still on their way.
class TestDrivers : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void probeListsAdapters_data();
    void probeListsAdapters();
    void purgeRefused_data();
    void purgeRefused();
    void lostAtReopen_data();
    void lostAtReopen();
    void settingsRefused_data();
    void settingsRefused();
    void closeSignalTakenBack_data();
    void closeSignalTakenBack();
    void closeSignalLeftToItsReader();
};

Q_DECLARE_METATYPE(Driver)

void TestDrivers::commands_data()
{
    QTest::addColumn<Driver>("driver");
    QTest::addColumn<bool>("stalls");
    for (Driver d : {Driver::Pty, Driver::Uart, Driver::Ftdi, Driver::Cp210x, Driver::CdcAcm})
        QTest::newRow(DriverName(d)) << d << false;
    QTest::newRow(DriverName(Driver::Stalled)) << Driver::Stalled << true;
    // The bytes a write gave up on are not counted as written, whether the
    // driver took them or refused them.
    QTest::newRow(DriverName(Driver::Full)) << Driver::Full << true;
}

void TestDrivers::commands()
{
    QFETCH(Driver, driver);
    QFETCH(bool, stalls);

    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const DriverModel model(far.Slave(), driver);
    TComPort port(PortsIn(dir, 1));
    port.Open();

    constexpr int kCommands = 8;
    QByteArray expected;
    QString failure;
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    for (; sent < kCommands && failure.isEmpty(); ++sent) {
        const ServoCommand command{uint8_t(sent), uint8_t(1 + sent), uint8_t(50 + sent), 20};
        try {
            SendServoCommand(port, command);
            expected += QByteArray::fromHex(QByteArray::number(sent, 16).rightJustified(2, '0'))
                + char(1 + sent) + char(50 + sent) + char(20);
        } catch (const EComPort& e) {
            failure = QString::fromStdString(e.Message());
        }
    }
    const qint64 ms = clock.elapsed();
    qInfo("%s: %.2f ms per command", DriverName(driver), double(clock.nsecsElapsed()) / 1e6 / sent);

    if (stalls) {
        // The first byte is taken and never leaves: the command fails there,
        // once the write time-out has passed.
        QCOMPARE(failure, QString("Write timed out (win error code: 110)"));
        QCOMPARE(sent, 1);
        QVERIFY2(ms >= 1050 && ms < 3000, qPrintable(QString("gave up after %1 ms").arg(ms)));
        // The byte may have reached the board before the adapter stalled.
        QVERIFY(far.ReadAvailable().size() <= 1);
    } else {
        QCOMPARE(failure, QString());
        QCOMPARE(far.Read(expected.size()), expected);
        // Far below the write time-out: a driver that overcounts or a stale
        // transmitter flag must not make every byte wait it out.
        QVERIFY2(ms < kCommands * 100, qPrintable(QString("%1 ms for %2 commands").arg(ms).arg(kCommands)));
    }

    const uint8_t bytes[4] = {1, 2, 3, 4};
    const int written = port.Write(bytes, 4);
    QVERIFY2(written >= 0 && written <= 4, qPrintable(QString("Write returned %1").arg(written)));
    QCOMPARE(written, stalls ? 0 : 4);
}

void TestDrivers::probeListsAdapters_data()
{
    QTest::addColumn<Driver>("driver");
    for (Driver d : {Driver::Pty, Driver::Uart, Driver::Ftdi, Driver::Cp210x, Driver::CdcAcm, Driver::Stalled, Driver::Full})
        QTest::newRow(DriverName(d)) << d;
}

// USB serial drivers report no UART type for ports that are really there;
// only an empty built-in UART slot (tested in the virtual machine) is left out.
void TestDrivers::probeListsAdapters()
{
    QFETCH(Driver, driver);
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const DriverModel model(far.Slave(), driver);
    TComPort port(PortsIn(dir, 1));
    QCOMPARE(port.AvailablePorts().size(), size_t(1));
}

void TestDrivers::purgeRefused_data()
{
    QTest::addColumn<bool>("viaSetPort");
    QTest::newRow("Close") << false;
    QTest::newRow("SetPort to another port") << true;
}

// Closing lets go of the device whatever the driver answers, and reports
// the failure after that: a port kept open would stay busy until the
// program ends, and a new name must not stand for the old port.
void TestDrivers::purgeRefused()
{
    QFETCH(bool, viaSetPort);
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    PseudoTerminal other(dir.filePath("COM2"));
    TComPort port(PortsIn(dir, 2));
    port.SetPort("COM1");
    port.Open();
    {
        const DriverModel model(far.Slave(), Driver::NoPurge);
        QCOMPARE(FailureText([&] { viaSetPort ? port.SetPort("COM2") : port.Close(); }),
                 QString("PurgeComm function failed (win error code: 22)"));
    }
    QVERIFY(!port.Connected());
    QCOMPARE(port.Port(), std::string(viaSetPort ? "COM2" : "COM1"));
    QVERIFY(OthersCanHave(dir.filePath("COM1")));

    port.Open();
    SendServoCommand(port, {1, 2, 150, 20});
    QCOMPARE((viaSetPort ? other : far).Read(4), QByteArray::fromHex("01029614"));
}

void TestDrivers::lostAtReopen_data()
{
    QTest::addColumn<bool>("pulled");
    QTest::addColumn<QString>("expected");
    QTest::newRow("taken by another program") << false << Failure("Unable to open com port", SystemErrors::kHeld);
    QTest::newRow("pulled out") << true << Failure("Unable to open com port", SystemErrors::kNoDevice);
}

// A write on a stalled adapter times out, and the port is closed and opened
// again to call back what the adapter took. When it cannot be had again,
// the user hears why, not the time-out, and the port is let go.
void TestDrivers::lostAtReopen()
{
    QFETCH(bool, pulled);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const DriverModel model(far.Slave(), Driver::Stalled);
    TComPort port(PortsIn(dir, 1));
    port.Open();

    std::unique_ptr<OtherHold> other;
    std::thread meanwhile([&] {
        QTest::qSleep(300);
        if (pulled)
            far.Vanish();
        else
            other = std::make_unique<OtherHold>(dir.filePath("COM1"), Hold::OpenElsewhere);
    });
    const QString failure = FailureText([&] { SendServoCommand(port, {1, 2, 150, 20}); });
    meanwhile.join();
    if (other && !other->Holding())
        QSKIP("another program cannot open a port this one holds (only root can)");
    QCOMPARE(failure, expected);
    QVERIFY(!port.Connected());
}

void TestDrivers::settingsRefused_data()
{
    QTest::addColumn<Driver>("driver");
    for (Driver d : {Driver::KeepsXonXoff, Driver::KeepsParityCheck})
        QTest::newRow(DriverName(d)) << d;
}

// XON/XOFF would swallow the bytes 17 and 19 and parity checking would garble
// replies: a driver that keeps either on is caught when the line is read
// back, and the port is let go.
void TestDrivers::settingsRefused()
{
    QFETCH(Driver, driver);
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const DriverModel model(far.Slave(), driver);
    TComPort port(PortsIn(dir, 1));
    QCOMPARE(FailureText([&] { port.Open(); }), QString("SetCommState function failed (win error code: 22)"));
    QVERIFY(!port.Connected());
    QVERIFY(OthersCanHave(dir.filePath("COM1")));
}

enum class SignalUse { Default, Ignored, OwnHandler, Signalfd, ThreadBlocksAll, DefaultThenThreadBlocksAll };
Q_DECLARE_METATYPE(SignalUse)

namespace {

std::atomic<int> g_ownHandlerRuns{0};

// Whether /proc shows a worker's blocked signals as they are: an emulator
// (qemu-user) shows its own threads' there, and the link then cannot tell
// a worker's signals from those the program reads.
bool ThreadMasksShown()
{
    bool same = false;
    std::thread worker([&] {
        sigset_t here;
        sigfillset(&here);
        pthread_sigmask(SIG_BLOCK, &here, nullptr);
        pthread_sigmask(SIG_BLOCK, nullptr, &here);
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(gettid()));
        if (!status.open(QIODevice::ReadOnly))
            return;
        // Read whole: /proc's files say they are empty.
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("SigBlk:"))
                continue;
            const quint64 shown = line.mid(7).trimmed().toULongLong(nullptr, 16);
            same = true;
            for (int signal = 1; signal <= 64; ++signal)
                same = same && bool(shown >> (signal - 1) & 1) == (sigismember(&here, signal) == 1);
        }
    });
    worker.join();
    return same;
}

const char* const kMasksNotShown = "this emulator's /proc shows its own threads' signal masks, not the program's: "
                                   "a worker that blocks every signal closes plainly here";
void OwnHandler(int)
{
    ++g_ownHandlerRuns;
}

} // namespace

void TestDrivers::closeSignalTakenBack_data()
{
    QTest::addColumn<SignalUse>("use");
    QTest::newRow("set back to default") << SignalUse::Default;
    QTest::newRow("ignored") << SignalUse::Ignored;
    QTest::newRow("a handler of the program's own") << SignalUse::OwnHandler;
    QTest::newRow("blocked and read with signalfd") << SignalUse::Signalfd;
    // Not taken over: a worker thread that blocks every signal closes.
    QTest::newRow("closed on a thread that blocks every signal") << SignalUse::ThreadBlocksAll;
    // Another is taken then, on a worker that blocks every signal, as in a
    // program whose first port that worker opens.
    QTest::newRow("set back to default, then opened and closed on a thread that blocks every signal")
        << SignalUse::DefaultThenThreadBlocksAll;
}

// The program (a library, a plug-in) makes the signal that cut the last
// close short its own: the next close of a stalled line must neither kill
// it, nor wait the kernel's closing wait, nor touch what the program set up.
void TestDrivers::closeSignalTakenBack()
{
    QFETCH(SignalUse, use);
    if (use == SignalUse::DefaultThenThreadBlocksAll && !ThreadMasksShown())
        QSKIP(kMasksNotShown);
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const DriverModel model(far.Slave(), Driver::Stalled);
    TComPort port(PortsIn(dir, 1));
    // Opened (or only closed) on a worker that blocks every signal, or here.
    enum class Worker { None, Closes, OpensAndCloses };
    const auto stalledClose = [&](Worker worker) {
        if (worker != Worker::OpensAndCloses)
            port.Open();
        // A byte the adapter takes and never sends: the close waits for it.
        const char byte = 1;
        QElapsedTimer clock;
        if (worker == Worker::None) {
            if (write(far.Slave(), &byte, 1) != 1)
                return qint64(-1);
            clock.start();
            port.Close();
            return clock.elapsed();
        }
        std::thread thread([&] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            if (worker == Worker::OpensAndCloses)
                port.Open();
            if (write(far.Slave(), &byte, 1) == 1) {
                clock.start();
                port.Close();
            }
        });
        thread.join();
        return clock.isValid() ? clock.elapsed() : qint64(-1);
    };
    qint64 ms = stalledClose(Worker::None);
    QVERIFY2(ms >= 0 && ms < kClosingWaitMs / 5, qPrintable(QString("the first close took %1 ms").arg(ms)));
    const int taken = CloseSignal();
    QVERIFY(taken > 0);

    struct sigaction programs {};
    sigemptyset(&programs.sa_mask);
    programs.sa_handler = SIG_DFL;
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, taken);
    int reader = -1;
    constexpr int kQueued = 5;
    switch (use) {
    case SignalUse::Default:
    case SignalUse::DefaultThenThreadBlocksAll:
        break;
    case SignalUse::ThreadBlocksAll:
        break; // the signal is left alone; only the closing thread differs
    case SignalUse::Ignored:
        programs.sa_handler = SIG_IGN;
        break;
    case SignalUse::OwnHandler:
        g_ownHandlerRuns = 0;
        programs.sa_handler = OwnHandler;
        break;
    case SignalUse::Signalfd:
        QCOMPARE(pthread_sigmask(SIG_BLOCK, &just, nullptr), 0);
        reader = signalfd(-1, &just, SFD_NONBLOCK | SFD_CLOEXEC);
        QVERIFY(reader >= 0);
        for (int i = 0; i < kQueued; ++i)
            QCOMPARE(pthread_sigqueue(pthread_self(), taken, sigval{i}), 0);
        break;
    }
    if (use != SignalUse::ThreadBlocksAll)
        QCOMPARE(sigaction(taken, &programs, nullptr), 0);

    ms = stalledClose(use == SignalUse::ThreadBlocksAll              ? Worker::Closes
                      : use == SignalUse::DefaultThenThreadBlocksAll ? Worker::OpensAndCloses
                                                                     : Worker::None);
    QVERIFY2(ms >= 0 && ms < kClosingWaitMs / 5, qPrintable(QString("the close waited %1 ms").arg(ms)));
    if (use == SignalUse::ThreadBlocksAll) {
        QCOMPARE(CloseSignal(), taken);
        return;
    }
    QVERIFY(CloseSignal() != taken);
    struct sigaction now {};
    QCOMPARE(sigaction(taken, nullptr, &now), 0);
    QVERIFY(now.sa_handler == programs.sa_handler);
    if (use == SignalUse::OwnHandler)
        QCOMPARE(int(g_ownHandlerRuns), 0);
    if (use == SignalUse::Signalfd) {
        int read = 0;
        signalfd_siginfo info{};
        while (::read(reader, &info, sizeof info) == ssize_t(sizeof info))
            ++read;
        close(reader);
        sigset_t blocked;
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        QVERIFY(sigismember(&blocked, taken));
        QCOMPARE(pthread_sigmask(SIG_UNBLOCK, &just, nullptr), 0);
        QCOMPARE(read, kQueued);
    }
    signal(taken, SIG_DFL);
}

// Signals the program blocks in its main thread are its own to read
// (sigwait, signalfd): a worker that blocks every signal takes none of them
// for its closes, only one the program leaves free.
void TestDrivers::closeSignalLeftToItsReader()
{
    if (!ThreadMasksShown())
        QSKIP(kMasksNotShown);
    const int taken = CloseSignal();
    QVERIFY(taken > 0);
    signal(taken, SIG_DFL); // taken over: the next close chooses anew
    const int left = SIGRTMIN + 2;
    sigset_t read;
    sigemptyset(&read);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        if (s != left)
            sigaddset(&read, s);
    QCOMPARE(pthread_sigmask(SIG_BLOCK, &read, nullptr), 0);
    int chosen = 0;
    std::thread worker([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        chosen = CloseSignal();
    });
    worker.join();
    QCOMPARE(pthread_sigmask(SIG_UNBLOCK, &read, nullptr), 0);
    QCOMPARE(chosen, left);
}

QTEST_GUILESS_MAIN(TestDrivers)
#include "tst_drivers.moc"
