/*
 * Tests the transaction table model and the history page on top of it, with a mock wallet and node
 * beneath. The fixture keeps the transactions and statuses that the wallet hands out, and it
 * stores the callbacks that the models register, so a test can report a block, a rescan or a
 * changed transaction as the node or wallet would. A test first stores its transactions, then
 * calls Open(), and then reads cells, signals or widgets. Statuses are fetched when a cell is
 * read, so changing m_status shows no effect until a new tip or a reported change.
 */
#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "primitives/transaction.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/editaddressdialog.h"
#include "qt/wallet/transactiondescdialog.h"
#include "qt/wallet/transactionrecord.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/wallet/transactionview.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/qt_application.h"
#include "util/chain_type.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

using testing::_;
using testing::NiceMock;

namespace {

constexpr CAmount COIN_VALUE{100000000};

// The tests use two of these: Dest(1) is the wallet's own address and Dest(2) a foreign one.
CTxDestination Dest(unsigned char byte)
{
    uint160 hash;
    hash.data()[0] = byte;
    return PKHash{hash};
}

/// A payment of `value` to the wallet's address `Dest(1)`; `outputs` of them make as many rows. `seed` makes the id.
interfaces::WalletTx Received(uint32_t seed, int outputs = 1, CAmount value = COIN_VALUE)
{
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    // The lock time is what sets the transactions apart: the same seed, count and value give the
    // same id again. Tests use this to rebuild an id without keeping the transaction.
    mtx.nLockTime = seed;
    interfaces::WalletTx wtx;
    wtx.input_is_mine = {false};
    for (int i{0}; i < outputs; ++i) {
        mtx.vout.emplace_back(value, CScript{});
        wtx.output_is_mine.push_back(true);
        wtx.output_is_change.push_back(false);
        wtx.output_address.push_back(Dest(1));
        wtx.output_address_is_mine.push_back(true);
        wtx.credit += value;
    }
    wtx.tx = MakeTransactionRef(std::move(mtx));
    // The time belongs to the wallet's summary and not to the transaction, so it can be changed
    // without changing the id.
    wtx.time = 1700000000 + seed;
    return wtx;
}

/// A payment of `value` from the wallet to the foreign address `Dest(2)`.
interfaces::WalletTx Sent(uint32_t seed, CAmount value)
{
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    mtx.nLockTime = seed;
    mtx.vout.emplace_back(value, CScript{});
    interfaces::WalletTx wtx;
    wtx.input_is_mine = {true};
    wtx.output_is_mine = {false};
    wtx.output_is_change = {false};
    wtx.output_address = {Dest(2)};
    wtx.output_address_is_mine = {false};
    // The debit equals the value paid and there is no change, so there is no fee and the row's
    // amount is exactly the negative of `value`.
    wtx.debit = value;
    wtx.tx = MakeTransactionRef(std::move(mtx));
    wtx.time = 1700000000 + seed;
    return wtx;
}

// Compares the stored bytes from the first on. The printed id shows them in reverse, so sorting by
// the text would give another order.
bool ByteLess(const Txid& a, const Txid& b)
{
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

interfaces::WalletTxStatus Status(int depth, bool abandoned = false)
{
    interfaces::WalletTxStatus status{};
    // Depth decides the rest: a transaction in a block gets height 100 and is trusted, while one
    // at 0 gets the largest int as its height, is untrusted and is outside the main chain.
    status.block_height = depth > 0 ? 100 : std::numeric_limits<int>::max();
    status.depth_in_main_chain = depth;
    status.is_trusted = depth > 0;
    status.is_abandoned = abandoned;
    status.is_in_main_chain = depth > 0;
    return status;
}

// A different byte makes a different tip, which is how the table notices that its statuses may be
// old.
uint256 Tip(unsigned char byte)
{
    uint256 hash;
    hash.data()[0] = byte;
    return hash;
}

// Owns the mocks and the data they answer with, and builds the models from them. The actions look
// up the members when called, so a test may change m_status, m_busy or m_label after the models
// exist. Open() gives the wallet away, so it can be called once in a test.
class HistoryTableTest : public testing::Test
{
protected:
    // Has to be complete before Open(), because the models subscribe and load while they are
    // constructed. An action set later would miss those calls.
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        // Returns a real handler that does nothing when released. Without an action the mock would
        // return a null pointer instead.
        const auto handler = [](auto&&...) { return interfaces::MakeCleanupHandler([] {}); };
        ON_CALL(*m_wallet, handleUnload(_)).WillByDefault(handler);
        ON_CALL(*m_wallet, handleStatusChanged(_)).WillByDefault(handler);
        ON_CALL(*m_wallet, handleAddressBookChanged(_)).WillByDefault(handler);
        ON_CALL(*m_wallet, handleCanGetAddressesChanged(_)).WillByDefault(handler);
        // Callbacks are kept in a list since more than one object may subscribe; ShowProgress()
        // calls them all.
        ON_CALL(*m_wallet, handleShowProgress(_)).WillByDefault([this](interfaces::Wallet::ShowProgressFn fn) {
            m_show_progress.push_back(std::move(fn));
            return interfaces::MakeCleanupHandler([] {});
        });
        ON_CALL(*m_wallet, handleTransactionChanged(_))
            .WillByDefault([this](interfaces::Wallet::TransactionChangedFn fn) {
                m_transaction_changed.push_back(std::move(fn));
                return interfaces::MakeCleanupHandler([] {});
            });
        // Dest(1) is in the address book once m_label is filled; an empty label means that it is
        // not there, and Dest(2) never is.
        ON_CALL(*m_wallet, getAddress(_, _, _))
            .WillByDefault([this](const CTxDestination& dest, std::string* name, wallet::AddressPurpose* purpose) {
                if (dest != Dest(1) || m_label.empty()) return false;
                if (name) *name = m_label;
                if (purpose) *purpose = wallet::AddressPurpose::RECEIVE;
                return true;
            });
        // What the table loads when it is built. Transactions stored with `loaded` false are left
        // out here and can be found just one at a time through getWalletTx().
        ON_CALL(*m_wallet, getWalletTxs()).WillByDefault([this] {
            std::set<interfaces::WalletTx> txs;
            for (const auto& [hash, wtx] : m_loaded)
                txs.insert(wtx);
            return txs;
        });
        // An unknown id gives a summary whose tx is null, which is how the wallet says that it
        // does not have the transaction.
        ON_CALL(*m_wallet, getWalletTx(_)).WillByDefault([this](const Txid& hash) {
            const auto it{m_known.find(hash)};
            return it == m_known.end() ? interfaces::WalletTx{} : it->second;
        });
        // Counts the query before checking m_busy, so refused queries are counted as well. A
        // transaction without an entry in m_status gets depth 0.
        ON_CALL(*m_wallet, tryGetTxStatus(_, _, _, _))
            .WillByDefault([this](const Txid& hash, interfaces::WalletTxStatus& status, int& blocks, int64_t& time) {
                ++m_status_queries;
                if (m_busy) return false;
                status = m_status.contains(hash) ? m_status[hash] : Status(0);
                blocks = 100;
                time = 0;
                return true;
            });
        ON_CALL(m_node, handleNotifyBlockTip(_)).WillByDefault([this](interfaces::Node::BlockTipCallback fn) {
            m_block_tip = std::move(fn);
            return interfaces::MakeCleanupHandler([] {});
        });
    }

    /// Builds the models over the transactions stored so far.
    TransactionTableModel& Open()
    {
        // The wallet model takes a reference to the client model, so that one has to exist first.
        // The wallet moves into the wallet model, while m_wallet keeps pointing at it for later
        // expectations.
        m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
        m_wallet_model = std::make_unique<WalletModel>(std::move(m_owned_wallet), *m_client_model, m_platform_style);
        return *m_wallet_model->getTransactionTableModel();
    }

    // With `loaded` true the transaction is there when the table is built. With false the wallet
    // merely knows it, and the table picks it up when told of a change.
    void Store(const interfaces::WalletTx& wtx, bool loaded)
    {
        m_known[wtx.tx->GetHash()] = wtx;
        if (loaded) m_loaded[wtx.tx->GetHash()] = wtx;
    }

    void MoveTip(unsigned char byte)
    {
        // The callback is there only after Open(). A failed assertion leaves this helper but not
        // the test that called it.
        ASSERT_TRUE(m_block_tip);
        m_block_tip(SynchronizationState::PostInit, {100, 0, Tip(byte)}, 1.0);
    }

    // The tests pass 10 for a rescan under way and 100 for one that is finished.
    void ShowProgress(int progress)
    {
        for (const auto& fn : m_show_progress)
            fn("Rescanning…", progress);
    }

    // Reports the change the way the wallet does, unlike a direct call of updateTransaction(). The
    // table takes it in through the event loop, so the tests process events before they look.
    void TransactionChanged(const interfaces::WalletTx& wtx)
    {
        for (const auto& fn : m_transaction_changed)
            fn(wtx.tx->GetHash(), CT_NEW);
    }

    static QString TxId(const interfaces::WalletTx& wtx) { return QString::fromStdString(wtx.tx->GetHash().GetHex()); }

    /// The transaction ids of the rows, top to bottom.
    static std::vector<QString> Rows(const TransactionTableModel& model)
    {
        // Reads through the model's public index, so a transaction with three rows appears three
        // times.
        std::vector<QString> ids;
        for (int row{0}; row < model.rowCount(); ++row) {
            ids.push_back(model.index(row, 0).data(TransactionTableModel::TxIdRole).toString());
        }
        return ids;
    }

    NiceMock<interfaces::MockNode> m_node;
    OptionsModel m_options_model{m_node};
    // Members are built in the order written, and m_wallet below copies this pointer, so the two
    // must stay in this order. In the same way m_node comes before m_options_model, which refers
    // to it.
    std::unique_ptr<NiceMock<interfaces::MockWallet>> m_owned_wallet{
        std::make_unique<NiceMock<interfaces::MockWallet>>()};
    NiceMock<interfaces::MockWallet>* const m_wallet{m_owned_wallet.get()};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    std::string m_label;
    std::map<Txid, interfaces::WalletTx> m_loaded;
    // Holds the transactions that can be looked up, with those in m_loaded among them.
    std::map<Txid, interfaces::WalletTx> m_known;
    std::map<Txid, interfaces::WalletTxStatus> m_status;
    // Tells how often the table asked for a status, including the times it was refused.
    int m_status_queries{0};
    // Makes tryGetTxStatus() fail, as it does when the wallet can't answer at once.
    bool m_busy{false};
    std::vector<interfaces::Wallet::ShowProgressFn> m_show_progress;
    std::vector<interfaces::Wallet::TransactionChangedFn> m_transaction_changed;
    interfaces::Node::BlockTipCallback m_block_tip;
    std::unique_ptr<ClientModel> m_client_model;
    // Declared last and so destroyed first, while the client model, the node and the maps that its
    // wallet's actions read still exist.
    std::unique_ptr<WalletModel> m_wallet_model;
};

// Starts with three of five transactions and adds the others, checking the position that each
// signal names. The ids are hashes, so where the transaction of three rows ends up is not written
// down; positions are worked out with first_row().
TEST_F(HistoryTableTest, ChangesKeepTheRowsInIdOrder)
{
    // Five transactions sorted by their stored bytes, one of them of three rows; the first, third and fifth are in
    // the wallet at the start.
    std::vector<interfaces::WalletTx> txs;
    for (uint32_t seed{0}; seed < 5; ++seed)
        txs.push_back(Received(seed, seed == 0 ? 3 : 1));
    std::sort(txs.begin(), txs.end(),
              [](const auto& a, const auto& b) { return ByteLess(a.tx->GetHash(), b.tx->GetHash()); });
    // Indexes 0, 2 and 4 are loaded at the start; 1 and 3 are known to the wallet and come in
    // through updates.
    for (size_t i{0}; i < txs.size(); ++i)
        Store(txs[i], i % 2 == 0);
    // Repeats an id once per output, as the table has one row for each.
    const auto expected_rows{[&](std::vector<size_t> which) {
        std::vector<QString> ids;
        for (size_t i : which)
            ids.insert(ids.end(), txs[i].tx->vout.size(), TxId(txs[i]));
        return ids;
    }};
    // Counts the rows of the transactions before this one, assuming that those are all in the
    // table.
    const auto first_row{[&](size_t which) {
        int row{0};
        for (size_t i{0}; i < which; ++i)
            row += static_cast<int>(txs[i].tx->vout.size());
        return row;
    }};

    TransactionTableModel& model{Open()};
    EXPECT_EQ(model.columnCount(), 5);
    EXPECT_EQ(Rows(model), expected_rows({0, 2, 4}));
    EXPECT_EQ(model.index(0, 0).data(TransactionTableModel::TxIdRole).toString().size(), 64);
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};

