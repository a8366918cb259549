/*
 * Checks the HTML that TransactionDesc writes about one wallet transaction, and the status text
 * inside it, against strings typed out by hand. A test fills the fixture's members with what the
 * wallet is to answer. Describe() then makes a record for one output and calls toHTML, which gets
 * those members back through the mock wallet's default actions. The actions read the members at
 * the moment of the call, so a test may change one and describe again. Expected amounts are typed
 * as digits and not run through the program's formatter, so a formatting mistake shows up as a
 * mismatch.
 */
#include "coins/coin.h"
#include "common/chain_selection.h"
#include "interfaces/wallet.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "primitives/transaction.h"
#include "qt/wallet/transactiondesc.h"
#include "qt/wallet/transactionrecord.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/quorvaneunits.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/mock_wallet.h"
#include "unit/qt/qt_application.h"
#include "util/chain_type.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using testing::_;
using testing::NiceMock;

namespace {

// Base units in one QZN: 150000000 of them appear below as 1.50000000.
constexpr CAmount COIN_VALUE{100000000};
// HEAD and TAIL are compared literally, also for a transaction that the wallet does not have, so
// changing the font or the frame in the description means changing them here.
const QString HEAD{"<html><font face='verdana, arial, helvetica, sans-serif'>"};
const QString TAIL{"</font></html>"};

/// An amount as the description writes it, from its digits and unit typed by hand.
QString Amount(const QString& text)
{
    return "<span style='white-space: nowrap;'>" + text + " QZN</span>";
}

// Sets the first byte of the hash and leaves the others zero. The same byte gives the same
// destination again, so a test can build an output with Dest(1) and later look for its address.
CTxDestination Dest(unsigned char byte)
{
    uint160 hash;
    hash.data()[0] = byte;
    return WitnessV0KeyHash{hash};
}

// The text depends on the selected chain, so SelectParams() has to have run before this is called;
// SetUp() sees to that.
QString Address(unsigned char byte)
{
    return QString::fromStdString(EncodeDestination(Dest(byte)));
}

// The braces zero the fields not set here, so the status is neither abandoned nor waiting to
// mature until a test says so. The two arguments are independent: a depth of 0 or below still
// counts as in the main chain unless false is passed.
interfaces::WalletTxStatus Status(int depth, bool in_main_chain = true)
{
    interfaces::WalletTxStatus status{};
    status.depth_in_main_chain = depth;
    status.is_in_main_chain = in_main_chain;
    return status;
}

/// One input spending `prevout` and outputs of these values paying `Dest(1)`, `Dest(2)` and so on.
CTransactionRef Tx(const std::vector<CAmount>& values, COutPoint prevout = {Txid{}, 7})
{
    CMutableTransaction mtx;
    // The default outpoint has a zero id but index 7, so it is not the null outpoint that marks a
    // coinbase input.
    mtx.vin.emplace_back(prevout);
    for (size_t i{0}; i < values.size(); ++i)
        mtx.vout.emplace_back(values[i], GetScriptForDestination(Dest(static_cast<unsigned char>(i + 1))));
    return MakeTransactionRef(std::move(mtx));
}

// Holds the wallet's answers as plain members next to the mocks that hand them out. GoogleTest
// builds a new object for each test, so nothing set in one test reaches the next. The actions
// capture `this`, which is sound because the mocks are members and do not outlive it.
class HistoryDescriptionTest : public testing::Test
{
protected:
    // Sets the defaults with ON_CALL, which demands no call, so a test that never describes
    // anything still passes. NiceMock keeps calls without an action quiet and answers them with a
    // default value such as 0, false or an empty optional, and some tests below build on that.
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        // Returns m_wtx whatever id is asked for. While m_wtx.tx is null, this plays a wallet that
        // does not have the transaction.
        ON_CALL(m_wallet, getWalletTxDetails(_, _, _, _, _, _))
            .WillByDefault([this](const Txid&, interfaces::WalletTxStatus& status, std::vector<std::string>& messages,
                                  std::vector<std::string>& requests, bool& in_mempool, int& blocks) {
                status = m_status;
                messages = m_messages;
                requests = m_requests;
                in_mempool = m_in_mempool;
                blocks = 100;
                return m_wtx;
            });
        // The book is searched by encoded address. An entry with an empty name is still found and
        // returns true, which is not the same as an address missing from the book. The name
        // pointer may be null, and the purpose is not written even on success.
        ON_CALL(m_wallet, getAddress(_, _, _))
            .WillByDefault([this](const CTxDestination& dest, std::string* name, wallet::AddressPurpose*) {
                const auto it{m_names.find(EncodeDestination(dest))};
                if (it == m_names.end()) return false;
                if (name) *name = it->second;
                return true;
            });
    }

