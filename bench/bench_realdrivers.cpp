// Prints what a servo command costs on the kernel's own serial drivers, in
// the virtual machine of scripts/lib/vm: time per command and system calls per
// command. No emulated device paces its bytes at 9600 bit/s, so these are
// the cost of the drivers' answers, not wire time. Then the USB chips that
// tests/vm/usb_chips.py plays, which do pace: what the window's steps cost on
// each, and whether the chip saw DTR or RTS raised. First of all, how long
// the kernel keeps a plain close() of a stalled USB line waiting.
//   bench_realdrivers                      the table (runs itself under strace)
//   bench_realdrivers DEVICE FAR COMMANDS  sends COMMANDS commands, nothing else

#include "ComPort.h"
#include "ServoCommand.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCommands = 200;
constexpr int kRuns = 5;
constexpr double kWireMs = 4 * 10 * 1e3 / 9600;

// Reads the far end as the board would; a gadget's line stands still otherwise.
class FarReader {
public:
    explicit FarReader(const char* path)
    {
        m_fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        if (m_fd >= 0 && tcgetattr(m_fd, &t) == 0) {
            cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            tcsetattr(m_fd, TCSANOW, &t);
        }
        m_thread = std::thread([this] {
            char buffer[4096];
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && read(m_fd, buffer, sizeof buffer) < 0)
                    break;
            }
        });
    }
    ~FarReader()
    {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double SendCommands(const char* device, int commands)
{
    TComPort port(PortNames({{"COM1", std::string(device)}}));
    port.Open();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < commands; ++i)
        SendServoCommand(port, {uint8_t(i % 16), uint8_t(1 + i % 8), uint8_t(50 + i % 201), 20});
    return double(clock.nsecsElapsed()) / 1e6;
}