    // A new transaction goes between its neighbours in byte order, whatever its text's order.
    model.updateTransaction(TxId(txs[3]), CT_NEW, true);
    ASSERT_EQ(inserted.size(), 1);
    // Transaction 1 is still missing, so its rows are taken off. If transaction 0 has the three
    // rows, first_row(3) is 5 and the new row lands at 4; if transaction 1 has them, it lands at 5
    // - 3 = 2.
    EXPECT_EQ(inserted[0][1].toInt(), first_row(3) - static_cast<int>(txs[1].tx->vout.size()));
    // The signal names the first and the last row, both included, hence the -1.
    EXPECT_EQ(inserted[0][2].toInt(), inserted[0][1].toInt() + static_cast<int>(txs[3].tx->vout.size()) - 1);
    // An update of a transaction the table lacks inserts it.
    model.updateTransaction(TxId(txs[1]), CT_UPDATED, true);
    EXPECT_EQ(Rows(model), expected_rows({0, 1, 2, 3, 4}));
    const int all_rows{model.rowCount()};

    // Changes that find nothing to do leave the rows as they are.
    inserted.clear();
    // In turn: an update of a shown transaction, a second report of one as new, a deletion and a
    // hidden update of ones the table lacks, and a new one that the wallet does not know.
    model.updateTransaction(TxId(txs[0]), CT_UPDATED, true);
    model.updateTransaction(TxId(txs[0]), CT_NEW, true);
    model.updateTransaction(TxId(Received(99)), CT_DELETED, true);
    model.updateTransaction(TxId(Received(98)), CT_UPDATED, false);
    model.updateTransaction(TxId(Received(97)), CT_NEW, true) /* not in the wallet */;
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(model.rowCount(), all_rows);

