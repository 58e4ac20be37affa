#include "ChildProcess.h"
#include "ComPort.h"
#include "FailureText.h"
#include "ComPortLinux.h"
#include "LineSettingsPosix.h"
#include "LockFile.h"
#include "LockFileLinux.h"
#include "MachineAbilities.h"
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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// Only `left` more descriptors may be opened while it lives.
class DescriptorsLeft {
public:
    explicit DescriptorsLeft(int left)
    {
        getrlimit(RLIMIT_NOFILE, &m_limit);
        rlimit lower = m_limit;
        lower.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 4096);
        setrlimit(RLIMIT_NOFILE, &lower);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.push_back(fd);
        for (; left > 0 && !m_taken.empty(); --left) {
            close(m_taken.back());
            m_taken.pop_back();
        }
    }
    ~DescriptorsLeft()
    {
        for (int fd : m_taken)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_limit);
    }

private:
    rlimit m_limit{};
    std::vector<int> m_taken;
};

// How many events inotify keeps for a reader before it drops the rest.
int EventQueueLength()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 16384;
}

// Writes a lock file naming `pid`, as HDB UUCP writes one, dated `age`
// seconds back.
bool WriteLock(const QString& path, pid_t pid, int age = 0)
{
    QFile file(path);
    const QByteArray text = QString::asprintf("%10d\n", int(pid)).toLatin1();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return Backdate(path, age);
}

