/*
 * Holds a wallet's payment requests as a table of date, label, message and amount, and keeps that
 * table in step with the copies stored in the wallet. The constructor reads the stored strings
 * back into records; storeNewRequest and removeRows later change the wallet first and the table
 * after it, so a row appears or goes only once the wallet has agreed. Each record is found in the
 * wallet by its address and its id, and the ids come from a counter that loading moves past those
 * already used. Amounts are formatted when a view asks for them, in the display unit of that
 * moment.
 */
#include "qt/wallet/recentrequeststablemodel.h"

#include "interfaces/wallet.h"
#include "keys/key_io.h"
#include "logging/log.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/quorvaneunits.h"
#include "serialize/streams.h"

#include <algorithm>
#include <exception>

namespace {

/// Orders requests by one column; descending order swaps the operands.
class RecentRequestRecordOrder
{
public:
    RecentRequestRecordOrder(int column, Qt::SortOrder order) : m_column{column}, m_order{order} {}

    // Swapping keeps the comparison strict. Negating the result for descending order would put two
    // equal amounts each before the other, which std::sort does not allow. Descending, 3 against 7
    // becomes 7 < 3, so 3 does not come first.
    bool operator()(const RecentRequestRecord& left_in, const RecentRequestRecord& right_in) const
    {
        const RecentRequestRecord& left{m_order == Qt::DescendingOrder ? right_in : left_in};
        const RecentRequestRecord& right{m_order == Qt::DescendingOrder ? left_in : right_in};
        // Text is compared by character code, so "Zoe" sorts before "alice". A column without a
        // case of its own falls back to the id.
        switch (m_column) {
        case RecentRequestsTableModel::Date: return left.date.toSecsSinceEpoch() < right.date.toSecsSinceEpoch();
        case RecentRequestsTableModel::Label: return left.recipient.label < right.recipient.label;
        case RecentRequestsTableModel::Message: return left.recipient.message < right.recipient.message;
        case RecentRequestsTableModel::Amount: return left.recipient.amount < right.recipient.amount;
        default: return left.id < right.id;
        }
    }

private:
    const int m_column;
    const Qt::SortOrder m_order;
};

} // namespace

// Loading puts each record on top, so the rows start in the reverse of the wallet's order until
// someone sorts them.
RecentRequestsTableModel::RecentRequestsTableModel(WalletModel* parent)
    : QAbstractTableModel(parent), m_wallet_model{parent}
{
    for (const std::string& stored : m_wallet_model->wallet().getAddressReceiveRequests())
        loadStoredRequest(stored);
    // The titles must stand in the order of the column numbers, because headerData and
    // refreshAmountColumnTitle use those numbers as positions in this list.
    m_columns << tr("Date") << tr("Label") << tr("Message") << amountColumnTitle();
    if (m_wallet_model->getOptionsModel()) {
        connect(m_wallet_model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &RecentRequestsTableModel::updateDisplayUnit);
    }
}

RecentRequestsTableModel::~RecentRequestsTableModel() = default;

// The order and the width of the fields are the storage format: DeserializeRecord must read
// exactly what is written here, and a change to either makes requests already in wallets
// unreadable.
std::string RecentRequestsTableModel::SerializeRecord(const RecentRequestRecord& record)
{
    DataStream stream;
    // The time is kept as 32 bits, as earlier versions stored it.
    const auto seconds{static_cast<uint32_t>(record.date.toSecsSinceEpoch())};
    const SendCoinsRecipient& recipient{record.recipient};
    stream << record.nVersion << record.id << seconds << static_cast<int32_t>(recipient.version)
           << recipient.address.toStdString() << recipient.label.toStdString() << recipient.amount
           << recipient.message.toStdString() << recipient.request_data << recipient.request_text.toStdString();
    // The length is given because the bytes are binary and may contain zeros, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(stream.data()), stream.size());
}

// Reads the fields in the order SerializeRecord wrote them, through locals where the stored type
// differs from the record's. Failures leave as exceptions, which loadStoredRequest catches.
RecentRequestRecord RecentRequestsTableModel::DeserializeRecord(const std::string& stored)
{
    SpanReader reader{std::as_bytes(std::span{stored})};
    RecentRequestRecord record;
    // Unsigned 32 bits hold times up to the year 2106; the type must match the one written.
    uint32_t seconds{0};
    int32_t recipient_version{0};
    std::string address, label, message, request_text;
    SendCoinsRecipient& recipient{record.recipient};
    reader >> record.nVersion >> record.id >> seconds >> recipient_version >> address >> label >> recipient.amount >>
        message >> recipient.request_data >> request_text;
    record.date = QDateTime::fromSecsSinceEpoch(seconds);
    recipient.version = recipient_version;
    recipient.address = QString::fromStdString(address);
    recipient.label = QString::fromStdString(label);
    recipient.message = QString::fromStdString(message);
    recipient.request_text = QString::fromStdString(request_text);
    return record;
}

void RecentRequestsTableModel::loadStoredRequest(const std::string& stored)
{
    RecentRequestRecord record;
    try {
        record = DeserializeRecord(stored);
    } catch (const std::exception& e) {
        // One damaged entry must not cost the wallet its window; the entry stays stored as it is.
        LogWarning("GUI: a stored payment request of wallet %s cannot be read and is not shown (%s)",
                   m_wallet_model->getWalletName().toStdString(), e.what());
        return;
    }
    if (record.id == 0) return;
    // Keeps the counter at the highest id seen: stored ids 3, 7 and 5 leave it at 7 or above, and
    // the next request takes a higher one.
    m_next_request_id = std::max(m_next_request_id, record.id);
    insertRecord(record);
}

