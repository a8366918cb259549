/*
 * Turns leaves given with their depths into a taproot script tree, its output key and the control
 * blocks that spend each leaf. PlaceOnBranch does the structural work for real subtrees and for
 * the empty shapes of ValidDepths alike, and keeps just the open path instead of a whole tree. As
 * subtrees join, each leaf collects its siblings' hashes, so its merkle path is complete at the
 * root. Additions come first, then Finalize, then GetSpendData, which asserts that order.
 */
#include "script/taproot_builder.h"

#include "util/check.h"

#include <algorithm>
#include <variant>

namespace {

bool IsValidDepth(int depth)
{
    return depth >= 0 && static_cast<size_t>(depth) <= TAPROOT_CONTROL_MAX_NODE_COUNT;
}

/// Puts `node` at `depth` of the path being built, first joining it with every finished sibling on its way up.
/// Fails if a deeper subtree is still open or the root would get a sibling.
template <typename Node, typename JoinFn>
bool PlaceOnBranch(std::vector<std::optional<Node>>& branch, Node node, size_t depth, JoinFn join)
{
    // Past this test `depth` is the last entry or lies beyond the end, so pop_back below removes
    // the very entry that was just joined.
    if (depth + 1 < branch.size()) return false;
    // With depths 1, 2, 2 the first two nodes wait at 1 and 2. The third joins the one at 2, the
    // result joins the one at 1, and the root lands in entry 0. Depths 2, 1 fail above, because
    // the node at 2 still lacks its sibling.
    for (; depth < branch.size() && branch[depth]; --depth) {
        if (depth == 0) return false;
        node = join(std::move(node), std::move(*branch[depth]));
        branch.pop_back();
    }
    branch.resize(depth + 1);
    branch[depth] = std::move(node);
    return true;
}

/// The last entry of a branch is always present, so a branch of one entry holds the root.
bool IsWholeTree(const auto& branch)
{
    return branch.size() <= 1;
}

} // namespace

void TaprootSpendData::Merge(TaprootSpendData other)
{
    if (internal_key.IsNull()) internal_key = other.internal_key;
    if (merkle_root.IsNull()) merkle_root = other.merkle_root;
    for (auto& [leaf, control_blocks] : other.scripts) {
        // The new blocks are moved over and duplicates stay behind in `other`, which is this
        // method's own copy.
        scripts[leaf].merge(control_blocks);
    }
}

bool TaprootBuilder::ValidDepths(const std::vector<int>& depths)
{
    using Shape = std::monostate;
    std::vector<std::optional<Shape>> branch;
    for (const int depth : depths) {
        if (!IsValidDepth(depth)) return false;
        if (!PlaceOnBranch(branch, Shape{}, depth, [](Shape, Shape) { return Shape{}; })) return false;
    }
    return IsWholeTree(branch);
}

TaprootBuilder& TaprootBuilder::Add(int depth, std::span<const uint8_t> script, int leaf_version)
{
    // 0xc0 passes and 0xc1 does not, as the low bit is needed for the parity. Values above 0xff
    // fail too, so the cast below loses nothing.
    Assert((leaf_version & ~TAPROOT_LEAF_MASK) == 0);
    SubtreeInfo node{ComputeTapleafHash(static_cast<uint8_t>(leaf_version), script), {}};
    node.leaves.push_back({{script.begin(), script.end()}, leaf_version, {}});
    PlaceNode(std::move(node), depth);
    return *this;
}

TaprootBuilder& TaprootBuilder::AddOmitted(int depth, const uint256& hash)
{
    PlaceNode({hash, {}}, depth);
    return *this;
}

void TaprootBuilder::PlaceNode(SubtreeInfo&& node, int depth)
{
    if (!m_consistent) return;
    Assert(IsValidDepth(depth));
    m_consistent = PlaceOnBranch(m_branch, std::move(node), depth, JoinSubtrees);
}

TaprootBuilder::SubtreeInfo TaprootBuilder::JoinSubtrees(SubtreeInfo&& a, SubtreeInfo&& b)
{
    // Only the leaves are moved out of `a`, whose hash is still read below. PlaceOnBranch passes
    // the newer subtree as `a`, which puts newer leaves first.
    SubtreeInfo parent{ComputeTapbranchHash(a.hash, b.hash), std::move(a.leaves)};
    for (TrackedLeaf& leaf : parent.leaves) {
        leaf.merkle_branch.push_back(b.hash);
    }
    for (TrackedLeaf& leaf : b.leaves) {
        leaf.merkle_branch.push_back(a.hash);
        parent.leaves.push_back(std::move(leaf));
    }
    return parent;
}

bool TaprootBuilder::IsComplete() const
{
    return m_consistent && IsWholeTree(m_branch);
}

TaprootBuilder& TaprootBuilder::Finalize(const XOnlyPubKey& internal_key)
{
    Assert(IsComplete());
    m_internal_key = internal_key;
    // Without a tree the key is tweaked with no merkle root. A lone omitted hash counts as a tree.
    const auto tweaked{internal_key.CreateTapTweak(HasScripts() ? &m_branch[0]->hash : nullptr)};
    std::tie(m_output_key, m_output_parity) = *Assert(tweaked);
    return *this;
}

WitnessV1Taproot TaprootBuilder::GetOutput() const
{
    return WitnessV1Taproot{m_output_key};
}

TaprootSpendData TaprootBuilder::GetSpendData() const
{
    Assert(IsComplete());
    Assert(m_output_key.IsFullyValid());
    TaprootSpendData spenddata;
    spenddata.internal_key = m_internal_key;
    if (!HasScripts()) return spenddata;

    spenddata.merkle_root = m_branch[0]->hash;
    for (const TrackedLeaf& leaf : m_branch[0]->leaves) {
        std::vector<uint8_t> control(TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * leaf.merkle_branch.size());
        // The version's low bit is clear, so 0xc0 with a parity of 1 gives 0xc1.
        control[0] = static_cast<uint8_t>(leaf.leaf_version | m_output_parity);
        auto next{std::ranges::copy(m_internal_key, control.begin() + 1).out};
        for (const uint256& sibling : leaf.merkle_branch) {
            next = std::ranges::copy(sibling, next).out;
        }
        spenddata.scripts[{leaf.script, leaf.leaf_version}].insert(std::move(control));
    }
    return spenddata;
}

std::vector<std::tuple<uint8_t, uint8_t, std::vector<uint8_t>>> TaprootBuilder::GetLeafList() const
{
    Assert(IsComplete());
    std::vector<std::tuple<uint8_t, uint8_t, std::vector<uint8_t>>> list;
    if (!HasScripts()) return list;
    for (const TrackedLeaf& leaf : m_branch[0]->leaves) {
        // This bound also lets the depth fit the uint8_t that stores it.
        Assert(leaf.merkle_branch.size() <= TAPROOT_CONTROL_MAX_NODE_COUNT);
        list.emplace_back(leaf.merkle_branch.size(), leaf.leaf_version, leaf.script);
    }
    return list;
}