// The device's exclusive flag (TIOCEXCL), as any opener sees it; -1 where
// it cannot be asked.
int ExclusiveFlag(const QString& node)
{
    const int fd = open(QFile::encodeName(node).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int exclusive = -1;
    if (fd >= 0 && ioctl(fd, TIOCGEXCL, &exclusive) != 0)
        exclusive = -1;
    if (fd >= 0)
        close(fd);
    return exclusive;
}

// A lock folder on tmpfs, as /run/lock is: it lists the newest names
// first, so names made later come before a lock in any reading of it.
QString OnTmpfs()
{
    return QStringLiteral("/dev/shm/tst_portclaims-XXXXXX");
}

// A process that holds nothing of ours: it says "started" once it is the
// program it was started as, and no longer a copy of the test's, which
// holds the test's devices until it becomes another (a moment, or much
// longer under emulation).
QStringList Sleeper()
{
    return {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo started; exec sleep 60")};
}

// A line another user reaches too: a pseudo-terminal at COM1 that anyone may
// open, a by-id link to it, and a lock folder anyone may write, on tmpfs as
// /run/lock is.
struct SharedLine {
    QTemporaryDir dir;
    QTemporaryDir locks{OnTmpfs()};
    PseudoTerminal far{dir.filePath("COM1")};
    const QString byId = dir.filePath("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const bool made = locks.isValid() && QDir().mkpath(QFileInfo(byId).path()) && QFile::link(far.Node(), byId)
        && chmod(QFile::encodeName(far.Node()).constData(), 0666) == 0
        && chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0
        && chmod(QFile::encodeName(locks.path()).constData(), 01777) == 0;
};

// The entries of a lock folder that a taker of ours leaves in passing.
QStringList Temporaries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("LTMP.*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

} // namespace

// Which devices other programs hold, as the port list sees them: their
// flocks, lock files by any name, and the descriptors of every process.
class TestPortClaims : public QObject {
    Q_OBJECT

private slots:
    void lockFilesByAnyName_data();
    void lockFilesByAnyName();
    void claimsLookedAtAhead_data();
    void claimsLookedAtAhead();
    void claimsMissNothing_data();
    void claimsMissNothing();
    void claimsAfterHotPlug();
    void claimsApartFollowed();
    void claimsNeverWaitOnFileSystems_data();
    void claimsNeverWaitOnFileSystems();
    void lockFolderFullOfNames();
    void lockFileOwner_data();
    void lockFileOwner();
    void oddLockFiles_data();
    void oddLockFiles();
    void twoStepLockerKeepsItsLock();
    void staleLockTakenOnce();
    void processNumberUsedAgain_data();
    void processNumberUsedAgain();
    void otherProgramsLocks_data();
    void otherProgramsLocks();
    void lockNotHiddenByNames_data();
    void lockNotHiddenByNames();
    void liveHolderAfterClockStep_data();
    void liveHolderAfterClockStep();
    void refusedPickLeavesLineAlone();
    void threeTakersOneWinner();
    void killedTakerLeavesNothing();
};

Q_DECLARE_METATYPE(Hold)

void TestPortClaims::lockFilesByAnyName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("leadsTo");
    // minicom -D /dev/serial/by-id/...: underscores of the name and of the
    // path alike.
    QTest::newRow("by-id link") << "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << "COM1";
    QTest::newRow("alias, as a Raspberry Pi's serial0") << "serial0" << "COM1";
    QTest::newRow("folder with an underscore") << "by_path/pci-0000_00_14.0-usb-0_1_1.0-port0" << "COM1";
    QTest::newRow("another device's alias") << "serial1" << "COM2";
    QTest::newRow("a name that leads to no device") << "serial_notes" << "notes";
}

// What minicom and its kind name their lock files after is the path they
// were given: without "/dev/", each "/" as "_". A name that leads to the
// device counts, whatever path it took.
void TestPortClaims::lockFilesByAnyName()
{
    QFETCH(QString, name);
    QFETCH(QString, leadsTo);
    QTemporaryDir dir;
    PseudoTerminal first(dir.filePath("COM1"));
    PseudoTerminal second(dir.filePath("COM2"));
    const QString link = dir.filePath(name);
    QVERIFY(QDir().mkpath(QFileInfo(link).path()));
    if (!QFile::exists(dir.filePath(leadsTo)))
        QVERIFY(QFile(dir.filePath(leadsTo)).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(dir.filePath(leadsTo), link));
    // Not under /dev, so the whole path, as minicom writes it.
    QFile lock(dir.filePath("LCK.." + QString(link).replace('/', '_')));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray("         1\n"));
    lock.close();

    TComPort port(PortsIn(dir, 2));
    QStringList listed;
    for (const PortInfo& info : port.AvailablePorts())
        listed << QString::fromStdString(info.name);
    QStringList free{"COM1", "COM2"};
    free.removeAll(leadsTo);
    QCOMPARE(listed, free);
    QCOMPARE(FailureText([&] { port.Open(); }),
             leadsTo == "COM1" ? Failure("Unable to open com port", SystemErrors::kHeld) : QString());
}

enum class Meanwhile { Nothing, Opened, LetGo };
Q_DECLARE_METATYPE(Meanwhile)

void TestPortClaims::claimsLookedAtAhead_data()
{
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<bool>("listed");
    QTest::newRow("nothing") << Meanwhile::Nothing << true;
    QTest::newRow("another program opened the port") << Meanwhile::Opened << false;
    QTest::newRow("the program that held it let go") << Meanwhile::LetGo << true;
}

// The first look at other programs, begun before the first drop-down on
// threads of its own (a window does so once it is drawn): whatever happens
// to the port meanwhile is seen by that drop-down, and by the pick.
void TestPortClaims::claimsLookedAtAhead()
{
    QFETCH(Meanwhile, meanwhile);
    QFETCH(bool, listed);
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    std::unique_ptr<OtherHold> other;
    if (meanwhile == Meanwhile::LetGo)
        other = std::make_unique<OtherHold>(dir.filePath("COM1"), Hold::OpenElsewhere);
    TComPort port(PortsIn(dir, 1));
    port.LookAhead();
    if (meanwhile == Meanwhile::Opened)
        other = std::make_unique<OtherHold>(dir.filePath("COM1"), Hold::OpenElsewhere);
    else
        other.reset();
    QCOMPARE(port.AvailablePorts().size(), size_t(listed ? 1 : 0));
    QCOMPARE(FailureText([&] { port.Open(); }),
             listed ? QString() : Failure("Unable to open com port", SystemErrors::kHeld));
}

enum class Device { Pty, Full };
Q_DECLARE_METATYPE(Device)

void TestPortClaims::claimsMissNothing_data()
{
    QTest::addColumn<Hold>("hold");
    // A pseudo-terminal can be reached through its own node only (or a bind
    // mount of it). A node of /dev/full, which nothing else holds, stands
    // for a USB adapter, which a container reaches through a node of its own.
    QTest::addColumn<Device>("device");
    // Mounts and device nodes need root.
    QTest::addColumn<bool>("root");
    // The device's name; the names before it lead to no device.
    QTest::addColumn<QString>("name");
    // Opens and closes of the device just before the other program's open.
    QTest::addColumn<int>("opensBefore");
    // Descriptors left when the link was made; -1 for plenty.
    QTest::addColumn<int>("descriptorsLeft");
    // Holds one after another, the link's own open and close between them.
    QTest::addColumn<int>("rounds");
    const int overflow = EventQueueLength() / 2 + 1;
    QTest::newRow("open elsewhere") << Hold::OpenElsewhere << Device::Pty << false << "COM1" << 0 << -1 << 1;
    QTest::newRow("open elsewhere, again and again")
        << Hold::OpenElsewhere << Device::Pty << false << "COM1" << 0 << -1 << 5;
    QTest::newRow("past a name that leads to no device")
        << Hold::OpenElsewhere << Device::Pty << false << "COM2" << 0 << -1 << 1;
    // The other program's open is dropped: only the overflow tells.
    QTest::newRow("after the event queue overflowed")
        << Hold::OpenElsewhere << Device::Pty << false << "COM1" << overflow << -1 << 1;
    QTest::newRow("in another mount namespace")
        << Hold::OtherMountNamespace << Device::Pty << false << "COM1" << 0 << -1 << 1;
    QTest::newRow("link made with one descriptor left")
        << Hold::OpenElsewhere << Device::Pty << false << "COM1" << 0 << 1 << 1;
    QTest::newRow("link made with none left") << Hold::OpenElsewhere << Device::Pty << false << "COM1" << 0 << 0 << 1;
    // The look reads every descriptor table a process has.
    QTest::newRow("a thread with a descriptor table of its own")
        << Hold::OwnTableThread << Device::Pty << false << "COM1" << 0 << -1 << 1;
    QTest::newRow("a thread, the main thread ended")
        << Hold::MainThreadEnded << Device::Pty << false << "COM1" << 0 << -1 << 1;
    // Whatever node or path leads the other program to the device, and
    // whether or not its open is news.
    QTest::newRow("another mount namespace, a node of its own")
        << Hold::OwnNodeElsewhere << Device::Full << true << "COM1" << 0 << -1 << 1;
    QTest::newRow("a chroot with /dev/pts bind-mounted")
        << Hold::Chroot << Device::Pty << true << "COM1" << 0 << -1 << 1;
    QTest::newRow("a bind mount of the node") << Hold::BindMount << Device::Pty << true << "COM1" << 0 << -1 << 1;
    QTest::newRow("a hard link of the node") << Hold::HardLink << Device::Full << true << "COM1" << 0 << -1 << 1;
    QTest::newRow("an flock through another node")
        << Hold::FlockElsewhere << Device::Full << true << "COM1" << 0 << -1 << 1;
}

// Whatever else happened to the device, a program that holds it keeps it
// off the list, and out of reach of a pick; once it lets go, it is back.
void TestPortClaims::claimsMissNothing()
{
    QFETCH(Hold, hold);
    QFETCH(Device, device);
    QFETCH(bool, root);
    QFETCH(QString, name);
    QFETCH(int, opensBefore);
    QFETCH(int, descriptorsLeft);
    QFETCH(int, rounds);
    if (root && geteuid() != 0)
        QSKIP("needs root to mount and to make device nodes");
    if ((hold == Hold::OtherMountNamespace || hold == Hold::OwnNodeElsewhere) && !WhyNoMountNamespace().isEmpty())
        QSKIP(qPrintable(WhyNoMountNamespace()));
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    std::unique_ptr<PseudoTerminal> far;
    if (device == Device::Pty)
        far = std::make_unique<PseudoTerminal>(path);
    else
        QCOMPARE(mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
    std::unique_ptr<TComPort> port;
    {
        std::unique_ptr<DescriptorsLeft> few;
        if (descriptorsLeft >= 0)
            few = std::make_unique<DescriptorsLeft>(descriptorsLeft);
        port = std::make_unique<TComPort>(PortsIn(dir, name.mid(3).toInt()));
    }
    port->SetPort(name.toStdString());
    const size_t before = port->AvailablePorts().size();
    if (device == Device::Full && before == 0)
        QSKIP("another program has /dev/full open");
    QCOMPARE(before, size_t(1));
    const QByteArray node = QFile::encodeName(far ? far->Node() : path);
    for (int i = 0; i < opensBefore; ++i)
        close(open(node.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    for (int round = 0; round < rounds; ++round) {
        {
            OtherHold other(path, hold);
            QVERIFY(other.Holding());
            QCOMPARE(port->AvailablePorts().size(), size_t(0));
            QCOMPARE(FailureText([&] { port->Open(); }), QString("Unable to open com port (win error code: 11)"));
        }
        QCOMPARE(port->AvailablePorts().size(), size_t(1));
        // Its own open and close leave the port listed.
        if (round + 1 < rounds) {
            QCOMPARE(FailureText([&] { port->Open(); }), QString());
            port->Close();
        }
    }
}

// After a hot-plug devtmpfs makes the node root-only, and udev widens it a
// moment later: a user who is not root cannot watch it at first, yet must
// see who holds it once it is theirs.
void TestPortClaims::claimsAfterHotPlug()
{
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const QByteArray node = far.Node().toLocal8Bit();
    QCOMPARE(chmod(node.constData(), geteuid() == 0 ? 0600 : 0), 0);
    ChildProcess lister(AsAnotherUser({QStringLiteral(PORT_HELPER), QStringLiteral("list"), far.Node()}));
    const auto listed = [&] {
        lister.Say("\n");
        return QString::fromLatin1(lister.ReadLine(5000).trimmed());
    };
    QCOMPARE(listed(), QString("not listed"));
    QCOMPARE(chmod(node.constData(), 0666), 0);
    QCOMPARE(listed(), QString("listed"));
    {
        ChildProcess holder(AsAnotherUser({QStringLiteral(PORT_HELPER), QStringLiteral("hold"), far.Node()}));
        QCOMPARE(holder.ReadLine(5000).trimmed(), QByteArray("held"));
        QCOMPARE(listed(), QString("not listed"));
        holder.CloseInput();
        QCOMPARE(holder.Wait(5000), 0);
    }
    QCOMPARE(listed(), QString("listed"));
    lister.CloseInput();
    QCOMPARE(lister.Wait(5000), 0);
}

// A process in a mount namespace of its own is looked into again only once
// it has run since: one that opens the device through its own node after a
// look, and lets it go after another, is seen doing both.
void TestPortClaims::claimsApartFollowed()
{
    if (geteuid() != 0)
        QSKIP("needs root to mount and to make device nodes");
    if (!WhyNoMountNamespace().isEmpty())
        QSKIP(qPrintable(WhyNoMountNamespace()));
    QTemporaryDir dir;
    const QString node = dir.filePath("COM1"), dev = dir.filePath("dev");
    QCOMPARE(mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
    QVERIFY(QDir().mkdir(dev));
    TComPort port(PortsIn(dir, 1));
    if (port.AvailablePorts().empty())
        QSKIP("another program has /dev/full open");
    ChildProcess container(
        InMountNamespace()
        + QStringList{
            QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs tmpfs \"$1\" && mknod \"$1/port\" c 1 7 && echo ready && read go && "
                           "exec \"$2\" hold \"$1/port\""),
            QStringLiteral("sh"), dev, QStringLiteral(PORT_HELPER)});
    QCOMPARE(container.ReadLine(5000).trimmed(), QByteArray("ready"));
    for (int round = 0; round < 2; ++round)
        QCOMPARE(port.AvailablePorts().size(), size_t(1));
    container.Say("go\n");
    QCOMPARE(container.ReadLine(5000).trimmed(), QByteArray("held"));
    QCOMPARE(port.AvailablePorts().size(), size_t(0));
    QCOMPARE(port.AvailablePorts().size(), size_t(0));
    container.CloseInput();
    QCOMPARE(container.Wait(5000), 0);
    QCOMPARE(port.AvailablePorts().size(), size_t(1));
}

enum class Stuck { OpenElsewhere, LinkInto };
Q_DECLARE_METATYPE(Stuck)

void TestPortClaims::claimsNeverWaitOnFileSystems_data()
{
    QTest::addColumn<Stuck>("stuck");
    // A program in another mount namespace (a Flatpak app, a container)
    // has a file open there.
    QTest::newRow("a file open there elsewhere") << Stuck::OpenElsewhere;
    // Anyone may make a link in a folder everyone may write (/dev/shm), and
    // a lock file whose name reads as a path through it.
    QTest::newRow("a lock file named for a path through a link into it") << Stuck::LinkInto;
}

// A FUSE file system whose server has stopped (sshfs whose connection
// died): the drop-down asks that server nothing, so it does not wait for it.
void TestPortClaims::claimsNeverWaitOnFileSystems()
{
    QFETCH(Stuck, stuck);
    if (stuck == Stuck::OpenElsewhere && !WhyNoMountNamespace().isEmpty())
        QSKIP(qPrintable(WhyNoMountNamespace()));
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const QString shown = dir.filePath("shown"), mounted = dir.filePath("mounted");
    QVERIFY(QDir().mkdir(shown) && QDir().mkdir(mounted));
    QFile file(shown + "/file");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Every stat goes to the server: nothing is cached.
    ChildProcess server({QStringLiteral("bindfs"), QStringLiteral("-f"), QStringLiteral("-o"),
                         QStringLiteral("attr_timeout=0,entry_timeout=0"), shown, mounted});
    QElapsedTimer mounting;
    mounting.start();
    while (!QFile::exists(mounted + "/file") && mounting.elapsed() < 5000)
        QTest::qSleep(20);
    if (!QFile::exists(mounted + "/file"))
        QSKIP("bindfs could not mount here (no FUSE, or bindfs not installed)");
    std::unique_ptr<ChildProcess> holder;
    bool holding = true;
    if (stuck == Stuck::OpenElsewhere) {
        QStringList command = InMountNamespace();
        command << QStringLiteral(PORT_HELPER) << QStringLiteral("hold") << mounted + "/file";
        holder = std::make_unique<ChildProcess>(command);
        holding = holder->ReadLine(5000).trimmed() == "held";
    } else {
        const QString open = dir.filePath("public");
        QVERIFY(QDir().mkdir(open) && chmod(QFile::encodeName(open).constData(), 01777) == 0);
        QVERIFY(QFile::link(mounted, open + "/l"));
        QFile lock(dir.filePath("LCK.." + QString::fromStdString(LockName((open + "/l/x").toStdString()))));
        QVERIFY(lock.open(QIODevice::WriteOnly) && lock.write("         1\n") == 11);
    }
    TComPort port(PortsIn(dir, 1));
    size_t listed = 0;
    bool returned = false;
    if (holding) {
        QCOMPARE(kill(server.Pid(), SIGSTOP), 0);
        std::atomic<bool> done{false};
        std::thread dropDown([&] {
            listed = port.AvailablePorts().size();
            done = true;
        });
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 3000)
            QTest::qSleep(10);
        returned = done;
        // Whatever happened, the server answers again, so that all ends.
        kill(server.Pid(), SIGCONT);
        dropDown.join();
    }
    if (holder) {
        holder->CloseInput();
        holder->Wait(5000);
    }
    kill(server.Pid(), SIGTERM);
    server.Wait(5000);
    umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    QVERIFY(holding);
    QVERIFY2(returned, "the drop-down waited for a stopped file system");
    QCOMPARE(listed, size_t(1));
}

// Anyone may fill a lock folder that everyone may write with names made to
// be hard, as many as they like: the drop-down and the pick look up only the
// names the port's lock could have, and neither hides the port nor freezes
// on the rest.
void TestPortClaims::lockFolderFullOfNames()
{
    QTemporaryDir dir, locks;
    PseudoTerminal far(dir.filePath("COM1"));
    QVERIFY(FillWithLockNames(locks.path(), 100000));
    TComPort port(PortNames({{"COM1", dir.filePath("COM1").toStdString()}}, {locks.path().toStdString()}));
    size_t listed = 0;
    QString opened = QStringLiteral("did not finish");
    std::atomic<bool> done{false};
    std::thread dropDownAndPick([&] {
        listed = port.AvailablePorts().size();
        opened = FailureText([&] { port.Open(); });
        done = true;
    });
    // Looking up a few names takes milliseconds; looking into every name, minutes.
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < 20000)
        QTest::qSleep(10);
    const bool returned = done;
    if (!returned)
        locks.remove();
    dropDownAndPick.join();
    QVERIFY2(returned, "the drop-down and the pick froze on the names");
    QCOMPARE(listed, size_t(1));
    QCOMPARE(opened, QString());
}

void TestPortClaims::lockFileOwner_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("owner");
    QTest::newRow("HDB UUCP") << QByteArray("      1234\n") << 1234;
    QTest::newRow("no padding") << QByteArray("1234\n") << 1234;
    QTest::newRow("four text bytes") << QByteArray("123\n") << 123;
    // 19488 is 0x4C20: its first byte is a blank.
    QTest::newRow("binary, blank first") << QByteArray::fromHex("204c0000") << 19488;
    QTest::newRow("binary") << QByteArray::fromHex("01000000") << 1;
    QTest::newRow("binary, negative") << QByteArray::fromHex("fbffffff") << 0;
    QTest::newRow("past pid_t") << QByteArray("4294967297\n") << 0;
    QTest::newRow("eleven digits") << QByteArray("12345678901\n") << 0;
    QTest::newRow("zero") << QByteArray("         0\n") << 0;
    QTest::newRow("digits apart") << QByteArray("12 34\n") << 0;
    QTest::newRow("garbage") << QByteArray("pid=1234") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("too long") << QByteArray(33, '1') << 0;
    // No process has a number above the kernel's limit, in either form.
    QTest::newRow("highest process id") << QByteArray("4194304\n") << 4194304;
    QTest::newRow("past the highest process id") << QByteArray("4194305\n") << 0;
    QTest::newRow("binary, past the highest process id") << QByteArray::fromHex("01004000") << 0;
    QTest::newRow("binary, text digits in it") << QByteArray::fromHex("0033360a") << 0;
    QTest::newRow("four blanks") << QByteArray("    ") << 0;
}

void TestPortClaims::lockFileOwner()
{
    QFETCH(QByteArray, content);
    QFETCH(int, owner);
    QCOMPARE(LockFileOwner(content.toStdString()), long(owner));
}

enum class OddLock { Fifo, Symlink, Folder, Huge, Garbage, Empty, NumberAndName };
Q_DECLARE_METATYPE(OddLock)

void TestPortClaims::oddLockFiles_data()
{
    QTest::addColumn<OddLock>("kind");
    QTest::addColumn<bool>("young");
    const std::pair<OddLock, const char*> kinds[] = {{OddLock::Fifo, "FIFO"},
                                                     {OddLock::Symlink, "link to a live process's lock file"},
                                                     {OddLock::Folder, "folder"},
                                                     {OddLock::Huge, "huge"},
                                                     {OddLock::Garbage, "garbage"},
                                                     {OddLock::Empty, "empty"},
                                                     {OddLock::NumberAndName, "a number and a name"}};
    for (const auto& kind : kinds) {
        QTest::newRow(kind.second) << kind.first << false;
        QTest::newRow(qPrintable(QString::fromLatin1(kind.second) + ", just made")) << kind.first << true;
    }
}

// A lock file that names nobody readably may be one still being written,
// or of a form we do not read: while it is young it holds the port, and is
// left as it is. An old one names nobody: the port is listed and opens,
// and reading it never blocks.
void TestPortClaims::oddLockFiles()
{
    QFETCH(OddLock, kind);
    QFETCH(bool, young);
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    // Under the name this program takes, as minicom names it.
    const QString lock = dir.filePath("LCK.." + QString::fromStdString(LockName(dir.filePath("COM1").toStdString())));
    const QString live = dir.filePath("live");
    switch (kind) {
    case OddLock::Fifo:
        QCOMPARE(mkfifo(QFile::encodeName(lock).constData(), 0644), 0);
        break;
    case OddLock::Symlink: {
        QFile file(live);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("         1\n") == 11);
        file.close();
        QVERIFY(QFile::link(live, lock));
        break;
    }
    case OddLock::Folder:
        QVERIFY(QDir().mkdir(lock));
        break;
    default: {
        const QByteArray content = kind == OddLock::Huge ? QByteArray(1 << 20, '1')
            : kind == OddLock::Garbage                   ? QByteArray("\x01\x02garbage\xff")
            : kind == OddLock::NumberAndName             ? QByteArray("         1 kermit\n")
                                                         : QByteArray();
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        break;
    }
    }
    if (!young)
        QVERIFY(Backdate(lock, 3600));
    struct stat before{};
    QCOMPARE(lstat(QFile::encodeName(lock).constData(), &before), 0);
    TComPort port(PortsIn(dir, 1));
    QCOMPARE(port.AvailablePorts().size(), size_t(young ? 0 : 1));
    QCOMPARE(FailureText([&] { port.Open(); }),
             young ? Failure("Unable to open com port", SystemErrors::kHeld) : QString());
    QCOMPARE(port.Connected(), !young);
    // Taken over where it is old; left alone where it is young.
    struct stat after{};
    QCOMPARE(lstat(QFile::encodeName(lock).constData(), &after), 0);
    QCOMPARE(after.st_ino == before.st_ino, young);
    if (!young) {
        QFile ours(lock);
        QVERIFY(ours.open(QIODevice::ReadOnly));
        QCOMPARE(ours.readAll(), QString::asprintf("%10d\n", int(getpid())).toLatin1());
    }
    // Nothing of the old one, nor of the taking, is left beside it.
    QCOMPARE(Temporaries(dir.path()), QStringList());
}

