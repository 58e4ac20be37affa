// Starts the window as the program does and saves a picture of it:
//   window_grab OUT.png
// Run with different desktop settings (QT_STYLE_OVERRIDE, ...) to compare.
#include "FormStyle.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 2)
        return 2;
    InstallFormStyle();
    TForm1 form(PortNames({}));
    form.show();
    return form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
