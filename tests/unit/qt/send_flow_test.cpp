/*
 * Sends payments through the whole send page, from its rows by way of the pass phrase dialog and
 * the confirmation box to a real wallet and mempool, and checks what each stage asks, refuses or
 * leaves behind. Page() builds the models and the view on first use, so tests that need an
 * encrypted wallet encrypt it beforehand. Send() blocks while a dialog is open, so the answers are
 * queued on a ModalDriver first and carried out inside the modal loop. Three tests skip the page
 * and call prepareTransaction for its status codes, one of them with a mocked wallet.
 */
#include "common/chain_selection.h"
#include "interfaces/wallet.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "policy/policy.h"
#include "qt/models/askpassphrasedialog.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/preparedtransaction.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/sendcoinsdialog.h"
#include "qt/wallet/sendcoinsentry.h"
#include "qt/wallet/sendconfirmationdialog.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/wallet/walletview.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "unit/qt/looks.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/payments.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/quiet_wallet_loader.h"
#include "unit/support/log_capture.h"
#include "unit/support/patience.h"
#include "unit/support/wallet_fixture.h"
#include "util/chain_type.h"
#include "wallet/address_book.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using testing::_;
using testing::NiceMock;
using testing::Return;
using testing::ReturnRef;

namespace {

/// A real wallet on a regtest chain behind the wallet view and its send page; only the node interface of the GUI is
/// a stand-in, so what the page sends lands in the fixture's mempool.
class SendFlowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        QSettings().clear();
        ON_CALL(m_node, getDustRelayFee()).WillByDefault(Return(CFeeRate{DEFAULT_DUST_RELAY_FEE}));
        // ReturnRef hands out the member itself, so m_loader has to outlive all that asks the node
        // for it.
        ON_CALL(m_node, walletLoader()).WillByDefault(ReturnRef(m_loader));
        m_funded = m_fixture.CreateFundedWallet();
        PayFallbackFee(*m_funded.wallet, CFeeRate{20000});
    }

    void TearDown() override
    {
        // The view was given a plain pointer to the wallet model, so it has to go first. Both are
        // gone before the fixture's wallet and chain are taken down.
        m_view.reset();
        m_wallet_model.reset();
    }

    SendCoinsDialog& Page()
    {
        // Only the first call builds anything, and it wraps the wallet as it stands at that
        // moment. Later calls return the same page, and since Send and Rows go through here too,
        // either of them may be the call that builds it.
        if (!m_view) {
            m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
            m_wallet_model = std::make_unique<WalletModel>(
                wallet::MakeWallet(m_fixture.wallet_context, m_funded.wallet), *m_client_model, m_platform_style);
            m_view = std::make_unique<WalletView>(m_wallet_model.get(), m_platform_style, nullptr);
            m_view->setClientModel(m_client_model.get());
            // As the model's poll would after its first quarter second.
            m_wallet_model->updateTransaction();
            m_wallet_model->pollBalanceChanged();
        }
        return *m_view->findChild<SendCoinsDialog*>();
    }

    void Send() { Page().findChild<QPushButton*>("sendButton")->click(); }

    /// Notes each message that the wallet view shows, as its title, a colon and its text.
    void NoteMessages(QStringList& said)
    {
        // m_view is null until Page() has been called, so a test has to do that first.
        QObject::connect(
            m_view.get(), &WalletView::message,
            [&said](const QString& title, const QString& text, unsigned int) { said << title + ": " + text; });
    }

    /// Waits for the confirmation box, notes the texts of its send button as they count down, and presses it.
    void ConfirmWhenReady(ModalDriver& driver, QStringList& texts, std::function<void()> on_show = {})
    {
        // A step that returns false stays in the queue and is offered the modal again; true ends
        // it. `on_show` is copied because the step runs after this function has returned, while
        // `texts` is held by reference and has to live until Send() is over.
        driver.then([&texts, on_show](QWidget& modal) {
            auto* box = qobject_cast<SendConfirmationDialog*>(&modal);
            if (!box) return false;
            QAbstractButton* yes{box->button(QMessageBox::Yes)};
            // Runs once, before the first text is noted, because the next line fills `texts`. The
            // list must therefore be passed in empty, or `on_show` would be skipped.
            if (texts.isEmpty() && on_show) on_show();
            // The box can be offered several times within one second, so a text is added only if
            // it differs from the last: seeing 3, 3, 2 gives two entries.
            if (texts.isEmpty() || texts.back() != yes->text()) texts << yes->text();
            // The step stays pending through the countdown, as a click on the locked button would
            // do nothing and the box would stay open.
            if (!yes->isEnabled()) return false;
            yes->click();
            return true;
        });
    }

    /// Waits for the pass phrase dialog and types the wallet's pass phrase into it, noting in `asked` that it came.
    static void TypePassPhrase(ModalDriver& driver, bool* asked = nullptr)
    {
        driver.then([asked](QWidget& modal) {
            auto* dialog = qobject_cast<AskPassphraseDialog*>(&modal);
            if (!dialog) return false;
            if (asked) *asked = true;
            // Has to be the same phrase that the tests pass to EncryptWallet.
            dialog->findChild<QLineEdit*>("passEdit1")->setText("correct horse");
            dialog->accept();
            return true;
        });
    }

    std::vector<SendCoinsEntry*> Rows()
    {
        std::vector<SendCoinsEntry*> rows;
        for (auto* row : Page().findChildren<SendCoinsEntry*>()) {
            // A removed row remains a child until its deferred deletion runs, so hidden rows are
            // left out. isVisible() would not serve here: the tests do not show the view, and a
            // child of an unshown window is never visible.
            if (!row->isHidden()) rows.push_back(row);
        }
        return rows;
    }

    // Members are destroyed from the bottom up, which puts the view and the models before the
    // node, the loader and the wallet they use, and the chain fixture last.
    WalletFixture m_fixture;
    WalletFixture::FundedWallet m_funded;
    QuietWalletLoader m_loader;
    NiceMock<interfaces::MockNode> m_node;
    OptionsModel m_options_model{m_node};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    std::unique_ptr<ClientModel> m_client_model;
    std::unique_ptr<WalletModel> m_wallet_model;
    std::unique_ptr<WalletView> m_view;
};

