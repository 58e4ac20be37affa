#include "ErrorBox.h"
#include "FormStyle.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // One look on every desktop: the layout's sizes were drawn for it.
    InstallFormStyle();
    QCoreApplication::setApplicationName(ApplicationTitle(QCoreApplication::applicationFilePath()));

    TForm1 Form1;
    Form1.show();
    return application.exec();
}
