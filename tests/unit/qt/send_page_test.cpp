/*
 * Drives the send page, its confirmation boxes and its file dialog against a mocked node and
 * wallet, and checks what the user would see, copy, save or find in the settings. The fixture
 * installs default answers in SetUp, builds one wallet model on first use and hands out pages
 * attached to it. Tests change the answers through fixture members or later ON_CALLs, which take
 * precedence over earlier ones. Because a click on the send button blocks while a modal box is
 * open, the steps that answer the boxes are queued in a ModalDriver beforehand. Row removal is
 * completed by flushing deferred deletes by hand.
 */
#include "common/args.h"
#include "common/chain_selection.h"
#include "keys/key_io.h"
#include "policy/fee_rate.h"
#include "policy/policy.h"
#include "psbt/psbt.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/sendcoinsdialog.h"
#include "qt/wallet/sendcoinsentry.h"
#include "qt/wallet/sendconfirmationdialog.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneamountfield.h"
#include "unit/qt/label_exits.h"
#include "unit/qt/looks.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/modal_driver.h"
#include "unit/qt/painted.h"
#include "unit/qt/payments.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/quiet_wallet_loader.h"
#include "unit/support/temp_directory.h"
#include "util/chain_type.h"
#include "util/encodings.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using testing::_;
using testing::NiceMock;
using testing::Return;
using testing::ReturnRef;

namespace {

/// A transaction of one input without scripts and one witness-v0 output for each amount, with no change: 10 bytes
/// of version, counts and lock time, 41 for the input and 31 for each output.
CTransactionRef Paying(const std::vector<CAmount>& amounts)
{
    // The sizes add up to figures that the confirmation tests look for: one amount gives 10 + 41 +
    // 31 = 82 bytes, shown as 0.082 kvB, and two give 113, shown as 0.113 kvB. Another input or
    // output type here would change those expected texts.
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    for (size_t i = 0; i < amounts.size(); ++i) {
        // Outputs pay Payee(1), Payee(2) and so on by position, not the address that the caller
        // asked for. A test that compares transaction hashes therefore has to send to Payee(1) in
        // its first row.
        tx.vout.emplace_back(amounts[i], GetScriptForDestination(DecodeDestination(Payee(i + 1))));
    }
    return MakeTransactionRef(std::move(tx));
}

/// The send page over a stand-in wallet whose answers the test sets.
class SendPageTest : public testing::Test
{
protected:
    // Installs answers that let a send go through as far as the confirmation: an estimate, a
    // balance of 10 coins and a transaction built from the requested amounts. They are ON_CALL
    // defaults without expectations, so a test may override one by stating its own later.
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        // Settings outlive a page and a fixture, and the page takes its fee choice from them.
        // Without this, one test's stored fee or target would become the next test's starting
        // point.
        QSettings().clear();
        ON_CALL(m_node, getDustRelayFee()).WillByDefault(Return(CFeeRate{DEFAULT_DUST_RELAY_FEE}));
        ON_CALL(m_node, walletLoader()).WillByDefault(ReturnRef(m_loader));
        interfaces::StubNotificationHandlers(*m_wallet);
        ON_CALL(*m_wallet, getWalletName()).WillByDefault(Return("<daily>"));
        ON_CALL(*m_wallet, getRequiredFee(_)).WillByDefault(Return(1000));
        ON_CALL(*m_wallet, getConfirmTarget()).WillByDefault(Return(6));
        ON_CALL(*m_wallet, getDefaultMaxTxFee()).WillByDefault(Return(COIN / 10));
        // A lambda rather than Return(m_watch_only), which would fix the value at set-up time:
        // tests switch the member afterwards, and one of them does so between cases.
        ON_CALL(*m_wallet, privateKeysDisabled()).WillByDefault([this] { return m_watch_only; });
        ON_CALL(*m_wallet, getMinimumFee(_, _, _, _))
            .WillByDefault(
                [](unsigned int, const wallet::CCoinControl&, std::optional<int>* target, FeeReason* reason) {
                    // Both out parameters are pointers that the caller may leave null, so each is
                    // checked before it is written. The target reported is 6 whatever target was
                    // asked for, which is why the estimate label in the tests does not follow the
                    // selector.
                    if (target) *target = 6;
                    if (reason) *reason = FeeReason::ESTIMATOR;
                    return CAmount{2000};
                });
        ON_CALL(*m_wallet, tryGetBalances(_, _)).WillByDefault([](interfaces::WalletBalances& balances, uint256&) {
            balances.balance = 10 * COIN;
            return true;
        });
        ON_CALL(*m_wallet, getAvailableBalance(_)).WillByDefault(Return(10 * COIN));
        // The fee is read from m_fee at the time of the call, so a case can change it just before
        // sending. The amounts go through Paying unchanged, nothing is taken off for the fee, and
        // the empty last field reports that there is no change output.
        ON_CALL(*m_wallet, createTransaction(_, _, _, _))
            .WillByDefault([this](const std::vector<wallet::CRecipient>& recipients, auto&&...) {
                std::vector<CAmount> amounts;
                for (const auto& recipient : recipients)
                    amounts.push_back(recipient.amount);
                return util::Result<wallet::CreatedTransactionResult>{
                    wallet::CreatedTransactionResult{Paying(amounts), m_fee, FeeReason::ESTIMATOR, std::nullopt}};
            });
        // No error together with complete = false describes a PSBT that was filled in but still
        // lacks signatures, the state a watch-only wallet ends in.
        ON_CALL(*m_wallet, fillPSBT(_, _, _, _)).WillByDefault([](auto&&, size_t*, auto&&, bool& complete) {
            complete = false;
            return std::optional<common::PSBTError>{};
        });
    }

    // gArgs belongs to the whole process, so a signer command set by one test would still be there
    // for the next. Resetting it here also covers tests that end early on a failed ASSERT.
    void TearDown() override { gArgs.ForceSetArg("-signer", ""); }

    // Built on first use rather than in SetUp, so that a test can finish its mock answers before
    // the model starts asking the wallet. Later calls return the same model, which several pages
    // in one test then share.
    WalletModel& Model()
    {
        if (!m_model) {
            m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
            // The model takes ownership of the mock, leaving m_owned_wallet null. Tests go on
            // reaching the mock through m_wallet, which points at the same object for as long as
            // the model lives.
            m_model = std::make_unique<WalletModel>(std::move(m_owned_wallet), *m_client_model, m_platform_style);
            m_model->updateTransaction();
            m_model->pollBalanceChanged();
        }
        return *m_model;
    }