TEST_F(SendFlowTest, TwoRecipientsAreSentAfterTheCountdownAndLabelledInTheAddressBook)
{
    SendCoinsDialog& page{Page()};
    page.pasteEntry(Recipient(Payee(1), 3 * COIN, "rent"));
    page.pasteEntry(Recipient(Payee(2), COIN / 2, "food"));
    // The blank row that the page starts with takes the first payment and the second gets a row of
    // its own, which makes two and not three.
    ASSERT_EQ(Rows().size(), 2u);

    QSignalSpy sent{&page, &SendCoinsDialog::coinsSent};
    QStringList said;
    NoteMessages(said);
    ModalDriver driver;
    QStringList texts;
    ConfirmWhenReady(driver, texts);
    Send();
    EXPECT_TRUE(said.isEmpty()) << said.join("\n").toStdString();

    EXPECT_TRUE(driver.done());
    // A delay of three seconds gives four texts, each noted once, and the press comes only at the
    // last.
    EXPECT_EQ(texts, (QStringList{"Send (3)", "Send (2)", "Send (1)", "Send"}));
    ASSERT_EQ(sent.count(), 1);
    const Txid txid{sent.at(0).at(0).value<Txid>()};
    ASSERT_TRUE(m_fixture.Mempool().exists(txid));

    const CTransactionRef tx{m_wallet_model->wallet().getTx(txid)};
    ASSERT_TRUE(tx);
    std::map<std::string, CAmount> paid;
    // The change output sits among the payments and the order of outputs is not fixed, so amounts
    // are looked up by address. An address that was not paid reads as 0 and fails the comparison.
    for (const CTxOut& out : tx->vout) {
        CTxDestination dest;
        if (ExtractDestination(out.scriptPubKey, dest)) paid[EncodeDestination(dest)] = out.nValue;
    }
    EXPECT_EQ(paid[Payee(1)], 3 * COIN);
    EXPECT_EQ(paid[Payee(2)], COIN / 2);

    // The labels were typed only into the rows, so finding them in the address book shows that
    // sending stored them, with the purpose that marks a payee.
    for (const auto& [address, label] : {std::pair{Payee(1), "rent"}, std::pair{Payee(2), "food"}}) {
        std::string name;
        wallet::AddressPurpose purpose{};
        ASSERT_TRUE(m_wallet_model->wallet().getAddress(DecodeDestination(address), &name, &purpose));
        EXPECT_EQ(name, label);
        EXPECT_EQ(purpose, wallet::AddressPurpose::SEND);
    }

    // The page is empty again, with one row to type into.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_TRUE(Rows().front()->isClear());
}

