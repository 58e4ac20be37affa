#include "CloseNowLinux.h"
#include "ComPort.h"
#include "DriverModel.h"
#include "PseudoTerminal.h"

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

// The signal that cuts the kernel's closing wait short, and the rules it
// keeps towards the rest of the program, on a stalled adapter modelled on a
// pseudo-terminal.
class TestCloseNow : public QObject {
    Q_OBJECT

private slots:
    void closeSignalTakenBack_data();
    void closeSignalTakenBack();
    void closeSignalLeftToItsReader();
};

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

void TestCloseNow::closeSignalTakenBack_data()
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
void TestCloseNow::closeSignalTakenBack()
{
    QFETCH(SignalUse, use);
    if (use == SignalUse::DefaultThenThreadBlocksAll && !ThreadMasksShown())
        QSKIP(kMasksNotShown);
    QTemporaryDir dir;
    PseudoTerminal far(dir.filePath("COM1"));
    const DriverModel model(far.Slave(), Driver::Stalled);
    TComPort port(PortsIn(dir, 1));
    // Opened (or only closed) on a worker that blocks every signal, or here.
    // How the close's wait for the stalled adapter ended, as the model saw
    // it; None where no byte could be written.
    enum class Worker { None, Closes, OpensAndCloses };
    const auto stalledClose = [&](Worker worker) {
        if (worker != Worker::OpensAndCloses)
            port.Open();
        // A byte the adapter takes and never sends: the close waits for it.
        const char byte = 1;
        bool closed = false;
        if (worker == Worker::None) {
            closed = write(far.Slave(), &byte, 1) == 1;
            port.Close();
        } else {
            std::thread thread([&] {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                if (worker == Worker::OpensAndCloses)
                    port.Open();
                closed = write(far.Slave(), &byte, 1) == 1;
                port.Close();
            });
            thread.join();
        }
        return closed ? model.LastClosingWait() : ClosingWait::None;
    };
    QCOMPARE(stalledClose(Worker::None), ClosingWait::CutShort);
    const int taken = CloseSignal();
    QVERIFY(taken > 0);

    struct sigaction programs{};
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

    QCOMPARE(stalledClose(use == SignalUse::ThreadBlocksAll                  ? Worker::Closes
                              : use == SignalUse::DefaultThenThreadBlocksAll ? Worker::OpensAndCloses
                                                                             : Worker::None),
             ClosingWait::CutShort);
    if (use == SignalUse::ThreadBlocksAll) {
        QCOMPARE(CloseSignal(), taken);
        return;
    }
    QVERIFY(CloseSignal() != taken);
    struct sigaction now{};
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
void TestCloseNow::closeSignalLeftToItsReader()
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

QTEST_GUILESS_MAIN(TestCloseNow)
#include "tst_closenow.moc"
