/*
 * Pins down how fee rates round, compare and print, and how a fee source is found by name.
 */
#include "policy/fee_rate.h"
#include "policy/fee_source.h"

#include <gtest/gtest.h>

namespace {

TEST(FeeRate, RoundsFeesUpButNeverLosesTheSign)
{
    // At 1 per 3 bytes, 4 bytes cost 4/3, rounded up to 2, while the rate per 1000 bytes, 333.3,
    // is cut to 333.
    EXPECT_EQ(CFeeRate(1, 3).GetFee(1), 1);
    EXPECT_EQ(CFeeRate(1, 3).GetFee(4), 2);
    EXPECT_EQ(CFeeRate(1, 3).GetFeePerK(), 333);
    // One byte at -1 per 1000 costs -0.001, which becomes -1; rounding it to zero would lose the
    // sign.
    EXPECT_EQ(CFeeRate{-1}.GetFee(1), -1);
    EXPECT_EQ(CFeeRate{-1}.GetFee(0), 0);
    EXPECT_EQ(CFeeRate{MAX_MONEY}.GetFee(100'000), 100 * MAX_MONEY);
}

TEST(FeeRate, AnEmptyRateActsAsZero)
{
    const CFeeRate empty{1000, 0};
    EXPECT_EQ(empty.GetFee(500), 0);
    EXPECT_EQ(empty.ToString(), "0.00000000 QZN/kvB");
    EXPECT_TRUE(empty == CFeeRate{} && empty < CFeeRate{1} && empty > CFeeRate{-1});
}

TEST(FeeRate, PrintsInEitherUnit)
{
    EXPECT_EQ(CFeeRate{1234}.ToString(), "0.00001234 QZN/kvB");
    EXPECT_EQ(CFeeRate{1234}.ToString(FeeRateFormat::ATOM_PER_VB), "1.234 zeqn/vB");
    EXPECT_EQ(CFeeRate{-500}.ToString(), "-0.00000500 QZN/kvB");
    EXPECT_EQ(CFeeRate{-500}.ToString(FeeRateFormat::ATOM_PER_VB), "-0.500 zeqn/vB");
}

TEST(FeeSource, IsNamedInAnyCase)
{
    EXPECT_EQ(FeeSourceFromString("Mempool_Policy"), FeeSource::MEMPOOL_POLICY);
    EXPECT_EQ(FeeSourceFromString("mempool"), std::nullopt);
}

} // namespace