// minicom takes its lock in two steps: it makes the file, then writes its
// number into it. A pick in between leaves its file alone.
void TestPortClaims::twoStepLockerKeepsItsLock()
{
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const QByteArray lock = QFile::encodeName(dir.filePath("LCK..COM1"));
    const int locker = open(lock.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    QVERIFY(locker >= 0);
    TComPort port(PortsIn(dir, 1));
    QCOMPARE(port.AvailablePorts().size(), size_t(0));
    const QString opened = FailureText([&] { port.Open(); });
    const QByteArray number = QString::asprintf("%10d\n", int(getpid())).toLatin1();
    QCOMPARE(write(locker, number.constData(), size_t(number.size())), ssize_t(number.size()));
    struct stat its{}, there{};
    QCOMPARE(fstat(locker, &its), 0);
    close(locker);
    QCOMPARE(opened, Failure("Unable to open com port", SystemErrors::kHeld));
    QVERIFY2(stat(lock.constData(), &there) == 0 && there.st_ino == its.st_ino, "the locker's file was replaced");
}

// Two programs take over one stale lock file at the same moment: only one
// of them holds it.
void TestPortClaims::staleLockTakenOnce()
{
    QTemporaryDir dir;
    const std::string device = dir.filePath("COM1").toStdString();
    const QString lock = dir.filePath("LCK.." + QString::fromStdString(LockName(device)));
    ChildProcess ended({QStringLiteral("true")});
    QVERIFY(ended.Wait(5000) >= 0);
    const QByteArray stale = QString::asprintf("%10d\n", int(ended.Pid())).toLatin1();
    int both = 0, neither = 0;
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(stale) == stale.size());
        file.close();
        std::atomic<int> ready{0};
        std::string taken[2];
        const auto take = [&](int taker) {
            ready++;
            while (ready < 2) {
            }
            int error = 0;
            taken[taker] = TakeLockFile(device, {dir.path().toStdString()}, error);
        };
        std::thread first(take, 0), second(take, 1);
        first.join();
        second.join();
        both += !taken[0].empty() && !taken[1].empty();
        neither += taken[0].empty() && taken[1].empty();
        QFile::remove(lock);
    }
    QCOMPARE(both, 0);
    QCOMPARE(neither, 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList());
}