    // A transaction no longer to be shown loses all its rows in one block.
    const size_t three{static_cast<size_t>(
        std::find_if(txs.begin(), txs.end(), [](const auto& wtx) { return wtx.tx->vout.size() == 3; }) - txs.begin())};
    model.updateTransaction(TxId(txs[three]), CT_UPDATED, false);
    ASSERT_EQ(removed.size(), 1);
    // All five transactions are present by now, so first_row() needs no correction. Three rows end
    // at the first plus 2.
    EXPECT_EQ(removed[0][1].toInt(), first_row(three));
    EXPECT_EQ(removed[0][2].toInt(), first_row(three) + 2);
    std::vector<size_t> left;
    for (size_t i{0}; i < txs.size(); ++i) {
        if (i != three) left.push_back(i);
    }
    EXPECT_EQ(Rows(model), expected_rows(left));
}

// Follows the number of status queries to show that a cell asks the wallet once per tip and goes
// on asking after a refusal.
TEST_F(HistoryTableTest, StatusIsComputedWhenARowIsReadAfterTheTipMoved)
{
    const interfaces::WalletTx payment{Received(1)};
    Store(payment, true);
    TransactionTableModel& model{Open()};
    // The tooltip's first line is the status; the rest describes the payment.
    const auto status_text{[&] { return model.index(0, 0).data(Qt::ToolTipRole).toString().section('\n', 0, 0); }};

    EXPECT_EQ(status_text(), "Unconfirmed");
    EXPECT_EQ(m_status_queries, 0) << "no tip is known yet";

    MoveTip(1);
    EXPECT_EQ(status_text(), "Unconfirmed");
    EXPECT_EQ(m_status_queries, 1);
    EXPECT_EQ(status_text(), "Unconfirmed");
    EXPECT_EQ(m_status_queries, 1) << "the same tip asks nothing";

    m_status[payment.tx->GetHash()] = Status(6);
    m_busy = true;
    MoveTip(2);
    EXPECT_EQ(status_text(), "Unconfirmed") << "a busy wallet leaves the old status";
    m_busy = false;
    EXPECT_EQ(status_text(), "Confirmed (6 confirmations)");
    // One query under the first tip, one refused while the wallet was busy, and one that
    // succeeded. The refusal must not mark the row as up to date, or the old status would stay
    // until the next block.
    EXPECT_EQ(m_status_queries, 3);

    // A change the wallet reports is read again at once, without a new tip.
    m_status[payment.tx->GetHash()] = Status(0, /*abandoned=*/true);
    // The tip is still the second one, so the new status can appear only because the change itself
    // marks the row as outdated.
    model.updateTransaction(TxId(payment), CT_UPDATED, true);
    EXPECT_EQ(status_text(), "Abandoned");
    EXPECT_EQ(model.index(0, 0).data(TransactionTableModel::StatusRole).toInt(), TransactionRecordStatus::Abandoned);
}

