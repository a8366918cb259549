/*
 * Translates between the current index and the item data under `m_role`, and reports index changes
 * as `valueChanged`.
 */
#include "qt/widgets/qvaluecombobox.h"

QValueComboBox::QValueComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &QValueComboBox::handleSelectionChanged);
}

QVariant QValueComboBox::value() const
{
    return itemData(currentIndex(), m_role);
}

void QValueComboBox::setValue(const QVariant& value)
{
    // `findData` gives -1 without a match, and that index clears the selection.
    setCurrentIndex(findData(value, m_role, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void QValueComboBox::handleSelectionChanged(int /*idx*/)
{
    Q_EMIT valueChanged();
}