TEST_F(SendFlowTest, EachPaymentSentIsSelectedInTheHistoryOnceItsRowIsThere)
{
    SendCoinsDialog& page{Page()};
    auto* history = m_view->findChild<QTableView*>("transactionView");
    ASSERT_NE(history, nullptr);
    const TransactionTableModel* const table{m_wallet_model->getTransactionTableModel()};
    // Searches from the top row and stops at the first hit. The list is empty as long as the table
    // has no row for the transaction, which is what the wait below polls for.
    const auto row_of{[&](const Txid& txid) {
        return table->match(table->index(0, 0), TransactionTableModel::TxIdRole,
                            QString::fromStdString(txid.ToString()), 1, Qt::MatchExactly);
    }};
    // One round could not show that an older selection is given up. From the second round on, the
    // previous payment's row is already selected and must make way for the new one.
    for (int round = 0; round < 3; ++round) {
        page.pasteEntry(Recipient(Payee(static_cast<unsigned char>(round + 1)), COIN));
        QSignalSpy sent{&page, &SendCoinsDialog::coinsSent};
        ModalDriver driver;
        QStringList texts;
        ConfirmWhenReady(driver, texts);
        Send();
        ASSERT_EQ(sent.count(), 1) << "round " << round;
        const Txid txid{sent.at(0).at(0).value<Txid>()};
        // The wallet tells the list of the payment after the page has asked for it to be selected.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !row_of(txid).isEmpty(); }, TEST_PATIENCE_MS)) << "round " << round;
        // Lets events that are still queued after the row's arrival run, so that the selection is
        // read once it has settled.
        QApplication::processEvents();
        const QModelIndexList selected{history->selectionModel()->selectedRows()};
        ASSERT_EQ(selected.size(), 1) << "round " << round;
        EXPECT_EQ(selected.front().data(TransactionTableModel::TxIdRole).toString().toStdString(), txid.ToString())
            << "round " << round;
    }
}

TEST_F(SendFlowTest, TheFeeAndTheLinesAroundItOnTheConfirmationShowInBothLooks)
{
    for (const bool dark : {false, true}) {
        // The dark look exists only as long as this optional holds it, that is, for the second
        // pass. The first pass uses the platform's own look.
        const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
        Page().pasteEntry(Recipient(Payee(1), COIN, "rent"));
        ModalDriver driver;
        QColor fee;
        QImage drawn;
        QPalette palette;
        driver.then([&](QWidget& modal) {
            auto* box = qobject_cast<SendConfirmationDialog*>(&modal);
            if (!box) return false;
            const QString text{box->text()};
            // The search starts at the fee's caption, so a colour named earlier in the text is not
            // mistaken for the fee's.
            fee = NamedColour(text.mid(text.indexOf("Transaction fee")));
            // This is the name Qt gives the label that holds a message box's text. The picture and
            // the palette are copied while the box is up, because the checks run after Send() has
            // returned.
            drawn = box->findChild<QLabel*>("qt_msgbox_label")->grab().toImage();
            palette = box->palette();
            // Cancel needs no countdown and sends nothing, so the coins are still there for the
            // second pass.
            box->button(QMessageBox::Cancel)->click();
            return true;
        });
        Send();
        EXPECT_TRUE(driver.done());
        const QColor background{palette.color(QPalette::Window)};
        ASSERT_TRUE(fee.isValid()) << (dark ? "dark" : "plain");
        EXPECT_GE(GUIUtil::ContrastRatio(fee, background), 4.5)
            << fee.name().toStdString() << " on " << background.name().toStdString();
        // Contrast alone would also let white pass on a dark background. Here a red part of 200
        // passes with a green part of 90, as 200 is above 180, but not with 100.
        EXPECT_GT(fee.red(), 2 * fee.green()) << "still red: " << fee.name().toStdString();
        // One line above the fee and one between it and the total.
        const std::vector<QColor> rules{RuleColours(drawn, background)};
        ASSERT_EQ(rules.size(), 2u) << (dark ? "dark" : "plain");
        for (const QColor& rule : rules) {
            if (dark) {
                EXPECT_GE(GUIUtil::ContrastRatio(rule, background), 3) << rule.name().toStdString();
            } else {
                // The platform's rule, which shows, is left as Qt draws it.
                EXPECT_EQ(rule.name().toStdString(), palette.color(QPalette::Dark).name().toStdString());
            }
        }
        // A cancelled send keeps its row. Left in place, it would make the second pass pay the
        // same address twice, which is refused before any confirmation appears.
        Page().clear();
    }
}