    /// The description of the record of `m_wtx`'s output `output`, whose address is `address`.
    QString Describe(const std::string& address = {}, int output = 0)
    {
        // The remaining fields of the record keep their defaults, so what the description says has
        // to come from the wallet's answers, the address and the output index.
        TransactionRecord rec;
        // Without a transaction there is no hash to take, so a fixed id of one is used, and the
        // test of the missing transaction expects that id.
        rec.hash = m_wtx.tx ? m_wtx.tx->GetHash() : Txid::FromUint256(uint256::ONE);
        rec.address = address;
        rec.outputIndex = output;
        return TransactionDesc::toHTML(m_node, m_wallet, &rec, QuorvaneUnit::QZN);
    }

    // Reads m_wtx.tx without a null check, so a test must set the transaction before it calls
    // this.
    QString TxIdLine() const
    {
        return "<b>Transaction ID:</b> " + QString::fromStdString(m_wtx.tx->GetHash().GetHex());
    }

    NiceMock<interfaces::MockNode> m_node;
    NiceMock<interfaces::MockWallet> m_wallet;
    // Its tx is null until a test assigns one. The amounts in it are set by hand and not worked
    // out from the outputs, so a test has to keep them consistent.
    interfaces::WalletTx m_wtx;
    // A depth of 2 gives the "2/unconfirmed" line in tests that do not set a status.
    interfaces::WalletTxStatus m_status{Status(2)};
    // These are handed out beside m_wtx and are separate from its own message field; the two are
    // printed at different places in the description.
    std::vector<std::string> m_messages;
    std::vector<std::string> m_requests;
    bool m_in_mempool{false};
    // Encoded address to label. An empty label means an address that is known but unnamed; no
    // entry means one outside the book.
    std::map<std::string, std::string> m_names;
};

// Calls statusText() directly, without the wallet. The rows sit at the edges: depth 5 is still
// unconfirmed and 6 is confirmed, and a negative depth is turned round, so -2 speaks of 2
// confirmations of the conflicting transaction. Pool and abandonment are mentioned at depth 0
// alone: {1, true, false} gives just "1/unconfirmed", and {3, false, true} says nothing of being
// abandoned.
TEST_F(HistoryDescriptionTest, TheStatusTellsDepthPoolAndAbandonment)
{
    GuiTestApplication();
    struct Case {
        int depth;
        bool in_mempool;
        bool abandoned;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {-2, false, false, "conflicted with a transaction with 2 confirmations"},
             {0, true, false, "0/unconfirmed, in memory pool"},
             {0, false, false, "0/unconfirmed, not in memory pool"},
             {0, true, true, "0/unconfirmed, in memory pool, abandoned"},
             {0, false, true, "0/unconfirmed, not in memory pool, abandoned"},
             {1, true, false, "1/unconfirmed"},
             {5, false, false, "5/unconfirmed"},
             {3, false, true, "3/unconfirmed"},
             {6, false, false, "6 confirmations"},
             {250, false, false, "250 confirmations"},
         }) {
        interfaces::WalletTxStatus status{Status(c.depth)};
        status.is_abandoned = c.abandoned;
        EXPECT_EQ(TransactionDesc::statusText(status, c.in_mempool), c.text) << c.depth;
    }
}

