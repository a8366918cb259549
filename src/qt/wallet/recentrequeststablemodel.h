#pragma once

#include "qt/widgets/sendcoinsrecipient.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <string>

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
/// Each request is kept in the wallet, under its address and id, as a byte string of its own format, so the list
/// survives restarts. The stored requests are read once, when the model is made.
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
    /// Nothing in the table can be edited: true, and nothing changes.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    /// Erases the requests from the wallet, then from the table. When the wallet refuses one, the rows of those
    /// already erased leave the table and the call fails.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    /// `row` must be a row of the table.
    const RecentRequestRecord& recordAt(int row) const { return m_list[row]; }
    /// Numbers the request, stores it with the wallet and shows it at the top. False, showing nothing, when the
    /// wallet does not store it; its number is used up either way.
    [[nodiscard]] bool storeNewRequest(const SendCoinsRecipient& recipient);

    /// The stored form of a request.
    static std::string SerializeRecord(const RecentRequestRecord& record);
    /// Throws the reader's error for a malformed stored form.
    static RecentRequestRecord DeserializeRecord(const std::string& stored);

public Q_SLOTS:
    void updateDisplayUnit();

private:
    /// A malformed stored request is skipped and logged; its bytes stay in the wallet.
    void loadStoredRequest(const std::string& stored);
    void insertRecord(const RecentRequestRecord& record);
    /// Erases the stored request of `record`.
    bool eraseStored(const RecentRequestRecord& record);
    QString amountColumnTitle() const;
    void refreshAmountColumnTitle();

    WalletModel* const m_wallet_model;
    QStringList m_columns;
    QList<RecentRequestRecord> m_list;
    int64_t m_next_request_id{0};
};
