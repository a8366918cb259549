/*
 * Checks what CoinControlDialog::refreshSummary writes into its labels for a set of picked coins
 * and recipient amounts. The fixture supplies a plain dialog holding the named labels, Pick adds a
 * coin and selects it, and Text reads a label back. Recipient amounts and the fee-subtraction flag
 * are static members of CoinControlDialog, so a test sets them before the refresh that should use
 * them.
 */
#include "qt/wallet/coincontroldialog.h"
#include "script/script.h"
#include "unit/qt/coin_wallet.h"

#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Version 0 with size 20 gives 22 bytes: OP_0, the length byte and 20 filler bytes.
CScript WitnessScript(int version, size_t size)
{
    return CScript() << (version == 0 ? OP_0 : CScript::EncodeOP_N(version)) << std::vector<unsigned char>(size, 1);
}

COutPoint Outpoint(uint32_t n)
{
    // The transaction id is shared, so `n` alone tells coins apart and reusing an `n` names the
    // same coin again.
    return COutPoint{Txid::FromUint256(uint256::ONE), n};
}

class CoinControlSummaryTest : public CoinControlTest
{
protected:
    void SetUp() override
    {
        CoinControlTest::SetUp();
        m_dialog_owner = std::make_unique<QDialog>();
        m_dialog_ptr = m_dialog_owner.get();
        // Text looks labels up by object name and dereferences the result unchecked, so a label
        // read in a test has to be in this list. The dialog is their parent and deletes them.
        for (const char* name :
             {"labelCoinControlQuantity", "labelCoinControlAmount", "labelCoinControlFee", "labelCoinControlAfterFee",
              "labelCoinControlBytes", "labelCoinControlChange", "labelCoinControlChangeText",
              "labelCoinControlFeeText", "labelCoinControlAfterFeeText", "labelCoinControlBytesText",
              "labelCoinControlInsuffFunds"}) {
            (new QLabel(m_dialog_ptr))->setObjectName(name);
        }
    }

    void Pick(uint32_t n, CAmount value, const CScript& script, int depth = 1, bool spent = false)
    {
        m_wallet->Add(CNoDestination{}, Outpoint(n), interfaces::WalletTxOut{CTxOut{value, script}, 0, depth, spent});
        m_coin_control.Select(Outpoint(n));
    }

    std::string Text(const char* name) const { return m_dialog_ptr->findChild<QLabel*>(name)->text().toStdString(); }

    std::unique_ptr<QDialog> m_dialog_owner;
    QDialog* m_dialog_ptr{nullptr};
};

TEST_F(CoinControlSummaryTest, NothingPickedShowsZerosWithoutApproximation)
{
    // With no fee to estimate, amounts and size carry no approximation sign, unlike in the later
    // tests.
    CoinControlDialog::refreshSummary(m_coin_control, &Model(), m_dialog_ptr);
    EXPECT_EQ(Text("labelCoinControlQuantity"), "0");
    EXPECT_EQ(Text("labelCoinControlAmount"), "0.00000000 QZN");
    EXPECT_EQ(Text("labelCoinControlFee"), "0.00000000 QZN");
    EXPECT_EQ(Text("labelCoinControlBytes"), "0");
    EXPECT_FALSE(m_dialog_ptr->findChild<QLabel*>("labelCoinControlChangeText")->isEnabled());
    EXPECT_EQ(m_dialog_ptr->findChild<QLabel*>("labelCoinControlFee")->toolTip().toStdString(),
              "Can vary +/- 0 zequin(s) per input.");
}

