#include "ComPort.h"
#include "FailureText.h"
#include "LineSettingsPosix.h"
#include "OtherProgram.h"
#include "ServoCommand.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// The link on the kernel's own serial drivers, in the virtual machine that
// scripts/lib/vm starts (it must run as root there). Each line is a pair of real
// devices joined end to end: what the program writes into one comes out of
// the other.

namespace {

// A file whose words switch something of a device off (`out`: pull the
// adapter, stall the chip) and on again (`in`).
struct Toggle {
    QString file;
    QByteArray out;
    QByteArray in;
};

// Where tests/vm/usb_chips.py keeps a chip it plays: its wire, control, log.
const QString kChips = QStringLiteral("/run/chips/");

// The far end of a line: a device of its own, raw, read as it comes.
class FarEnd {
public:
    explicit FarEnd(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        if (m_fd >= 0 && tcgetattr(m_fd, &t) == 0) {
            cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            cfsetspeed(&t, B9600);
            tcsetattr(m_fd, TCSANOW, &t);
            tcflush(m_fd, TCIOFLUSH);
        }
    }
    ~FarEnd() { Close(); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Throws away what was on its way before: the BIOS greets the first
    // serial port at boot.
    void Discard() { Read(1 << 20, 200); }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Waits until `count` bytes came or nothing more came for `quietMs`.
    QByteArray Read(int count, int quietMs = 1000)
    {
        QByteArray got;
        while (got.size() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0)
                break;
            char buffer[512];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, int(n));
        }
        return got;
    }

private:
    int m_fd = -1;
};

// From kernel 6.5 on, a UART's tty hangs off the serial core's own port
// and controller devices ("port", "ctrl"); the driver is above them.
QString DriverOf(const QString& device)
{
    QString at
        = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(QFileInfo(device).fileName())).canonicalFilePath();
    for (;;) {
        const QString driver = QFileInfo(QFile::symLinkTarget(at + "/driver")).fileName();
        if (driver != "port" && driver != "ctrl")
            return driver;
        at = QFileInfo(at).path();
    }
}

bool BuiltInUart(const QString& device)
{
    struct stat st{};
    return stat(QFile::encodeName(device).constData(), &st) == 0 && major(st.st_rdev) == 4;
}

// A descriptor this process already has on the device, or -1. Every open
// of a port at a speed other than 0 raises DTR and RTS, so the lines are
// read through the link's own.
int OwnDescriptor(const QString& device)
{
    const QString node = QFileInfo(device).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == node)
            return fd.toInt();
    }
    return -1;
}

// DTR and RTS as the driver shows them: a built-in UART's in /proc, a USB
// adapter's through TIOCMGET on the link's descriptor or, with the port
// closed, on one of our own (the port was left at speed 0, so opening it
// does not raise them). -1 when the driver does not say.
int ModemLines(const QString& device)
{
    if (BuiltInUart(device)) {
        struct stat st{};
        stat(QFile::encodeName(device).constData(), &st);
        QFile table(QStringLiteral("/proc/tty/driver/serial"));
        if (!table.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray prefix = QByteArray::number(minor(st.st_rdev) - 64) + ':';
        for (const QByteArray& line : table.readAll().split('\n')) {
            if (!line.startsWith(prefix))
                continue;
            int lines = 0;
            for (const QByteArray& flag : line.split(' ').last().split('|')) {
                if (flag == "DTR")
                    lines |= TIOCM_DTR;
                if (flag == "RTS")
                    lines |= TIOCM_RTS;
            }
            return lines;
        }
        return -1;
    }
    const int own = OwnDescriptor(device);
    const int fd
        = own >= 0 ? own : ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int lines = 0;
    const bool answered = ioctl(fd, TIOCMGET, &lines) == 0;
    if (own < 0)
        ::close(fd);
    return answered ? lines & (TIOCM_DTR | TIOCM_RTS) : -1;
}

bool WriteFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The device the driver made of a played chip, or an empty string.
QString ChipDevice(const QString& chip)
{
    QFile tty(kChips + chip + "/tty");
    return tty.open(QIODevice::ReadOnly) ? "/dev/" + QString::fromUtf8(tty.readAll()).trimmed() : QString();
}

// The last thing a played chip logged that starts with `what`, without its
// time: "line 9600.00 8N1 flow=none", "dtr=0 rts=0".
QString ChipSaw(const QString& chip, const QString& what)
{
    QFile log(kChips + chip + "/log");
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QString last;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line).section(' ', 1);
        if (text.startsWith(what))
            last = text;
    }
    return last;
}