TEST_F(SendFlowTest, DustDuplicatesAndOverspendingAreRefusedBeforeTheConfirmation)
{
    struct Case {
        const char* what;
        std::vector<SendCoinsRecipient> recipients;
        QString message;
    };
    // An empty message means that the page stays silent, as for dust. In the last case neither
    // payment alone is too much: for a balance of 100 they are 50 and 51, which only together
    // exceed it.
    const Case cases[]{
        {"dust", {Recipient(Payee(1), 100)}, {}},
        {"the same address twice",
         {Recipient(Payee(1), COIN), Recipient(Payee(1), 2 * COIN)},
         "Duplicate address found: addresses should only be used once each."},
        {"more than the balance", {Recipient(Payee(1), m_funded.value + 1)}, "The amount exceeds your balance."},
        {"two payments that together exceed the balance",
         {Recipient(Payee(1), m_funded.value / 2), Recipient(Payee(2), m_funded.value / 2 + 1)},
         "The amount exceeds your balance."},
    };
    SendCoinsDialog& page{Page()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows of a refused send stay, so each case has to start by removing those of the one
        // before.
        page.clear();
        for (const SendCoinsRecipient& recipient : c.recipients)
            page.pasteEntry(recipient);
        QSignalSpy messages{&page, &SendCoinsDialog::message};
        QStringList boxes;
        ModalDriver driver;
        // No dialog is expected, but one that did open would keep Send() from returning. It is
        // dismissed and its presence noted, so the test fails and does not hang.
        driver.dismissAll(boxes);
        Send();

        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(", ").toStdString();
        if (c.message.isEmpty()) {
            EXPECT_EQ(messages.count(), 0);
        } else {
            ASSERT_EQ(messages.count(), 1);
            EXPECT_EQ(messages.at(0).at(1).toString(), c.message);
            EXPECT_EQ(messages.at(0).at(2).toUInt(), 0x10000401u);
        }
        EXPECT_EQ(m_fixture.Mempool().size(), 0u);
        // The rows stay for the user to mend.
        EXPECT_EQ(Rows().size(), c.recipients.size());
    }
}

