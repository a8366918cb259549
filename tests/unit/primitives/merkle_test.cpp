/*
 * Checks merkle roots, branches and partial trees on blocks whose transactions differ in lock time
 * alone. BlockOf builds such a block and stores its root, and the tests compare that root with
 * those rebuilt from branches and from serialized merkle blocks. RootOfEncodedTree instead reads a
 * tree written out by hand, so that damaged encodings can be tried.
 */
#include "primitives/merkle.h"

#include "crypto/hash.h"
#include "primitives/partial_merkle_tree.h"
#include "unit/support/serialization.h"

#include <gtest/gtest.h>

namespace {
const uint256 A{1};
const uint256 B{2};
const uint256 C{3};

/// Each transaction's lock time is its position.
CBlock BlockOf(uint32_t tx_count)
{
    CBlock block;
    for (CMutableTransaction tx; tx.nLockTime < tx_count; ++tx.nLockTime)
        block.vtx.push_back(MakeTransactionRef(tx));
    block.hashMerkleRoot = BlockMerkleRoot(block);
    return block;
}

uint256 RootOfEncodedTree(const std::string& hex)
{
    CPartialMerkleTree tree;
    ReadFromHex(hex, tree);
    std::vector<Txid> matches;
    std::vector<unsigned int> positions;
    return tree.ExtractMatches(matches, positions);
}

TEST(Merkle, FlagsAListThatRepeatsItsTail)
{
    bool mutated{true};
    // An odd last hash is paired with itself, so A, B, C and A, B, C, C share a root and the flag
    // alone tells them apart.
    const uint256 root{Hash(Hash(A, B), Hash(C, C))};
    EXPECT_EQ(ComputeMerkleRoot({A, B, C}, &mutated), root);
    EXPECT_FALSE(mutated);
    EXPECT_EQ(ComputeMerkleRoot({A, B, C, C}, &mutated), root);
    EXPECT_TRUE(mutated);
    // No pair of leaves is equal here, but the last two pairs both hash to Hash(C, A), so the
    // repeat shows one level up.
    ComputeMerkleRoot({A, B, B, A, C, A, C, A}, &mutated);
    EXPECT_TRUE(mutated);
    EXPECT_TRUE(ComputeMerkleRoot({}, &mutated).IsNull());
    EXPECT_FALSE(mutated);
}

TEST(Merkle, TheWitnessRootLeavesOutTheCoinbase)
{
    const CBlock block{BlockOf(2)};
    EXPECT_EQ(BlockWitnessMerkleRoot(block), Hash(uint256{}, block.vtx[1]->GetWitnessHash()));
}

TEST(Merkle, EveryPathLeadsToTheRoot)
{
    for (uint32_t count{0}; count <= 34; ++count) {
        const CBlock block{BlockOf(count)};
        for (uint32_t position{0}; position < count; ++position) {
            const uint256& leaf{block.vtx[position]->GetHash().ToUint256()};
            ASSERT_EQ(CAuxPow::CheckMerkleBranch(leaf, TransactionMerklePath(block, position), position),
                      block.hashMerkleRoot);
        }
        EXPECT_TRUE(TransactionMerklePath(block, count).empty());
    }
}

struct EveryFifth final : TransactionFilter {
    bool IsRelevantAndUpdate(const CTransaction& tx) override { return tx.nLockTime % 5 == 0; }
};

TEST(MerkleBlock, ProvesListedAndFilteredTransactionsAfterARoundTrip)
{
    for (const uint32_t count : {1, 2, 7, 16, 101}) {
        const CBlock block{BlockOf(count)};
        EveryFifth filter;
        const std::set<Txid> listed{block.vtx.back()->GetHash()};
        const CMerkleBlock built{block, &filter, &listed};
        std::vector<unsigned int> expected;
        // The last transaction is left out because it is listed, and a listed one is not counted
        // in m_matched even if the filter would take it: of 16, the filter gives 0, 5 and 10, the
        // list 15.
        for (unsigned int position{0}; position < count - 1; position += 5)
            expected.push_back(position);
        EXPECT_EQ(built.m_matched.size(), expected.size());
        expected.push_back(count - 1);

        CMerkleBlock read;
        ReadFromHex(SerializedHex(built), read);
        std::vector<Txid> matches;
        std::vector<unsigned int> positions;
        EXPECT_EQ(read.m_tree.ExtractMatches(matches, positions), read.m_header.hashMerkleRoot);
        ASSERT_EQ(positions, expected);
        EXPECT_EQ(matches.back(), *listed.begin());
    }
}

TEST(MerkleBlock, RefusesMalformedTrees)
{
    const std::string two_hashes{"02" + HexStr(A) + HexStr(B)};
    // Flags are read from the lowest bit: 0x83 gives 1 for the root, 1 for A and 0 for B; the set
    // top bit is padding and does no harm.
    EXPECT_EQ(RootOfEncodedTree("02000000" + two_hashes + "0183"), Hash(A, B));
    // 0x411a is 16666 transactions, the most that is accepted. A clear root flag makes the one
    // hash the root itself.
    EXPECT_EQ(RootOfEncodedTree("1a410000"
                                "01" +
                                HexStr(A) + "0100"),
              A);
    // In the case of missing flags, 1024 transactions need eleven flags to reach the first leaf,
    // and 0xff holds eight.
    for (const std::string& hex : {
             "1b410000"
             "01" +
                 HexStr(A) + "0100",             // too many transactions
             "02000000" + two_hashes + "020300", // a spare flag byte
             "02000000" + two_hashes + "0100",   // a spare hash
             "02000000"
             "01" +
                 HexStr(A) + "0103",           // a missing hash
             "00040000" + two_hashes + "01ff", // missing flags
             "02000000"
             "02" +
                 HexStr(A) + HexStr(A) + "0103", // equal siblings
         }) {
        EXPECT_TRUE(RootOfEncodedTree(hex).IsNull()) << hex;
    }
}
} // namespace
