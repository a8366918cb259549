#pragma once

#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

/// Orders the peer table by the statistics behind a column rather than by its text.
class PeerTableSortProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit PeerTableSortProxy(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

protected:
    bool lessThan(const QModelIndex& left_index, const QModelIndex& right_index) const override;
};

/// Draws a peer's id as plain digits with room before the next column.
class PeerIdViewDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit PeerIdViewDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    QString displayText(const QVariant& value, const QLocale& locale) const override;
};
