/*
 * Presents a wallet's transactions to Qt views as a flat table backed by an in-memory cache of
 * records. Wallet signals arrive on whichever thread raised them, so they are turned into queued
 * slot calls, or held back while the cache is not loaded or a progress run is under way. On the
 * model's thread `updateTransaction` then finds the rows of that id and inserts, removes or marks
 * them. Reads go through `index`, which refreshes a stale status and stores the record's address
 * in the model index, from which `data` formats each role.
 */
#include "qt/wallet/transactiontablemodel.h"

#include "common/hex_forms.h"
#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "primitives/transaction.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/wallet/transactiondesc.h"
#include "qt/wallet/transactionrecord.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"
#include "support/mutex.h"
#include "util/format.h"

#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QIcon>
#include <QList>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

const QColor COLOR_UNCONFIRMED{128, 128, 128};
const QColor COLOR_NEGATIVE{255, 0, 0};
const QColor COLOR_BAREADDRESS{140, 140, 140};
const QColor COLOR_TX_STATUS_DANGER{200, 100, 100};

// Indexed by `ColumnIndex`, so the entries must keep the order and number of that enum; only the
// amount, the last one, is aligned to the right.
constexpr int column_alignments[]{
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter,  Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
};

/// Orders ids by their stored bytes, first byte most significant, which is the order the wallet lists them in.
bool HashLess(const Txid& a, const Txid& b)
{
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// `std::lower_bound` calls the comparison with the record first and `std::upper_bound` with the id
// first, hence the mixed overloads. Rows of one transaction compare as equal, so the two searches
// together bracket all of them.
struct TxLessThan {
    bool operator()(const TransactionRecord& a, const TransactionRecord& b) const { return HashLess(a.hash, b.hash); }
    bool operator()(const TransactionRecord& a, const Txid& b) const { return HashLess(a.hash, b); }
    bool operator()(const Txid& a, const TransactionRecord& b) const { return HashLess(a, b.hash); }
};

/// A change the wallet reported, held until it may be handed to the model's thread.
struct TransactionNotification {
    Txid hash;
    ChangeType status;
    // When false, an update for a transaction that has rows is turned into their removal by
    // `updateWallet`.
    bool showTransaction;

    // Posts the change to the event loop of the thread `ttm` lives in and returns without waiting
    // for it. The id travels as text because a queued call copies its arguments by registered
    // type, and `QString`, `int` and `bool` are known to Qt from the start.
    void invoke(QObject* ttm) const
    {
        const QString strHash{QString::fromStdString(hash.GetHex())};
        qDebug() << "NotifyTransactionChanged: " + strHash + " status= " + QString::number(status);
        // The slot is looked up by name and argument types at run time, so renaming
        // `updateTransaction` or changing its parameters still compiles and shows up only as a
        // false result. The call stands outside the assert so that it also runs where asserts are
        // compiled out.
        const bool invoked{QMetaObject::invokeMethod(ttm, "updateTransaction", Qt::QueuedConnection,
                                                     Q_ARG(QString, strHash), Q_ARG(int, status),
                                                     Q_ARG(bool, showTransaction))};
        assert(invoked);
    }
};

} // namespace

/// The record cache of one table model, in id order so that a transaction's rows are found by binary search.
class TransactionTablePriv
{
public:
    explicit TransactionTablePriv(TransactionTableModel* parent) : m_parent{parent} {}

    // Fills the cache once, then opens the way for live changes. The wallet is read without
    // holding `m_mutex`, so a thread that raises a signal meanwhile can still put its change in
    // the queue.
    void refreshWallet(interfaces::Wallet& wallet)
    {
        {
            std::lock_guard lock{m_mutex};
            assert(!m_loaded);
        }
        // Appending keeps the cache sorted only because the wallet lists its transactions in the
        // order of `HashLess`; the binary searches in `updateWallet` depend on it.
        for (const auto& wtx : wallet.getWalletTxs()) {
            m_records.append(TransactionRecord::decomposeTransaction(wtx));
        }
        std::unique_lock lock{m_mutex};
        // From here on changes are posted directly. Setting the flag and emptying the queue under
        // one lock keeps a newer change from overtaking the ones held back. If a progress run is
        // still going, the queue waits for its end.
        m_loaded = true;
        dispatchLocked();
    }

