/*
 * Drives fee bumping and the transaction history through the Qt wallet models, mostly against real
 * wallets on a regtest chain and once against a mock wallet that fails on demand. A bump blocks
 * inside a modal box, so a timer-driven watcher has to exist before the bump starts: it answers
 * from the box's own event loop and records what was shown. The fixture's models add their unlock
 * requests and messages to counters that the tests read afterwards. The clipboard is shared by the
 * whole process, so tests that check it first put it into a known state. Block tips reach the GUI
 * only when a test announces them, because the node is a mock.
 */
#include "consensus/limits.h"
#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "keys/key_io.h"
#include "keys/output_type.h"
#include "policy/fee_rate.h"
#include "primitives/transaction.h"
#include "psbt/psbt.h"
#include "psbt/psbt_error.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/sendconfirmationdialog.h"
#include "qt/wallet/transactiondescdialog.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/wallet/transactionview.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"
#include "script/descriptor/descriptor.h"
#include "script/opcodes.h"
#include "script/script.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/payments.h"
#include "unit/qt/qt_application.h"
#include "unit/support/patience.h"
#include "unit/support/wallet_fixture.h"
#include "util/amount.h"
#include "util/result.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using testing::_;
using testing::NiceMock;

namespace {

// Used both to encrypt a wallet and by the fixture's unlock handler, so the two have to stay the
// same or each requested unlock fails.
const SecureString PASS_PHRASE{"correct horse"};
// The rate is per 1,000 virtual bytes: a transaction of 200 vbytes pays 20,000 * 200 / 1,000 =
// 4,000 base units.
constexpr CAmount FALLBACK_FEE_PER_KVB{20'000};

/// What a modal box showed before the watcher answered it.
struct Answered {
    QString title;
    QString text;
    // The state of the Yes button at the moment the box was answered; false also when the box has
    // no such button. Answering with Cancel does not wait for Yes, so the value says little in
    // that case.
    bool send_enabled{false};
    // Whether the question had a Save button, which stands for the unsigned replacement. It stays
    // false for boxes that are not fee-bump questions.
    bool unsigned_offered{false};
};

/// Answers the next modal box as a user would: a fee-bump question with `answer` once that button is enabled (the
/// question's buttons count down first), any other box with OK. Everything the boxes showed is kept in order.
class ModalWatcher
{
public:
    explicit ModalWatcher(QMessageBox::StandardButton answer) : m_answer{answer}
    {
        // The lambda captures `this` without a context object. That holds because the timer is a
        // member: the connection ends when the watcher does.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(50);
    }

    // Tests compare its size with the exact number of boxes expected, so an extra error box fails
    // them as surely as a missing question.
    std::vector<Answered> seen;

private:
    // Runs on each tick, also while a box blocks the test in its own event loop. It answers at
    // most one box per tick and returns early while there is nothing new to answer.
    void poll()
    {
        auto* box{qobject_cast<QMessageBox*>(QApplication::activeModalWidget())};
        // After being answered, a box can still be the active modal widget at the next tick;
        // remembering it keeps it from being recorded and clicked twice.
        if (!box || box == m_last) return;
        if (qobject_cast<SendConfirmationDialog*>(box)) {
            QAbstractButton* wanted{box->button(m_answer)};
            // Returns without setting m_last, so the same box is looked at again 50 ms later.
            // Clicking a disabled button would do nothing and leave the test stuck in the box.
            if (wanted && !wanted->isEnabled()) return;
            const QAbstractButton* send{box->button(QMessageBox::Yes)};
            seen.push_back({box->windowTitle(), box->text(), send && send->isEnabled(),
                            box->button(QMessageBox::Save) != nullptr});
            // Set before the click, since the click ends the box's event loop and hands control
            // back to the code that opened it. If the wanted button is absent, Cancel is clicked
            // instead, so the bump returns and the test fails on its checks rather than hanging.
            m_last = box;
            (wanted ? wanted : box->button(QMessageBox::Cancel))->click();
            return;
        }
        // The two flags are left out and keep their false defaults, as they have meaning only for
        // the fee-bump question.
        seen.push_back({box->windowTitle(), box->text()});
        m_last = box;
        box->accept();
    }

    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
    QMessageBox* m_last{nullptr};
};

/// A regtest chain with a funded wallet seen through the GUI's models; the node side of the client model is a mock
/// that reports the chain's real tip.
class HistoryWalletTest : public testing::Test
{
protected:
    // The mock's default actions are installed before ClientModel is built, so that calls made by
    // its constructor already get them. The captured tip callback is what AnnounceTip later
    // invokes in place of a real node.
    void SetUp() override
    {
        GuiTestApplication();
        // No fee estimates on a chain this young: the wallet pays its fallback rate.
        PayFallbackFee(*m_funded.wallet, CFeeRate{FALLBACK_FEE_PER_KVB});
        ON_CALL(m_node, getBestBlockHash()).WillByDefault([this] { return TipHash(); });
        ON_CALL(m_node, handleNotifyBlockTip(_)).WillByDefault([this](interfaces::Node::BlockTipCallback fn) {
            m_block_tip = std::move(fn);
            return interfaces::MakeCleanupHandler([] {});
        });
        m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
    }

    // Turns both options off again, so a test on this fixture that enables one need not clean up,
    // even when an ASSERT makes it return early.
    void TearDown() override
    {
        m_options_model.setOption(OptionsModel::EnablePSBTControls, false);
        m_options_model.setOption(OptionsModel::CoinControlFeatures, false);
    }

    uint256 TipHash()
    {
        LOCK(cs_main);
        return m_chain.Tip().GetBlockHash();
    }

    /// Tells the client model about the chain's tip, as the node does after each block.
    void AnnounceTip()
    {
        ASSERT_TRUE(m_block_tip);
        int height;
        {
            // The lock is held just for reading the height. It is released before the callback
            // runs, so GUI code called from there does not execute under cs_main, and TipHash
            // takes the lock for itself.
            LOCK(cs_main);
            height = m_chain.Tip().nHeight;
        }
        m_block_tip(SynchronizationState::PostInit, {height, 0, TipHash()}, 1.0);
    }

    // Wraps a loaded wallet in a GUI model and plays the user for it: an unlock request is counted
    // and answered with PASS_PHRASE. The handlers write to the fixture, so the model must not
    // outlive it; the tests keep their models as locals.
    std::unique_ptr<WalletModel> Model(const std::shared_ptr<wallet::CWallet>& loaded)
    {
        auto model{std::make_unique<WalletModel>(wallet::MakeWallet(m_chain.wallet_context, loaded), *m_client_model,
                                                 m_platform_style)};
        // The handler needs the model itself, but the unique_ptr is moved out on return. The raw
        // pointer stays valid for as long as it can be used, because the connection dies with the
        // model that emits the signal.
        WalletModel* const unlocked{model.get()};
        // A functor connected without a context object runs directly inside the emit, so the
        // wallet is already unlocked when the code that asked for it continues.
        QObject::connect(unlocked, &WalletModel::requireUnlock, [this, unlocked] {
            ++m_unlock_requests;
            EXPECT_TRUE(unlocked->setWalletLocked(false, PASS_PHRASE));
        });
        QObject::connect(model.get(), &WalletModel::message,
                         [this](const QString& title, const QString& text, unsigned int) {
                             m_messages.push_back(title + ": " + text);
                         });
        return model;
    }

    /// Pays `amount` from the model's wallet to a new address of `to`, and waits until both wallets have it.
    CTransactionRef Pay(WalletModel& from, wallet::CWallet& to, CAmount amount)
    {
        const CScript script{m_chain.NewScript(to)};
        CTxDestination dest;
        EXPECT_TRUE(ExtractDestination(script, dest));
        const auto created{
            from.wallet().createTransaction({{dest, amount, false}}, wallet::CCoinControl{}, true, std::nullopt)};
        EXPECT_TRUE(created) << ResultErrorText(created).untranslated;
        // ASSERT macros cannot be used in a function that returns a value, so a failure is
        // recorded with EXPECT and a null pointer is returned. Callers therefore check the result
        // with ASSERT_TRUE before using it.
        if (!created) return {};
        EXPECT_TRUE(from.wallet().commitTransaction(created->tx, {}));
        m_chain.Sync();
        // Delivers the Qt events that were queued for the models during the sync, so they have
        // seen the payment before the caller goes on.
        QCoreApplication::processEvents();
        return created->tx;
    }

    /// The funded wallet's model, with a payment of 10 QZN from it to another wallet waiting in the mempool.
    std::unique_ptr<WalletModel> ModelWithPendingPayment(CTransactionRef& payment)
    {
        // Kept in the fixture rather than in a local, so the payee wallet outlives this call and a
        // test can still mine to it.
        m_payee = m_chain.CreateWallet("payee");
        auto model{Model(m_funded.wallet)};
        payment = Pay(*model, *m_payee, 10 * COIN);
        return model;
    }

    bool InMempool(WalletModel& model, const Txid& txid)
    {
        interfaces::WalletTxStatus status{};
        std::vector<std::string> messages, requests;
        // Only this value is wanted; the other outputs exist to satisfy the call. Starting from
        // false makes a transaction the call reports nothing about count as not in the mempool.
        bool in_mempool{false};
        int blocks{0};
        model.wallet().getWalletTxDetails(txid, status, messages, requests, in_mempool, blocks);
        return in_mempool;
    }

    /// The fee `tx` pays: the value of the funded wallet's one coin, which it spends, less its outputs.
    CAmount FeeOf(const CTransactionRef& tx) const
    {
        // A transaction does not carry the values of its inputs, so the subtraction is right only
        // if the funded coin is the sole input. If that coin were worth 50 QZN and the outputs
        // added up to 49.9999 QZN, the fee would be 0.0001 QZN.
        EXPECT_EQ(tx->vin.size(), 1u);
        EXPECT_EQ(tx->vin[0].prevout, m_funded.coin);
        return m_funded.value - tx->GetValueOut();
    }

    // Formats an amount with its unit in the current display unit, so that the expected fee
    // strings follow the option instead of being spelled out.
    QString Html(CAmount amount) const
    {
        return QuorvaneUnits::formatHtmlWithUnit(m_options_model.getDisplayUnit(), amount, false,
                                                 QuorvaneUnits::DigitGrouping::STANDARD);
    }

    // The order of these members matters. m_funded is created from m_chain, and m_options_model
    // takes m_node. Destruction runs in reverse, so m_client_model goes before the options model
    // and the node it was given.
    WalletFixture m_chain;
    WalletFixture::FundedWallet m_funded{m_chain.CreateFundedWallet()};
    std::shared_ptr<wallet::CWallet> m_payee;
    NiceMock<interfaces::MockNode> m_node;
    OptionsModel m_options_model{m_node};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    interfaces::Node::BlockTipCallback m_block_tip;
    std::unique_ptr<ClientModel> m_client_model;
    int m_unlock_requests{0};
    QStringList m_messages;
};

/// The rows of the table whose transaction is `txid`.
QModelIndexList RowsOf(const QAbstractItemModel& model, const Txid& txid)
{
    // The -1 asks for all hits instead of just the first, as one transaction can take several
    // rows. The default match is by prefix, which equals an exact match here because the whole id
    // is given.
    return model.match(model.index(0, 0), TransactionTableModel::TxIdRole, QString::fromStdString(txid.GetHex()), -1);
}

/// The clipboard holds a version 2 PSBT that spends `coin`, as `original` does, pays out less than it, and is not
/// signed.
void ExpectUnsignedReplacementCopied(const COutPoint& coin, const CTransaction& original)
{
    const auto psbt{ParsePsbtFromBase64(QGuiApplication::clipboard()->text().toStdString())};
    ASSERT_TRUE(psbt) << ResultErrorText(psbt).untranslated;
    EXPECT_EQ(psbt->GetVersion(), 2u);
    const auto unsigned_tx{psbt->GetUnsignedTx()};
    ASSERT_TRUE(unsigned_tx);
    ASSERT_EQ(unsigned_tx->vin.size(), 1u);
    EXPECT_EQ(unsigned_tx->vin[0].prevout, coin);
    // Both transactions spend the same single coin, so a smaller output total means a larger fee.
    // Outputs of 49.9998 instead of 49.9999 QZN, for example, raise the fee by 0.0001 QZN.
    EXPECT_LT(CTransaction{*unsigned_tx}.GetValueOut(), original.GetValueOut());
    ASSERT_EQ(psbt->inputs.size(), 1u);
    // A signature could sit in either place: in the final witness once the input is finished, or
    // among the partial signatures before that. Both have to be empty.
    EXPECT_TRUE(psbt->inputs[0].final_script_witness.IsNull());
    EXPECT_TRUE(psbt->inputs[0].partial_sigs.empty());
}

TEST_F(HistoryWalletTest, TheHistoryBumpsALockedWalletsFeeAndFocusesTheReplacement)
{
    const auto payee{m_chain.CreateWallet("payee")};
    auto model{Model(m_funded.wallet)};
    std::vector<bilingual_str> warnings;
    ASSERT_TRUE(model->setWalletEncrypted(PASS_PHRASE, warnings));
    model->setWalletLocked(true);
    ASSERT_EQ(model->getEncryptionStatus(), WalletModel::Locked);
    // The payment needs an unlocked wallet. It is unlocked directly here, not through
    // requireUnlock, so m_unlock_requests is still 0 when the bump begins.
    ASSERT_TRUE(model->setWalletLocked(false, PASS_PHRASE));
    const CTransactionRef original{Pay(*model, *payee, 10 * COIN)};
    ASSERT_TRUE(original);
    model->setWalletLocked(true);

    TransactionView view{m_platform_style};
    view.setModel(model.get());
    auto* table{view.findChild<QTableView*>("transactionView")};
    auto* bump_action{view.findChild<QAction*>("bumpFeeAction")};
    ASSERT_TRUE(table && bump_action);
    const QModelIndexList original_rows{RowsOf(*model->getTransactionTableModel(), original->GetHash())};
    ASSERT_FALSE(original_rows.empty());
    const auto* proxy{qobject_cast<const QAbstractProxyModel*>(table->model())};
    // The view shows a proxy over the transaction table, so the row found in the source model has
    // to be mapped to the proxy before the view's selection model can use it.
    table->selectionModel()->select(proxy->mapFromSource(original_rows.front()),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // An invalid point sets the actions' states without opening the menu.
    view.contextualMenu(QPoint(-1, -1));
    ASSERT_TRUE(bump_action->isEnabled());

    ModalWatcher watcher{QMessageBox::Yes};
    // Returns only after the question has been answered, since the modal box runs its own event
    // loop. The wait that follows lets queued work run, and gives the watcher time to catch an
    // unexpected second box.
    bump_action->trigger();
    QTest::qWait(100);

    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].title, "Confirm fee bump");
    EXPECT_TRUE(watcher.seen[0].send_enabled);
    EXPECT_FALSE(watcher.seen[0].unsigned_offered);
    EXPECT_EQ(m_unlock_requests, 1);
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Locked) << "the wallet is locked again after the bump";