// System calls this program makes sending `commands` commands, set-up included.
long SystemCalls(const QString& device, const QString& far, int commands)
{
    QTemporaryDir dir;
    const QString counts = dir.filePath("counts");
    QProcess::execute(
        "strace",
        {"-qq", "-c", "-o", counts, QCoreApplication::applicationFilePath(), device, far, QString::number(commands)});
    QFile file(counts);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // strace's summary ends with a "total" row: ... calls errors total
    const QRegularExpression total(QStringLiteral("^\\s*[\\d.]+\\s+[\\d.]+\\s+\\d+\\s+(\\d+)\\s+(?:\\d+\\s+)?total"),
                                   QRegularExpression::MultilineOption);
    const auto match = total.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

// DTR or RTS raised, as a played chip logged it since `offset`, which moves
// on to the log's end.
int Raises(const QString& chip, qint64& offset)
{
    QFile log("/run/chips/" + chip + "/log");
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return -1;
    const QByteArray text = log.readAll();
    offset += text.size();
    int raises = 0;
    for (const QByteArray& line : text.split('\n'))
        raises += line.contains("dtr=1") || line.contains("rts=1");
    return raises;
}

double Milliseconds(const std::function<void()>& step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    return double(clock.nsecsElapsed()) / 1e6;
}

// What the window does with each played chip, as the window does it: three
// drop-downs (every name probed), a pick, 50 commands, Close, a drop-down.
void Chips()
{
    std::printf("\nPlayed chips behind their real drivers (paced at the chip's own speed), one of each plugged in\n");
    std::printf("  %-18s %-26s %-14s %-13s %-10s %-14s\n", "chip", "3 drop-downs, ms (raises)", "pick (raises)",
                "ms/command", "Close, ms", "drop-down after");
    for (const char* chip : {"ch341", "cp210x", "pl2303"}) {
        QFile ttyFile(QStringLiteral("/run/chips/%1/tty").arg(chip));
        if (!ttyFile.open(QIODevice::ReadOnly))
            continue;
        const std::string device = "/dev/" + ttyFile.readAll().trimmed().toStdString();
        std::string name;
        TComPort port;
        for (int n = 1; n <= 16 && name.empty(); ++n) {
            if (port.Names().DevicePath("COM" + std::to_string(n)) == device)
                name = "COM" + std::to_string(n);
        }
        qint64 offset = QFileInfo(ttyFile.fileName().replace("/tty", "/log")).size();
        QString dropDowns;
        for (int i = 0; i < 3; ++i) {
            const double ms = Milliseconds([&] {
                port.Close();
                port.AvailablePorts();
            });
            dropDowns += QString::asprintf("%.0f (%d) ", ms, Raises(chip, offset));
        }
        const double pick = Milliseconds([&] {
            port.SetPort(name);
            port.Open();
        });
        const int pickRaises = Raises(chip, offset);
        FarReader far(qPrintable(QStringLiteral("/run/chips/%1/wire").arg(chip)));
        constexpr int kChipCommands = 50;
        const double send = Milliseconds([&] {
            for (int i = 0; i < kChipCommands; ++i)
                SendServoCommand(port, {uint8_t(i % 16), uint8_t(1 + i % 8), uint8_t(50 + i), 20});
        });
        Raises(chip, offset);
        const double close = Milliseconds([&] { port.Close(); });
        const int closeRaises = Raises(chip, offset);
        const double after = Milliseconds([&] { port.AvailablePorts(); });
        std::printf("  %-18s %-26s %-14s %-13s %-10s %-14s\n", (std::string(chip) + " (" + name + ")").c_str(),
                    qPrintable(dropDowns.trimmed()), qPrintable(QString::asprintf("%.0f (%d)", pick, pickRaises)),
                    qPrintable(QString::asprintf("%.2f (%.2fx)", send / kChipCommands, send / kChipCommands / kWireMs)),
                    qPrintable(QString::asprintf("%.0f (%d)", close, closeRaises)),
                    qPrintable(QString::asprintf("%.0f (%d)", after, Raises(chip, offset))));
    }
    std::printf("  (raises: times the chip saw DTR or RTS go up; the program keeps both off)\n");
}

// What the kernel makes a plain close() wait for on a stalled USB line:
// bytes handed to the adapter that it does not take. Each line stalls its
// own way (a gadget whose own side nobody opens, a played chip told to stall);
// all are closed at once, each on a thread of its own. QEMU's FTDI chip
// takes every byte it is given, so it never stalls.
void KernelCloseWait()
{
    struct Stall {
        const char* name;
        const char* device;
        const char* control; // told "stall", then "go"
        int held = 0;
        double ms = -1;
    };
    std::vector<Stall> lines = {
        {"cdc_acm (ttyACM0)", "/dev/ttyACM0", nullptr}, {"usbserial generic (ttyUSB1)", "/dev/ttyUSB1", nullptr},
        {"ch341", nullptr, "/run/chips/ch341"},         {"cp210x", nullptr, "/run/chips/cp210x"},
        {"pl2303", nullptr, "/run/chips/pl2303"},
    };
    const auto tell = [](const Stall& line, const char* word) {
        QFile control(QString::fromLatin1(line.control) + "/control");
        return control.open(QIODevice::WriteOnly) && control.write(word) > 0;
    };
    std::vector<int> fds;
    for (Stall& line : lines) {
        std::string device = line.device ? line.device : "";
        if (line.control) {
            QFile tty(QString::fromLatin1(line.control) + "/tty");
            if (tty.open(QIODevice::ReadOnly) && tell(line, "stall\n"))
                device = "/dev/" + tty.readAll().trimmed().toStdString();
        }
        const int fd = device.empty() ? -1 : open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        if (fd >= 0 && tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            cfsetspeed(&t, B9600);
            t.c_cflag |= CLOCAL;
            tcsetattr(fd, TCSANOW, &t);
            // Until the driver takes no more.
            static const std::vector<char> bytes(4096, 'x');
            for (int total = 0; total < (1 << 20) && write(fd, bytes.data(), bytes.size()) > 0; total += 4096) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ioctl(fd, TIOCOUTQ, &line.held);
        }
        fds.push_back(fd);
    }
    std::vector<std::thread> closing;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (fds[i] >= 0)
            closing.emplace_back([&, i] { lines[i].ms = Milliseconds([&] { close(fds[i]); }); });
    }
    for (std::thread& t : closing)
        t.join();
    for (const Stall& line : lines) {
        if (line.control)
            tell(line, "go\n");
    }
    std::printf("A plain close() of a stalled USB line: what the kernel waits for (all closed at once)\n");
    std::printf("  %-30s %14s %14s\n", "driver", "bytes queued", "close(), ms");
    for (const Stall& line : lines)
        std::printf("  %-30s %14d %14.0f\n", line.name, line.held, line.ms);
    std::printf("  (the link's own Close cuts this short with a signal: see tst_realdrivers stalledClosesAtOnce)\n\n");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4) {
        FarReader far(argv[2]);
        SendCommands(argv[1], atoi(argv[3]));
        return 0;
    }

    // First: a gadget's side once opened goes on taking bytes after it is
    // closed, so its line would no longer stall.
    KernelCloseWait();

    struct Line {
        const char* name;
        const char* device;
        const char* far;
    };
    const Line lines[] = {
        {"8250 ISA (ttyS0)", "/dev/ttyS0", "/dev/ttyS1"},
        {"8250 PCI (ttyS4)", "/dev/ttyS4", "/dev/ttyUSB0"},
        {"ftdi_sio (ttyUSB0)", "/dev/ttyUSB0", "/dev/ttyS4"},
        {"cdc_acm (ttyACM0)", "/dev/ttyACM0", "/dev/ttyGS0"},
        {"usbserial generic (ttyUSB1)", "/dev/ttyUSB1", "/dev/ttyGS1"},
    };
    std::printf("Real drivers in the VM (Debian's kernel under QEMU, no wire pacing): %d commands, median of %d\n",
                kCommands, kRuns);
    std::printf("  %-30s %12s %9s %16s\n", "driver", "ms/command", "vs wire", "syscalls/command");
    for (const Line& line : lines) {
        std::vector<double> ms;
        {
            FarReader far(line.far);
            for (int run = 0; run < kRuns; ++run)
                ms.push_back(SendCommands(line.device, kCommands) / kCommands);
        }
        std::sort(ms.begin(), ms.end());
        const long with = SystemCalls(line.device, line.far, kCommands);
        const long without = SystemCalls(line.device, line.far, 0);
        const double perCommand = with < 0 || without < 0 ? -1 : double(with - without) / kCommands;
        std::printf("  %-30s %12.2f %9.2f %16.1f\n", line.name, ms[ms.size() / 2], ms[ms.size() / 2] / kWireMs,
                    perCommand);
    }
    std::printf("  (wire time %.2f ms per command at 9600 bit/s; the emulated devices do not take that long)\n",
                kWireMs);
    Chips();
    return 0;
}