    // The caller owns the page, and as a local of the test body it is gone before the fixture's
    // model is destroyed. Attaching the model comes second because some of what the page shows,
    // such as the raised custom fee, depends on the wallet.
    std::unique_ptr<SendCoinsDialog> NewPage()
    {
        auto page{std::make_unique<SendCoinsDialog>(m_platform_style)};
        page->setModel(&Model());
        return page;
    }

    static std::vector<SendCoinsEntry*> Rows(SendCoinsDialog& page)
    {
        std::vector<SendCoinsEntry*> rows;
        // isHidden() is true for a row that was itself hidden, but not for one whose page has
        // simply not been shown yet. Most tests never show the page, so isVisible() would leave
        // them with an empty list.
        for (auto* row : page.findChildren<SendCoinsEntry*>()) {
            if (!row->isHidden()) rows.push_back(row);
        }
        return rows;
    }

    // The click returns after the boxes it opens have closed. A ModalDriver with its steps must be
    // in place before this call, or nothing would answer the confirmation.
    static void Send(SendCoinsDialog& page) { page.findChild<QPushButton*>("sendButton")->click(); }
    /// Shows `page` and expects Tab to reach each of its controls once before it comes back to the first row's
    /// address, and Shift+Tab to go the same way back.
    static void ExpectTabToGoRound(SendCoinsDialog& page);

    // Declaration order matters from here on: m_options_model takes m_node, and m_wallet is
    // initialised from m_owned_wallet. Destruction runs backwards, so m_model goes before
    // m_client_model, and both go before the node and the loader they rely on.
    NiceMock<interfaces::MockNode> m_node;
    QuietWalletLoader m_loader;
    OptionsModel m_options_model{m_node};
    std::unique_ptr<NiceMock<interfaces::MockWallet>> m_owned_wallet{
        std::make_unique<NiceMock<interfaces::MockWallet>>()};
    NiceMock<interfaces::MockWallet>* const m_wallet{m_owned_wallet.get()};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    std::unique_ptr<ClientModel> m_client_model;
    std::unique_ptr<WalletModel> m_model;
    // Read by the wallet's answers at each call. The page's send button depends on it, so set it
    // before NewPage().
    bool m_watch_only{false};
    CAmount m_fee{1130};
};

