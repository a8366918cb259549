/*
 * Keeps a sorted copy of the wallet's address book and serves it to Qt views as table cells. The
 * copy is loaded once on construction and afterwards changes only through `updateEntry`, which
 * finds the row by binary search and announces the change to the views. Edits, additions and
 * removals take the other direction: they are checked, written to the wallet and leave the copy
 * alone until the report comes back. Each cell index carries a pointer into the copy, so an index
 * must not be kept across an insertion or removal.
 */
#include "qt/wallet/addresstablemodel.h"

#include "interfaces/change_type.h"
#include "interfaces/wallet.h"
#include "keys/key_io.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/guiutil.h"
#include "wallet/address_book.h"

#include <QDebug>
#include <QFont>
#include <QList>

#include <algorithm>

// These texts serve both as the type argument of `addRow` and as the `TypeRole` value that the
// address book page filters by, so both uses must keep the same values.
const QString AddressTableModel::Send = "S";
const QString AddressTableModel::Receive = "R";

namespace {
struct AddressTableEntry {
    enum Type {
        Sending,
        Receiving,
        // Held in the table so that later reports for the address find their row, but given no
        // type, label editing or address editing.
        Hidden,
    };
    Type type;
    QString label;
    // The sort key of the table; it is not changed in place.
    QString address;
};

// The switch has no default, so a compiler can point out a purpose added later. The return after
// it covers a value outside the enumeration.
AddressTableEntry::Type KindOfPurpose(wallet::AddressPurpose purpose)
{
    switch (purpose) {
    case wallet::AddressPurpose::RECEIVE: return AddressTableEntry::Receiving;
    case wallet::AddressPurpose::SEND: return AddressTableEntry::Sending;
    case wallet::AddressPurpose::REFUND: return AddressTableEntry::Hidden;
    }
    return AddressTableEntry::Hidden;
}

// `lower_bound` calls its comparison with the element first and `upper_bound` with the searched
// value first, hence two functions with swapped parameters. Both must order as the sort in `Load`
// does.
bool AddressLess(const AddressTableEntry& entry, const QString& address)
{
    return entry.address < address;
}

bool AddressGreater(const QString& address, const AddressTableEntry& entry)
{
    return address < entry.address;
}
} // namespace

// Holds the rows, sorted by address at all times, since `UpdateEntry` relies on that for its
// search. It is a friend of the model because the calls that announce row changes are not public.
class AddressTablePriv
{
public:
    explicit AddressTablePriv(AddressTableModel* parent) : m_parent{parent} {}

    // Sends no reset signal, which is fine only because the constructor calls it before a view can
    // be attached.
    void Load(interfaces::Wallet& wallet, bool pk_hash_only)
    {
        m_table.clear();
        for (const auto& address : wallet.getAddresses()) {
            if (pk_hash_only && !std::holds_alternative<PKHash>(address.dest)) continue;
            m_table.append({KindOfPurpose(address.purpose), QString::fromStdString(address.name),
                            QString::fromStdString(EncodeDestination(address.dest))});
        }
        // The binary searches need this order, whatever order the wallet lists its entries in.
        std::sort(m_table.begin(), m_table.end(),
                  [](const AddressTableEntry& a, const AddressTableEntry& b) { return a.address < b.address; });
    }

    // The two bounds enclose the rows with this address, and are equal when there are none. With
    // addresses "a" and "c", looking for "b" gives 1 and 1, so it is absent and belongs at row 1;
    // looking for "c" gives 1 and 2, so it is row 1.
    void UpdateEntry(const QString& address, const QString& label, wallet::AddressPurpose purpose, int status)
    {
        const auto lower = std::lower_bound(m_table.begin(), m_table.end(), address, AddressLess);
        const auto upper = std::upper_bound(m_table.begin(), m_table.end(), address, AddressGreater);
        const int lower_index = static_cast<int>(lower - m_table.begin());
        const int upper_index = static_cast<int>(upper - m_table.begin());
        const bool in_model = lower != upper;
        const AddressTableEntry::Type kind = KindOfPurpose(purpose);
        switch (status) {
        case CT_NEW:
            // A second row for the same address would break the one-row-per-address assumption of
            // the update below, so the report is dropped.
            if (in_model) {
                qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_NEW, but entry is already in model";
                break;
            }
            // Views and proxies must hear of an insertion before the list changes and again after
            // it, so the list is touched only between the two calls. The same holds for the
            // removal below.
            m_parent->beginInsertRows(QModelIndex(), lower_index, lower_index);
            m_table.insert(lower_index, {kind, label, address});
            m_parent->endInsertRows();
            break;
        case CT_UPDATED:
            if (!in_model) {
                qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_UPDATED, but entry is not in model";
                break;
            }
            // The type may change too, which can move the entry from one page to the other. The
            // address stays, so the order holds.
            m_table[lower_index].type = kind;
            m_table[lower_index].label = label;
            m_parent->emitDataChanged(lower_index);
            break;
        case CT_DELETED:
            if (!in_model) {
                qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_DELETED, but entry is not in model";
                break;
            }
            // The last row is inclusive, while `upper_index` is one past the end: bounds 1 and 2
            // remove rows 1 to 1.
            m_parent->beginRemoveRows(QModelIndex(), lower_index, upper_index - 1);
            m_table.erase(lower, upper);
            m_parent->endRemoveRows();
            break;
        default: break;
        }
    }

