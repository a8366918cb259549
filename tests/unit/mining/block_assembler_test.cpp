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

TEST(BlockTime, AHeaderTimeMovesOnlyForward)
{
    ChainFixture chain;
    chain.MineBlocks(3);
    const int64_t now{chain.Tip().GetBlockTime() + 1000};
    SetMockTime(now);
    const Consensus::Params& consensus{chain.GetParams().GetConsensus()};

    CBlockHeader header;
    header.nTime = static_cast<uint32_t>(now - 10);
    EXPECT_EQ(node::UpdateTime(header, consensus, chain.Tip()), 10);
    EXPECT_EQ(header.nTime, now);
    header.nTime = static_cast<uint32_t>(now + 300);
    EXPECT_EQ(node::UpdateTime(header, consensus, chain.Tip()), -300);
    EXPECT_EQ(header.nTime, now + 300);

    // A clock behind the chain still gives a time that the next block may have: one after the median of the times
    // 0 to 3, which is 2.
    SetMockTime(chain.Tip().GetBlockTime() - 1000);
    header.nTime = 0;
    node::UpdateTime(header, consensus, chain.Tip());
    EXPECT_EQ(header.nTime, chain.GetParams().GenesisBlock().nTime + 3);
    SetMockTime(0);
}

TEST(BlockAssembler, GivesUpAfterAThousandMissesOnlyWhenTheBlockIsNearlyFull)
{
    // A full check of the pool after every one of these thousand offers would take most of a minute.
    ChainFixture chain{{.mempool = {.sanity_check_ratio = 0}}};
    constexpr int COINS{1002};
    constexpr CAmount COIN_VALUE{COIN / 100};
    const auto fan_out{MakeTransactionRef(
        SpendAnyone({{chain.MatureCoinbases(1).front()->GetHash(), 0}}, std::vector<CAmount>(COINS, COIN_VALUE)))};
    chain.Mine({fan_out});

    const auto offer{[&](const CMutableTransaction& tx) {
        LOCK(cs_main);
        const auto result{chain.Chainman().ProcessTransaction(MakeTransactionRef(tx))};
        ASSERT_TRUE(result.m_state.IsValid()) << result.m_state.ToString();
    }};
    // Each heavy one pays far more per byte than the light one, but weighs more than 4001 and so never fits below.
    const auto heavy{[&](uint32_t coin) {
        const CMutableTransaction tx{SpendAnyone({{fan_out->GetHash(), coin}}, std::vector<CAmount>(110, 1000))};
        ASSERT_GT(GetTransactionWeight(CTransaction{tx}), 4001);
        offer(tx);
    }};
    const CMutableTransaction light{SpendAnyone({{fan_out->GetHash(), COINS - 1}}, {COIN_VALUE - 1000})};
    ASSERT_LT(GetTransactionWeight(CTransaction{light}), 3000);
    offer(light);
    for (uint32_t coin{0}; coin < 1000; ++coin)
        heavy(coin);

    const auto takes_light{[&](uint64_t max_weight) {
        const auto block_template{Assemble(chain, {.block_max_weight = max_weight})};
        return block_template->block.vtx.size() == 2;
    }};
    // Within 4000 of full from the start, the light one still comes after exactly a thousand misses.
    EXPECT_TRUE(takes_light(8000 + 3999));
    heavy(1000);
    EXPECT_FALSE(takes_light(8000 + 3999));
    EXPECT_TRUE(takes_light(8000 + 4001));
}

} // namespace
