#pragma once

#include "keys/key.h"
#include "keys/musig.h"
#include "keys/pubkey.h"
#include "script/signing_provider.h"
#include "util/sync.h"
#include "wallet/keys/scriptpubkeyman.h"
#include "wallet/keys/wallet_descriptor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct CExtKey;

namespace wallet {

/// Private keys held in the clear, by the id of their public key.
using KeyMap = std::map<CKeyID, CKey>;

/// What one index of a descriptor expands to, and the cache items that deriving it made, if it was derived.
struct IndexExpansion {
    std::vector<CScript> scripts;
    std::vector<CPubKey> pubkeys;
    std::optional<DescriptorCache> derived;
};

/// The indexes that a top-up would enter, from the first not yet entered on, expanded before it.
struct DerivedAhead {
    /// The descriptor that they were expanded from, which a replacement changes.
    std::shared_ptr<Descriptor> descriptor;
    int32_t first{0};
    std::vector<IndexExpansion> indexes;
};

/// The key manager of one output descriptor. It holds the descriptor with its range and cache, the private keys the
/// descriptor needs (in the clear or encrypted, never both), and the index at which each expanded script and public
/// key appeared. Its records are keyed by `GetID`, the `DescriptorID` of the descriptor it was built with.
///
/// Every operation takes `cs_descriptor_manager` (recursive) unless it says that the caller holds it or that it takes
/// no lock. Storage failures and broken consistency throw `std::runtime_error` with the operation's name, a colon
/// and the problem; expected conditions (a locked wallet, an exhausted range) are results.
class DescriptorScriptPubKeyMan : public ScriptPubKeyMan
{
public:
    /// A stored descriptor with the keys that loaded, expanded over its stored range from the cache alone, after
    /// which the wallet is told its scripts. Throws `std::runtime_error` when both key maps hold keys, when an index
    /// cannot be expanded from the cache, or when one script appears at two indexes, and `StopRequested` when a long
    /// range gives up because the program stops.
    DescriptorScriptPubKeyMan(WalletStorage& storage, const uint256& id, const WalletDescriptor& descriptor,
                              int64_t keypool_size, const KeyMap& keys, const CryptedKeyMap& ckeys);
    /// A new descriptor; nothing is expanded until the first top-up.
    DescriptorScriptPubKeyMan(WalletStorage& storage, const WalletDescriptor& descriptor, int64_t keypool_size);

    /// The manager of a stored descriptor; see the first constructor.
    static std::unique_ptr<DescriptorScriptPubKeyMan> LoadStored(WalletStorage& storage, const uint256& id,
                                                                 const WalletDescriptor& descriptor,
                                                                 int64_t keypool_size, const KeyMap& keys,
                                                                 const CryptedKeyMap& ckeys);

    /// The default descriptor of `type` below `master_key`, with the master key stored and the range topped up,
    /// all through `batch`. The wallet must be a descriptor wallet; clears its blank flag. The new manager's lock is
    /// held while it writes, so the caller has a transaction open for `batch`, or holds the wallet's lock (the lock
    /// order of `CWallet`).
    static std::unique_ptr<DescriptorScriptPubKeyMan> GenerateNewSingleSig(WalletStorage& storage, WalletBatch& batch,
                                                                           int64_t keypool_size,
                                                                           const CExtKey& master_key, OutputType type,
                                                                           bool internal);
    /// A descriptor the wallet does not have yet, with the private keys of `provider` stored and the range topped
    /// up, through a batch of its own or the caller's; with the caller's, it is called as `GenerateNewSingleSig` is.
    /// The top-up takes the indexes that `ahead` holds, if it was derived for this same descriptor
    /// (`DeriveImported`), instead of expanding them again.
    static std::unique_ptr<DescriptorScriptPubKeyMan>
    CreateImported(WalletStorage& storage, const WalletDescriptor& descriptor, int64_t keypool_size,
                   const FlatSigningProvider& provider, const DerivedAhead* ahead = nullptr);
    static std::unique_ptr<DescriptorScriptPubKeyMan> CreateImportedWithDB(WalletStorage& storage, WalletBatch& batch,
                                                                           const WalletDescriptor& descriptor,
                                                                           int64_t keypool_size,
                                                                           const FlatSigningProvider& provider,
                                                                           const DerivedAhead* ahead = nullptr);

