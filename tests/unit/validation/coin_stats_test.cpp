/*
 * Computes statistics over a small in-memory coins database and compares them with hand-written
 * serializations. Coins are stored directly, without any block that creates them; the node only
 * supplies a tip to name as best block and the block manager that the computation takes. Each coin
 * is flushed on its own, so the database alone holds the state that is read.
 */
#include "validation/coin_stats.h"

#include "crypto/hash.h"
#include "crypto/muhash.h"
#include "storage/coins_db.h"
#include "unit/support/chain_fixture.h"
#include "util/encodings.h"

#include <gtest/gtest.h>

namespace {

using kernel::CoinStatsHashType;

class CoinStatsTest : public testing::Test
{
protected:
    void Store(uint8_t txid_byte, uint32_t index, CAmount value)
    {
        CCoinsViewCache cache{&db};
        const COutPoint outpoint{Txid::FromUint256(uint256{txid_byte}), index};
        cache.AddCoin(outpoint, Coin{{value, CScript{} << OP_1}, 100, /*is_coinbase=*/true}, false);
        cache.SetBestBlock(node.Tip().GetBlockHash());
        cache.Flush();
    }

    kernel::CCoinsStats Compute(CoinStatsHashType type)
    {
        return kernel::ComputeUTXOStats(type, db, node.Chainman().m_blockman).value();
    }

    ChainFixture node;
    CCoinsViewDB db{{.cache_size = 1 << 20, .memory_only = true}, {}};
};

TEST_F(CoinStatsTest, CoinsAreCountedAndHashedInOrderOfTheirIndex)
{
    // The stored key of index 16512 sorts before that of 16511.
    Store(1, 16512, 6);
    Store(1, 16511, 5);
    Store(2, 0, 7);
    const std::string zeros(62, '0');
    // Each coin is the 32-byte txid, the index, height and coinbase flag, value and script, with
    // integers in little-endian order. Index 16511 is 0x407f, hence 7f400000; height 100 with the
    // coinbase flag is 100 * 2 + 1 = 201, hence c9000000; 0151 is a one-byte script holding OP_1.
    const std::string coins[]{
        "01" + zeros + "7f400000" + "c9000000" + "0500000000000000" + "0151",
        "01" + zeros + "80400000" + "c9000000" + "0600000000000000" + "0151",
        "02" + zeros + "00000000" + "c9000000" + "0700000000000000" + "0151",
    };

    const kernel::CCoinsStats stats{Compute(CoinStatsHashType::HASH_SERIALIZED)};
    EXPECT_EQ(stats.transactions, 2u);
    EXPECT_EQ(stats.transaction_outputs, 3u);
    EXPECT_EQ(stats.bogo_size, 3u * 51);
    EXPECT_EQ(stats.total_amount, 18);
    // One hash over all the coins joined together, so it matches only if index 16511 comes before
    // 16512.
    EXPECT_EQ(stats.serialized_hash, Hash(ParseHex(coins[0] + coins[1] + coins[2])));

    // MuHash does not depend on the order of insertion, so this part checks the bytes of each coin
    // and not their order.
    MuHash3072 muhash;
    for (const std::string& coin : coins)
        muhash.Insert(ParseHex(coin));
    uint256 expected;
    muhash.Finalize(expected);
    EXPECT_EQ(Compute(CoinStatsHashType::MUHASH).serialized_hash, expected);
    EXPECT_TRUE(Compute(CoinStatsHashType::NONE).serialized_hash.IsNull());
}

TEST_F(CoinStatsTest, ATotalThatOverflowsIsAbsent)
{
    // Each value fits in a signed 64-bit amount, whose maximum is about 9.22e18, but their sum of
    // 1e19 does not.
    Store(1, 0, 5'000'000'000'000'000'000);
    Store(1, 1, 5'000'000'000'000'000'000);
    EXPECT_FALSE(Compute(CoinStatsHashType::NONE).total_amount);
}

} // namespace