    // The replacement spends the same coin to the same payee and pays more; the original has left the mempool.
    const auto selected{table->selectionModel()->selectedRows(0)};
    ASSERT_FALSE(selected.empty()) << "the replacement is selected";
    // The new id is read from the selected row, not from the wallet, which shows that the view
    // moved its selection from the original to the replacement.
    const auto replacement_id{
        Txid::FromHex(selected.front().data(TransactionTableModel::TxIdRole).toString().toStdString())};
    ASSERT_TRUE(replacement_id);
    EXPECT_NE(*replacement_id, original->GetHash());
    const CTransactionRef replacement{model->wallet().getTx(*replacement_id)};
    ASSERT_TRUE(replacement);
    EXPECT_TRUE(InMempool(*model, *replacement_id));
    EXPECT_FALSE(InMempool(*model, original->GetHash()));
    const CAmount old_fee{FeeOf(original)};
    // The three amounts in the question are checked against fees worked out from the real
    // transactions. With an old fee of 4,000 and a new one of 6,000, the increase shown has to be
    // 2,000.
    const CAmount new_fee{FeeOf(replacement)};
    EXPECT_GT(new_fee, old_fee);

    const QString& question{watcher.seen[0].text};
    EXPECT_TRUE(question.startsWith("Do you want to increase the fee?<br />")) << question.toStdString();
    EXPECT_TRUE(question.contains("Current fee:</td><td>" + Html(old_fee) + "</td>")) << question.toStdString();
    EXPECT_TRUE(question.contains("Increase:</td><td>" + Html(new_fee - old_fee) + "</td>")) << question.toStdString();
    EXPECT_TRUE(question.contains("New fee:</td><td>" + Html(new_fee) + "</td>")) << question.toStdString();
    EXPECT_FALSE(question.contains("Warning:")) << "no privacy warning without the coin control features";
    EXPECT_TRUE(m_messages.empty()) << m_messages.join("; ").toStdString();
}

