/*
 * Finds out which transactions a block at a given rate would leave behind, by mining a copy of
 * them until the best package pays too little. A constructor fills the entry and descendant maps,
 * and a calculation then runs BuildMockBlock, which uses the entries up. What stays in the entry
 * map, with totals reduced to unmined ancestors, is the input for the bump fees.
 */
#include "mining/mini_miner.h"

#include "mempool/mempool.h"
#include "util/check.h"
#include "util/fee_frac.h"

#include <algorithm>
#include <utility>

namespace {

/// The worse of the transaction's own rate and that of its package: a rich parent does not help a poor child.
ByRatioThenSize Score(const MiniMinerEntry& entry)
{
    // A child of 100 vbytes paying 100 whose parent of 100 vbytes pays 900 scores 1 per vbyte, not
    // the 5 of its package.
    return std::min(ByRatioThenSize{{entry.fee_with_ancestors, static_cast<int32_t>(entry.vsize_with_ancestors)}},
                    ByRatioThenSize{{entry.fee_individual, static_cast<int32_t>(entry.vsize_individual)}});
}

/// What `fee` lacks to pay for `vsize` at the target rate; negative if it pays more.
CAmount Shortfall(const CFeeRate& target, CAmount fee, int64_t vsize)
{
    return target.GetFee(static_cast<int32_t>(vsize)) - fee;
}

CAmount PackageShortfall(const CFeeRate& target, const MiniMinerEntry& entry)
{
    return Shortfall(target, entry.fee_with_ancestors, entry.vsize_with_ancestors);
}

CAmount BumpFee(const CFeeRate& target, const MiniMinerEntry& entry)
{
    // At a target of 10 per vbyte, a child of 100 vbytes paying 1500 over an unmined parent of 100
    // paying 100 has shortfalls of -500 and 2000 - 1600 = 400, so it needs 400.
    return std::max(Shortfall(target, entry.fee_individual, entry.vsize_individual), PackageShortfall(target, entry));
}

} // namespace

MiniMiner::MiniMiner(const CTxMemPool& mempool, const std::vector<COutPoint>& outpoints)
    : m_requested_outpoints{outpoints}
{
    LOCK(mempool.cs);
    std::set<Txid> unconfirmed;
    CTxMemPool::setEntries to_be_replaced;
    for (const COutPoint& outpoint : outpoints) {
        if (!mempool.exists(outpoint.hash)) continue;
        unconfirmed.insert(outpoint.hash);
        if (const CTransaction * spender{mempool.GetConflictTx(outpoint)}) {
            mempool.CalculateDescendants(Assert(mempool.GetEntry(spender->GetHash())), to_be_replaced);
        }
    }
    // The ready flag stays true here, so each requested outpoint later gets a bump fee of 0 rather
    // than no answer.
    if (unconfirmed.empty()) return;

    std::vector<CTxMemPool::txiter> kept{mempool.GatherClusters(std::vector(unconfirmed.begin(), unconfirmed.end()))};
    // Tested before the erasure, because only an empty result of the gathering means failure.
    m_ready_to_calculate = !kept.empty();
    std::erase_if(kept, [&](CTxMemPool::txiter entry) { return to_be_replaced.contains(entry); });

    for (const CTxMemPool::txiter entry : kept) {
        m_entries_by_txid[entry->GetTxid()] = {.tx = entry->GetSharedTx(),
                                               .vsize_individual = entry->GetTxSize(),
                                               .fee_individual = entry->GetBoundedFee()};
    }
    // The totals are summed here, from bounded fees, so that taking an ancestor out of them again is exact.
    for (const CTxMemPool::txiter entry : kept) {
        CTxMemPool::setEntries descendants;
        mempool.CalculateDescendants(entry, descendants);
        // Each entry adds itself to the totals of its descendants and to its own: a parent of 200
        // vbytes and its child of 100 end with 200 and 300.
        for (const CTxMemPool::txiter descendant : descendants) {
            if (to_be_replaced.contains(descendant)) continue;
            m_descendant_set_by_txid[entry->GetTxid()].insert(descendant->GetTxid());
            MiniMinerEntry& copy{m_entries_by_txid.at(descendant->GetTxid())};
            copy.vsize_with_ancestors += entry->GetTxSize();
            copy.fee_with_ancestors += entry->GetBoundedFee();
        }
    }
}