// Each case writes raw settings, opens a page and reads back both the controls and the normalised
// settings. A stored target that the selector lacks moves up to the next one it has, so 3 becomes
// 4, while values past either end stop at 2 or 1008. With nothing stored, the 6 matches the
// wallet's getConfirmTarget.
TEST_F(SendPageTest, TheFeeChoiceIsReadFromTheSettingsAndOlderFormsAreMigrated)
{
    struct Case {
        const char* what;
        std::map<QString, QVariant> stored;
        bool custom;
        int target;
    };
    const Case cases[]{
        {"a first start", {}, false, 6},
        {"an old custom fee", {{"nTransactionFee", 5000}}, true, 6},
        {"a zero custom fee", {{"nTransactionFee", 0}}, false, 6},
        {"a large fee kind", {{"nFeeRadio", 7}}, true, 6},
        {"a negative fee kind", {{"nFeeRadio", -1}}, false, 6},
        {"the old slider", {{"nSmartFeeSliderPosition", 5}}, false, 24},
        {"a target between two", {{"nConfTarget", 3}}, false, 4},
        {"a target beyond the last", {{"nConfTarget", 5000}}, false, 1008},
        {"a negative target", {{"nConfTarget", -4}}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // QSettings objects for the same application share their values within the process, so
        // what the page writes through its own object can be read here at once, without a sync.
        QSettings settings;
        settings.clear();
        for (const auto& [key, value] : c.stored)
            settings.setValue(key, value);
        const auto page{NewPage()};
        EXPECT_EQ(page->findChild<QAbstractButton*>("radioCustomFee")->isChecked(), c.custom);
        EXPECT_EQ(page->findChild<QAbstractButton*>("radioSmartFee")->isChecked(), !c.custom);
        EXPECT_EQ(page->findChild<QComboBox*>("confTargetSelector")->currentData().toInt(), c.target);
        EXPECT_TRUE(settings.value("fFeeSectionMinimized").toBool());
        EXPECT_TRUE(page->findChild<QWidget*>("frameFeeSelection")->isHidden());
        // A stored kind such as 7 or -1 is read only as positive or not, which is why the check
        // compares the sign and not an exact value.
        EXPECT_EQ(settings.value("nFeeRadio").toInt() > 0, c.custom);
        // Position 5 of the old slider is rewritten as a target of 20 and its key is removed. The
        // selector has no 20, so it shows 24, the next one up; the setting still holds the 20.
        if (c.stored.contains("nSmartFeeSliderPosition")) {
            EXPECT_FALSE(settings.contains("nSmartFeeSliderPosition"));
            EXPECT_EQ(settings.value("nConfTarget").toInt(), 20);
        } else {
            // toInt() yields 0 for a missing key as well as for a stored 0, so either outcome
            // passes here.
            EXPECT_EQ(settings.value("nSmartFeeSliderPosition").toInt(), 0);
        }
    }
}

// The first page lives in a block of its own so that it is destroyed before its settings are read,
// and whatever it stores on the way out counts. The second page must then come up in the same
// state.
TEST_F(SendPageTest, TheFeeChoicePersistsFromOnePageToTheNext)
{
    {
        const auto page{NewPage()};
        // The first item reads the time that two regtest blocks take; the tests load no catalogue for the plurals.
        auto* selector = page->findChild<QComboBox*>("confTargetSelector");
        ASSERT_EQ(selector->count(), 9);
        EXPECT_EQ(selector->itemText(0).toStdString(), "20 minute(s) (2 blocks)");
        page->findChild<QPushButton*>("buttonChooseFee")->click();
        page->findChild<QAbstractButton*>("radioCustomFee")->click();
        page->findChild<QuorvaneAmountField*>("customFee")->setValue(2500);
        // Index 8 is the last of the nine targets, 1008. It is set from code after the custom fee
        // has been chosen, when the selector is disabled for the user, to show that the target is
        // stored along with the custom fee.
        selector->setCurrentIndex(8);
        EXPECT_TRUE(page->findChild<QWidget*>("customFee")->isEnabled());
        EXPECT_FALSE(selector->isEnabled());
        // The label repeats the target that the wallet reports, 6 in the fixture's answer, and not
        // the 1008 just selected.
        EXPECT_EQ(page->findChild<QLabel*>("labelFeeEstimation")->text().toStdString(),
                  "Estimated to begin confirmation within 6 block(s).");
    }
    QSettings settings;
    EXPECT_FALSE(settings.value("fFeeSectionMinimized").toBool());
    EXPECT_EQ(settings.value("nFeeRadio").toInt(), 1);
    EXPECT_EQ(settings.value("nConfTarget").toInt(), 1008);
    EXPECT_EQ(settings.value("nTransactionFee").toLongLong(), 2500);

    const auto page{NewPage()};
    EXPECT_FALSE(page->findChild<QWidget*>("frameFeeSelection")->isHidden());
    EXPECT_TRUE(page->findChild<QAbstractButton*>("radioCustomFee")->isChecked());
    EXPECT_EQ(page->findChild<QuorvaneAmountField*>("customFee")->value(), 2500);
    EXPECT_EQ(page->findChild<QComboBox*>("confTargetSelector")->currentIndex(), 8);
}

TEST_F(SendPageTest, ACustomFeeBelowTheRequiredOneIsRaisedAndAPageWithoutAWalletStoresTheFirstTarget)
{
    QSettings settings;
    settings.setValue("nTransactionFee", 10);
    // A page that is made and destroyed without a model has no wallet to give a target or a
    // required fee. It stores 2, the selector's first target, and leaves the custom fee of 10 as
    // it was.
    std::make_unique<SendCoinsDialog>(m_platform_style).reset();
    EXPECT_EQ(settings.value("nConfTarget").toInt(), 2);
    EXPECT_EQ(settings.value("nTransactionFee").toLongLong(), 10);

    const auto page{NewPage()};
    // With a wallet attached, the stored 10 is below the 1000 that getRequiredFee answers, so the
    // field shows 1000.
    EXPECT_EQ(page->findChild<QuorvaneAmountField*>("customFee")->value(), 1000);
}

TEST_F(SendPageTest, WithoutAnEstimateTheFallbackWarningIsAnOrangeThatReadsOnTheWindow)
{
    ON_CALL(*m_wallet, getMinimumFee(_, _, _, _))
        .WillByDefault([](unsigned int, const wallet::CCoinControl&, std::optional<int>* target, FeeReason* reason) {
            // An empty target together with the FALLBACK reason tells the page that there is no
            // estimate. That brings up the warning and labelSmartFee2, and leaves the estimate
            // label empty.
            if (target) target->reset();
            if (reason) *reason = FeeReason::FALLBACK;
            return CAmount{20000};
        });
    // The orange follows the window text: #ffb030 for black text, #cc5b1e for white. Where it reads on the window it
    // stays as it is; otherwise it keeps its hue and moves to a 4.5:1 contrast, darker on the light grey of a light
    // look and a little lighter on the dark look's window.
    struct Case {
        QColor text;
        QColor window;
        QColor orange;
        bool kept;
    };
    const Case cases[]{{Qt::black, Qt::black, QColor(0xffb030), true},
                       {Qt::black, QColor(0xefefef), QColor(0xffb030), false},
                       {Qt::white, Qt::black, QColor(0xcc5b1e), true},
                       {QColor(0xe6edf3), QColor(0x10151c), QColor(0xcc5b1e), false}};
    for (const auto& [text_colour, window_colour, orange, kept] : cases) {
        SCOPED_TRACE(window_colour.name().toStdString());
        SendCoinsDialog page{m_platform_style};
        // The palette goes on before the model is attached, so the first estimate already finds
        // the colours of the case. Both roles are set because the orange is picked by the text
        // colour and then adjusted to the window colour.
        QPalette palette{page.palette()};
        palette.setColor(QPalette::WindowText, text_colour);
        palette.setColor(QPalette::Window, window_colour);
        page.setPalette(palette);
        // The model's attachment and each change of target refresh the estimate: the colour stays.
        page.setModel(&Model());
        page.findChild<QComboBox*>("confTargetSelector")->setCurrentIndex(0);
        page.findChild<QComboBox*>("confTargetSelector")->setCurrentIndex(5);
        auto* warning = page.findChild<QLabel*>("fallbackFeeWarningLabel");
        EXPECT_FALSE(warning->isHidden());
        const QColor shown{NamedColour(warning->styleSheet())};
        ASSERT_TRUE(shown.isValid()) << warning->styleSheet().toStdString();
        // An exact colour is compared only where the orange should stay as it is. An adjusted one
        // is held to its hue, within 0.02 on a scale from 0 to 1, and to the contrast, so the
        // exact shade may vary.
        if (kept) {
            EXPECT_EQ(shown.name(), orange.name());
        }
        EXPECT_NEAR(shown.hslHueF(), orange.hslHueF(), 0.02);
        EXPECT_GE(GUIUtil::ContrastRatio(shown, window_colour), 4.5);
        EXPECT_FALSE(page.findChild<QLabel*>("labelSmartFee2")->isHidden());
        EXPECT_TRUE(page.findChild<QLabel*>("labelFeeEstimation")->text().isEmpty());
    }
}

TEST_F(SendPageTest, TheRecommendedFeeRateKeepsClearOfItsCaptionInBothLooks)
{
    // Room that the caption keeps before the fee rate beside it.
    constexpr int GAP{4};
    // A right-to-left catalogue turns the whole program around before its windows are made: the fee rate then lies
    // on the caption's left.
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        for (const bool dark : {false, true}) {
            // Declared ahead of the page, so the look is there before the page is built and is
            // released only after the page has been destroyed at the end of the round.
            const std::optional<DarkLook> look{dark ? std::make_optional<DarkLook>() : std::nullopt};
            QApplication::setLayoutDirection(direction);
            const std::unique_ptr<SendCoinsDialog> page{NewPage()};
            page->findChild<QPushButton*>("buttonChooseFee")->click();
            page->resize(850, 600);
            page->show();
            // Text positions exist only once the shown page has been laid out, so pending events
            // are run before the two texts are recorded. Both are recorded relative to the page,
            // which lets their rectangles be subtracted from one another.
            QApplication::processEvents();
            const std::vector<TextRecorder::Run> caption{
                TextRuns(*page->findChild<QRadioButton*>("radioSmartFee"), *page)};
            const std::vector<TextRecorder::Run> rate{TextRuns(*page->findChild<QLabel*>("labelSmartFee"), *page)};
            // The direction is a setting of the whole application. It is put back before the first
            // ASSERT, since a failing ASSERT leaves the function and would otherwise hand a
            // mirrored layout to the following tests.
            QApplication::setLayoutDirection(Qt::LeftToRight);
            const std::string what{std::string(dark ? "dark" : "platform") +
                                   (direction == Qt::RightToLeft ? ", right to left" : "")};
            ASSERT_EQ(caption.size(), 1U) << what;
            ASSERT_EQ(rate.size(), 1U) << what;
            EXPECT_EQ(caption[0].text, "Recommended:");
            EXPECT_TRUE(rate[0].text.endsWith("/kvB")) << rate[0].text.toStdString();
            // Measured between the facing edges, so the sign comes out right in both directions.
            // Left to right, a caption ending at 120 and a rate starting at 126 leave 6, which
            // passes; overlapping texts give a negative gap and fail.
            const double gap{direction == Qt::RightToLeft ? caption[0].rect.left() - rate[0].rect.right()
                                                          : rate[0].rect.left() - caption[0].rect.right()};
            EXPECT_GE(gap, GAP) << what << ": the caption spans " << caption[0].rect.left() << " to "
                                << caption[0].rect.right() << ", the rate " << rate[0].rect.left() << " to "
                                << rate[0].rect.right();
        }
    }
}