void TestPortClaims::processNumberUsedAgain_data()
{
    QTest::addColumn<bool>("writtenBefore");
    // The lock's process ended, and its number went to another.
    QTest::newRow("written long before that number's process started") << true;
    QTest::newRow("written after it started") << false;
}

// A process number is given out again once its process has ended: a lock
// file older than the process that has its number now names an ended one.
void TestPortClaims::processNumberUsedAgain()
{
    QFETCH(bool, writtenBefore);
    // Long enough before, by the clock, yet in this boot.
    const int back = 630;
    timespec up{};
    clock_gettime(CLOCK_BOOTTIME, &up);
    if (writtenBefore && up.tv_sec < 40)
        QSKIP("the machine started too recently to date a lock long before its processes, yet in this boot");
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    ChildProcess now(Sleeper());
    QCOMPARE(now.ReadLine(5000), QByteArray("started\n"));
    const QString lock = dir.filePath("LCK..COM1");
    QFile file(lock);
    QVERIFY(file.open(QIODevice::WriteOnly)
            && file.write(QString::asprintf("%10d\n", int(now.Pid())).toLatin1()) == 11);
    file.close();
    if (writtenBefore)
        QVERIFY(Backdate(lock, back));
    TComPort port(PortsIn(dir, 1));
    QCOMPARE(port.AvailablePorts().size(), size_t(writtenBefore ? 1 : 0));
    QCOMPARE(FailureText([&] { port.Open(); }),
             writtenBefore ? QString() : Failure("Unable to open com port", SystemErrors::kHeld));
}

