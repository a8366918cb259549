/*
 * Checks how much extra fee a new spender must add so that unconfirmed ancestors reach a target
 * rate. The fixture puts transactions of one fixed size into a real pool, so each expected sum is
 * a multiple of 1390 less the fees already paid. The last test skips the pool and hands entries
 * with made-up sizes and fees straight to the miner, to check the order alone.
 */
#include "mining/mini_miner.h"

#include "unit/mempool/pool_fixture.h"

#include <gtest/gtest.h>

namespace {

using BumpFees = std::map<COutPoint, CAmount>;

/// Ten zequin for each virtual byte.
constexpr CFeeRate TARGET{10'000};

COutPoint Output(const CTransactionRef& tx, uint32_t index = 0)
{
    return {tx->GetHash(), index};
}

// Roots take fresh confirmed coins one after another, so they never conflict or share a cluster. A
// child spends the first output of its parent.
class MiniMinerTest : public testing::Test
{
protected:
    /// A transaction of 139 virtual bytes, so the target asks 1390 of it.
    CTransactionRef Send(const COutPoint& input, CAmount value, CAmount fee)
    {
        // The second output stays unspent when a child is added, so a test can ask about the
        // parent without touching the child.
        constexpr CAmount SECOND_OUTPUT{100'000};
        const auto tx{pool.Add(SpendAnyone({input}, {value - fee - SECOND_OUTPUT, SECOND_OUTPUT}))};
        EXPECT_EQ(pool.last.m_vsize, 139);
        return tx;
    }
    CTransactionRef SendRoot(CAmount fee) { return Send(pool.Confirmed(next_coin++), PoolFixture::COIN_VALUE, fee); }
    CTransactionRef SendChild(const CTransactionRef& parent, CAmount fee)
    {
        return Send(Output(parent), parent->vout[0].nValue, fee);
    }

    BumpFees Each(const std::vector<COutPoint>& outpoints)
    {
        // A miner answers only once, so each question gets a new one, which also sees the latest
        // fee deltas.
        return MiniMiner{pool.Mempool(), outpoints}.CalculateBumpFees(TARGET);
    }
    CAmount Bump(const COutPoint& outpoint) { return Each({outpoint}).at(outpoint); }
    std::optional<CAmount> Together(const std::vector<COutPoint>& outpoints)
    {
        return MiniMiner{pool.Mempool(), outpoints}.CalculateTotalBumpFees(TARGET);
    }

    PoolFixture pool;
    uint32_t next_coin{0};
};

TEST_F(MiniMinerTest, BumpFeesMatchAHandCalculation)
{
    struct Case {
        CAmount parent_fee, child_fee, parent_bump, child_bump;
    };
    for (const Case& c : {
             // Two transactions must pay 2780. With 200 and 300 paid, the parent lacks 1390 - 200
             // = 1190 and the child's spender 2780 - 500 = 2280.
             Case{200, 300, 1190, 2280}, // Both are poor, and the child's spender pays for both.
             Case{200, 2000, 1190, 580}, // The child is rich, but not rich enough.
             Case{200, 2580, 0, 0},      // Together they pay exactly the target.
             Case{5000, 300, 0, 1090},   // The parent is mined alone, and its surplus is gone.
             Case{1390, 1389, 0, 1},
         }) {
        const auto parent{SendRoot(c.parent_fee)};
        const auto child{SendChild(parent, c.child_fee)};
        // The child already spends output 0, so the question is about output 1. Otherwise the
        // child would count as replaced.
        EXPECT_EQ(Bump(Output(parent, 1)), c.parent_bump) << c.parent_fee << ' ' << c.child_fee;
        EXPECT_EQ(Bump(Output(child)), c.child_bump) << c.parent_fee << ' ' << c.child_fee;
    }
}

TEST_F(MiniMinerTest, TheTotalCountsSharedAncestorsOnce)
{
    const auto parent{SendRoot(200)};
    const auto child{SendChild(parent, 300)};
    const COutPoint confirmed{pool.Confirmed(100)};
    const std::vector<COutPoint> all{Output(parent, 1), Output(child, 0), Output(child, 1), confirmed};
    EXPECT_EQ(Each(all), (BumpFees{{all[0], 1190}, {all[1], 2280}, {all[2], 2280}, {confirmed, 0}}));
    // Parent and child are short of 2280 in all, however many of their outputs are asked about.
    // Adding up the single answers would count the parent three times.
    EXPECT_EQ(Together(all), 2280);
    EXPECT_EQ(Together({confirmed}), 0);

    pool.Mempool().PrioritiseTransaction(parent->GetHash(), 1000);
    // The delta of 1000 counts like a paid fee.
    EXPECT_EQ(Together(all), 1280);
}

TEST_F(MiniMinerTest, WhatWouldBeReplacedPaysForNothing)
{
    const auto parent{SendRoot(200)};
    const auto child{SendChild(parent, 10'000)};
    EXPECT_EQ(Bump(Output(parent, 1)), 0);
    // Spending output 0 of the parent again would replace the child. Its 10000 then no longer help
    // the parent, which lacks 1190, and its own output needs nothing.
    EXPECT_EQ(Each({Output(parent), Output(child)}), (BumpFees{{Output(parent), 1190}, {Output(child), 0}}));
}

TEST_F(MiniMinerTest, AnswersOnceAndNotForTooManyTransactions)
{
    MiniMiner miner{pool.Mempool(), {Output(SendRoot(200))}};
    EXPECT_EQ(miner.CalculateTotalBumpFees(TARGET), 1190);
    EXPECT_EQ(miner.CalculateTotalBumpFees(TARGET), std::nullopt);
    EXPECT_TRUE(miner.CalculateBumpFees(TARGET).empty());

    std::vector<COutPoint> ends;
    for (int chain{0}; chain < 101; ++chain) {
        CTransactionRef tx{SendRoot(200)};
        for (int length{1}; length < 5; ++length)
            tx = SendChild(tx, 200);
        ends.push_back(Output(tx));
    }
    // 101 chains of five make 505 transactions, which is too many. Without the last chain there
    // are exactly 500, and these are still answered.
    EXPECT_EQ(Together(ends), std::nullopt);
    ends.pop_back();
    EXPECT_EQ(Together(ends), 500 * 1190);
}

TEST(MiniMinerOrder, RanksByTheWorseRateThenBySizeThenByTxid)
{
    const auto make{[](const COutPoint& input) { return MakeTransactionRef(SpendAnyone({input}, {1})); }};
    const auto parent{make({Txid{}, 0})};
    const auto child{make(Output(parent))};
    const auto large{make({Txid{}, 1})};
    auto first_twin{make({Txid{}, 2})};
    auto second_twin{make({Txid{}, 3})};
    // The twins differ only in their txid, so the smaller one is made the first.
    if (second_twin->GetHash() < first_twin->GetHash()) std::swap(first_twin, second_twin);

    // The numbers are the size alone and with ancestors, then the fee alone and with ancestors.
    // The child has a rate of 9 alone but 5 with its parent, and the worse one counts. That still
    // beats the rate of 4 of the others. The second twin is listed before the first, so the input
    // order cannot give the right result.
    const std::vector<MiniMinerEntry> entries{{parent, 100, 100, 100, 100},
                                              {child, 100, 200, 900, 1000},
                                              {large, 200, 200, 800, 800},
                                              {second_twin, 100, 100, 400, 400},
                                              {first_twin, 100, 100, 400, 400}};
    std::map<Txid, std::set<Txid>> descendants;
    // Each set of descendants contains the transaction itself.
    for (const MiniMinerEntry& entry : entries)
        descendants[entry.tx->GetHash()] = {entry.tx->GetHash()};
    descendants[parent->GetHash()].insert(child->GetHash());

    // Parent and child are picked in one step and share the number 0. The large one has the twins'
    // rate but twice their size, so it comes last.
    const std::map<Txid, uint32_t> expected{{parent->GetHash(), 0},
                                            {child->GetHash(), 0},
                                            {first_twin->GetHash(), 1},
                                            {second_twin->GetHash(), 2},
                                            {large->GetHash(), 3}};
    EXPECT_EQ(MiniMiner(entries, descendants).Linearize(), expected);

    // An entry without a set of descendants makes the input inconsistent, and the answer is empty.
    descendants.erase(large->GetHash());
    EXPECT_TRUE(MiniMiner(entries, descendants).Linearize().empty());
}

} // namespace
