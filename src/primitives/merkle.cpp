/*
 * Computes merkle roots level by level and extracts the path of one transaction. The two block
 * functions gather the leaves and hand them to `ComputeMerkleRoot`, which overwrites the list
 * until one node remains. `TransactionMerklePath` instead streams leaves through `PathFinder`,
 * which joins two subtrees once both are complete and notes the siblings met above the target.
 * Both routes pair an odd last node with itself, so the path leads to the same root.
 */
#include "primitives/merkle.h"

#include "crypto/hash.h"
#include "crypto/sha256.h"
#include "primitives/block.h"

#include <array>
#include <bit>
#include <optional>

namespace {
// Looks at pairs (0,1), (2,3) and so on; an unpaired last node is not compared.
bool HasEqualSiblings(const std::vector<uint256>& level)
{
    for (size_t i{0}; i + 1 < level.size(); i += 2) {
        if (level[i] == level[i + 1]) return true;
    }
    return false;
}

/// An empty list with room for the block's leaves and for the copy of an odd last one.
std::vector<uint256> ReserveLeaves(const CBlock& block)
{
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size() + block.vtx.size() % 2);
    return leaves;
}

/// Finds one leaf's path while the leaves stream by, holding a single finished subtree for each level.
class PathFinder
{
public:
    void AddLeaf(const uint256& hash, bool is_target)
    {
        Node node{hash, is_target};
        size_t level{0};
        // Works like a binary counter: slot k is full exactly when bit k of the leaf count is set.
        // After three leaves slots 0 and 1 are full; the fourth joins with each in turn and lands
        // in slot 2.
        for (; m_pending[level]; ++level)
            node = Join(*std::exchange(m_pending[level], std::nullopt), node);
        m_pending[level] = node;
        ++m_leaf_count;
    }

    /// Carries the smallest subtree up to the root, pairing it with itself wherever nothing waits on its left.
    std::vector<uint256> Finish() &&
    {
        if (m_leaf_count > 0) {
            // Six leaves give height 3 and start from slot 1: that pair joins itself at level 1,
            // then meets the four leaves waiting in slot 2. A single leaf has height 0 and an
            // empty path.
            const int height{static_cast<int>(std::bit_width(m_leaf_count - 1))};
            int level{std::countr_zero(m_leaf_count)};
            Node node{*std::exchange(m_pending[level], std::nullopt)};
            for (; level < height; ++level)
                node = Join(m_pending[level].value_or(Node{node.hash, false}), node);
        }
        return std::move(m_path);
    }

private:
    struct Node {
        uint256 hash;
        bool above_target;
    };

    Node Join(const Node& left, const Node& right)
    {
        // At most one side holds the target, so a join adds at most one sibling, and the path
        // grows from the leaf upwards.
        if (left.above_target) m_path.push_back(right.hash);
        if (right.above_target) m_path.push_back(left.hash);
        return {Hash(left.hash, right.hash), left.above_target || right.above_target};
    }

    std::array<std::optional<Node>, 32> m_pending;
    uint32_t m_leaf_count{0};
    std::vector<uint256> m_path;
};
} // namespace

uint256 ComputeMerkleRoot(std::vector<uint256> hashes, bool* mutated)
{
    if (mutated) *mutated = false;
    while (hashes.size() > 1) {
        // Must run before the odd last node is copied, or that copy would itself count as a
        // mutation.
        if (mutated && HasEqualSiblings(hashes)) *mutated = true;
        if (hashes.size() % 2 != 0) hashes.push_back(hashes.back());
        auto* const bytes{reinterpret_cast<unsigned char*>(hashes.data())};
        // Hashes in place: each 32-byte result lands no later than the 64-byte pair it comes from,
        // and the resize drops the stale rear half.
        SHA256D64(bytes, bytes, hashes.size() / 2);
        hashes.resize(hashes.size() / 2);
    }
    return hashes.empty() ? uint256{} : hashes.front();
}

uint256 BlockMerkleRoot(const CBlock& block, bool* mutated)
{
    std::vector<uint256> leaves{ReserveLeaves(block)};
    for (const CTransactionRef& tx : block.vtx)
        leaves.push_back(tx->GetHash().ToUint256());
    return ComputeMerkleRoot(std::move(leaves), mutated);
}

uint256 BlockWitnessMerkleRoot(const CBlock& block)
{
    std::vector<uint256> leaves{ReserveLeaves(block)};
    // The coinbase carries the commitment to this root, so its own witness hash cannot be a leaf.
    leaves.emplace_back();
    for (size_t i{1}; i < block.vtx.size(); ++i)
        leaves.push_back(block.vtx[i]->GetWitnessHash().ToUint256());
    return ComputeMerkleRoot(std::move(leaves));
}

std::vector<uint256> TransactionMerklePath(const CBlock& block, uint32_t position)
{
    PathFinder finder;
    for (size_t i{0}; i < block.vtx.size(); ++i)
        finder.AddLeaf(block.vtx[i]->GetHash().ToUint256(), i == position);
    return std::move(finder).Finish();
}
