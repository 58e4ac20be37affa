// Prints what a servo command costs on the way to the wire, through our link
// and through its peers, and what the window costs to start and to hold.
// Every figure is the median of several runs, the peers measured in the same
// run. Pseudo-terminals stand in for the board; a thread drains their far end.

#include "ComPort.h"
#include "ComPortLinux.h"
#include "OtherProgram.h"
#include "PortComboBox.h"
#include "PortClaims.h"
#include "DriverModel.h"
#include "FormFixture.h"
#include "MachineAbilities.h"
#include "ServoCommand.h"
#include "ServoScrollBar.h"
#include "StandInPortal.h"
#include "floor.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <functional>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each peer sends this many commands per run, and its time is divided by the same number. At four
// bytes a command that is 80,000 bytes per peer and run, the amount the far end is checked
// against.
constexpr int kCommands = 20000;
// Odd, so the median is a run that really happened: values[5 / 2] is the third of five sorted
// figures.
constexpr int kRuns = 5;
constexpr int kStartups = 11;
// On the wire a byte is 10 bits: a start bit, eight data bits and a stop bit. 40 bits at 9600
// bit/s take about 4166.7 µs.
constexpr double kWireMicroseconds = 4 * 10 * 1e6 / 9600; // four bytes, 8N1

// Reads whatever arrives at the far end, as the board would.
class Drain {
public:
    explicit Drain(int fd)
        : m_thread([this, fd] {
            char buffer[4096];
            while (!m_stop) {
                pollfd pfd{fd, POLLIN, 0};
                if (poll(&pfd, 1, 20) > 0) {
                    const ssize_t n = read(fd, buffer, sizeof buffer);
                    if (n > 0)
                        m_bytes += n;
                }
            }
        })
    {
    }
    ~Drain()
    {
        m_stop = true;
        m_thread.join();
    }
    long Bytes() const { return m_bytes; }
    // Waits for the far end to have read everything sent so far: closing a
    // pseudo-terminal drops what its far end has not read yet.
    void Settle(long expected) const
    {
        for (int wait = 0; wait < 500 && m_bytes < expected; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    // Keep both atomics declared above m_thread: members are initialized in declaration order, and
    // the thread uses both as soon as it starts.
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_bytes{0};
    std::thread m_thread;
};

// Takes a copy because it sorts. The vector must not be empty, and with an even number of values
// the upper of the two middle ones is returned.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Walks through the addresses, channels and positions so that successive commands differ.
// Command(0) is {0, 1, 50, 20} and Command(200) is {8, 1, 250, 20}; at 201 the position starts
// again at 50.
ServoCommand Command(int i)
{
    return {uint8_t(i % 16), uint8_t(1 + i % 8), uint8_t(50 + i % 201), 20};
}

// An exception from the work passes straight through and no time is returned, so work that expects
// failures has to catch them itself.
double Seconds(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e9;
}

// Only the sending is timed, not the opening. settle() has to run while the port is still open,
// because the destructor at the end of the function closes it and unread bytes would be lost.
double Ours(const std::string& device, const std::function<void()>& settle)
{
    TComPort port(PortNames({{"COM1", device}}));
    port.Open();
    const double seconds = Seconds([&] {
        for (int i = 0; i < kCommands; ++i)
            SendServoCommand(port, Command(i));
    });
    settle();
    return seconds;
}

// The lower bound in plain C; `drain` chooses the variant that waits after each byte. If the
// device does not open, the result is -1 and settle() is skipped, so the expected byte count does
// not grow for bytes that were never sent.
double Floor(const std::string& device, const std::function<void()>& settle, bool drain)
{
    const int fd = floor_open(device.c_str());
    double seconds = -1;
    if (fd >= 0) {
        seconds = Seconds([&] {
            if (floor_send_commands(fd, kCommands, drain) != 0)
                std::fprintf(stderr, "floor: a write failed\n");
        });
        settle();
        close(fd);
    }
    return seconds;
}

// Returns -1 if the port does not open, again without settling. Otherwise the order is the same as
// for the other peers: time the sending, settle, then let the destructor close the port.
double QtSerialPort(const std::string& device, const std::function<void()>& settle)
{
    QSerialPort port(QString::fromStdString(device));
    if (!port.open(QIODevice::ReadWrite))
        return -1;
    port.setBaudRate(9600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    const double seconds = Seconds([&] {
        for (int i = 0; i < kCommands; ++i) {
            const ServoCommand c = Command(i);
            for (uint8_t byte : {c.Address, c.Channel, c.Position, c.Delay}) {
                // QSerialPort buffers what it is given, so waiting after each byte is what makes
                // it send them one at a time, as the other peers do. Without the wait, bytes could
                // go out together and the comparison would not hold.
                port.write(reinterpret_cast<const char*>(&byte), 1);
                port.waitForBytesWritten(1100);
            }
        }
    });
    settle();
    return seconds;
}

// Runs in a process of its own and hands back the number the script prints, which main treats as
// seconds like the other peers' results. A time-out of ten minutes or a non-zero exit code gives
// -1.
double Pyserial(const std::string& device)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(PYSERIAL_PEER), QString::fromStdString(device), QString::number(kCommands)});
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return -1;
    return python.readAllStandardOutput().trimmed().toDouble();
}

