#pragma once

#include <QElapsedTimer>
#include <QListView>

// A drop-down list's entries, found by typing what they show: "20" finds
// "  20" and "B" finds "  B", the blanks that right-align them ignored.
// Serves the open list and, through QComboBox, the closed field too.
class TTypeAheadList : public QListView {
    Q_OBJECT

public:
    using QListView::QListView;

    void keyboardSearch(const QString& search) override;

private:
    QString m_typed;
    QElapsedTimer m_sinceLastKey;
};