// The first comparison takes in the whole string, so it fixes the order of the lines and that
// nothing is printed besides them. The later ones change a single answer and look just at the part
// that should change.
TEST_F(HistoryDescriptionTest, AReceivedPaymentNamesTheOwnAddressAndItsLabel)
{
    // 1 input of 41 bytes and 1 output of 31 around 10 bytes of version, counts and lock time, without witness.
    m_wtx.tx = Tx({150000000});
    m_wtx.input_is_mine = {false};
    m_wtx.output_is_mine = {true};
    m_wtx.credit = 150000000;
    m_wtx.time = 1700000000;
    // The ampersand and the angle brackets have to come out as entities, or the label would be
    // read as markup.
    m_names[Address(1).toStdString()] = "Rent & <co>";

    const QString expected{HEAD + "<b>Status:</b> 2/unconfirmed<br>" + "<b>Date:</b> " +
                           GUIUtil::dateTimeStr(1700000000) + "<br>" + "<b>From:</b> unknown<br>" + "<b>To:</b> " +
                           Address(1) + " (own address, label: Rent &amp; &lt;co&gt;)<br>" + "<b>Credit:</b> " +
                           Amount("1.50000000") + "<br>" + "<b>Net amount:</b> " + Amount("+1.50000000") + "<br>" +
                           TxIdLine() + "<br>" + "<b>Transaction total size:</b> 82 bytes<br>" +
                           "<b>Transaction virtual size:</b> 82 bytes<br>" + "<b>Output index:</b> 0<br>" + TAIL};
    EXPECT_EQ(Describe(Address(1).toStdString()), expected);

    // Without a name the parenthesis holds "own address" alone; an address outside the book gives no lines at all.
    m_names[Address(1).toStdString()] = "";
    EXPECT_TRUE(Describe(Address(1).toStdString())
                    .contains("<b>From:</b> unknown<br><b>To:</b> " + Address(1) + " (own address)<br><b>Credit:</b>"));
    m_names.clear();
    const QString unknown{Describe(Address(1).toStdString())};
    EXPECT_FALSE(unknown.contains("From")) << unknown.toStdString();
    EXPECT_FALSE(unknown.contains("<b>To:</b>")) << unknown.toStdString();

    // A "from" note wins over the unknown sender, even an empty one; the date of a time of 0 is empty.
    m_names[Address(1).toStdString()] = "Rent";
    // An empty string is not the same as leaving `from` unset, which gave "unknown" above. With
    // the note set, the line for the receiving address goes too, although the address is in the
    // book again: credit follows directly on the sender.
    m_wtx.from = "";
    m_wtx.time = 0;
    const QString noted{Describe(Address(1).toStdString())};
    EXPECT_TRUE(noted.contains("<b>Date:</b> <br><b>From:</b> <br><b>Credit:</b>")) << noted.toStdString();
    EXPECT_FALSE(noted.contains("unknown"));
}

TEST_F(HistoryDescriptionTest, APaymentSentNamesEachForeignOutputAndTheFee)
{
    // 2 QZN in, 1.2 to Dest(1) (named Alice), 0.7 back as change to Dest(2), 0.1 fee.
    m_wtx.tx = Tx({120000000, 70000000});
    m_wtx.input_is_mine = {true};
    m_wtx.output_is_mine = {false, true};
    m_wtx.debit = 2 * COIN_VALUE;
    m_wtx.credit = 70000000;
    m_wtx.change = 70000000;
    // A newline in a note becomes an HTML break with the newline kept after it, and the brackets
    // are escaped.
    m_wtx.message = "for the\nwindow <glass>";
    m_wtx.comment = "paid";
    m_names[Address(1).toStdString()] = "Alice";
    m_messages = {"first\nsecond"};

    // Compares from the recipient to the id and then the end of the text, leaving out status and
    // date, which the test of a received payment covers.
    const QString html{Describe()};
    const QString expected_middle{"<b>To:</b> Alice " + Address(1) + "<br>" + "<b>Debit:</b> " + Amount("-1.20000000") +
                                  "<br>" + "<b>Transaction fee:</b> " + Amount("-0.10000000") + "<br>" +
                                  "<b>Net amount:</b> " + Amount("-1.30000000") + "<br>" +
                                  "<br><b>Message:</b><br>for the<br>\nwindow &lt;glass&gt;<br>" +
                                  "<br><b>Comment:</b><br>paid<br>" + TxIdLine() + "<br>"};
    EXPECT_TRUE(html.contains(expected_middle)) << html.toStdString();
    EXPECT_TRUE(html.endsWith("<b>Output index:</b> 0<br><br><b>Message:</b><br>first<br>\nsecond<br>" + TAIL))
        << html.toStdString();
    // Totals belong to a payment to oneself; one foreign output is enough to have plain debit
    // lines instead.
    EXPECT_FALSE(html.contains("Total debit"));

    // A "to" note names the recipient once, and the outputs get no lines of their own.
    m_wtx.comment_to = "Bob \"B\"";
    const QString noted{Describe()};
    EXPECT_TRUE(noted.contains("<b>To:</b> Bob &quot;B&quot;<br><b>Debit:</b> " + Amount("-1.20000000")))
        << noted.toStdString();
    EXPECT_EQ(noted.count("<b>To:</b>"), 1);
}

