#include "PortComboBox.h"

void TPortComboBox::addEntry(const QString& text, const QString& description)
{
    int at = 0;
    for (; at < count(); ++at) {
        const int order = QString::compare(itemText(at), text, Qt::CaseSensitive);
        if (order == 0) {
            // The same name may lead to another adapter now.
            setItemData(at, description, Qt::ToolTipRole);
            setItemData(at, description, Qt::AccessibleDescriptionRole);
            return;
        }
        if (order > 0)
            break;
    }
    const bool noneChosen = currentIndex() < 0;
    insertItem(at, text);
    setItemData(at, description, Qt::ToolTipRole);
    setItemData(at, description, Qt::AccessibleDescriptionRole);
    // QComboBox chooses the first entry put into an empty list on its own.
    if (noneChosen)
        setCurrentIndex(-1);
}

void TPortComboBox::removeEntry(const QString& text)
{
    const int at = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at < 0)
        return;
    if (at == currentIndex())
        setCurrentIndex(-1);
    removeItem(at);
}

void TPortComboBox::showPopup()
{
    emit aboutToDropDown();
    QComboBox::showPopup();
}