// A single recipient is spelled out in the question itself, while several move to the detailed
// text and the question gives only the total. The wallet's name appears when more than one wallet
// is open. Names and labels must come out escaped, and a "%1" in a label must survive the
// formatting of the text around it.
TEST_F(SendPageTest, TheConfirmationShowsTheRecipientsTheFeeAndTheTotal)
{
    struct Case {
        const char* what;
        std::vector<SendCoinsRecipient> recipients;
        CAmount fee;
        int wallets;
        std::vector<std::string> in_question;
        std::vector<std::string> not_in_question;
        std::string informative;
        std::string detailed;
    };
    const std::string first{Payee(1)};
    const std::string second{Payee(2)};
    const Case cases[]{
        {"one recipient whose label holds markup and a placeholder",
         {Recipient(first, COIN, "<b>50%1</b>")},
         1130,
         1,
         {"Do you want to create this transaction?", "Please, review your transaction.</span>",
          "<br /><br />1.00000000 QZN to '&lt;b&gt;50%1&lt;/b&gt;' (" + first + ")<hr /><b>Transaction fee</b>",
          " (0.082 kvB): ", "0.00001130", "You can increase the fee later.</span><hr /><b>Total Amount</b>",
          "1.00001130"},
         {},
         "",
         ""},
        {"two recipients from one of two wallets",
         {Recipient(first, COIN, "rent"), Recipient(second, COIN / 2)},
         1130,
         2,
         {" (0.113 kvB): ", "1.50001130"},
         {first, second},
         "To review recipient list click \"Show Details…\"",
         "1.00000000 QZN from wallet '&lt;daily&gt;' to 'rent' (" + first +
             ")\n\n0.50000000 QZN from wallet "
             "'&lt;daily&gt;' to " +
             second},
        {"no fee",
         {Recipient(first, COIN)},
         0,
         1,
         {"1.00000000 QZN to " + first + "<span style='font-size:10pt; font-weight:normal;'>",
          "You can increase the fee later.</span><hr /><b>Total Amount</b>"},
         {"Transaction fee", "kvB"},
         "",
         ""},
    };
    const auto page{NewPage()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fee and the wallet count are read while the transaction is prepared and the box is
        // built, so setting them before Send is enough, and one page serves all the cases.
        // Clearing it leaves one empty row, which the first pasted recipient fills.
        m_fee = c.fee;
        m_loader.wallets = c.wallets;
        page->clear();
        for (const SendCoinsRecipient& recipient : c.recipients)
            page->pasteEntry(recipient);

        ModalDriver driver;
        std::string question, informative, detailed;
        // A step returns false when the modal in front is not the one it waits for, and true once
        // it has answered. done() tells afterwards whether the steps were all used, so a box that
        // never came shows up as a failure.
        driver.then([&](QWidget& modal) {
            auto* box = qobject_cast<SendConfirmationDialog*>(&modal);
            if (!box) return false;
            question = box->text().toStdString();
            informative = box->informativeText().toStdString();
            detailed = box->detailedText().toStdString();
            // A payment request that comes while the user decides is dropped.
            page->pasteEntry(Recipient(Payee(8), COIN));
            box->button(QMessageBox::Cancel)->click();
            return true;
        });
        Send(*page);
        ASSERT_TRUE(driver.done());

        for (const std::string& part : c.in_question)
            EXPECT_NE(question.find(part), std::string::npos) << part << " in " << question;
        for (const std::string& part : c.not_in_question)
            EXPECT_EQ(question.find(part), std::string::npos) << part << " in " << question;
        EXPECT_EQ(informative, c.informative);
        EXPECT_EQ(detailed, c.detailed);

        // Cancelled, the page keeps its rows and takes payment requests again.
        EXPECT_EQ(Rows(*page).size(), c.recipients.size());
        page->pasteEntry(Recipient(Payee(9), COIN));
        EXPECT_EQ(Rows(*page).size(), c.recipients.size() + 1);
    }
}

