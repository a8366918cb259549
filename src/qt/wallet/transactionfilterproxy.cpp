/*
 * Decides which history rows are shown. Each setter stores one condition and has the rows filtered
 * again; filterAcceptsRow then reads a row's data through the table model's roles and hides it at
 * the first condition it fails.
 */
#include "qt/wallet/transactionfilterproxy.h"

#include "qt/wallet/transactionrecord.h"
#include "qt/wallet/transactiontablemodel.h"

#include <cstdlib>

void TransactionFilterProxy::setDateRange(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to)
{
    m_date_from = from;
    m_date_to = to;
    invalidateRowsFilter();
}

void TransactionFilterProxy::setSearchString(const QString& search)
{
    // An unchanged text skips the new pass over all rows.
    if (search == m_search_string) return;
    m_search_string = search;
    invalidateRowsFilter();
}

void TransactionFilterProxy::setTypeFilter(uint32_t modes)
{
    m_type_filter = modes;
    invalidateRowsFilter();
}

void TransactionFilterProxy::setMinAmount(const CAmount& minimum)
{
    m_min_amount = minimum;
    invalidateRowsFilter();
}

void TransactionFilterProxy::setShowConflicted(bool show_conflicted)
{
    m_show_conflicted = show_conflicted;
    invalidateRowsFilter();
}

bool TransactionFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    const QModelIndex index{sourceModel()->index(source_row, 0, source_parent)};

    const int status{index.data(TransactionTableModel::StatusRole).toInt()};
    if (!m_show_conflicted && status == TransactionRecordStatus::Conflicted) return false;

    const int type{index.data(TransactionTableModel::TypeRole).toInt()};
    // The range is checked before TYPE shifts, as shifting a 32-bit value by 32 or more, or by a
    // negative count, is undefined. Kind 3 gives mask 8 and passes when that bit is set.
    if (type < 0 || type >= 32 || !(TYPE(type) & m_type_filter)) return false;

    const QDateTime date{index.data(TransactionTableModel::DateRole).toDateTime()};
    if (m_date_from && date < *m_date_from) return false;
    if (m_date_to && date > *m_date_to) return false;

    const QString address{index.data(TransactionTableModel::AddressRole).toString()};
    const QString label{index.data(TransactionTableModel::LabelRole).toString()};
    const QString txid{index.data(TransactionTableModel::TxIdRole).toString()};
    // One match in address, label or id is enough; an empty search text is contained in every
    // string.
    if (!address.contains(m_search_string, Qt::CaseInsensitive) &&
        !label.contains(m_search_string, Qt::CaseInsensitive) && !txid.contains(m_search_string, Qt::CaseInsensitive)) {
        return false;
    }

    const CAmount amount{index.data(TransactionTableModel::AmountRole).toLongLong()};
    // Compares size without sign, so with a minimum of 500 a payment of -700 stays and one of 300
    // goes.
    return std::llabs(amount) >= m_min_amount;
}