// Takes a picture of the cells before and after a confirmation, then asks of each cell that
// differs whether some dataChanged signal covers its row, column and role.
TEST_F(HistoryTableTest, AConfirmationAnnouncesEveryCellWhoseLookItChanges)
{
    const interfaces::WalletTx payment{Received(1)};
    Store(payment, true);
    TransactionTableModel& model{Open()};
    MoveTip(1);
    constexpr std::array roles{Qt::DisplayRole, Qt::DecorationRole, Qt::ForegroundRole, Qt::ToolTipRole};
    // Stores the cells column by column with the roles side by side, so the value of a column and
    // role is at column * roles.size() + role.
    const auto look{[&] {
        std::vector<QVariant> cells;
        for (int column{0}; column < model.columnCount(); ++column) {
            for (int role : roles)
                cells.push_back(model.index(0, column).data(role));
        }
        return cells;
    }};
    const std::vector<QVariant> unconfirmed{look()};

    // A view repaints only what it is told of, so every cell that the block changes has to be in an announcement.
    m_status[payment.tx->GetHash()] = Status(1);
    // Comes before the spy is made, so the signals counted are those sent from
    // updateConfirmations() on.
    MoveTip(2);
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    model.updateConfirmations();
    const std::vector<QVariant> confirmed{look()};
    int differing{0};
    for (int column{0}; column < model.columnCount(); ++column) {
        for (size_t role{0}; role < roles.size(); ++role) {
            const size_t at{column * roles.size() + role};
            if (unconfirmed[at] == confirmed[at]) continue;
            ++differing;
            EXPECT_TRUE(std::any_of(changed.begin(), changed.end(),
                                    [&](const QList<QVariant>& signal) {
                                        const auto from{signal[0].value<QModelIndex>()};
                                        const auto to{signal[1].value<QModelIndex>()};
                                        const auto which{signal[2].value<QList<int>>()};
                                        // A signal names a rectangle of cells, and an empty list
                                        // of roles stands for all of them.
                                        return from.row() <= 0 && to.row() >= 0 && from.column() <= column &&
                                               to.column() >= column &&
                                               (which.isEmpty() || which.contains(roles[role]));
                                    }))
                << "column " << column << ", role " << roles[role] << " is not announced";
        }
    }
    // Keeps the loop from passing without having compared anything: were the two pictures equal,
    // no check above would run.
    EXPECT_GE(differing, 5) << "the grey of the date, type and label, the brackets and the status icon go";
}

