/*
 * Checks the conversion between payment URIs and SendCoinsRecipient in both directions: a table of
 * URIs to parse, the exact text written for given fields, and a round trip through both. The chain
 * matters because the writer treats an address of the selected network differently from other
 * text.
 */
#include "common/chain_selection.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/sendcoinsrecipient.h"
#include "util/chain_type.h"

#include <gtest/gtest.h>

namespace {

// Address() encodes for the selected chain, so it may be called only once SetUp has run.
class PaymentUriTest : public testing::Test
{
protected:
    void SetUp() override { SelectParams(ChainType::REGTEST); }

    /// A valid address of the network, in lower case.
    static QString Address() { return QString::fromStdString(EncodeDestination(WitnessV0KeyHash{uint160{}})); }
};

TEST_F(PaymentUriTest, ReadsTheAddressAndTheKnownParameters)
{
    // Rows that must fail name only the URI and false, which leaves their strings null; the loop
    // has to skip them before it compares.
    struct Case {
        const char* uri;
        bool valid;
        const char* address;
        CAmount amount;
        const char* label;
        const char* message;
    };
    // One trailing slash is dropped, so addr// keeps one. Amounts take at most eight decimals and
    // no comma: 1.5 gives 150000000. A plus stays a plus, names are case-sensitive, and the last
    // duplicate wins. The req- prefix is accepted before known names and refuses the URI before
    // others.
    const Case cases[]{
        {"quorvane:addr", true, "addr", 0, "", ""},
        {"QUORVANE:addr", true, "addr", 0, "", ""},
        {"quorvane:addr/", true, "addr", 0, "", ""},
        {"quorvane:addr//", true, "addr/", 0, "", ""},
        {"other:addr", false},
        {"quorvane:addr?amount=", true, "addr", 0, "", ""},
        {"quorvane:addr?amount=1,5", false},
        {"quorvane:addr?amount=0.123456789", false},
        {"quorvane:addr?amount=1x", false},
        {"quorvane:addr?amount=1.5&label=a+b&message=hi", true, "addr", 150000000, "a+b", "hi"},
        {"quorvane:addr?unknown=1", true, "addr", 0, "", ""},
        {"quorvane:addr?req-unknown=1", false},
        {"quorvane:addr?req-=1", false},
        {"quorvane:addr?req-label=x&req-amount=2&req-message=m", true, "addr", 200000000, "x", "m"},
        {"quorvane:addr?Label=x", true, "addr", 0, "", ""},
        {"quorvane:addr?label=a&label=b&amount=1&amount=2", true, "addr", 200000000, "b", ""},
        {"quorvane:?label=x", true, "", 0, "x", ""},
        {"quorvane://addr", true, "", 0, "", ""},
        // Values are decoded fully, so that the program reads back what it wrote.
        {"quorvane:addr?label=50%25%2B%2F%3F", true, "addr", 0, "50%+/?", ""},
    };
    for (const Case& c : cases) {
        SendCoinsRecipient recipient;
        // Shows both outcomes: a refused URI leaves the recipient alone, while an accepted one
        // without a label replaces this text with an empty one.
        recipient.label = "untouched";
        ASSERT_EQ(GUIUtil::parseQuorvaneURI(QString(c.uri), &recipient), c.valid) << c.uri;
        if (!c.valid) {
            EXPECT_EQ(recipient.label.toStdString(), "untouched") << c.uri;
            continue;
        }
        EXPECT_EQ(recipient.address.toStdString(), c.address) << c.uri;
        EXPECT_EQ(recipient.amount, c.amount) << c.uri;
        EXPECT_EQ(recipient.label.toStdString(), c.label) << c.uri;
        EXPECT_EQ(recipient.message.toStdString(), c.message) << c.uri;
        EXPECT_EQ(recipient.version, 1);
        EXPECT_FALSE(recipient.subtract_fee_from_amount);
    }
}

TEST_F(PaymentUriTest, WritesTheParametersInOrderWithPercentEncoding)
{
    SendCoinsRecipient recipient;
    recipient.address = "base58address";
    EXPECT_EQ(GUIUtil::formatQuorvaneURI(recipient).toStdString(), "quorvane:base58address");
    recipient.message = "hi";
    EXPECT_EQ(GUIUtil::formatQuorvaneURI(recipient).toStdString(), "quorvane:base58address?message=hi");
    // Set after the message, yet written before it: the order belongs to the writer. Amounts get
    // all eight decimals, so 150000000 becomes 1.50000000.
    recipient.amount = 150000000;
    recipient.label = "a &=%";
    EXPECT_EQ(GUIUtil::formatQuorvaneURI(recipient).toStdString(),
              "quorvane:base58address?amount=1.50000000&label=a%20%26%3D%25&message=hi");

    // Only this network's lower-case Bech32 form is written in capitals.
    recipient = {};
    recipient.address = Address();
    // Bech32 means the same in either case, whereas capitals would change a Base58 address.
    EXPECT_EQ(GUIUtil::formatQuorvaneURI(recipient), "quorvane:" + Address().toUpper());
    recipient.address = "qzn1qqqq";
    EXPECT_EQ(GUIUtil::formatQuorvaneURI(recipient).toStdString(), "quorvane:qzn1qqqq");
}

TEST_F(PaymentUriTest, AWrittenUriReadsBackAsTheSamePayment)
{
    SendCoinsRecipient written;
    written.address = Address();
    written.amount = 1234567;
    // Holds characters that a URI gives a meaning of its own, and a two-byte UTF-8 letter, which
    // must be encoded byte by byte.
    written.label = QString::fromUtf8("50% off / ok? a+b \xc3\xa9");
    written.message = "x&y=z";
    SendCoinsRecipient read;
    ASSERT_TRUE(GUIUtil::parseQuorvaneURI(GUIUtil::formatQuorvaneURI(written), &read));
    // The writer capitalised the address and the parser keeps the case it reads.
    EXPECT_EQ(read.address, written.address.toUpper());
    EXPECT_EQ(read.amount, written.amount);
    EXPECT_EQ(read.label, written.label);
    EXPECT_EQ(read.message, written.message);
}

} // namespace