// With the inputs and outputs all the wallet's own, the totals leave out the change: 2.5 credited
// less 0.5 change is 2, shown once as debit and once as credit. The fee is the debit less the
// outputs: 3 - 2.5 = 0.5 gets a line, while 2.5 - 2.5 = 0 gets none, and the totals stay the same
// in both cases.
TEST_F(HistoryDescriptionTest, APaymentToOneselfShowsTotalsAndAFeeOnlyWhenPaid)
{
    struct Case {
        CAmount debit;
        bool fee_line;
    };
    for (const Case& c : std::vector<Case>{{300000000, true}, {250000000, false}}) {
        m_wtx.tx = Tx({200000000, 50000000});
        m_wtx.input_is_mine = {true};
        m_wtx.output_is_mine = {true, true};
        m_wtx.debit = c.debit;
        m_wtx.credit = 250000000;
        m_wtx.change = 50000000;
        const QString html{Describe()};
        EXPECT_FALSE(html.contains("<b>To:</b>")) << html.toStdString();
        EXPECT_FALSE(html.contains("<b>Debit:</b>")) << html.toStdString();
        EXPECT_TRUE(html.contains("<b>Total debit:</b> " + Amount("-2.00000000") + "<br><b>Total credit:</b> " +
                                  Amount("2.00000000") + "<br>"))
            << html.toStdString();
        // The first check ties the line to its exact amount. The second catches a fee line with
        // another amount, such as one of zero in the second case.
        EXPECT_EQ(html.contains("<b>Transaction fee:</b> " + Amount("-0.50000000") + "<br>"), c.fee_line);
        EXPECT_EQ(html.contains("Transaction fee"), c.fee_line);
    }
}

// The wallet owns the second input and the first output. The foreign input and the foreign output
// of 0.4 must leave no trace, and the net amount is 0.3 - 0.5 = -0.2.
TEST_F(HistoryDescriptionTest, AMixedTransactionListsOnlyTheWalletsOwnParts)
{
    CMutableTransaction mtx{*Tx({30000000, 40000000})};
    mtx.vin.emplace_back(COutPoint{Txid{}, 8});
    m_wtx.tx = MakeTransactionRef(std::move(mtx));
    m_wtx.input_is_mine = {false, true};
    m_wtx.output_is_mine = {true, false};
    m_wtx.debit = 50000000;
    m_wtx.credit = 30000000;
    // WillRepeatedly also accepts no call, so this does not demand one. But once a method has an
    // expectation, a call with another argument fails the test, so asking for the debit of the
    // foreign input, or on the next line for the credit of the foreign output, would be caught.
    EXPECT_CALL(m_wallet, getDebit(m_wtx.tx->vin[1])).WillRepeatedly(testing::Return(50000000));
    EXPECT_CALL(m_wallet, getCredit(m_wtx.tx->vout[0])).WillRepeatedly(testing::Return(30000000));

    const QString html{Describe()};
    EXPECT_TRUE(html.contains("<b>Debit:</b> " + Amount("-0.50000000") + "<br><b>Credit:</b> " + Amount("0.30000000") +
                              "<br><b>Net amount:</b> " + Amount("-0.20000000") + "<br>"))
        << html.toStdString();
    EXPECT_EQ(html.count("<b>Debit:</b>"), 1);
    EXPECT_EQ(html.count("<b>Credit:</b>"), 1);
}