    // Applies one change to the cache and tells the views. It runs later than the signal was
    // raised, so the reported status is checked against what the cache holds now instead of being
    // taken at its word.
    void updateWallet(interfaces::Wallet& wallet, const Txid& hash, int status, bool showTransaction)
    {
        qDebug() << "TransactionTablePriv::updateWallet: " + QString::fromStdString(hash.GetHex()) + " " +
                        QString::number(status);

        // `lower` to `upper` is the half-open range of the transaction's rows. With rows 5 and 6
        // the indexes are 5 and 7; for an unknown id both are the place where its rows belong, so
        // inserting there keeps the order.
        const auto lower{std::lower_bound(m_records.begin(), m_records.end(), hash, TxLessThan{})};
        const auto upper{std::upper_bound(lower, m_records.end(), hash, TxLessThan{})};
        const int lowerIndex{static_cast<int>(lower - m_records.begin())};
        const int upperIndex{static_cast<int>(upper - m_records.begin())};
        const bool inModel{lower != upper};

        // An update can change whether the transaction is shown at all. Once this is settled,
        // `CT_UPDATED` remains only where the cache already agrees with `showTransaction`.
        if (status == CT_UPDATED) {
            if (showTransaction && !inModel) status = CT_NEW;
            if (!showTransaction && inModel) status = CT_DELETED;
        }

        qDebug() << "    inModel=" + QString::number(inModel) + " Index=" + QString::number(lowerIndex) + "-" +
                        QString::number(upperIndex) + " showTransaction=" + QString::number(showTransaction) +
                        " derivedStatus=" + QString::number(status);

        switch (status) {
        case CT_NEW: {
            // A change raised between subscribing and loading may concern a transaction that the
            // load already picked up; adding it again would double its rows.
            if (inModel) {
                qWarning(
                    "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is already in model");
                break;
            }
            if (!showTransaction) break;
            const interfaces::WalletTx wtx{wallet.getWalletTx(hash)};
            // The wallet may have dropped the transaction between the signal and this call.
            if (!wtx.tx) {
                qWarning("TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is not in wallet");
                break;
            }
            const QList<TransactionRecord> toInsert{TransactionRecord::decomposeTransaction(wtx)};
            // A transaction without rows must stop here, since the last row passed to
            // `beginInsertRows` would otherwise lie before the first.
            if (toInsert.isEmpty()) break;
            // Qt takes an inclusive range: two records at index 5 announce rows 5 to 6. The cache
            // may change only between the begin and end calls, which let views and persistent
            // indexes follow the shift.
            m_parent->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex + static_cast<int>(toInsert.size()) - 1);
            int insert_idx{lowerIndex};
            for (const TransactionRecord& rec : toInsert) {
                m_records.insert(insert_idx, rec);
                ++insert_idx;
            }
            m_parent->endInsertRows();
            break;
        }
        case CT_DELETED:
            if (!inModel) {
                qWarning(
                    "TransactionTablePriv::updateWallet: Warning: Got CT_DELETED, but transaction is not in model");
                break;
            }
            // `upperIndex` is one past the last row, while Qt expects the last row itself.
            m_parent->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
            m_records.erase(lower, upper);
            m_parent->endRemoveRows();
            break;
        case CT_UPDATED:
            if (!inModel) break;
            for (int i{lowerIndex}; i < upperIndex; ++i) {
                // The mark has to be set before the rows are announced, because announcing them
                // already reads the first and the last through `index`, and views may read the
                // rest at once.
                m_records[i].status.needsUpdate = true;
            }
            // A view draws a row again only when told, and an abandoned or replaced transaction looks new throughout.
            m_parent->announceRows(lowerIndex, upperIndex - 1);
            break;
        default: break;
        }
    }

    int size() const { return static_cast<int>(m_records.size()); }

    /// The record of `idx`, its status recomputed first when the tip moved or the wallet marked it; null when out of
    /// range. A wallet too busy to answer leaves the old status until a later read.
    TransactionRecord* index(interfaces::Wallet& wallet, const uint256& cur_block_hash, int idx)
    {
        if (idx < 0 || idx >= m_records.size()) return nullptr;
        TransactionRecord* rec{&m_records[idx]};
        // Without a known tip there is nothing to compare the status with, and
        // `statusUpdateNeeded` requires a hash that is set.
        if (!cur_block_hash.IsNull() && rec->statusUpdateNeeded(cur_block_hash)) {
            interfaces::WalletTxStatus wtx;
            int numBlocks;
            int64_t block_time;
            if (wallet.tryGetTxStatus(rec->hash, wtx, numBlocks, block_time)) {
                rec->updateStatus(wtx, cur_block_hash);
            }
        }
        return rec;
    }

    /// Runs on the thread that raised the wallet's signal.
    void NotifyTransactionChanged(const Txid& hash, ChangeType status)
    {
        const TransactionNotification notification{hash, status, true};
        // The lock is held while posting too, so a change cannot slip in between those that
        // `replayLocked` is handing over. Posting does not run the slot, so the wait is short.
        std::lock_guard lock{m_mutex};
        if (!m_loaded || m_loading) {
            m_queue.push_back(notification);
            return;
        }
        notification.invoke(m_parent);
    }

    /// Runs on the thread that raised the wallet's signal.
    void ShowProgress(int progress)
    {
        std::lock_guard lock{m_mutex};
        // Any value below 100 starts or continues holding changes back, and 100 ends it. If the
        // cache is not loaded by then, the queue is left for `refreshWallet` to hand over.
        m_loading = progress < 100;
        if (m_loaded && !m_loading) replayLocked();
    }

