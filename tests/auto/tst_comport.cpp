#include "ChildProcess.h"
#include "ComPort.h"
#include "FailureText.h"
#include "ComPortLinux.h"
#include "LineSettingsPosix.h"
#include "PortNamesLinux.h"
#include "OtherProgram.h"
#include "PortHolder.h"
#include "PseudoTerminal.h"
#include "ServoCommand.h"
#include "SystemErrors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Something the link set up on open but a test changed behind its back:
// still there afterwards means the link did not open the port again.
void SetEcho(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    t.c_lflag |= ECHO;
    tcsetattr(fd, TCSANOW, &t);
}

bool EchoOn(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    return t.c_lflag & ECHO;
}

// One device plugged in as COM1 of four, and the link, closed.
struct Line {
    QTemporaryDir dir;
    PseudoTerminal far{dir.filePath("COM1")};
    TComPort port{PortsIn(dir, 4)};
};

} // namespace

class TestComPort : public QObject {
    Q_OBJECT

private slots:
    void systemPortNames_data();
    void systemPortNames();
    void builtInUarts_data();
    void builtInUarts();
    void lineSettingsOnOpen();
    void ownOpenIsExclusive();
    void closeLeavesSpeedZero();
    void inputDiscarded();
    void servoCommandBytesInOrder();
    void sameStateAgainDoesNothing_data();
    void sameStateAgainDoesNothing();
    void setPortNewNameReopens();
    void failures_data();
    void failures();
    void stalledOutputTimesOut();
    void timeOutKeepsWhatWasSent();
    void closeKeepsWhatWasSent_data();
    void closeKeepsWhatWasSent();
    void largeWrite();
    void destructionReleasesDevice();
    void noDescriptorLeaks();
    void probe_data();
    void probe();
    void otherUser_data();
    void otherUser();
    void pathDescriptorIsNoHold();
    void ownHoldSeenByOthers();
    void onlyTerminalsListed_data();
    void onlyTerminalsListed();
    void bridgeIsTheFarEnd();
    void describe_data();
    void describe();
};

void TestComPort::systemPortNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
    QTest::newRow("COM4") << "COM4" << "/dev/ttyS3";
    QTest::newRow("COM5") << "COM5" << "/dev/ttyUSB0";
    QTest::newRow("COM12") << "COM12" << "/dev/ttyUSB7";
    QTest::newRow("COM13") << "COM13" << "/dev/ttyACM0";
    QTest::newRow("COM16") << "COM16" << "/dev/ttyACM3";
    QTest::newRow("COM17") << "COM17" << "";
    QTest::newRow("COM0") << "COM0" << "";
    QTest::newRow("COM01") << "COM01" << "";
    QTest::newRow("lower case") << "com1" << "";
    QTest::newRow("empty") << "" << "";
}

void TestComPort::systemPortNames()
{
    QFETCH(QString, name);
    QFETCH(QString, device);
    QCOMPARE(QString::fromStdString(PortNames::System().DevicePath(name.toStdString())), device);
}

void TestComPort::builtInUarts_data()
{
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<QStringList>("com1to4");
    const QStringList pc{"ttyS0", "ttyS1", "ttyS2", "ttyS3"};
    QTest::newRow("PC") << (pc + QStringList{"ttyUSB0"}) << pc;
    // Raspberry Pi, Bluetooth off: the header's PL011 is ttyAMA0.
    QTest::newRow("Pi, PL011 on the header")
        << QStringList{"ttyAMA0", "serial0"} << QStringList{"ttyAMA0", "ttyS1", "ttyS2", "ttyS3"};
    // Bluetooth on: the mini UART (8250) on the header is ttyS0.
    QTest::newRow("Pi, mini UART on the header")
        << QStringList{"ttyS0", "ttyAMA0"} << QStringList{"ttyS0", "ttyS1", "ttyS2", "ttyS3"};
    QTest::newRow("Pi 4, extra UARTs") << QStringList{"ttyS0", "ttyAMA0", "ttyAMA1", "ttyAMA2", "ttyAMA3"}
                                       << QStringList{"ttyS0", "ttyAMA1", "ttyAMA2", "ttyAMA3"};
    QTest::newRow("no UART at all") << QStringList{} << QStringList{"ttyS0", "ttyS1", "ttyS2", "ttyS3"};
}