TEST_F(SendFlowTest, PreparingChecksAddressesThenAmountsThenDuplicatesThenTheBalance)
{
    // Called only because it creates m_wallet_model, which is null until then.
    Page();
    WalletModel& model{*m_wallet_model};
    const wallet::CCoinControl control;
    const std::string invalid{"qvrt1notanaddress"};
    struct Case {
        const char* what;
        std::vector<SendCoinsRecipient> recipients;
        WalletModel::StatusCode status;
    };
    // Several cases hold two faults, so that the status shows which check comes first. A repeated
    // address whose second amount is 0 gives InvalidAmount, and a repeated address followed by an
    // invalid one gives InvalidAddress: all rows are looked at before duplicates are judged. An
    // empty list is OK but yields no transaction.
    const Case cases[]{
        {"no recipient", {}, WalletModel::OK},
        {"an invalid address without an amount", {Recipient(invalid, 0)}, WalletModel::InvalidAddress},
        {"no amount", {Recipient(Payee(1), 0)}, WalletModel::InvalidAmount},
        {"a negative amount", {Recipient(Payee(1), -COIN)}, WalletModel::InvalidAmount},
        {"an address twice, the second time without an amount",
         {Recipient(Payee(1), COIN), Recipient(Payee(1), 0)},
         WalletModel::InvalidAmount},
        {"an address twice, then an invalid address",
         {Recipient(Payee(1), COIN), Recipient(Payee(1), COIN), Recipient(invalid, COIN)},
         WalletModel::InvalidAddress},
        {"an address twice", {Recipient(Payee(1), COIN), Recipient(Payee(1), 2 * COIN)}, WalletModel::DuplicateAddress},
        {"one zequin more than the balance",
         {Recipient(Payee(1), m_funded.value + 1)},
         WalletModel::AmountExceedsBalance},
    };
    // Each case begins with this old transaction already set. Without it, a null afterwards would
    // not show that prepareTransaction removes what an earlier attempt left.
    const CTransactionRef stale{MakeTransactionRef(CMutableTransaction{})};
    QSignalSpy messages{&model, &WalletModel::message};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreparedTransaction prepared{QList<SendCoinsRecipient>(c.recipients.begin(), c.recipients.end())};
        prepared.setTransaction(stale);
        EXPECT_EQ(model.prepareTransaction(prepared, control).status, c.status);
        EXPECT_FALSE(prepared.transaction()) << "a refused send keeps no transaction";
    }
    EXPECT_EQ(messages.count(), 0) << "the send page words these refusals itself";

    // The whole balance passes the balance check, but leaves nothing for the fee: the wallet says why.
    PreparedTransaction everything{{Recipient(Payee(1), m_funded.value)}};
    EXPECT_EQ(model.prepareTransaction(everything, control).status, WalletModel::TransactionCreationFailed);
    EXPECT_FALSE(everything.transaction());
    // The spy still stood at 0 after the loop, so this one message belongs to the call just made.
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), "Send Coins");
    EXPECT_FALSE(messages.at(0).at(1).toString().isEmpty());
    EXPECT_EQ(messages.at(0).at(2).toUInt(), 0x10000402u);
}

TEST_F(SendFlowTest, WithTheFeeSubtractedTheRecipientsCarryWhatTheirOutputsPay)
{
    Page();
    WalletModel& model{*m_wallet_model};
    const wallet::CCoinControl control;
    SendCoinsRecipient shared{Recipient(Payee(1), 2 * COIN)};
    // Only this recipient bears the fee. With a fee of 1000 its output pays 2 * COIN - 1000, while
    // the other still gets exactly COIN.
    shared.subtract_fee_from_amount = true;
    const QList<SendCoinsRecipient> recipients{shared, Recipient(Payee(2), COIN)};

    PreparedTransaction prepared{recipients};
    ASSERT_EQ(model.prepareTransaction(prepared, control).status, WalletModel::OK);
    ASSERT_TRUE(prepared.transaction());
    const CAmount fee{prepared.getTransactionFee()};
    EXPECT_GT(fee, 0);
    std::map<std::string, CAmount> paid;
    for (const CTxOut& out : prepared.transaction()->vout) {
        CTxDestination dest;
        if (ExtractDestination(out.scriptPubKey, dest)) paid[EncodeDestination(dest)] = out.nValue;
    }
    // Has to be read after prepareTransaction, which changes the amounts held by `prepared`; the
    // local `recipients` list still has those that were asked for.
    const QList<SendCoinsRecipient> after{prepared.getRecipients()};
    EXPECT_EQ(after[0].amount, 2 * COIN - fee);
    // Checking against the output as well as the sum ties the amount that can be shown to the
    // amount that is paid.
    EXPECT_EQ(after[0].amount, paid[Payee(1)]);
    EXPECT_EQ(after[1].amount, COIN);
    EXPECT_EQ(after[1].amount, paid[Payee(2)]);
}