private:
    void dispatchLocked()
    {
        if (!m_loaded || m_loading) return;
        replayLocked();
    }

    /// Hands the held-back changes over in order; in a long run only the last ten may announce payments.
    void replayLocked()
    {
        const size_t n{m_queue.size()};
        // With 12 changes the flag is posted as true, the first two follow, and from the third on
        // false is posted before each. With ten or fewer it is not raised. Qt delivers queued
        // calls to one receiver in the order posted, so each flag value is in force for the
        // changes behind it.
        if (n > 10) {
            const bool invoked{QMetaObject::invokeMethod(m_parent, "setProcessingQueuedTransactions",
                                                         Qt::QueuedConnection, Q_ARG(bool, true))};
            assert(invoked);
        }
        for (size_t i{0}; i < n; ++i) {
            if (n - i <= 10) {
                const bool invoked{QMetaObject::invokeMethod(m_parent, "setProcessingQueuedTransactions",
                                                             Qt::QueuedConnection, Q_ARG(bool, false))};
                assert(invoked);
            }
            m_queue[i].invoke(m_parent);
        }
        m_queue.clear();
    }

    // The model owns this object, so the pointer stays valid for its whole life.
    TransactionTableModel* const m_parent;
    // Touched only on the model's thread and therefore not covered by the mutex. Model indexes
    // point into this list, so an insertion or removal can leave earlier pointers dangling.
    QList<TransactionRecord> m_records;
    /// Guards the flags and the queue, which the wallet's threads share with the model's thread.
    Mutex m_mutex{LockRank::LEAF};
    // Set once by `refreshWallet` and not cleared again.
    bool m_loaded{false};
    bool m_loading{false};
    std::vector<TransactionNotification> m_queue;
};

