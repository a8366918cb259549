/*
 * Derives the fees and sizes of an entry from its stored weight, signature operation cost and
 * modified fee. Sizes are worked out on each call, so they follow `g_bytes_per_sigop`, and are
 * capped so that the graph can sum them.
 */
#include "mempool/entry.h"

#include "consensus/chain.h"
#include "consensus/weight.h"
#include "mempool/saturation.h"
#include "policy/policy.h"
#include "primitives/transaction_memory.h"
#include "util/overflow.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

/// Lets the sizes of a full cluster be summed in 32 bits, whatever a signature operation is charged.
constexpr int64_t MAX_GRAPH_SIZE{std::numeric_limits<int32_t>::max() / MAX_CLUSTER_COUNT_LIMIT};
static_assert(MAX_GRAPH_SIZE > MAX_BLOCK_WEIGHT);

} // namespace

// `tx` must not be null. The usage and the weight are read through `m_tx`, which must therefore
// stay declared before them.
CTxMemPoolEntry::CTxMemPoolEntry(CTransactionRef tx, CAmount fee, int64_t time, uint32_t entry_height,
                                 uint64_t entry_sequence, bool spends_coinbase, int64_t sigop_cost,
                                 const LockPoints& lock_points)
    : m_tx{std::move(tx)},
      m_fee{fee},
      m_usage{TransactionMemoryUsage(*m_tx)},
      m_time{time},
      m_entry_sequence{entry_sequence},
      m_sigop_cost{sigop_cost},
      m_weight{GetTransactionWeight(*m_tx)},
      m_entry_height{entry_height},
      m_spends_coinbase{spends_coinbase},
      m_modified_fee{fee},
      m_lock_points{lock_points}
{}

CAmount CTxMemPoolEntry::GetBoundedFee() const
{
    return BoundFee(m_modified_fee);
}

int32_t CTxMemPoolEntry::GetAdjustedWeight() const
{
    const int64_t weight{GetSigOpsAdjustedWeight(m_weight, m_sigop_cost, g_bytes_per_sigop)};
    return static_cast<int32_t>(std::min(weight, MAX_GRAPH_SIZE));
}

int32_t CTxMemPoolEntry::GetTxSize() const
{
    // Rounds up: with a scale factor of 4, an adjusted weight of 561 gives 141.
    return CeilDiv(GetAdjustedWeight(), WITNESS_SCALE_FACTOR);
}

MempoolEntryInfo CTxMemPoolEntry::GetInfo() const
{
    return {.tx = m_tx,
            .time = GetTime(),
            .fee = m_fee,
            .vsize = GetTxSize(),
            .fee_delta = Saturate<CAmount>(WideInt{m_modified_fee} - m_fee)};
}

void CTxMemPoolEntry::UpdateModifiedFee(CAmount delta) const
{
    // Once the sum hits a limit, the opposite delta does not undo it: from 10 below the maximum,
    // +100 stops at the maximum, and -100 then ends 100 below it.
    m_modified_fee = SaturatingAdd(m_modified_fee, delta);
}

bool TestLockPointValidity(const CChain& active_chain, const LockPoints& lock_points)
{
    return !lock_points.max_input_block || active_chain.Contains(lock_points.max_input_block);
}
