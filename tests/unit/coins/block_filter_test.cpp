/*
 * Compares the encoding of compact block filters with that of a second, plainly written encoder,
 * EncodeNaively. The first test does so on bare element sets, then decodes the result, matches
 * against it and damages it. The second builds filters from blocks and their undo data, to pin
 * down which scripts become elements, how the key comes from the block hash, and how filter and
 * header are serialised.
 */
#include "coins/block_filter.h"

#include "coins/undo.h"
#include "crypto/hash.h"
#include "crypto/siphash.h"
#include "primitives/block.h"
#include "unit/support/serialization.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Bytes = std::vector<unsigned char>;

/// The encoding of fewer than 253 elements, spelled out a bit at a time.
Bytes EncodeNaively(const GCSFilter::Params& params, const GCSFilter::ElementSet& elements)
{
    std::multiset<uint64_t> values;
    for (const Bytes& element : elements) {
        const unsigned __int128 hash{CSipHasher{params.m_siphash_k0, params.m_siphash_k1}.Write(element).Finalize()};
        // The top 64 bits of the 128-bit product spread the hash evenly over the numbers below N *
        // M. The multiset keeps two elements that land on one value, as a gap of 0.
        values.insert(hash * elements.size() * params.m_M >> 64);
    }
    std::string bits;
    uint64_t previous{0};
    for (const uint64_t value : values) {
        const uint64_t gap{value - std::exchange(previous, value)};
        // With m_P of 19 a gap of 1,000,000 has quotient 1 and remainder 475,712, so it becomes 10
        // followed by 19 bits.
        bits += std::string(gap >> params.m_P, '1') + '0';
        for (int bit{params.m_P - 1}; bit >= 0; --bit)
            bits += (gap >> bit & 1) ? '1' : '0';
    }
    Bytes encoded{static_cast<unsigned char>(elements.size())};
    for (size_t start{0}; start < bits.size(); start += 8)
        encoded.push_back(std::stoi((bits.substr(start, 8) + "0000000").substr(0, 8), nullptr, 2));
    return encoded;
}

TEST(GCSFilter, EncodesMatchesAndRefusesDamage)
{
    GCSFilter::ElementSet elements;
    for (unsigned char i{0}; i < 100; ++i)
        elements.insert({i, 1});

    // The second has quotients of well over 64.
    for (const GCSFilter::Params params : {GCSFilter::Params{1, 2, 19, 784'931}, {3, 4, 9, 100'000}}) {
        Bytes encoded{GCSFilter{params, elements}.GetEncoded()};
        EXPECT_EQ(encoded, EncodeNaively(params, elements));

        const GCSFilter filter{params, encoded, /*skip_decode_check=*/false};
        for (const Bytes& element : elements)
            EXPECT_TRUE(filter.Match(element) && filter.MatchAny({{7}, element, {8}}));
        EXPECT_FALSE(filter.MatchAny({{7}, {8}}));

        const auto decode{[&] { GCSFilter{params, encoded, /*skip_decode_check=*/false}; }};
        encoded.push_back(0);
        EXPECT_THAT(decode, FailsWith("encoded_filter contains excess data"));
        // Takes off the added byte and the last real one, so the data ends too early.
        encoded.resize(encoded.size() - 2);
        EXPECT_THAT(decode, FailsWith("SpanReader::read(): end of data"));
    }
}

TEST(BlockFilter, HoldsTheScriptsPaidAndSpentButNoDataOutputs)
{
    CMutableTransaction tx;
    tx.vout = {{0, CScript{} << OP_RETURN}, {0, CScript{}}};
    CBlock block;
    block.vtx = {MakeTransactionRef(tx)};
    EXPECT_EQ(BlockFilter(BlockFilterType::BASIC, block, {}).GetEncodedFilter(), Bytes{0});

    tx.vout = {{1, CScript{} << OP_1}, {2, CScript{} << OP_1}};
    block.vtx.push_back(MakeTransactionRef(tx));
    CBlockUndo undo{{CTxUndo{std::vector<Coin>(2)}}};
    // An OP_RETURN script is left out of outputs but kept among spent coins; the other spent coin
    // has an empty script, which is dropped. The two equal OP_1 outputs make one element, so two
    // are expected.
    undo.tx_undos[0].spent_coins[0].out.scriptPubKey << OP_RETURN << OP_2;

    const BlockFilter filter{BlockFilterType::BASIC, block, undo};
    const uint256 hash{block.GetHash()};
    const Bytes expected{
        EncodeNaively({ReadLE64(hash.data()), ReadLE64(hash.data() + 8), 19, 784'931}, {{0x51}, {0x6a, 0x52}})};
    EXPECT_EQ(SerializedHex(filter), "00" + SerializedHex(hash, expected));
    EXPECT_EQ(filter.ComputeHeader(hash), Hash(Hash(expected), hash));
    EXPECT_THROW(BlockFilter(BlockFilterType::INVALID, block, undo), std::invalid_argument);
}

} // namespace