    int Size() const { return static_cast<int>(m_table.size()); }
    // The pointer leads into the list's own storage and holds only until the next insertion or
    // removal. Null for a row out of range.
    AddressTableEntry* At(int row) { return row >= 0 && row < Size() ? &m_table[row] : nullptr; }

private:
    AddressTableModel* const m_parent;
    QList<AddressTableEntry> m_table;
};

AddressTableModel::AddressTableModel(WalletModel* parent, bool pk_hash_only)
    : QAbstractTableModel(parent), m_wallet_model{parent}
{
    // The order must match `ColumnIndex`, as `headerData` looks the titles up by column number.
    m_columns << tr("Label") << tr("Address");
    m_priv = new AddressTablePriv(this);
    m_priv->Load(m_wallet_model->wallet(), pk_hash_only);
}

AddressTableModel::~AddressTableModel()
{
    delete m_priv;
}

int AddressTableModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent has no rows; the same goes for columns.
    return parent.isValid() ? 0 : m_priv->Size();
}

int AddressTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant AddressTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const auto* entry = static_cast<const AddressTableEntry*>(index.internalPointer());
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (index.column() == Label) {
            // The placeholder is for display only. In the edit role the label stays empty, so it
            // can't end up in an editor and be saved as a real label.
            if (entry->label.isEmpty() && role == Qt::DisplayRole) return tr("(no label)");
            return entry->label;
        }
        if (index.column() == Address) return entry->address;
        return {};
    }
    if (role == Qt::FontRole) {
        return index.column() == Address ? GUIUtil::fixedPitchFont() : QFont();
    }
    if (role == TypeRole) {
        switch (entry->type) {
        case AddressTableEntry::Sending: return Send;
        case AddressTableEntry::Receiving: return Receive;
        case AddressTableEntry::Hidden: return {};
        }
    }
    return {};
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return {};
}

// Stores the entry's address in the index, from which `data`, `flags` and `setData` read it back
// without another lookup. A row out of range gives an invalid index, which those methods test for
// first.
QModelIndex AddressTableModel::index(int row, int column, const QModelIndex& /*parent*/) const
{
    AddressTableEntry* entry = m_priv->At(row);
    if (!entry) return {};
    return createIndex(row, column, entry);
}

Qt::ItemFlags AddressTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    const auto* entry = static_cast<const AddressTableEntry*>(index.internalPointer());
    Qt::ItemFlags flags{Qt::ItemIsSelectable | Qt::ItemIsEnabled};
    // Sending entries can be edited in both columns, receiving ones in the label only, and hidden
    // ones in neither.
    if (entry->type == AddressTableEntry::Sending ||
        (entry->type == AddressTableEntry::Receiving && index.column() == Label)) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

// True means that the wallet took the edit, not that the table shows it yet.
bool AddressTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole) return false;
    m_edit_status = OK;
    const auto* entry = static_cast<const AddressTableEntry*>(index.internalPointer());
    // Decoded before the writes below, because a wallet that reports a change at once may move the
    // list's storage and leave `entry` dangling.
    const CTxDestination current{DecodeDestination(entry->address.toStdString())};
    const wallet::AddressPurpose purpose{entry->type == AddressTableEntry::Sending ? wallet::AddressPurpose::SEND
                                                                                   : wallet::AddressPurpose::RECEIVE};
    interfaces::Wallet& wallet{m_wallet_model->wallet()};
    if (index.column() == Label) {
        if (value.toString() == entry->label) {
            m_edit_status = NO_CHANGES;
            return false;
        }
        if (!wallet.setAddressBook(current, value.toString().toStdString(), purpose)) {
            m_edit_status = WALLET_WRITE_FAILURE;
            return false;
        }
        return true;
    }
    if (index.column() == Address) {
        const CTxDestination fresh{DecodeDestination(value.toString().toStdString())};
        if (!IsValidDestination(fresh)) {
            m_edit_status = INVALID_ADDRESS;
            return false;
        }
        // Must come before the duplicate test: the current address is itself in the book, so an
        // unchanged one would otherwise be reported as a duplicate.
        if (fresh == current) {
            m_edit_status = NO_CHANGES;
            return false;
        }
        // Asks the wallet rather than the table, which may have left out entries when it was
        // loaded with `pk_hash_only`.
        if (wallet.getAddress(fresh, nullptr, nullptr)) {
            m_edit_status = DUPLICATE_ADDRESS;
            return false;
        }
        if (entry->type == AddressTableEntry::Sending) {
            // The new entry is stored before the old one goes, so that a failed write loses nothing; it keeps the
            // label, which the wallet has already been given when the label was edited in the same dialog.
            std::string label;
            wallet.getAddress(current, &label, nullptr);
            if (!wallet.setAddressBook(fresh, label, purpose)) {
                m_edit_status = WALLET_WRITE_FAILURE;
                return false;
            }
            if (!wallet.delAddressBook(current)) {
                m_edit_status = WALLET_WRITE_FAILURE;
                return false;
            }
        }
        return true;
    }
    return false;
}

