// The lightest Qt Widgets window, what start-up and memory are compared with;
// built a second time with one line of text, since the first text drawn costs
// every Qt program its font database.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(689, 448);
#ifdef WITH_TEXT
    QLabel text(QStringLiteral("Torvane V1.00"), &window);
#endif
    window.show();
    return application.exec();
}
