// Looks for seams in a picture of the window taken elsewhere (under Wine, on
// a desktop), drawn at SCALE:
//   window_seams PICTURE.png SCALE
// Prints what is wrong, one line each, and exits 1; exits 0 when nothing is.
#include "Application.h"
#include "Unit1.h"
#include "WindowSeams.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 3)
        return 2;
    SetUpApplication();
    const TForm1 form(PortNames({}));
    const QImage picture(args[1]);
    if (picture.isNull()) {
        std::printf("cannot read %s\n", qPrintable(args[1]));
        return 2;
    }
    const QStringList seams = SeamsIn(picture, args[2].toDouble(), form);
    for (const QString& seam : seams)
        std::printf("%s\n", qPrintable(seam));
    return seams.isEmpty() ? 0 : 1;
}