TEST_F(SendPageTest, ALongLabelWrapsInTheConfirmationWithinTheScreenAndShowsItsEnd)
{
    const auto page{NewPage()};
    const QString label{QString(259, u'L') + "$END"};
    page->pasteEntry(Recipient(Payee(1), COIN, label));
    // What the box takes of the screen, and its text as read, once it has laid itself out.
    QRect box_geometry;
    QRect screen;
    QString shown;
    ModalDriver driver;
    // The geometry is read from inside the open box, after its pending events have run, because
    // the size is not settled before that. The step counts as finished once some text has been
    // read.
    driver.then([&](QWidget& modal) {
        if (auto* box = qobject_cast<SendConfirmationDialog*>(&modal)) {
            QApplication::processEvents();
            std::tie(box_geometry, screen) = std::pair{box->frameGeometry(), box->screen()->availableGeometry()};
            // Compares the text as read, not the markup: the HTML is flattened and the zero-width
            // spaces, which let the 263 characters without a blank break across lines, are taken
            // out. What remains must hold the label up to its "$END".
            shown = QTextDocumentFragment::fromHtml(box->text()).toPlainText().remove(u'\u200b');
            box->reject();
        }
        return shown.size() > 0;
    });
    Send(*page);
    ASSERT_TRUE(driver.done());
    EXPECT_LE(box_geometry.width(), screen.width()) << "the box runs past the screen's edge";
    EXPECT_TRUE(screen.contains(box_geometry))
        << box_geometry.x() << "," << box_geometry.y() << " " << box_geometry.width() << "x" << box_geometry.height();
    EXPECT_NE(shown.indexOf("'" + label + "' (" + QString::fromStdString(Payee(1)) + ")"), -1) << shown.toStdString();
}

TEST_F(SendPageTest, ACopyOfTheConfirmationGivesALongLabelAsTypedInEveryFormat)
{
    const auto page{NewPage()};
    const QString label{QString(50, u'L') + "END"};
    page->pasteEntry(Recipient(Payee(1), COIN, label));
    QString shown;
    ::testing::AssertionResult leaves{::testing::AssertionFailure() << "the box never showed"};
    ModalDriver driver;
    driver.then([&](QWidget& modal) {
        auto* box = qobject_cast<SendConfirmationDialog*>(&modal);
        if (!box) return false;
        QApplication::processEvents();
        // QMessageBox gives its text label this object name. The label itself is needed, as the
        // copy is made from the widget and not from the string the box was given.
        QLabel& question{*box->findChild<QLabel*>("qt_msgbox_label")};
        // The question as it reads, each of its lines on a line of its own.
        shown = QTextDocumentFragment::fromHtml(question.text())
                    .toPlainText()
                    .replace(QChar::LineSeparator, '\n')
                    .remove(u'\u200b');
        leaves = LeavesWithoutBreaks(question, shown);
        box->reject();
        return true;
    });
    Send(*page);
    ASSERT_TRUE(driver.done());
    EXPECT_NE(shown.indexOf("'" + label + "'"), -1) << shown.toStdString();
    EXPECT_TRUE(leaves);
}

/// Sends from a watch-only wallet, noting what the boxes offer, and saves the PSBT where `choose` points the file
/// dialog.
struct UnsignedRun {
    // Collected with |= over each look at the confirmation, so a button that was enabled even
    // briefly is noticed and not just its state at the end.
    bool send_ever_enabled{false};
    bool unsigned_offered{false};
    QString suggested;
    QStringList saved_messages;
};

// Queues three answers in the order the boxes come: the confirmation, the notice that the PSBT was
// copied, and the file dialog. `choose` runs just before the file dialog is accepted, which lets a
// test pick a directory or type a name. Messages are noted as title|text|style so that one string
// comparison covers all three.
UnsignedRun CreateUnsigned(SendCoinsDialog& page, const std::function<void(QFileDialog&)>& choose)
{
    UnsignedRun run;
    QObject::connect(&page, &SendCoinsDialog::message, &page,
                     [&run](const QString& title, const QString& text, unsigned int style) {
                         run.saved_messages << title + "|" + text + "|" + QString::number(style);
                     });
    ModalDriver driver;
    driver.then([&run](QWidget& modal) {
        auto* box = qobject_cast<SendConfirmationDialog*>(&modal);
        if (!box) return false;
        run.send_ever_enabled |= box->button(QMessageBox::Yes)->isEnabled();
        QAbstractButton* save{box->button(QMessageBox::Save)};
        run.unsigned_offered = save != nullptr;
        // The button may be missing or not enabled yet. Returning false leaves the step waiting,
        // so the click comes only when it has an effect.
        if (!save || !save->isEnabled()) return false;
        EXPECT_EQ(save->text().toStdString(), "Create Unsigned");
        save->click();
        return true;
    });
    driver.then([](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        // Told apart by its object name, because other message boxes would pass the cast as well.
        if (!box || box->objectName() != "psbt_copied_message") return false;
        box->button(QMessageBox::Save)->click();
        return true;
    });
    driver.then([&run, &choose](QWidget& modal) {
        auto* dialog = qobject_cast<QFileDialog*>(&modal);
        if (!dialog) return false;
        // Read before `choose` can change it. value(0) gives an empty string when nothing is
        // selected, where an index would be out of range.
        run.suggested = dialog->selectedFiles().value(0);
        choose(*dialog);
        // QFileDialog declares accept() protected, while QDialog has it public. The call is
        // virtual, so it still runs the file dialog's own handling of the chosen name.
        static_cast<QDialog*>(dialog)->accept();
        return true;
    });
    page.findChild<QPushButton*>("sendButton")->click();
    EXPECT_TRUE(driver.done());
    return run;
}