// How often a played chip saw DTR or RTS go up since `offset` (which moves
// on to the log's end), and for how long at the longest.
struct Raised {
    int times = 0;
    double longestMs = 0;
};

Raised ChipRaises(const QString& chip, qint64& offset)
{
    QFile log(kChips + chip + "/log");
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return {-1, 0};
    const QByteArray text = log.readAll();
    offset += text.size();
    Raised raised;
    double upSince = -1;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.contains(" dtr="))
            continue;
        const double ms = line.split(' ').first().toDouble();
        const bool up = line.contains("dtr=1") || line.contains("rts=1");
        if (up && upSince < 0) {
            ++raised.times;
            upSince = ms;
        } else if (!up && upSince >= 0) {
            raised.longestMs = qMax(raised.longestMs, ms - upSince);
            upSince = -1;
        }
    }
    return raised;
}

// Switches a device off and, whatever the test does then, on again.
class Switched {
public:
    explicit Switched(const Toggle& toggle)
        : m_toggle(toggle)
        , m_done(WriteFile(toggle.file, toggle.out))
    {
    }
    ~Switched() { WriteFile(m_toggle.file, m_toggle.in); }
    bool Done() const { return m_done; }

private:
    Toggle m_toggle;
    bool m_done;
};

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qSleep(20);
    }
    return true;
}

// What the machine's sysfs says of the device counts, as for the program.
PortNames OnePort(const QString& device)
{
    return PortNames({{"COM1", device.toStdString()}}, {"/run/lock"}, "/sys");
}

ServoCommand CommandNumber(int i)
{
    return ServoCommand{uint8_t(i % 16), uint8_t(1 + i % 8), uint8_t(50 + i), uint8_t(1 + i)};
}

QByteArray Bytes(const ServoCommand& c)
{
    return QByteArray{} + char(c.Address) + char(c.Channel) + char(c.Position) + char(c.Delay);
}

bool Listed(const QString& device)
{
    return !TComPort(OnePort(device)).AvailablePorts().empty();
}

} // namespace

Q_DECLARE_METATYPE(Toggle)

namespace {

// The lines a test is for: every line, those something here can hold up,
// or those that can be pulled (a built-in UART cannot).
enum class Lines { All, Stallable, Pullable };

void AddLines(Lines which)
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("far");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<Toggle>("stall");
    QTest::addColumn<Toggle>("unplug");
    struct Line {
        QString name, device, far, chip;
        bool stallable;
        Toggle stall, unplug;
    };
    const QString gadgets = QStringLiteral("/sys/kernel/config/usb_gadget/");
    // The FTDI chip's USB device, two levels above its interface.
    const QString ftdi = QFileInfo(QStringLiteral("/sys/class/tty/ttyUSB0/device/../..")).canonicalFilePath();
    std::vector<Line> lines{
        {"8250 ISA", "/dev/ttyS0", "/dev/ttyS1", {}, false, {}, {}},
        {"8250 PCI", "/dev/ttyS4", "/dev/ttyUSB0", {}, false, {}, {}},
        {"ftdi_sio", "/dev/ttyUSB0", "/dev/ttyS4", {}, false, {}, {ftdi + "/authorized", "0", "1"}},
        // A gadget's host side drains only while its own side is open.
        {"cdc_acm", "/dev/ttyACM0", "/dev/ttyGS0", {}, true, {}, {gadgets + "acm/UDC", "\n", "dummy_udc.0"}},
        {"generic", "/dev/ttyUSB1", "/dev/ttyGS1", {}, true, {}, {gadgets + "gser/UDC", "\n", "dummy_udc.1"}},
    };
    // Chips played through USB/IP: told to stop taking bytes, or pulled.
    for (const char* chip : {"ch341", "cp210x", "pl2303"}) {
        const QString folder = kChips + chip;
        lines.push_back({chip,
                         ChipDevice(chip),
                         folder + "/wire",
                         chip,
                         true,
                         {folder + "/control", "stall\n", "go\n"},
                         {folder + "/control", "unplug\n", "plug\n"}});
    }
    for (const Line& line : lines) {
        if ((which == Lines::Stallable && !line.stallable) || (which == Lines::Pullable && line.unplug.file.isEmpty()))
            continue;
        QTest::newRow(qPrintable(line.name)) << line.device << line.far << line.chip << line.stall << line.unplug;
    }
}

} // namespace