TEST_F(CoinControlSummaryTest, TheSizeFollowsTheKindsOfCoinsAndRecipients)
{
    struct Case {
        const char* what;
        std::vector<CScript> scripts;
        std::vector<CAmount> recipients;
        std::string bytes;
    };
    // Without a recipient the size still counts two outputs, 68 bytes, just as with one; two
    // recipients and the change make three, 102 bytes.
    const Case cases[]{
        // 67 + 2 * 34 + 12 + 1, the change output counted.
        {"one v0 coin, one recipient", {WitnessScript(0, 20)}, {100000}, "\u2248148"},
        {"one v1 coin, two recipients", {WitnessScript(1, 32)}, {100000, 100000}, "\u2248172"},
        // A version no rule defines yet is sized like an unknown script: 148 + 68 + 10.
        {"one v2 coin, no recipient", {WitnessScript(2, 32)}, {}, "\u2248226"},
        {"a bare script, no recipient", {CScript() << OP_1}, {}, "\u2248226"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_coin_control.UnSelectAll();
        uint32_t n{0};
        for (const CScript& script : c.scripts)
            Pick(n++, 10'000'000, script);
        CoinControlDialog::recipientAmounts = c.recipients;
        CoinControlDialog::refreshSummary(m_coin_control, &Model(), m_dialog_ptr);
        EXPECT_EQ(Text("labelCoinControlQuantity"), std::to_string(c.scripts.size()));
        EXPECT_EQ(Text("labelCoinControlBytes"), c.bytes);
    }
    // With the one recipient, the change is shown as an estimate and the fee is asked for those bytes.
    m_coin_control.UnSelectAll();
    // 148 bytes cost 148: 10,000,000 - 148 = 9,999,852 after the fee, and paying 100,000 leaves
    // 9,899,852 as change.
    Pick(0, 10'000'000, WitnessScript(0, 20));
    CoinControlDialog::recipientAmounts = {100000};
    CoinControlDialog::refreshSummary(m_coin_control, &Model(), m_dialog_ptr);
    EXPECT_EQ(Text("labelCoinControlFee"), "\u22480.00000148 QZN");
    EXPECT_EQ(Text("labelCoinControlAfterFee"), "\u22480.09999852 QZN");
    EXPECT_EQ(Text("labelCoinControlChange"), "\u22480.09899852 QZN");
    // The dialog itself is never shown, so isVisible would be false either way; isVisibleTo tells
    // whether the label would appear along with it.
    EXPECT_FALSE(m_dialog_ptr->findChild<QLabel*>("labelCoinControlInsuffFunds")->isVisibleTo(m_dialog_ptr));
}

TEST_F(CoinControlSummaryTest, SpentCoinsLeaveThePickAndUnplacedOnesStayUncounted)
{
    // The coin at depth -1 is left out of the sums but stays selected, while the refresh itself
    // deselects the spent one. That leaves the 900,000 of the third coin.
    Pick(0, 500000, WitnessScript(0, 20), -1);
    Pick(1, 700000, WitnessScript(0, 20), 3, true);
    Pick(2, 900000, WitnessScript(0, 20));
    CoinControlDialog::refreshSummary(m_coin_control, &Model(), m_dialog_ptr);
    EXPECT_EQ(Text("labelCoinControlQuantity"), "1");
    EXPECT_EQ(Text("labelCoinControlAmount"), "0.00900000 QZN");
    EXPECT_TRUE(m_coin_control.IsSelected(Outpoint(0)));
    EXPECT_FALSE(m_coin_control.IsSelected(Outpoint(1)));
    EXPECT_TRUE(m_coin_control.IsSelected(Outpoint(2)));
}

TEST_F(CoinControlSummaryTest, DustChangeGoesToTheFeeAndShortPicksShowInsufficientFunds)
{
    // 67 + 2 * 34 + 13 = 148 bytes and a fee of 148 leave a change of 100, dust at the node's rate.
    Pick(0, 100000 + 148 + 100, WitnessScript(0, 20));
    CoinControlDialog::recipientAmounts = {100000};
    CoinControlDialog::refreshSummary(m_coin_control, &Model(), m_dialog_ptr);
    // The change of 100 joins the fee, 148 + 100 = 248, and without a change output the size drops
    // by 34 to 114.
    EXPECT_EQ(Text("labelCoinControlChange"), "0.00000000 QZN");
    EXPECT_EQ(Text("labelCoinControlFee"), "\u22480.00000248 QZN");
    EXPECT_EQ(Text("labelCoinControlBytes"), "\u2248114");

    // Now the pick falls short: 100,248 - 148 = 100,100 after the fee, less 200,000 gives -99,900,
    // shown as negative change.
    CoinControlDialog::recipientAmounts = {200000};
    CoinControlDialog::refreshSummary(m_coin_control, &Model(), m_dialog_ptr);
    EXPECT_EQ(Text("labelCoinControlChange"), "-0.00099900 QZN");
    EXPECT_TRUE(m_dialog_ptr->findChild<QLabel*>("labelCoinControlInsuffFunds")->isVisibleTo(m_dialog_ptr));
    EXPECT_EQ(Text("labelCoinControlAfterFee"), "\u22480.00100100 QZN");

    // Taking the fee from the recipient with an exact pick counts no change output before the fee is asked for.
    CoinControlDialog::recipientAmounts = {100000 + 148 + 100};
    // The fee comes out of the recipient's amount, so the change stays at zero instead of going
    // negative by the fee.
    CoinControlDialog::subtractFeeFromRecipients = true;
    CoinControlDialog::refreshSummary(m_coin_control, &Model(), m_dialog_ptr);
    EXPECT_EQ(Text("labelCoinControlBytes"), "\u2248114");
    EXPECT_EQ(Text("labelCoinControlChange"), "0.00000000 QZN");
}

} // namespace
