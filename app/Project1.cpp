/*
 * Shows the window, runs the event loop, then exits with its status or by the signal that ended
 * it.
 */
#include "Application.h"
#include "Unit1.h"
#ifndef _WIN32
#include "EndOnSignal.h"
#endif

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    SetUpApplication();
#ifndef _WIN32
    TEndOnSignal endOnSignal;
#endif
    int status = 0;
    {
        // This scope destroys the form before Reraise, which may end the process without running
        // destructors.
        TForm1 Form1;
        Form1.show();
        status = application.exec();
    }
#ifndef _WIN32
    // The port is closed now.
    endOnSignal.Reraise();
#endif
    return status;
}