TEST_F(HistoryWalletTest, CancellingTheQuestionOrTheUnlockBumpsNothing)
{
    CTransactionRef original;
    auto model{ModelWithPendingPayment(original)};
    ASSERT_TRUE(original);
    // The warning about reduced change belongs to the coin control features, so they are switched
    // on before the question is opened.
    m_options_model.setOption(OptionsModel::CoinControlFeatures, true);

    Txid new_hash;
    {
        // The scope destroys this watcher before the next one is created; otherwise two timers
        // would compete for the same box with different answers.
        ModalWatcher watcher{QMessageBox::Cancel};
        EXPECT_FALSE(model->bumpFee(original->GetHash(), new_hash));
        ASSERT_EQ(watcher.seen.size(), 1u) << "a cancelled question shows no error";
        EXPECT_TRUE(
            watcher.seen[0].text.contains("<br><br>Warning: This may pay the additional fee by reducing change"));
    }

    // A locked wallet whose pass phrase the user does not give stays as it was.
    std::vector<bilingual_str> warnings;
    ASSERT_TRUE(model->setWalletEncrypted(PASS_PHRASE, warnings));
    model->setWalletLocked(true);
    // Removes the fixture's handler, which would supply the pass phrase. The replacement below
    // only counts, so the wallet is still locked when the emit returns and the bump has to give
    // up.
    QObject::disconnect(model.get(), &WalletModel::requireUnlock, nullptr, nullptr);
    int asked{0};
    QObject::connect(model.get(), &WalletModel::requireUnlock, [&asked] { ++asked; });
    {
        ModalWatcher watcher{QMessageBox::Yes};
        EXPECT_FALSE(model->bumpFee(original->GetHash(), new_hash));
        // The question is the one box shown: a refused unlock ends the bump without an error box.
        EXPECT_EQ(watcher.seen.size(), 1u);
    }
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(InMempool(*model, original->GetHash()));
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(HistoryWalletTest, AConfirmedTransactionCannotBeBumpedAndSaysWhy)
{
    CTransactionRef original;
    auto model{ModelWithPendingPayment(original)};
    ASSERT_TRUE(original);
    // Puts the payment itself into the block, so it leaves the mempool and can no longer be
    // replaced.
    m_chain.MineTo(m_chain.NewScript(*m_payee), {original});
    EXPECT_FALSE(model->wallet().transactionCanBeBumped(original->GetHash()));

    ModalWatcher watcher{QMessageBox::Yes};
    Txid new_hash;
    EXPECT_FALSE(model->bumpFee(original->GetHash(), new_hash));
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].title, "Fee bump error");
    EXPECT_TRUE(watcher.seen[0].text.startsWith("Increasing transaction fee failed<br />("))
        << watcher.seen[0].text.toStdString();
    // The comparison text has nothing between the parentheses, so a longer message must contain a
    // reason. This avoids tying the test to the wallet's exact wording.
    EXPECT_GT(watcher.seen[0].text.size(), QString("Increasing transaction fee failed<br />()").size())
        << "the wallet's reason is shown";
}

