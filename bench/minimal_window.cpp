// The lightest Qt Widgets window that draws text, what start-up and memory
// are compared with: the first text drawn costs every Qt program its font
// database.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(689, 448);
    QLabel text(QStringLiteral("Torvane V1.00"), &window);
    window.show();
    return application.exec();
}
