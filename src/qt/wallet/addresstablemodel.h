#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <optional>
#include <string>

enum class OutputType;

class AddressTablePriv;
class WalletModel;

namespace wallet {
enum class AddressPurpose;
} // namespace wallet

/// The address book of one wallet, change left out, as a two-column table (label, address) sorted by address. Made by
/// the wallet model, which is its parent and outlives it; used on the GUI thread only. Its rows change only when the
/// wallet reports a change of its address book, through `updateEntry`.
/// Edits go to the wallet, and show in the table only when the wallet reports them.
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
        /// The wallet could not store the change.
        WALLET_WRITE_FAILURE,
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
    /// Writes a label, or a sending entry's address; false with the reason in `getEditStatus` when nothing was
    /// written.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    /// Deletes one entry that is not a receiving one from the wallet's book.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    /// Adds a sending entry ("S") or makes a new receiving address ("R", `address` unused), asking for the wallet
    /// to be unlocked if need be. Returns the address, or an empty text with the reason in `getEditStatus`.
    QString addRow(const QString& type, const QString& label, const QString& address, OutputType address_type);

    /// Whether the wallet's book holds `address`, with its label and purpose where asked for.
    bool getAddressData(const QString& address, std::string* name, wallet::AddressPurpose* purpose) const;
    /// Empty when the address is not in the book.
    QString labelForAddress(const QString& address) const;
    std::optional<wallet::AddressPurpose> purposeForAddress(const QString& address) const;
    /// The row of `address`, or -1.
    int lookupAddress(const QString& address) const;

    EditStatus getEditStatus() const { return m_edit_status; }
    /// What the wallet said of the last `KEY_GENERATION_FAILURE`; empty when it said nothing.
    QString getEditError() const { return m_edit_error; }
    OutputType getDefaultAddressType() const;
    QString getWalletDisplayName() const;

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
    QString m_edit_error;
};
