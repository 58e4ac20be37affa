#pragma once

#include "ListComboBox.h"

// The port list: pick-only, entries kept in ascending text order, and a
// signal just before the list drops down so it can be brought up to date.
class TPortComboBox : public TListComboBox {
    Q_OBJECT

public:
    using TListComboBox::TListComboBox;

    // Adds the entry at its sorted place unless it is listed already. The
    // description is the entry's tooltip and what a screen reader says of it.
    void addEntry(const QString& text, const QString& description = QString());
    // Removes the entry if listed. When it was the chosen one nothing is
    // chosen afterwards: the list never picks another port by itself.
    void removeEntry(const QString& text);

    void showPopup() override;

signals:
    void aboutToDropDown();
};
