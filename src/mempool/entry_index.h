#pragma once

// The containers in which the mempool keeps and finds its entries. None stores a key of its own: each reads it from
// the entry, and can be searched by the key alone.

#include "mempool/entry.h"
#include "primitives/hashers.h"
#include "primitives/transaction.h"

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

namespace entry_index {

struct TxidKey {
    static const Txid& Of(const Txid& txid) { return txid; }
    static const Txid& Of(const CTxMemPoolEntry& entry) { return entry.GetTxid(); }
};

struct WtxidKey {
    static const Wtxid& Of(const Wtxid& wtxid) { return wtxid; }
    static const Wtxid& Of(const CTxMemPoolEntry* entry) { return entry->GetWtxid(); }
};

template <typename Key>
struct KeyHash {
    using is_transparent = void;
    /// Not being `noexcept` makes the table store the hashes, which spares it a walk through every entry it passes.
    size_t operator()(const auto& item) const { return hasher(Key::Of(item).ToUint256()); }

    SaltedUint256Hasher hasher;
};

template <typename Key>
struct KeyEqual {
    using is_transparent = void;
    bool operator()(const auto& a, const auto& b) const { return Key::Of(a) == Key::Of(b); }
};

struct TxidOrder {
    bool operator()(const CTxMemPoolEntry* a, const CTxMemPoolEntry* b) const { return a->GetTxid() < b->GetTxid(); }
};

struct AgeOrder {
    bool operator()(const CTxMemPoolEntry* a, const CTxMemPoolEntry* b) const
    {
        return a->GetTime() != b->GetTime() ? a->GetTime() < b->GetTime() : std::less{}(a, b);
    }
};

struct OutPointOrder {
    bool operator()(const COutPoint* a, const COutPoint* b) const { return *a < *b; }
};

/// Owns entries. They keep their addresses, even when their nodes move to another such set.
using ByTxid = std::unordered_set<CTxMemPoolEntry, KeyHash<TxidKey>, KeyEqual<TxidKey>>;
using ByWtxid = std::unordered_set<const CTxMemPoolEntry*, KeyHash<WtxidKey>, KeyEqual<WtxidKey>>;
/// Oldest first.
using ByAge = std::set<const CTxMemPoolEntry*, AgeOrder>;
/// A key points into the input of the entry that it maps to.
using BySpentOutPoint = std::map<const COutPoint*, const CTxMemPoolEntry*, OutPointOrder>;

} // namespace entry_index
