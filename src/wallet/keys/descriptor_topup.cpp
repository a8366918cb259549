#include "wallet/keys/descriptor_spkm.h"

#include "keys/ext_key.h"
#include "script/descriptor/descriptor.h"
#include "util/check.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <tuple>
#include <type_traits>

namespace wallet {
namespace {

/// Indexes that a long derivation expands between two looks at whether the program stops.
constexpr int32_t DERIVATION_BATCH{1000};

constexpr char CACHE_DISAGREES[]{"Error: The wallet descriptor's cache disagrees with the descriptor"};

/// `descriptor` written from the last hardened keys that `cache` holds on, which derives publicly what lies past the
/// hardened steps, the parent keys that a locked wallet hands out from above all; none when the cache lacks them.
std::unique_ptr<Descriptor> FromLastHardened(const Descriptor& descriptor, const DescriptorCache& cache)
{
    std::string text;
    if (!descriptor.ToNormalizedString(FlatSigningProvider{}, text, &cache)) return nullptr;
    FlatSigningProvider keys;
    std::string error;
    auto parsed{Parse(text, keys, error)};
    return parsed.size() == 1 ? std::move(parsed.front()) : nullptr;
}

/// Runs `write` inside one database transaction of `batch`, the wallet's one way: an imported range written index by
/// index would wait for the disk at every index, for many seconds under the wallet's lock. A throw aborts what it
/// wrote, and the listeners put memory back; a transaction that cannot begin or commit throws with `operation`'s name.
void WithinTransaction(WalletBatch& batch, const char* operation, const std::function<void()>& write)
{
    try {
        WriteWithinTxn(batch, operation, write);
    } catch (const TxnStepFailed& e) {
        throw std::runtime_error(std::string{operation} + (e.step() == TxnStepFailed::Step::BEGIN
                                                               ? ": cannot begin a database transaction"
                                                               : ": cannot commit the keys"));
    }
}

} // namespace

DescriptorScriptPubKeyMan::DescriptorScriptPubKeyMan(WalletStorage& storage, const uint256& id,
                                                     const WalletDescriptor& descriptor, int64_t keypool_size,
                                                     const KeyMap& keys, const CryptedKeyMap& ckeys)
    : ScriptPubKeyMan{storage}, m_pool_size{keypool_size}, m_descriptor_id{id}, m_wallet_descriptor{descriptor}
{
    LOCK(cs_descriptor_manager);
    m_record_as_stored = true;
    if (!keys.empty() && !ckeys.empty()) {
        throw std::runtime_error("Wallet contains both unencrypted and encrypted keys");
    }
    // An index below 0 would be derived as a hardened one, and a next index outside the range handed out unwatched.
    const WalletDescriptor& stored{m_wallet_descriptor};
    if (stored.descriptor->IsRange() &&
        (stored.range_start < 0 || stored.next_index < stored.range_start || stored.next_index > stored.GetEnd())) {
        throw std::runtime_error("Error: The stored range or next index of a wallet descriptor is out of bounds");
    }
    CheckStoredRangeEnd();
    m_plain_keys = keys;
    m_encrypted_keys = ckeys;
    ExpandStoredRange();
}

DescriptorScriptPubKeyMan::DescriptorScriptPubKeyMan(WalletStorage& storage, const WalletDescriptor& descriptor,
                                                     int64_t keypool_size)
    : ScriptPubKeyMan{storage},
      m_pool_size{keypool_size},
      m_descriptor_id{DescriptorID(*descriptor.descriptor)},
      m_wallet_descriptor{descriptor}
{
    LOCK(cs_descriptor_manager);
    // Indexes below the range start are not the descriptor's; derivation begins at the start.
    m_max_cached_index = m_wallet_descriptor.range_start - 1;
}

std::unique_ptr<DescriptorScriptPubKeyMan>
DescriptorScriptPubKeyMan::LoadStored(WalletStorage& storage, const uint256& id, const WalletDescriptor& descriptor,
                                      int64_t keypool_size, const KeyMap& keys, const CryptedKeyMap& ckeys)
{
    return std::make_unique<DescriptorScriptPubKeyMan>(storage, id, descriptor, keypool_size, keys, ckeys);
}

void DescriptorScriptPubKeyMan::CheckStoredRangeEnd() const
{
    AssertLockHeld(cs_descriptor_manager);
    const WalletDescriptor& stored{m_wallet_descriptor};
    if (!stored.descriptor->IsRange()) return;
    // A top-up writes the end at most a full key pool past the next index, which only grows, or just past the
    // highest index whose keys it had to cache. Anything further was never written, and would be expanded into more
    // memory than a machine has.
    int64_t highest_cached{-1};
    for (const auto& [position, derived] : stored.cache.GetCachedDerivedExtPubKeys()) {
        for (const auto& [index, xpub] : derived) {
            highest_cached = std::max<int64_t>(highest_cached, index);
        }
    }
    const int64_t reachable{std::max(highest_cached + 1, int64_t{stored.next_index} + MAX_KEYPOOL_SIZE)};
    if (stored.GetEnd() > reachable) {
        throw std::runtime_error(strprintf(
            "Error: The stored range of a wallet descriptor ends at %d, past the %d that its key pool could reach",
            stored.GetEnd(), reachable));
    }
}

bool DescriptorScriptPubKeyMan::CheckStoredCache(const WalletDescriptor& wallet_descriptor, const KeyMap& private_keys,
                                                 const std::function<bool(int32_t)>& stops_before)
{
    const Descriptor& descriptor{*wallet_descriptor.descriptor};
    const DescriptorCache& stored{wallet_descriptor.cache};
    // The parent keys derive from the descriptor's own keys at any index; each key of a hardened range, or any other
    // key stored for one index, only at its own.
    std::set<int32_t> indexes{wallet_descriptor.range_start};
    for (const auto& [position, derived] : stored.GetCachedDerivedExtPubKeys()) {
        for (const auto& [index, xpub] : derived) {
            // No index of the descriptor lies there, and a public derivation of it would take a hardened step.
            if (index > uint32_t{std::numeric_limits<int32_t>::max()}) {
                throw std::runtime_error(strprintf("%s at index %u", CACHE_DISAGREES, index));
            }
            indexes.insert(static_cast<int32_t>(index));
        }
    }
    FlatSigningProvider keys;
    keys.m_keys = private_keys;
    // Made when first needed, as a wallet whose keys are in the clear never needs it.
    std::optional<std::unique_ptr<Descriptor>> from_last_hardened;
    bool complete{true};
    DescriptorCache rederived;
    int32_t derived_again{0};
    for (const int32_t index : indexes) {
        // A hardened range caches every key, and a long one takes minutes to derive again.
        if (stops_before && stops_before(derived_again++)) throw StopRequested{};
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        // Public derivation first, which needs no key; a hardened step needs the private keys, or the last hardened
        // keys that the cache holds. What none of them reaches cannot be checked here.
        if (!descriptor.Expand(index, FlatSigningProvider{}, scripts, out, &rederived)) {
            scripts.clear();
            out = FlatSigningProvider{};
            if (keys.m_keys.empty() || !descriptor.Expand(index, keys, scripts, out, &rederived)) {
                scripts.clear();
                out = FlatSigningProvider{};
                if (!from_last_hardened) from_last_hardened = FromLastHardened(descriptor, stored);
                if (!*from_last_hardened ||
                    !(*from_last_hardened)->Expand(index, FlatSigningProvider{}, scripts, out, &rederived)) {
                    complete = false;
                    continue;
                }
                // The last hardened keys agree with the rest of the cache, but they could be another wallet's along
                // with it: only the private keys can vouch for them.
                complete = false;
            }
        }
        std::vector<CScript> cached_scripts;
        FlatSigningProvider cached_out;
        if (descriptor.ExpandFromCache(index, stored, cached_scripts, cached_out) && cached_scripts != scripts) {
            throw std::runtime_error(strprintf("%s at index %d", CACHE_DISAGREES, index));
        }
    }
    DescriptorCache merged{stored};
    try {
        (void)merged.MergeAndDiff(rederived);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(strprintf("%s: %s", CACHE_DISAGREES, e.what()));
    }
    return complete;
}

void DescriptorScriptPubKeyMan::ExpandStoredRange()
{
    AssertLockHeld(cs_descriptor_manager);
    // A damaged cache would hand out addresses that the descriptor does not make, whose coins could never be spent.
    // Encrypted keys check the rest when they first decrypt; without keys nothing could ever check it.
    m_cache_checked = CheckStoredCache(m_wallet_descriptor, m_plain_keys,
                                       [this](int32_t derived) { return StopsBefore(0, derived); }) ||
                      m_encrypted_keys.empty();
    m_next_index_at_load = m_wallet_descriptor.next_index;
    const Descriptor& descriptor{*m_wallet_descriptor.descriptor};
    // Starting below the range start would give a restarted wallet other scripts than the one that topped up.
    m_max_cached_index = m_wallet_descriptor.range_start - 1;
    std::set<CScript> loaded;
    const int32_t first{m_wallet_descriptor.range_start};
    // A failed transaction of earlier versions could leave the range on disk with only some of its cache items: the
    // indexes from the first one missing are derived again by `DeriveStoredKeysWithDB`, and those above it that the
    // cache holds are watched meanwhile.
    std::optional<int32_t> first_missing;
    for (int32_t i = first; i < m_wallet_descriptor.GetEnd(); ++i) {
        // A range of a full key pool with only its parent keys cached takes minutes to derive.
        if (StopsBefore(first, i)) throw StopRequested{};
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        if (!descriptor.ExpandFromCache(i, m_wallet_descriptor.cache, scripts, out)) {
            // Without private keys only public derivation could ever give the index.
            if (!HavePrivateKeys()) {
                std::optional<FlatSigningProvider> no_keys{FlatSigningProvider{}};
                std::optional<std::unique_ptr<Descriptor>> from_last_hardened;
                if (!ExpandStoredAt(descriptor, m_wallet_descriptor.cache, i, no_keys, {}, from_last_hardened)) {
                    throw std::runtime_error("Error: Unable to expand wallet descriptor from cache");
                }
            }
            if (!first_missing) first_missing = i;
            continue;
        }
        loaded.insert(scripts.begin(), scripts.end());
        for (const CScript& script : scripts) {
            const auto [it, inserted]{m_script_index_map.try_emplace(script, i)};
            if (!inserted) {
                throw std::runtime_error(
                    strprintf("Error: Already loaded script at index %d as being at index %d", i, it->second));
            }
        }
        for (const auto& entry : out.m_pubkeys) {
            m_pubkey_index_map.try_emplace(entry.second, i);
        }
        if (!first_missing) ++m_max_cached_index;
    }
    if (first_missing) {
        WalletLogPrintf("Descriptor %s: its cache lacks the keys of index %d of its range, which ends at %d, and the "
                        "wallet derives them again\n",
                        m_descriptor_id.GetHex(), *first_missing, m_wallet_descriptor.GetEnd() - 1);
    }
    m_storage.TopUpCallback(loaded, this);
}

DescriptorScriptPubKeyMan::PendingTopUps::PendingTopUps(DescriptorScriptPubKeyMan& spkm, WalletBatch& batch)
    : m_spkm{spkm}, m_outermost{!spkm.m_topup_undo}
{
    if (!m_outermost) return;
    // The top-ups that follow add to the note opened here, which the put-back undoes.
    if (batch.HasActiveTxn()) m_kept = std::make_shared<Kept>();
    batch.ChangeMemory(
        [&]() EXCLUSIVE_LOCKS_REQUIRED(spkm.cs_descriptor_manager) {
            spkm.m_topup_undo.emplace(spkm.m_max_cached_index, spkm.m_wallet_descriptor.GetEnd());
        },
        [&spkm, kept = m_kept] {
            LOCK(spkm.cs_descriptor_manager);
            std::optional<TopUpUndo> note{std::move(kept->note)};
            *kept = Kept{.ended = true};
            if (note) spkm.UndoTopUps(*note);
        },
        [kept = m_kept] { *kept = Kept{.ended = true}; });
}

DescriptorScriptPubKeyMan::PendingTopUps::~PendingTopUps()
{
    if (!m_outermost) return;
    // A transaction still open after the commit of this one's batch is the one that it joined.
    if (m_kept && !m_kept->ended) m_kept->note = std::move(m_spkm.m_topup_undo);
    m_spkm.m_topup_undo.reset();
}

void DescriptorScriptPubKeyMan::UndoTopUps(TopUpUndo& undo)
{
    AssertLockHeld(cs_descriptor_manager);
    for (auto it{undo.scripts.rbegin()}; it != undo.scripts.rend(); ++it) {
        if (it->second) {
            m_script_index_map[it->first] = *it->second;
        } else {
            m_script_index_map.erase(it->first);
        }
    }
    for (const CPubKey& pubkey : undo.pubkeys) {
        m_pubkey_index_map.erase(pubkey);
    }
    if (undo.cache) m_wallet_descriptor.cache = std::move(*undo.cache);
    m_max_cached_index = undo.max_cached_index;
    // A descriptor without a range always ends at 1 once topped up.
    if (m_wallet_descriptor.descriptor->IsRange()) SetRangeEnd(undo.range_end);
    // The wallet took in the outputs that pay the new scripts as its coins, which they are not while no record holds
    // the scripts.
    std::set<CScript> gone;
    for (const auto& [script, index_before] : undo.scripts) {
        if (!index_before) gone.insert(script);
    }
    m_storage.TopUpUndone(gone, this);
}

bool DescriptorScriptPubKeyMan::TopUp(unsigned int size)
{
    DescriptorScriptPubKeyMan* const self{this};
    return TopUpTogether(m_storage, {&self, 1}, size);
}

bool DescriptorScriptPubKeyMan::TopUpTogether(WalletStorage& storage,
                                              std::span<DescriptorScriptPubKeyMan* const> managers, unsigned int size,
                                              std::span<const std::optional<DerivedAhead>> ahead)
{
    return InOneTransaction(
        storage, managers, [&](DescriptorScriptPubKeyMan& spkm, WalletBatch& batch, size_t position) {
            const DerivedAhead* derived{position < ahead.size() && ahead[position] ? &*ahead[position] : nullptr};
            return spkm.TopUpWithDB(batch, size, derived);
        });
}

bool DescriptorScriptPubKeyMan::DeriveStoredKeysTogether(WalletStorage& storage,
                                                         std::span<DescriptorScriptPubKeyMan* const> managers)
{
    return InOneTransaction(storage, managers, [](DescriptorScriptPubKeyMan& spkm, WalletBatch& batch, size_t) {
        return spkm.DeriveStoredKeysWithDB(batch);
    });
}

bool DescriptorScriptPubKeyMan::DeriveStoredKeysWithin(WalletBatch& batch,
                                                       std::span<DescriptorScriptPubKeyMan* const> managers)
{
    return EachWithinTransaction(batch, managers, [](DescriptorScriptPubKeyMan& spkm, WalletBatch& within, size_t) {
        return spkm.DeriveStoredKeysWithDB(within);
    });
}

bool DescriptorScriptPubKeyMan::InOneTransaction(
    WalletStorage& storage, std::span<DescriptorScriptPubKeyMan* const> managers,
    const std::function<bool(DescriptorScriptPubKeyMan&, WalletBatch&, size_t)>& step)
{
    WalletBatch batch{storage.GetDatabase()};
    bool result{true};
    try {
        WriteWithinTxn(batch, "the top-up of the wallet's managers",
                       [&] { result = EachWithinTransaction(batch, managers, step); });
    } catch (const TxnStepFailed& e) {
        if (e.step() == TxnStepFailed::Step::BEGIN) return false;
        throw std::runtime_error(
            strprintf("Error during descriptors keypool top up. Cannot commit changes for wallet [%s]",
                      storage.GetDisplayName()));
    }
    return result;
}

bool DescriptorScriptPubKeyMan::EachWithinTransaction(
    WalletBatch& batch, std::span<DescriptorScriptPubKeyMan* const> managers,
    const std::function<bool(DescriptorScriptPubKeyMan&, WalletBatch&, size_t)>& step)
{
    // The managers' locks nest in the order of their descriptors' ids, whatever order the caller lists them in, so
    // that every path that holds two of them takes them alike. The wallet calls this only with its own lock held, so
    // two top-ups of one wallet never meet either way.
    const lock_order::SameRank nested{LockRank::KEY_MANAGER};
    std::vector<size_t> order(managers.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::ranges::sort(order, {}, [&](size_t position) { return managers[position]->GetID(); });
    bool result{true};
    // Each manager keeps what its top-ups changed once its step is done, tied to the transaction's end.
    const std::function<void(size_t)> run{[&](size_t rank) {
        if (rank == order.size()) return;
        const size_t position{order[rank]};
        DescriptorScriptPubKeyMan& spkm{*managers[position]};
        LOCK(spkm.cs_descriptor_manager);
        const PendingTopUps pending{spkm, batch};
        result &= step(spkm, batch, position);
        run(rank + 1);
    }};
    run(0);
    return result;
}

std::optional<IndexExpansion> DescriptorScriptPubKeyMan::ExpandAt(const Descriptor& descriptor,
                                                                  const DescriptorCache& cache, int32_t index,
                                                                  std::optional<FlatSigningProvider>& keys,
                                                                  const std::function<KeyMap()>& fetch_keys)
{
    IndexExpansion expansion;
    FlatSigningProvider out;
    if (!descriptor.ExpandFromCache(index, cache, expansion.scripts, out)) {
        // The keys are needed only when the cache falls short, and are then decrypted once for the whole top-up.
        if (!keys) {
            keys.emplace();
            keys->m_keys = fetch_keys();
        }
        expansion.scripts.clear();
        out = FlatSigningProvider{};
        if (!descriptor.Expand(index, *keys, expansion.scripts, out, &expansion.derived.emplace())) return std::nullopt;
    }
    for (const auto& entry : out.m_pubkeys) {
        expansion.pubkeys.push_back(entry.second);
    }
    return expansion;
}

std::optional<IndexExpansion> DescriptorScriptPubKeyMan::ExpandStoredAt(
    const Descriptor& descriptor, const DescriptorCache& cache, int32_t index, std::optional<FlatSigningProvider>& keys,
    const std::function<KeyMap()>& fetch_keys, std::optional<std::unique_ptr<Descriptor>>& from_last_hardened)
{
    if (auto expansion{ExpandAt(descriptor, cache, index, keys, fetch_keys)}) return expansion;
    // A locked wallet derives past the hardened steps from their cached public keys, as its parent keys do.
    if (!from_last_hardened) from_last_hardened = FromLastHardened(descriptor, cache);
    if (!*from_last_hardened) return std::nullopt;
    IndexExpansion expansion;
    FlatSigningProvider out;
    if (!(*from_last_hardened)
             ->Expand(index, FlatSigningProvider{}, expansion.scripts, out, &expansion.derived.emplace())) {
        return std::nullopt;
    }
    for (const auto& entry : out.m_pubkeys) {
        expansion.pubkeys.push_back(entry.second);
    }
    return expansion;
}

bool DescriptorScriptPubKeyMan::LacksStoredKeys() const
{
    LOCK(cs_descriptor_manager);
    return m_max_cached_index + 1 < m_wallet_descriptor.GetEnd();
}

bool DescriptorScriptPubKeyMan::DeriveStoredKeysWithDB(WalletBatch& batch)
{
    LOCK(cs_descriptor_manager);
    const int32_t first{m_max_cached_index + 1};
    const int32_t end{m_wallet_descriptor.GetEnd()};
    if (first >= end) return true;
    const Descriptor& descriptor{*m_wallet_descriptor.descriptor};
    std::optional<FlatSigningProvider> keys;
    std::optional<std::unique_ptr<Descriptor>> from_last_hardened;
    // The indexes above the first missing one that the cache held were entered at the load, and the wallet was told
    // their scripts then.
    std::set<CScript> new_scripts;
    int32_t index{first};
    for (; index < end; ++index) {
        if (StopsBefore(first, index)) throw StopRequested{};
        const auto expansion{ExpandStoredAt(
            descriptor, m_wallet_descriptor.cache, index, keys,
            [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) { return GetKeys(); }, from_last_hardened)};
        if (!expansion) break;
        for (const CScript& script : expansion->scripts) {
            if (!m_script_index_map.contains(script)) new_scripts.insert(script);
        }
        std::set<CScript> entered;
        EnterIndex(batch, index, *expansion, entered);
        ++m_max_cached_index;
    }
    if (index > first) {
        WalletLogPrintf("Descriptor %s: derived again the keys of indexes %d to %d of its range, which its cache "
                        "lacked\n",
                        m_descriptor_id.GetHex(), first, index - 1);
    }
    if (index < end) {
        WalletLogPrintf("Descriptor %s: the keys of indexes %d to %d of its range, which its cache lacks, are derived "
                        "once the wallet is unlocked\n",
                        m_descriptor_id.GetHex(), index, end - 1);
    }
    m_storage.TopUpCallback(new_scripts, this);
    return index == end;
}

bool DescriptorScriptPubKeyMan::ExpandIndex(WalletBatch& batch, int32_t index, std::optional<FlatSigningProvider>& keys,
                                            std::set<CScript>& new_scripts)
{
    AssertLockHeld(cs_descriptor_manager);
    const auto expansion{ExpandAt(*m_wallet_descriptor.descriptor, m_wallet_descriptor.cache, index, keys,
                                  [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) { return GetKeys(); })};
    if (!expansion) return false;
    EnterIndex(batch, index, *expansion, new_scripts);
    return true;
}

void DescriptorScriptPubKeyMan::EnterIndex(WalletBatch& batch, int32_t index, const IndexExpansion& expansion,
                                           std::set<CScript>& new_scripts)
{
    AssertLockHeld(cs_descriptor_manager);
    for (const CScript& script : expansion.scripts) {
        new_scripts.insert(script);
        const auto [entry, inserted]{m_script_index_map.try_emplace(script, index)};
        if (m_topup_undo) {
            m_topup_undo->scripts.emplace_back(script, inserted ? std::nullopt : std::optional{entry->second});
        }
        entry->second = index;
    }
    for (const CPubKey& pubkey : expansion.pubkeys) {
        if (m_pubkey_index_map.try_emplace(pubkey, index).second && m_topup_undo) {
            m_topup_undo->pubkeys.push_back(pubkey);
        }
    }
    if (!expansion.derived) return;
    if (m_topup_undo && !m_topup_undo->cache) m_topup_undo->cache = m_wallet_descriptor.cache;
    const DescriptorCache added{m_wallet_descriptor.cache.MergeAndDiff(*expansion.derived)};
    if (!batch.WriteDescriptorCacheItems(m_descriptor_id, added)) {
        throw std::runtime_error("TopUpWithDB: writing cache items failed");
    }
}

int32_t DescriptorScriptPubKeyMan::TopUpEnd(unsigned int size) const
{
    AssertLockHeld(cs_descriptor_manager);
    return TopUpEnd(m_wallet_descriptor, m_pool_size, m_max_cached_index, size);
}

int32_t DescriptorScriptPubKeyMan::TopUpEnd(const WalletDescriptor& descriptor, int64_t pool_size,
                                            int32_t max_cached_index, unsigned int size)
{
    if (!descriptor.descriptor->IsRange()) return 1;
    // One call derives at most a full key pool, so that a loaded range can always be checked against it.
    const int64_t target{std::clamp<int64_t>(size != 0 ? int64_t{size} : pool_size, 0, MAX_KEYPOOL_SIZE)};
    // In 64 bits, so that a range near the top of the index space cannot wrap around.
    // Indexes that an interrupted top-up entered already stay inside the range.
    const int64_t wanted{std::max<int64_t>(
        {descriptor.next_index + target, descriptor.GetEnd(), descriptor.range_start, int64_t{max_cached_index} + 1})};
    return static_cast<int32_t>(std::min<int64_t>(wanted, std::numeric_limits<int32_t>::max()));
}

bool DescriptorScriptPubKeyMan::StopsBefore(int32_t first, int32_t index) const
{
    return StopsBefore(m_storage, first, index);
}

bool DescriptorScriptPubKeyMan::StopsBefore(const WalletStorage& storage, int32_t first, int32_t index)
{
    return index > first && (index - first) % DERIVATION_BATCH == 0 && storage.IsStopping();
}

DerivedAhead DescriptorScriptPubKeyMan::DeriveAhead(unsigned int size)
{
    std::shared_ptr<Descriptor> descriptor;
    DescriptorCache cache;
    int32_t first;
    int32_t end;
    {
        LOCK(cs_descriptor_manager);
        descriptor = m_wallet_descriptor.descriptor;
        cache = m_wallet_descriptor.cache;
        first = m_max_cached_index + 1;
        end = TopUpEnd(size);
    }
    const auto fetch_keys{[this] {
        LOCK(cs_descriptor_manager);
        return GetKeys();
    }};
    return DeriveIndexes(std::move(descriptor), std::move(cache), first, end, fetch_keys,
                         [this](int32_t from, int32_t index) { return StopsBefore(from, index); });
}

DerivedAhead DescriptorScriptPubKeyMan::DeriveImported(const WalletStorage& storage, const WalletDescriptor& descriptor,
                                                       int64_t keypool_size, const FlatSigningProvider& provider)
{
    // A new manager has entered nothing below its range start, as its constructor leaves it.
    const int32_t first{descriptor.range_start};
    const int32_t end{TopUpEnd(descriptor, keypool_size, first - 1, 0)};
    return DeriveIndexes(
        descriptor.descriptor, descriptor.cache, first, end, [&provider] { return provider.m_keys; },
        [&storage](int32_t from, int32_t index) { return StopsBefore(storage, from, index); });
}

DerivedAhead DescriptorScriptPubKeyMan::DeriveIndexes(std::shared_ptr<Descriptor> descriptor, DescriptorCache cache,
                                                      int32_t first, int32_t end,
                                                      const std::function<KeyMap()>& fetch_keys,
                                                      const std::function<bool(int32_t, int32_t)>& stops_before)
{
    DerivedAhead ahead;
    ahead.descriptor = std::move(descriptor);
    ahead.first = first;
    std::optional<FlatSigningProvider> keys;
    for (int32_t index = first; index < end; ++index) {
        if (stops_before(first, index)) throw StopRequested{};
        auto expansion{ExpandAt(*ahead.descriptor, cache, index, keys, fetch_keys)};
        if (!expansion) break;
        // Later indexes expand from what this one derived, as they would after it was entered.
        if (expansion->derived) (void)cache.MergeAndDiff(*expansion->derived);
        ahead.indexes.push_back(std::move(*expansion));
    }
    return ahead;
}

bool DescriptorScriptPubKeyMan::TopUpWithDB(WalletBatch& batch, unsigned int size, const DerivedAhead* ahead)
{
    LOCK(cs_descriptor_manager);
    const int32_t new_end{TopUpEnd(size)};
    std::optional<FlatSigningProvider> keys;
    std::set<CScript> new_scripts;
    const int32_t first{m_max_cached_index + 1};
    for (int32_t i = first; i < new_end; ++i) {
        // A long derivation (a migrated chain, a large pool) ends when the program stops, and the caller's
        // transaction then puts everything back.
        if (StopsBefore(first, i)) throw StopRequested{};
        // What was derived ahead of the lock holds as long as the descriptor is the one that it was derived from.
        if (ahead && ahead->descriptor == m_wallet_descriptor.descriptor && i >= ahead->first &&
            i - int64_t{ahead->first} < std::ssize(ahead->indexes)) {
            EnterIndex(batch, i, ahead->indexes[i - ahead->first], new_scripts);
        } else if (!ExpandIndex(batch, i, keys, new_scripts)) {
            return false;
        }
        ++m_max_cached_index;
    }

    SetRangeEnd(new_end);
    if (!m_record_as_stored && !batch.WriteDescriptor(m_descriptor_id, m_wallet_descriptor)) {
        throw std::runtime_error("TopUpWithDB: writing the descriptor failed");
    }
    Assert(m_wallet_descriptor.GetEnd() - 1 == m_max_cached_index);
    m_storage.TopUpCallback(new_scripts, this);
    return true;
}

std::shared_ptr<DescriptorScriptPubKeyMan::TopUpUndo> DescriptorScriptPubKeyMan::FollowTransaction(WalletBatch& batch)
{
    AssertLockHeld(cs_descriptor_manager);
    if (!batch.HasActiveTxn() || m_topup_undo) return nullptr;
    // A second top-up in the same transaction adds to the first one's note, which puts back both at once.
    if (std::shared_ptr<TopUpUndo> undo{m_txn_topup_undo.lock()}) return undo;
    auto undo{std::make_shared<TopUpUndo>(m_max_cached_index, m_wallet_descriptor.GetEnd())};
    undo->next_index = m_wallet_descriptor.next_index;
    // The caller's top-ups and marks add to the note, which the put-back undoes.
    batch.ChangeMemory([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) { m_txn_topup_undo = undo; },
                       [this, undo] {
                           LOCK(cs_descriptor_manager);
                           if (m_txn_topup_undo.lock() == undo) m_txn_topup_undo.reset();
                           UndoTopUps(*undo);
                           while (m_wallet_descriptor.next_index > *undo->next_index)
                               RetreatNextIndex();
                       },
                       [this, undo] {
                           LOCK(cs_descriptor_manager);
                           if (m_txn_topup_undo.lock() == undo) m_txn_topup_undo.reset();
                       });
    return undo;
}

std::vector<MarkedDestination> DescriptorScriptPubKeyMan::MarkUnusedAddresses(WalletBatch& batch, const CScript& script)
{
    LOCK(cs_descriptor_manager);
    std::vector<MarkedDestination> result;
    if (!IsMine(script)) return result;

    const std::shared_ptr<TopUpUndo> undo{FollowTransaction(batch)};
    const int32_t index{m_script_index_map.at(script)};
    bool advanced{false};
    if (index >= m_wallet_descriptor.next_index) {
        WalletLogPrintf(
            "%s: Detected a used keypool item at index %d, mark all keypool items up to this item as used\n", __func__,
            index);
        while (m_wallet_descriptor.next_index <= index) {
            std::vector<CScript> scripts;
            FlatSigningProvider out;
            if (!m_wallet_descriptor.descriptor->ExpandFromCache(m_wallet_descriptor.next_index,
                                                                 m_wallet_descriptor.cache, scripts, out)) {
                // An index that the cache lacked at the load and that a locked wallet could not derive yet was never
                // handed out by this load: it is passed over as used all the same, so that it is never handed out
                // after a payment to an address above it.
                if (m_wallet_descriptor.next_index <= m_max_cached_index) {
                    throw std::runtime_error(std::string{__func__} + ": Unable to expand descriptor from cache");
                }
                AdvanceNextIndex();
                advanced = true;
                continue;
            }
            CTxDestination dest;
            ExtractDestination(scripts.front(), dest);
            result.push_back({dest, std::nullopt});
            AdvanceNextIndex();
            advanced = true;
        }
    }

    if (undo) m_topup_undo = std::move(*undo);
    const auto keep_note{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) {
        if (!undo) return;
        *undo = std::move(*m_topup_undo);
        m_topup_undo.reset();
    }};
    bool topped_up;
    try {
        topped_up = TopUpWithDB(batch);
    } catch (...) {
        keep_note();
        throw;
    }
    keep_note();
    if (!topped_up) {
        WalletLogPrintf("%s: Topping up keypool failed (locked wallet)\n", __func__);
        // Only a top-up that went through wrote the next index; a restart would hand the used addresses out again.
        if (advanced && !batch.WriteDescriptor(m_descriptor_id, m_wallet_descriptor)) {
            throw std::runtime_error(std::string{__func__} + ": writing descriptor failed");
        }
    }
    return result;
}

std::unique_ptr<DescriptorScriptPubKeyMan>
DescriptorScriptPubKeyMan::GenerateNewSingleSig(WalletStorage& storage, WalletBatch& batch, int64_t keypool_size,
                                                const CExtKey& master_key, OutputType type, bool internal)
{
    auto spkm{std::make_unique<DescriptorScriptPubKeyMan>(
        storage, GenerateWalletDescriptor(master_key.Neuter(), type, internal), keypool_size)};
    LOCK(spkm->cs_descriptor_manager);
    Assert(spkm->m_storage.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    if (!spkm->AddDescriptorKeyWithDB(batch, master_key.key, master_key.key.GetPubKey())) {
        throw std::runtime_error(std::string{__func__} + ": writing descriptor master private key failed");
    }
    if (!batch.WriteDescriptor(spkm->GetID(), spkm->m_wallet_descriptor)) {
        throw std::runtime_error(std::string{__func__} + ": writing descriptor failed");
    }
    if (storage.HasEncryptionKeys()) spkm->m_decryption_checked = true;
    (void)spkm->TopUpWithDB(batch);
    storage.UnsetBlankWalletFlag(batch);
    return spkm;
}

void DescriptorScriptPubKeyMan::UpdateWithSigningProvider(WalletBatch& batch, const FlatSigningProvider& provider,
                                                          const DerivedAhead* ahead)
{
    LOCK(cs_descriptor_manager);
    for (const auto& [id, key] : provider.m_keys) {
        if (!AddDescriptorKeyWithDB(batch, key, key.GetPubKey())) {
            throw std::runtime_error(std::string{__func__} + ": writing descriptor private key failed");
        }
    }
    if (!TopUpWithDB(batch, 0, ahead)) throw std::runtime_error("Could not top up scriptPubKeys");
    // The top-up does not report a failed write of the descriptor's record, which an imported descriptor has no
    // other copy of.
    if (!batch.WriteDescriptor(m_descriptor_id, m_wallet_descriptor)) {
        throw std::runtime_error(std::string{__func__} + ": writing descriptor failed");
    }
}

std::unique_ptr<DescriptorScriptPubKeyMan>
DescriptorScriptPubKeyMan::CreateImported(WalletStorage& storage, const WalletDescriptor& descriptor,
                                          int64_t keypool_size, const FlatSigningProvider& provider,
                                          const DerivedAhead* ahead)
{
    WalletBatch batch{storage.GetDatabase()};
    std::unique_ptr<DescriptorScriptPubKeyMan> spkm;
    WithinTransaction(batch, __func__,
                      [&] { spkm = CreateImportedWithDB(storage, batch, descriptor, keypool_size, provider, ahead); });
    return spkm;
}

std::unique_ptr<DescriptorScriptPubKeyMan>
DescriptorScriptPubKeyMan::CreateImportedWithDB(WalletStorage& storage, WalletBatch& batch,
                                                const WalletDescriptor& descriptor, int64_t keypool_size,
                                                const FlatSigningProvider& provider, const DerivedAhead* ahead)
{
    auto spkm{std::make_unique<DescriptorScriptPubKeyMan>(storage, descriptor, keypool_size)};
    LOCK(spkm->cs_descriptor_manager);
    spkm->UpdateWithSigningProvider(batch, provider, ahead);
    return spkm;
}

util::Result<void> DescriptorScriptPubKeyMan::ReplaceDescriptor(WalletDescriptor& descriptor,
                                                                const FlatSigningProvider& provider,
                                                                const DerivedAhead* ahead)
{
    LOCK(cs_descriptor_manager);
    WalletBatch batch{m_storage.GetDatabase()};
    std::optional<util::Result<void>> replaced;
    WithinTransaction(batch, __func__, [&] {
        // Ended with the transaction, also where it is a part of another that ends after it. The replacement changes
        // memory and writes record by record, so that it runs once its end is registered.
        batch.ChangeMemory([] {}, [this] { EndReplacement(/*committed=*/false); },
                           [this] { EndReplacement(/*committed=*/true); });
        replaced = ReplaceDescriptorWithDB(batch, descriptor, provider, ahead);
    });
    return std::move(*replaced);
}

util::Result<void> DescriptorScriptPubKeyMan::ReplaceDescriptorWithDB(WalletBatch& batch, WalletDescriptor& descriptor,
                                                                      const FlatSigningProvider& provider,
                                                                      const DerivedAhead* ahead)
{
    LOCK(cs_descriptor_manager);
    std::string error;
    if (!CheckReplacementDescriptor(descriptor, error)) return util::Error{Untranslated(std::move(error))};
    const std::shared_ptr<Descriptor> current{m_wallet_descriptor.descriptor};
    // A second replacement in the same transaction goes back to what the file holds, as the first does.
    if (!m_before_replacement) {
        m_before_replacement.emplace(m_script_index_map, m_pubkey_index_map, m_max_cached_index, m_record_as_stored,
                                     m_plain_keys, m_encrypted_keys, m_wallet_descriptor);
    }

    m_pubkey_index_map.clear();
    m_script_index_map.clear();
    m_wallet_descriptor = descriptor;
    // The newer version differs at most in its hardened markers, and within miniscript those make the id, which the
    // records keep. Its text would then be stored under an id that it does not give, which only a search of every
    // marking could tell from damage at the next load; so the text keeps the markers that it has.
    if (DescriptorID(*descriptor.descriptor) != m_descriptor_id) m_wallet_descriptor.descriptor = current;
    m_record_as_stored = false;
    m_max_cached_index = m_wallet_descriptor.range_start - 1;

    UpdateWithSigningProvider(batch, provider, ahead);
    return {};
}

void DescriptorScriptPubKeyMan::EndReplacement(bool committed)
{
    LOCK(cs_descriptor_manager);
    if (!m_before_replacement) return;
    BeforeReplacement before{std::move(*m_before_replacement)};
    m_before_replacement.reset();
    if (committed) {
        NotifyFirstKeyTimeChanged(this, m_wallet_descriptor.creation_time);
        return;
    }
    std::set<CScript> gone;
    for (const auto& [script, index] : m_script_index_map) {
        if (!before.script_index_map.contains(script)) gone.insert(script);
    }
    const bool could_get_addresses{CanGetAddresses()};
    m_script_index_map = std::move(before.script_index_map);
    m_pubkey_index_map = std::move(before.pubkey_index_map);
    m_max_cached_index = before.max_cached_index;
    m_record_as_stored = before.record_as_stored;
    // Keys held in memory only would be taken for stored by the next import, which would then not write them.
    m_plain_keys = std::move(before.plain_keys);
    m_encrypted_keys = std::move(before.encrypted_keys);
    m_wallet_descriptor = std::move(before.wallet_descriptor);
    if (CanGetAddresses() != could_get_addresses) NotifyCanGetAddressesChanged();
    m_storage.TopUpUndone(gone, this);
}

ScriptPubKeySet DescriptorScriptPubKeyMan::GetScriptPubKeys() const
{
    return GetScriptPubKeysFrom(0);
}

ScriptPubKeySet DescriptorScriptPubKeyMan::GetScriptPubKeysFrom(int32_t minimum_index) const
{
    LOCK(cs_descriptor_manager);
    ScriptPubKeySet scripts;
    scripts.reserve(m_script_index_map.size());
    for (const auto& [script, index] : m_script_index_map) {
        if (index >= minimum_index) scripts.insert(script);
    }
    return scripts;
}

} // namespace wallet
