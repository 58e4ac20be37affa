/*
 * Puts off building the popup list and its row delegate until a popup, a key or input method text
 * needs them, and builds them before QComboBox handles that event.
 */
#include "ListComboBox.h"

#include "TypeAheadList.h"

#include <QStyledItemDelegate>

namespace {

class FixedRowHeight : public QStyledItemDelegate {
    Q_OBJECT

public:
    FixedRowHeight(int height, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_height(height)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The width still follows the entry's text.
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

} // namespace

TListComboBox::TListComboBox(int rowHeight, QWidget* parent)
    : QComboBox(parent)
    , m_rowHeight(rowHeight)
{
}

void TListComboBox::makeView()
{
    if (m_viewMade)
        return;
    m_viewMade = true;
    setView(new TTypeAheadList);
    // The delegate goes to whichever view is in place at the time, so the list is set first.
    setItemDelegate(new FixedRowHeight(m_rowHeight, this));
}

void TListComboBox::showPopup()
{
    makeView();
    QComboBox::showPopup();
}

// The closed field finds entries through the list's own search.
void TListComboBox::keyPressEvent(QKeyEvent* event)
{
    makeView();
    QComboBox::keyPressEvent(event);
}

void TListComboBox::inputMethodEvent(QInputMethodEvent* event)
{
    makeView();
    QComboBox::inputMethodEvent(event);
}

#include "ListComboBox.moc"
