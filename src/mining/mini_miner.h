#pragma once

#include "policy/fee_rate.h"
#include "primitives/transaction.h"
#include "util/amount.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

class CTxMemPool;

/// The mini miner's copy of an unconfirmed transaction. The fees include prioritisation.
struct MiniMinerEntry {
    CTransactionRef tx;
    int64_t vsize_individual{0};
    /// The totals count the transaction itself and those of its ancestors that have not been mined yet.
    int64_t vsize_with_ancestors{0};
    CAmount fee_individual{0};
    CAmount fee_with_ancestors{0};
};

/// Works out what it costs to spend unconfirmed outputs at a fee rate: the bump fee that lifts to that rate those of
/// their transactions and ancestors which would not be mined at it anyway. To find them it mines a copy of the
/// clusters concerned, the best ancestor package first.
///
/// An object answers one question. After that, or if it could not be set up, its answers are empty.
class MiniMiner
{
public:
    /// Copies what it needs under the pool's lock, and fails if that is too much. Whatever spends one of `outpoints`
    /// already is about to be replaced, and is left out with its descendants.
    MiniMiner(const CTxMemPool& mempool, const std::vector<COutPoint>& outpoints);

    /// Works on the given entries. Each needs a set of descendants, itself among them, that are all entries too.
    MiniMiner(const std::vector<MiniMinerEntry>& entries, const std::map<Txid, std::set<Txid>>& descendants);

    /// The bump fee of each outpoint if it alone were spent.
    std::map<COutPoint, CAmount> CalculateBumpFees(const CFeeRate& target);

    /// The bump fee for spending all of them, which counts a shared ancestor once.
    std::optional<CAmount> CalculateTotalBumpFees(const CFeeRate& target);

    /// Mines everything, and gives each transaction the number of its package, counting from 0.
    std::map<Txid, uint32_t> Linearize();

private:
    /// Mines packages until the best one pays less than `target`. False if the object cannot answer.
    bool BuildMockBlock(const std::optional<CFeeRate>& target);
    /// Those of the given transactions that are still unmined, with their unmined ancestors.
    std::set<Txid> CollectAncestorPackage(std::vector<Txid> txids) const;
    void RemoveAncestorPackage(const std::set<Txid>& package);

    bool m_ready_to_calculate{true};
    std::vector<COutPoint> m_requested_outpoints;
    /// The transactions that have not been mined.
    std::map<Txid, MiniMinerEntry> m_entries_by_txid;
    /// Each set holds the transaction itself too.
    std::map<Txid, std::set<Txid>> m_descendant_set_by_txid;
    std::map<Txid, uint32_t> m_inclusion_order;
};