class TestRealDrivers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void probe_data();
    void probe();
    void systemPortList();
    void lineSettings_data() { AddLines(Lines::All); }
    void lineSettings();
    void commandsArrive_data() { AddLines(Lines::All); }
    void commandsArrive();
    void modemLinesLow_data() { AddLines(Lines::All); }
    void modemLinesLow();
    void heldElsewhere_data() { AddLines(Lines::All); }
    void heldElsewhere();
    void stall_data() { AddLines(Lines::Stallable); }
    void stall();
    void unplug_data() { AddLines(Lines::Pullable); }
    void unplug();
    void lineLeftAlone_data();
    void lineLeftAlone();
    void stalledClosesAtOnce();
};

void TestRealDrivers::initTestCase()
{
    if (geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/sys/kernel/config/usb_gadget/acm")))
        QSKIP("runs inside scripts/lib/vm only");
}

void TestRealDrivers::probe_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<bool>("listed");
    QTest::newRow("8250 ISA") << "/dev/ttyS0" << "serial" << true;
    QTest::newRow("8250 PCI") << "/dev/ttyS4" << "serial" << true;
    QTest::newRow("ftdi_sio") << "/dev/ttyUSB0" << "ftdi_sio" << true;
    QTest::newRow("cdc_acm") << "/dev/ttyACM0" << "cdc_acm" << true;
    QTest::newRow("generic") << "/dev/ttyUSB1" << "generic" << true;
    QTest::newRow("ch341") << "/dev/ttyUSB2" << "ch341-uart" << true;
    QTest::newRow("cp210x") << "/dev/ttyUSB3" << "cp210x" << true;
    QTest::newRow("pl2303") << "/dev/ttyUSB4" << "pl2303" << true;
    // ISA slots with no UART, and the spare slots the kernel adds.
    QTest::newRow("empty ISA slot ttyS2") << "/dev/ttyS2" << "serial8250" << false;
    QTest::newRow("empty ISA slot ttyS3") << "/dev/ttyS3" << "serial8250" << false;
    QTest::newRow("spare slot ttyS5") << "/dev/ttyS5" << "serial8250" << false;
    QTest::newRow("missing") << "/dev/ttyUSB9" << "" << false;
}

void TestRealDrivers::probe()
{
    QFETCH(QString, device);
    QFETCH(QString, driver);
    QFETCH(bool, listed);
    QCOMPARE(DriverOf(device), driver);
    QCOMPARE(Listed(device), listed);
}

// What the drop-down offers with the program's own names for the ports.
void TestRealDrivers::systemPortList()
{
    QStringList listed, described;
    for (const PortInfo& port : TComPort().AvailablePorts()) {
        listed << QString::fromStdString(port.name);
        described << QString::fromStdString(port.description);
    }
    QCOMPARE(listed, QStringList({"COM1", "COM2", "COM5", "COM6", "COM7", "COM8", "COM9", "COM13"}));
    // What the tooltips say: QEMU's FTDI chip, our gadgets and chips name
    // themselves as the USB devices do.
    QCOMPARE(described.first(), QString("COM1: /dev/ttyS0, built-in serial port"));
    QVERIFY2(described[2].startsWith("COM5: /dev/ttyUSB0, QEMU USB SERIAL (QEMU), serial "), qPrintable(described[2]));
    QCOMPARE(described[3], QString("COM6: /dev/ttyUSB1, gser (Torvane test), serial gser-0001"));
    QCOMPARE(described[4], QString("COM7: /dev/ttyUSB2, USB Serial"));
    QCOMPARE(described[5],
             QString("COM8: /dev/ttyUSB3, CP2102 USB to UART Bridge Controller (Silicon Labs), serial 0001"));
    QCOMPARE(described[6], QString("COM9: /dev/ttyUSB4, USB-Serial Controller (Prolific Technology Inc.)"));
    QCOMPARE(described[7], QString("COM13: /dev/ttyACM0, acm (Torvane test), serial acm-0001"));
}

