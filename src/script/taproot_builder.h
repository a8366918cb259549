#pragma once

#include "keys/destination.h"
#include "keys/pubkey.h"
#include "script/taproot.h"
#include "util/uint256.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

/// Shorter control blocks first, so that the first of a set is the cheapest to spend with.
struct ControlBlockOrder {
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const
    {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

/// What is known about the ways to spend a taproot output.
struct TaprootSpendData {
    /// A leaf's script and version.
    using Leaf = std::pair<std::vector<uint8_t>, int>;
    using ControlBlocks = std::set<std::vector<uint8_t>, ControlBlockOrder>;

    /// All zero when unknown.
    XOnlyPubKey internal_key;
    /// All zero when unknown or when there is no script tree.
    uint256 merkle_root;
    /// A leaf that occurs several times in the tree has several control blocks.
    std::map<Leaf, ControlBlocks> scripts;

    /// Adds what `other` knows. Where the two disagree, this record wins.
    void Merge(TaprootSpendData other);
};

/// Builds a taproot output from the leaves of its script tree, given depth first with their depths.
/// Additions that describe no tree leave the builder incomplete for good.
class TaprootBuilder
{
public:
    /// Whether leaves at these depths, in this order, make a whole tree. No leaves at all do.
    static bool ValidDepths(const std::vector<int>& depths);

    /// `depth` must lie in 0 to 128, and `leaf_version` have no bits outside TAPROOT_LEAF_MASK.
    TaprootBuilder& Add(int depth, std::span<const uint8_t> script, int leaf_version);

    /// Adds a subtree of which only the hash is known. It appears in neither the spend data nor the leaf list.
    TaprootBuilder& AddOmitted(int depth, const uint256& hash);

    /// Whether what was added makes a whole tree, or nothing was.
    bool IsComplete() const;
    bool HasScripts() const { return !m_branch.empty(); }

    /// Computes the output key. The builder must be complete and `internal_key` fully valid.
    TaprootBuilder& Finalize(const XOnlyPubKey& internal_key);

    /// These two need a finalised builder.
    WitnessV1Taproot GetOutput() const;
    TaprootSpendData GetSpendData() const;

    /// The depth, version and script of each leaf of a complete builder, in the reverse of the order of addition.
    std::vector<std::tuple<uint8_t, uint8_t, std::vector<uint8_t>>> GetLeafList() const;

private:
    struct TrackedLeaf {
        std::vector<uint8_t> script;
        int leaf_version;
        /// The siblings met so far on the way up, nearest first.
        std::vector<uint256> merkle_branch;
    };

    struct SubtreeInfo {
        uint256 hash;
        std::vector<TrackedLeaf> leaves;
    };

    static SubtreeInfo JoinSubtrees(SubtreeInfo&& a, SubtreeInfo&& b);
    void PlaceNode(SubtreeInfo&& node, int depth);

    bool m_consistent{true};
    /// For each depth of the path being built, the finished subtree that waits there for its sibling.
    std::vector<std::optional<SubtreeInfo>> m_branch;
    XOnlyPubKey m_internal_key;
    XOnlyPubKey m_output_key;
    bool m_output_parity{false};
};

/// The depth, script and version of every leaf of `output`'s tree, in an order that TaprootBuilder accepts.
/// Nothing when `spenddata` belongs to another output or leaves part of the tree unknown. Two equal halves of a
/// subtree share their control blocks, so the leaves of the one that was seen are listed for both.
std::optional<std::vector<std::tuple<int, std::vector<uint8_t>, int>>>
InferTaprootTree(const TaprootSpendData& spenddata, const XOnlyPubKey& output);
