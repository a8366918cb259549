#pragma once

// The wallet's record of one transaction that involves it, and the states that the record passes through.

#include "keys/destination.h"
#include "primitives/transaction.h"
#include "serialize/serialize.h"
#include "util/amount.h"
#include "util/uint256.h"

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

class DataStream;

namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {

class CWallet;
class CWalletTx;
class WalletBatch;

/// In a block of the active chain, at this height and position. A height of -1 has not been looked up yet.
struct TxStateConfirmed {
    uint256 confirmed_block_hash;
    int confirmed_block_height;
    int confirmed_block_index;
};

/// In the node's mempool.
struct TxStateInMempool {
};

/// A transaction of this block spends one of its inputs. A height of -1 has not been looked up yet.
struct TxStateBlockConflicted {
    uint256 conflicting_block_hash;
    int conflicting_block_height;
};

/// Neither in a block nor in the mempool; `abandoned` when the user gave it up.
struct TxStateInactive {
    bool abandoned{false};
    /// Of an abandoned transaction, the deepest block of the wallet's chain that spends one of its inputs or an
    /// ancestor's, whose depth it counts as a conflicted one does; it stays given up when that block leaves. The
    /// state's own stored form keeps only that the transaction is given up: the block's hash is stored in a record of
    /// its own beside it (`WalletBatch::WriteAbandonedConflict`), which an earlier version passes over, and the
    /// wallet takes it back when it attaches to the chain, while that block is on the chain that it has processed.
    std::optional<TxStateBlockConflicted> conflict;
};

/// A stored state that means none of the others, kept exactly as it was read so that it is written back unchanged.
struct TxStateUnrecognized {
    uint256 block_hash;
    int index;
};

/// The order of the alternatives is part of the stored form: do not reorder them.
using TxState =
    std::variant<TxStateConfirmed, TxStateInMempool, TxStateBlockConflicted, TxStateInactive, TxStateUnrecognized>;

/// The states that chain events report.
using SyncTxState = std::variant<TxStateConfirmed, TxStateInMempool, TxStateInactive>;

TxState ToTxState(const SyncTxState& state);

/// The stored form of a state is a pair of a block hash and an index; heights are not stored.
uint256 TxStateSerializedBlockHash(const TxState& state);
/// The block stored beside the state of an abandoned transaction that a block conflicts: nothing for any other state.
std::optional<uint256> TxStateStoredConflict(const TxState& state);
int TxStateSerializedIndex(const TxState& state);
/// Maps a stored pair back to a state. A mempool state is stored as inactive and comes back so.
TxState TxStateInterpretSerialized(const uint256& block_hash, int index);
/// The log form of a state.
std::string TxStateString(const TxState& state);

/// A cached amount of a record: one slot for callers that avoid reused addresses, one for the others.
struct CachableAmount {
    std::optional<CAmount> m_avoid_reuse_value;
    std::optional<CAmount> m_all_value;

    void Reset()
    {
        m_avoid_reuse_value.reset();
        m_all_value.reset();
    }
    bool Has(bool avoid_reuse) const { return (avoid_reuse ? m_avoid_reuse_value : m_all_value).has_value(); }
    /// The slot must hold a value.
    CAmount Get(bool avoid_reuse) const;
    void Set(bool avoid_reuse, CAmount value) { (avoid_reuse ? m_avoid_reuse_value : m_all_value) = value; }
};

/// One payment that a transaction makes or receives, as history lists it.
struct COutputEntry {
    CTxDestination destination;
    CAmount amount;
    int vout;
};

/// A transaction that involves the wallet: every known witness form of it, its state, the user's notes and the cached
/// amounts. A record has no lock of its own: every access is under the owning wallet's `cs_wallet`, including the
/// caches that const readers fill.
class CWalletTx
{
public:
    enum AmountType { DEBIT, CREDIT, AMOUNTTYPE_ENUM_ELEMENTS };

    std::optional<std::string> m_from;
    std::optional<std::string> m_message;
    std::optional<std::string> m_comment;
    std::optional<std::string> m_comment_to;
    std::optional<Txid> m_replaces_txid;
    std::optional<Txid> m_replaced_by_txid;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_payment_requests;
    /// Node-clock seconds at which the store first saw the transaction.
    uint32_t m_time_received{0};
    /// The time that history shows; 0 while unset.
    uint32_t m_time_smart{0};
    mutable std::optional<bool> m_cached_from_me;
    /// -1 until the store gives the record its place.
    int64_t m_order_pos{-1};
    std::multimap<int64_t, CWalletTx*>::const_iterator m_order_it;

    mutable CachableAmount m_cached_amounts[AMOUNTTYPE_ENUM_ELEMENTS];
    /// No amount has been cached since the last `MarkDirty`.
    mutable bool m_cache_empty{true};
    mutable bool m_is_cache_change{false};
    mutable CAmount m_cached_change{0};

    TxState m_state;
    /// Mempool transactions that spend an input of this one. Not stored.
    std::set<Txid> m_mempool_conflicts;
    /// A version-3 child of this transaction that is in the mempool.
    std::optional<Txid> m_truc_child_in_mempool;

    /// Which of `m_txs` is the one that the record stands for.
    Wtxid m_canonical_wtxid;
    /// Every known witness form; never empty, and all share one txid.
    std::map<Wtxid, CTransactionRef> m_txs;

    /// `tx` must not be null.
    CWalletTx(CTransactionRef tx, const TxState& state);
    /// Reads a stored record and adds the witness forms stored beside it. Throws `std::ios_base::failure` or
    /// `std::runtime_error` on a damaged record or a form with another txid.
    CWalletTx(DataStream& stream, const std::map<Wtxid, CTransactionRef>& variants);

    CWalletTx& operator=(const CWalletTx&) = delete;
    CWalletTx(CWalletTx&&) = default;
    CWalletTx& operator=(CWalletTx&&) = default;

    /// The whole record, every field and cache as it stands, for putting it back as it was; records are otherwise
    /// only ever moved, since the wallet's indexes point at them.
    CWalletTx Copy() const { return CWalletTx{*this}; }

    const CTransactionRef& GetCanonicalTx() const { return m_txs.at(m_canonical_wtxid); }
    const Txid& GetHash() const { return GetCanonicalTx()->GetHash(); }
    const Wtxid& GetWitnessHash() const { return m_canonical_wtxid; }
    bool IsCoinBase() const { return GetCanonicalTx()->IsCoinBase(); }

    template <typename State>
    const State* state() const
    {
        return std::get_if<State>(&m_state);
    }
    template <typename State>
    State* state()
    {
        return std::get_if<State>(&m_state);
    }
    bool isConfirmed() const { return state<TxStateConfirmed>() != nullptr; }
    bool InMempool() const { return state<TxStateInMempool>() != nullptr; }
    bool isBlockConflicted() const { return state<TxStateBlockConflicted>() != nullptr; }
    /// Neither in a block nor in the mempool, and not given up: one that the wallet may offer to the node again.
    bool isInactive() const
    {
        const auto* inactive{state<TxStateInactive>()};
        return inactive && !inactive->abandoned;
    }
    /// Neither in a block nor in the mempool, and given up by the user or by the wallet after the node refused it.
    bool isAbandoned() const
    {
        const auto* inactive{state<TxStateInactive>()};
        return inactive && inactive->abandoned;
    }
    /// The block that conflicts the transaction: the state of a conflicted one, or the conflict of an abandoned one.
    const TxStateBlockConflicted* ConflictingBlock() const
    {
        if (const auto* conflicted{state<TxStateBlockConflicted>()}) return conflicted;
        const auto* inactive{state<TxStateInactive>()};
        return inactive && inactive->conflict ? &*inactive->conflict : nullptr;
    }
    bool isMempoolConflicted() const { return !m_mempool_conflicts.empty(); }
    /// Neither confirmed, nor conflicted by a block or the mempool, nor abandoned.
    bool isUnconfirmed() const
    {
        return !isAbandoned() && !isBlockConflicted() && !isMempoolConflicted() && !isConfirmed();
    }

    /// The smart time when set, else the receive time.
    int64_t GetTxTime() const;
    /// Forgets every cached amount.
    void MarkDirty() const;

    /// Merges another sighting of the same transaction: a new witness form, a state of another kind, and the canonical
    /// choice that follows from them, writing what changed through `batch` (the "tx" record always when
    /// `rewrite_tx`). Returns whether anything was written; false, with nothing changed, for another txid. Throws
    /// `std::ios_base::failure` when a write fails; the change made in memory stays.
    bool Update(const CTransactionRef& new_tx, const TxState& new_state, WalletBatch& batch, bool rewrite_tx);
    /// Picks the canonical form: one with a witness over one without, then the lowest weight, then the lowest wtxid.
    void RecomputeCanonical();
    /// After loading: looks the state's block up, and makes a record whose block has left the active chain inactive.
    /// Returns the block named when the chain has no block of that hash at all, which leaves the record inactive too.
    std::optional<uint256> RefreshBlockState(interfaces::Chain& chain);
    /// Follows the mempool: in it, or out of it.
    void RefreshMempoolState(interfaces::Chain& chain);
    /// The same transaction but for its input scripts and witnesses, which malleation can change.
    bool IsMalleatedVariantOf(const CWalletTx& other) const;

    /// Lists what this transaction pays and receives: every output when the wallet paid into it (change only with
    /// `include_change`), and the wallet's own outputs. `fee` is what the wallet paid beyond the outputs. Takes
    /// `cs_wallet` after computing the debit.
    void GetAmounts(const CWallet& wallet, std::list<COutputEntry>& received, std::list<COutputEntry>& sent,
                    CAmount& fee, bool include_change) const;

    /// The stored "tx" value.
    void Serialize(DataStream& stream) const;
    void Unserialize(DataStream& stream);

private:
    CWalletTx(const CWalletTx&) = default;
};

/// Orders records by their place in the wallet's history, oldest first.
struct WalletTxOrderComparator {
    bool operator()(const CWalletTx* a, const CWalletTx* b) const { return a->m_order_pos < b->m_order_pos; }
};

} // namespace wallet