TEST_F(HistoryWalletTest, TheUnsignedAnswerCopiesAnUnsignedReplacement)
{
    CTransactionRef original;
    auto model{ModelWithPendingPayment(original)};
    ASSERT_TRUE(original);
    m_options_model.setOption(OptionsModel::EnablePSBTControls, true);
    // Clears out anything an earlier test copied, so a PSBT found later must come from this bump.
    QGuiApplication::clipboard()->clear();

    ModalWatcher watcher{QMessageBox::Save};
    Txid new_hash;
    // True here means that the replacement was copied, not that it was sent, as the checks on the
    // message and the mempool below show.
    EXPECT_TRUE(model->bumpFee(original->GetHash(), new_hash));
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_TRUE(watcher.seen[0].unsigned_offered);
    EXPECT_EQ(m_messages, QStringList{"PSBT copied: Fee-bump PSBT copied to clipboard"});

    ExpectUnsignedReplacementCopied(m_funded.coin, *original);
    EXPECT_TRUE(InMempool(*model, original->GetHash())) << "nothing was sent";
}

/// A wallet without private keys that watches the public side of `signer`'s receiving and change descriptors.
std::shared_ptr<wallet::CWallet> Watching(WalletFixture& chain, wallet::CWallet& signer)
{
    const auto watcher{chain.CreateWallet("watcher", wallet::WALLET_FLAG_DESCRIPTORS | wallet::WALLET_FLAG_BLANK |
                                                         wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS)};
    LOCK(watcher->cs_wallet);
    // Handles the receiving descriptor first, then the change one. The watcher needs both, or it
    // would not recognise the signer's change output as its own.
    for (const bool internal : {false, true}) {
        const auto* spkm{
            dynamic_cast<wallet::DescriptorScriptPubKeyMan*>(signer.GetScriptPubKeyMan(OutputType::BECH32, internal))};
        std::string text;
        // Passing false exports the public form, so no private key reaches the watcher.
        EXPECT_TRUE(spkm && spkm->GetDescriptorString(text, /*priv=*/false));
        FlatSigningProvider keys;
        std::string error;
        auto parsed{Parse(text, keys, error)};
        EXPECT_EQ(parsed.size(), 1u) << error;
        if (parsed.size() != 1) return watcher;
        // The watcher takes over the signer's cached range, from index 0 up to its end, so it
        // covers the scripts the signer has already derived.
        wallet::WalletDescriptor desc{std::move(parsed.front()), 0, 0, spkm->GetCachedRangeEnd(), 0};
        const auto added{watcher->AddWalletDescriptor(desc, keys, "", internal)};
        EXPECT_TRUE(added) << ResultErrorText(added).untranslated;
        if (added) watcher->AddActiveScriptPubKeyMan(added->get().GetID(), OutputType::BECH32, internal);
    }
    return watcher;
}

