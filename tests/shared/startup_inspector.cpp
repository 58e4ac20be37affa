// Loaded into the real program with LD_PRELOAD by the start-up test. Once
// the program's window shows, it prints what the test checks, then closes
// the window as its close button does. The program itself is left as built.

#include <QApplication>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void Inspect()
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            poll->stop();
            std::printf("title: %s\n", qPrintable(window->windowTitle()));
            std::printf("application: %s\n", qPrintable(QCoreApplication::applicationName()));
            std::printf("style: %s%s\n", QApplication::style()->metaObject()->className(),
                        window->style() == QApplication::style() ? "" : " (not the window's)");
            std::fflush(stdout);
            window->close();
            return;
        }
    });
    poll->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Inspect)
