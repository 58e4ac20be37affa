#include "PortComboBox.h"

void TPortComboBox::addEntry(const QString& text, const QString& description)
{
    int at = 0;
    int order = 1;
    for (; at < count(); ++at) {
        order = QString::compare(itemText(at), text, Qt::CaseSensitive);
        if (order >= 0)
            break;
    }
    if (order != 0) {
        const bool noneChosen = currentIndex() < 0;
        insertItem(at, text);
        // QComboBox chooses the first entry put into an empty list on its own.
        if (noneChosen)
            setCurrentIndex(-1);
    }
    // A name already listed may lead to another adapter now.
    setItemData(at, description, Qt::ToolTipRole);
    setItemData(at, description, Qt::AccessibleDescriptionRole);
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
    TListComboBox::showPopup();
}