// Which device COM1 ... COM4 stand for, from a folder of stand-in nodes.
void TestComPort::builtInUarts()
{
    QFETCH(QStringList, nodes);
    QFETCH(QStringList, com1to4);
    QTemporaryDir dev;
    for (const QString& node : nodes) {
        QFile file(dev.filePath(node));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const PortNames names = LinuxPortNames(dev.path().toStdString(), {}, {});
    for (int n = 1; n <= 4; ++n)
        QCOMPARE(QString::fromStdString(names.DevicePath("COM" + std::to_string(n))), dev.filePath(com1to4[n - 1]));
    // USB adapters keep their names.
    QCOMPARE(QString::fromStdString(names.DevicePath("COM5")), dev.filePath("ttyUSB0"));
    QCOMPARE(QString::fromStdString(names.DevicePath("COM16")), dev.filePath("ttyACM3"));
}

void TestComPort::lineSettingsOnOpen()
{
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    QVERIFY(far.IsValid());

    // Leave the device the way a terminal program might have: cooked,
    // echoing, with flow control and another speed.
    termios before{};
    tcgetattr(far.Slave(), &before);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= IXON | IXOFF | ICRNL;
    before.c_oflag |= OPOST | ONLCR;
    before.c_cflag |= CRTSCTS | PARENB | CSTOPB;
    before.c_cc[VMIN] = 1;
    before.c_cc[VTIME] = 5;
    cfsetspeed(&before, B115200);
    QCOMPARE(tcsetattr(far.Slave(), TCSANOW, &before), 0);

    TComPort port(PortsIn(dir, 4));
    port.Open();
    QVERIFY(port.Connected());

    termios t{};
    QCOMPARE(tcgetattr(far.Slave(), &t), 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
    QCOMPARE(cfgetispeed(&t), speed_t(B9600));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    // HUPCL drops DTR and RTS when the port is let go.
    QCOMPARE(t.c_cflag & (CREAD | CLOCAL | HUPCL), tcflag_t(CREAD | CLOCAL | HUPCL));
    QCOMPARE(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | ICRNL | INLCR | IGNCR), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(int(t.c_cc[VSTART]), 17);
    QCOMPARE(int(t.c_cc[VSTOP]), 19);
    QCOMPARE(int(t.c_cc[VMIN]), 0);
    QCOMPARE(int(t.c_cc[VTIME]), 0);
}

// Programs that take no lock are kept out too, while the port is open.
void TestComPort::ownOpenIsExclusive()
{
    Line line;
    int exclusive = -1;
    if (ioctl(line.far.Slave(), TIOCGEXCL, &exclusive) != 0)
        QSKIP("this kernel (or emulator) does not say whether a terminal is exclusive");
    QCOMPARE(exclusive, 0);
    line.port.Open();
    QCOMPARE(ioctl(line.far.Slave(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);
    line.port.Close();
    QCOMPARE(ioctl(line.far.Slave(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
}

void TestComPort::closeLeavesSpeedZero()
{
    Line line;
    line.port.Open();
    line.port.Close();

    // At speed 0 later opens leave DTR and RTS down.
    termios t{};
    QCOMPARE(tcgetattr(line.far.Slave(), &t), 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B0));

    line.port.Open();
    QCOMPARE(tcgetattr(line.far.Slave(), &t), 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
    SendServoCommand(line.port, {1, 2, 3, 4});
    QCOMPARE(line.far.Read(4), QByteArray::fromHex("01020304"));
}

void TestComPort::inputDiscarded()
{
    Line line;
    line.port.Open();

    // A board that talks back: nothing reads it, and nothing may pile up.
    const QByteArray chatter(300, 'x');
    QCOMPARE(write(line.far.Master(), chatter.constData(), size_t(chatter.size())), ssize_t(chatter.size()));
    QTRY_VERIFY([&] {
        int n = 0;
        return ioctl(line.far.Slave(), FIONREAD, &n) == 0 && n > 0;
    }());
    SendServoCommand(line.port, {1, 2, 3, 4});
    int unread = -1;
    QCOMPARE(ioctl(line.far.Slave(), FIONREAD, &unread), 0);
    QCOMPARE(unread, 0);
    QCOMPARE(line.far.Read(4), QByteArray::fromHex("01020304"));
}

void TestComPort::servoCommandBytesInOrder()
{
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM2"));
    TComPort port(PortsIn(dir, 4));
    port.SetPort("COM2");
    port.Open();

    // Zero bytes go through as they are; nothing frames the commands.
    SendServoCommand(port, {0x0B, 3, 0xC8, 0x14});
    SendServoCommand(port, {0, 8, 250, 0});
    SendServoCommand(port, {15, 1, 50, 255});
    QCOMPARE(far.Read(12),
             QByteArray::fromHex("0b03c814"
                                 "0008fa00"
                                 "0f0132ff"));
    QCOMPARE(far.ReadAvailable(), QByteArray());
}

void TestComPort::sameStateAgainDoesNothing_data()
{
    QTest::addColumn<bool>("viaSetPort");
    QTest::newRow("SetPort to the name it has") << true;
    QTest::newRow("Open when open, Close when closed") << false;
}

// Asked for the state it is in, the port stays as it is: closed, nothing
// opens; open, it is not opened again (what a test changed behind its back
// is still there).
void TestComPort::sameStateAgainDoesNothing()
{
    QFETCH(bool, viaSetPort);
    Line line;
    viaSetPort ? line.port.SetPort("COM1") : line.port.Close();
    QVERIFY(!line.port.Connected());

    line.port.Open();
    SetEcho(line.far.Slave());
    viaSetPort ? line.port.SetPort("COM1") : line.port.Open();
    QVERIFY(line.port.Connected());
    QVERIFY2(EchoOn(line.far.Slave()), "the port was opened again");

    line.port.Close();
    line.port.Close();
    QVERIFY(!line.port.Connected());
}

void TestComPort::setPortNewNameReopens()
{
    QTemporaryDir dir;
    PseudoTerminal first(dir.filePath("COM1"));
    PseudoTerminal second(dir.filePath("COM3"));
    TComPort port(PortsIn(dir, 4));
    port.Open();

    port.SetPort("COM3");
    QVERIFY(port.Connected());
    QCOMPARE(port.Port(), std::string("COM3"));
    SendServoCommand(port, {1, 2, 3, 4});
    QCOMPARE(second.Read(4), QByteArray::fromHex("01020304"));
    QCOMPARE(first.ReadAvailable(), QByteArray());

    // The first device was let go: another program can lock it now.
    const int other = OpenLocked(dir.filePath("COM1").toStdString());
    QVERIFY(other >= 0);
    close(other);

    // Closed, a new name is only remembered.
    port.Close();
    port.SetPort("COM1");
    QVERIFY(!port.Connected());
}

enum class Setup {
    MissingDevice,
    LockedByOther,
    WriteWhileClosed,
    FarEndGone,
    SetPortOntoMissing,
    CloseAfterFarEndGone
};

void TestComPort::failures_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("connectedAfter");
    QTest::addColumn<QString>("portAfter");
    QTest::newRow("missing device") << Setup::MissingDevice << "Unable to open com port (win error code: 2)" << false
                                    << "COM1";
    QTest::newRow("locked by another") << Setup::LockedByOther << "Unable to open com port (win error code: 11)"
                                       << false << "COM1";
    QTest::newRow("write while closed") << Setup::WriteWhileClosed << "WriteFile function failed (win error code: 9)"
                                        << false << "COM1";
    QTest::newRow("far end gone") << Setup::FarEndGone << "WriteFile function failed (win error code: 5)" << true
                                  << "COM1";
    // The new name stands, the old device is let go.
    QTest::newRow("SetPort onto a missing device, while open")
        << Setup::SetPortOntoMissing << "Unable to open com port (win error code: 2)" << false << "COM2";
    // A device that has gone has nothing to purge: no failure.
    QTest::newRow("close after the far end vanished") << Setup::CloseAfterFarEndGone << "" << false << "COM1";
}

// Each failure leaves the port in a state it says, and the same port opens
// again, and carries a command, once its device is back.
void TestComPort::failures()
{
    QFETCH(Setup, setup);
    QFETCH(QString, text);
    QFETCH(bool, connectedAfter);
    QFETCH(QString, portAfter);

    QTemporaryDir dir;
    auto far = std::make_unique<PseudoTerminal>(dir.filePath("COM1"));
    TComPort port(PortsIn(dir, 4));
    int holder = -1;
    std::function<void()> action = [&] { port.Open(); };
    switch (setup) {
    case Setup::MissingDevice:
        far.reset();
        break;
    case Setup::LockedByOther:
        holder = OpenLocked(dir.filePath("COM1").toStdString());
        QVERIFY(holder >= 0);
        break;
    case Setup::WriteWhileClosed:
        action = [&] { SendServoCommand(port, {1, 1, 150, 1}); };
        break;
    case Setup::FarEndGone:
        port.Open();
        far->Vanish();
        action = [&] { SendServoCommand(port, {1, 1, 150, 1}); };
        break;
    case Setup::SetPortOntoMissing:
        port.Open();
        action = [&] { port.SetPort("COM2"); };
        break;
    case Setup::CloseAfterFarEndGone:
        port.Open();
        far->Vanish();
        action = [&] { port.Close(); };
        break;
    }
    QCOMPARE(FailureText(action), text);
    QCOMPARE(port.Connected(), connectedAfter);
    QCOMPARE(QString::fromStdString(port.Port()), portAfter);

    if (holder >= 0)
        close(holder);
    port.Close();
    far.reset();
    far = std::make_unique<PseudoTerminal>(dir.filePath("COM1"));
    port.SetPort("COM1");
    port.Open();
    SendServoCommand(port, {1, 2, 3, 4});
    QCOMPARE(far->Read(4), QByteArray::fromHex("01020304"));
}

void TestComPort::stalledOutputTimesOut()
{
    Line line;
    line.port.Open();
    QCOMPARE(tcflow(line.far.Slave(), TCOOFF), 0);

    QElapsedTimer clock;
    clock.start();
    const uint8_t byte = 7;
    QCOMPARE(line.port.Write(&byte, 1), 0);
    const qint64 waited = clock.elapsed();
    QVERIFY2(waited >= 1050, qPrintable(QString("gave up after %1 ms").arg(waited)));

    // The command writer does not let the lost byte pass as a short count,
    // and writes nothing after it.
    QCOMPARE(FailureText([&] { SendServoCommand(line.port, {1, 2, 3, 4}); }),
             QString("Write timed out (win error code: 110)"));

    // Once the line flows again, whole commands go through and nothing of the
    // abandoned ones follows.
    QCOMPARE(tcflow(line.far.Slave(), TCOON), 0);
    SendServoCommand(line.port, {5, 6, 7, 8});
    QCOMPARE(line.far.Read(4), QByteArray::fromHex("05060708"));
    QCOMPARE(line.far.ReadAvailable(), QByteArray());
}

// A far end that stops reading: the pseudo-terminal takes bytes until its
// buffer is full, then the next write times out. What went before stays on
// its way: a pseudo-terminal says nothing is queued whatever its far end has
// not read, and a flush at the time-out threw all of that away.
void TestComPort::timeOutKeepsWhatWasSent()
{
    Line line;
    line.port.Open();
    QByteArray sent;
    // Far more than any pseudo-terminal buffers.
    constexpr int kMostBytes = 1 << 20;
    for (int n = 0; n < kMostBytes; ++n) {
        const char byte = char(n % 251);
        if (line.port.Write(&byte, 1) != 1)
            break;
        sent += byte;
    }
    QVERIFY2(sent.size() < kMostBytes, "the far end took every byte without reading");
    QVERIFY(line.port.Connected());
    QCOMPARE(line.far.Read(int(sent.size()), 5000).size(), sent.size());
    // In order, nothing lost, nothing of the byte that timed out.
    QCOMPARE(line.far.ReadAvailable(), QByteArray());
    line.port.Close();
}

void TestComPort::closeKeepsWhatWasSent_data()
{
    QTest::addColumn<bool>("bridge");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<int>("commands");
    QTest::newRow("far end reads after the close") << false << 1 << 50;
    // As a drop-down right after a slider step does, on socat's line.
    QTest::newRow("a bridge as socat is, open, one command, close") << true << 50 << 1;
}

// Close stops the line, and what was reported sent still reaches a far end
// that had not read it yet.
void TestComPort::closeKeepsWhatWasSent()
{
    QFETCH(bool, bridge);
    QFETCH(int, cycles);
    QFETCH(int, commands);
    QTemporaryDir dir;
    std::unique_ptr<PseudoTerminal> far;
    std::unique_ptr<OtherHold> socat;
    if (bridge) {
        socat = std::make_unique<OtherHold>(dir.filePath("COM1"), Hold::Bridge);
        QVERIFY(socat->Holding());
    } else {
        far = std::make_unique<PseudoTerminal>(dir.filePath("COM1"));
    }
    TComPort port(PortsIn(dir, 1));
    QByteArray expected;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        port.Open();
        for (int n = 0; n < commands; ++n) {
            const ServoCommand command{uint8_t(cycle % 16), uint8_t(1 + n % 8), uint8_t(50 + (cycle + n) % 200), 20};
            SendServoCommand(port, command);
            expected += char(command.Address);
            expected += char(command.Channel);
            expected += char(command.Position);
            expected += char(command.Delay);
        }
        port.Close();
    }
    const QByteArray got = bridge ? socat->Received(int(expected.size()), 5000) : far->Read(int(expected.size()));
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
}

// A write far larger than its time-out's arithmetic once allowed in an int.
void TestComPort::largeWrite()
{
    Line line;
    line.port.Open();
    constexpr int kBytes = 30000000;
    std::atomic<long> read{0};
    std::atomic<bool> writing{true};
    // Reads until all came, or for 10 s after the write ended: a write that
    // is short or fails must fail the test, not hang it.
    std::thread reader([&] {
        QElapsedTimer sinceWrite;
        while (read < kBytes && (writing || !sinceWrite.isValid() || sinceWrite.elapsed() < 10000)) {
            if (!writing && !sinceWrite.isValid())
                sinceWrite.start();
            const QByteArray got = line.far.ReadAvailable(0);
            if (got.isEmpty())
                QTest::qSleep(1);
            read += got.size();
        }
    });
    const std::vector<char> bytes(kBytes, 'x');
    int written = -1;
    const QString failure = FailureText([&] { written = line.port.Write(bytes.data(), kBytes); });
    writing = false;
    reader.join();
    QCOMPARE(failure, QString());
    QCOMPARE(written, kBytes);
    QCOMPARE(long(read), long(kBytes));
}

void TestComPort::destructionReleasesDevice()
{
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const std::string device = dir.filePath("COM1").toStdString();
    {
        TComPort port(PortsIn(dir, 4));
        port.Open();
        QCOMPARE(OpenLocked(device), -1);
    }
    const int other = OpenLocked(device);
    QVERIFY(other >= 0);
    close(other);
}

void TestComPort::noDescriptorLeaks()
{
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const int holder = OpenLocked(dir.filePath("COM1").toStdString());
    const int before = OpenDescriptorCount();
    {
        TComPort port(PortsIn(dir, 4));
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(FailureText([&] { port.Open(); }), Failure("Unable to open com port", SystemErrors::kHeld));
            port.SetPort("COM2");
            QCOMPARE(FailureText([&] { port.Open(); }), Failure("Unable to open com port", SystemErrors::kNoDevice));
            port.SetPort("COM1");
        }
        close(holder);
        for (int i = 0; i < 20; ++i) {
            port.Open();
            port.Close();
        }
        port.Open();
    }
    QCOMPARE(OpenDescriptorCount(), before - 1);
}

enum class State { Free, Missing, OursOpen, HeldBy };

void TestComPort::probe_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<Hold>("hold");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("openText");
    const QString held("Unable to open com port (win error code: 11)");
    QTest::newRow("free") << State::Free << Hold::Flock << true << QString();
    QTest::newRow("missing") << State::Missing << Hold::Flock << false << "Unable to open com port (win error code: 2)";
    QTest::newRow("open in this program") << State::OursOpen << Hold::Flock << false << held;
    QTest::newRow("locked by another") << State::HeldBy << Hold::Flock << false << held;
    QTest::newRow("open in another process") << State::HeldBy << Hold::OpenElsewhere << false << held;
    QTest::newRow("lock file of a live process") << State::HeldBy << Hold::LiveLockFile << false << held;
    QTest::newRow("stale lock file") << State::HeldBy << Hold::StaleLockFile << true << QString();
}

void TestComPort::probe()
{
    QFETCH(State, state);
    QFETCH(Hold, hold);
    QFETCH(bool, available);
    QFETCH(QString, openText);

    QTemporaryDir dir;
    const std::string device = dir.filePath("COM1").toStdString();
    auto far = std::make_unique<PseudoTerminal>(dir.filePath("COM1"));
    const PortNames names = PortsIn(dir, 4);
    TComPort ours(names);
    std::unique_ptr<OtherHold> other;
    if (state == State::Missing)
        far.reset();
    else if (state == State::OursOpen)
        ours.Open();
    else if (state == State::HeldBy)
        other = std::make_unique<OtherHold>(dir.filePath("COM1"), hold);
    QVERIFY(!other || other->Holding());
    QByteArray lockFile;
    if (other && !other->LockFile().isEmpty()) {
        QFile file(other->LockFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        lockFile = file.readAll();
    }

    TComPort prober(names);
    const int before = DescriptorsOn(dir.filePath("COM1"));
    QCOMPARE(prober.AvailablePorts().size(), size_t(available ? 1 : 0));
    QCOMPARE(DescriptorsOn(dir.filePath("COM1")), before);

    TComPort port(names);
    QCOMPARE(FailureText([&] { port.Open(); }), openText);
    QCOMPARE(port.Connected(), openText.isEmpty());
    port.Close();
    // Other programs' lock files are theirs: read, never touched.
    if (!lockFile.isEmpty()) {
        QFile file(other->LockFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), lockFile);
    }
    other.reset();
    ours.Close();
    if (far) {
        // Let go at once: the device can be locked right after.
        const int after = OpenLocked(device);
        QVERIFY(after >= 0);
        close(after);
    }
}

void TestComPort::otherUser_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("exclusive");
    QTest::addColumn<bool>("locked");
    // A lock file of root's naming process 1: its mode, and how long ago it
    // was written; mode 0 for none.
    QTest::addColumn<int>("lockMode");
    QTest::addColumn<int>("lockAge");
    QTest::addColumn<QStringList>("said");
    // The holder set TIOCEXCL, and the opener cannot see who holds it: only
    // an open would tell, and the probe does not open (it would raise DTR
    // and RTS). The pick says why.
    QTest::newRow("held exclusively") << 0666 << true << false << 0 << 0
                                      << QStringList{"listed", "Unable to open com port (win error code: 16)"};
    // An flock shows in /proc/locks, whoever holds it.
    QTest::newRow("locked") << 0666 << false << true << 0 << 0
                            << QStringList{"not listed", "Unable to open com port (win error code: 11)"};
    // The lock file's process is alive though not the opener's to signal.
    QTest::newRow("lock file of another user's process")
        << 0666 << false << false << 0644 << 0
        << QStringList{"not listed", "Unable to open com port (win error code: 11)"};
    // Its process cannot be read, and root runs processes: it may be alive.
    QTest::newRow("another user's lock file it may not read")
        << 0666 << false << false << 0600 << 0
        << QStringList{"not listed", "Unable to open com port (win error code: 11)"};
    QTest::newRow("another user's lock file it may not read, written an hour ago")
        << 0666 << false << false << 0600 << 3600
        << QStringList{"not listed", "Unable to open com port (win error code: 11)"};
    QTest::newRow("free") << 0666 << false << false << 0 << 0 << QStringList{"listed", "opened"};
    QTest::newRow("permission denied") << 0 << false << false << 0 << 0
                                       << QStringList{"not listed", "Unable to open com port (win error code: 13)"};
}

void TestComPort::otherUser()
{
    QFETCH(int, mode);
    QFETCH(bool, exclusive);
    QFETCH(bool, locked);
    QFETCH(int, lockMode);
    QFETCH(int, lockAge);
    QFETCH(QStringList, said);
    if (geteuid() != 0)
        QSKIP("needs root to run the opener as a user whom our descriptors stay hidden from");
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    QCOMPARE(chmod(far.Node().toLocal8Bit().constData(), mode_t(mode)), 0);
    if (exclusive)
        QCOMPARE(ioctl(far.Slave(), TIOCEXCL), 0);
    if (locked)
        QCOMPARE(flock(far.Slave(), LOCK_EX | LOCK_NB), 0);
    // Where the opener may read: a lock folder such as /var/lock.
    QCOMPARE(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    if (lockMode != 0) {
        // Process 1, root's, lives as long as the machine.
        const QString lock = dir.filePath("LCK.." + QFileInfo(far.Node()).fileName());
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("         1\n") == 11);
        file.close();
        QCOMPARE(chmod(QFile::encodeName(lock).constData(), mode_t(lockMode)), 0);
        QVERIFY(Backdate(lock, lockAge));
    }
    QCOMPARE(OpenFromAnotherUser(far.Node(), dir.path()), said);
}

// socat and its kind hold both sides of a pseudo-terminal: the line's far
// end, not a rival. A program holding only the device side still is one.
void TestComPort::bridgeIsTheFarEnd()
{
    QTemporaryDir dir;
    OtherHold bridge(dir.filePath("COM1"), Hold::Bridge);
    QVERIFY(bridge.Holding());
    TComPort port(PortsIn(dir, 1));
    QCOMPARE(port.AvailablePorts().size(), size_t(1));
    port.Open();
    SendServoCommand(port, {11, 3, 200, 20});
    QCOMPARE(bridge.Received(4).toHex(' '), QByteArray("0b 03 c8 14"));
    port.Close();

    OtherHold rival(dir.filePath("COM1"), Hold::OpenElsewhere);
    QVERIFY(rival.Holding());
    QCOMPARE(port.AvailablePorts().size(), size_t(0));
    QCOMPARE(FailureText([&] { port.Open(); }), QString("Unable to open com port (win error code: 11)"));
}

// While the port is open, programs that look for the usual signs see it
// taken: its flock, and a lock file in minicom's form naming this process,
// gone with the close and with the object. One a crash left (naming a
// process that has ended) is taken over.
void TestComPort::ownHoldSeenByOthers()
{
    Line line;
    const QString device = line.dir.filePath("COM1");
    // As minicom names it: a path not under /dev, whole.
    const QString lockFile = line.dir.filePath("LCK.." + QString(device).replace('/', '_'));
    QFile lock(lockFile);
    ChildProcess crashed({QStringLiteral("true")});
    QVERIFY(crashed.Wait(5000) >= 0);
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QString::asprintf("%10d\n", int(crashed.Pid())).toLatin1());
    lock.close();
    line.port.Open();
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), QString::asprintf("%10d\n", int(getpid())).toLatin1());
    lock.close();
    // Another user is kept out by the exclusive open; root gets past that,
    // not past the lock.
    const int other = open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (geteuid() == 0) {
        QVERIFY(other >= 0);
        QCOMPARE(flock(other, LOCK_EX | LOCK_NB), -1);
        QCOMPARE(errno, EWOULDBLOCK);
        close(other);
    } else {
        QCOMPARE(other, -1);
        QCOMPARE(errno, EBUSY);
    }
    line.port.Close();
    QVERIFY(!QFile::exists(lockFile));
    QVERIFY(OthersCanHave(device));

    {
        TComPort port(PortsIn(line.dir, 1));
        port.Open();
        QVERIFY(QFile::exists(lockFile));
    }
    QVERIFY(!QFile::exists(lockFile));

    // Where no lock folder can be written, the port opens without a file.
    TComPort port(PortNames({{"COM1", device.toStdString()}}, {line.dir.filePath("missing").toStdString()}));
    port.Open();
    QVERIFY(port.Connected());
}