TransactionTableModel::TransactionTableModel(const PlatformStyle* platform_style, WalletModel* parent)
    : QAbstractTableModel(parent),
      m_wallet_model{parent},
      m_platform_style{platform_style},
      m_priv{std::make_unique<TransactionTablePriv>(this)}
{
    // Subscribing comes before loading, so a change raised during the load is queued rather than
    // lost. `m_priv` has to exist by now, since the callbacks use it.
    subscribeToCoreSignals();
    // The titles follow the order of `ColumnIndex`, and their number is what `columnCount`
    // reports.
    m_columns << QString() << tr("Date") << tr("Type") << tr("Label")
              << QuorvaneUnits::getAmountColumnTitle(m_wallet_model->getOptionsModel()->getDisplayUnit());
    m_priv->refreshWallet(m_wallet_model->wallet());
    connect(m_wallet_model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
            &TransactionTableModel::updateDisplayUnit);
}

TransactionTableModel::~TransactionTableModel()
{
    // `m_priv` is declared after the handlers and so is destroyed before them; disconnecting first
    // keeps later signals from reaching it.
    unsubscribeFromCoreSignals();
}

// The callbacks run on the thread that raises the signal, so they may only do what
// `TransactionTablePriv` guards with its mutex or posts to the model's thread.
void TransactionTableModel::subscribeToCoreSignals()
{
    m_handler_transaction_changed = m_wallet_model->wallet().handleTransactionChanged(
        [this](const Txid& hash, ChangeType status) { m_priv->NotifyTransactionChanged(hash, status); });
    m_handler_show_progress = m_wallet_model->wallet().handleShowProgress(
        [this](const std::string&, int progress) { m_priv->ShowProgress(progress); });
}

void TransactionTableModel::unsubscribeFromCoreSignals()
{
    if (m_handler_transaction_changed) m_handler_transaction_changed->disconnect();
    if (m_handler_show_progress) m_handler_show_progress->disconnect();
}

void TransactionTableModel::updateTransaction(const QString& hash, int status, bool showTransaction)
{
    // Reads back the text that `TransactionNotification::invoke` made with `GetHex`.
    const auto txid{Txid::FromHex(hash.toStdString())};
    if (!txid) throw std::invalid_argument("not a transaction id: " + hash.toStdString());
    m_priv->updateWallet(m_wallet_model->wallet(), *txid, status, showTransaction);
}

void TransactionTableModel::updateConfirmations()
{
    // Views read back only the rows they show, which refreshes just those statuses.
    if (m_priv->size() > 0) announceRows(0, m_priv->size() - 1);
}

void TransactionTableModel::announceRows(int first, int last)
{
    // Building the two corner indexes goes through `index` and so refreshes the status of the
    // first and last row right here.
    Q_EMIT dataChanged(index(first, 0), index(last, columnCount() - 1));
}

int TransactionTableModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so every valid parent has no rows.
    return parent.isValid() ? 0 : m_priv->size();
}

int TransactionTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QString TransactionTableModel::formatTxStatus(const TransactionRecord* wtx) const
{
    switch (wtx->status.state) {
    case TransactionRecordStatus::Unconfirmed: return tr("Unconfirmed");
    case TransactionRecordStatus::Abandoned: return tr("Abandoned");
    case TransactionRecordStatus::Confirming:
        return tr("Confirming (%1 of %2 recommended confirmations)")
            .arg(wtx->status.depth)
            .arg(TransactionRecord::RecommendedConfirmations);
    case TransactionRecordStatus::Confirmed: return tr("Confirmed (%1 confirmations)").arg(wtx->status.depth);
    case TransactionRecordStatus::Conflicted: return tr("Conflicted");
    case TransactionRecordStatus::Immature:
        // With 30 confirmations and 70 blocks to go, the text names 30 confirmations and
        // availability after 100.
        return tr("Immature (%1 confirmations, will be available after %2)")
            .arg(wtx->status.depth)
            .arg(wtx->status.depth + wtx->status.maturesIn);
    case TransactionRecordStatus::NotAccepted: return tr("Generated but not accepted");
    }
    return {};
}

QString TransactionTableModel::formatTxDate(const TransactionRecord* wtx) const
{
    return wtx->time ? GUIUtil::dateTimeStr(wtx->time) : QString();
}

