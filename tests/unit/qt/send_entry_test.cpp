/*
 * Drives single recipient rows against a mocked node and wallet and reaches their inner widgets by
 * object name. SetUp selects regtest and stubs the dust rate, then builds the client model and, on
 * top of it, the wallet model that a test attaches to its row. The results are read from the row's
 * signals, from getValue and isClear, and from the style sheets that validate leaves on unfit
 * fields.
 */
#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/sendcoinsentry.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneamountfield.h"
#include "qt/widgets/qvalidatedlineedit.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/qt_application.h"
#include "util/chain_type.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using testing::_;
using testing::NiceMock;
using testing::Return;

namespace {

class EntryWallet : public NiceMock<interfaces::MockWallet>
{
public:
    // Stubbing in the constructor means the handlers are in place before SetUp gives the wallet to
    // its model.
    EntryWallet() { interfaces::StubNotificationHandlers(*this); }
};

std::string Address()
{
    // The encoded text depends on the selected chain, so call this only after SetUp has chosen
    // regtest.
    return EncodeDestination(WitnessV0KeyHash{uint160{}});
}

class SendEntryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        QSettings().clear();
        // This rate makes the amount of 100 in the validation cases dust while 100000 passes.
        // Unstubbed, the mock would return a default-built rate.
        ON_CALL(m_node, getDustRelayFee()).WillByDefault(Return(CFeeRate{3000}));
        m_client_model = std::make_unique<ClientModel>(m_node, &m_options_model);
        // The model takes over the wallet here and m_owned_wallet is null afterwards, so a test
        // can no longer reach the mock through it.
        m_wallet_model = std::make_unique<WalletModel>(std::move(m_owned_wallet), *m_client_model, m_platform_style);
    }

    template <typename T>
    static T* Child(SendCoinsEntry& entry, const char* name)
    {
        // Type and object name must both match, otherwise findChild returns null. The names used
        // in the tests therefore have to follow those that the row gives its widgets.
        return entry.findChild<T*>(name);
    }

    // What the style sheet says does not matter: a field counts as marked as soon as it has one of
    // its own.
    static bool Marked(QWidget* widget) { return !widget->styleSheet().isEmpty(); }

    static bool AmountMarked(SendCoinsEntry& entry)
    {
        // The mark is looked for on the spin box inside the amount field, not on the field itself.
        return Marked(Child<QuorvaneAmountField>(entry, "payAmount")->findChild<AmountSpinBox*>());
    }

    // Members are destroyed from the bottom up, so the wallet model goes before the client model,
    // and both go before the options model and the node that they were built on. Keep this order
    // when adding members.
    NiceMock<interfaces::MockNode> m_node;
    OptionsModel m_options_model{m_node};
    std::unique_ptr<EntryWallet> m_owned_wallet{std::make_unique<EntryWallet>()};
    const PlatformStyle* const m_platform_style{TestPlatformStyle()};
    std::unique_ptr<ClientModel> m_client_model;
    std::unique_ptr<WalletModel> m_wallet_model;
};

TEST_F(SendEntryTest, ANewRowIsEmptyAndItsButtonsSpeakForTheRow)
{
    SendCoinsEntry entry{m_platform_style};
    EXPECT_TRUE(entry.isClear());
    auto* pay_to{Child<QValidatedLineEdit>(entry, "payTo")};
    EXPECT_TRUE(pay_to->isValid());
    EXPECT_FALSE(Child<QCheckBox>(entry, "checkboxSubtractFeeFromAmount")->isChecked());
    EXPECT_EQ(Child<QuorvaneAmountField>(entry, "payAmount")->value(), 0);
    // The address edit drops white space and any character that no address holds.
    QTest::keyClicks(pay_to, "a b0_l-I!O");
    // The space, the underscore, the hyphen, I, the exclamation mark and O are dropped. 0 and
    // lower-case l must stay: base58 leaves them out, but bech32 uses them.
    EXPECT_EQ(pay_to->text(), "ab0l");

    QSignalSpy removed{&entry, &SendCoinsEntry::removeEntry};
    QSignalSpy balance{&entry, &SendCoinsEntry::useAvailableBalance};
    QSignalSpy amount{&entry, &SendCoinsEntry::payAmountChanged};
    QSignalSpy subtract{&entry, &SendCoinsEntry::subtractFeeFromAmountChanged};
    Child<QToolButton>(entry, "deleteButton")->click();
    Child<QPushButton>(entry, "useAvailableBalanceButton")->click();
    ASSERT_EQ(removed.count(), 1);
    // The signal carries the row itself, so a receiver that serves several rows can tell which one
    // was meant.
    EXPECT_EQ(removed.at(0).at(0).value<SendCoinsEntry*>(), &entry);
    ASSERT_EQ(balance.count(), 1);
    EXPECT_EQ(balance.at(0).at(0).value<SendCoinsEntry*>(), &entry);
    entry.setAmount(1000);
    // One setAmount may be announced more than once, so only a lower bound is checked.
    EXPECT_GE(amount.count(), 1);
    Child<QCheckBox>(entry, "checkboxSubtractFeeFromAmount")->click();
    Child<QCheckBox>(entry, "checkboxSubtractFeeFromAmount")->click();
    // Ticking and unticking each emit the signal once.
    EXPECT_EQ(subtract.count(), 2);
}