enum class Named { Device, ById };
Q_DECLARE_METATYPE(Named)

void TestPortClaims::otherProgramsLocks_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<Named>("named");
    // cu writes "LCK.." and the last part of the path it is given; minicom
    // the path without "/dev/", each "/" as "_" ("LCK..pts_3"), and for a
    // path elsewhere its last part; picocom takes an flock and no lock file.
    QTest::newRow("cu, by the device's name") << "cu" << Named::Device;
    QTest::newRow("cu, by its by-id name") << "cu" << Named::ById;
    QTest::newRow("minicom, by the device's name") << "minicom" << Named::Device;
    QTest::newRow("minicom, by its by-id name") << "minicom" << Named::ById;
    QTest::newRow("picocom, by the device's name") << "picocom" << Named::Device;
    QTest::newRow("picocom, by its by-id name") << "picocom" << Named::ById;
}

// The programs themselves, as a user (daemon) whose descriptors stay hidden
// from another (nobody): their lock file (or flock) is all there is, and the
// port is neither listed nor opened while they run. They write to
// /var/lock, made a folder of the test's own in a mount namespace.
void TestPortClaims::otherProgramsLocks()
{
    QFETCH(QString, program);
    QFETCH(Named, named);
    if (geteuid() != 0)
        QSKIP("needs root, to run the program as another user with a lock folder of the test's own");
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + " is not installed"));
    SharedLine shared;
    QVERIFY(shared.made);
    const QString line = named == Named::ById ? shared.byId : shared.far.Node();
    // minicom and picocom want a terminal: script gives them one.
    const QStringList run = program == "cu"
        ? QStringList{QStringLiteral("cu"), QStringLiteral("-l"), line, QStringLiteral("-s"), QStringLiteral("9600")}
        : QStringList{QStringLiteral("script"), QStringLiteral("-qfec"),
                      (program == "minicom" ? "minicom -D '" : "picocom --quiet '") + line + "'",
                      QStringLiteral("/dev/null")};
    // Ended, with all it started, when the test's input closes.
    const QString script = QStringLiteral(R"sh(mount --bind "$1" /run/lock
[ -L /var/lock ] || mount --bind "$1" /var/lock
shift
exec 3<&0
setsid "$@" <&3 >/dev/null 2>&1 &
cat >/dev/null
kill -9 -$!)sh");
    ChildProcess other(InMountNamespace()
                       << QStringLiteral("sh") << QStringLiteral("-c") << script << QStringLiteral("sh")
                       << shared.locks.path() << QStringLiteral("setpriv") << QStringLiteral("--reuid=daemon")
                       << QStringLiteral("--regid=daemon") << QStringLiteral("--clear-groups") << QStringLiteral("env")
                       << QStringLiteral("TERM=vt100") << QStringLiteral("HOME=/tmp") << run);
    QVERIFY(other.Started());
    // Holding, once its lock file or its flock is there.
    QElapsedTimer waited;
    waited.start();
    struct stat node{};
    QCOMPARE(stat(QFile::encodeName(shared.far.Node()).constData(), &node), 0);
    const QByteArray flocked
        = QString::asprintf("%02x:%02x:%lu ", major(node.st_dev), minor(node.st_dev), (unsigned long)node.st_ino)
              .toLatin1();
    const auto holding = [&] {
        if (program != "picocom")
            return !QDir(shared.locks.path()).entryList(QDir::Files).isEmpty();
        QFile flocks(QStringLiteral("/proc/locks"));
        return flocks.open(QIODevice::ReadOnly) && flocks.readAll().contains(flocked);
    };
    while (!holding() && waited.elapsed() < 10000)
        QTest::qWait(20);
    QVERIFY2(holding(), qPrintable(program + " took no hold"));
    QCOMPARE(OpenFromAnotherUser(shared.dir.filePath("COM1"), shared.locks.path()),
             QStringList({"not listed", Failure("Unable to open com port", SystemErrors::kHeld)}));
    other.CloseInput();
    QCOMPARE(other.Wait(5000), 0);
}

