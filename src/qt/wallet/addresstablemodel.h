#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <optional>
#include <string>

class AddressTablePriv;
class WalletModel;

namespace wallet {
enum class AddressPurpose;
} // namespace wallet

/// The address book of one wallet, change left out, as a two-column table (label, address) sorted by address. Made by
/// the wallet model, which is its parent and outlives it; used on the GUI thread only. Its rows change only when the
/// wallet reports a change of its address book, through `updateEntry`.
///
/// Only reading the book and following its changes are here so far: editing, adding and removing entries and the
/// lookups by address are still to come.
class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        Label = 0,
        Address = 1,
    };

    enum RoleIndex {
        TypeRole = Qt::UserRole,
    };

    /// The outcome of the last edit or addition.
    enum EditStatus {
        OK,
        NO_CHANGES,
        INVALID_ADDRESS,
        DUPLICATE_ADDRESS,
        WALLET_UNLOCK_FAILURE,
        KEY_GENERATION_FAILURE,
    };

    static const QString Send;
    static const QString Receive;

    /// Lists only legacy key-hash entries at first when `pk_hash_only` is set.
    explicit AddressTableModel(WalletModel* parent, bool pk_hash_only = false);
    ~AddressTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    EditStatus getEditStatus() const { return m_edit_status; }

public Q_SLOTS:
    /// Applies one change of the wallet's address book; `status` is a `ChangeType`.
    void updateEntry(const QString& address, const QString& label, bool is_mine, wallet::AddressPurpose purpose,
                     int status);

private:
    friend class AddressTablePriv;
    void emitDataChanged(int row);

    WalletModel* const m_wallet_model;
    AddressTablePriv* m_priv{nullptr};
    QStringList m_columns;
    EditStatus m_edit_status{OK};
};