TEST_F(HistoryWalletTest, AWatchOnlyWalletsBumpBecomesAnUnsignedReplacement)
{
    const auto signer{m_chain.CreateWallet("signer")};
    const auto watcher{Watching(m_chain, *signer)};
    for (const auto& w : {signer, watcher})
        PayFallbackFee(*w, CFeeRate{FALLBACK_FEE_PER_KVB});
    // The watcher already has its descriptors, so it sees this coinbase arrive. The block's reward
    // goes to the signer, and the COINBASE_MATURITY blocks mined next make it spendable.
    const BlockRef funding{m_chain.MineTo(m_chain.NewScript(*signer))};
    m_chain.MineEmpty(COINBASE_MATURITY);
    const auto payee{m_chain.CreateWallet("payee")};
    auto signing_model{Model(signer)};
    const CTransactionRef original{Pay(*signing_model, *payee, 10 * COIN)};
    ASSERT_TRUE(original);
    auto model{Model(watcher)};
    ASSERT_EQ(model->getEncryptionStatus(), WalletModel::NoKeys);
    ASSERT_TRUE(model->wallet().transactionCanBeBumped(original->GetHash()));
    QGuiApplication::clipboard()->clear();

    // Without keys the question offers the unsigned replacement only, even with the PSBT controls off.
    ModalWatcher answer{QMessageBox::Save};
    Txid new_hash;
    EXPECT_TRUE(model->bumpFee(original->GetHash(), new_hash));
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_FALSE(answer.seen[0].send_enabled);
    EXPECT_TRUE(answer.seen[0].unsigned_offered);
    // There are no keys to unlock, so the pass phrase must not be asked for.
    EXPECT_EQ(m_unlock_requests, 0);
    EXPECT_EQ(m_messages, QStringList{"PSBT copied: Fee-bump PSBT copied to clipboard"});

    // The coin spent is output 0 of the funding block's first transaction, its coinbase, and not
    // the fixture's m_funded coin.
    ExpectUnsignedReplacementCopied(COutPoint(funding->vtx.front()->GetHash(), 0), *original);
    EXPECT_TRUE(InMempool(*model, original->GetHash())) << "nothing was sent";
}