TEST(WalletModelPrepare, AFeeAtTheDefaultMaximumPassesAndOneZequinMoreIsAbsurd)
{
    // The real wallet refuses such a fee itself, so a stand-in creates the transaction.
    GuiTestApplication();
    SelectParams(ChainType::REGTEST);
    NiceMock<interfaces::MockNode> node;
    OptionsModel options{node};
    ClientModel client{node, &options};
    constexpr CAmount FEE{4321};
    // With a maximum of 4321 the fee of 4321 passes, and with 4320 the same fee is absurd: a fee
    // equal to the maximum is still allowed.
    for (const CAmount maximum : {FEE, FEE - 1}) {
        SCOPED_TRACE(maximum);
        auto owned{std::make_unique<NiceMock<interfaces::MockWallet>>()};
        // Taken before `owned` is moved into the model, so the mock can still be set up by name.
        // All stubs are in place before the model is built.
        interfaces::MockWallet& wallet{*owned};
        StubNotificationHandlers(wallet);
        CMutableTransaction created;
        created.vout.emplace_back(COIN, GetScriptForDestination(DecodeDestination(Payee(1))));
        ON_CALL(wallet, getAvailableBalance(_)).WillByDefault(Return(10 * COIN));
        ON_CALL(wallet, getDefaultMaxTxFee()).WillByDefault(Return(maximum));
        // The same transaction and fee come back whatever is asked for, so the maximum is all that
        // differs between the two rounds.
        ON_CALL(wallet, createTransaction(_, _, _, _))
            .WillByDefault(Return(util::Result<wallet::CreatedTransactionResult>{
                wallet::CreatedTransactionResult{MakeTransactionRef(created), FEE, {}, std::nullopt}}));
        WalletModel model{std::move(owned), client, TestPlatformStyle()};
        wallet::CCoinControl control;
        control.Select(COutPoint{Txid{}, 0});

        PreparedTransaction prepared{{Recipient(Payee(1), COIN)}};
        EXPECT_EQ(model.prepareTransaction(prepared, control).status,
                  maximum == FEE ? WalletModel::OK : WalletModel::AbsurdFee);
        // This refusal can only come once the fee is known, so the transaction is kept, unlike
        // with the refusals that happen before one is made.
        EXPECT_TRUE(prepared.transaction()) << "the page shows the refused transaction too";
        EXPECT_EQ(prepared.getTransactionFee(), FEE);
    }
}

TEST_F(SendFlowTest, ALockedWalletAsksForItsPassPhraseStaysUnlockedThroughTheSendAndIsLockedAgainAfter)
{
    ASSERT_TRUE(m_funded.wallet->EncryptWallet(SecureString{"correct horse"}));
    SendCoinsDialog& page{Page()};
    // Encrypting leaves the wallet locked, which is the state that makes the page ask for the pass
    // phrase.
    ASSERT_EQ(m_wallet_model->getEncryptionStatus(), WalletModel::Locked);
    page.pasteEntry(Recipient(Payee(3), COIN));

    QSignalSpy sent{&page, &SendCoinsDialog::coinsSent};
    ModalDriver driver;
    bool asked{false};
    TypePassPhrase(driver, &asked);
    // Stays empty if the confirmation never appears, so the comparison below fails then and does
    // not read some default status.
    std::optional<WalletModel::EncryptionStatus> status_while_confirming;
    QStringList texts;
    ConfirmWhenReady(driver, texts, [&] { status_while_confirming = m_wallet_model->getEncryptionStatus(); });
    Send();

    EXPECT_TRUE(asked);
    EXPECT_TRUE(driver.done());
    // The pass phrase was typed for this payment, whose commit may need the keys again.
    EXPECT_EQ(status_while_confirming, WalletModel::Unlocked);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_TRUE(m_fixture.Mempool().exists(sent.at(0).at(0).value<Txid>()));
    EXPECT_EQ(m_wallet_model->getEncryptionStatus(), WalletModel::Locked);

    // A payment given up at its confirmation locks the wallet again too.
    page.pasteEntry(Recipient(Payee(4), COIN));
    // Queued afresh for the second payment: the wallet was locked after the first, so the pass
    // phrase is asked for again before the box.
    ModalDriver cancelling;
    TypePassPhrase(cancelling);
    std::optional<WalletModel::EncryptionStatus> status_before_cancel;
    cancelling.then([&](QWidget& modal) {
        auto* box = qobject_cast<SendConfirmationDialog*>(&modal);
        if (!box) return false;
        status_before_cancel = m_wallet_model->getEncryptionStatus();
        box->button(QMessageBox::Cancel)->click();
        return true;
    });
    Send();
    EXPECT_TRUE(cancelling.done());
    EXPECT_EQ(status_before_cancel, WalletModel::Unlocked);
    // The spy has watched both payments, so 1 means that the cancelled one added nothing.
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(m_wallet_model->getEncryptionStatus(), WalletModel::Locked);
}

