/*
 * Exercises CCoinControl as a plain record of chosen inputs, with no wallet behind it: its
 * defaults, the order of selection, the details stored for an input, and the empty answers for an
 * outpoint it has never been given.
 */
#include "wallet/spend/coincontrol.h"

#include "common/args.h"

#include <gtest/gtest.h>

#include <cstring>

namespace wallet {
namespace {

// Fills the whole id with one byte, so outpoints differ by that byte or by their index and name no
// real transaction.
COutPoint Outpoint(unsigned char first_byte, uint32_t index = 0)
{
    uint256 id;
    std::memset(id.data(), first_byte, id.size());
    return {Txid::FromUint256(id), index};
}

TEST(CoinControl, StartsWithItsDefaults)
{
    const CCoinControl control;
    EXPECT_FALSE(control.HasSelected());
    EXPECT_TRUE(control.m_allow_other_inputs);
    EXPECT_EQ(control.m_max_depth, 9'999'999);
    EXPECT_EQ(control.m_version, 2u);
    EXPECT_FALSE(control.m_locktime);
    EXPECT_FALSE(control.m_max_tx_weight);
    // Compared with the option and not with a constant, because the default follows the command
    // line.
    EXPECT_EQ(control.m_avoid_partial_spends, gArgs.GetBoolArg("-avoidpartialspends", false));
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(control.m_change_dest));
}

TEST(CoinControl, ReselectingMovesAnInputBehindTheOthers)
{
    CCoinControl control;
    const COutPoint a{Outpoint(2)};
    const COutPoint b{Outpoint(1)};
    control.Select(a).SetSequence(7);
    control.Select(b);
    // Positions come from a running counter: a takes 0, b takes 1, and a again takes 2. The
    // sequence set on a earlier survives.
    control.Select(a);
    EXPECT_EQ(control.GetSelectionPos(a), 2u);
    EXPECT_EQ(control.GetSelectionPos(b), 1u);
    EXPECT_EQ(control.GetSequence(a), 7u);
    EXPECT_EQ(control.ListSelected(), (std::vector<COutPoint>{b, a}));

    control.UnSelectAll();
    EXPECT_FALSE(control.HasSelected());
    // Clearing the selection does not restart the counter, so b gets 3 here and not 0.
    control.Select(b);
    EXPECT_EQ(control.GetSelectionPos(b), 3u);
}

TEST(CoinControl, AWeightSelectsWithoutAPosition)
{
    CCoinControl control;
    const COutPoint outpoint{Outpoint(3, 1)};
    control.SetInputWeight(outpoint, 500);
    EXPECT_TRUE(control.IsSelected(outpoint));
    EXPECT_EQ(control.GetInputWeight(outpoint), 500);
    EXPECT_FALSE(control.GetSelectionPos(outpoint));
    EXPECT_FALSE(control.IsExternalSelected(outpoint));

    control.Select(outpoint).SetTxOut(CTxOut{1000, CScript{}});
    EXPECT_TRUE(control.IsExternalSelected(outpoint));
    EXPECT_EQ(control.GetExternalOutput(outpoint)->nValue, 1000);
}

TEST(CoinControl, AnUnknownOutpointHasNothing)
{
    CCoinControl control;
    const COutPoint unknown{Outpoint(4)};
    // Dropping an outpoint that was never selected must leave no entry behind.
    control.UnSelect(unknown);
    EXPECT_FALSE(control.HasSelected());
    EXPECT_FALSE(control.GetInputWeight(unknown));
    EXPECT_FALSE(control.GetSequence(unknown));
    EXPECT_FALSE(control.GetExternalOutput(unknown));
    const auto [script_sig, witness] = control.GetScripts(unknown);
    EXPECT_FALSE(script_sig || witness);

    PreselectedInput input;
    EXPECT_DEATH(input.GetTxOut(), "m_txout.has_value");
}

} // namespace
} // namespace wallet