TEST_F(SendPageTest, AWatchOnlyWalletCreatesAnUnsignedTransactionOnTheClipboardAndInAFile)
{
    m_watch_only = true;
    const auto page{NewPage()};
    EXPECT_EQ(page->findChild<QPushButton*>("sendButton")->text().toStdString(), "Cr&eate Unsigned");
    // A label from a payment request tries to move the file elsewhere.
    page->pasteEntry(Recipient(Payee(1), COIN, QString("../../etc/x") + QChar(0) + "y\\z"));

    // The user keeps the suggested name and picks a directory.
    TempDirectory directory;
    const UnsignedRun run{CreateUnsigned(*page, [&](QFileDialog& dialog) {
        // Only the directory changes, and the suggested name stays in the dialog. The file found
        // under this directory later shows that the label added no path of its own.
        dialog.setDirectory(QString::fromStdString(PathToUtf8String(directory.Path())));
    })};

    EXPECT_FALSE(run.send_ever_enabled);
    EXPECT_TRUE(run.unsigned_offered);
    // The two slashes after the dots, the slash after "etc", the null character and the backslash
    // each become "_", which leaves one plain file name. The amount and its unit follow after a
    // dash.
    EXPECT_EQ(QFileInfo(run.suggested).fileName().toStdString(), ".._.._etc_x_y_z-1.00000000 QZN.psbt");
    EXPECT_EQ(QFileInfo(run.suggested).absolutePath(), QDir::currentPath());

    const std::string clipboard{QApplication::clipboard()->text().toStdString()};
    const auto from_clipboard{ParsePsbtFromBase64(clipboard)};
    ASSERT_TRUE(from_clipboard) << clipboard;
    const auto unsigned_tx{from_clipboard->GetUnsignedTx()};
    ASSERT_TRUE(unsigned_tx);
    // The expected transaction is rebuilt with the same helper the mock uses, so the hashes agree
    // only if the page put the wallet's transaction on the clipboard with its input and output
    // unaltered.
    EXPECT_EQ(CTransaction{*unsigned_tx}.GetHash(), Paying({COIN})->GetHash());

    std::ifstream file{directory.Path() / ".._.._etc_x_y_z-1.00000000 QZN.psbt", std::ios::binary};
    const std::string bytes{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    // The clipboard holds the PSBT as Base64 and the file holds the raw bytes, so the file's
    // content is encoded before the two are compared.
    EXPECT_EQ(Base64Encode(bytes), clipboard);
    EXPECT_EQ(run.saved_messages, QStringList{"PSBT saved|PSBT saved to disk|0"});

    // deleteLater() takes effect when an event loop gets to it, and the test body runs none.
    // Sending the deferred deletes by hand finishes the removal of the old rows before they are
    // counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Rows(*page).size(), 1u);
    EXPECT_TRUE(Rows(*page).front()->isClear());
}

TEST_F(SendPageTest, APSBTThatCannotBeWrittenIsReportedAsNotSaved)
{
    m_watch_only = true;
    const auto page{NewPage()};
    page->pasteEntry(Recipient(Payee(1), COIN));
    TempDirectory directory;
    // A path that goes through an ordinary file cannot be opened whoever runs the test, whereas a
    // directory made read-only would not stop a privileged user.
    std::ofstream{directory.Path() / "plain-file"} << "not a directory";
    const QString target{QString::fromStdString(PathToUtf8String(directory.Path() / "plain-file" / "payment.psbt"))};
    const UnsignedRun run{CreateUnsigned(
        *page, [&](QFileDialog& dialog) { dialog.findChild<QLineEdit*>("fileNameEdit")->setText(target); })};

    ASSERT_EQ(run.saved_messages.size(), 1);
    EXPECT_TRUE(
        run.saved_messages.front().startsWith("Save Transaction Data|The PSBT could not be written to " + target + "."))
        << run.saved_messages.front().toStdString();
    EXPECT_TRUE(run.saved_messages.front().endsWith(QString::number(0x10000402u)));
    // The transaction is still on the clipboard.
    EXPECT_TRUE(ParsePsbtFromBase64(QApplication::clipboard()->text().toStdString()));
}

TEST_F(SendPageTest, AnExternalSignerThatFailsOrLeavesThePSBTIncompleteBroadcastsNothing)
{
    // Set before the page is made, as the page's button and balance caption are expected to speak
    // of the device from the start.
    gArgs.ForceSetArg("-signer", "signer-script");
    ON_CALL(*m_wallet, hasExternalSigner()).WillByDefault(Return(true));
    std::optional<common::PSBTError> device_error;
    const std::string two_devices{"More than one external signer found. Please connect only one at a time."};
    ON_CALL(*m_wallet, fillPSBT(_, _, _, _))
        .WillByDefault([&](const PSBTFillOptions& options, size_t*, PartiallySignedTransaction&, bool& complete) {
            complete = false;
            // A call that does not ask for signatures succeeds, so the error is reported at the
            // signing step and not while the PSBT is prepared. device_error is captured by
            // reference, which lets each case change the outcome without a new ON_CALL.
            if (!options.sign) return std::optional<common::PSBTError>{};
            if (device_error && options.signer_failure) *options.signer_failure = two_devices;
            return device_error;
        });
    // Stated before the page exists so that it covers both cases; a commit at any point after this
    // fails the test.
    EXPECT_CALL(*m_wallet, commitTransaction(_, _)).Times(0);
    const auto page{NewPage()};
    auto* send = page->findChild<QPushButton*>("sendButton");
    EXPECT_EQ(send->text().toStdString(), "Sign on device");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(page->findChild<QLabel*>("labelBalanceName")->text().toStdString(), "External balance:");
    QSignalSpy sent{page.get(), &SendCoinsDialog::coinsSent};

    const struct {
        std::optional<common::PSBTError> error;
        std::string box;
        bool rows_kept;
    } cases[]{
        // The box says why none was found.
        {common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND, "External signer not found\n\n" + two_devices, true},
        // The device signed what it could: the rest is for the user to finish elsewhere.
        {std::nullopt, "Unsigned Transaction", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        device_error = c.error;
        page->clear();
        page->pasteEntry(Recipient(Payee(1), COIN));
        ModalDriver driver;
        driver.then([](QWidget& modal) {
            auto* box = qobject_cast<SendConfirmationDialog*>(&modal);
            if (!box || !box->button(QMessageBox::Yes)->isEnabled()) return false;
            box->button(QMessageBox::Yes)->click();
            return true;
        });
        std::string shown;
        driver.then([&](QWidget& modal) {
            auto* box = qobject_cast<QMessageBox*>(&modal);
            if (!box) return false;
            shown = box->text().toStdString();
            // The unsigned transaction box has a Discard button, the error box has just Ok. Asking
            // for Discard first lets one step close either of them.
            QAbstractButton* answer{box->button(QMessageBox::Discard)};
            (answer ? answer : box->button(QMessageBox::Ok))->click();
            return true;
        });
        Send(*page);
        EXPECT_TRUE(driver.done());
        EXPECT_EQ(shown, c.box);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(Rows(*page).size(), 1u);
        // An error keeps the row so that the user can try again. An incomplete PSBT has been
        // handed over, so the page is cleared, though coinsSent is not emitted in either case.
        EXPECT_EQ(Rows(*page).front()->isClear(), !c.rows_kept);
    }
    EXPECT_EQ(sent.count(), 0);
}

TEST_F(SendPageTest, AWalletThatCannotFillTheTransactionInIsReportedAndThePageStaysUsable)
{
    // Between the confirmation and the fill the wallet may be locked, lose a coin to a block or another caller, or
    // fail in a signer's manager: the fill's answer is the user's to read.
    std::function<std::optional<common::PSBTError>(bool& complete)> fill;
    ON_CALL(*m_wallet, fillPSBT(_, _, _, _))
        .WillByDefault([&](const PSBTFillOptions& options, size_t*, PartiallySignedTransaction&, bool& complete) {
            // Guards the order of calls: in these cases the page must stop after the unsigned fill
            // and never go on to ask for signatures.
            EXPECT_FALSE(options.sign) << "nothing is signed after a failed fill";
            return fill(complete);
        });
    // The two kinds of wallet exclude each other here, so the one flag in a case decides whether
    // the page offers Create Unsigned or signing on the device.
    ON_CALL(*m_wallet, hasExternalSigner()).WillByDefault([this] { return !m_watch_only; });
    EXPECT_CALL(*m_wallet, commitTransaction(_, _)).Times(0);
    gArgs.ForceSetArg("-signer", "signer-script");
    const QString prepared{"Send Coins|The wallet could not prepare the transaction: %1. Nothing was sent.|" +
                           QString::number(0x10000402u)};
    const struct {
        const char* what;
        bool watch_only;
        std::function<std::optional<common::PSBTError>(bool&)> fill;
        QString said;
        QString box;
    } cases[]{
        {"a coin that left the wallet",
         true,
         [](bool&) { return common::PSBTError::INVALID_TX; },
         prepared.arg("The transaction cannot be valid"),
         {}},
        {"a fill that fails with an exception",
         true,
         [](bool&) -> std::optional<common::PSBTError> { throw std::runtime_error{"the wallet is being unloaded"}; },
         prepared.arg("the wallet is being unloaded"),
         {}},
        {"a signer's wallet whose coin is gone",
         false,
         [](bool&) { return common::PSBTError::MISSING_INPUTS; },
         prepared.arg("Inputs missing or spent"),
         {}},
        // Inputs that need no signature leave the fill complete, and the PSBT is as good as any other.
        {"a fill that needs no signature",
         true,
         [](bool& complete) {
             complete = true;
             return std::optional<common::PSBTError>{};
         },
         {},
         "psbt_copied_message: Unsigned Transaction"},
    };
    // A new page is made for each case, after the flag is set, because its button depends on the
    // kind of wallet. `fill` is replaced at the same point, and the mock calls whatever it holds
    // at that moment.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_watch_only = c.watch_only;
        fill = c.fill;
        const auto page{NewPage()};
        page->pasteEntry(Recipient(Payee(1), COIN));
        QStringList said;
        QObject::connect(page.get(), &SendCoinsDialog::message, page.get(),
                         [&said](const QString& title, const QString& text, unsigned int style) {
                             said << title + "|" + text + "|" + QString::number(style);
                         });
        ModalDriver driver;
        driver.then([&c](QWidget& modal) {
            auto* box = qobject_cast<SendConfirmationDialog*>(&modal);
            QAbstractButton* button{box ? box->button(c.watch_only ? QMessageBox::Save : QMessageBox::Yes) : nullptr};
            if (!button || !button->isEnabled()) return false;
            button->click();
            return true;
        });
        QStringList boxes;
        // The box with the PSBT is closed without a button, which saves nothing, as its Discard does.
        driver.then([&boxes](QWidget& modal) {
            // Notes whichever modal follows the confirmation. In the failing cases none should
            // come and this step stays unused, which is why done() is not checked in this test;
            // the list of boxes is compared instead.
            boxes << modal.objectName() + ": " + modal.windowTitle();
            auto* box = qobject_cast<QMessageBox*>(&modal);
            box ? box->reject() : static_cast<void>(modal.close());
            return true;
        });
        Send(*page);

        EXPECT_EQ(said, c.said.isEmpty() ? QStringList{} : QStringList{c.said});
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList{} : QStringList{c.box});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(Rows(*page).size(), 1u);
        // A failure keeps the row for another try, and the page takes the next payment request.
        EXPECT_EQ(Rows(*page).front()->isClear(), c.said.isEmpty());
        page->pasteEntry(Recipient(Payee(2), COIN));
        // After a success the cleared row is used again, which leaves 1. After a failure the kept
        // row is still filled, so the new request gets a second one.
        EXPECT_EQ(Rows(*page).size(), c.said.isEmpty() ? 1u : 2u);
    }
}