// For an address labelled "Shop" the cell shows the label alone and the tool tip adds the address
// in brackets; without a label both show the bracketed address.
QString TransactionTableModel::lookupAddress(const std::string& address, bool tooltip) const
{
    const QString label{m_wallet_model->getAddressTableModel()->labelForAddress(QString::fromStdString(address))};
    QString description;
    if (!label.isEmpty()) description += label;
    if (label.isEmpty() || tooltip) description += QStringLiteral(" (") + QString::fromStdString(address) + ")";
    return description;
}

QString TransactionTableModel::formatTxType(const TransactionRecord* wtx) const
{
    switch (wtx->type) {
    case TransactionRecord::ReceivedWithAddress: return tr("Received with");
    case TransactionRecord::ReceivedFromOther: return tr("Received from");
    case TransactionRecord::SentToAddress:
    case TransactionRecord::SentToOther: return tr("Sent to");
    case TransactionRecord::Mined: return tr("Mined");
    default: return {};
    }
}

QVariant TransactionTableModel::txAddressDecoration(const TransactionRecord* wtx) const
{
    switch (wtx->type) {
    case TransactionRecord::Mined: return QIcon(":/icons/tx_mined");
    case TransactionRecord::ReceivedWithAddress:
    case TransactionRecord::ReceivedFromOther: return QIcon(":/icons/tx_input");
    case TransactionRecord::SentToAddress:
    case TransactionRecord::SentToOther: return QIcon(":/icons/tx_output");
    default: return QIcon(":/icons/tx_inout");
    }
}

QString TransactionTableModel::formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const
{
    switch (wtx->type) {
    case TransactionRecord::ReceivedFromOther:
    // For these kinds the field holds a free note rather than an address, so the address book is
    // not asked.
    case TransactionRecord::SentToOther: return QString::fromStdString(wtx->address);
    case TransactionRecord::ReceivedWithAddress:
    case TransactionRecord::SentToAddress:
    case TransactionRecord::Mined: return lookupAddress(wtx->address, tooltip);
    default: return tr("(n/a)");
    }
}

QVariant TransactionTableModel::addressColor(const TransactionRecord* wtx) const
{
    switch (wtx->type) {
    case TransactionRecord::ReceivedWithAddress:
    case TransactionRecord::SentToAddress:
    case TransactionRecord::Mined: {
        const QString label{
            m_wallet_model->getAddressTableModel()->labelForAddress(QString::fromStdString(wtx->address))};
        if (label.isEmpty()) return COLOR_BAREADDRESS;
        break;
    }
    default: break;
    }
    // An empty value leaves the colour to the view.
    return {};
}

QString TransactionTableModel::formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed, bool separators) const
{
    // `debit` is negative or zero, so the sum is the signed net amount of the row.
    QString str{
        QuorvaneUnits::format(m_wallet_model->getOptionsModel()->getDisplayUnit(), wtx->credit + wtx->debit, false,
                              separators ? QuorvaneUnits::DigitGrouping::ALWAYS : QuorvaneUnits::DigitGrouping::NEVER)};
    if (showUnconfirmed && !wtx->status.countsForBalance) str = QStringLiteral("[") + str + "]";
    return str;
}

QVariant TransactionTableModel::txStatusDecoration(const TransactionRecord* wtx) const
{
    switch (wtx->status.state) {
    case TransactionRecordStatus::Unconfirmed:
    case TransactionRecordStatus::NotAccepted: return QIcon(":/icons/transaction_0");
    case TransactionRecordStatus::Abandoned: return QIcon(":/icons/transaction_abandoned");
    case TransactionRecordStatus::Confirming:
        switch (wtx->status.depth) {
        case 1: return QIcon(":/icons/transaction_1");
        case 2: return QIcon(":/icons/transaction_2");
        case 3: return QIcon(":/icons/transaction_3");
        case 4: return QIcon(":/icons/transaction_4");
        default: return QIcon(":/icons/transaction_5");
        }
    case TransactionRecordStatus::Confirmed: return QIcon(":/icons/transaction_confirmed");
    case TransactionRecordStatus::Conflicted: return QIcon(":/icons/transaction_conflicted");
    case TransactionRecordStatus::Immature: {
        // Maps progress to maturity onto the numbered icons: 30 confirmations with 70 to go give
        // 30 * 4 / 100 + 1 = 2. While blocks remain, the result stays between 1 and 4. A total of
        // zero would divide by zero and takes icon 1 instead.
        const int64_t total{wtx->status.depth + wtx->status.maturesIn};
        const int64_t part{total ? wtx->status.depth * 4 / total + 1 : 1};
        return QIcon(QStringLiteral(":/icons/transaction_%1").arg(part));
    }
    }
    assert(false);
    return {};
}

