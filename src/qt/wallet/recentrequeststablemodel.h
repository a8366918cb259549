#pragma once

#include "qt/widgets/sendcoinsrecipient.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <cstdint>

class WalletModel;

/// One payment request made with a wallet, as the receive page's history lists it.
struct RecentRequestRecord {
    int32_t nVersion{1};
    int64_t id{0};
    QDateTime date;
    SendCoinsRecipient recipient;
};

/// The payment requests stored with one wallet. Made by the wallet model, which is its parent and outlives it; used
/// on the GUI thread only.
///
/// Only the columns are here so far: reading the stored requests, storing and removing them, the cells and sorting
/// are still to come.
class RecentRequestsTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        Date = 0,
        Label = 1,
        Message = 2,
        Amount = 3,
    };

    explicit RecentRequestsTableModel(WalletModel* parent);
    ~RecentRequestsTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public Q_SLOTS:
    void updateDisplayUnit();

private:
    QString amountColumnTitle() const;
    void refreshAmountColumnTitle();

    WalletModel* const m_wallet_model;
    QStringList m_columns;
    QList<RecentRequestRecord> m_list;
    int64_t m_next_request_id{0};
};