// Describes the same coinbase twice, first outside the main chain and then inside it with blocks
// left to mature.
TEST_F(HistoryDescriptionTest, AMinedTransactionTellsWhenItMatures)
{
    CMutableTransaction mtx;
    // A default outpoint is null, which makes the transaction itself a coinbase, in agreement with
    // the flag set below.
    mtx.vin.emplace_back(COutPoint{});
    mtx.vout.emplace_back(50 * COIN_VALUE, GetScriptForDestination(Dest(1)));
    m_wtx.tx = MakeTransactionRef(std::move(mtx));
    m_wtx.is_coinbase = true;
    m_wtx.input_is_mine = {false};
    m_wtx.output_is_mine = {true};
    // The 50 coins are given per output here, while m_wtx.credit is left as it starts. That is why
    // the net amount of the orphan is expected to be zero.
    ON_CALL(m_wallet, getCredit(_)).WillByDefault(testing::Return(50 * COIN_VALUE));
    const QString maturity{"<br>Generated coins must mature 101 blocks before they can be spent."};

    m_status = Status(0, /*in_main_chain=*/false);
    const QString orphan{Describe()};
    EXPECT_TRUE(orphan.contains("<b>Source:</b> Generated<br>")) << orphan.toStdString();
    EXPECT_TRUE(orphan.contains("<b>Credit:</b> (not accepted)<br><b>Net amount:</b> " + Amount("0.00000000")))
        << orphan.toStdString();
    EXPECT_TRUE(orphan.contains(maturity)) << orphan.toStdString();
    EXPECT_TRUE(orphan.endsWith("<br>" + TAIL));

    // Status() leaves blocks_to_maturity at 0, so it is set separately; the 5 in the expected text
    // is this number.
    m_status = Status(95);
    m_status.blocks_to_maturity = 5;
    const QString immature{Describe()};
    EXPECT_TRUE(immature.contains("<b>Credit:</b> " + Amount("50.00000000") + " (matures in 5 more block(s))<br>"))
        << immature.toStdString();
}

// Describes one payment three times: without logging, with a log category on, and with the coin
// that its input spends also known.
TEST_F(HistoryDescriptionTest, AnyLogCategoryAddsTheDebugPart)
{
    m_wtx.tx = Tx({COIN_VALUE});
    m_wtx.input_is_mine = {false};
    m_wtx.output_is_mine = {true};
    m_wtx.credit = COIN_VALUE;
    ON_CALL(m_wallet, txoutIsMine(_)).WillByDefault(testing::Return(true));
    ON_CALL(m_wallet, getCredit(_)).WillByDefault(testing::Return(COIN_VALUE));
    EXPECT_FALSE(Describe().contains("Debug information"));

    // Until here the mock answered 0, which means that no category is on. The mask is written as a
    // 64-bit value, and a single bit in it is enough to bring up the debug part.
    ON_CALL(m_node, getLogCategoryMask()).WillByDefault(testing::Return(uint64_t{1} << 5));
    // getUnspentOutput() has no action yet and gives an empty optional, so the list of inputs is
    // printed but holds no item.
    const QString none_known{Describe()};
    EXPECT_TRUE(none_known.contains("<hr><br>Debug information<br><br><b>Credit:</b> " + Amount("1.00000000") +
                                    "<br><br><b>Transaction:</b><br>"))
        << none_known.toStdString();
    EXPECT_TRUE(none_known.endsWith("<br><b>Inputs:</b><ul></ul>" + TAIL)) << none_known.toStdString();

    // Dest(3) is not paid by the transaction. It is the address of the coin being spent, so it can
    // reach the text just through the list of inputs.
    m_names[Address(3).toStdString()] = "Savings";
    ON_CALL(m_node, getUnspentOutput(_)).WillByDefault([](const COutPoint&) {
        return std::optional<Coin>{Coin{CTxOut{2 * COIN_VALUE, GetScriptForDestination(Dest(3))}, 1, false}};
    });
    const QString known{Describe()};
    EXPECT_TRUE(known.endsWith("<ul><li>Savings " + Address(3) + " Amount=" + Amount("2.00000000") +
                               " IsMine=true</li></ul>" + TAIL))
        << known.toStdString();
}

