#include "common/hex_forms.h"
#include "primitives/block.h"
#include "unit/support/hex_script.h"

#include <gtest/gtest.h>

namespace {

/// Reads either as one input with a witness and no outputs, or as no inputs and one output whose script runs from the
/// ninth byte of that input's txid to the end of the witness. `input_op` lies in both readings' scripts, `filler`
/// only in the second's.
std::string AmbiguousTx(const std::string& filler, const std::string& input_op)
{
    const std::string txid{Repeat("00", 7) + "26" + Repeat(filler, 24)};
    const std::string input{txid + "00000000" + "01" + input_op + "00000000"};
    return "02000000" + std::string{"0001"} + "01" + input + "00" + "010100" + "00000000";
}

TEST(HexForms, AnAmbiguousTransactionIsReadTheWayThatMakesSense)
{
    const struct {
        const char *filler, *input_op;
        bool with_witness;
    } cases[]{{"51", "51", true}, {"ff", "51", true}, {"51", "ff", false}, {"ff", "ff", true}};
    for (const auto& [filler, input_op, with_witness] : cases) {
        const std::string hex{AmbiguousTx(filler, input_op)};
        CMutableTransaction tx;
        ASSERT_TRUE(DecodeHexTx(tx, hex, true, false));
        ASSERT_TRUE(DecodeHexTx(tx, hex, true, true));
        EXPECT_EQ(tx.HasWitness(), with_witness) << hex;
        EXPECT_EQ(EncodeHexTx(CTransaction{tx}), hex);
    }
}

TEST(HexForms, ATransactionMustFillItsTextExactly)
{
    const std::string hex{AmbiguousTx("51", "51")};
    CMutableTransaction tx;
    tx.nLockTime = 7;
    for (const std::string& bad : {std::string{}, hex + "00", hex + "0", hex.substr(2), hex + "zz"}) {
        EXPECT_FALSE(DecodeHexTx(tx, bad, true, true)) << bad;
    }
    EXPECT_FALSE(DecodeHexTx(tx, hex, false, false));
    EXPECT_EQ(tx.nLockTime, 7);
}

TEST(HexForms, HeadersAndBlocksMayHaveBytesLeftOverButNotMissing)
{
    const std::string rest{Repeat("00", 76)};
    CBlockHeader header;
    EXPECT_TRUE(DecodeHexBlockHeader(header, "04000000" + rest + "ff"));
    EXPECT_FALSE(DecodeHexBlockHeader(header, "04010000" + rest));

    CBlock block;
    EXPECT_FALSE(DecodeHexBlk(block, "04000000" + rest + "01"));
    ASSERT_TRUE(DecodeHexBlk(block, "04000000" + rest + "01" + AmbiguousTx("51", "51") + "ff"));
    EXPECT_TRUE(block.vtx.at(0)->HasWitness());
}

} // namespace