// The transaction has two rows among others, so the signal has to cover both of them, and not the
// whole table.
TEST_F(HistoryTableTest, AChangeTheWalletReportsRepaintsTheWholeRowsOfItsTransaction)
{
    const interfaces::WalletTx abandoned{Received(2, 2)};
    for (const auto& wtx : {Received(1), abandoned, Received(3)})
        Store(wtx, true);
    TransactionTableModel& model{Open()};
    MoveTip(1);
    const std::vector<QString> rows{Rows(model)};
    // The rows are in id order, so the first of the pair is searched for and not assumed.
    const auto first{std::find(rows.begin(), rows.end(), TxId(abandoned)) - rows.begin()};
    ASSERT_EQ(std::count(rows.begin(), rows.end(), TxId(abandoned)), 2);

    // A shown row is drawn again only when it is announced; abandoning changes the look of each of its cells.
    m_status[abandoned.tx->GetHash()] = Status(0, /*abandoned=*/true);
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    model.updateTransaction(TxId(abandoned), CT_UPDATED, true);
    // One signal covers both rows, from the first column of the upper to the last column of the
    // lower.
    ASSERT_EQ(changed.size(), 1);
    const auto from{changed[0][0].value<QModelIndex>()};
    const auto to{changed[0][1].value<QModelIndex>()};
    EXPECT_EQ(std::pair(from.row(), from.column()), std::pair(static_cast<int>(first), 0));
    EXPECT_EQ(std::pair(to.row(), to.column()), std::pair(static_cast<int>(first) + 1, model.columnCount() - 1));
    EXPECT_TRUE(changed[0][2].value<QList<int>>().isEmpty()) << "every role";
    EXPECT_EQ(model.index(to.row(), to.column()).data(Qt::ForegroundRole).value<QColor>(), QColor(200, 100, 100));

    // A change to a transaction that has no rows and is not to be shown has nothing to announce.
    model.updateTransaction(TxId(Received(4)), CT_UPDATED, false);
    EXPECT_EQ(changed.size(), 1);
}