TEST_F(HistoryWalletTest, TheHistoryFollowsAPaymentUntilItIsConfirmed)
{
    const auto payee{m_chain.CreateWallet("payee")};
    auto payer{Model(m_funded.wallet)};
    auto model{Model(payee)};
    model->startPollBalance();
    const CTransactionRef payment{Pay(*payer, *payee, 3 * COIN)};
    ASSERT_TRUE(payment);

    const TransactionTableModel& table{*model->getTransactionTableModel()};
    // Looks the row up afresh on each call, because the table changes while the test waits. It
    // returns the first line of the tooltip, so "Unconfirmed\nmore" gives "Unconfirmed", and an
    // empty string while there is no row yet.
    const auto status{[&] {
        const QModelIndexList rows{RowsOf(table, payment->GetHash())};
        return rows.empty() ? QString() : rows.front().data(Qt::ToolTipRole).toString().section('\n', 0, 0);
    }};
    // The table is updated through the event loop, so the status is polled with events running
    // until it matches or the patience runs out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == "Unconfirmed"; }, TEST_PATIENCE_MS)) << status().toStdString();

    // Its details window describes it from the wallet: to one of the payee's own addresses, in the memory pool.
    const QModelIndexList rows{RowsOf(table, payment->GetHash())};
    ASSERT_EQ(rows.size(), 1);
    TransactionDescDialog details{rows.front()};
    EXPECT_EQ(details.windowTitle(), "Details for " + QString::fromStdString(payment->GetHash().GetHex()));
    const auto* text{details.findChild<QTextEdit*>("detailText")};
    ASSERT_TRUE(text);
    const QString shown{text->toPlainText()};
    for (const QString& line :
         {QString{"Status: 0/unconfirmed, in memory pool"}, QString{"From: unknown"}, QString{"(own address)"},
          QString{"Credit: 3.00000000 QZN"}, QString{"Net amount: +3.00000000 QZN"}}) {
        EXPECT_TRUE(shown.contains(line)) << line.toStdString() << " in " << shown.toStdString();
    }

    m_chain.MineTo(m_chain.NewScript(*m_funded.wallet), {payment});
    AnnounceTip();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return status() == "Confirming (1 of 6 recommended confirmations)"; }, TEST_PATIENCE_MS))
        << status().toStdString();
    // The block above gave the first confirmation, and these five bring it to six. Each tip is
    // announced by hand, and only the final state is waited for.
    for (int confirmations{2}; confirmations <= 6; ++confirmations) {
        m_chain.MineEmpty(1);
        AnnounceTip();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == "Confirmed (6 confirmations)"; }, TEST_PATIENCE_MS))
        << status().toStdString();
}

