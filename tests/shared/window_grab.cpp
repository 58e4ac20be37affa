// Starts the window as the program does, with no ports, and saves a picture
// of it:
//   window_grab OUT.png             run with different desktop settings
//                                   (QT_STYLE_OVERRIDE, ...) to compare
//   window_grab --maximise OUT.png  first asks for the window to be
//                                   maximised, as a title bar's button does,
//                                   and prints its size and state after
//   window_grab --fullscreen OUT.png the same, asking for full screen
#include "Application.h"
#include "Unit1.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    const bool maximise = args.value(0) == QLatin1String("--maximise");
    const bool fullScreen = args.value(0) == QLatin1String("--fullscreen");
    const QString out = args.value(maximise || fullScreen ? 1 : 0);
    if (out.isEmpty())
        return 2;
    SetUpApplication();
    TForm1 form(PortNames({}));
    form.show();
    // As a window just started is: active, the port list with the focus.
    form.activateWindow();
    QApplication::processEvents();
    if (!maximise && !fullScreen)
        return form.grab().save(out) ? 0 : 1;

    QTimer::singleShot(500, &form, [&] {
        form.windowHandle()->setWindowState(maximise ? Qt::WindowMaximized : Qt::WindowFullScreen);
    });
    QTimer::singleShot(2000, &form, [&] {
        std::printf("%dx%d %s\n", form.width(), form.height(),
                    form.isMaximized()        ? "maximised"
                        : form.isFullScreen() ? "full screen"
                                              : "normal");
        application.exit(form.grab().save(out) ? 0 : 1);
    });
    return application.exec();
}
