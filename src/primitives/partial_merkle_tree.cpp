/*
 * Builds and verifies partial merkle trees, and picks out a block's transactions for one. `Build`
 * and `Extract` walk in the same order, node, left, right; one appends bits and hashes and the
 * other consumes them, so a change to one walk must be mirrored in the other. The tree's shape is
 * not stored but derived from the transaction count. `Extract` marks the tree bad when input runs
 * out or siblings are equal, and `ExtractMatches` turns that mark, or leftover input, into a zero
 * root.
 */
#include "primitives/partial_merkle_tree.h"

#include "crypto/hash.h"

#include <algorithm>
#include <cassert>

namespace {
// Rounds up: 8 bits take one byte, 9 take two.
size_t BytesFor(size_t bit_count)
{
    return (bit_count + 7) / 8;
}
} // namespace

std::vector<unsigned char> BitsToBytes(const std::vector<bool>& bits)
{
    std::vector<unsigned char> bytes(BytesFor(bits.size()));
    // The bits 1, 0, 1 become the byte 5.
    for (size_t i{0}; i < bits.size(); ++i)
        bytes[i / 8] |= bits[i] << (i % 8);
    return bytes;
}

std::vector<bool> BytesToBits(std::span<const unsigned char> bytes)
{
    // The original bit count is lost in packing, so up to seven padding zeros come back as extra
    // bits at the end.
    std::vector<bool> bits(bytes.size() * 8);
    for (size_t i{0}; i < bits.size(); ++i)
        bits[i] = (bytes[i / 8] >> (i % 8)) & 1;
    return bits;
}

// The two cursors of one extraction, shared by the whole recursion, with the caller's lists that
// it fills.
struct CPartialMerkleTree::Extraction {
    std::vector<Txid>& matches;
    std::vector<unsigned int>& positions;
    size_t bits_used{0};
    size_t hashes_used{0};
};

CPartialMerkleTree::CPartialMerkleTree(const std::vector<Txid>& txids, const std::vector<bool>& matches)
    : m_tx_count{static_cast<uint32_t>(txids.size())}, m_bad{false}
{
    Build(TreeHeight(), 0, txids, matches);
}

uint32_t CPartialMerkleTree::TreeWidth(int height) const
{
    // Rounds up, so five transactions give widths 5, 3, 2, 1 at heights 0 to 3. The sum is done in
    // 64 bits so that it cannot wrap for a large count.
    return static_cast<uint32_t>((m_tx_count + (uint64_t{1} << height) - 1) >> height);
}

int CPartialMerkleTree::TreeHeight() const
{
    int height{0};
    while (TreeWidth(height) > 1)
        ++height;
    return height;
}

uint256 CPartialMerkleTree::NodeHash(int height, uint32_t position, const std::vector<Txid>& vTxid) const
{
    assert(vTxid.size() != 0);
    if (height == 0) return vTxid[position].ToUint256();
    const uint256 left{NodeHash(height - 1, position * 2, vTxid)};
    return Hash(left, HasRightChild(height, position) ? NodeHash(height - 1, position * 2 + 1, vTxid) : left);
}

void CPartialMerkleTree::Build(int height, uint32_t position, const std::vector<Txid>& txids,
                               const std::vector<bool>& matches)
{
    const auto first_leaf{matches.begin() + (position << height)};
    // The last node of a level may cover fewer leaves than its height allows: with five
    // transactions, node 1 at height 2 covers leaf 4 alone.
    const auto end_leaf{matches.begin() + std::min((position + 1) << height, m_tx_count)};
    const bool above_match{std::find(first_leaf, end_leaf, true) != end_leaf};
    // The bit goes in before the children's, which is the order in which `Extract` reads it.
    m_bits.push_back(above_match);

    if (height == 0 || !above_match) {
        m_hashes.push_back(NodeHash(height, position, txids));
        return;
    }
    Build(height - 1, position * 2, txids, matches);
    if (HasRightChild(height, position)) Build(height - 1, position * 2 + 1, txids, matches);
}

uint256 CPartialMerkleTree::Extract(int height, uint32_t position, Extraction& extraction)
{
    if (extraction.bits_used == m_bits.size()) {
        m_bad = true;
        return {};
    }
    const bool above_match{m_bits[extraction.bits_used++]};

    if (height == 0 || !above_match) {
        if (extraction.hashes_used == m_hashes.size()) {
            m_bad = true;
            return {};
        }
        const uint256& hash{m_hashes[extraction.hashes_used++]};
        // A set bit can reach this branch only at height 0, so this is a matched transaction and
        // the hash is its txid.
        if (above_match) {
            extraction.matches.push_back(Txid::FromUint256(hash));
            extraction.positions.push_back(position);
        }
        return hash;
    }

    const uint256 left{Extract(height - 1, position * 2, extraction)};
    if (!HasRightChild(height, position)) return Hash(left, left);
    const uint256 right{Extract(height - 1, position * 2 + 1, extraction)};
    // Distinct transactions never give equal subtrees; this is an odd last node passed off as two.
    if (right == left) m_bad = true;
    return Hash(left, right);
}

uint256 CPartialMerkleTree::ExtractMatches(std::vector<Txid>& matches, std::vector<unsigned int>& positions)
{
    matches.clear();
    // This also bounds the recursion before it starts: 16,666 transactions make a tree of height
    // 15.
    if (m_tx_count == 0 || m_tx_count > MAX_TRANSACTIONS) return {};
    // Each stored hash covers at least one transaction and uses up one bit, so a sound tree never
    // has more hashes than either.
    if (m_hashes.size() > m_tx_count || m_bits.size() < m_hashes.size()) return {};

    Extraction extraction{matches, positions};
    const uint256 root{Extract(TreeHeight(), 0, extraction)};
    // Bits are compared in whole bytes because of the padding, while hashes must be used up
    // exactly.
    const bool all_used{BytesFor(extraction.bits_used) == BytesFor(m_bits.size()) &&
                        extraction.hashes_used == m_hashes.size()};
    return !m_bad && all_used ? root : uint256{};
}

CMerkleBlock::CMerkleBlock(const CBlock& block, TransactionFilter* filter, const std::set<Txid>* txids)
    : m_header{block}
{
    std::vector<Txid> leaves;
    std::vector<bool> matches;
    leaves.reserve(block.vtx.size());
    matches.reserve(block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) {
        const bool listed{txids && txids->contains(tx->GetHash())};
        // A listed transaction is not shown to the filter, so it cannot widen the filter and is
        // not put in `m_matched`.
        const bool filtered{!listed && filter && filter->IsRelevantAndUpdate(*tx)};
        // Must come before the push below, while the number of leaves is still this transaction's
        // position.
        if (filtered) m_matched.emplace_back(leaves.size(), tx->GetHash());
        leaves.push_back(tx->GetHash());
        matches.push_back(listed || filtered);
    }
    m_tree = CPartialMerkleTree{leaves, matches};
}
