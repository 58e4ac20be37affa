#pragma once

#include <QComboBox>

#include <functional>

// The port list: pick-only, entries kept in ascending text order, and a hook
// that runs just before the list drops down so it can be brought up to date.
class TPortComboBox : public QComboBox {
public:
    explicit TPortComboBox(QWidget* parent) : QComboBox(parent) {}

    std::function<void()> OnDropDown;

    // Adds the entry at its sorted place unless it is listed already.
    void AddEntry(const QString& text);
    // Removes the entry if listed. When it was the chosen one nothing is
    // chosen afterwards: the list never picks another port by itself.
    void RemoveEntry(const QString& text);

    void showPopup() override;
};
