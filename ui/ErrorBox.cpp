/*
 * Shows failures in a modal box and prepares their text and title.
 */
#include "ErrorBox.h"

#include <QFileInfo>
#include <QMessageBox>

void ShowErrorBox(QWidget* owner, const QString& caption, const QString& text)
{
    QMessageBox::critical(owner, caption, text);
}

QString ErrorBoxText(const QString& failureText)
{
    // back() needs a non-empty string; letters and digits sort above '.', ')' and '!' below.
    if (!failureText.isEmpty() && failureText.back() > u'.')
        return failureText + u'.';
    return failureText;
}

QString ApplicationTitle(const QString& programPath)
{
    // "/opt/MyTool.v2.exe" gives "MyTool", then "Mytool".
    const QString name = QFileInfo(programPath).baseName();
    return name.left(1) + name.mid(1).toLower();
}