    // The key manager interface.
    /// The next unused address, or why there is none, a write of its top-up or hand-out that failed among the reasons.
    /// Throws a runtime error for a `type` other than its descriptor's, and `TxnStepFailed` when its part of the
    /// caller's transaction cannot begin, which the caller tells in its own words.
    util::Result<CTxDestination> GetNewDestination(OutputType type) override;
    bool IsMine(const CScript& script) const override;
    /// The first time the keys decrypt, the stored cache is checked with them as well, by what `CheckCacheWithKeys`
    /// found if it ran, else here under the lock: throws `std::runtime_error` when it disagrees with the descriptor,
    /// after which the manager hands out no more addresses, and throws so at every later unlock, until it is loaded
    /// again.
    bool CheckDecryptionKey(const CKeyingMaterial& master_key) override;
    bool Encrypt(const CKeyingMaterial& master_key, WalletBatch* batch) override;
    void EndEncryption(bool committed) override;
    util::Result<CTxDestination> GetReservedDestination(OutputType type, bool internal, int64_t& index) override;
    /// Gives `dest` back through `GiveBackHandOut`, in memory only; the address names its own index, so that `index`
    /// and `internal` add nothing to it.
    void ReturnDestination(int64_t index, bool internal, const CTxDestination& dest) override;
    /// One database transaction for the whole top-up; a failed commit throws.
    bool TopUp(unsigned int size = 0) override;
    using ScriptPubKeyMan::MarkUnusedAddresses;
    std::vector<MarkedDestination> MarkUnusedAddresses(WalletBatch& batch, const CScript& script) override;
    bool IsHDEnabled() const override;
    bool CanGetAddresses(bool internal = false) const override;
    bool HavePrivateKeys() const override;
    bool HaveCryptedKeys() const override;
    unsigned int GetKeyPoolSize() const override;
    int64_t GetTimeFirstKey() const override;
    std::unique_ptr<KeyMetadata> GetMetadata(const CTxDestination& dest) const override;
    std::unique_ptr<SigningProvider> GetSolvingProvider(const CScript& script) const override;
    bool CanProvide(const CScript& script, SignatureData& sigdata) override;
    bool SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                         std::map<int, bilingual_str>& input_errors) const override;
    SigningResult SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const override;
    std::optional<common::PSBTError> FillPSBT(PartiallySignedTransaction& psbt,
                                              const PrecomputedTransactionData& txdata, const PSBTFillOptions& options,
                                              int* n_signed = nullptr) const override;
    /// Fixed at construction; takes no lock.
    uint256 GetID() const override;
    ScriptPubKeySet GetScriptPubKeys() const override;

    /// The scripts of the indexes from `minimum_index` on.
    ScriptPubKeySet GetScriptPubKeysFrom(int32_t minimum_index) const;

    /// Reserves the address at the next index, as `GetReservedDestination` does, when the top-up that a hand-out
    /// begins with has nothing to expand, but writes nothing: the caller then owes `WriteHandOutWithDB`, or returns
    /// the address. None, with nothing changed, when the address is not at hand so; a reservation as usual then says
    /// why.
    std::optional<CTxDestination> ReserveExpandedDestination(OutputType type, int64_t& index);
    /// Writes the descriptor record, all that such a hand-out writes, inside the caller's batch; false when it fails.
    [[nodiscard]] bool WriteHandOutWithDB(WalletBatch& batch);
    /// The one way that an address handed out comes back, so that the next hand-out gives it again: a reservation
    /// that was not used, a change address reserved without a write whose payment was not made, the change of a
    /// payment that was neither stored nor given to anyone, and a hand-out whose write failed. `script` comes back
    /// only while it is the last address handed out, inside the range, while no commit that failed may have reached
    /// the file (`WritesStoppedAtCommit`), and while no stored transaction pays it; otherwise it stays handed out, and
    /// false says so. With `batch`, whose transaction
    /// is open, the file holds the hand-out: the earlier next index is written there, and a failed write leaves the
    /// address handed out. Without it, only memory goes back: the file holds this next index or a later one, so that
    /// a restart hands out nothing twice. Called with the wallet's lock held.
    [[nodiscard]] bool GiveBackHandOut(const CScript& script, WalletBatch* batch);

