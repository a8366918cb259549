#pragma once

#include "primitives/pure_header.h"
#include "primitives/transaction.h"
#include "serialize/serialize.h"
#include "util/uint256.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class CBlockHeader;

namespace Consensus {
struct Params;
} // namespace Consensus

/// Marks the place of the chain merkle root in a parent coinbase.
inline constexpr std::array<unsigned char, 4> MERGED_MINING_HEADER{0xfa, 0xbe, 'm', 'm'};

/// Proof that work done on a block of another chain, the parent, was also done for one of our blocks.
///
/// Our block's hash is a leaf of the chain merkle tree, which has a slot for each chain being mined along. The root of
/// that tree stands in the parent's coinbase, and that coinbase is the first leaf under the parent header's merkle
/// root. A proof is not changed once a header that holds it has been shared.
class CAuxPow
{
public:
    static constexpr size_t MAX_CHAIN_BRANCH_LENGTH{30};

    CTransactionRef m_parent_coinbase;
    /// From the parent's coinbase up to the parent's merkle root.
    std::vector<uint256> m_merkle_branch;
    /// From our block's hash up to the root in the parent's coinbase.
    std::vector<uint256> m_chain_merkle_branch;
    int32_t m_chain_index{0};
    CPureBlockHeader m_parent_block;

    CAuxPow() = default;
    explicit CAuxPow(CTransactionRef parent_coinbase) : m_parent_coinbase{std::move(parent_coinbase)} {}

    // The format has room for the parent's hash and the coinbase's position. Both are implied, so they are written as
    // zero and ignored. The coinbase keeps its witness whatever the stream's own parameters are.
    void Serialize(auto& stream) const
    {
        SerializeMany(stream, WITH_WITNESS(m_parent_coinbase), uint256{}, m_merkle_branch, int32_t{0},
                      m_chain_merkle_branch, m_chain_index, m_parent_block);
    }

    void Unserialize(auto& stream)
    {
        UnserializeMany(stream, WITH_WITNESS(m_parent_coinbase), uint256{}, m_merkle_branch, int32_t{0},
                        m_chain_merkle_branch, m_chain_index, m_parent_block);
    }

    /// Whether the parent header commits to `block_hash`, in the only slot open to `chain_id`. Logs why if not.
    /// Whether the parent header has enough work is for the caller to check.
    [[nodiscard]] bool check(const uint256& block_hash, int32_t chain_id, const Consensus::Params& params) const;

    /// The root reached from `leaf` at position `index` through `branch`; zero for the index -1.
    static uint256 CheckMerkleBranch(uint256 leaf, std::span<const uint256> branch, int32_t index);

    /// The slot of a chain in a tree of the given height, below 32. Fixing it keeps one parent block from vouching for
    /// two blocks of the same chain.
    static int32_t ExpectedChainIndex(uint32_t nonce, int32_t chain_id, unsigned height);

    /// The smallest proof for `header`, whose merged-mining flag must be set. The parent has no work yet.
    static std::unique_ptr<CAuxPow> createAuxPow(const CPureBlockHeader& header);

    /// Flags `header`, attaches the smallest proof, and returns that proof's parent header for the caller to mine.
    static CPureBlockHeader& initAuxPow(CBlockHeader& header);
};
