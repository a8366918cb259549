/*
 * Computes the hashes of a taproot script tree, from a leaf through its branches up to the root
 * that an output key commits to.
 */
#include "script/taproot.h"

#include "crypto/hash_writer.h"
#include "util/check.h"

#include <algorithm>

uint256 ComputeTapleafHash(uint8_t leaf_version, std::span<const uint8_t> script)
{
    static const HashWriter TAPLEAF_PREFIX{TaggedHash("TapLeaf")};
    HashWriter writer{TAPLEAF_PREFIX};
    writer << leaf_version;
    WriteCompactSize(writer, script.size());
    return (writer << script).GetSHA256();
}

uint256 ComputeTapbranchHash(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    static const HashWriter TAPBRANCH_PREFIX{TaggedHash("TapBranch")};
    // The smaller hash goes first, so a merkle path need not say on which side each sibling lies.
    if (!std::ranges::lexicographical_compare(a, b)) std::swap(a, b);
    return (HashWriter{TAPBRANCH_PREFIX} << a << b).GetSHA256();
}

uint256 ComputeTaprootMerkleRoot(std::span<const uint8_t> control, const uint256& tapleaf_hash)
{
    Assert(IsValidControlBlockSize(control.size()));
    uint256 node{tapleaf_hash};
    // A 97-byte control block has siblings at 33 and 65. A 33-byte one has none, and the leaf hash
    // is the root.
    for (size_t pos{TAPROOT_CONTROL_BASE_SIZE}; pos < control.size(); pos += TAPROOT_CONTROL_NODE_SIZE) {
        node = ComputeTapbranchHash(node, control.subspan(pos, TAPROOT_CONTROL_NODE_SIZE));
    }
    return node;
}
