/*
 * Checks CBloomFilter against bits computed separately, at its size limits, and as a matcher of
 * transactions. Filters are built by constructor or read from serialized bytes, then queried with
 * contains or IsRelevantAndUpdate. The latter may also insert outpoints into the filter, so the
 * order of calls in the last test matters.
 */
#include "peer/bloom.h"

#include "crypto/hash.h"
#include "unit/support/serialization.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(BloomFilter, SetsTheBitsThatPeersExpect)
{
    CBloomFilter filter{10, 0.000'001, /*tweak=*/5, FILTER_UPDATE_ALL};
    const COutPoint outpoint{Txid::FromUint256(Hash(Bytes{1})), 258};
    filter.insert(outpoint);

    Bytes bits(35);
    // Each of the 19 hash functions picks one of 35 * 8 = 280 bits, with its number and the tweak
    // 5 in the seed.
    for (uint32_t n{0}; n < 19; ++n) {
        const uint32_t bit{MurmurHash3(n * 0xFBA4C795 + 5, ParseHex(SerializedHex(outpoint))) % 280};
        bits[bit / 8] |= 1 << bit % 8;
    }
    // Hex 23 is the length 35; then follow 19 hash functions and the tweak as little-endian 32-bit
    // numbers, and the update mode as one byte.
    EXPECT_EQ(SerializedHex(filter), "23" + HexStr(bits) + "130000000500000001");
}

TEST(BloomFilter, LimitsAndDegenerateSizes)
{
    const auto within_limits{[](size_t bytes, uint32_t hash_funcs) {
        CBloomFilter filter;
        ReadFromHex(SerializedHex(Bytes(bytes), hash_funcs, uint32_t{0}, uint8_t{0}), filter);
        return filter.IsWithinSizeConstraints();
    }};
    EXPECT_TRUE(within_limits(36'000, 50));
    EXPECT_FALSE(within_limits(36'001, 50));
    EXPECT_FALSE(within_limits(36'000, 51));
    EXPECT_TRUE(CBloomFilter(100'000, 0.000'01, 0, 0).IsWithinSizeConstraints());

    // A peer may send hash functions and no bits for them to choose from.
    CBloomFilter empty;
    ReadFromHex("00050000000000000000", empty);
    empty.insert(Bytes{1});
    EXPECT_TRUE(empty.contains(Bytes{2}));
    EXPECT_TRUE(CBloomFilter(0, 0.5, 0, 0).contains(Bytes{2}));
}

TEST(BloomFilter, TheUpdateModeDecidesWhichSpendsMatch)
{
    const Bytes key(33, 2);
    CMutableTransaction payment;
    payment.vout = {{1, CScript{} << key << OP_CHECKSIG}, {1, CScript{} << key << OP_DROP}};

    // The number is how many leading outputs get followed. Both scripts contain the key, but
    // PUBKEY_ONLY follows just the first, a plain pay-to-pubkey.
    const std::pair<BloomUpdateMode, uint32_t> followed_outputs[]{
        {FILTER_UPDATE_NONE, 0}, {FILTER_UPDATE_PUBKEY_ONLY, 1}, {FILTER_UPDATE_ALL, 2}};
    for (const auto& [mode, followed] : followed_outputs) {
        CBloomFilter filter{10, 0.000'001, 0, mode};
        EXPECT_FALSE(filter.IsRelevantAndUpdate(CTransaction{payment}));
        filter.insert(key);
        // This match also inserts the followed outpoints, which the spends below rely on.
        EXPECT_TRUE(filter.IsRelevantAndUpdate(CTransaction{payment}));
        for (const uint32_t index : {0, 1}) {
            CMutableTransaction spend;
            spend.vin.emplace_back(COutPoint{payment.GetHash(), index});
            EXPECT_EQ(filter.IsRelevantAndUpdate(CTransaction{spend}), index < followed);
            // A key pushed in the input script matches by itself, whatever the mode.
            spend.vin[0].scriptSig << key;
            EXPECT_TRUE(filter.IsRelevantAndUpdate(CTransaction{spend}));
        }
    }
}

} // namespace