TEST_F(SendEntryTest, ValidationMarksEachUnfitFieldAtOnce)
{
    struct Case {
        std::string address;
        CAmount amount;
        bool valid, address_marked, amount_marked;
    };
    // The third case has both a bad address and no amount and expects both marks, so validate must
    // not stop at the first unfit field.
    const Case cases[]{
        {Address(), 100000, true, false, false}, {Address(), 0, false, false, true},
        {"notanaddress", 0, false, true, true},  {"notanaddress", 100000, false, true, false},
        {Address(), 100, false, false, true}, // dust
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " " + std::to_string(c.amount));
        // A new row for each case keeps the marks of the previous case out of this one.
        SendCoinsEntry entry{m_platform_style};
        entry.setModel(m_wallet_model.get());
        SendCoinsRecipient recipient;
        recipient.address = QString::fromStdString(c.address);
        recipient.amount = c.amount;
        entry.setValue(recipient);
        // validate sets the marks as well as returning the verdict, so it has to run before the
        // marks are read.
        EXPECT_EQ(entry.validate(m_node), c.valid);
        EXPECT_EQ(Marked(Child<QValidatedLineEdit>(entry, "payTo")), c.address_marked);
        EXPECT_EQ(AmountMarked(entry), c.amount_marked);
    }
    SendCoinsEntry without_model{m_platform_style};
    EXPECT_FALSE(without_model.validate(m_node));
}

TEST_F(SendEntryTest, ValuesRoundTripAndTheMessageLineShowsOnlyWithAMessage)
{
    SendCoinsEntry entry{m_platform_style};
    entry.setModel(m_wallet_model.get());
    // Qt reports isVisible() as false for any child of a window that is not shown, so without this
    // the visibility checks below could not succeed.
    entry.show();
    auto* message_text{Child<QLabel>(entry, "messageTextLabel")};
    auto* message_caption{Child<QLabel>(entry, "messageLabel")};
    EXPECT_FALSE(message_text->isVisible());

    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(Address());
    recipient.label = "Rent";
    recipient.amount = 250000;
    // The tags show that the text is taken literally: the label must be in plain-text format and
    // getValue must return the message unchanged.
    recipient.message = "<b>for March</b>";
    recipient.request_data = "kept";
    entry.setValue(recipient);
    EXPECT_TRUE(message_text->isVisible());
    EXPECT_TRUE(message_caption->isVisible());
    EXPECT_EQ(message_text->textFormat(), Qt::PlainText);
    Child<QCheckBox>(entry, "checkboxSubtractFeeFromAmount")->setChecked(true);

    const SendCoinsRecipient back{entry.getValue()};
    EXPECT_EQ(back.address, recipient.address);
    EXPECT_EQ(back.label, "Rent");
    EXPECT_EQ(back.amount, 250000);
    EXPECT_EQ(back.message, "<b>for March</b>");
    EXPECT_EQ(back.request_data, "kept");
    EXPECT_TRUE(back.subtract_fee_from_amount);

    entry.clear();
    EXPECT_TRUE(entry.isClear());
    EXPECT_FALSE(message_text->isVisible());
    EXPECT_FALSE(message_caption->isVisible());
    // clear() empties what the user sees, yet the request data from the last setValue is still
    // returned.
    EXPECT_EQ(entry.getValue().request_data, "kept");

    // A row with only a label typed still counts as clear.
    Child<QLineEdit>(entry, "addAsLabel")->setText("typed");
    EXPECT_TRUE(entry.isClear());

    QApplication::clipboard()->setText(QString::fromStdString(Address()));
    Child<QToolButton>(entry, "pasteButton")->click();
    // The address was cleared above, so what is read here can only have come through the
    // clipboard.
    EXPECT_EQ(entry.getValue().address.toStdString(), Address());
}

TEST_F(SendEntryTest, TheDefaultSubtractFeeSettingTicksEveryClearedRow)
{
    // The option is set before the row gets its model, because attaching the model is what first
    // ticks the box. The later untick by hand shows that clear() goes back to the option and not
    // to the last state.
    m_options_model.setData(m_options_model.index(OptionsModel::SubFeeFromAmount), true);
    SendCoinsEntry entry{m_platform_style};
    entry.setModel(m_wallet_model.get());
    EXPECT_TRUE(Child<QCheckBox>(entry, "checkboxSubtractFeeFromAmount")->isChecked());
    Child<QCheckBox>(entry, "checkboxSubtractFeeFromAmount")->setChecked(false);
    entry.clear();
    EXPECT_TRUE(Child<QCheckBox>(entry, "checkboxSubtractFeeFromAmount")->isChecked());
}

} // namespace