// A slider step through the window's own handler: readout, address, delay,
// four writes.
double WholePath(FormFixture& f)
{
    TServoScrollBar* slider = f.form->ScrollBar1;
    return Seconds([&] {
        // Up and down alternate so that the value moves between two neighbours. Steps in one
        // direction would reach the end of the range, where the value no longer changes.
        for (int i = 0; i < kCommands; ++i)
            slider->triggerAction(i % 2 ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
    });
}

// The -1 defaults mark a start that failed. They go into the medians like other figures, so a
// negative result in the table means that most starts failed.
struct Startup {
    double milliseconds = -1;
    double peakMegabytes = -1;
};

// The program must print "shown", a time in nanoseconds and a size in kilobytes, then exit by
// itself within 30 s. Its time is set against one taken here, which works because CLOCK_MONOTONIC
// is common to all processes. Started at 100 s and shown at 100,250,000,000 ns, it took 250 ms;
// 51,200 KB are 50 MB.
Startup StartUp(const QString& program, const QString& bus = QString())
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without a bus given, the child inherits this process's session bus address, if there is one.
    if (!bus.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    child.setProcessEnvironment(env);
    timespec before{};
    // Read just before start(), so the figure includes creating the process and loading its
    // libraries.
    clock_gettime(CLOCK_MONOTONIC, &before);
    child.start(program, {});
    if (!child.waitForFinished(30000))
        return {};
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    if (words.size() != 3 || words[0] != "shown")
        return {};
    const double startNs = before.tv_sec * 1e9 + before.tv_nsec;
    return {(words[1].toDouble() - startNs) / 1e6, words[2].toDouble() / 1024};
}

// Instructions from process start to window shown, counted by callgrind:
// the same for every run, however busy the machine is. -1 without valgrind.
double Instructions(const QString& program)
{
    QProcess valgrind;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    valgrind.setProcessEnvironment(env);
    // The profile itself is thrown away; only the summary that callgrind writes to standard error
    // is used.
    valgrind.start(QStringLiteral("valgrind"),
                   {QStringLiteral("--tool=callgrind"), QStringLiteral("--callgrind-out-file=/dev/null"), program});
    // Also false when valgrind could not be started, which leads to the same -1 as a run longer
    // than two minutes.
    if (!valgrind.waitForFinished(120000))
        return -1;
    for (const QByteArray& line : valgrind.readAllStandardError().split('\n')) {
        const int at = line.indexOf("Collected : ");
        // "Collected : " is 12 characters long, so the number begins 12 after the match.
        if (at >= 0)
            return line.mid(at + 12).trimmed().toDouble();
    }
    return -1;
}

// The model stays empty where /proc/cpuinfo has no "model name" line. The first match is enough,
// as the line is repeated for each processor.
QString Machine()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    QString model;
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromLatin1(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    return QStringLiteral("%1, %2 cores, %3 %4")
        .arg(model)
        .arg(std::thread::hardware_concurrency())
        .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

// A directory in /proc whose name is a number is a process; toInt() sets the flag, which adds 1 or
// 0.
int Processes()
{
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toInt(&number);
        count += number;
    }
    return count;
}

// Descriptors open in the processes we may look into.
long Descriptors()
{
    // A process whose fd directory cannot be read contributes nothing, so this is a lower bound
    // for the whole machine.
    long count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toInt(&number);
        if (number)
            count += QDir(QStringLiteral("/proc/%1/fd").arg(entry)).entryList(QDir::System).size();
    }
    return count;
}

