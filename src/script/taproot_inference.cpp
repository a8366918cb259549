/*
 * Rebuilds a script tree from the control blocks of its leaves, after checking that the spend data
 * belongs to the given output. Each block that proves its leaf is followed from the root down,
 * creating nodes and filling in sibling hashes on the way. The leaves are listed after all blocks
 * are in, because a later block may explain a node that an earlier one left open. A contradiction
 * or a gap gives nothing, while a block that fails its own proof is passed over.
 */
#include "script/taproot_builder.h"

#include <array>
#include <memory>

namespace {

using LeafList = std::vector<std::tuple<int, std::vector<uint8_t>, int>>;

/// A node of the tree as far as the control blocks seen so far reveal it.
struct InferenceNode {
    /// All zero while unknown.
    uint256 hash;
    /// Both or neither, in no meaningful order.
    std::array<std::unique_ptr<InferenceNode>, 2> children;
    // Points into the map of the TaprootSpendData being read, which must outlive the nodes.
    const TaprootSpendData::Leaf* leaf{nullptr};

    bool IsInner() const { return children[0] != nullptr; }
    bool IsExplored() const { return leaf || IsInner(); }

    /// The child that lies beside `sibling_hash`; null if that contradicts what is known.
    InferenceNode* Descend(const uint256& sibling_hash)
    {
        if (leaf) return nullptr;
        if (!IsInner()) {
            // On the first visit child 0 becomes the one on the path, its hash still unknown, and
            // child 1 becomes the sibling.
            children = {std::make_unique<InferenceNode>(), std::make_unique<InferenceNode>()};
            children[1]->hash = sibling_hash;
            return children[0].get();
        }
        for (const size_t side : {0, 1}) {
            InferenceNode& sibling{*children[side]};
            InferenceNode& other{*children[1 - side]};
            // An unknown child may take the sibling's hash, unless the other child already has it.
            // Say child 0 is unknown and child 1 is S: a path with sibling S leads into child 0,
            // whereas a sibling P names child 0 and leads into child 1.
            if (sibling.hash == sibling_hash || (sibling.hash.IsNull() && other.hash != sibling_hash)) {
                sibling.hash = sibling_hash;
                return &other;
            }
        }
        return nullptr;
    }

    /// Twin subtrees have the same control blocks, all of which lead into the first of them.
    const InferenceNode& SecondSubtree() const
    {
        const InferenceNode& second{*children[1]};
        const bool twins{!second.IsExplored() && !second.hash.IsNull() &&
                         ComputeTapbranchHash(second.hash, second.hash) == hash};
        return twins ? *children[0] : second;
    }
};

/// The hash of `leaf`, if `control` proves that it lies under `merkle_root`.
std::optional<uint256> ProvenLeafHash(const TaprootSpendData::Leaf& leaf, std::span<const uint8_t> control,
                                      const uint256& merkle_root)
{
    const auto& [script, version]{leaf};
    // The size is tested first, because control[0] must exist and ComputeTaprootMerkleRoot asserts
    // a valid size.
    if (!IsValidControlBlockSize(control.size()) || (control[0] & TAPROOT_LEAF_MASK) != version) return std::nullopt;
    const uint256 leaf_hash{ComputeTapleafHash(static_cast<uint8_t>(version), script)};
    if (ComputeTaprootMerkleRoot(control, leaf_hash) != merkle_root) return std::nullopt;
    return leaf_hash;
}

bool AttachLeaf(InferenceNode& root, const TaprootSpendData::Leaf& leaf, const uint256& leaf_hash,
                std::span<const uint8_t> control)
{
    InferenceNode* node{&root};
    // The leaf's own sibling comes first in the block, so the way down from the root reads it from
    // the end. A block of 97 bytes yields bytes 65 to 96, then 33 to 64.
    for (size_t end{control.size()}; node && end > TAPROOT_CONTROL_BASE_SIZE; end -= TAPROOT_CONTROL_NODE_SIZE) {
        node = node->Descend(uint256{control.first(end).last(TAPROOT_CONTROL_NODE_SIZE)});
    }
    if (!node || node->IsInner()) return false;
    node->leaf = &leaf;
    node->hash = leaf_hash;
    return true;
}

std::optional<LeafList> ListLeaves(const InferenceNode& root)
{
    LeafList leaves;
    std::vector<std::pair<const InferenceNode*, int>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [node, depth]{pending.back()};
        pending.pop_back();
        if (!node->IsExplored()) return std::nullopt;
        if (node->leaf) {
            leaves.emplace_back(depth, node->leaf->first, node->leaf->second);
        } else {
            // The first child is pushed last and so popped first. One subtree is thus listed in
            // full before the other, as TaprootBuilder requires.
            pending.emplace_back(&node->SecondSubtree(), depth + 1);
            pending.emplace_back(node->children[0].get(), depth + 1);
        }
    }
    return leaves;
}

} // namespace

std::optional<LeafList> InferTaprootTree(const TaprootSpendData& spenddata, const XOnlyPubKey& output)
{
    const bool has_tree{!spenddata.merkle_root.IsNull()};
    const auto tweaked{spenddata.internal_key.CreateTapTweak(has_tree ? &spenddata.merkle_root : nullptr)};
    if (!tweaked || tweaked->first != output) return std::nullopt;
    // An output without scripts gives an empty list, which is a valid answer and differs from
    // nothing.
    if (!has_tree) return LeafList{};

    InferenceNode root;
    root.hash = spenddata.merkle_root;
    for (const auto& [leaf, control_blocks] : spenddata.scripts) {
        for (const auto& control : control_blocks) {
            const auto leaf_hash{ProvenLeafHash(leaf, control, spenddata.merkle_root)};
            if (leaf_hash && !AttachLeaf(root, leaf, *leaf_hash, control)) return std::nullopt;
        }
    }
    return ListLeaves(root);
}