    /// Whether the stored cache waits for the private keys to check it when they first decrypt, and nothing has
    /// checked it for them yet.
    bool NeedsCacheCheck() const;
    /// Derives again, with the keys that `master_key` decrypts, what the stored cache holds and only they can check.
    /// A cache found right is taken on trust by `CheckDecryptionKey`; one found wrong is refused at once, as that
    /// unlock would refuse it. The manager's lock is held only to copy the descriptor and its keys and to keep what
    /// was found, so that a long hardened range is derived while the wallet and this manager go on; the caller must
    /// hold neither the wallet's lock nor this one. Keeps nothing when some key does not decrypt with `master_key`, or
    /// when an unlock or a replaced descriptor has answered for the cache meanwhile.
    void CheckCacheWithKeys(const CKeyingMaterial& master_key);

    /// Expands what a top-up of `size` would, holding the manager's lock only to read the descriptor, its cache and,
    /// when the cache falls short, its keys, so that other calls go on meanwhile. Throws `StopRequested` when it gives
    /// up because the program stops (`StopsBefore`). Stops early at an index that cannot be derived.
    DerivedAhead DeriveAhead(unsigned int size);
    /// Expands what the first top-up of a manager made for `descriptor` (an import, `CreateImported` or
    /// `ReplaceDescriptor`) would enter, with the private keys of `provider`. It takes no lock and touches no wallet,
    /// so that an import derives a long range while the wallet goes on; `storage` only says whether the program
    /// stops, as for `DeriveAhead`. Stops early at an index that cannot be derived.
    static DerivedAhead DeriveImported(const WalletStorage& storage, const WalletDescriptor& descriptor,
                                       int64_t keypool_size, const FlatSigningProvider& provider);
    /// Tops up each of `managers` (all of `storage`) in one database transaction, taking for each what `ahead` holds
    /// at its position, if anything. A failed write or commit throws `std::runtime_error` and leaves every one of
    /// them as it was, in memory and on disk. False when the transaction cannot begin, or when a manager's top-up
    /// was short (a hardened step while the wallet is locked), whose finished indexes then stay.
    static bool TopUpTogether(WalletStorage& storage, std::span<DescriptorScriptPubKeyMan* const> managers,
                              unsigned int size, std::span<const std::optional<DerivedAhead>> ahead = {});

    /// Whether the stored range holds indexes that its cache lacked when it was loaded and that are not derived yet.
    /// A failed transaction of earlier versions left files so: their range was written, and not all of its keys.
    bool LacksStoredKeys() const;
    /// Derives again, as a top-up would, the indexes of the stored range that its cache lacked, from the first of them
    /// on, and writes their cache items through `batch`. Stops at the first index that neither public derivation, the
    /// cached last hardened keys nor the private keys reach (a hardened step while the wallet is locked), which waits
    /// for a later call with the indexes above it; false then. A failed write throws `std::runtime_error`. The caller
    /// holds the wallet's lock.
    bool DeriveStoredKeysWithDB(WalletBatch& batch);
    /// `DeriveStoredKeysWithDB` for each of `managers` in one database transaction, as `TopUpTogether` does: a failed
    /// write or commit throws and leaves every one of them as it was. False when the transaction cannot begin or some
    /// manager still lacks keys.
    static bool DeriveStoredKeysTogether(WalletStorage& storage, std::span<DescriptorScriptPubKeyMan* const> managers);
    /// The same inside the transaction that `batch` holds open, whose abort puts every one of them back in memory,
    /// also after this has returned. A failed write throws `std::runtime_error`, and leaves the transaction to be
    /// aborted. False when some manager still lacks keys.
    static bool DeriveStoredKeysWithin(WalletBatch& batch, std::span<DescriptorScriptPubKeyMan* const> managers);