// A busy desktop: one process with 20,000 descriptors (a large IDE or
// browser session; fewer where the limit is lower) and 200 with 100 each.
std::vector<pid_t> StartLoad()
{
    // The caller owns the processes and has to pass the list to StopLoad, which ends and reaps
    // them.
    std::vector<pid_t> pids;
    const auto start = [&](const char* count) {
        // argv needs writable strings, hence the arrays on the stack. They may go away when the
        // lambda returns, because the child has its own copy by then.
        char program[] = DESCRIPTOR_HOLDER;
        char number[16];
        std::snprintf(number, sizeof number, "%s", count);
        char* argv[] = {program, number, nullptr};
        pid_t pid = 0;
        // Only processes that did start are listed, so StopLoad never signals a pid of 0, which
        // would mean its own process group.
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0)
            pids.push_back(pid);
    };
    // In full this makes 20,000 + 200 × 100 = 40,000 descriptors. The wait below is content with
    // 35,000 on the whole machine, and after 100 rounds of 50 ms it goes on with whatever is open.
    start("20000");
    for (int i = 0; i < 200; ++i)
        start("100");
    // Until their descriptors are open.
    for (int wait = 0; wait < 100 && Descriptors() < 35000; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pids;
}

void StopLoad(const std::vector<pid_t>& pids)
{
    // All are signalled before the first is waited for, so they shut down side by side. The wait
    // then reaps them; otherwise they would stay in /proc as zombies and be counted by
    // Processes().
    for (pid_t pid : pids)
        kill(pid, SIGTERM);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

// The last column is this peer's cost relative to ours: above 1 it is slower than our link, and
// our own row shows 1.00.
void Row(const char* name, double us, double ours)
{
    std::printf("  %-46s %10.1f %9.2f\n", name, us, us / ours);
}

// Start-up beside the desktop portal, which the window asks for the dark
// preference: on no bus, and on a bus of its own with a portal that
// answers, one that never does, one that answers after 3 s (started on
// demand).
// Start-up to window shown, against a window with one line of text and
// one that looks like ours with nothing behind it, interleaved.
int StartUps()
{
    const QString programs[]
        = {QStringLiteral(OURS_STARTUP), QStringLiteral(ONE_LINE_STARTUP), QStringLiteral(LOOKALIKE_STARTUP)};
    std::vector<double> ms[3], mb[3];
    // The first start on a fresh machine builds fontconfig's cache.
    for (const QString& program : programs)
        StartUp(program);
    for (int run = 0; run < kStartups; ++run) {
        for (int p = 0; p < 3; ++p) {
            const Startup s = StartUp(programs[p]);
            ms[p].push_back(s.milliseconds);
            mb[p].push_back(s.peakMegabytes);
        }
    }
    double instructions[3] = {-1, -1, -1};
    for (int p = 0; p < 3; ++p)
        instructions[p] = Instructions(programs[p]);

    std::printf("Start-up (offscreen) to window shown   ours  one line   ratio   look-alike   ratio\n");
    const auto compare = [](const char* name, double a, double b, double c) {
        std::printf("  %-34s %7.1f %9.1f %7.2f %12.1f %7.2f\n", name, a, b, a / b, c, a / c);
    };
    compare("wall time, ms", Median(ms[0]), Median(ms[1]), Median(ms[2]));
    compare("peak RSS, MB", Median(mb[0]), Median(mb[1]), Median(mb[2]));
    if (instructions[0] > 0)
        compare("instructions (callgrind), millions", instructions[0] / 1e6, instructions[1] / 1e6,
                instructions[2] / 1e6);
    std::printf("  (targets: time and instructions at most 1.35 x one line and 1.05 x the look-alike;\n"
                "   peak RSS at most 1.12 x one line)\n\n");
    return 0;
}

// Start-up beside the desktop portal, which the window asks for the dark
// preference: on no bus, and on a bus of its own with a portal that
// answers, one that never does, one that answers after 3 s (started on
// demand).
int PortalStartUps()
{
    struct Case {
        const char* name;
        int answerDelayMs; // INT_MIN: no bus at all
    };
    const Case cases[] = {{"no session bus", INT_MIN},
                          {"a portal that answers", 0},
                          {"a portal that never answers", -1},
                          {"a portal that answers after 3 s", 3000}};
    std::printf("Start-up (offscreen) to window shown, beside the desktop portal   wall ms   peak RSS MB\n");
    for (const Case& c : cases) {
        // Lives for one round of the loop, so each case has its own bus and portal, which must
        // stay up until the last start of that case is done.
        std::unique_ptr<StandInPortal> portal;
        // An address where nothing listens. Leaving it empty would make StartUp pass on the
        // desktop's real bus, and the real portal would be measured.
        QString bus = QStringLiteral("unix:path=/nonexistent");
        if (c.answerDelayMs != INT_MIN) {
            portal = std::make_unique<StandInPortal>(1, c.answerDelayMs);
            bus = portal->Address();
        }
        std::vector<double> ms, mb;
        // One start that is not counted, so that what only a first start has to do does not weigh
        // on the figures.
        StartUp(QStringLiteral(OURS_STARTUP), bus);
        for (int run = 0; run < kStartups; ++run) {
            const Startup s = StartUp(QStringLiteral(OURS_STARTUP), bus);
            ms.push_back(s.milliseconds);
            mb.push_back(s.peakMegabytes);
        }
        std::printf("  %-62s %7.1f %13.1f\n", c.name, Median(ms), Median(mb));
    }
    std::printf("  (target: within 10 %% of no session bus)\n");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("torvane-servo"));

    // --drop-down: the drop-down's figures alone; --start-up: start-up
    // alone; --portal: start-up beside the desktop portal alone.
    const bool dropDownOnly = argc > 1 && QByteArray(argv[1]) == "--drop-down";
    const bool startUpOnly = argc > 1 && QByteArray(argv[1]) == "--start-up";
    const bool portalOnly = argc > 1 && QByteArray(argv[1]) == "--portal";
    std::printf("Machine: %s\n", qPrintable(Machine()));
    std::printf("Each figure: median of %d runs (start-up: %d), peers interleaved in the same run.\n\n", kRuns,
                kStartups);

    if (portalOnly)
        return PortalStartUps();
    if (startUpOnly)
        return StartUps();

    // 1. The link and its peers.
    FormFixture f;
    PseudoTerminal& line = f.Plug(QStringLiteral("COM1"));
    const std::string device = f.DevicePath(QStringLiteral("COM1")).toStdString();
    if (!dropDownOnly) {
        std::vector<double> ours, floor, drained, qt, py, path;
        {
            Drain drain(line.Master());
            f.form->ComboDelay1->setCurrentIndex(19);
            long expected = 0;
            const auto settle = [&] { drain.Settle(expected += 4L * kCommands); };
            for (int run = 0; run < kRuns; ++run) {
                ours.push_back(Ours(device, settle));
                floor.push_back(Floor(device, settle, false));
                drained.push_back(Floor(device, settle, true));
                qt.push_back(QtSerialPort(device, settle));
                py.push_back(Pyserial(device));
                settle();
                f.form->ComPort1.SetPort("COM1");
                f.form->ComPort1.Open();
                path.push_back(WholePath(f));
                settle();
                f.form->ComPort1.Close();
            }
            if (drain.Bytes() != expected || !f.boxes.isEmpty())
                std::printf("WARNING: %ld bytes arrived of %ld; %d failures reported\n", drain.Bytes(), expected,
                            int(f.boxes.size()));
        }
        const auto us = [](const std::vector<double>& seconds) { return Median(seconds) * 1e6 / kCommands; };
        const double oursUs = us(ours), floorUs = us(floor), drainedUs = us(drained), qtUs = us(qt), pyUs = us(py),
                     pathUs = us(path);
        std::printf("Link: %d servo commands, four one-byte writes each    µs/command  vs ours\n", kCommands);
        Row("TComPort (ours)", oursUs, oursUs);
        Row("C floor: one write per byte, no wait", floorUs, oursUs);
        Row("C: poll + write + tcdrain per byte", drainedUs, oursUs);
        Row("QSerialPort: write + waitForBytesWritten", qtUs, oursUs);
        Row("pyserial: write + flush", pyUs, oursUs);
        std::printf("  ours / floor: %.2f; ours / tcdrain: %.2f (target at most 1.15)\n\n", oursUs / floorUs,
                    oursUs / drainedUs);

        std::printf("Whole path: slider step -> handler -> four writes      µs/command\n");
        std::printf("  %-46s %10.1f\n", "TForm1, offscreen, port open on a pty", pathUs);
        std::printf("  %.2f x the C floor, %.2f x tcdrain (target at most 1.3), %.2f x QSerialPort (target below 1)\n",
                    pathUs / floorUs, pathUs / drainedUs, pathUs / qtUs);
        std::printf("  %.2f %% of the %.0f µs a command takes on the wire at 9600 bit/s\n\n",
                    100 * pathUs / kWireMicroseconds, kWireMicroseconds);

        // 2. The drivers behind real adapters, modelled on the pty (see DriverModel.h).
        std::printf("Drivers (modelled): servo commands at 9600 bit/s         ms/command  vs wire\n");
        for (Driver driver : {Driver::Uart, Driver::Ftdi, Driver::Cp210x, Driver::CdcAcm, Driver::Stalled}) {
            const int commands = driver == Driver::Stalled ? 2 : 200;
            Drain drain(line.Master());
            const DriverModel model(line.Slave(), driver);
            TComPort port(PortNames({{"COM1", device}}));
            port.Open();
            int failures = 0;
            const double seconds = Seconds([&] {
                for (int i = 0; i < commands; ++i) {
                    try {
                        SendServoCommand(port, Command(i));
                    } catch (const EComPort&) {
                        ++failures;
                    }
                }
            });
            const double ms = seconds * 1e3 / commands;
            std::printf("  %-46s %10.2f %9.3f%s\n", DriverName(driver), ms, ms * 1e3 / kWireMicroseconds,
                        failures ? qPrintable(QString("  (%1 of %2 timed out)").arg(failures).arg(commands)) : "");
        }
        std::printf("  (wire time %.2f ms; target on the UART at most 1.05)\n\n", kWireMicroseconds / 1e3);
    }

    // 3. The drop-down: present, missing and held devices among the sixteen,
    //    on an idle machine and on a busy desktop.
    for (const char* port : {"COM2", "COM3", "COM5", "COM10", "COM13"})
        f.Plug(QString::fromLatin1(port));
    const int held = OpenLocked(f.DevicePath(QStringLiteral("COM3")).toStdString());
    // Drop-downs that listed a port another program held: the figures count
    // only if there are none.
    int heldListed = 0;
    const auto listed = [&](const char* port) { return f.form->ComboPort->findText(QString::fromLatin1(port)) >= 0; };
    const auto dropDown = [&](int times, int apartMs = 0) {
        std::vector<double> probes;
        for (int i = 0; i < times; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(apartMs));
            probes.push_back(Seconds([&] { f.form->ComboPortDropDown(); }));
            heldListed += listed("COM3");
        }
        return Median(probes) * 1e3;
    };
    std::vector<std::string> devices;
    for (int n = 1; n <= 16; ++n)
        devices.push_back(f.DevicePath(QStringLiteral("COM%1").arg(n)).toStdString());
    // The first look at every process, as a new window makes it: what the
    // window waits for, and the C floor in the same run, interleaved.
    const auto walk = [&] {
        std::vector<double> walks, floors;
        for (int i = 0; i < kRuns; ++i) {
            PortClaims claims(devices, {});
            walks.push_back(Seconds([&] {
                claims.LookAhead();
                claims.Refresh();
            }));
            floors.push_back(Seconds([] { floor_statx_every_descriptor(); }));
        }
        return std::make_pair(Median(walks) * 1e3, Median(floors) * 1e3);
    };
    // A new window's first drop-down, `afterMs` after it was shown: its
    // first look began once its first frame was drawn.
    const auto firstDropDown = [&](int afterMs) {
        std::vector<double> probes;
        for (int i = 0; i < kRuns; ++i) {
            FormFixture g;
            for (const char* port : {"COM1", "COM2", "COM3", "COM5", "COM10", "COM13"})
                g.Plug(QString::fromLatin1(port));
            g.Show();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            probes.push_back(Seconds([&] { g.form->ComboPortDropDown(); }));
        }
        return Median(probes) * 1e3;
    };
    // Another program opens one of the ports, and the list drops down at once.
    const auto afterRival = [&] {
        std::vector<double> probes;
        for (int i = 0; i < kRuns; ++i) {
            OtherHold rival(f.DevicePath(QStringLiteral("COM5")), Hold::OpenElsewhere);
            probes.push_back(Seconds([&] { f.form->ComboPortDropDown(); }));
            heldListed += listed("COM3") + listed("COM5");
        }
        return Median(probes) * 1e3;
    };
    // The arrow key in the closed list: one port closes, the next opens.
    const auto nextPort = [&] {
        std::vector<double> picks;
        f.form->ComPort1.SetPort("COM2");
        f.form->ComPort1.Open();
        for (int i = 0; i < kRuns; ++i)
            picks.push_back(Seconds([&] { f.form->ComPort1.SetPort(i % 2 ? "COM2" : "COM5"); }));
        f.form->ComPort1.Close();
        return Median(picks) * 1e3;
    };
    // Another program (a monitor, ModemManager probing) opens and closes a
    // port 20 times a second: every drop-down has news.
    const auto churning = [&] {
        return std::make_unique<ChildProcess>(QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                                          QStringLiteral("while :; do : <>\"$1\"; sleep 0.05; done"),
                                                          QStringLiteral("sh"), f.DevicePath(QStringLiteral("COM10"))});
    };
    // Containers or Flatpak apps: processes with `descriptors` each, every
    // one in a mount namespace of its own, which every drop-down considers.
    const auto apart = [&](int processes, int descriptors) {
        std::vector<std::unique_ptr<ChildProcess>> started;
        for (int i = 0; i < processes; ++i) {
            QStringList command = InMountNamespace();
            command << QStringLiteral(DESCRIPTOR_HOLDER) << QString::number(descriptors);
            started.push_back(std::make_unique<ChildProcess>(command));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 20 * processes)); // their descriptors open
        return started;
    };
    // CPU this program takes over 5 s while nobody asks it anything.
    const auto idleCpu = [] {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        getrusage(RUSAGE_SELF, &after);
        const auto ms = [](const rusage& u) {
            return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
        };
        return ms(after) - ms(before);
    };
    // The list of a port made when every inotify instance was in use.
    const auto withoutInotify = [&] {
        std::vector<int> taken;
        for (int fd; (fd = inotify_init1(IN_CLOEXEC)) >= 0;)
            taken.push_back(fd);
        TComPort port(f.form->ComPort1.Names());
        for (int fd : taken)
            close(fd);
        std::vector<double> lists;
        for (int i = 0; i < kRuns; ++i)
            lists.push_back(Seconds([&] { port.AvailablePorts(); }));
        return Median(lists) * 1e3;
    };
    // Anyone may fill a lock folder that everyone may write (/run/lock):
    // the list of the same ports, lock files in a folder of their own, with
    // none there and with 100,000 names made to be hard.
    const auto lockFolderFull = [&] {
        QTemporaryDir locks;
        std::map<std::string, std::string> ports;
        for (int n = 1; n <= 16; ++n)
            ports["COM" + std::to_string(n)] = devices[size_t(n - 1)];
        TComPort port(PortNames(ports, {locks.path().toStdString()}));
        const auto lists = [&] {
            std::vector<double> times;
            port.AvailablePorts(); // its first look
            for (int i = 0; i < 50; ++i)
                times.push_back(Seconds([&] { port.AvailablePorts(); }));
            return Median(times) * 1e3;
        };
        const double none = lists();
        if (!FillWithLockNames(locks.path(), 100000))
            std::printf("WARNING: the lock folder could not be filled\n");
        return lists() - none;
    };
    const auto rows = [&](const char* load, double dropDownMs) {
        std::printf("  %-46s %10.3f  (%d processes, %ld descriptors)\n", load, dropDownMs, Processes(), Descriptors());
        {
            const auto container = apart(1, 100);
            dropDown(1); // its first look
            std::printf("  %-46s %10.3f\n", "  one process in another mount namespace", dropDown(200));
        }
        {
            const auto container = apart(1, 20000);
            dropDown(1);
            std::printf("  %-46s %10.3f\n", "  the same with 20,000 descriptors", dropDown(50));
        }
        {
            const auto containers = apart(50, 1000);
            dropDown(1);
            std::printf("  %-46s %10.3f\n", "  50 such, 1,000 descriptors each", dropDown(50));
        }
        std::printf("  %-46s %10.3f\n", "  500 ms apart, nothing new", dropDown(10, 500));
        const auto [first, floorMs] = walk();
        std::printf("  %-46s %10.3f\n", "  first look at every process (two threads)", first);
        std::printf("  %-46s %10.3f  (first look / floor: %.2f)\n", "  C floor: one statx per descriptor", floorMs,
                    first / floorMs);
        std::printf("  %-46s %10.3f\n", "  a new window's first drop-down, 50 ms on", firstDropDown(50));
        std::printf("  %-46s %10.3f\n", "  a new window's first drop-down, 500 ms on", firstDropDown(500));
        std::printf("  %-46s %10.3f\n", "  right after another program opened a port", afterRival());
        std::printf("  %-46s %10.3f\n", "  next port, list closed (arrow key)", nextPort());
        std::printf("  %-46s %10.3f\n", "  without inotify (every instance in use)", withoutInotify());
        std::printf("  %-46s %10.3f  (more than with none)\n", "  100,000 hostile names in the lock folder",
                    lockFolderFull());
        const auto churn = churning();
        std::printf("  %-46s %10.1f  (ms of CPU in 5 s)\n", "  idle, a port opened 20 times a second", idleCpu());
        // Apart by more than the other program's period: each has news.
        std::printf("  %-46s %10.3f\n", "  a port opened 20 times a second elsewhere", dropDown(50, 60));
    };
    std::printf("Drop-down over 16 names (5 present, 1 held, 10 missing)         ms\n");
    dropDown(1); // the first look at other processes
    const double idle = dropDown(200);
    rows("idle", idle);
    const std::vector<pid_t> load = StartLoad();
    const double busy = dropDown(200);
    rows("busy desktop", busy);
    std::printf("  busy - idle: %.3f ms (target at most 20 ms)\n", busy - idle);
    if (heldListed > 0)
        std::printf("WARNING: %d drop-downs listed a port another program held\n", heldListed);
    else
        std::printf("  every drop-down left out the held COM3, and COM5 while another program had it open\n");
    std::vector<double> busyStarts;
    for (int run = 0; run < kRuns; ++run)
        busyStarts.push_back(StartUp(QStringLiteral(OURS_STARTUP)).milliseconds);
    std::printf("  %-46s %10.1f\n\n", "start-up to window shown, busy desktop", Median(busyStarts));
    StopLoad(load);
    close(held);

    if (dropDownOnly)
        return 0;

    StartUps();
    return PortalStartUps();
}