// Uses a mock wallet because these failures come after the question has been accepted and are hard
// to provoke in a real one. Each case gets a new wallet and model, and passes if the question is
// followed by exactly one error box with the expected text.
TEST(WalletModelBump, EachLaterFailureIsShownAndNothingIsCopiedOrSent)
{
    GuiTestApplication();
    NiceMock<interfaces::MockNode> node;
    OptionsModel options{node};
    options.setOption(OptionsModel::EnablePSBTControls, true);
    ClientModel client{node, &options};
    // The two draft faults take the Save path: in one the filled PSBT comes back complete although
    // a draft should still lack signatures, in the other filling it returns an error. Sign and
    // Commit take the Yes path and fail one step apart.
    enum class Fault { DraftComplete, DraftError, Sign, Commit };
    struct Case {
        Fault fault;
        QMessageBox::StandardButton answer;
        QString text;
    };
    const Case cases[]{
        {Fault::DraftComplete, QMessageBox::Save, "Can't draft transaction."},
        {Fault::DraftError, QMessageBox::Save, "Can't draft transaction."},
        {Fault::Sign, QMessageBox::Yes, "Can't sign transaction."},
        {Fault::Commit, QMessageBox::Yes, "Could not commit transaction<br />(the pool is full)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        auto owned{std::make_unique<NiceMock<interfaces::MockWallet>>()};
        // Ownership moves into the model below. The reference stays usable because the model keeps
        // the mock alive, and the expectations have to be set before the model makes its first
        // call.
        interfaces::MockWallet& wallet{*owned};
        interfaces::StubNotificationHandlers(wallet);
        ON_CALL(wallet, createBumpTransaction(_, _, _, _, _, _))
            .WillByDefault([](const Txid&, const wallet::CCoinControl&, std::vector<bilingual_str>&, CAmount& old_fee,
                              CAmount& new_fee, CMutableTransaction& mtx) {
                // The draft step succeeds in each case, with a fee rising from 1,000 to 2,500, so
                // the question is reached and the failure comes from the later step under test.
                old_fee = 1000;
                new_fee = 2500;
                mtx.vin.emplace_back(COutPoint{Txid{}, 0});
                mtx.vout.emplace_back(COIN, CScript{} << OP_1);
                return true;
            });
        ON_CALL(wallet, fillPSBT(_, _, _, _))
            .WillByDefault([&c](const PSBTFillOptions&, size_t*, PartiallySignedTransaction&, bool& complete) {
                complete = c.fault == Fault::DraftComplete;
                return c.fault == Fault::DraftError ? std::optional{common::PSBTError::MISSING_INPUTS} : std::nullopt;
            });
        ON_CALL(wallet, signBumpTransaction(_)).WillByDefault(testing::Return(c.fault != Fault::Sign));
        ON_CALL(wallet, commitBumpTransaction(_, _, _, _))
            .WillByDefault([](const Txid&, CMutableTransaction&&, std::vector<bilingual_str>& errors, Txid&) {
                errors.push_back(Untranslated("the pool is full"));
                return false;
            });
        // Only the commit fault may get as far as committing. For a failed signature the count of
        // 0 proves that nothing was sent; gMock checks it when the mock is destroyed at the end of
        // the iteration.
        EXPECT_CALL(wallet, commitBumpTransaction(_, _, _, _)).Times(c.fault == Fault::Commit ? 1 : 0);
        WalletModel model{std::move(owned), client, TestPlatformStyle()};
        QStringList said;
        QObject::connect(&model, &WalletModel::message,
                         [&said](const QString& title, const QString& text, unsigned int) { said << title + text; });
        // A known marker instead of an empty clipboard, so that both an overwrite and a clearing
        // would be noticed.
        QGuiApplication::clipboard()->setText("untouched");

        ModalWatcher watcher{c.answer};
        Txid new_hash;
        EXPECT_FALSE(model.bumpFee(Txid{}, new_hash));
        ASSERT_EQ(watcher.seen.size(), 2u);
        EXPECT_EQ(watcher.seen[1].title, "Fee bump error");
        EXPECT_EQ(watcher.seen[1].text, c.text);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched");
        EXPECT_TRUE(said.isEmpty()) << said.join("; ").toStdString();
    }
}

} // namespace