// Reads the cells of an unconfirmed, a confirmed and an abandoned payment role by role. None of
// the addresses has a label here; the next test covers those.
TEST_F(HistoryTableTest, CellsShowTheRowsAsTheyStand)
{
    const interfaces::WalletTx unconfirmed{Received(1)};
    const interfaces::WalletTx sent{Sent(2, 2 * COIN_VALUE)};
    const interfaces::WalletTx abandoned{Sent(3, COIN_VALUE)};
    for (const auto* wtx : {&unconfirmed, &sent, &abandoned})
        Store(*wtx, true);
    m_status[sent.tx->GetHash()] = Status(6);
    m_status[abandoned.tx->GetHash()] = Status(0, /*abandoned=*/true);
    // With a best block known from the start, the statuses are fetched on the first read and no
    // MoveTip() is needed.
    ON_CALL(m_node, getBestBlockHash()).WillByDefault([] { return Tip(1); });
    TransactionTableModel& model{Open()};
    // A missing transaction gives -1, which makes an invalid index and empty data, so the checks
    // fail instead of reading another row.
    const auto row_of{[&](const interfaces::WalletTx& wtx) {
        for (int row{0}; row < model.rowCount(); ++row) {
            if (model.index(row, 0).data(TransactionTableModel::TxIdRole).toString() == TxId(wtx)) return row;
        }
        return -1;
    }};
    const auto cell{[&](const interfaces::WalletTx& wtx, int column, int role) {
        return model.index(row_of(wtx), column).data(role);
    }};
    const QString own{QString::fromStdString(EncodeDestination(Dest(1)))};
    const QString foreign{QString::fromStdString(EncodeDestination(Dest(2)))};
    const QString one{QuorvaneUnits::format(m_options_model.getDisplayUnit(), COIN_VALUE)};

    // The brackets mark an amount that is not confirmed yet. They belong to the display alone, as
    // the formatted amount on the next line has none.
    EXPECT_EQ(cell(unconfirmed, TransactionTableModel::Amount, Qt::DisplayRole).toString(), "[" + one + "]");
    EXPECT_EQ(cell(unconfirmed, TransactionTableModel::Amount, TransactionTableModel::FormattedAmountRole), one);
    // The label is empty, so the text begins with the space that would have followed it; "Sent to"
    // in the tooltip further down has two spaces for the same reason.
    EXPECT_EQ(cell(unconfirmed, TransactionTableModel::ToAddress, Qt::DisplayRole).toString(), " (" + own + ")");
    EXPECT_EQ(cell(unconfirmed, TransactionTableModel::Type, Qt::DisplayRole).toString(), "Received with");
    EXPECT_EQ(cell(unconfirmed, TransactionTableModel::Date, Qt::ForegroundRole).value<QColor>(),
              QColor(128, 128, 128));
    const QString plain{cell(unconfirmed, 0, TransactionTableModel::TxPlainTextRole).toString()};
    EXPECT_TRUE(plain.endsWith(" Unconfirmed. Received with (no label) " + own + " " + one)) << plain.toStdString();

    EXPECT_EQ(cell(sent, TransactionTableModel::Amount, Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    // The edit role gives the bare number in base units, with its sign, and not the formatted
    // text.
    EXPECT_EQ(cell(sent, TransactionTableModel::Amount, Qt::EditRole).toLongLong(), -2 * COIN_VALUE);
    EXPECT_EQ(cell(sent, TransactionTableModel::ToAddress, Qt::ForegroundRole).value<QColor>(), QColor(140, 140, 140));
    EXPECT_TRUE(cell(sent, 0, TransactionTableModel::ConfirmedRole).toBool());
    EXPECT_EQ(cell(sent, 0, Qt::ToolTipRole).toString(), "Confirmed (6 confirmations)\nSent to  (" + foreign + ")");

    for (int column{0}; column < 5; ++column) {
        // The colour of an abandoned row wins in all five columns, also over the red that a
        // negative amount has otherwise.
        EXPECT_EQ(cell(abandoned, column, Qt::ForegroundRole).value<QColor>(), QColor(200, 100, 100));
    }
    // The status and label cells carry their icons, drawn in the text's colour.
    for (const auto* wtx : {&unconfirmed, &sent, &abandoned}) {
        for (const int column : {TransactionTableModel::Status, TransactionTableModel::ToAddress}) {
            const QIcon icon{qvariant_cast<QIcon>(cell(*wtx, column, Qt::DecorationRole))};
            EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << "column " << column;
        }
    }
    EXPECT_FALSE(cell(abandoned, 0, TransactionTableModel::ConfirmedRole).toBool());
    EXPECT_EQ(model.headerData(TransactionTableModel::Amount, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight | Qt::AlignVCenter));
    // One row past the end must give no valid index.
    EXPECT_FALSE(model.index(model.rowCount(), 0).isValid());
}

TEST_F(HistoryTableTest, LabelsComeFromTheAddressBook)
{
    m_label = "Rent";
    const interfaces::WalletTx payment{Received(1)};
    Store(payment, true);
    // The payment has to be confirmed as well as labelled, since an unconfirmed row is grey and
    // the colour check below would then fail.
    m_status[payment.tx->GetHash()] = Status(6);
    ON_CALL(m_node, getBestBlockHash()).WillByDefault([] { return Tip(1); });
    TransactionTableModel& model{Open()};
    const QString own{QString::fromStdString(EncodeDestination(Dest(1)))};
    EXPECT_EQ(model.index(0, TransactionTableModel::ToAddress).data().toString(), "Rent");
    // The display shows the label alone, while the edit role adds the address.
    EXPECT_EQ(model.index(0, TransactionTableModel::ToAddress).data(Qt::EditRole).toString(), "Rent (" + own + ")");
    EXPECT_FALSE(model.index(0, TransactionTableModel::ToAddress).data(Qt::ForegroundRole).isValid())
        << "a labelled, confirmed row takes the view's colour";
    EXPECT_EQ(model.index(0, 0).data(TransactionTableModel::LabelRole).toString(), "Rent");
    EXPECT_TRUE(model.index(0, 0).data(TransactionTableModel::TxPlainTextRole).toString().contains("(Rent) " + own));
}

// Fifteen changes come in during a rescan. The table holds them back and then inserts them in one
// go, with a flag raised for the first five, so a listener can stay quiet for these and announce
// the last ten.
TEST_F(HistoryTableTest, ChangesDuringARescanWaitAndOnlyTheLastTenAnnounce)
{
    TransactionTableModel& model{Open()};
    ASSERT_FALSE(m_show_progress.empty() || m_transaction_changed.empty());
    std::vector<bool> processing_at_insert;
    // Samples the flag during each insertion; it is down again afterwards, so reading it at the
    // end would tell nothing.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&] { processing_at_insert.push_back(model.processingQueuedTransactions()); });

    ShowProgress(10);
    for (uint32_t seed{0}; seed < 15; ++seed) {
        const interfaces::WalletTx wtx{Received(seed)};
        Store(wtx, false);
        TransactionChanged(wtx);
    }
    // Events are processed to show that the changes are really held back, and not just waiting for
    // the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 0) << "held back while the rescan runs";

    ShowProgress(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 15);
    // Five times true, then filled up with false to fifteen, in the order in which the rows go in.
    std::vector<bool> expected(5, true);
    expected.resize(15, false);
    EXPECT_EQ(processing_at_insert, expected);

    // Once loaded and idle, a change goes through at once.
    const interfaces::WalletTx late{Received(50)};
    Store(late, false);
    TransactionChanged(late);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 16);
    EXPECT_FALSE(model.processingQueuedTransactions());
}

/// A payment received at `when`.
interfaces::WalletTx ReceivedAt(uint32_t seed, const QDateTime& when)
{
    interfaces::WalletTx wtx{Received(seed)};
    // Replaces just the time, so the id is still that of Received(seed). An empty date will do
    // when nothing but the id is needed.
    wtx.time = when.toSecsSinceEpoch();
    return wtx;
}

/// Lets the event loop run for `ms` milliseconds.
void Wait(int ms)
{
    // Processes events instead of sleeping, so that the page's timers can fire during the wait.
    // Each round takes at most about 10 ms, which keeps the overrun small.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Four payments sit at the edges of last month: its first second, its last second, the first
// second of this month, and the second before last month began. An error of one second at either
// bound would change a count.
TEST_F(HistoryTableTest, ThePageFiltersAfterADelayAndByWholeDays)
{
    const QDate this_month{QDate::currentDate().year(), QDate::currentDate().month(), 1};
    Store(ReceivedAt(1, this_month.addMonths(-1).startOfDay()), true);
    Store(ReceivedAt(2, this_month.startOfDay().addSecs(-1)), true);
    Store(ReceivedAt(3, this_month.startOfDay()), true);
    Store(ReceivedAt(4, this_month.addMonths(-1).startOfDay().addSecs(-1)), true);
    Open();
    TransactionView view{m_platform_style};
    view.setModel(m_wallet_model.get());
    const QAbstractItemModel& shown{*view.findChild<QTableView*>("transactionView")->model()};
    ASSERT_EQ(shown.rowCount(), 4);

    auto* dates{view.findChild<QComboBox*>()};
    // Setting the index from code does not send the signal of a user's choice, so chooseDate() is
    // called as well. Looking the entry up by its text keeps this independent of the order in the
    // list.
    const auto choose{[&](const QString& text) {
        const int idx{dates->findText(text)};
        ASSERT_GE(idx, 0);
        dates->setCurrentIndex(idx);
        view.chooseDate(idx);
    }};
    choose("Last month");
    EXPECT_EQ(shown.rowCount(), 2) << "from its first moment to just before this month";
    choose("This month");
    EXPECT_GE(shown.rowCount(), 1);
    choose("All");
    EXPECT_EQ(shown.rowCount(), 4);

    // A range holds its whole last day and nothing of the next.
    choose("Range…");
    // The two date fields share a parent, and that widget is what appears with the range and hides
    // again without it.
    auto* const range{view.findChild<QDateTimeEdit*>()->parentWidget()};
    EXPECT_FALSE(range->isHidden());
    const auto edits{view.findChildren<QDateTimeEdit*>()};
    ASSERT_EQ(edits.size(), 2);
    edits[0]->setDate(this_month.addMonths(-1));
    // The last day is given as a date, but the payment at 23:59:59 on it counts and the one a
    // second later does not, which makes 2.
    edits[1]->setDate(this_month.addDays(-1));
    EXPECT_EQ(shown.rowCount(), 2);
    choose("All");
    EXPECT_TRUE(range->isHidden());
    EXPECT_EQ(shown.rowCount(), 4);

    // Typing filters only once it has paused for 200 ms.
    auto* const search{view.findChild<QLineEdit*>("searchWidget")};
    // The id of the third payment is rebuilt from its seed; twelve digits of it are enough to
    // single it out.
    search->setText(QString::fromStdString(ReceivedAt(3, {}).tx->GetHash().GetHex()).left(12));
    // After 100 ms the filter must not have run yet. The next wait brings the total to about 350
    // ms, well past the delay.
    Wait(100);
    EXPECT_EQ(shown.rowCount(), 4);
    Wait(250);
    EXPECT_EQ(shown.rowCount(), 1);
    search->clear();
    auto* const amount{view.findChild<QLineEdit*>("amountWidget")};
    amount->setText("2");
    Wait(350);
    EXPECT_EQ(shown.rowCount(), 0) << "every payment is of 1";
    amount->setText("x");
    Wait(350);
    EXPECT_EQ(shown.rowCount(), 4) << "an amount that does not parse sets no limit";
}

// Filters the page down to the two sent payments, exports them and reads the file back, comparing
// it with the rows and the order on screen.
TEST_F(HistoryTableTest, TheExportHoldsExactlyTheRowsShown)
{
    const interfaces::WalletTx received{Received(1)};
    const interfaces::WalletTx first_sent{Sent(2, COIN_VALUE)};
    const interfaces::WalletTx second_sent{Sent(3, 3 * COIN_VALUE)};
    for (const auto* wtx : {&received, &first_sent, &second_sent})
        Store(*wtx, true);
    Open();
    TransactionView view{m_platform_style};
    view.setModel(m_wallet_model.get());
    // The second combo box is the one for types; the first holds the dates. Adding another box
    // before it would break this lookup.
    auto* const types{view.findChildren<QComboBox*>().at(1)};
    const int sent_to{types->findText("Sent to")};
    ASSERT_GE(sent_to, 0);
    view.chooseType(sent_to);
    const QAbstractItemModel& shown{*view.findChild<QTableView*>("transactionView")->model()};
    ASSERT_EQ(shown.rowCount(), 2);

    QTemporaryDir dir;
    const QString file{dir.filePath("history.csv")};
    ModalDriver driver;
    // Has to be set up before exportClicked(), which asks for the file name and has reported its
    // result by the time it returns.
    driver.thenSaveAs(file);
    QSignalSpy messages{&view, &TransactionView::message};
    view.exportClicked();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0][0].toString(), "Exporting Successful") << messages[0][1].toString().toStdString();

    QFile csv{file};
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines{QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts)};
    // The header and two rows. Empty pieces are skipped when splitting, so a newline at the end of
    // the file adds none.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(R"("Confirmed","Date","Type","Label","Address",)")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(R"(,"ID")"));
    for (int row{0}; row < 2; ++row) {
        const QString id{shown.index(row, 0).data(TransactionTableModel::TxIdRole).toString()};
        EXPECT_TRUE(lines[row + 1].endsWith("\"" + id + "\"")) << "row " << row << " in the order shown";
        EXPECT_TRUE(lines[row + 1].contains(R"(,"Sent to",)"));
    }
    EXPECT_FALSE(lines.join('\n').contains(TxId(received)));
}