void TestPortClaims::lockNotHiddenByNames_data()
{
    QTest::addColumn<Named>("named");
    QTest::newRow("by the device's name") << Named::Device;
    QTest::newRow("by its by-id name") << Named::ById;
}

// Another user's live lock, with more names made after it than any reading
// of the folder would go through: it still holds the port.
void TestPortClaims::lockNotHiddenByNames()
{
    QFETCH(Named, named);
    if (geteuid() != 0)
        QSKIP("needs root, to judge the lock as a user who cannot look into its process");
    SharedLine shared;
    QVERIFY(shared.made);
    // As minicom names it, for the name it was given.
    const QString given = named == Named::ById ? shared.byId : shared.far.Node();
    ChildProcess holder({QStringLiteral(PORT_HELPER), QStringLiteral("hold"), shared.far.Node()});
    QCOMPARE(holder.ReadLine(5000), QByteArray("held\n"));
    QVERIFY(WriteLock(shared.locks.filePath("LCK.." + QString::fromStdString(LockName(given.toStdString()))),
                      holder.Pid()));
    QVERIFY(FillWithLockNames(shared.locks.path(), 10001));
    QCOMPARE(OpenFromAnotherUser(shared.dir.filePath("COM1"), shared.locks.path()),
             QStringList({"not listed", Failure("Unable to open com port", SystemErrors::kHeld)}));
}