QString TransactionTableModel::formatTooltip(const TransactionRecord* rec) const
{
    QString tooltip{formatTxStatus(rec) + QStringLiteral("\n") + formatTxType(rec)};
    // Mined and mixed rows show only status and type.
    if (rec->type == TransactionRecord::ReceivedFromOther || rec->type == TransactionRecord::SentToOther ||
        rec->type == TransactionRecord::SentToAddress || rec->type == TransactionRecord::ReceivedWithAddress) {
        tooltip += QStringLiteral(" ") + formatTxToAddress(rec, true);
    }
    return tooltip;
}

QString TransactionTableModel::plainText(const TransactionRecord* rec) const
{
    QString details;
    details.append(QDateTime::fromSecsSinceEpoch(rec->time).toString("M/d/yy HH:mm"));
    details.append(" ");
    details.append(formatTxStatus(rec));
    details.append(". ");
    const QString type{formatTxType(rec)};
    if (!type.isEmpty()) details.append(type + " ");
    if (!rec->address.empty()) {
        const QString address{QString::fromStdString(rec->address)};
        const QString label{m_wallet_model->getAddressTableModel()->labelForAddress(address)};
        if (label.isEmpty()) {
            details.append(tr("(no label)") + " ");
        } else {
            details.append("(" + label + ") ");
        }
        details.append(address + " ");
    }
    // Copied text carries neither digit grouping nor the brackets of a pending amount.
    details.append(formatTxAmount(rec, false, false));
    return details;
}

