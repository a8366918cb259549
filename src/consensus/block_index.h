#pragma once

#include "primitives/block.h"
#include "util/arith_uint256.h"
#include "util/uint256.h"

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Consensus {
struct Params;
} // namespace Consensus

/// The parts of `CBlockIndex::nStatus`, which is stored on disk.
enum BlockStatus : uint32_t {
    // The low bits hold a level of validity. Each level implies the ones before it.
    BLOCK_VALID_UNKNOWN = 0,
    BLOCK_VALID_TREE = 2,         ///< The header and those of all ancestors are valid.
    BLOCK_VALID_TRANSACTIONS = 3, ///< The body has arrived and passed the checks that need no coins.
    BLOCK_VALID_CHAIN = 4,        ///< Its inputs exist and cover its outputs.
    BLOCK_VALID_SCRIPTS = 5,      ///< Its scripts are valid.
    BLOCK_VALID_MASK = 7,

    BLOCK_HAVE_DATA = 8,
    BLOCK_HAVE_UNDO = 16,
    BLOCK_HAVE_MASK = BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO,

    BLOCK_FAILED_VALID = 32,
    /// Found only in old databases, on descendants of a failed block.
    BLOCK_FAILED_CHILD = 64,

    /// The body was received with witnesses enforced.
    BLOCK_OPT_WITNESS = 128,
};

/// Of chains with equal work the one with the lower sequence ID wins, so the best chain on disk stays the best.
inline constexpr int32_t SEQ_ID_BEST_CHAIN_FROM_DISK{0};
inline constexpr int32_t SEQ_ID_INIT_FROM_DISK{1};

/// One known header, as a node in the tree of all headers. The block manager owns the entries and never moves them.
/// The links, the height and the header fields are fixed once an entry is in the tree; `cs_main` guards the rest.
class CBlockIndex
{
public:
    /// The median time is taken over this many blocks.
    static constexpr int MEDIAN_TIME_SPAN{11};

    /// Points at the key under which the block manager keeps this entry.
    const uint256* phashBlock{nullptr};
    CBlockIndex* pprev{nullptr};
    /// A far ancestor, which makes searches logarithmic.
    CBlockIndex* pskip{nullptr};
    int nHeight{0};

    /// The number of the block file and of the undo file.
    int nFile{0};
    uint64_t nBlockDataPos{0};
    uint64_t nUndoDataPos{0};

    /// The work of this block and all its ancestors.
    arith_uint256 nChainWork;
    /// 0 until the body has been checked.
    uint32_t nTx{0};
    /// The transactions of this block and all its ancestors; 0 while that is unknown.
    uint64_t m_chain_tx_count{0};
    uint32_t nStatus{0};

    int32_t nVersion{0};
    uint256 hashMerkleRoot;
    uint32_t nTime{0};
    uint32_t nBits{0};
    uint32_t nNonce{0};

    /// The order in which bodies arrived.
    int32_t nSequenceId{SEQ_ID_INIT_FROM_DISK};
    /// The latest time of this block and all its ancestors.
    uint32_t nChainTimeMax{0};

    CBlockIndex() = default;
    explicit CBlockIndex(const CPureBlockHeader& header);

    uint256 GetBlockHash() const
    {
        assert(phashBlock != nullptr);
        return *phashBlock;
    }

    int64_t GetBlockTime() const { return nTime; }
    int64_t GetBlockTimeMax() const { return nChainTimeMax; }
    int64_t GetMedianTimePast() const;
    bool HaveNumChainTxs() const { return m_chain_tx_count != 0; }

    /// Whether the block has reached `level` and has not failed.
    bool IsValid(BlockStatus level) const
    {
        return !(nStatus & BLOCK_FAILED_VALID) && (nStatus & BLOCK_VALID_MASK) >= level;
    }

    /// Returns whether the level changed. It is never lowered, nor raised for a failed block.
    bool RaiseValidity(BlockStatus level);

    /// The 80 hashed bytes, which an entry always has at hand.
    CPureBlockHeader GetPureHeader() const;

    /// The header with its merged-mining proof. Entries do not keep proofs, so for a merged-mined block this asks
    /// `blocks.ReadHeader(header, entry)`, and gives nothing if the block is absent, pruned or unreadable.
    template <typename BlockReader>
    std::optional<CBlockHeader> GetBlockHeader(const BlockReader& blocks) const
    {
        CBlockHeader header{GetPureHeader(), nullptr};
        if (header.IsAuxpow() && !blocks.ReadHeader(header, *this)) return std::nullopt;
        return header;
    }

    /// Sets `pskip`. Call it once `pprev` and `nHeight` are set.
    void BuildSkip();
    /// The block at `height` on the way to genesis, which may be this one; null if there is no such height.
    CBlockIndex* GetAncestor(int height);
    const CBlockIndex* GetAncestor(int height) const;

    std::string ToString() const;

protected:
    // Entries are compared by address, so a copy is only ever wanted for a stored form.
    CBlockIndex(const CBlockIndex&) = default;
    CBlockIndex& operator=(const CBlockIndex&) = delete;
};

/// Both entries must descend from the same genesis entry.
const CBlockIndex* LastCommonAncestor(const CBlockIndex* a, const CBlockIndex* b);

/// The number of hashes that it takes on average to meet the compact target `bits`; 0 for an invalid target.
arith_uint256 GetBitsProof(uint32_t bits);
inline arith_uint256 GetBlockProof(const CBlockIndex& entry)
{
    return GetBitsProof(entry.nBits);
}

/// How many seconds of mining at the difficulty of `tip` lead from the work of `from` to that of `to`. Saturates.
int64_t GetBlockProofEquivalentTime(const CBlockIndex& to, const CBlockIndex& from, const CBlockIndex& tip,
                                    const Consensus::Params& params);

/// Hashes from `entry` back to genesis: twelve in a row, then at doubling distances. Empty for null.
std::vector<uint256> LocatorEntries(const CBlockIndex* entry);
CBlockLocator GetLocator(const CBlockIndex* entry);