void TestRealDrivers::lineSettings()
{
    QFETCH(QString, device);
    TComPort port(OnePort(device));
    port.Open();
    // Root may open it a second time despite TIOCEXCL.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    termios t{};
    const int got = tcgetattr(fd, &t);
    ::close(fd);
    QCOMPARE(got, 0);
    QVERIFY(LineSettings::LineTaken(t));
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
    QCOMPARE(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL), tcflag_t(CS8 | HUPCL));
    QCOMPARE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));

    // What the chip itself was told: 9600 within 0.5 % (a CH340 runs
    // 9615.38), 8N1, no flow control of its own.
    QFETCH(QString, chip);
    if (chip.isEmpty())
        return;
    const QStringList line = ChipSaw(chip, "line ").split(' ');
    QCOMPARE(line.size(), 4);
    QVERIFY2(qAbs(line[1].toDouble() - 9600) <= 48, qPrintable(line[1]));
    QCOMPARE(line[2], QString("8N1"));
    QCOMPARE(line[3], QString("flow=none"));
}

void TestRealDrivers::commandsArrive()
{
    QFETCH(QString, device);
    QFETCH(QString, far);
    FarEnd end(far);
    QVERIFY(end.IsOpen());
    end.Discard();
    TComPort port(OnePort(device));
    port.Open();

    constexpr int kCommands = 50;
    QByteArray expected;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kCommands; ++i) {
        SendServoCommand(port, CommandNumber(i));
        expected += Bytes(CommandNumber(i));
    }
    qInfo("%.2f ms per command (only the played chips pace the wire: 4.17 ms)",
          double(clock.nsecsElapsed()) / 1e6 / kCommands);
    QCOMPARE(end.Read(expected.size()).toHex(' '), expected.toHex(' '));
}

void TestRealDrivers::modemLinesLow()
{
    QFETCH(QString, device);
    const int none = 0;
    {
        TComPort port(OnePort(device));
        port.Open();
        const int lines = ModemLines(device);
        if (lines < 0)
            QSKIP("the driver does not show DTR and RTS");
        QCOMPARE(lines, none);
        port.Close();
    }
    // A played chip says how its pins were left. Asking the driver would
    // open the port again, and cp210x raises them at every open.
    QFETCH(QString, chip);
    if (!chip.isEmpty())
        QCOMPARE(ChipSaw(chip, "dtr="), QString("dtr=0 rts=0"));
    else
        QCOMPARE(ModemLines(device), none);
}

void TestRealDrivers::heldElsewhere()
{
    QFETCH(QString, device);
    OtherHold other(device, Hold::OpenElsewhere);
    QVERIFY(other.Holding());
    QVERIFY(!Listed(device));
    TComPort port(OnePort(device));
    QCOMPARE(FailureText([&] { port.Open(); }), QString("Unable to open com port (win error code: 11)"));
    QVERIFY(!port.Connected());
}