TEST_F(SendFlowTest, AnEncryptedWalletsPaymentWhoseTipWentBackWhileItWasConfirmedIsMadeAgainAndSent)
{
    ASSERT_TRUE(m_funded.wallet->EncryptWallet(SecureString{"correct horse"}));
    SendCoinsDialog& page{Page()};
    // Enough blocks that the wallet's coin stays mature while the top ones leave the chain.
    m_fixture.MineEmpty(5);
    // Blocks that pay someone else give the wallet no new coins, so its balance comes only from
    // the funded coin and its change.
    const CScript stranger{GetScriptForDestination(WalletFixture::Stranger())};
    // Holds the blocks at the tip, the newest last. Indexing from the end therefore finds the
    // lowest block to drop, and invalidating that one takes those above it along.
    std::vector<BlockRef> top;
    for (int i = 0; i < 4; ++i)
        top.push_back(m_fixture.MineTo(stranger));

    QStringList said;
    NoteMessages(said);
    // One capture spans all rounds. The search below includes the transaction id, so a line from
    // an earlier round is not counted again.
    const LogCapture log;
    // A lock time is now and then drawn low enough to stay final as the tip goes down, and such a payment needs no
    // new signature; rounds go on until two had to be made again.
    int remade{0};
    for (int round = 0; remade < 2; ++round) {
        ASSERT_LT(round, 12) << "no two payments had a lock time above the lower tip";
        // Gives 2, 3, 4, 2 and so on. In the first round `top` has four blocks, so top[2] is
        // invalidated and top[3] goes with it.
        const size_t dropped{2 + static_cast<size_t>(round % 3)};
        page.pasteEntry(Recipient(Payee(static_cast<unsigned char>(round + 10)), COIN));
        QSignalSpy sent{&page, &SendCoinsDialog::coinsSent};
        ModalDriver driver;
        TypePassPhrase(driver);
        QStringList texts;
        // While the person reads the payment over, the node's tip goes back two to four blocks.
        ConfirmWhenReady(driver, texts, [&] { m_fixture.Invalidate(top[top.size() - dropped]); });
        Send();

        ASSERT_TRUE(driver.done()) << "round " << round;
        ASSERT_EQ(sent.count(), 1) << "round " << round << ": " << said.join("; ").toStdString();
        const Txid txid{sent.at(0).at(0).value<Txid>()};
        const CTransactionRef payment{m_fixture.Mempool().get(txid)};
        ASSERT_TRUE(payment) << "round " << round;
        // A height lock is final only in a block above it. If the tip falls from 110 to 108, a
        // payment locked to 110 cannot go into block 109 and has to be made again with a lower
        // lock time.
        EXPECT_LE(payment->nLockTime, static_cast<uint32_t>(*m_fixture.chain->getHeight()));
        EXPECT_EQ(m_wallet_model->getEncryptionStatus(), WalletModel::Locked) << "round " << round;
        // The wallet says in its log which payment it made again, and as which.
        if (log.Text().find("made again as " + txid.GetHex()) != std::string::npos) ++remade;
        // The list still names blocks that have just been dropped, and the next round must index
        // only blocks on the present chain.
        top.clear();
        // Mining the payment confirms its change, which the next round can then spend.
        top.push_back(m_fixture.MineTo(stranger, {payment}));
        // Mines one block more than was dropped, on top of the payment's own block. The next round
        // drops at most one more than this one, so the payment's block stays: after dropping 2,
        // `top` has four blocks and the next 3 leave the first in place.
        for (size_t i = 0; i < dropped + 1; ++i)
            top.push_back(m_fixture.MineTo(stranger));
    }
    EXPECT_TRUE(said.isEmpty()) << said.join("; ").toStdString();
}

