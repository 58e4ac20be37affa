#pragma once

#include <QComboBox>

// A pick-only drop-down list whose open list finds entries by what they
// show (TTypeAheadList) in rows of one height. That list is made when it is
// first needed, at the first popup or the first key typed into the closed
// field: the window's first frame has no use for it.
class TListComboBox : public QComboBox {
    Q_OBJECT

public:
    TListComboBox(int rowHeight, QWidget* parent);

    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void makeView();

    int m_rowHeight;
    bool m_viewMade = false;
};