    /// `TopUp` inside the caller's batch, taking the indexes that `ahead` holds instead of expanding them again. False
    /// when an index can be expanded neither from the cache nor by derivation (a hardened step while the wallet is
    /// locked); the indexes finished before stay, with their cache items written, and a later top-up goes on from
    /// there. Throws `StopRequested` when it gives up because the program stops, which the caller's transaction then
    /// puts back.
    bool TopUpWithDB(WalletBatch& batch, unsigned int size = 0, const DerivedAhead* ahead = nullptr);
    /// Stores every private key of `provider` and tops up, taking what `ahead` holds as `TopUpWithDB` does.
    void UpdateWithSigningProvider(WalletBatch& batch, const FlatSigningProvider& provider,
                                   const DerivedAhead* ahead = nullptr);
    /// Takes a newer version of the same descriptor whose range covers the current one, and expands it again, taking
    /// what `ahead` holds. Where the newer version's hardened markers would give another `DescriptorID`, the
    /// descriptor keeps its own markers, and everything is expanded here. In one transaction of its own; when that
    /// fails to commit, the throw leaves the manager as it was.
    util::Result<void> ReplaceDescriptor(WalletDescriptor& descriptor, const FlatSigningProvider& provider,
                                         const DerivedAhead* ahead = nullptr);
    /// The same inside the transaction that the caller holds open on `batch`. The manager keeps what it was before
    /// until `EndReplacement`, which the caller owes once the transaction has ended, committed or not; a refused
    /// replacement changes nothing and owes nothing.
    util::Result<void> ReplaceDescriptorWithDB(WalletBatch& batch, WalletDescriptor& descriptor,
                                               const FlatSigningProvider& provider,
                                               const DerivedAhead* ahead = nullptr);
    /// Ends a replacement: one that committed tells of the descriptor's creation time, and one that did not puts the
    /// manager back as the file holds it and tells the wallet which scripts it took in that are gone again. Nothing
    /// when no replacement is pending.
    void EndReplacement(bool committed);

    /// The private key of `id`, decrypted if need be; none while the wallet is locked. The caller holds the lock.
    std::optional<CKey> GetKey(const CKeyID& id) const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// Every private key, decrypted once; empty while an encrypted wallet is locked. The caller holds the lock.
    KeyMap GetKeys() const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// Whether the private key of `id` is held, in the clear or encrypted.
    bool HasPrivateKeyFor(const CKeyID& id) const;
    /// Stores a private key in memory and in a record, encrypted when the wallet is; true without writing when the
    /// key is held already, false when the wallet is locked or the write fails. The caller holds the lock.
    [[nodiscard]] bool AddDescriptorKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey)
        EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);

    /// The caller holds the lock for these three, which raise `NotifyCanGetAddressesChanged` when the answer of
    /// `CanGetAddresses` changes.
    void AdvanceNextIndex() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    void RetreatNextIndex() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// For a descriptor that is not ranged only 1 is accepted (`NonFatalCheckError`).
    void SetRangeEnd(int32_t end) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);

    /// The first index not yet expanded.
    int32_t GetCachedRangeEnd() const;
    /// A copy. The caller holds the lock.
    WalletDescriptor GetWalletDescriptor() const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// Whether `descriptor` is this manager's descriptor, written perhaps with other hardened markers.
    bool MatchesWalletDescriptor(const WalletDescriptor& descriptor) const;
    /// Whether `descriptor` may replace this one; `error` says why not.
    bool CheckReplacementDescriptor(const WalletDescriptor& descriptor, std::string& error) const;
    /// The private text (with the keys held) or the normalised public text.
    bool GetDescriptorString(std::string& out, bool priv) const;

    /// Writes the descriptor record, through `batch` when one is given; throws on failure.
    void WriteDescriptor(WalletBatch* batch = nullptr);
    /// Adds the last hardened extended public keys to the cache of a wallet that lacks them, writing them through
    /// `batch`. False when the write fails; throws `std::runtime_error` when the descriptor cannot be expanded.
    [[nodiscard]] bool UpgradeDescriptorCache(WalletBatch& batch);

    /// The provider of one index: public data from the cache (kept per index), and the private keys of that index
    /// when asked and held. None when the index cannot be expanded. The caller holds the lock.
    std::unique_ptr<FlatSigningProvider> GetSigningProviderForIndex(int32_t index, bool include_private = false) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    std::unique_ptr<FlatSigningProvider> GetSigningProviderForScript(const CScript& script,
                                                                     bool include_private = false) const;
    /// Only when the manager holds the private key of `pubkey`.
    std::unique_ptr<FlatSigningProvider> GetSigningProviderForPubKey(const CPubKey& pubkey) const;
    /// How many indexes have their public data kept in memory: those a provider was made for, and at most one
    /// reserved address whose provider is yet to be asked for.
    size_t GetCachedExpansionCount() const;

    mutable RecursiveMutex cs_descriptor_manager{LockRank::KEY_MANAGER};