QVariant TransactionTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    // The pointer was stored by `index`; an index must therefore be used before rows are inserted
    // or removed, or be fetched again.
    const auto* rec{static_cast<const TransactionRecord*>(index.internalPointer())};
    const auto column{static_cast<ColumnIndex>(index.column())};

    switch (role) {
    case RawDecorationRole:
        switch (column) {
        case Status: return txStatusDecoration(rec);
        case ToAddress: return txAddressDecoration(rec);
        case Date:
        case Type:
        case Amount: return {};
        }
        assert(false);
        break;
    case Qt::DecorationRole: {
        // Asks this method again for the plain icon, then has the platform style recolour it.
        // Columns without an icon yield a null one.
        const QIcon icon{qvariant_cast<QIcon>(index.data(RawDecorationRole))};
        return m_platform_style->TextColorIcon(icon);
    }
    case Qt::DisplayRole:
        switch (column) {
        case Status: return {};
        case Date: return formatTxDate(rec);
        case Type: return formatTxType(rec);
        case ToAddress: return formatTxToAddress(rec, false);
        case Amount: return formatTxAmount(rec, true, true);
        }
        assert(false);
        break;
    // Serves values suited to sorting rather than to display.
    case Qt::EditRole:
        switch (column) {
        case Status: return QString::fromStdString(rec->status.sortKey);
        // Padding the seconds with zeros makes text order match time order; unpadded, 900 would
        // sort after 1000. Rows of the same second fall back to the sort key.
        case Date: return QString::fromStdString(strprintf("%020s-%s", rec->time, rec->status.sortKey));
        case Type: return formatTxType(rec);
        case ToAddress: return formatTxToAddress(rec, true);
        case Amount: return QVariant::fromValue<qint64>(rec->credit + rec->debit);
        }
        assert(false);
        break;
    case Qt::ToolTipRole: return formatTooltip(rec);
    case Qt::TextAlignmentRole: return column_alignments[index.column()];
    case Qt::ForegroundRole:
        // The order of the tests sets the priority: abandoned wins over pending, and pending over
        // the red of a negative amount, so an uncounted payment is grey in every column. Immature
        // rows keep their normal colours.
        if (rec->status.state == TransactionRecordStatus::Abandoned) return COLOR_TX_STATUS_DANGER;
        if (!rec->status.countsForBalance && rec->status.state != TransactionRecordStatus::Immature) {
            return COLOR_UNCONFIRMED;
        }
        if (column == Amount && rec->credit + rec->debit < 0) return COLOR_NEGATIVE;
        if (column == ToAddress) return addressColor(rec);
        break;
    case TypeRole: return rec->type;
    case DateRole: return QDateTime::fromSecsSinceEpoch(rec->time);
    case DescriptionRole:
        return TransactionDesc::toHTML(m_wallet_model->node(), m_wallet_model->wallet(), rec,
                                       m_wallet_model->getOptionsModel()->getDisplayUnit());
    case AddressRole: return QString::fromStdString(rec->address);
    case LabelRole:
        return m_wallet_model->getAddressTableModel()->labelForAddress(QString::fromStdString(rec->address));
    case AmountRole: return QVariant::fromValue<qint64>(rec->credit + rec->debit);
    case TxIdRole: return rec->getTxHash();
    case TxHexRole: {
        // Fetched from the wallet on each read, as the records keep only the id; the text is empty
        // if the wallet no longer has the transaction.
        const CTransactionRef tx{m_wallet_model->wallet().getTx(rec->hash)};
        return tx ? QString::fromStdString(EncodeHexTx(*tx)) : QString();
    }
    case TxPlainTextRole: return plainText(rec);
    case ConfirmedRole:
        // True from the first confirmation on, not only from the recommended number.
        return rec->status.state == TransactionRecordStatus::Confirming ||
               rec->status.state == TransactionRecordStatus::Confirmed;
    case FormattedAmountRole: return formatTxAmount(rec, false, false);
    case StatusRole: return rec->status.state;
    default: break;
    }
    return {};
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range check also protects the plain array lookup of the alignment below.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size()) return {};
    if (role == Qt::DisplayRole) return m_columns[section];
    if (role == Qt::TextAlignmentRole) return column_alignments[section];
    if (role == Qt::ToolTipRole) {
        switch (section) {
        case Status: return tr("Transaction status. Hover over this field to show number of confirmations.");
        case Date: return tr("Date and time that the transaction was received.");
        case Type: return tr("Type of transaction.");
        case ToAddress: return tr("User-defined intent/purpose of the transaction.");
        case Amount: return tr("Amount removed from or added to balance.");
        default: break;
        }
    }
    return {};
}

QModelIndex TransactionTableModel::index(int row, int column, const QModelIndex& parent) const
{
    (void)parent;
    // Every read of a row passes here, which is how a stale status gets refreshed on demand. A row
    // out of range gives an invalid index.
    TransactionRecord* data{m_priv->index(m_wallet_model->wallet(), m_wallet_model->getLastBlockProcessed(), row)};
    if (data) return createIndex(row, column, data);
    return {};
}

void TransactionTableModel::updateDisplayUnit()
{
    updateAmountColumnTitle();
    const int last{m_priv->size() - 1};
    // For an empty table `last` is -1 and there is no cell to announce. Only the amount column
    // depends on the unit.
    if (last >= 0) Q_EMIT dataChanged(index(0, Amount), index(last, Amount));
}

void TransactionTableModel::updateAmountColumnTitle()
{
    m_columns[Amount] = QuorvaneUnits::getAmountColumnTitle(m_wallet_model->getOptionsModel()->getDisplayUnit());
    Q_EMIT headerDataChanged(Qt::Horizontal, Amount, Amount);
}
