#pragma once

#include "consensus/tx_verify.h"
#include "mempool/graph/tx_graph.h"
#include "mempool/transaction_info.h"
#include "primitives/transaction.h"
#include "util/amount.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

class CChain;

/// What the mempool keeps of one transaction. It is also that transaction's handle in the pool's graph, so destroying
/// it takes the transaction out of there. Read it only under the pool's lock.
class CTxMemPoolEntry final : public TxGraph::Ref
{
public:
    CTxMemPoolEntry(CTransactionRef tx, CAmount fee, int64_t time, uint32_t entry_height, uint64_t entry_sequence,
                    bool spends_coinbase, int64_t sigop_cost, const LockPoints& lock_points);
    CTxMemPoolEntry(CTxMemPoolEntry&&) = delete;

    const CTransaction& GetTx() const { return *m_tx; }
    const CTransactionRef& GetSharedTx() const { return m_tx; }
    const Txid& GetTxid() const { return m_tx->GetHash(); }
    const Wtxid& GetWtxid() const { return m_tx->GetWitnessHash(); }

    /// What the transaction really pays.
    CAmount GetFee() const { return m_fee; }
    /// That plus the prioritisation delta. It may be any 64-bit value, so sums of it must saturate.
    CAmount GetModifiedFee() const { return m_modified_fee; }
    /// The modified fee as the graph has it: cut to a range that holds every amount of money, and in which thousands
    /// can be summed without overflow.
    CAmount GetBoundedFee() const;

    int32_t GetTxWeight() const { return m_weight; }
    /// The weight, or what the signature operations are charged as if that is more. This is the size in the graph.
    int32_t GetAdjustedWeight() const;
    /// The adjusted weight in virtual bytes.
    int32_t GetTxSize() const;
    int64_t GetSigOpCost() const { return m_sigop_cost; }
    size_t DynamicMemoryUsage() const { return m_usage; }

    /// The time, the height of the tip and the pool's sequence number when the transaction was accepted. The number is
    /// 0 for one that came back from a disconnected block.
    std::chrono::seconds GetTime() const { return std::chrono::seconds{m_time}; }
    uint32_t GetHeight() const { return m_entry_height; }
    uint64_t GetSequence() const { return m_entry_sequence; }

    bool GetSpendsCoinbase() const { return m_spends_coinbase; }
    const LockPoints& GetLockPoints() const { return m_lock_points; }
    MempoolEntryInfo GetInfo() const;

    /// The caller passes the new fee on to the graph.
    void UpdateModifiedFee(CAmount delta) const;
    void UpdateLockPoints(const LockPoints& lock_points) const { m_lock_points = lock_points; }

private:
    friend class CTxMemPool;

    const CTransactionRef m_tx;
    const CAmount m_fee;
    const size_t m_usage;
    const int64_t m_time;
    const uint64_t m_entry_sequence;
    const int64_t m_sigop_cost;
    const int32_t m_weight;
    const uint32_t m_entry_height;
    const bool m_spends_coinbase;

    // Entries are elements of a set, and so constant. No index depends on these.
    mutable CAmount m_modified_fee;
    mutable LockPoints m_lock_points;
    /// The position in the pool's unordered list of entries.
    mutable size_t m_random_index{0};
};

/// The entry behind a handle that the pool's graph has returned.
inline const CTxMemPoolEntry* EntryOf(const TxGraph::Ref* ref)
{
    return static_cast<const CTxMemPoolEntry*>(ref);
}

/// Whether the block that `lock_points` were worked out from, if there is one, is still in the chain.
bool TestLockPointValidity(const CChain& active_chain, const LockPoints& lock_points);