// The change to the list must lie between the two calls, or attached views lose track of their
// rows. Row 0 as both first and last means one new row at the top.
void RecentRequestsTableModel::insertRecord(const RecentRequestRecord& record)
{
    beginInsertRows(QModelIndex(), 0, 0);
    m_list.prepend(record);
    endInsertRows();
}

// Stores the request in the wallet and then shows it. On failure the table stays as it was, and
// the id already drawn is simply skipped.
bool RecentRequestsTableModel::storeNewRequest(const SendCoinsRecipient& recipient)
{
    RecentRequestRecord record;
    record.nVersion = 1;
    record.id = ++m_next_request_id;
    record.date = QDateTime::currentDateTime();
    record.recipient = recipient;
    const CTxDestination destination{DecodeDestination(recipient.address.toStdString())};
    if (!m_wallet_model->wallet().setAddressReceiveRequest(destination, std::to_string(record.id),
                                                           SerializeRecord(record))) {
        return false;
    }
    insertRecord(record);
    return true;
}

// Address and id must be formed just as in storeNewRequest, or the wallet would look for another
// entry.
bool RecentRequestsTableModel::eraseStored(const RecentRequestRecord& record)
{
    const CTxDestination destination{DecodeDestination(record.recipient.address.toStdString())};
    return m_wallet_model->wallet().setAddressReceiveRequest(destination, std::to_string(record.id), "");
}

// Erases from the wallet one by one and stops at the first failure. With row 2 and count 3, if the
// third cannot be erased, rows 2 and 3 leave the table, row 4 stays and the result is false.
bool RecentRequestsTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // With five requests, row 3 and count 2 just fit, while row 4 and count 2 are refused before
    // anything is erased.
    if (count < 1 || row < 0 || row + count > m_list.size()) return false;
    int erased{0};
    while (erased < count && eraseStored(m_list[row + erased]))
        ++erased;
    // Rows whose requests are gone from the wallet leave the table, also when a later one could not be erased.
    if (erased > 0) {
        // Qt expects the last row itself, not the one past it, hence the minus one.
        beginRemoveRows(parent, row, row + erased - 1);
        m_list.remove(row, erased);
        endRemoveRows();
    }
    return erased == count;
}

// Reorders the records in place and reports every cell as changed, as any row may now hold another
// request. Records that compare equal may come out in any order.
void RecentRequestsTableModel::sort(int column, Qt::SortOrder order)
{
    std::sort(m_list.begin(), m_list.end(), RecentRequestRecordOrder(column, order));
    Q_EMIT dataChanged(index(0, 0, QModelIndex()), index(static_cast<int>(m_list.size()) - 1, Amount, QModelIndex()));
}

// A table has no rows below its cells, so a valid parent gets 0, as Qt asks of flat models.
int RecentRequestsTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_list.size());
}

int RecentRequestsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// The display role puts a placeholder where a field is empty, while the edit role gives the field
// as it is, which ReceiveCoinsDialog copies to the clipboard.
QVariant RecentRequestsTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_list.size()) return {};
    const RecentRequestRecord& record{m_list[index.row()]};
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case Date: return GUIUtil::dateTimeStr(record.date);
        case Label:
            if (record.recipient.label.isEmpty() && role == Qt::DisplayRole) return tr("(no label)");
            return record.recipient.label;
        case Message:
            if (record.recipient.message.isEmpty() && role == Qt::DisplayRole) return tr("(no message)");
            return record.recipient.message;
        case Amount: {
            if (record.recipient.amount == 0 && role == Qt::DisplayRole) return tr("(no amount requested)");
            // The unit is read anew at each call, so no formatted amount is kept that could go
            // stale.
            const QuorvaneUnit unit{m_wallet_model->getOptionsModel()->getDisplayUnit()};
            return QuorvaneUnits::format(unit, record.recipient.amount, false,
                                         role == Qt::EditRole ? QuorvaneUnits::DigitGrouping::NEVER
                                                              : QuorvaneUnits::DigitGrouping::STANDARD);
        }
        default: return {};
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == Amount) {
        return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

bool RecentRequestsTableModel::setData(const QModelIndex& /*index*/, const QVariant& /*value*/, int /*role*/)
{
    return true;
}

QVariant RecentRequestsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return {};
}

// Makes the index without checking its range; data() turns down rows past the end and columns it
// does not know.
QModelIndex RecentRequestsTableModel::index(int row, int column, const QModelIndex& /*parent*/) const
{
    return createIndex(row, column);
}

// Without the editable flag, views offer no editor for the cells.
Qt::ItemFlags RecentRequestsTableModel::flags(const QModelIndex& /*index*/) const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void RecentRequestsTableModel::updateDisplayUnit()
{
    refreshAmountColumnTitle();
}

// Without options there is no unit to name, and the title is empty, but the column still takes its
// place in the list.
QString RecentRequestsTableModel::amountColumnTitle() const
{
    if (!m_wallet_model->getOptionsModel()) return {};
    return tr("Requested") + " (" + QuorvaneUnits::shortName(m_wallet_model->getOptionsModel()->getDisplayUnit()) + ")";
}

// Replaces the one title that depends on the unit and tells views to redraw that header section.
void RecentRequestsTableModel::refreshAmountColumnTitle()
{
    m_columns[Amount] = amountColumnTitle();
    Q_EMIT headerDataChanged(Qt::Horizontal, Amount, Amount);
}