// Opens the page twice: the first checks the widths it starts with and changes one, the second
// must come up with the changed one.
TEST_F(HistoryTableTest, TheColumnsKeepTheirWidthsAndTheLabelsTakeTheRest)
{
    Store(Received(1), true);
    Open();
    // Widths saved by an earlier page would replace the starting ones checked below.
    QSettings().remove("TransactionViewHeaderState-2025");
    {
        // Lives in its own block, so it is destroyed, and its widths have to be saved, before the
        // second page is made.
        TransactionView view{m_platform_style};
        view.setModel(m_wallet_model.get());
        view.resize(900, 400);
        // The columns are laid out for the window's real size, so the page is shown and its events
        // processed before the widths are read.
        view.show();
        QCoreApplication::processEvents();
        auto* const table{view.findChild<QTableView*>("transactionView")};
        EXPECT_EQ(table->columnWidth(TransactionTableModel::Status), 30);
        const QString date{table->model()->index(0, TransactionTableModel::Date).data().toString()};
        // The width is at least 120 and grows with the date's text, whose length depends on the
        // locale and the font.
        EXPECT_GE(table->columnWidth(TransactionTableModel::Date),
                  std::max(120, table->fontMetrics().horizontalAdvance(date)));
        EXPECT_EQ(table->columnWidth(TransactionTableModel::Type), 113);
        EXPECT_EQ(table->columnWidth(TransactionTableModel::Amount), 120);
        // This column takes what the others leave: of 900, the fixed ones use 30, 113 and 120
        // beside the date.
        EXPECT_GT(table->columnWidth(TransactionTableModel::ToAddress), 300);
        table->setColumnWidth(TransactionTableModel::Date, 150);
    }
    // The next page shows the widths the user left.
    TransactionView view{m_platform_style};
    view.setModel(m_wallet_model.get());
    EXPECT_EQ(view.findChild<QTableView*>("transactionView")->columnWidth(TransactionTableModel::Date), 150);
}

