#include "mining/block_assembler.h"

#include "consensus/weight.h"
#include "mining/block_time.h"
#include "unit/mempool/pool_fixture.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<node::CBlockTemplate> Assemble(const ChainFixture& chain, const node::MiningOptions& options = {})
{
    return node::BlockAssembler{chain.Chainman().ActiveChainstate(), &chain.Mempool(), options}.CreateNewBlock();
}

Package Selection(const ChainFixture& chain, const node::MiningOptions& options = {})
{
    const auto block_template{Assemble(chain, options)};
    return {block_template->block.vtx.begin() + 1, block_template->block.vtx.end()};
}

TEST(BlockAssembler, TheCoinbaseStatesItsHeightAndPaysThePremine)
{
    ChainOptions options;
    options.regtest.premineHeight = 17;
    options.regtest.premineAmount = 1000 * COIN;
    options.regtest.premineScript = {OP_2};
    ChainFixture chain{options};

    chain.MineBlocks(15);
    const auto early{Assemble(chain)};
    EXPECT_EQ(early->block.nVersion, 0x10004);
    EXPECT_EQ(early->coinbase.script_sig_prefix, CScript{} << OP_16);
    EXPECT_EQ(early->block.vtx[0]->vin[0].scriptSig, CScript{} << OP_16 << OP_0);
    EXPECT_EQ(early->block.vtx[0]->vout.size(), 2U);

    chain.Mine();
    const auto premine{Assemble(chain)};
    const CTransaction& coinbase{*premine->block.vtx[0]};
    EXPECT_EQ(coinbase.vin[0].scriptSig, CScript{} << std::vector<unsigned char>{17});
    EXPECT_EQ(coinbase.vin[0].nSequence, 0xfffffffe);
    EXPECT_EQ(coinbase.nLockTime, 16U);
    ASSERT_EQ(coinbase.vout.size(), 3U);
    EXPECT_EQ(coinbase.vout[0], CTxOut(50 * COIN, CScript{} << OP_1));
    EXPECT_EQ(coinbase.vout[1], CTxOut(1000 * COIN, CScript{} << OP_2));
    EXPECT_EQ(premine->coinbase.reward_total, 1050 * COIN);
    EXPECT_EQ(premine->coinbase.required_outputs, std::vector{coinbase.vout[2]});
    EXPECT_EQ(premine->coinbase.witness_reserved_value, uint256{});
}

TEST(BlockAssembler, TakesWholeChunksWithinTheLimits)
{
    PoolFixture pool;
    // Each of these weighs 381, which is 96 virtual bytes.
    const auto parent{pool.Add(SpendAnyone(pool.funding, 100, 0))};
    const auto child{pool.Add(SpendAnyone(parent, 9000))};
    const auto grandchild{pool.Add(SpendAnyone(child, 2000))};
    const auto single{pool.Add(SpendAnyone(pool.funding, 960, 1))};
    ASSERT_EQ(GetTransactionWeight(*single), 381);

    const auto whole{Assemble(pool)};
    EXPECT_EQ(whole->tx_fees, (std::vector<CAmount>{100, 9000, 2000, 960}));
    EXPECT_EQ(whole->chunk_feerates, (std::vector<FeeFrac>{{9100, 191}, {2000, 96}, {960, 96}}));
    EXPECT_EQ(whole->block.vtx[0]->vout[0].nValue, 50 * COIN + 12'060);

    EXPECT_EQ(Selection(pool, {.block_min_fee_rate = CFeeRate{10'000}}).size(), 4U);
    EXPECT_EQ(Selection(pool, {.block_min_fee_rate = CFeeRate{10'001}}), (Package{parent, child, grandchild}));
    EXPECT_EQ(Selection(pool, {.block_max_weight = 8000 + 2 * 381 + 1}), (Package{parent, child}));
    // The first chunk would fill the block exactly. The grandchild would fit, but has to stay out with it.
    EXPECT_EQ(Selection(pool, {.block_max_weight = 8000 + 2 * 381}), Package{single});
    EXPECT_EQ(Selection(pool, {.coinbase_output_max_additional_sigops = 79'999}).size(), 4U);
    EXPECT_EQ(Selection(pool, {.coinbase_output_max_additional_sigops = 80'000}), Package{});
    EXPECT_EQ(Selection(pool, {.use_mempool = false}), Package{});
}

TEST(BlockTime, TheEndsOfAPeriodLimitTimeWarps)
{
    ChainFixture chain;
    chain.MineBlocks(20);
    const int64_t genesis_time{chain.GetParams().GenesisBlock().nTime};
    CBlock late{chain.BuildBlock(chain.Tip())};
    late.nTime = genesis_time + 5000;
    chain.Seal(late);
    ASSERT_TRUE(chain.Submit(std::make_shared<const CBlock>(late)));

    // Block n has the time n, so the median of the last eleven is 16. The next block is number 22.
    EXPECT_EQ(node::GetMinimumTime(chain.Tip(), 100), genesis_time + 17);
    EXPECT_EQ(node::GetMinimumTime(chain.Tip(), 11), genesis_time + 5000 - 600);
    chain.Mine();
    EXPECT_EQ(node::GetMinimumTime(chain.Tip(), 3), genesis_time + 5000);
}

} // namespace
