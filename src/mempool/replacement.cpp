/*
 * Holds the rules for replacing pool transactions: whether one is open to replacement, and whether
 * a newcomer may take the place of those it conflicts with. The checks return nothing when passed
 * and otherwise the reason for refusal. `CollectReplacedEntries` widens the direct conflicts to
 * everything that would leave with them.
 */
#include "mempool/replacement.h"

#include "mempool/change_set.h"
#include "mempool/saturation.h"
#include "primitives/replaceability.h"
#include "util/format.h"
#include "util/money_text.h"

// The transaction's own signal settles the matter even if it is not in the pool. Without an entry
// its ancestors cannot be looked up, hence UNKNOWN rather than FINAL.
RBFTransactionState IsRBFOptIn(const CTransaction& tx, const CTxMemPool& pool)
{
    if (SignalsReplaceByFee(tx)) return RBFTransactionState::REPLACEABLE;
    const CTxMemPool::txiter entry{pool.GetEntry(tx.GetHash())};
    if (!entry) return RBFTransactionState::UNKNOWN;
    for (const CTxMemPool::txiter ancestor : pool.CalculateMemPoolAncestors(*entry)) {
        if (SignalsReplaceByFee(ancestor->GetTx())) return RBFTransactionState::REPLACEABLE;
    }
    return RBFTransactionState::FINAL;
}

RBFTransactionState IsRBFOptInWithoutMempool(const CTransaction& tx)
{
    return SignalsReplaceByFee(tx) ? RBFTransactionState::REPLACEABLE : RBFTransactionState::UNKNOWN;
}

// A replacement evicts its conflicts, so one that descends from a conflict would lose its own
// inputs.
std::optional<std::string> FindConflictingAncestor(const CTxMemPool::setEntries& ancestors,
                                                   const std::set<Txid>& direct_conflicts, const Txid& txid)
{
    for (const CTxMemPool::txiter ancestor : ancestors) {
        if (direct_conflicts.contains(ancestor->GetTxid())) {
            return strprintf("%s spends conflicting transaction %s", txid.ToString(), ancestor->GetTxid().ToString());
        }
    }
    return std::nullopt;
}

std::optional<std::string> CollectReplacedEntries(const CTransaction& tx, const CTxMemPool& pool,
                                                  const CTxMemPool::setEntries& direct_conflicts,
                                                  CTxMemPool::setEntries& all_conflicts)
{
    // Counted before any descendants are gathered, which bounds the work; a refusal leaves
    // `all_conflicts` untouched.
    const size_t cluster_count{pool.GetDistinctClusterCount(direct_conflicts)};
    if (cluster_count > MAX_REPLACEMENT_CLUSTERS) {
        return strprintf("rejecting replacement %s; too many conflicting clusters (%u > %d)", tx.GetHash().ToString(),
                         cluster_count, MAX_REPLACEMENT_CLUSTERS);
    }
    for (const CTxMemPool::txiter conflict : direct_conflicts)
        pool.CalculateDescendants(conflict, all_conflicts);
    return std::nullopt;
}

// Equal fees pass the first test, but the surplus must then pay for the replacement's own relay.
// With 1000 replaced, 200 vbytes and a rate of 1000 per kvB, 200 more is required: 1200 passes,
// 1199 does not.
std::optional<std::string> CheckReplacementFees(CAmount replaced_fees, CAmount replacement_fees,
                                                int32_t replacement_vsize, const CFeeRate& relay_rate, const Txid& txid)
{
    if (replacement_fees < replaced_fees) {
        return strprintf("rejecting replacement %s, less fees than conflicting txs; %s < %s", txid.ToString(),
                         FormatAmount(replacement_fees), FormatAmount(replaced_fees));
    }
    // Subtracting a far negative `replaced_fees` could overflow `CAmount`, so the difference is
    // taken in the wide type.
    const auto additional{Saturate<CAmount>(WideInt{replacement_fees} - replaced_fees)};
    const CAmount required{relay_rate.GetFee(replacement_vsize)};
    if (additional < required) {
        return strprintf("rejecting replacement %s, not enough additional fees to relay; %s < %s", txid.ToString(),
                         FormatAmount(additional), FormatAmount(required));
    }
    return std::nullopt;
}

std::optional<std::pair<DiagramCheckFailure, std::string>> CheckDiagramImprovement(CTxMemPool::ChangeSet& changes)
{
    const auto diagrams{changes.CalculateChunksForRBF()};
    if (!diagrams) return {{DiagramCheckFailure::NOT_CALCULABLE, diagrams.error().untranslated}};
    const auto& [before, after]{*diagrams};
    // Only a strictly better diagram passes; equal ones, and those where neither is better
    // throughout, are refused.
    if (std::is_gt(CompareFeeDiagrams(after, before))) return std::nullopt;
    return {{DiagramCheckFailure::NOT_IMPROVED, "insufficient feerate: does not improve feerate diagram"}};
}