MiniMiner::MiniMiner(const std::vector<MiniMinerEntry>& entries, const std::map<Txid, std::set<Txid>>& descendants)
    : m_descendant_set_by_txid{descendants}
{
    for (const MiniMinerEntry& entry : entries) {
        m_entries_by_txid.emplace(entry.tx->GetHash(), entry);
        // RemoveAncestorPackage looks the set up with `at`, so an entry without one makes the
        // object refuse to answer.
        if (!descendants.contains(entry.tx->GetHash())) m_ready_to_calculate = false;
    }
    const auto is_entry{[this](const Txid& txid) { return m_entries_by_txid.contains(txid); }};
    for (const auto& [txid, members] : descendants) {
        if (members.empty() || !std::ranges::all_of(members, is_entry)) m_ready_to_calculate = false;
    }
}

bool MiniMiner::BuildMockBlock(const std::optional<CFeeRate>& target)
{
    if (!std::exchange(m_ready_to_calculate, false)) return false;

    for (uint32_t position{0}; !m_entries_by_txid.empty(); ++position) {
        // Of equal scores this finds the first, which has the smallest txid.
        const auto& [best_txid, best]{
            *std::ranges::max_element(m_entries_by_txid, {}, [](const auto& item) { return Score(item.second); })};
        // A package paying exactly the target is still mined. Without a target the loop ends when
        // no entry is left.
        if (target && PackageShortfall(*target, best) > 0) break;

        const std::set<Txid> package{CollectAncestorPackage({best_txid})};
        for (const Txid& txid : package)
            m_inclusion_order.emplace(txid, position);
        // This comes last because it destroys the map node that `best_txid` and `best` refer to.
        RemoveAncestorPackage(package);
    }
    return true;
}

std::set<Txid> MiniMiner::CollectAncestorPackage(std::vector<Txid> txids) const
{
    std::set<Txid> package;
    while (!txids.empty()) {
        const auto found{m_entries_by_txid.find(txids.back())};
        txids.pop_back();
        // A transaction without an entry is not waiting to be mined, which ends that path; a
        // failed insert means that another path got here first.
        if (found == m_entries_by_txid.end() || !package.insert(found->first).second) continue;
        for (const CTxIn& input : found->second.tx->vin)
            txids.push_back(input.prevout.hash);
    }
    return package;
}

void MiniMiner::RemoveAncestorPackage(const std::set<Txid>& package)
{
    for (const Txid& txid : package) {
        // The entry leaves the map first, so the loop skips it in its own descendant set, yet its
        // size and fee stay at hand. Mining a parent of 200 vbytes takes its child's total from
        // 300 to 100.
        const auto mined{m_entries_by_txid.extract(txid)};
        for (const Txid& descendant_txid : m_descendant_set_by_txid.at(txid)) {
            const auto descendant{m_entries_by_txid.find(descendant_txid)};
            if (descendant == m_entries_by_txid.end()) continue;
            descendant->second.vsize_with_ancestors -= mined.mapped().vsize_individual;
            descendant->second.fee_with_ancestors -= mined.mapped().fee_individual;
        }
    }
}

std::map<COutPoint, CAmount> MiniMiner::CalculateBumpFees(const CFeeRate& target)
{
    if (!BuildMockBlock(target)) return {};
    std::map<COutPoint, CAmount> bump_fees;
    for (const COutPoint& outpoint : m_requested_outpoints) {
        // A transaction that is not left over is confirmed, is to be replaced, or pays enough.
        const auto unmined{m_entries_by_txid.find(outpoint.hash)};
        bump_fees.emplace(outpoint, unmined == m_entries_by_txid.end() ? 0 : BumpFee(target, unmined->second));
    }
    return bump_fees;
}

std::optional<CAmount> MiniMiner::CalculateTotalBumpFees(const CFeeRate& target)
{
    if (!BuildMockBlock(target)) return std::nullopt;
    std::vector<Txid> requested;
    for (const COutPoint& outpoint : m_requested_outpoints)
        requested.push_back(outpoint.hash);

    CAmount fee{0};
    int64_t vsize{0};
    // Two children of 100 vbytes paying 100 each over a shared parent of 100 paying nothing need
    // 3000 - 200 = 2800 at 10 per vbyte, against 1900 each when taken alone.
    for (const Txid& txid : CollectAncestorPackage(std::move(requested))) {
        const MiniMinerEntry& entry{m_entries_by_txid.at(txid)};
        fee += entry.fee_individual;
        vsize += entry.vsize_individual;
    }
    return Shortfall(target, fee, vsize);
}

std::map<Txid, uint32_t> MiniMiner::Linearize()
{
    if (!BuildMockBlock(std::nullopt)) return {};
    return m_inclusion_order;
}