TEST_F(SendPageTest, RowsAreReusedAddedRemovedAndFilledWithWhatIsLeft)
{
    const auto page{NewPage()};
    // The empty row that a new page starts with takes the first address, and the second address
    // finds no empty row and adds one.
    page->setAddress(QString::fromStdString(Payee(1)));
    ASSERT_EQ(Rows(*page).size(), 1u);
    page->setAddress(QString::fromStdString(Payee(2)));
    ASSERT_EQ(Rows(*page).size(), 2u);

    // Each click is an event of its own, after which the removed row is gone.
    for (SendCoinsEntry* row : Rows(*page)) {
        row->findChild<QAbstractButton*>("deleteButton")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_EQ(Rows(*page).size(), 1u);
    EXPECT_TRUE(Rows(*page).front()->isClear());

    // The balance is 10 coins.
    SendCoinsEntry* first{Rows(*page).front()};
    // Fills the first row with the balance less what the other rows ask for: 10 with no other row,
    // then 10 - 4 = 6. When there is something to fill in, it also ticks the box that takes the
    // fee from the amount.
    const auto use_all = [&] { first->findChild<QAbstractButton*>("useAvailableBalanceButton")->click(); };
    use_all();
    EXPECT_EQ(first->getValue().amount, 10 * COIN);
    EXPECT_TRUE(first->getValue().subtract_fee_from_amount);

    SendCoinsEntry* second{page->addEntry()};
    second->setAmount(4 * COIN);
    use_all();
    EXPECT_EQ(first->getValue().amount, 6 * COIN);

    // Unticked by hand first, so that the next click can show that an amount of 0, with the other
    // row taking all 10 coins, does not tick it again.
    first->findChild<QCheckBox*>("checkboxSubtractFeeFromAmount")->setChecked(false);
    second->setAmount(10 * COIN);
    use_all();
    EXPECT_EQ(first->getValue().amount, 0);
    EXPECT_FALSE(first->getValue().subtract_fee_from_amount);

    page->findChild<QPushButton*>("clearButton")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Rows(*page).size(), 1u);
    EXPECT_TRUE(Rows(*page).front()->isClear());
}

