/*
 * Keys typed in quick succession gather in m_typed, and the first row found whose trimmed text
 * starts with them becomes current; without a match the current row stays.
 */
#include "TypeAheadList.h"

#include <QApplication>

void TTypeAheadList::keyboardSearch(const QString& search)
{
    if (!model() || search.isEmpty())
        return;
    if (!m_sinceLastKey.isValid() || m_sinceLastKey.elapsed() > QApplication::keyboardInputInterval())
        m_typed.clear();
    m_sinceLastKey.start();
    m_typed += search;

    const int rows = model()->rowCount(rootIndex());
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    // A first key moves on from the current entry; more keys refine it.
    const int from = m_typed.size() == 1 ? current + 1 : std::max(current, 0);
    for (int i = 0; i < rows; ++i) {
        // Wraps round: from row 15 of 17, a first key tries 16, 0, 1 and lastly 15 itself.
        const QModelIndex index = model()->index((from + i) % rows, modelColumn(), rootIndex());
        if (index.data().toString().trimmed().startsWith(m_typed, Qt::CaseInsensitive)) {
            setCurrentIndex(index);
            return;
        }
    }
}
