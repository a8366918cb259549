#include "coins/coins_cache.h"
#include "storage/coins_db.h"
#include "unit/support/chain_fixture.h"
#include "util/time.h"

#include <gtest/gtest.h>

namespace {

TEST(Flush, EachModeWritesOnlyWhenItShould)
{
    ChainFixture node;
    Chainstate& chainstate{node.Chainman().ActiveChainstate()};
    const auto writes{[&](FlushStateMode mode) {
        LOCK(cs_main);
        BlockValidationState state;
        EXPECT_TRUE(chainstate.FlushStateToDisk(state, mode));
        return chainstate.CoinsDB().GetBestBlock() == node.Tip().GetBlockHash();
    }};
    const auto cached_coins{[&] { return WITH_LOCK(cs_main, return chainstate.CoinsTip().GetCacheSize()); }};

    node.Mine();
    EXPECT_TRUE(writes(FlushStateMode::FORCE_SYNC));
    EXPECT_EQ(cached_coins(), 1u);
    const std::chrono::seconds written_at{GetTimeSeconds()};

    node.Mine();
    SetMockTime(written_at + 50min - 1s);
    EXPECT_FALSE(writes(FlushStateMode::PERIODIC));
    SetMockTime(written_at + 70min);
    EXPECT_FALSE(writes(FlushStateMode::NONE));
    EXPECT_FALSE(writes(FlushStateMode::IF_NEEDED));
    EXPECT_TRUE(writes(FlushStateMode::PERIODIC));
    EXPECT_EQ(cached_coins(), 2u);

    node.Mine();
    EXPECT_FALSE(writes(FlushStateMode::PERIODIC));
    EXPECT_TRUE(writes(FlushStateMode::FORCE_FLUSH));
    EXPECT_EQ(cached_coins(), 0u);
}

TEST(Flush, TheCacheBorrowsWhatTheMempoolLeaves)
{
    ChainFixture node;
    node.Mine();
    LOCK(cs_main);
    Chainstate& chainstate{node.Chainman().ActiveChainstate()};
    const size_t usage{chainstate.CoinsTip().DynamicMemoryUsage()};
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(usage - 1, 0), CoinsCacheSizeState::CRITICAL);
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(usage, 0), CoinsCacheSizeState::LARGE);
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(usage * 111 / 100, 0), CoinsCacheSizeState::LARGE);
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(usage * 112 / 100, 0), CoinsCacheSizeState::OK);
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(0, 300'000'000), CoinsCacheSizeState::OK);
}

} // namespace