void TestRealDrivers::stall()
{
    QFETCH(QString, device);
    QFETCH(QString, far);
    QFETCH(Toggle, stall);

    TComPort port(OnePort(device));
    port.Open();
    // Nobody reads the gadget's side, or the chip takes no more: the driver
    // takes what fits in its buffers, then the line stands still.
    std::optional<Switched> stalled;
    if (!stall.file.isEmpty()) {
        stalled.emplace(stall);
        QVERIFY(stalled->Done());
    }
    QString failure;
    qint64 failedAfterMs = 0;
    int i = 0;
    for (; i < 2000 && failure.isEmpty(); ++i) {
        QElapsedTimer clock;
        clock.start();
        failure = FailureText([&] { SendServoCommand(port, CommandNumber(i)); });
        failedAfterMs = clock.elapsed();
    }
    QCOMPARE(failure, QString("Write timed out (win error code: 110)"));
    // One byte's time-out: 100 ms per byte plus 1000 ms.
    QVERIFY2(failedAfterMs >= 1050, qPrintable(QString("%1 ms").arg(failedAfterMs)));
    qInfo("stalled at command %d, after %lld ms", i, failedAfterMs);
    QVERIFY(port.Connected());

    // Someone reads again: nothing of the failed command may come out ahead
    // of the next one, or the board would read every later command askew.
    FarEnd end(far);
    QVERIFY(end.IsOpen());
    stalled.reset();
    const ServoCommand next{1, 2, 150, 20};
    SendServoCommand(port, next);
    QCOMPARE(end.Read(8, 1500).toHex(' '), Bytes(next).toHex(' '));

    // Closing on a line that stands still again must not wait for it.
    end.Close();
    if (!stall.file.isEmpty()) {
        stalled.emplace(stall);
        QVERIFY(stalled->Done());
    }
    for (int j = 0; j < 2000 && FailureText([&] { SendServoCommand(port, next); }).isEmpty(); ++j) {
    }
    QElapsedTimer clock;
    clock.start();
    port.Close();
    // A bounded close is the behaviour here: the driver's own closing wait
    // is 30 s.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString("Close took %1 ms").arg(clock.elapsed())));
}

void TestRealDrivers::unplug()
{
    QFETCH(QString, device);
    QFETCH(QString, far);
    QFETCH(Toggle, unplug);

    TComPort port(OnePort(device));
    port.Open();
    {
        FarEnd end(far);
        SendServoCommand(port, CommandNumber(1));
        QCOMPARE(end.Read(4), Bytes(CommandNumber(1)));
    }
    QVERIFY(WriteFile(unplug.file, unplug.out));
    QVERIFY(WaitFor([&] { return !QFileInfo::exists(device); }));

    // One failure, and the port is let go.
    const QString failure = FailureText([&] { SendServoCommand(port, CommandNumber(2)); });
    QVERIFY2(failure.startsWith("WriteFile function failed (win error code: "), qPrintable(failure));
    QCOMPARE(FailureText([&] { port.Close(); }), QString());
    QVERIFY(!port.Connected());
    QVERIFY(!Listed(device));
    // Picked from a list made before it was pulled.
    QCOMPARE(FailureText([&] { port.Open(); }), QString("Unable to open com port (win error code: 2)"));

    QVERIFY(WriteFile(unplug.file, unplug.in));
    QVERIFY(WaitFor([&] { return Listed(device); }));
    FarEnd end(far);
    port.Open();
    SendServoCommand(port, CommandNumber(3));
    QCOMPARE(end.Read(4), Bytes(CommandNumber(3)));
}

void TestRealDrivers::lineLeftAlone_data()
{
    QTest::addColumn<QString>("chip");
    for (const char* chip : {"ch341", "cp210x", "pl2303"})
        QTest::newRow(chip) << chip;
}