// Takes one row at a time and doesn't touch the list. The row goes when the wallet reports the
// deletion to `UpdateEntry`.
bool AddressTableModel::removeRows(int row, int count, const QModelIndex& /*parent*/)
{
    const AddressTableEntry* entry = m_priv->At(row);
    if (count != 1 || !entry || entry->type == AddressTableEntry::Receiving) return false;
    return m_wallet_model->wallet().delAddressBook(DecodeDestination(entry->address.toStdString()));
}

QString AddressTableModel::addRow(const QString& type, const QString& label, const QString& address,
                                  OutputType address_type)
{
    const std::string label_text{label.toStdString()};
    const std::string address_text{address.toStdString()};
    m_edit_status = OK;
    m_edit_error.clear();
    interfaces::Wallet& wallet{m_wallet_model->wallet()};
    if (type == Send) {
        if (!m_wallet_model->validateAddress(address)) {
            m_edit_status = INVALID_ADDRESS;
            return {};
        }
        const CTxDestination dest{DecodeDestination(address_text)};
        if (wallet.getAddress(dest, nullptr, nullptr)) {
            m_edit_status = DUPLICATE_ADDRESS;
            return {};
        }
        if (!wallet.setAddressBook(dest, label_text, wallet::AddressPurpose::SEND)) {
            m_edit_status = WALLET_WRITE_FAILURE;
            return {};
        }
        return address;
    }
    if (type == Receive) {
        auto made{wallet.getNewDestination(address_type, label_text)};
        if (!made) {
            // Any failure of the first try leads to an unlock request. The context lives to the
            // end of this block, so the second try runs while it is still held.
            const WalletModel::UnlockContext context{m_wallet_model->requestUnlock()};
            if (!context.isValid()) {
                m_edit_status = WALLET_UNLOCK_FAILURE;
                return {};
            }
            made = wallet.getNewDestination(address_type, label_text);
            if (!made) {
                m_edit_status = KEY_GENERATION_FAILURE;
                // Only this failure carries a text from the wallet; the others leave the error
                // empty, as it was cleared at the start.
                m_edit_error = QString::fromStdString(made.error().translated);
                return {};
            }
        }
        return QString::fromStdString(EncodeDestination(*made));
    }
    return {};
}

// Looks in the wallet's book, not in the table, so it also finds entries that the table left out.
// A null pointer marks a value the caller doesn't need.
bool AddressTableModel::getAddressData(const QString& address, std::string* name, wallet::AddressPurpose* purpose) const
{
    return m_wallet_model->wallet().getAddress(DecodeDestination(address.toStdString()), name, purpose);
}

// An entry with an empty label gives the same result as an unknown address; `getAddressData` tells
// the two apart.
QString AddressTableModel::labelForAddress(const QString& address) const
{
    std::string name;
    if (getAddressData(address, &name, nullptr)) return QString::fromStdString(name);
    return {};
}

std::optional<wallet::AddressPurpose> AddressTableModel::purposeForAddress(const QString& address) const
{
    wallet::AddressPurpose purpose;
    if (getAddressData(address, nullptr, &purpose)) return purpose;
    return std::nullopt;
}

int AddressTableModel::lookupAddress(const QString& address) const
{
    // Scans from row 0 for one exact match. In an empty table the start index is invalid and
    // nothing is found, which gives -1. The row is this model's, so a view behind a proxy has to
    // map it.
    const QModelIndexList found{match(index(0, Address), Qt::EditRole, address, 1, Qt::MatchExactly)};
    return found.isEmpty() ? -1 : found.at(0).row();
}

OutputType AddressTableModel::getDefaultAddressType() const
{
    return m_wallet_model->wallet().getDefaultAddressType();
}

QString AddressTableModel::getWalletDisplayName() const
{
    return m_wallet_model->getDisplayName();
}

// The signal side of the wallet's reports ends here; ownership plays no part in the row.
void AddressTableModel::updateEntry(const QString& address, const QString& label, bool /*is_mine*/,
                                    wallet::AddressPurpose purpose, int status)
{
    m_priv->UpdateEntry(address, label, purpose, status);
}

void AddressTableModel::emitDataChanged(int row)
{
    // Covers both columns, and the empty role list means that every role may have changed, so a
    // proxy filtering by `TypeRole` checks the row again.
    Q_EMIT dataChanged(index(row, 0, QModelIndex()), index(row, columnCount() - 1, QModelIndex()), {});
}