void TestComPort::onlyTerminalsListed_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    // The UART type a sysfs of the test's own says; -1 for the machine's
    // own /sys.
    QTest::addColumn<int>("uartType");
    QTest::addColumn<bool>("listed");
    QTest::newRow("a pseudo-terminal") << -1 << -1 << -1 << true;
    // A ttyUSB number nothing is plugged in at, and /dev/zero's numbers.
    QTest::newRow("no driver behind it") << 188 << 250 << -1 << false;
    QTest::newRow("not a terminal") << 1 << 5 << -1 << false;
    // Terminals that lead to others, under a serial port's name.
    QTest::newRow("a virtual console") << 4 << 1 << -1 << false;
    QTest::newRow("the current virtual console") << 4 << 0 << -1 << false;
    QTest::newRow("the console") << 5 << 1 << -1 << false;
    QTest::newRow("the opener's own terminal") << 5 << 0 << -1 << false;
    // A built-in port's slot, told of by the sysfs given.
    QTest::newRow("an empty UART slot") << 4 << 64 << 0 << false;
    QTest::newRow("a 16550A") << 4 << 64 << 4 << true;
}

// A static /dev (a container, a chroot, a node left after unplugging) holds
// nodes with nothing behind them, or with other devices: not offered. Nor
// is any opened to find that out (an open moves the modem lines, and
// opens a console).
void TestComPort::onlyTerminalsListed()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, uartType);
    QFETCH(bool, listed);
    QTemporaryDir dir;
    const QString node = dir.filePath("COM1");
    std::unique_ptr<PseudoTerminal> far;
    if (major < 0)
        far = std::make_unique<PseudoTerminal>(node);
    else if (mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(major, minor)) != 0)
        QSKIP("only root makes device nodes");
    QString sysfs = QStringLiteral("/sys");
    if (uartType >= 0) {
        sysfs = dir.filePath("sys");
        const QString device = sysfs + QString("/dev/char/%1:%2").arg(major).arg(minor);
        QVERIFY(QDir().mkpath(device) && QDir().mkpath(sysfs + "/class/tty"));
        QVERIFY(QFile::link(sysfs + "/class/tty", device + "/subsystem"));
        QFile type(device + "/type");
        QVERIFY(type.open(QIODevice::WriteOnly) && type.write(QByteArray::number(uartType) + '\n') > 0);
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(node).constData(), IN_OPEN) >= 0);
    TComPort port(PortNames({{"COM1", node.toStdString()}}, {dir.path().toStdString()}, sysfs.toStdString()));
    QCOMPARE(port.AvailablePorts().size(), size_t(listed ? 1 : 0));
    alignas(inotify_event) char events[4096];
    const ssize_t opened = read(watch, events, sizeof events);
    close(watch);
    QVERIFY2(opened <= 0, "the device was opened to list it");
}

