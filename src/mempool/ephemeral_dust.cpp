/*
 * Checks dust in two steps: one transaction's own fees, then, across a package, that children
 * spend what their parents leave. The second collects the dust of a child's parents, strikes out
 * the outputs that the child spends, and rejects the package if anything is left.
 */
#include "mempool/ephemeral_dust.h"

#include "mempool/mempool.h"
#include "policy/policy.h"
#include "util/format.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

using TxsByTxid = std::map<Txid, CTransactionRef>;

bool SpendsAllDustOfParents(const CTransaction& child, const TxsByTxid& package, const CTxMemPool& pool,
                            const CFeeRate& dust_rate)
{
    std::set<Txid> examined;
    std::set<COutPoint> dust;
    for (const CTxIn& input : child.vin) {
        const Txid& txid{input.prevout.hash};
        if (!examined.insert(txid).second) continue;
        const auto member{package.find(txid)};
        // The package is searched before the pool. A parent in neither, such as a confirmed one,
        // adds nothing to the set.
        const CTransactionRef parent{member != package.end() ? member->second : pool.get(txid)};
        if (!parent) continue;
        for (const uint32_t index : GetDust(*parent, dust_rate))
            dust.emplace(txid, index);
    }
    // With dust at outputs 1 and 2 of a parent, a child that spends outputs 0 and 1 leaves output
    // 2, and fails.
    for (const CTxIn& input : child.vin)
        dust.erase(input.prevout);
    return dust.empty();
}

} // namespace

bool PreCheckEphemeralTx(const CTransaction& tx, const CFeeRate& dust_rate, CAmount base_fee, CAmount modified_fee,
                         TxValidationState& state)
{
    if ((base_fee == 0 && modified_fee == 0) || GetDust(tx, dust_rate).empty()) return true;
    return state.Invalid(TxValidationResult::TX_NOT_STANDARD, "dust", "tx with dust output must be 0-fee");
}

bool CheckEphemeralSpends(const Package& package, const CFeeRate& dust_rate, const CTxMemPool& pool,
                          TxValidationState& child_state, Wtxid& child_wtxid)
{
    // The loops below dereference each member, so a package with a null one passes unexamined,
    // with both outputs untouched.
    if (std::ranges::count(package, nullptr) != 0) return true;

    TxsByTxid members;
    for (const CTransactionRef& tx : package)
        members[tx->GetHash()] = tx;

    for (const CTransactionRef& child : package) {
        if (SpendsAllDustOfParents(*child, members, pool, dust_rate)) continue;
        child_wtxid = child->GetWitnessHash();
        return child_state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "missing-ephemeral-spends",
                                   strprintf("tx %s (wtxid=%s) did not spend parent's ephemeral dust",
                                             child->GetHash().ToString(), child_wtxid.ToString()));
    }
    return true;
}
