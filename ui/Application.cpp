#include "Application.h"

#include "ErrorBox.h"
#include "FormStyle.h"
#ifndef _WIN32
#include "ColourScheme.h"
#endif

#include <QCoreApplication>

void SetUpApplication()
{
    // One look on every desktop: the layout's sizes were drawn for it.
    InstallFormStyle();
    QCoreApplication::setApplicationName(ApplicationTitle(QCoreApplication::applicationFilePath()));
#ifndef _WIN32
    // Windows, macOS and KDE tell Qt of a dark preference themselves.
    new TColourScheme(QDBusConnection::sessionBus(), QCoreApplication::instance());
#endif
}
