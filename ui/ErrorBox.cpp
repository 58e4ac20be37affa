#include "ErrorBox.h"

#include <QFileInfo>
#include <QMessageBox>

void ShowErrorBox(QWidget* owner, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

QString ErrorBoxText(const QString& failureText)
{
    if (!failureText.isEmpty() && failureText.back() > u'.')
        return failureText + u'.';
    return failureText;
}

QString ApplicationTitle(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    return name.left(1) + name.mid(1).toLower();
}
