#include "ChildProcess.h"
#include "ComPort.h"
#include "DriverModel.h"
#include "FailureText.h"
#include "OtherProgram.h"
#include "PortHolder.h"
#include "PseudoTerminal.h"
#include "ServoCommand.h"
#include "SystemErrors.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>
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

    const ServoCommand commands[] = {{0, 1, 50, 20}, {1, 2, 51, 20}, {2, 3, 52, 20}, {3, 4, 53, 20},
                                     {4, 5, 54, 20}, {5, 6, 55, 20}, {6, 7, 56, 20}, {7, 8, 57, 20}};
    QString failure;
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    for (; sent < int(std::size(commands)) && failure.isEmpty(); ++sent)
        failure = FailureText([&] { SendServoCommand(port, commands[sent]); });
    const qint64 ms = clock.elapsed();
    qInfo("%s: %.2f ms per command", DriverName(driver), double(clock.nsecsElapsed()) / 1e6 / sent);

    if (stalls) {
        // The first byte is taken and never leaves: the command fails there,
        // once the write time-out has passed.
        QCOMPARE(failure, QString("Write timed out (win error code: 110)"));
        QCOMPARE(sent, 1);
        QVERIFY2(ms >= 1050, qPrintable(QString("gave up after %1 ms").arg(ms)));
        // The byte may have reached the board before the adapter stalled.
        QVERIFY(far.ReadAvailable().size() <= 1);
    } else {
        QCOMPARE(failure, QString());
        QCOMPARE(far.Read(32).toHex(' '),
                 QByteArray("00 01 32 14 01 02 33 14 02 03 34 14 03 04 35 14 "
                            "04 05 36 14 05 06 37 14 06 07 38 14 07 08 39 14"));
        // Every byte went as soon as the driver said it had left: one that
        // overcounts or keeps a stale transmitter flag must not make the
        // link wait on until its time-out.
        QCOMPARE(model.AskedAfterGone(), 0);
    }

    const uint8_t bytes[4] = {1, 2, 3, 4};
    const int written = port.Write(bytes, 4);
    QVERIFY2(written >= 0 && written <= 4, qPrintable(QString("Write returned %1").arg(written)));
    QCOMPARE(written, stalls ? 0 : 4);
}

void TestDrivers::probeListsAdapters_data()
{
    QTest::addColumn<Driver>("driver");
    for (Driver d :
         {Driver::Pty, Driver::Uart, Driver::Ftdi, Driver::Cp210x, Driver::CdcAcm, Driver::Stalled, Driver::Full})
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

    if (!pulled && geteuid() != 0)
        QSKIP("another program cannot open a port this one holds (only root can)");
    // The other program is ready before the write, and takes the port once
    // the adapter has stalled, long before the write times out.
    ChildProcess other({QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("read go && exec \"$0\" hold \"$1\""), QStringLiteral(PORT_HELPER),
                        dir.filePath("COM1")});
    bool stalled = false;
    QString held;
    std::thread meanwhile([&] {
        stalled = model.WaitUntilStalled(5000);
        if (pulled) {
            far.Vanish();
        } else {
            other.Say("go\n");
            held = QString::fromLatin1(other.ReadLine(5000).trimmed());
        }
    });
    const QString failure = FailureText([&] { SendServoCommand(port, {1, 2, 150, 20}); });
    meanwhile.join();
    QVERIFY(stalled);
    if (!pulled)
        QCOMPARE(held, QString("held"));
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

QTEST_GUILESS_MAIN(TestDrivers)
#include "tst_drivers.moc"
