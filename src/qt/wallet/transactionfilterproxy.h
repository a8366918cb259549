#pragma once

#include "util/amount.h"

#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <optional>

/// Hides the history rows that fail the page's filters: dates, kinds, a search text, a least amount and, when asked,
/// conflicted rows. With its initial values every row passes.
class TransactionFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    /// Every kind of row.
    static constexpr uint32_t ALL_TYPES{0xFFFFFFFF};
    /// The mask of one kind of row.
    static constexpr uint32_t TYPE(int type) { return 1u << type; }

    explicit TransactionFilterProxy(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

    /// Both bounds are included; an absent one does not limit.
    void setDateRange(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to);
    void setSearchString(const QString& search);
    /// Bit k admits rows of kind k.
    void setTypeFilter(uint32_t modes);
    /// Hides rows whose amount, sent or received, is smaller.
    void setMinAmount(const CAmount& minimum);
    void setShowConflicted(bool show_conflicted);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    std::optional<QDateTime> m_date_from;
    std::optional<QDateTime> m_date_to;
    QString m_search_string;
    uint32_t m_type_filter{ALL_TYPES};
    CAmount m_min_amount{0};
    bool m_show_conflicted{true};
};
