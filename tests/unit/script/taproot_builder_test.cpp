/*
 * Builds taproot trees from lists of leaves and checks which depths form a whole tree, whether
 * control blocks prove their leaves, and whether a tree can be inferred from its spend data.
 * `NamedLeaves` and `Assemble` turn depths and letters into a builder, which has to be finalized
 * with an internal key before its output or spend data is read. Inference is tested by a round
 * trip and with incomplete or foreign data.
 */
#include "script/taproot_builder.h"

#include "unit/script/script_builders.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Leaves = std::vector<std::tuple<int, StackElement, int>>;

/// Leaves at `depths` whose scripts are the characters of `names`.
Leaves NamedLeaves(const std::vector<int>& depths, std::string_view names)
{
    Leaves leaves;
    for (size_t i{0}; i < depths.size(); ++i) {
        // Names repeat when there are fewer of them than depths, which gives equal leaves on
        // purpose. The parentheses make an element of one byte; braces would make two.
        leaves.emplace_back(depths[i], StackElement(1, names[i % names.size()]), TAPROOT_LEAF_TAPSCRIPT);
    }
    return leaves;
}

TaprootBuilder Assemble(const auto& leaves)
{
    TaprootBuilder builder;
    for (const auto& [depth, script, version] : leaves) {
        builder.Add(depth, script, version);
    }
    return builder;
}

XOnlyPubKey InternalKey()
{
    return XOnlyPubKey{RepeatedBytes("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")};
}

TEST(TaprootBuilderTest, AcceptsExactlyTheDepthsOfWholeTrees)
{
    // Depths come in depth-first order and equal neighbours join one level up. In {2, 3, 3, 2, 2}
    // the 3s make a 2, which joins the first 2 into a 1; the last two 2s make the other 1. {2, 2}
    // ends with a lone 1, and {0, 0} goes on after the root.
    const std::pair<std::vector<int>, bool> cases[]{
        {{}, true},        {{0}, true},        {{1, 1}, true},
        {{1, 2, 2}, true}, {{2, 2, 1}, true},  {{2, 3, 3, 2, 2}, true},
        {{1}, false},      {{2, 2}, false},    {{0, 0}, false},
        {{2, 0}, false},   {{2, 1, 2}, false}, {{1, 1, 1, 1}, false},
        {{0, 1}, false},   {{0, 0, 0}, false},
    };
    for (const auto& [depths, valid] : cases) {
        EXPECT_EQ(TaprootBuilder::ValidDepths(depths), valid) << testing::PrintToString(depths);
        EXPECT_EQ(Assemble(NamedLeaves(depths, "a")).IsComplete(), valid) << testing::PrintToString(depths);
    }
    EXPECT_FALSE(TaprootBuilder::ValidDepths({-1}));
    EXPECT_FALSE(TaprootBuilder::ValidDepths({129}));
}

TEST(TaprootBuilderTest, ListsLeavesInReverseAndProvesEachOfThem)
{
    TaprootBuilder builder{Assemble(NamedLeaves({1, 2, 2}, "ABC"))};
    EXPECT_EQ(builder.GetLeafList(),
              (decltype(builder.GetLeafList()){{2, 0xc0, {'C'}}, {2, 0xc0, {'B'}}, {1, 0xc0, {'A'}}}));

    // Computed with plain SHA-256 from the definition of the tagged hashes.
    const TaprootSpendData spenddata{builder.Finalize(InternalKey()).GetSpendData()};
    EXPECT_EQ(HexStr(spenddata.merkle_root), "adca7f885b32ddbfc629dd330650a028faa65c34d631bb3dbcffd67f57c15460");
    ASSERT_EQ(spenddata.scripts.size(), 3U);
    for (const auto& [leaf, control_blocks] : spenddata.scripts) {
        const StackElement& control{*control_blocks.begin()};
        // The control block holds the sibling hashes from leaf to root, so hashing upwards must
        // give the root that tweaks the internal key. The low bit of its first byte is the parity
        // of the output key.
        const uint256 root{ComputeTaprootMerkleRoot(control, ComputeTapleafHash(0xc0, leaf.first))};
        EXPECT_TRUE(builder.GetOutput().CheckTapTweak(InternalKey(), root, control[0] & 1));
    }
}

TEST(TaprootBuilderTest, ATreeIsRebuiltFromItsSpendData)
{
    std::vector<int> deepest;
    for (int depth{1}; depth <= 128; ++depth) {
        deepest.push_back(depth);
    }
    // A second leaf at depth 128, the deepest level allowed, closes the chain and makes 129
    // leaves.
    deepest.push_back(128);

    for (Leaves leaves :
         {Leaves{}, NamedLeaves({0}, "A"), NamedLeaves({2, 3, 3, 2, 2}, "EDCBA"), NamedLeaves({1, 2, 2}, "AAB"),
          NamedLeaves({2, 2, 2, 2}, "ABAB"), NamedLeaves({1, 1}, "A"), NamedLeaves({2, 2, 2, 2}, "ZZAB"),
          NamedLeaves(deepest, "XYZ"), Leaves{{1, {1}, 0xc0}, {1, {1}, 0xc2}}}) {
        const TaprootBuilder builder{Assemble(leaves).Finalize(InternalKey())};
        auto inferred{InferTaprootTree(builder.GetSpendData(), builder.GetOutput())};
        ASSERT_TRUE(inferred) << testing::PrintToString(leaves);
        EXPECT_EQ(Assemble(*inferred).Finalize(InternalKey()).GetOutput(), builder.GetOutput());
        // Sibling hashes are sorted before they are hashed, so the left and right order is lost
        // and the lists can be compared only after sorting. `Assemble` above needs the depth-first
        // order and must run first.
        std::ranges::sort(*inferred);
        std::ranges::sort(leaves);
        EXPECT_EQ(*inferred, leaves);
    }
}

TEST(TaprootBuilderTest, InferenceNeedsEveryLeafAndIgnoresBadRecords)
{
    const auto half{[](uint8_t known, uint8_t omitted) {
        return TaprootBuilder{}
            .Add(1, StackElement{known}, 0xc0)
            .AddOmitted(1, ComputeTapleafHash(0xc0, StackElement{omitted}))
            .Finalize(InternalKey());
    }};
    // Swapping the known and the omitted leaf gives the same output, again because siblings are
    // sorted. The two halves can therefore be merged below.
    const XOnlyPubKey output{half('A', 'B').GetOutput()};
    TaprootSpendData spenddata{half('A', 'B').GetSpendData()};
    EXPECT_FALSE(InferTaprootTree(spenddata, output));

    spenddata.Merge(half('B', 'A').GetSpendData());
    // Another tree with the same internal key gives leaf A a second control block, which does not
    // lead to `output`.
    spenddata.Merge(Assemble(NamedLeaves({1, 2, 2}, "ACD")).Finalize(InternalKey()).GetSpendData());
    // The version does not fit in a byte, one control block has no path and the other is empty;
    // inference must pass over such records.
    spenddata.scripts[{{'E'}, 0x1c0}] = {StackElement(33, 0xc0), StackElement{}};
    EXPECT_EQ(spenddata.scripts.at({{'A'}, 0xc0}).size(), 2U);
    EXPECT_EQ(InferTaprootTree(spenddata, output), NamedLeaves({1, 1}, "AB"));
    EXPECT_FALSE(InferTaprootTree(spenddata, InternalKey()));
}

} // namespace