enum class Judge { AnotherUser, RootDeviceHeld, RootDeviceNotHeld };
Q_DECLARE_METATYPE(Judge)

void TestPortClaims::liveHolderAfterClockStep_data()
{
    QTest::addColumn<Judge>("judge");
    QTest::newRow("judged by another user") << Judge::AnotherUser;
    QTest::newRow("judged by root, the device held") << Judge::RootDeviceHeld;
    QTest::newRow("judged by root, the device not held") << Judge::RootDeviceNotHeld;
}

// The clock set forward after a live program wrote its lock makes the lock
// look older than its process: it holds all the same, but where the process
// can be looked into and holds no descriptor on the device.
void TestPortClaims::liveHolderAfterClockStep()
{
    QFETCH(Judge, judge);
    if (geteuid() != 0)
        QSKIP("needs root, to judge as root and as another user");
    constexpr int kStep = 900;
    timespec up{};
    clock_gettime(CLOCK_BOOTTIME, &up);
    if (up.tv_sec < kStep - 600 + 60)
        QSKIP("the machine started too recently to date a lock that far back in this boot");
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    QCOMPARE(chmod(QFile::encodeName(far.Node()).constData(), 0666), 0);
    QCOMPARE(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const bool sleeper = judge == Judge::RootDeviceNotHeld;
    ChildProcess holder(sleeper ? Sleeper()
                                : QStringList{QStringLiteral(PORT_HELPER), QStringLiteral("hold"), far.Node()});
    QCOMPARE(holder.ReadLine(5000), QByteArray(sleeper ? "started\n" : "held\n"));
    const QString lock = dir.filePath("LCK.." + QString::fromStdString(LockName(dir.filePath("COM1").toStdString())));
    QVERIFY(WriteLock(lock, holder.Pid(), kStep));
    if (judge == Judge::AnotherUser) {
        QCOMPARE(OpenFromAnotherUser(dir.filePath("COM1"), dir.path()),
                 QStringList({"not listed", Failure("Unable to open com port", SystemErrors::kHeld)}));
        return;
    }
    const bool held = judge == Judge::RootDeviceHeld;
    TComPort port(PortsIn(dir, 1));
    QCOMPARE(port.AvailablePorts().size(), size_t(held ? 0 : 1));
    QCOMPARE(FailureText([&] { port.Open(); }),
             held ? Failure("Unable to open com port", SystemErrors::kHeld) : QString());
    QFile ours(lock);
    QVERIFY(ours.open(QIODevice::ReadOnly));
    QCOMPARE(ours.readAll(), QString::asprintf("%10d\n", int(held ? holder.Pid() : getpid())).toLatin1());
}

// A pick refused for another program's lock leaves that program's line as it
// was: no exclusive flag of ours stays on it, and a third program opens it.
// The lock is one the list cannot see past 10,001 other names, where
// looking at the folder stopped reading.
void TestPortClaims::refusedPickLeavesLineAlone()
{
    if (geteuid() != 0)
        QSKIP("needs root, to pick as a user who cannot look into the holder");
    SharedLine shared;
    QVERIFY(shared.made);
    ChildProcess holder({QStringLiteral(PORT_HELPER), QStringLiteral("hold"), shared.far.Node()});
    QCOMPARE(holder.ReadLine(5000), QByteArray("held\n"));
    const QString lock
        = shared.locks.filePath("LCK.." + QString::fromStdString(LockName(shared.dir.filePath("COM1").toStdString())));
    QVERIFY(WriteLock(lock, holder.Pid()));
    QVERIFY(FillWithLockNames(shared.locks.path(), 10001));
    QCOMPARE(OpenFromAnotherUser(shared.dir.filePath("COM1"), shared.locks.path()).value(1),
             Failure("Unable to open com port", SystemErrors::kHeld));
    // Where the kernel is asked through an emulator that does not pass the
    // question on, only the third opener tells.
    QVERIFY(ExclusiveFlag(shared.far.Node()) != 1);
    ChildProcess third(AsAnotherUser({QStringLiteral(PORT_HELPER), QStringLiteral("lock"), shared.far.Node()}));
    QCOMPARE(third.ReadLine(5000), QByteArray("held\n"));
}

// Three programs take over one stale lock file at the same moment, each
// after a delay of its own: one of them holds it, and its file is the one
// left in place.
void TestPortClaims::threeTakersOneWinner()
{
    QTemporaryDir dir;
    const std::string device = dir.filePath("COM1").toStdString();
    const QString lock = dir.filePath("LCK.." + QString::fromStdString(LockName(device)));
    ChildProcess ended({QStringLiteral("true")});
    QVERIFY(ended.Wait(5000) >= 0);
    constexpr int kRounds = 3000, kTakers = 3;
    // Each taker a process of its own, so that the file left names its
    // winner, started once: each round it is told to go, waits its delay
    // (0 to 100 µs), takes, and says whether it took the lock.
    int said[2];
    QCOMPARE(pipe(said), 0);
    int go[kTakers][2];
    pid_t takers[kTakers];
    for (int t = 0; t < kTakers; ++t) {
        QCOMPARE(pipe(go[t]), 0);
        takers[t] = fork();
        if (takers[t] == 0) {
            // Only its own way in is left open, so that each sees the end.
            for (int other = 0; other < t; ++other)
                close(go[other][1]);
            close(go[t][1]);
            close(said[0]);
            std::srand(unsigned(getpid()));
            for (char c; read(go[t][0], &c, 1) == 1;) {
                usleep(useconds_t(std::rand() % 101));
                int error = 0;
                const pid_t me = TakeLockFile(device, {dir.path().toStdString()}, error).empty() ? 0 : getpid();
                if (write(said[1], &me, sizeof me) != ssize_t(sizeof me))
                    break;
            }
            _exit(0);
        }
        close(go[t][0]);
    }
    close(said[1]);
    int twice = 0, none = 0, replaced = 0;
    for (int round = 0; round < kRounds; ++round) {
        QVERIFY(WriteLock(lock, ended.Pid()));
        for (int t = 0; t < kTakers; ++t)
            QCOMPARE(write(go[t][1], "g", 1), ssize_t(1));
        pid_t winner = 0, got = 0;
        int winners = 0;
        for (int t = 0; t < kTakers; ++t) {
            QCOMPARE(read(said[0], &got, sizeof got), ssize_t(sizeof got));
            winners += got != 0;
            winner = got != 0 ? got : winner;
        }
        twice += winners > 1;
        none += winners == 0;
        QFile left(lock);
        replaced += winners == 1
            && (!left.open(QIODevice::ReadOnly)
                || left.readAll() != QString::asprintf("%10d\n", int(winner)).toLatin1());
    }
    for (int t = 0; t < kTakers; ++t) {
        close(go[t][1]);
        waitpid(takers[t], nullptr, 0);
    }
    close(said[0]);
    QCOMPARE(twice, 0);
    QCOMPARE(none, 0);
    QCOMPARE(replaced, 0);
    QCOMPARE(Temporaries(dir.path()), QStringList());
}

// A taker killed at any moment leaves nothing the next taker keeps: its
// lock file names a process that has ended, and what it had under another
// name goes with the next take.
void TestPortClaims::killedTakerLeavesNothing()
{
    QTemporaryDir dir;
    const std::string device = dir.filePath("COM1").toStdString();
    const QString lock = dir.filePath("LCK.." + QString::fromStdString(LockName(device)));
    ChildProcess ended({QStringLiteral("true")});
    QVERIFY(ended.Wait(5000) >= 0);
    constexpr int kRounds = 1000;
    int leftOver = 0, refused = 0;
    std::srand(unsigned(getpid()));
    for (int round = 0; round < kRounds; ++round) {
        QVERIFY(WriteLock(lock, ended.Pid()));
        const pid_t taker = fork();
        if (taker == 0) {
            for (;;) {
                int error = 0;
                DropLockFile(TakeLockFile(device, {dir.path().toStdString()}, error));
            }
        }
        usleep(useconds_t(std::rand() % 300));
        kill(taker, SIGKILL);
        waitpid(taker, nullptr, 0);
        int error = 0;
        const std::string taken = TakeLockFile(device, {dir.path().toStdString()}, error);
        refused += taken.empty();
        leftOver += !Temporaries(dir.path()).isEmpty();
        DropLockFile(taken);
    }
    QCOMPARE(refused, 0);
    QCOMPARE(leftOver, 0);
}

QTEST_GUILESS_MAIN(TestPortClaims)
#include "tst_portclaims.moc"
