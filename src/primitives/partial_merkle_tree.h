#pragma once

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "serialize/serialize.h"
#include "util/uint256.h"

#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

/// Packs eight bits a byte, the first in the lowest place, and pads the last byte with zeros.
std::vector<unsigned char> BitsToBytes(const std::vector<bool>& bits);
std::vector<bool> BytesToBits(std::span<const unsigned char> bytes);

/// Just enough of a block's merkle tree to prove that some transactions are in it.
///
/// The tree is walked depth first. Each node visited yields a bit that says whether a match lies at or below it. The
/// walk stops at leaves and at nodes without a match, and there it yields the node's hash.
class CPartialMerkleTree
{
public:
    /// More transactions than this cannot fit a block.
    static constexpr uint32_t MAX_TRANSACTIONS{16'666};

    CPartialMerkleTree() = default;
    /// `txids` must not be empty, and `matches` has one entry for each.
    CPartialMerkleTree(const std::vector<Txid>& txids, const std::vector<bool>& matches);

    void Serialize(auto& stream) const { SerializeMany(stream, m_tx_count, m_hashes, BitsToBytes(m_bits)); }

    void Unserialize(auto& stream)
    {
        std::vector<unsigned char> packed_bits;
        UnserializeMany(stream, m_tx_count, m_hashes, packed_bits);
        m_bits = BytesToBits(packed_bits);
        m_bad = false;
    }

    /// Replaces `matches`, appends their places in the block to `positions`, and returns the root, or zero for a
    /// malformed tree. The lists mean something only if that root is the one in the block's header.
    uint256 ExtractMatches(std::vector<Txid>& matches, std::vector<unsigned int>& positions);

    uint32_t GetNumTransactions() const { return m_tx_count; }

private:
    struct Extraction;

    /// The number of nodes at `height`, the leaves being at 0.
    uint32_t TreeWidth(int height) const;
    int TreeHeight() const;
    bool HasRightChild(int height, uint32_t position) const { return position * 2 + 1 < TreeWidth(height - 1); }

    uint256 NodeHash(int height, uint32_t position, const std::vector<Txid>& vTxid) const;
    void Build(int height, uint32_t position, const std::vector<Txid>& txids, const std::vector<bool>& matches);
    uint256 Extract(int height, uint32_t position, Extraction& extraction);

    uint32_t m_tx_count{0};
    std::vector<bool> m_bits;
    std::vector<uint256> m_hashes;
    bool m_bad{true};
};

/// Picks out the transactions that a light client has asked for.
class TransactionFilter
{
public:
    /// Whether `tx` is wanted. A filter may widen itself, to catch what later spends from a match.
    virtual bool IsRelevantAndUpdate(const CTransaction& tx) = 0;

protected:
    ~TransactionFilter() = default;
};

/// A header with the proof that some transactions are in its block.
class CMerkleBlock
{
public:
    CBlockHeader m_header;
    CPartialMerkleTree m_tree;
    /// What the filter matched, with positions. It is not serialized.
    std::vector<std::pair<unsigned int, Txid>> m_matched;

    CMerkleBlock() = default;
    /// Proves the transactions that are in `txids` or, failing that, pass `filter`. Either may be null.
    CMerkleBlock(const CBlock& block, TransactionFilter* filter, const std::set<Txid>* txids);

    SERIALIZE_FIELDS(m_header, m_tree)
};