// A program that keeps only an O_PATH descriptor of the device (a file
// manager, a watcher) names it and cannot use it: the port is listed, and
// it opens.
void TestComPort::pathDescriptorIsNoHold()
{
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    // Already there at the first look (taking the descriptor is no news).
    OtherHold namer(dir.filePath("COM1"), Hold::PathOnly);
    QVERIFY(namer.Holding());
    TComPort port(PortsIn(dir, 1));
    QCOMPARE(port.AvailablePorts().size(), size_t(1));
    port.Open();
    QVERIFY(port.Connected());
}

void TestComPort::describe_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("expected");
    QTest::newRow("FTDI") << "usbserial" << ", FT232R USB UART (FTDI), serial A50285BI";
    QTest::newRow("CDC ACM, no product") << "acm" << ", cdc_acm";
    QTest::newRow("built-in") << "uart" << ", built-in serial port";
    QTest::newRow("unknown to the system") << "none" << "";
}

// The entries' tooltips, from a sysfs-like folder.
void TestComPort::describe()
{
    QFETCH(QString, layout);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM5"));
    const QString node = QFileInfo(far.Node()).fileName();
    QDir sys(dir.filePath("sys"));
    auto write = [&](const QString& file, const QByteArray& text) {
        QVERIFY(sys.mkpath(QFileInfo(sys.filePath(file)).path()));
        QFile f(sys.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    auto link = [&](const QString& target, const QString& at) {
        QVERIFY(sys.mkpath(QFileInfo(sys.filePath(at)).path()));
        QVERIFY(sys.mkpath(target));
        QVERIFY(QFile::link(sys.filePath(target), sys.filePath(at)));
    };
    if (layout == "usbserial") {
        write("devices/1-1/idVendor", "0403\n");
        write("devices/1-1/product", "FT232R USB UART\n");
        write("devices/1-1/manufacturer", "FTDI\n");
        write("devices/1-1/serial", "A50285BI\n");
        link("drivers/ftdi_sio", "devices/1-1/1-1:1.0/ttyUSB0/driver");
        link("devices/1-1/1-1:1.0/ttyUSB0", "class/tty/" + node + "/device");
    } else if (layout == "acm") {
        write("devices/1-2/idVendor", "1d6b\n");
        link("drivers/cdc_acm", "devices/1-2/1-2:1.0/driver");
        link("devices/1-2/1-2:1.0", "class/tty/" + node + "/device");
    } else if (layout == "uart") {
        link("devices/pnp0/00:01", "class/tty/" + node + "/device");
    }
    const QString path = dir.filePath("COM5");
    const PortNames names({{"COM5", path.toStdString()}}, {}, sys.path().toStdString());
    QCOMPARE(QString::fromStdString(names.Describe("COM5")), "COM5: " + path + " → " + far.Node() + expected);
}

QTEST_GUILESS_MAIN(TestComPort)
#include "tst_comport.moc"