TEST_F(SendFlowTest, ARefusedPassPhraseSendsNothingAndKeepsTheRows)
{
    ASSERT_TRUE(m_funded.wallet->EncryptWallet(SecureString{"correct horse"}));
    SendCoinsDialog& page{Page()};
    page.pasteEntry(Recipient(Payee(3), COIN));

    ModalDriver driver;
    driver.then([](QWidget& modal) {
        auto* dialog = qobject_cast<AskPassphraseDialog*>(&modal);
        if (!dialog) return false;
        dialog->reject();
        return true;
    });
    QStringList others;
    // Queued behind the refusal, so a confirmation box that opened in spite of it would be closed
    // and noted here.
    driver.dismissAll(others);
    QSignalSpy messages{&page, &SendCoinsDialog::message};
    Send();

    EXPECT_TRUE(others.isEmpty()) << others.join(", ").toStdString();
    EXPECT_EQ(messages.count(), 0);
    EXPECT_EQ(m_fixture.Mempool().size(), 0u);
    EXPECT_EQ(Rows().size(), 1u);
    // The row has to keep its contents too, since a single blank row would also give a count of
    // one.
    EXPECT_FALSE(Rows().front()->isClear());
    EXPECT_EQ(m_wallet_model->getEncryptionStatus(), WalletModel::Locked);
}

TEST_F(SendFlowTest, ASendWhoseCoinABlockSpentWhileTheConfirmationWasReadIsRefusedAndKeepsTheRows)
{
    SendCoinsDialog& page{Page()};
    page.pasteEntry(Recipient(Payee(4), COIN));

    QSignalSpy sent{&page, &SendCoinsDialog::coinsSent};
    QStringList said;
    NoteMessages(said);
    ModalDriver driver;
    QStringList texts;
    // While the person reads the confirmation, a block mines another spend of the wallet's one coin.
    CTransactionRef mined;
    // Runs when the box is first seen, so the page has already prepared its payment from the same
    // coin and learns of the conflict only on sending.
    ConfirmWhenReady(driver, texts, [&] {
        mined = m_fixture.Spend(*m_funded.wallet, {m_funded.coin}, m_fixture.NewScript(*m_funded.wallet), COIN / 1000);
        m_fixture.MineTo(m_fixture.NewScript(*m_funded.wallet), {mined});
    });
    Send();

    EXPECT_TRUE(driver.done());
    ASSERT_TRUE(mined);
    EXPECT_EQ(sent.count(), 0);
    // Compares the whole list, so a second message would fail the test just as a different wording
    // would.
    EXPECT_EQ(said, QStringList{QString::fromStdString(
                        strprintf("Send Coins: Input not available. UTXO (%s:%d) was already spent.",
                                  m_funded.coin.hash.GetHex(), m_funded.coin.n))});
    EXPECT_EQ(m_fixture.Mempool().size(), 0u);
    // The wallet stored no second spend of the coin.
    for (const auto& wtx : m_wallet_model->wallet().getWalletTxs()) {
        // The mined spend pays back to the wallet, so it is among the wallet's transactions and
        // rightly uses the coin. Any other one that does would be the refused payment, stored
        // after all.
        if (wtx.tx->GetHash() == mined->GetHash()) continue;
        for (const CTxIn& input : wtx.tx->vin)
            EXPECT_NE(input.prevout, m_funded.coin);
    }
    // Runs pending deletions first, so the count covers only rows that really remain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_FALSE(Rows().front()->isClear());
}

} // namespace