// m_wtx stays empty, so the comparison shows that nothing is printed about status, date or amounts
// that the wallet could not supply.
TEST_F(HistoryDescriptionTest, ATransactionTheWalletNoLongerHasShowsItsIdOnly)
{
    EXPECT_EQ(Describe(), HEAD + "<b>Transaction ID:</b> " +
                              QString::fromStdString(Txid::FromUint256(uint256::ONE).GetHex()) + "<br>" + TAIL);
}

// Feeds hand-made payment requests through m_requests. A merchant is expected when a certificate
// type is followed by two complete names, and it is the second name that is shown; the first is
// the issuer's. The broken requests must give no merchant line at all, not a shortened or garbled
// name.
TEST_F(HistoryDescriptionTest, AMerchantIsNamedOnlyFromACompleteCertificateName)
{
    m_wtx.tx = Tx({COIN_VALUE});
    m_wtx.input_is_mine = {false};
    m_wtx.output_is_mine = {true};
    m_wtx.credit = COIN_VALUE;
    // The byte right before a text is its length: 0b is 11 for "x509+sha256" and 09 is 9 for
    // "x509+sha1". When changing a text, change its length too. A hex escape also takes in hex
    // digits that follow it, so a text starting with a digit or a letter from A to F needs its
    // literal split.
    const std::string sha256{"\x12\x0bx509+sha256"};
    const std::string sha1{"\x12\x09x509+sha1"};
    const std::string cn{"\x06\x03\x55\x04\x03"};
    const std::string issuer{cn + "\x13\x07Root CA"};
    // The accented letter takes two bytes in UTF-8, so the length is 12 and not 11, as the 0c in
    // the first request says. The brackets check that the name is escaped.
    const std::string shop{"Caf\xc3\xa9 <Shop>"};
    struct Case {
        std::string request;
        std::optional<QString> merchant;
    };
    // The first request has bytes before the certificate type, between it and the names, and after
    // them, which must be passed over; the second has none. In the one marked as longer than the
    // request, the length says 9 while 4 bytes are left, so reading on would run past the end.
    for (const Case& c : std::vector<Case>{
             {"\x08\x01" + sha256 + "\x1a\x10" + issuer + cn + "\x0c\x0c" + shop + "\x30",
              QString::fromUtf8("Caf\xc3\xa9 &lt;Shop&gt;")},
             {sha1 + issuer + cn + "\x13\x04Shop", QString{"Shop"}},
             {issuer + cn + "\x13\x04Shop", std::nullopt},                       // no certificate type
             {sha256 + cn + "\x13\x04Shop", std::nullopt},                       // the issuer's name only
             {sha256 + issuer + cn + std::string{"\x04\x04Shop"}, std::nullopt}, // neither kind of text
             {sha256 + issuer + cn + "\x13\x09Shop", std::nullopt},              // longer than the request
             {sha256 + issuer + cn + "\x13\x81\x04Shop", std::nullopt},          // a long-form length
             {sha256 + issuer + cn + "\x13", std::nullopt},                      // no length
         }) {
        m_requests = {c.request};
        const QString html{Describe()};
        if (c.merchant) {
            EXPECT_TRUE(html.contains("<b>Merchant:</b> " + *c.merchant + " (Certificate was not verified)<br>"))
                << html.toStdString();
        } else {
            EXPECT_FALSE(html.contains("Merchant")) << html.toStdString();
        }
    }
}

} // namespace
