#include "Application.h"

#include "ErrorBox.h"
#include "FormStyle.h"

#include <QCoreApplication>

void SetUpApplication()
{
    // One look on every desktop: the layout's sizes were drawn for it.
    InstallFormStyle();
    QCoreApplication::setApplicationName(ApplicationTitle(QCoreApplication::applicationFilePath()));
}