// The window's steps, with every device plugged in: drop-downs probe all of
// COM1-COM16, a pick opens the chip's port, commands go out, Close, a
// drop-down again, and at last an exit with the port open. The chip must
// not see DTR or RTS go up but once at a pick, which the link lowers at
// once: the kernel raises both on an open at a speed other than 0, and
// ch341 and pl2303 (as ftdi_sio) raise them when the speed leaves 0 (cp210x
// keeps no speed 0: it makes 300 bit/s of it).
void TestRealDrivers::lineLeftAlone()
{
    QFETCH(QString, chip);
    const std::string device = ChipDevice(chip).toStdString();
    TComPort port;
    std::string name;
    for (int n = 1; n <= 16; ++n) {
        if (port.Names().DevicePath("COM" + std::to_string(n)) == device)
            name = "COM" + std::to_string(n);
    }
    QVERIFY(!name.empty());

    qint64 offset = QFileInfo(kChips + chip + "/log").size();
    const auto dropDown = [&] {
        port.Close();
        bool listed = false;
        for (const PortInfo& info : port.AvailablePorts())
            listed = listed || info.name == name;
        return listed;
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            QVERIFY(dropDown());
            QCOMPARE(ChipRaises(chip, offset).times, 0);
        }
        port.SetPort(name);
        port.Open();
        const Raised pick = ChipRaises(chip, offset);
        QVERIFY2(pick.times <= 1, qPrintable(QString::number(pick.times)));
        QCOMPARE(ChipSaw(chip, "dtr="), QString("dtr=0 rts=0"));
        qInfo("pick %d: raised %d time(s), for %.1f ms as the chip saw it", round + 1, pick.times, pick.longestMs);
        FarEnd end(kChips + chip + "/wire");
        for (int i = 0; i < 10; ++i)
            SendServoCommand(port, CommandNumber(i));
        QCOMPARE(end.Read(40).size(), 40);
        QCOMPARE(ChipRaises(chip, offset).times, 0);
        port.Close();
        QVERIFY(dropDown());
        QCOMPARE(ChipRaises(chip, offset).times, 0);
        QCOMPARE(ChipSaw(chip, "dtr="), QString("dtr=0 rts=0"));
    }
    // The program ends with the port open: the link closes it on the way out.
    {
        TComPort last;
        last.SetPort(name);
        last.Open();
        QVERIFY(ChipRaises(chip, offset).times <= 1);
    }
    QCOMPARE(ChipRaises(chip, offset).times, 0);
    QCOMPARE(ChipSaw(chip, "dtr="), QString("dtr=0 rts=0"));
}

// A write on a stalled line times out, and the port is closed and opened
// again (only that calls back what the driver holds), without the kernel's
// 30 s wait: on three chips at once, one of them from a thread that blocks
// every signal. The program's own SIGRTMIN keeps its handler and reaches it
// all the while.
void TestRealDrivers::stalledClosesAtOnce()
{
    static std::atomic<int> received{0};
    struct sigaction own{}, before{};
    own.sa_handler = [](int) { ++received; };
    sigemptyset(&own.sa_mask);
    QCOMPARE(sigaction(SIGRTMIN, &own, &before), 0);

    struct Writer {
        QString chip;
        bool blocksSignals;
        QString failure;
        qint64 ms = -1;
    };
    std::vector<Writer> writers{{"ch341", false, {}, -1}, {"cp210x", false, {}, -1}, {"pl2303", true, {}, -1}};
    std::vector<std::unique_ptr<Switched>> stalls;
    std::vector<std::unique_ptr<TComPort>> ports;
    for (const Writer& w : writers) {
        stalls.push_back(std::make_unique<Switched>(Toggle{kChips + w.chip + "/control", "stall\n", "go\n"}));
        QVERIFY(stalls.back()->Done());
        ports.push_back(std::make_unique<TComPort>(OnePort(ChipDevice(w.chip))));
        ports.back()->Open();
    }
    constexpr int kSent = 200;
    std::thread sender([&] {
        for (int i = 0; i < kSent; ++i) {
            kill(getpid(), SIGRTMIN);
            // The signals' pace, not a wait for anything.
            QTest::qSleep(10);
        }
    });
    std::vector<std::thread> threads;
    for (size_t i = 0; i < writers.size(); ++i) {
        threads.emplace_back([&, i] {
            if (writers[i].blocksSignals) {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
            }
            QElapsedTimer clock;
            clock.start();
            writers[i].failure = FailureText([&] { SendServoCommand(*ports[i], CommandNumber(int(i))); });
            writers[i].ms = clock.elapsed();
        });
    }
    for (std::thread& t : threads)
        t.join();
    sender.join();

    for (const Writer& w : writers) {
        QCOMPARE(w.failure, QString("Write timed out (win error code: 110)"));
        // Bounded, as the close after it is, however many signals come.
        QVERIFY2(w.ms < 3000, qPrintable(QString("%1: %2 ms").arg(w.chip).arg(w.ms)));
        qInfo("%s: timed out, closed and opened again in %lld ms", qPrintable(w.chip), w.ms);
    }
    QVERIFY(WaitFor([] { return received == kSent; }, 2000));
    struct sigaction now{};
    QCOMPARE(sigaction(SIGRTMIN, &before, &now), 0);
    QVERIFY(now.sa_handler == own.sa_handler);
}

QTEST_GUILESS_MAIN(TestRealDrivers)
#include "tst_realdrivers.moc"