private:
    /// Throws `std::runtime_error` when the stored range ends past anything a top-up could have written; part of
    /// loading.
    void CheckStoredRangeEnd() const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// Enters the scripts and keys of the stored range; part of loading. Throws `StopRequested` when it gives up.
    void ExpandStoredRange() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// Whether a derivation that began at index `first` gives up before `index` because the program stops. One of
    /// a batch or less always finishes; a longer one asks `WalletStorage::IsStopping` once a batch. Takes no lock.
    bool StopsBefore(int32_t first, int32_t index) const;
    /// The same for a derivation that no manager makes yet, which asks `storage`.
    static bool StopsBefore(const WalletStorage& storage, int32_t first, int32_t index);
    /// Derives again what the cache of `stored` holds, as far as the descriptor's public keys, its cached last
    /// hardened keys and `keys` reach, and throws `std::runtime_error` when the cache or the scripts it gives
    /// disagree. False when some entry was out of reach of the descriptor's keys and `keys`, the last hardened keys
    /// included, which only the private keys can vouch for. Throws `StopRequested` when `stops_before`, given the
    /// count of indexes derived so far, says that it gives up because the program stops (as a load does); without it
    /// the check always finishes, as an unlock's must, since a throw there would lock the wallet as damaged. Takes no
    /// lock, so that it can run on a copy.
    static bool CheckStoredCache(const WalletDescriptor& stored, const KeyMap& keys,
                                 const std::function<bool(int32_t)>& stops_before = {});
    /// The keys of `encrypted`, decrypted with `master_key`; none when one of them does not decrypt.
    static std::optional<KeyMap> DecryptAll(const CKeyingMaterial& master_key, const CryptedKeyMap& encrypted);
    /// Marks the cache damaged and logs the addresses that the manager handed out from it since it was loaded.
    void RefuseDamagedCache(const std::string& disagreement) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// The end of the range that a top-up of `size` reaches.
    int32_t TopUpEnd(unsigned int size) const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// The same for a manager of `descriptor` whose pool is `pool_size` and whose highest entered index is
    /// `max_cached_index`.
    static int32_t TopUpEnd(const WalletDescriptor& descriptor, int64_t pool_size, int32_t max_cached_index,
                            unsigned int size);
    /// Expands `descriptor` from `first` up to `end` as `DeriveAhead` does, from `cache` and, where it falls short,
    /// with the keys that `fetch_keys` gives on the first miss; `stops_before` is `StopsBefore`.
    static DerivedAhead DeriveIndexes(std::shared_ptr<Descriptor> descriptor, DescriptorCache cache, int32_t first,
                                      int32_t end, const std::function<KeyMap()>& fetch_keys,
                                      const std::function<bool(int32_t, int32_t)>& stops_before);
    /// Expands `index` from `cache` if it holds it, else derives it with the private keys, which `fetch_keys` gives
    /// into `keys` on the first miss; none when neither reaches it.
    static std::optional<IndexExpansion> ExpandAt(const Descriptor& descriptor, const DescriptorCache& cache,
                                                  int32_t index, std::optional<FlatSigningProvider>& keys,
                                                  const std::function<KeyMap()>& fetch_keys);
    /// `ExpandAt`, and where that falls short, public derivation from the last hardened keys that `cache` holds,
    /// made into `from_last_hardened` on the first need; none when nothing reaches `index`.
    static std::optional<IndexExpansion> ExpandStoredAt(const Descriptor& descriptor, const DescriptorCache& cache,
                                                        int32_t index, std::optional<FlatSigningProvider>& keys,
                                                        const std::function<KeyMap()>& fetch_keys,
                                                        std::optional<std::unique_ptr<Descriptor>>& from_last_hardened);
    /// Runs `step` for each of `managers` inside one database transaction of a new batch; each manager keeps its lock,
    /// and what undoes its top-ups, until the transaction has committed, and a throw on the way puts every one of them
    /// back. The managers are locked, and their steps run, in the order of their ids, whatever the order of
    /// `managers`; `step` is given each one's position in `managers`. False when the transaction cannot begin or some
    /// step returned false.
    static bool InOneTransaction(WalletStorage& storage, std::span<DescriptorScriptPubKeyMan* const> managers,
                                 const std::function<bool(DescriptorScriptPubKeyMan&, WalletBatch&, size_t)>& step);
    /// `InOneTransaction` within the transaction that `batch` holds open, to whose end each manager's put-back is
    /// tied. False when some step returned false.
    static bool
    EachWithinTransaction(WalletBatch& batch, std::span<DescriptorScriptPubKeyMan* const> managers,
                          const std::function<bool(DescriptorScriptPubKeyMan&, WalletBatch&, size_t)>& step);
    /// Enters one index: from the cache if it holds it, else derived with the private keys, which are fetched into
    /// `keys` on the first miss, and the new cache items written.
    bool ExpandIndex(WalletBatch& batch, int32_t index, std::optional<FlatSigningProvider>& keys,
                     std::set<CScript>& new_scripts) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// Enters the scripts and keys of an expanded index, and writes the cache items that it adds.
    void EnterIndex(WalletBatch& batch, int32_t index, const IndexExpansion& expansion, std::set<CScript>& new_scripts)
        EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// Hands out the address at the next index, as `GetNewDestination` does, and gives its expansion to `expansion`
    /// when that is not null.
    util::Result<CTxDestination> HandOutDestination(OutputType type, FlatSigningProvider* expansion);
    /// The top-up and the hand-out of `HandOutDestination` inside the transaction of `batch`, to whose abort the
    /// hand-out of the next index is tied. An answer of error commits all the same what the top-up wrote.
    util::Result<CTxDestination> HandOutWithinTxn(WalletBatch& batch, const Descriptor& descriptor,
                                                  FlatSigningProvider* expansion)
        EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /// Runs `change` and raises `NotifyCanGetAddressesChanged` if the answer of `CanGetAddresses` changed.
    template <typename Change>
    void ChangeRange(Change&& change) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);

    /// What top-ups changed in memory while their writes could still fail to reach the disk.
    struct TopUpUndo {
        int32_t max_cached_index;
        int32_t range_end;
        /// Each script entered, with the index it had before, in the order entered.
        std::vector<std::pair<CScript, std::optional<int32_t>>> scripts;
        std::vector<CPubKey> pubkeys;
        /// The cache as it was before the first entry was merged into it.
        std::optional<DescriptorCache> cache;
        /// The next index from before the caller's transaction, for a note that `FollowTransaction` made.
        std::optional<int32_t> next_index;
    };
    /// While one lives, top-ups note what they change in memory, and its end hands the note to the put-back that it
    /// registered on the batch's open transaction, whether the work went through or threw: that transaction's abort
    /// puts memory back as it was, since what the top-ups wrote did not reach the disk and a later top-up must write
    /// it again, also where it is a part of another that fails after it. It undoes nothing itself; over a batch with
    /// no transaction open, memory is all that changes. One made inside another leaves the work to the outer one. Made
    /// and destroyed with the manager's lock held.
    class PendingTopUps
    {
    public:
        PendingTopUps(DescriptorScriptPubKeyMan& spkm, WalletBatch& batch)
            EXCLUSIVE_LOCKS_REQUIRED(spkm.cs_descriptor_manager);
        // The lock that the constructor required is still held: the guard lives in the scope that holds it.
        ~PendingTopUps() NO_THREAD_SAFETY_ANALYSIS;
        PendingTopUps(const PendingTopUps&) = delete;
        PendingTopUps& operator=(const PendingTopUps&) = delete;

    private:
        /// The note that the listener of the batch's transaction puts back if that transaction is aborted; empty
        /// until this ends, and once the transaction has ended.
        struct Kept {
            bool ended{false};
            std::optional<TopUpUndo> note;
        };
        DescriptorScriptPubKeyMan& m_spkm;
        const bool m_outermost;
        std::shared_ptr<Kept> m_kept;
    };
    void UndoTopUps(TopUpUndo& undo) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);

    std::map<CScript, int32_t> m_script_index_map GUARDED_BY(cs_descriptor_manager);
    std::map<CPubKey, int32_t> m_pubkey_index_map GUARDED_BY(cs_descriptor_manager);
    int32_t m_max_cached_index GUARDED_BY(cs_descriptor_manager){-1};
    /// Set for a stored descriptor while its range and text are those that the file holds; the first change clears it
    /// for good. Meanwhile a top-up that adds nothing has nothing to write, so that a load leaves the file as it was.
    bool m_record_as_stored GUARDED_BY(cs_descriptor_manager){false};
    KeyMap m_plain_keys GUARDED_BY(cs_descriptor_manager);
    CryptedKeyMap m_encrypted_keys GUARDED_BY(cs_descriptor_manager);
    bool m_decryption_checked GUARDED_BY(cs_descriptor_manager){false};
    /// The plain keys, and whether the keys had been seen to decrypt, from before an encryption whose transaction has
    /// not ended yet.
    std::optional<std::pair<KeyMap, bool>> m_before_encryption GUARDED_BY(cs_descriptor_manager);
    /// False while the stored cache holds what only the encrypted keys can check, until they first decrypt.
    /// Addresses are handed out from it meanwhile, as a locked wallet must, and those handed out since the load are
    /// logged when the keys find it wrong.
    bool m_cache_checked GUARDED_BY(cs_descriptor_manager){true};
    /// Set when the keys found the cache wrong: nothing more is handed out from it until the wallet is loaded again.
    std::optional<std::string> m_cache_disagreement GUARDED_BY(cs_descriptor_manager);
    /// The descriptor whose stored cache `CheckCacheWithKeys` found right, for the unlock to take on trust.
    std::shared_ptr<Descriptor> m_cache_vouched_for GUARDED_BY(cs_descriptor_manager);
    /// The next index when the stored range was loaded, from which the hand-outs of this load are counted.
    int32_t m_next_index_at_load GUARDED_BY(cs_descriptor_manager){0};
    /// Addresses kept derived ahead of the next index.
    int64_t m_pool_size;
    /// Secret nonces of MuSig2 signing sessions; providers with private keys point here.
    mutable std::map<uint256, MuSig2SecNonce> m_session_nonces;
    const uint256 m_descriptor_id;
    /// Public data of each index, filled on first use.
    mutable std::map<int32_t, FlatSigningProvider> m_provider_cache GUARDED_BY(cs_descriptor_manager);
    /// The expansion made when the latest reserved address was handed out, waiting for that index's first provider.
    /// Only one is kept, so that addresses reserved and never spent from leave nothing behind.
    mutable std::optional<std::pair<int32_t, FlatSigningProvider>>
        m_reserved_expansion GUARDED_BY(cs_descriptor_manager);
    /// Set while a `PendingTopUps` lives.
    std::optional<TopUpUndo> m_topup_undo GUARDED_BY(cs_descriptor_manager);
    /// What the top-ups of a caller's transaction that is still open changed, shared with the listener that puts it
    /// back if that transaction is aborted. Expired once the transaction has ended, or its batch has gone.
    std::weak_ptr<TopUpUndo> m_txn_topup_undo GUARDED_BY(cs_descriptor_manager);
    /// Notes the next index, and what top-ups change in memory, from here until the end of `batch`'s open
    /// transaction, which puts them back if it is aborted; returns the note that `m_topup_undo` takes while they run.
    /// Null when nothing needs noting: no transaction is open, or an enclosing `PendingTopUps` notes it already.
    std::shared_ptr<TopUpUndo> FollowTransaction(WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);

    /// What a replacement changes, as it was before it.
    struct BeforeReplacement {
        std::map<CScript, int32_t> script_index_map;
        std::map<CPubKey, int32_t> pubkey_index_map;
        int32_t max_cached_index;
        bool record_as_stored;
        KeyMap plain_keys;
        CryptedKeyMap encrypted_keys;
        WalletDescriptor wallet_descriptor;
    };
    /// Set from a replacement until `EndReplacement`.
    std::optional<BeforeReplacement> m_before_replacement GUARDED_BY(cs_descriptor_manager);

protected:
    WalletDescriptor m_wallet_descriptor GUARDED_BY(cs_descriptor_manager);
};

} // namespace wallet
