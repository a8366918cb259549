#pragma once

#include "kernel/cs_main.h"
#include "mining/block_template.h"
#include "mining/mining_options.h"
#include "util/amount.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class CBlockIndex;
class Chainstate;
class ChainstateManager;
class CTxMemPool;
class CTxMemPoolEntry;

namespace node {

/// Builds block templates on the tip, taking the mempool's chunks in mining order until the block is full or the rest
/// pay too little. The work depends on the size of the block, not on that of the pool. For one thread at a time.
class BlockAssembler
{
public:
    /// `mempool` may be null. Throws `std::runtime_error` if no block can be built with these options.
    BlockAssembler(Chainstate& chainstate, const CTxMemPool* mempool, MiningOptions options);

    /// Takes `cs_main` and then the pool's lock. Throws `std::runtime_error` if the template fails its check.
    std::unique_ptr<CBlockTemplate> CreateNewBlock();

    /// Of the last template that anyone has built. The weight includes the reserve; the count leaves out the coinbase.
    static inline std::optional<uint64_t> m_last_block_tx_count GUARDED_BY(cs_main);
    static inline std::optional<uint64_t> m_last_block_weight GUARDED_BY(cs_main);

private:
    using Chunk = std::span<const CTxMemPoolEntry* const>;

    void resetBlock(const CBlockIndex& prev);
    void addChunks(const CTxMemPool& pool);
    bool TestChunkBlockLimits(Chunk chunk) const;
    bool TestChunkTransactions(Chunk chunk) const;
    void AddToBlock(const CTxMemPoolEntry& entry);
    void AddCoinbase(const CBlockIndex& prev);
    void FillHeader(const CBlockIndex& prev);
    void CheckTemplate() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    Chainstate& m_chainstate;
    const ChainstateManager& m_chainman;
    /// Null if the options leave the mempool out.
    const CTxMemPool* const m_mempool;
    /// With every optional field filled in.
    const MiningOptions m_options;

    std::unique_ptr<CBlockTemplate> m_template;
    int nHeight{0};
    /// The time against which lock times are judged.
    int64_t m_lock_time_cutoff{0};
    /// These two start at what is reserved for the coinbase.
    uint64_t m_block_weight{0};
    uint64_t m_block_sigops_cost{0};
    uint64_t m_block_tx_count{0};
    CAmount m_fees{0};
};

/// Puts a miner's coinbase and header fields into a template's block, and computes the merkle root.
void CompleteBlockWithCoinbase(CBlock& block, CTransactionRef coinbase, uint32_t version, uint32_t time,
                               uint32_t nonce);

/// Renews the witness commitment and the merkle root of a block whose transactions have been changed.
/// Throws `std::out_of_range` if it has none.
void RegenerateWitnessCommitment(CBlock& block, ChainstateManager& chainman);

} // namespace node