// Goes through the page's actions with one selected row: copying, abandoning, details windows and
// editing the label. The steps share one view, so later ones depend on the selection made here.
TEST_F(HistoryTableTest, TheContextMenuActsOnTheFirstSelectedRow)
{
    const interfaces::WalletTx payment{Received(1)};
    Store(payment, true);
    Open();
    TransactionView view{m_platform_style};
    view.setModel(m_wallet_model.get());
    auto* const table{view.findChild<QTableView*>("transactionView")};
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    view.copyTxID();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), TxId(payment));
    view.copyAddress();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(EncodeDestination(Dest(1))));

    ON_CALL(*m_wallet, transactionCanBeAbandoned(_)).WillByDefault([&](const Txid& txid) {
        return txid == payment.tx->GetHash();
    });
    // Decides which entries are enabled from the selected row, so it has to run before the entries
    // are checked or triggered.
    view.contextualMenu({});
    QAction* abandon{nullptr};
    for (QAction* action : view.findChild<QMenu*>("contextMenu")->actions()) {
        if (action->text() == "A&bandon transaction") abandon = action;
    }
    ASSERT_TRUE(abandon);
    EXPECT_TRUE(abandon->isEnabled());
    // This entry is found by its position, so adding one above it in the menu means changing the
    // index.
    EXPECT_FALSE(view.findChild<QMenu*>("contextMenu")->actions().at(1)->isEnabled()) << "the row has no label";
    QSignalSpy messages{&view, &TransactionView::message};
    // Succeeds once and then fails, in that order; a third call would fail the test.
    EXPECT_CALL(*m_wallet, abandonTransaction(payment.tx->GetHash()))
        .WillOnce(testing::Return(true))
        .WillOnce(testing::Return(false));
    abandon->trigger();
    EXPECT_TRUE(messages.empty());
    // An abandonment that the wallet could not make or store is told, not passed over.
    abandon->trigger();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0][0].toString(), "Abandoning Failed");

    // Ctrl+C on the table copies the row's one-line summary.
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              table->model()->index(0, 0).data(TransactionTableModel::TxPlainTextRole).toString());

    // Details windows stand alone, and go when the page is disabled.
    view.showDetails();
    view.showDetails();
    // These pointers become null when a dialog is deleted, so they can be tested afterwards
    // without touching freed memory.
    QList<QPointer<TransactionDescDialog>> details;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The application may have other top-level windows, so only visible details dialogs are
        // counted.
        if (auto* dialog{qobject_cast<TransactionDescDialog*>(window)}; dialog && dialog->isVisible()) {
            details.append(dialog);
        }
    }
    ASSERT_EQ(details.size(), 2);
    EXPECT_EQ(details[0]->windowTitle(), "Details for " + TxId(payment));
    view.setEnabled(false);
    // Deferred deletions wait for the event loop to come round, which does not happen inside a
    // test, so they are carried out here before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& dialog : details)
        EXPECT_TRUE(dialog.isNull());
    // The page has to be usable again for the label form that follows.
    view.setEnabled(true);

    // Editing the label opens the address form without holding up the page: the call returns with it on screen.
    view.editLabel();
    auto* const form{view.findChild<EditAddressDialog*>()};
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    // The form blocks input to the other windows but not the code, which is why the test can go on
    // to examine it and then close it.
    EXPECT_EQ(form->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(form->getAddress(), QString::fromStdString(EncodeDestination(Dest(1))));
    form->close();
}

} // namespace