// The label texts are set directly, so no coins need to be selected. From "≈0.00000141 QZN" the
// copy keeps "0.00000141", dropping both the sign and the unit, while a byte count loses just the
// sign.
TEST_F(SendPageTest, TheSummaryFiguresCopyWithoutTheApproximationSign)
{
    const auto page{NewPage()};
    const std::pair<const char*, const char*> cases[]{
        {"labelCoinControlFee", "0.00000141"},
        {"labelCoinControlAfterFee", "0.99999859"},
        {"labelCoinControlBytes", "141"},
        {"labelCoinControlAmount", "1.00000000"},
    };
    page->findChild<QLabel*>("labelCoinControlFee")->setText(QString::fromUtf8("\u22480.00000141 QZN"));
    page->findChild<QLabel*>("labelCoinControlAfterFee")->setText(QString::fromUtf8("\u22480.99999859 QZN"));
    page->findChild<QLabel*>("labelCoinControlBytes")->setText(QString::fromUtf8("\u2248141"));
    page->findChild<QLabel*>("labelCoinControlAmount")->setText("1.00000000 QZN");
    for (const auto& [name, copied] : cases) {
        SCOPED_TRACE(name);
        auto* label = page->findChild<QLabel*>(name);
        // Each label carries a single action, its copy command. The count is asserted first
        // because front() on an empty list is undefined.
        ASSERT_EQ(label->actions().size(), 1);
        label->actions().front()->trigger();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), copied);
    }
}

// Needs neither page nor wallet, so it does without the fixture. Each recipient gives its label,
// or its address when there is no label, then a dash and the amount; several are joined by " - "
// ahead of one ".psbt".
TEST(SuggestedPSBTFileName, JoinsTheRecipientsAndKeepsTheNameInOneDirectory)
{
    const struct {
        std::vector<SendCoinsRecipient> recipients;
        std::string name;
    } cases[]{
        {{Recipient("addr1", COIN, "shop"), Recipient("addr2", COIN / 2)},
         "shop-1.00000000 QZN - addr2-0.50000000 QZN.psbt"},
        {{Recipient("addr1", COIN, "/etc/passwd")}, "_etc_passwd-1.00000000 QZN.psbt"},
        {{Recipient("addr1", COIN, QString("a") + QChar(0) + "b\\c")}, "a_b_c-1.00000000 QZN.psbt"},
        // A placeholder in a label is kept as typed.
        {{Recipient("addr1", COIN, "%1%2")}, "%1%2-1.00000000 QZN.psbt"},
    };
    for (const auto& c : cases) {
        QList<SendCoinsRecipient> recipients(c.recipients.begin(), c.recipients.end());
        EXPECT_EQ(SuggestedPSBTFileName(recipients, QuorvaneUnit::QZN).toStdString(), c.name);
    }
}

} // namespace

namespace {

TEST_F(SendPageTest, TabGoesRoundEveryControlOfThePageOnceAndShiftTabTheOtherWay)
{
    // One row, and three, whose chain is laid again as each row comes, the last after a row removed before it.
    for (const int rows : {1, 3}) {
        SCOPED_TRACE(rows);
        const auto page{NewPage()};
        // The first address goes into the row that is already there, so one pass leaves one row.
        // For three rows, four are filled and the second is removed below, which makes the tab
        // chain close over a gap.
        for (int row{1}; row <= (rows > 1 ? rows + 1 : 1); ++row)
            page->setAddress(QString::fromStdString(Payee(row)));
        if (rows > 1) Rows(*page)[1]->findChild<QAbstractButton*>("deleteButton")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(Rows(*page).size(), static_cast<size_t>(rows));
        ExpectTabToGoRound(*page);
    }
}

void SendPageTest::ExpectTabToGoRound(SendCoinsDialog& page)
{
    // Keyboard focus needs an active window. Without the wait, focusWidget() could be null and the
    // key presses would have no receiver.
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // What Tab may reach: every shown and enabled control that takes the focus from it, but the area that scrolls the
    // rows, which shows no focus.
    std::set<QWidget*> controls;
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        // A widget with a focus proxy passes the focus on and is never the focus widget itself, so
        // counting it would demand a stop that Tab cannot make. isVisibleTo leaves out controls
        // inside a collapsed section.
        if (widget->isVisibleTo(&page) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
            !widget->focusProxy() && !qobject_cast<QScrollArea*>(widget)) {
            controls.insert(widget);
        }
    }
    const auto name = [](QWidget* widget) {
        return widget ? widget->objectName().toStdString() + "(" + widget->metaObject()->className() + ")" : "none";
    };
    // Starts on the first row's address and records where each key press lands until the start
    // comes up again. The start is thus the last entry and not the first.
    const auto round = [&](Qt::KeyboardModifiers modifiers) {
        QWidget* const start{Rows(page).front()->findChild<QWidget*>("payTo")};
        start->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> reached;
        // Stops a chain that circles without meeting the start: with 10 controls it gives up after
        // 21 presses, and the last widget reached is then not the start.
        while (reached.size() <= 2 * controls.size()) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            reached.push_back(QApplication::focusWidget());
            if (reached.back() == start) break;
        }
        std::string names;
        for (QWidget* widget : reached)
            names += name(widget) + " ";
        return std::pair{reached, names};
    };
    const auto [forward, forward_names] = round(Qt::NoModifier);
    ASSERT_EQ(forward.back(), Rows(page).front()->findChild<QWidget*>("payTo")) << forward_names;
    EXPECT_EQ(std::set<QWidget*>(forward.begin(), forward.end()), controls) << forward_names;
    // The equal sets show that no control is missed and none is unexpected; the equal size adds
    // that none is visited twice.
    EXPECT_EQ(forward.size(), controls.size()) << forward_names;
    auto [backward, backward_names] = round(Qt::ShiftModifier);
    // Shift+Tab meets the same controls in the other order, ending where it began.
    std::reverse(backward.begin(), backward.end());
    // With controls A, B and C, forward gives B C A and backward gives C B A. Reversed, the latter
    // is A B C, and moving its first entry to the end makes B C A, which can be compared with
    // forward directly. begin() + 1 needs at least one entry.
    if (!backward.empty()) std::rotate(backward.begin(), backward.begin() + 1, backward.end());
    EXPECT_EQ(backward, forward) << backward_names;
}

} // namespace
