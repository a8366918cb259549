#pragma once

// One loaded wallet: its database, its key managers, every transaction that involves it, and the chain it follows.
// The class is large; its members are spread over files named for what they do.

#include "common/sign_message.h"
#include "interfaces/chain.h"
#include "interfaces/change_type.h"
#include "keys/destination.h"
#include "keys/output_type.h"
#include "logging/log.h"
#include "policy/fee_rate.h"
#include "primitives/hashers.h"
#include "primitives/transaction.h"
#include "psbt/psbt_error.h"
#include "support/mutex.h"
#include "support/thread_annotations.h"
#include "util/amount.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/result.h"
#include "util/salted_hasher.h"
#include "util/signals.h"
#include "util/time.h"
#include "util/translation.h"
#include "util/uint256.h"
#include "wallet/address_book.h"
#include "wallet/keys/crypter.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/scriptpubkeyman.h"
#include "wallet/transaction.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct CExtKey;
class CKey;
class CKeyID;
class Coin;
class PartiallySignedTransaction;
class SigningProvider;
struct CExtPubKey;
struct CMutableTransaction;
struct FlatSigningProvider;
struct PKHash;
struct PSBTFillOptions;
struct SignatureData;

namespace interfaces {
class Handler;
} // namespace interfaces

namespace wallet {

class CWallet;
class DescriptorScriptPubKeyMan;
struct DerivedAhead;
class LegacyDataSPKM;
class ScriptPubKeyMan;
class WalletBatch;
class WalletDatabase;
class WalletDescriptor;
class WalletRescanReserver;
struct CRecipient;
struct MigrationData;
class MigrationJournal;
struct WalletContext;
enum class DBErrors : int;

/// Scripts each key manager keeps generated ahead of use.
inline constexpr int64_t DEFAULT_KEYPOOL_SIZE{1000};
/// How far before the wallet's first key a block may lie and still be scanned.
inline constexpr int64_t TIMESTAMP_WINDOW{2 * 60 * 60};
/// The best-block record is written at least every this many connected blocks.
inline constexpr int BEST_BLOCK_WRITE_INTERVAL{144};
/// Transactions received this close before the last tip update are not resubmitted yet.
inline constexpr int64_t RESEND_MIN_AGE_SECONDS{300};
inline constexpr CAmount DEFAULT_TRANSACTION_MAXFEE{COIN / 10};
inline constexpr CAmount DEFAULT_TRANSACTION_MINFEE{1000};
inline constexpr CAmount DEFAULT_DISCARD_FEE{10000};
inline constexpr CAmount DEFAULT_CONSOLIDATE_FEERATE{10000};
inline constexpr CAmount DEFAULT_FALLBACK_FEE{0};
inline constexpr CAmount DEFAULT_MAX_AVOIDPARTIALSPEND_FEE{0};
inline constexpr unsigned int DEFAULT_TX_CONFIRM_TARGET{6};
inline constexpr bool DEFAULT_SPEND_ZEROCONF_CHANGE{true};
inline constexpr bool DEFAULT_WALLET_RBF{true};
inline constexpr bool DEFAULT_WALLETBROADCAST{true};
inline constexpr OutputType DEFAULT_ADDRESS_TYPE{OutputType::BECH32};
/// The client version that a new wallet's "version" record carries.
inline constexpr int WALLET_CLIENT_VERSION{320100};

/// How a state-update callback of a descendant walk answers.
enum class TxUpdate {
    UNCHANGED,      ///< Stop here: the descendants are not visited through this record.
    CHANGED,        ///< Invalidate and write the record, and go on to its descendants.
    NOTIFY_CHANGED, ///< As `CHANGED`, and announce the record.
};

/// How far an outpoint is spent by the wallet's own transactions.
enum class SpendState {
    NOT_SPENT,
    SPENT_CONFIRMED,
    SPENT_IN_MEMPOOL,
    SPENT_INACTIVE, ///< Only by transactions neither confirmed nor in the mempool, and not given up.
};

/// Which managers `GetHDPubKeys` looks at.
enum class HDKeyFilter {
    ACTIVE,
    ALL,
    UNUSED, ///< Every manager whose descriptor only holds a key and produces no script.
};

/// An output of a wallet transaction that the wallet owns. It points into the record, so it lives only as long as
/// the record stays in the store.
class WalletTXO
{
public:
    WalletTXO(const CWalletTx& wtx, const CTxOut& output) : m_wtx{&wtx}, m_output{&output} {}

    const CWalletTx& GetWalletTx() const { return *m_wtx; }
    const CTxOut& GetTxOut() const { return *m_output; }

private:
    const CWalletTx* m_wtx;
    const CTxOut* m_output;
};

/// Orders extended public keys by key and chain code only, so that keys differing in depth or origin are one entry.
struct ExtPubKeyKeyOrder {
    bool operator()(const CExtPubKey& a, const CExtPubKey& b) const;
};

/// An address taken from a key manager's pool while a transaction is being built. It is kept when the transaction
/// uses it and given back otherwise; destroying it gives it back. The caller holds `cs_wallet` throughout.
class ReservedDestination
{
public:
    ReservedDestination(CWallet* wallet, OutputType type) : m_wallet{wallet}, m_type{type} {}
    ReservedDestination(const ReservedDestination&) = delete;
    ReservedDestination& operator=(const ReservedDestination&) = delete;
    ~ReservedDestination() { ReturnDestination(); }

    /// The reserved address, taken from the active manager of the type on first call.
    util::Result<CTxDestination> GetReservedDestination(bool internal);
    /// The same for a caller that hands the address out on its own, as against within a payment: a failure for lack
    /// of room on the disk, returned or thrown, says so and that no address was handed out.
    util::Result<CTxDestination> HandOutReservedDestination(bool internal);
    /// The address is used: the pool does not hand it out again.
    void KeepDestination();
    /// The address is not used: the pool may hand it out again.
    void ReturnDestination();

private:
    CWallet* const m_wallet;
    ScriptPubKeyMan* m_spk_man{nullptr};
    const OutputType m_type;
    int64_t m_index{-1};
    CTxDestination m_address{CNoDestination{}};
    /// Handed to the manager's `ReturnDestination`; false in every reservation, change or not.
    bool m_internal{false};
    /// Reserved without a write, under a `ChangeWrittenWithCommit`.
    bool m_unwritten{false};
};

/// The pass phrase would open the wallet, but its file is damaged: its master-key records cannot be valid, or the
/// master key that one opens does not agree with the keys it encrypts. The wallet stays locked.
class WalletCorruptedError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Submits the unconfirmed transactions of every loaded wallet whose time has come. Runs on the scheduler thread.
void MaybeResendWalletTxs(WalletContext& context);

/// What a wallet in use whose commit stopped its writes adds to why: the node stops for it.
inline constexpr char NODE_STOPS[]{"the node stops, and its next start reads the wallet from its file"};

/// While one lives, it gathers the names of the wallets whose transactions the node took on this thread
/// (`SubmitTxMemoryPoolAndRelay`), so that a command can wait for the node's events of the payments that it set off,
/// and for no other wallet's. One made while another lives hands its names on to that one as it ends.
class WalletsWhosePaymentsTheNodeTook
{
public:
    WalletsWhosePaymentsTheNodeTook();
    ~WalletsWhosePaymentsTheNodeTook();
    WalletsWhosePaymentsTheNodeTook(const WalletsWhosePaymentsTheNodeTook&) = delete;
    WalletsWhosePaymentsTheNodeTook& operator=(const WalletsWhosePaymentsTheNodeTook&) = delete;

    const std::set<std::string>& Names() const { return m_names; }

    /// Adds `name` to the gathering that lives on this thread, if any.
    static void Note(const std::string& name);

private:
    std::set<std::string> m_names;
    WalletsWhosePaymentsTheNodeTook* m_outer;
};

/// Whether the node's reason for refusing a transaction, as `CWallet::SubmitTxMemoryPoolAndRelay` hands it back, is
/// `reason`: alone, or followed by the node's details.
bool NodeRefusedFor(std::string_view refusal, std::string_view reason);

/// One loaded wallet. It is always held by a shared pointer whose deleter is `ReleaseWallet`, and never copied.
///
/// `cs_wallet` guards the transaction store, the address book, the locked coins, the key-manager maps and cache, the
/// master keys and the last processed block. Members that do not say otherwise expect the caller to hold it; those
/// that take it themselves may be called with it held, since it is recursive.
///
/// The lock order, written here once: the ranks of `LockRank` (support/mutex.h) follow this list. A thread that holds
/// one of these locks takes only those further down the list, or one that it holds already:
///
/// 1. `WalletContext::wallets_mutex` (`WALLET_LIST`): the list of loaded wallets. Its holder may call into a wallet,
///    which is how a newly loaded wallet is handed to the graphical program.
/// 2. The mining payouts' lock (`MINING_PAYOUT`, wallet/rpc/auxpow.cpp): held while it asks a wallet for an address.
/// 3. `m_unlock_mutex` (`WALLET_UNLOCK`): one unlock request of the command layer at a time, held across the whole
///    unlock.
/// 4. `m_relock_mutex` (`WALLET_RELOCK`): held by whoever needs the wallet to stay unlocked, so that nothing locks it
///    meanwhile.
/// 5. `cs_wallet` (`WALLET`), the wallet lock: a wallet call enters its key managers and the node's chain interface
///    with it held.
/// 6. The write gate of a wallet's database (`WALLET_WRITE_GATE`, `WriteGate` of wallet/db/sqlite.h), no mutex but
///    held as one: by a write outside a transaction while it is made, and by a transaction from its begin to its end.
///    A transaction that needs `cs_wallet` begins with it held, since a block's thread waits for the gate with the
///    wallet's lock held. A key manager writes, and begins transactions, under its own lock (9) while the wallet's
///    lock is held: the one exception to the order, since the thread that holds the gate and waits for that manager
///    holds the same wallet's lock, so the two never meet. Without the wallet's lock held, the gate under a manager's
///    lock breaks the order. The gates of two databases are held together only by a migration (below).
/// 7. `cs_main` (`CHAIN`), then 8. the mempool's lock (`MEMPOOL`): taken by the chain's interface under the wallet's
///    lock, or under a transaction of the wallet that asks the chain, in the node's own order. The chain lists the
///    mempool's transactions with both held; the wallet takes them in, and writes them, once the chain has let go
///    (`SyncMempoolTransactions`).
/// 9. A key manager's lock (`KEY_MANAGER`): `cs_descriptor_manager`, or `cs_store` of the legacy data that a
///    migration reads. Held while the manager asks the wallet for the master key or tells it of new scripts; it asks
///    the node only whether it stops, which takes no lock.
/// 10. `m_key_mutex` (`WALLET_KEY`), the key lock: guards the plain master key alone, so that a manager reads the key
///     without the wallet's lock. `IsLocked` and `WithEncryptionKey` each hold it once; a manager that needs both the
///     answer and the key reads the answer from the key that `WithEncryptionKey` hands over, an empty one while
///     locked.
/// 11. Leaves (`LEAF`): each guards a few fields, and nothing ranked is taken under it: `m_chain_event_mutex`, the
///     claims of wallets being loaded and the list of those being unloaded (wallet/context.h), the count of open
///     SQLite databases, the queue of the graphical program's history.
///
/// Two locks of one rank are held together only where the caller states an order between them with
/// `lock_order::SameRank`: the wallet being migrated or exported before the one made for it, the legacy data being
/// migrated before the descriptor managers made from it, the gate of the wallet being migrated before the gates of
/// the wallets made for it, and the descriptor managers of one wallet in the order of their descriptors' ids, under
/// the wallet's lock, on every path that holds two of them: a top-up or a refill of the key pool, the repairs of a
/// load, an unlock, an encryption and a change of passphrase all reach them through one transaction of the managers
/// (`DescriptorScriptPubKeyMan::EachWithinTransaction`), whatever order its caller lists them in.
/// No other thread reaches a wallet that a migration makes until the migration ends; the old wallet's transaction
/// stays open while the new wallets' begin and commit inside it, so the migration takes their locks before it begins,
/// and never the old wallet's gate while it holds a new one's.
///
/// A thread that waits for another thread says which locks the other may need (`lock_order::Waiting`) and holds none
/// of them: a payment waits for the chain's events to reach the wallet, the command layer for the wallets' queue of
/// events, an unload for the last holder of the wallet. Taking a lock against this order, or waiting so, ends the
/// process with a report of both places, in every build, so that the test that took it fails even when no other
/// thread was there to deadlock it. A lock that is only tried cannot deadlock and is not checked.
class CWallet final : public WalletStorage, public interfaces::Chain::Notifications
{
public:
    /// What a rescan achieved.
    struct ScanResult {
        enum { SUCCESS, FAILURE, USER_ABORT } status{SUCCESS};
        /// The last block scanned, or skipped because its filter did not match.
        uint256 last_scanned_block;
        std::optional<int> last_scanned_height;
        /// The last block that could not be read, or that left the active chain during the scan.
        uint256 last_failed_block;
        /// The scan ended at `last_failed_block` because that block left the wallet's chain while it was scanned, a
        /// reorganisation, and every block before it was read: nothing of the data is damaged.
        bool left_chain{false};
    };

    /// Selects address-book entries: by label when one is given, and without change entries unless asked.
    struct AddrBookFilter {
        std::optional<std::string> m_op_label{std::nullopt};
        bool ignore_change{true};
    };

    using UpdateWalletTxFn = std::function<bool(CWalletTx& wtx, bool new_tx)>;
    using TryUpdatingStateFn = std::function<TxUpdate(CWalletTx& wtx)>;
    using HDPubKeyMap = std::map<CExtPubKey, std::set<DescriptorScriptPubKeyMan*>, ExtPubKeyKeyOrder>;

    /// Stores the arguments and reads nothing. `chain` may be null for a wallet opened without a node.
    CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database);
    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;
    /// No slot may remain on `NotifyUnload`.
    ~CWallet() override;

    // ---- Creation, loading and options.

    /// Makes a wallet in the new, empty `database`: options, "version" record, flags, key managers unless
    /// `deferred_setup` (the caller then sets them up, as for a wallet with a pass phrase), the chain's tip as last
    /// block, and the chain attached. Null on failure, with `error` set.
    static std::shared_ptr<CWallet> Create(WalletContext& context, const std::string& name,
                                           std::unique_ptr<WalletDatabase> database, uint64_t wallet_creation_flags,
                                           bool deferred_setup, bilingual_str& error,
                                           std::vector<bilingual_str>& warnings);
    /// Loads the wallet of the opened `database` and attaches it to the chain. Null on failure, with `error` set,
    /// and `awaits_blocks`, when given, set when what refused the wallet was blocks that the node has yet to get:
    /// those under a snapshot, or a block that the wallet names and the node does not know. Throws `StopRequested` when
    /// the program stops before a long derivation of its keys or the catching up with the chain has finished.
    static std::shared_ptr<CWallet> LoadExisting(WalletContext& context, const std::string& name,
                                                 std::unique_ptr<WalletDatabase> database, bilingual_str& error,
                                                 std::vector<bilingual_str>& warnings, bool* awaits_blocks = nullptr);
    /// Reads every record into this fresh wallet; the result's message goes to `error` or `warnings`. Writes
    /// nothing: the repairs that the records call for wait for `RepairAfterLoad`.
    DBErrors PopulateWalletFromDB(bilingual_str& error, std::vector<bilingual_str>& warnings);
    /// Writes the repairs that a load with the accepted `load_result` calls for, all or none. The caller runs it once
    /// every check that can refuse the wallet has passed, before anything reads the repaired state. False, with
    /// `error` set and the file as it was, when they cannot be made; the wallet must then be discarded.
    [[nodiscard]] bool RepairAfterLoad(DBErrors load_result, bilingual_str& error);
    /// Adds to a refusal of the load the records that named a block the chain does not have.
    void NameRecordsOfUnknownBlocks(bilingual_str& error) const;
    /// Once the loaded wallet is attached, forgets which records named a block the chain did not have. After a rescan,
    /// the load's own or the catching up from where the wallet's chain and the node's part, which placed those that it
    /// found, writes the others as in no block, and so too the payments whose blocks the node has left, unless the
    /// catching up placed them again; false when that write fails.
    [[nodiscard]] bool StoreRecordsOfUnknownBlocks(bool rescanned);
    /// Applies the wallet options; false, with `error` set, at the first rejected value.
    static bool LoadWalletArgs(const std::shared_ptr<CWallet>& wallet, const WalletContext& context,
                               bilingual_str& error, std::vector<bilingual_str>& warnings);
    /// The deleter of the shared pointer: destroys the wallet and wakes whoever waits for its unloading.
    static void ReleaseWallet(CWallet* wallet);

    /// "default wallet" for the empty name.
    std::string GetDisplayName() const override;
    const std::string& GetName() const { return m_wallet_name; }

    /// One log line "[display name] message" at level info. Every wallet shares one budget of the rate limiter.
    template <typename... Args>
    void WalletLogPrintf(util::ConstevalFormatString<sizeof...(Args)> format, const Args&... args) const
    {
        LogInfo("[%s] %s", GetDisplayName(), textformat::format(format, args...));
    }

    /// The wallet must have a database.
    WalletDatabase& GetDatabase() const override;
    /// The wallet must have a chain.
    interfaces::Chain& chain() const;
    bool HaveChain() const { return m_chain != nullptr; }
    void Close();
    /// Ends the chain's notifications and waits until none can still be running.
    void DisconnectChainNotifications();

    void SetLastBlockProcessed(int block_height, uint256 block_hash) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Makes the active chain's tip the last processed block, its height and hash taken from one tip though the chain
    /// may move between the two questions; with an empty chain, no block. Whether the chain had a tip.
    bool SetLastBlockProcessedToTip(interfaces::Chain& chain) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Lowers the birth time to `time`; never raises it.
    void LowerBirthTime(int64_t time);
    int64_t GetBirthTime() const { return m_birth_time; }
    unsigned int CountExternalKeyPool() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The active manager of the type and chain; null when there is none.
    ScriptPubKeyMan* GetScriptPubKeyMan(const OutputType& type, bool internal) const;
    /// The manager of that id; null when there is none. Takes no lock.
    ScriptPubKeyMan* GetScriptPubKeyMan(const uint256& id) const;
    /// Takes the stored flags unless they carry a bit that this program does not know from bit 36 up.
    bool LoadWalletFlags(uint64_t flags);
    uint64_t GetWalletFlags() const { return m_wallet_flags; }

    // ---- The transaction store.

    /// Adds the transaction or merges a new sighting into its record, writes it, announces it and runs
    /// -walletnotify. Null when a database write failed; a new record is then taken out of the store again, and so is
    /// one whose writes were a part of the caller's transaction when that is aborted later. A commit that failed after
    /// the file may have taken the record, which stops the wallet's writes, is answered with null too, but memory
    /// keeps the record or its update, as the file may.
    /// `write_with_record`, when given, writes what the transaction implies for the wallet through the batch that
    /// writes the record, in the same database transaction; its false fails the call as a failed write does, and what
    /// it throws passes out once the record is taken back.
    CWalletTx* AddToWallet(CTransactionRef tx, const TxState& state, const UpdateWalletTxFn& update_wtx = nullptr,
                           bool rescanning_old_block = false,
                           const std::function<bool(WalletBatch&)>& write_with_record = nullptr);
    /// Adds or updates the transaction when it pays or spends the wallet, or is known. Throws `std::runtime_error`
    /// when a database write failed.
    bool AddToWalletIfInvolvingMe(const CTransactionRef& tx, const SyncTxState& state, bool rescanning_old_block)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// As `AddToWalletIfInvolvingMe`, and invalidates the records whose outputs the transaction spends.
    bool SyncTransaction(const CTransactionRef& tx, const SyncTxState& state, bool rescanning_old_block = false)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Takes a record read from the database; false when its txid is there already.
    bool LoadToWallet(CWalletTx&& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Gives records without an order position the next free ones, in order of arrival, writing what moves through
    /// `batch`. LOAD_FAILED when a write fails.
    DBErrors RenumberTransactionOrder(WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The time that history shows for a record, never earlier than the latest other entry within five minutes.
    unsigned int ComputeTimeSmart(const CWalletTx& wtx, bool rescanning_old_block) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Hands out the next order position and stores the advanced counter, through `batch` or a batch of its own. None,
    /// the counter left as it was, when the counter cannot be written: a position that the file's counter lacks would
    /// be handed out again after a restart.
    [[nodiscard]] std::optional<int64_t> IncOrderPosNext(WalletBatch* batch = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Files `txid` as a spender of `outpoint` and unlocks the coin, which a spend leaves nothing to lock. False when
    /// the coin's stored lock could not be erased: the lock then stays, in memory as in the file, while the spend is
    /// filed all the same. An erasure within a transaction of the caller's goes back with its abort.
    [[nodiscard]] bool AddToSpends(const COutPoint& outpoint, const Txid& txid) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// `AddToSpends` for each input of the record; false when the stored lock of any of them could not be erased.
    [[nodiscard]] bool AddToSpends(const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Adds the record's owned outputs to the owned-output index, and to the unspent ones unless they are spent; files
    /// its other outputs under their scripts, so that a later top-up finds them.
    void RefreshOwnTxos(CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Files `output`, the output `outpoint` of `wtx`, as the wallet's, under its outpoint and its script, and among
    /// the unspent ones unless it is spent; false when it was filed already.
    bool FileOwnTxo(const COutPoint& outpoint, CWalletTx& wtx, const CTxOut& output)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Takes the owned output at `own` out of `m_own_txos` and of its index by script; the next entry.
    std::unordered_map<COutPoint, WalletTXO, SaltedOutpointHasher>::iterator
    ForgetOwnTxo(std::unordered_map<COutPoint, WalletTXO, SaltedOutpointHasher>::iterator own)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Takes into the owned-output index the outputs of records that pay to `scripts`, which a top-up has just made
    /// the wallet's, and invalidates those records' amounts.
    void AdoptForeignTxos(const std::set<CScript>& scripts) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Forgets where the record's outputs are filed as not the wallet's; for a record that leaves the store.
    void ForgetForeignTxos(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Files as not the wallet's the owned outputs whose scripts no manager recognises any more, after a manager that
    /// failed to be added has been taken out of the script cache.
    void DisownLostTxos() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Files as not the wallet's the owned outputs that pay one of `scripts`, which no manager holds any more. Asks
    /// no manager, so that it may be called with a manager's lock held.
    void DisownTxosPaying(const std::set<CScript>& scripts) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void RefreshAllOwnTxos() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Files the owned outputs that `tx` spends again as unspent or spent. Whatever adds or removes a spender, or
    /// changes a spender's state, calls it (or `MarkInputsDirty`) before the lock is released.
    void RefreshUnspentTxos(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The same for one output; nothing when the wallet does not own it.
    void RefreshUnspentTxo(const COutPoint& outpoint) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The record's state as the mempool now has it, with the outputs it spends filed again.
    void RefreshMempoolState(CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Invalidates the cached amounts of every record.
    void MarkDirty();
    /// Invalidates the records whose outputs `tx` spends, and files those outputs again (`RefreshUnspentTxos`).
    void MarkInputsDirty(const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Invalidates the records that pay one of `destinations`.
    void MarkDestinationsDirty(const std::set<CTxDestination>& destinations) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Updates the "used" flag of the destination that output `n` of `txid` pays, adding it to `destinations` when
    /// it becomes used. False when the flag's write failed.
    [[nodiscard]] bool SetSpentDestinationState(WalletBatch& batch, const Txid& txid, unsigned int n, bool used,
                                                std::set<CTxDestination>& destinations)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Sets or clears the "used" flag in memory and writes it within the open transaction of `batch`, whose abort
    /// puts the address's entry back as it was, or takes away the one that the flag made; returns the write's result.
    bool SetAddressPreviouslySpent(WalletBatch& batch, const CTxDestination& dest, bool used)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    const CWalletTx* GetWalletTx(const Txid& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    CWalletTx* GetWalletTx(const Txid& txid) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Confirmations of a confirmed record, minus those of the block that conflicts a conflicted one, else 0.
    int GetTxDepthInMainChain(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Blocks until a coinbase can be spent; 0 for anything else.
    int BlocksToMaturity(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool IsTxImmatureCoinBase(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Spent by a wallet transaction that is neither abandoned nor conflicted.
    bool IsSpent(const COutPoint& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Whether a wallet transaction spends an output of `tx`, or a payment in progress has reserved one to spend it
    /// (`CoinsReservation`): a replacement of `tx` would leave that payment without its coin.
    bool HasWalletSpend(const CTransactionRef& tx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Whether an unconfirmed record has given way to a transaction that spends one of its inputs: one that the mempool
    /// holds in its place, or one of the wallet's that is confirmed, is in the mempool, or is the replacement recorded
    /// by a fee bump and still stands. Its outputs then can never be spent.
    bool IsTxReplaced(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    SpendState GetSpendState(const COutPoint& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The wallet transactions that spend an outpoint that `txid` spends, `txid` among them.
    std::set<Txid> GetSpendConflicts(const Txid& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The same without the record itself.
    std::set<Txid> GetConflictingTxids(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Erases the records in one database transaction; memory changes only once it commits.
    util::Result<void> RemoveTxs(std::vector<Txid> txs_to_remove);
    /// The same inside the caller's open database transaction.
    util::Result<void> RemoveTxs(WalletBatch& batch, std::vector<Txid> txs_to_remove)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // ---- States and conflicts.

    /// Applies `try_updating_state` to the record and, while it reports a change, to its descendants, each once.
    /// Changed records whose stored form changed are written through `batch` when there is one; false when one of
    /// those writes failed.
    bool UpdateTxStateWithDescendants(WalletBatch* batch, const Txid& txid,
                                      const TryUpdatingStateFn& try_updating_state) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The same through a batch of its own, in one transaction, or in a part of the one that this thread holds: the
    /// states reach the file together or not at all, and when not, memory holds them as they were, also where the
    /// transaction joined fails after the part; a commit that may have reached the file keeps them. Only the states
    /// are put back. Where the transaction, or the part, cannot begin, nothing changes. False when a write, the begin
    /// or the commit failed.
    bool UpdateTxStateWithDescendants(const Txid& txid, const TryUpdatingStateFn& try_updating_state)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// A confirmed transaction of block `block_hash` at `conflicting_height` spends an input of `txid`: the record and
    /// its descendants take the conflict, those given up as the conflict of their abandoned state, staying so. False
    /// when the conflict could not be written, which leaves every state as it was.
    [[nodiscard]] bool MarkConflicted(const uint256& block_hash, int conflicting_height, const Txid& txid);
    /// Marks a record that is in no block and not in the mempool as conflicted, with its descendants, when the chain
    /// that the wallet has processed conflicts it: one of its inputs is spent by a confirmed record, or one of its
    /// parents is conflicted. The deepest such block names the conflict, as a scan of the chain would find it. Every
    /// event or commit that leaves a record in that state calls it, so that the order in which the events come does
    /// not decide the record's state; attaching to the chain calls it for the records given up, whose conflicts the
    /// wallet's own records may not tell.
    void MarkConflictedByProcessedChain(const Txid& txid) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// At the attach, once the wallet stands on the chain and before anything places the loaded records on it: the
    /// records given up take back the conflicting blocks of `m_stored_abandoned_conflicts` that are on the chain that
    /// the wallet has processed, as the file holds them, with no write. A conflict that the placing then gives such a
    /// record is written only where it is deeper, and never over a deeper block of the file.
    void TakeBackStoredAbandonedConflicts() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// At the attach, once the loaded records stand on the chain: `MarkConflictedByProcessedChain` of every record
    /// given up finds the conflicts that the wallet's own records tell, where they are deeper than those taken back,
    /// and stores them.
    void MarkAbandonedConflictedByProcessedChain() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Gives up, with what spends them, the coinbases of `m_coinbases_awaiting_blocks` whose block the node has found
    /// invalid, or whose height the wallet's chain has reached with another block, and forgets those that their block
    /// confirmed. Joins the database transaction that the caller holds; throws `std::runtime_error` when a record
    /// cannot be written, with its state put back in memory at the abort.
    void SettleCoinbasesAwaitingBlocks() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Gives up a transaction that is in no block and not in the mempool, with its descendants, writing the changed
    /// records through `batch`. Nothing when it cannot be given up; otherwise whether every write succeeded. The
    /// states that it replaces go into `previous` when given.
    std::optional<bool> AbandonTransaction(WalletBatch& batch, CWalletTx& wtx,
                                           std::map<Txid, TxState>* previous = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Nothing when `txid` is not a record or cannot be given up; otherwise whether its records were stored, in one
    /// database transaction. When they were not, the records keep in memory the states that they had.
    std::optional<bool> AbandonTransaction(const Txid& txid);
    bool TransactionCanBeAbandoned(const Txid& txid) const;
    /// A record can be given up when it is in no block and not in the mempool, and no descendant that abandoning it
    /// would reach is marked in either; one given up already can be so again, to no effect, conflicted or not.
    bool CanBeAbandoned(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Marks or unmarks the other children of a version-3 parent as conflicting with its child in the mempool.
    void UpdateTrucSiblingConflicts(const CWalletTx& parent_wtx, const Txid& child_txid, bool add_conflict)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The records that are this one with other input scripts, itself among them, oldest first.
    std::set<CWalletTx*, WalletTxOrderComparator> GetMalleatedVariants(const CWalletTx& wtx)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Copies the oldest variant's notes and smart time to the other variants of a new record.
    void SyncMalleatedVariantMetadata(WalletBatch& batch, const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Records that `replacing` replaced `original`; false when a write failed.
    bool MarkReplaced(const Txid& original, const Txid& replacing);

    // ---- Chain notifications and the last processed block.

    void transactionAddedToMempool(const CTransactionRef& tx) override;
    void transactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason) override;
    /// Takes in every transaction now in the node's mempool as `transactionAddedToMempool` does, in the mempool's
    /// order, once the chain has given back its locks: the chain lists them under `cs_main` and the mempool's lock,
    /// under which the wallet may not wait for its database's write gate (`CWallet`'s lock order). The events that the
    /// mempool's changes meanwhile queue reach the wallet after them, as they would under the chain's locks, since they
    /// wait for `cs_wallet`. Throws when a record cannot be written, to the work that asked for the transactions, a
    /// load or a scan, whose failure it is: memory still holds what the file holds.
    void SyncMempoolTransactions() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// What a transaction's entering the mempool changes, without the guard of the event handlers. Throws when a
    /// record cannot be written.
    void SyncAddedToMempool(const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void blockConnected(const kernel::ChainstateRole& role, const interfaces::BlockInfo& block) override;
    void blockDisconnected(const interfaces::BlockInfo& block) override;
    void updatedBlockTip() override;
    /// Moves the last processed block to the base, so that the wallet follows the chain from there and its scans
    /// reach the tip, and keeps the stored best block below the blocks that it has not scanned, which the background
    /// chain state's blocks then fill in.
    void snapshotActivated(const interfaces::BlockInfo& base) override;
    /// Scans a block of the background chain state when it is the next one that the wallet passed over at a snapshot
    /// load. Throws when a record cannot be written.
    void ScanBlockUnderSnapshot(const interfaces::BlockInfo& block) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// What a transaction's leaving the mempool changes, without the guard of the event handlers. Throws when a
    /// record cannot be written.
    void SyncRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// For a chain event that threw, mostly a record that could not be written: the wallet takes no further event, so
    /// that its last processed block stays one whose payments are all on the disk, its database refuses every write,
    /// each refusal saying why, so that no command pays or hands out an address from a wallet behind the chain, and
    /// the node is stopped in order.
    void StopOnFailedChainEvent(const std::exception& failure) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// For a chain event that a stop of the node cut short, as a long top-up may be: the wallet takes no further
    /// event either, but nothing failed, so the node goes on stopping in order.
    void StopChainEventsForStop() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// For a failed transaction of a scanned block that changed records of the wallet, which its abort has put back:
    /// the wallet takes no further write, nor event of the chain, so that its file keeps what it holds until a load
    /// reads it again. Logs `failure`; the command whose scan it was tells the user, and the node goes on.
    void StopWritesAheadOfFile(const std::string& failure) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// For a commit that failed after its transaction may have reached the file, whose database has stopped taking
    /// writes (`WalletDatabase::WritesStoppedAtCommit`): logs `failure`, and a wallet in use stops the node in order
    /// with it as its fatal error, as a failed chain event does, so that nothing goes on with a wallet that cannot
    /// write until a start reads its file again. A wallet being made or loaded is refused instead by that work. Takes
    /// no lock: the database's handler, on the thread of the commit, whatever that holds.
    void StopAfterUncertainCommit(const std::string& failure) const;
    /// Makes the database of the wallet tell it of such a commit (`StopAfterUncertainCommit`), and end the text of the
    /// stop, while the wallet is in use, with the clause that says that the node stops for it, so that every refusal
    /// that tells the stop says so too.
    void WatchStopsAtCommit();
    /// For the answer of a command that goes on past such a commit: where it stopped the node, the sentence that says
    /// so and why; none otherwise.
    std::optional<std::string> NodeStopsAfterCommit() const;
    /// Whether the wallet is among the loaded ones, from the time it joins them to the time it leaves them; one that
    /// joins after its database stopped taking writes, or after an event of the chain that it could not record once
    /// its load had ended, stops the node as it joins. Takes `cs_wallet`.
    void SetInUse(bool in_use);
    bool IsInUse() const { return m_in_use; }
    /// For a wallet being made or loaded: whether its database stopped taking writes at a commit meanwhile, which
    /// refuses the wallet with `error` saying so, its chain notifications disconnected.
    [[nodiscard]] bool RefusedForStoppedWrites(bilingual_str& error);
    /// The last part of a load, before the wallet is in use: the post-load step (`postInitProcess`), whose writes fail
    /// the load, then the chain's events that the load's work queued until then, the node's word of the payments that
    /// the step handed it among them. False, with `error` saying why and what the load left, when a write of either
    /// failed; the wallet then takes no more writes, and its caller drops it. With `into_use`, a wallet that passes is
    /// in use from the same moment as the last look for a failure. The caller must not hold `cs_wallet`.
    [[nodiscard]] bool FinishLoad(bilingual_str& error, bool into_use = false);
    /// `message`, for a load that failed, with what the load left of the file when the disk was full.
    bilingual_str LoadRefusal(bilingual_str message) const;

    /// Waits until the notifications queued so far have reached the wallet. The caller must not hold `cs_wallet`.
    void BlockUntilSyncedToCurrentChain() const;
    /// Writes the locator of the last processed block, when there is one and no rescan holds the stored one back. A
    /// failed write is logged as a warning; false then, for a caller that tells the user.
    bool WriteBestBlock() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The same through `batch`; false only when the write fails.
    [[nodiscard]] bool WriteBestBlock(WalletBatch& batch) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Writes the locator of the block below `block`, which is being disconnected, in the transaction in which the
    /// wallet's records leave it, unless a rescan holds the stored best block lower already; throws when the write
    /// fails.
    void WriteBestBlockBefore(const interfaces::BlockInfo& block) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Where the stored best block is one that the node knows off the chain whose tip is `tip`, writes through `batch`
    /// the block of that chain where the two part, or the first one above the pruned blocks when that is later: the
    /// transaction that takes the wallet's records out of the left blocks then lowers the best block below them, as a
    /// disconnection does. False only when the write fails.
    [[nodiscard]] bool WriteBestBlockAtParting(WalletBatch& batch, const uint256& tip) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Lowers the stored best block to the block at `height` on the wallet's chain, or to the first one above the
    /// pruned blocks when that is later, when it stands higher, and keeps it there until a rescan from that height or
    /// lower has reached the wallet's last processed block: until then the wallet may lack payments above it, and a
    /// restart's catch-up must scan them. False when the lower record could not be written; the hold is then not taken.
    [[nodiscard]] bool HoldBestBlockAt(int height) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Ends the hold of a rescan from `start_height`, whether or not it finished, and writes the last processed
    /// block; a hold below that height, an earlier rescan's that did not finish, is kept, and so is one at the blocks
    /// that a snapshot load passed over while they are still to be scanned.
    void ReleaseBestBlock(int start_height) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void SetLastBlockProcessedAndWrite(int block_height, uint256 block_hash) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The wallet must have processed a block. A copy, which the caller keeps after it lets `cs_wallet` go while the
    /// chain's events move the block on.
    uint256 GetLastBlockHash() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    int GetLastBlockHeight() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Whether `block_hash` is the block at `height` of the chain up to the last processed block. The chain's events
    /// move that block only under `cs_wallet`, so the answer holds for as long as the caller keeps the lock.
    bool IsOnProcessedChain(const uint256& block_hash, int height) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // ---- Commit and broadcast.

    /// Stores a transaction that the wallet built, with the user's notes, and submits it. Throws
    /// `std::runtime_error` when it cannot be stored. A refusal of the node is only logged, since the wallet offers
    /// the transaction again later; `broadcast_error`, when given, receives the node's reason.
    void CommitTransaction(CTransactionRef tx, std::optional<Txid> replaces_txid, std::optional<std::string> comment,
                           std::optional<std::string> comment_to, std::vector<std::string> messages,
                           std::vector<std::string> payment_requests, std::string* broadcast_error = nullptr);
    /// The one way by which a wallet transaction reaches the node. False, with the node's reason in `err_string`
    /// when there is one, if it was not accepted. With `announce_pooled`, one that the node's mempool holds already
    /// is announced until a peer asks for it.
    bool SubmitTxMemoryPoolAndRelay(CWalletTx& wtx, std::string& err_string, node::BroadcastMethod method,
                                    bool announce_pooled = false) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Submits the unconfirmed transactions in the order they entered the wallet; without `force`, only those
    /// received at least five minutes before the last tip update.
    void ResubmitWalletTransactions(node::BroadcastMethod method, bool force);
    /// Submits, in the order they entered the wallet, the unconfirmed transactions that `pick` takes.
    void SubmitUnconfirmed(node::BroadcastMethod method, const std::function<bool(const CWalletTx&)>& pick);
    /// Whether the periodic resubmission is due.
    bool ShouldResend() const;
    /// 12 hours plus a random time below 24 hours from now.
    static NodeClock::time_point GetDefaultNextResend();
    void SetNextResend() { m_next_resend_time = GetDefaultNextResend(); }
    /// Once after loading: unconfirmed transactions go to the mempool, announced to the peers unless the node's
    /// mempool held them already, and the mempool is replayed, under one hold of `cs_wallet`, so that no reader sees
    /// them half returned. Those that the node refuses, as it does while its chain is behind its peers', are offered
    /// again once it has caught up (`OfferAgain`).
    void postInitProcess();
    /// Files a transaction that the chain's events took out of the mempool or out of a block, or that the node refused
    /// after the load, to be offered to the node at each tip update by `method`, and with `once_caught_up` only once
    /// the node knows of no block beyond its tip. Nothing for a wallet that does not broadcast, or for a coinbase.
    void OfferAgainAtTipUpdates(const CWalletTx& wtx, node::BroadcastMethod method, bool once_caught_up = false)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// At a tip update: offers the filed transactions that may be submitted, in the order they entered the wallet, and
    /// announces again those filed to be relayed that a reorganisation put back into the mempool. A transaction leaves
    /// the file once it is in the mempool, confirmed, conflicted by a block (the disconnection of that block files it
    /// again), abandoned or gone, and when the node refuses it for an input that its chain spent or never had and no
    /// parent of it is still filed (the next disconnected block files it again); one that the mempool conflicts stays,
    /// since its conflict may leave the mempool without a block. Takes `cs_wallet`.
    void OfferAgain();
    /// Files again the transactions that `OfferAgain` let go for their inputs, which a block's leaving the chain may
    /// have brought back.
    void OfferAgainAfterReorganisation() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // ---- Ownership, debit and change.

    bool IsMine(const CScript& script) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool IsMine(const CTxOut& txout) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool IsMine(const CTxDestination& dest) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool IsMine(const COutPoint& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Some output is the wallet's.
    bool IsMineTx(const CTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Some input spends an output that the wallet owns. Takes `cs_wallet`.
    bool IsFromMe(const CTransaction& tx) const;
    /// The value of the owned output that the input spends, else 0. Takes `cs_wallet`.
    CAmount GetInputDebit(const CTxIn& txin) const;
    /// Throws `std::runtime_error` when the sum leaves the money range.
    CAmount GetDebit(const CTransaction& tx) const;
    std::optional<WalletTXO> GetTXO(const COutPoint& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    const std::unordered_map<COutPoint, WalletTXO, SaltedOutpointHasher>& GetTXOs() const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet)
    {
        return m_own_txos;
    }
    /// Every owned output that the coin listing or the balance may count (`m_unspent_txos`), and maybe a few more.
    const std::unordered_map<COutPoint, WalletTXO, SaltedOutpointHasher>& GetUnspentTXOs() const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet)
    {
        return m_unspent_txos;
    }
    bool PrivateKeysEnabled() const { return !IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS); }
    /// The output type for the change of a transaction paying `recipients`.
    OutputType TransactionChangeType(const std::optional<OutputType>& change_type,
                                     const std::vector<CRecipient>& recipients) const;

    // ---- Encryption.

    /// What a write that fails inside the encryption's transaction does. Rolled back, the transaction left the file as
    /// it was, and the wallet is put back in memory as the file holds it: unencrypted, with its keys. Should the
    /// rollback itself fail, the file may hold either, so a wallet in use stops the node in order, its database
    /// refusing every later write meanwhile, and the call returns false. A wallet that is being created is dropped by
    /// its caller, so the call only throws `std::runtime_error`, however the rollback went.
    enum class OnFailedWrite { STOP, THROW };
    /// Encrypts the keys and replaces them by a fresh set, all in one transaction. True once that has committed, even
    /// when what follows fails to compact the file, which adds a warning. False, with a warning that says why and
    /// whether the disk was full, when a write failed and the wallet stays unencrypted as it was, or when the node
    /// stops for it, which the warning says too; also false, with a warning that says so, when the wallet was
    /// already encrypted, as by another call that took the lock first.
    bool EncryptWallet(const SecureString& passphrase, std::vector<bilingual_str>* warnings = nullptr,
                       OnFailedWrite on_failed_write = OnFailedWrite::STOP);
    /// False for a wrong pass phrase. Throws `WalletCorruptedError` when no master-key record could ever open, or
    /// when the pass phrase opens the master key and the wallet's keys or their cache do not agree with it. A wallet
    /// whose file lacks the last hardened keys of its caches, or keys of its ranges, writes them at its first unlock,
    /// all in one transaction. Throws `std::runtime_error` when that transaction cannot begin, a write in it fails or
    /// its commit fails: the wallet stays locked, and the text says so and why, a full disk among the reasons. The
    /// file and memory are then as they were, unless the commit failed after the file may have taken it, which stops
    /// the wallet's writes: memory then holds what the commit wrote, and the text says that the writes stopped instead
    /// of that the wallet is as it was. Begins with `CheckCachesBeforeUnlock`.
    bool Unlock(const SecureString& passphrase);
    /// Lets the descriptor managers whose cache waits for the keys' first decryption derive it again with the master
    /// key that `passphrase` opens, holding neither the wallet's lock nor theirs while they derive: a long hardened
    /// range takes seconds, which every call of the wallet and the chain's notifications would otherwise wait
    /// through. The unlock then only reads what they found. A caller that holds `cs_wallet` across `Unlock` or
    /// `ChangeWalletPassphrase` calls this first, without it; nothing at all when no cache waits.
    void CheckCachesBeforeUnlock(const SecureString& passphrase);
    /// Throws `std::runtime_error` when some keys decrypt and others do not, or the cache disagrees with them.
    bool Unlock(const CKeyingMaterial& master_key);
    bool Lock();
    /// Names the wallet's unlock in force: nothing while the wallet is locked, and otherwise a number that stays the
    /// same until the plain master key is forgotten, and that no later unlock has. A caller that lets `cs_wallet` go
    /// between finding the wallet unlocked and signing compares the two, so that keys gone meanwhile are not taken
    /// for keys that the wallet lacks. A wallet without encryption keys is never locked and keeps one number until
    /// it is encrypted.
    std::optional<uint64_t> CurrentUnlock() const LOCKS_EXCLUDED(m_key_mutex);
    /// Fails for a wrong old pass phrase, and throws as `Unlock` does for a damaged file. A new record that cannot be
    /// written throws `std::runtime_error` saying so, with the old pass phrase kept; one whose commit failed after the
    /// file may have taken it, which stops the wallet's writes, is kept in memory, and the error says that either
    /// pass phrase may open the wallet at its next start. The wallet ends locked whenever the change does not succeed.
    /// Begins with `CheckCachesBeforeUnlock` for the old pass phrase.
    bool ChangeWalletPassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase);
    bool HasEncryptionKeys() const override;
    bool IsLocked() const override;
    bool IsStopping() const override;
    bool IsPaidByStoredTransaction(const CScript& script) const override;
    /// Lets a wallet that is kept apart from the chain (one being migrated) stop its long derivations when `chain`'s
    /// node stops. Set once, before any such derivation begins.
    void SetShutdownSource(interfaces::Chain* chain) { m_shutdown_source = chain; }
    /// Runs `callback` on the plain master key, empty while locked, under the key lock; `callback` takes no lock.
    bool WithEncryptionKey(const std::function<bool(const CKeyingMaterial&)>& callback) const override;

    // ---- Flags and the key-manager registry.

    bool IsWalletFlagSet(uint64_t flag) const override;
    /// Only for a new wallet. Throws `std::runtime_error` when the write fails.
    void InitWalletFlags(uint64_t flags);
    /// These write the flags with a flag set or cleared through `batch`, or through a transaction of their own, and
    /// then hold them in memory; a failed write throws `std::runtime_error` and changes nothing, and so does a
    /// transaction of their own that cannot begin or commit (`TxnStepFailed`), unless that commit may have left the
    /// flags in the file and stopped the wallet's writes: memory then holds them too. A change within the transaction
    /// of `batch` is put back in memory by its abort, also when it is a part of another that fails after it.
    void SetWalletFlagWithDB(WalletBatch& batch, uint64_t flag);
    void SetWalletFlag(uint64_t flag);
    void UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flag);
    void UnsetWalletFlag(uint64_t flag);
    void UnsetBlankWalletFlag(WalletBatch& batch) override;
    /// Writes `flags` through `batch` and then holds them, as the calls above say; false when the write fails, which
    /// leaves them as they were.
    [[nodiscard]] bool StoreWalletFlags(WalletBatch& batch, uint64_t flags) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Gives the descriptors of a wallet from before the last hardened keys were cached those keys, and sets the flag
    /// that says so, writing through `batch`. False when a write fails; throws `std::runtime_error` when a descriptor
    /// cannot be expanded.
    [[nodiscard]] bool UpgradeDescriptorCache(WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Derives again the keys inside the stored ranges that the descriptor caches lacked at the load
    /// (`DescriptorScriptPubKeyMan::DeriveStoredKeysWithDB`), within the transaction that `batch` holds open when one
    /// is given, whose abort puts every descriptor back, else in one database transaction of its own, a failure of
    /// which leaves every descriptor as it was. False when some of them wait for the wallet to be unlocked; a failed
    /// write throws `std::runtime_error`.
    bool DeriveStoredKeys(WalletBatch* batch = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Whether some stored range still holds indexes whose keys its cache lacked at the load and that only the
    /// private keys of the locked wallet derive.
    bool LacksStoredKeys() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Where the wallet still lacks such keys, takes the blocks from `height` up as not yet scanned for them: the
    /// stored best block stays below them until `ScanForKeysDerivedAgain` has scanned them.
    void HoldBestBlockForLackingKeys(int height) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Once the keys that the load lacked are derived, scans the blocks that the wallet took without them and lets
    /// its best block go. Throws `std::runtime_error` when the scan cannot run or fails, and keeps the blocks held.
    void ScanForKeysDerivedAgain() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    std::set<ScriptPubKeyMan*> GetActiveScriptPubKeyMans() const;
    std::set<ScriptPubKeyMan*> GetAllScriptPubKeyMans() const;
    bool IsActiveScriptPubKeyMan(const ScriptPubKeyMan& spkm) const;
    /// Whether an active manager is a change manager; nothing for one that is not active.
    std::optional<bool> IsInternalScriptPubKeyMan(ScriptPubKeyMan* spkm) const;
    bool IsHDEnabled() const;
    bool HaveCryptedKeys() const;
    unsigned int GetKeyPoolSize() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    LegacyDataSPKM* GetLegacyDataSPKM() const;
    LegacyDataSPKM* GetOrCreateLegacyDataSPKM();
    /// Whether the database holds a record of a type that only wallets from before descriptors have. Throws
    /// `std::runtime_error` when the database cannot be searched.
    bool HasLegacyRecords() const;
    DescriptorScriptPubKeyMan* GetDescriptorScriptPubKeyMan(const WalletDescriptor& desc) const;
    HDPubKeyMap GetHDPubKeys(HDKeyFilter filter) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    std::optional<CKey> GetKey(const CKeyID& keyid) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    std::optional<CExtKey> GetExtKey(const CExtPubKey& ext_pubkey) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    /// Takes ownership of `spkm_man` under `id`. An id that is already present throws `std::runtime_error`, and the
    /// refused manager leaves nothing behind.
    void AddScriptPubKeyMan(const uint256& id, std::unique_ptr<ScriptPubKeyMan> spkm_man)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Builds and registers the manager of a stored descriptor with the keys that loaded for it. Throws
    /// `std::runtime_error` when the manager cannot be built from them.
    DescriptorScriptPubKeyMan&
    LoadDescriptorScriptPubKeyMan(const uint256& id, WalletDescriptor& desc, const std::map<CKeyID, CKey>& keys,
                                  const std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>>& ckeys)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void LoadActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Makes the manager `id` the active one for `type` on one chain, in the file and then in memory. A manager that
    /// served the other chain for `type` leaves it, and its record there goes in the same transaction. A failed write
    /// throws `std::runtime_error` with memory unchanged.
    void AddActiveScriptPubKeyManWithDb(WalletBatch& batch, const uint256& id, OutputType type, bool internal)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void AddActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Makes the manager `id`, where it is the active one for `type` on one chain, active no more: its record is
    /// erased in a transaction of its own, or in a part of the caller's, and memory lets it go with it. A failure
    /// throws `std::runtime_error` with memory as the file holds it, or as it may hold it after a failed commit that
    /// stopped the wallet's writes; an abort of the caller's transaction makes the manager active again.
    void DeactivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    DescriptorScriptPubKeyMan& SetupDescriptorScriptPubKeyMan(WalletBatch& batch, const CExtKey& master_key,
                                                              const OutputType& output_type, bool internal)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void SetupDescriptorScriptPubKeyMansFromMasterKey(WalletBatch& batch, const CExtKey& master_key)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void SetupOwnDescriptorScriptPubKeyMans(WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void SetupDescriptorScriptPubKeyMans() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void SetupDescriptorsIfNeeded() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Adds `desc`, or updates the manager that holds it. Its top-up takes the indexes that `ahead` holds, when they
    /// were derived for this same descriptor (`DescriptorScriptPubKeyMan::DeriveImported`) before the lock was taken.
    /// The descriptor's record, its keys and cache, and the labels of the addresses of a descriptor without a range
    /// (unless `internal`) reach the file in one transaction, which needs the database free of any other. When it
    /// fails, an error or a `std::runtime_error` leaves the wallet as it was, in memory and in the file.
    util::Result<std::reference_wrapper<DescriptorScriptPubKeyMan>>
    AddWalletDescriptor(WalletDescriptor& desc, const FlatSigningProvider& signing_provider, const std::string& label,
                        bool internal, const DerivedAhead* ahead = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void SetupLegacyDataSPKM() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void TopUpCallback(const std::set<CScript>& spks, ScriptPubKeyMan* spkm) override;
    void TopUpUndone(const std::set<CScript>& spks, ScriptPubKeyMan* spkm) override;
    /// Tops up every active manager; 0 lets each use its own pool size. The descriptor managers top up in one
    /// database transaction, so that a failed write leaves every one of them as it was; that failure throws.
    bool TopUpKeyPool(unsigned int size = 0);
    /// `TopUpKeyPool` for a caller that does not hold the wallet's lock: each manager first derives what it adds
    /// without the lock, so that other calls go on meanwhile, and all enter it together. Throws `StopRequested`, with
    /// nothing changed, when the program began to stop meanwhile.
    bool RefillKeyPool(unsigned int size) LOCKS_EXCLUDED(cs_wallet);
    /// Passes the active managers' signals on to the wallet's own.
    void ConnectScriptPubKeyManNotifiers();

    // ---- Destinations, key pool and signing.

    /// A new receive address of `type`, recorded in the address book with `label` in the same transaction, or why
    /// none was handed out: a write that failed leaves the wallet as it was and is answered as any other refusal,
    /// with the sentence that says the disk is full where it was. Throws only for a `type` that the manager of that
    /// type cannot give, and `StopRequested` when the program stops meanwhile.
    util::Result<CTxDestination> GetNewDestination(OutputType type, const std::string& label);
    util::Result<CTxDestination> GetNewChangeDestination(OutputType type);
    /// Gives back the change address `change` of a payment that failed before anyone was given it or the wallet stored
    /// it, so that a payment that was not made hands out nothing, in the file as in memory: the give-back of each key
    /// manager that holds it, in a transaction of its own, which says when it stays handed out; takes `cs_wallet`.
    void TakeBackChangeOfUnmadePayment(const CScript& change);
    bool CanGetAddresses(bool internal = false) const;
    std::unique_ptr<SigningProvider> GetSolvingProvider(const CScript& script) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    std::unique_ptr<SigningProvider> GetSolvingProvider(const CScript& script, SignatureData& sigdata) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    std::set<ScriptPubKeyMan*> GetScriptPubKeyMans(const CScript& script) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    std::vector<WalletDescriptor> GetParentDescriptors(const CScript& script) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Has the external signer device show `dest`, when a signer's key manager covers it. Takes `cs_wallet` only to
    /// find the address's descriptor and asks the device without it, so a caller that holds the lock would keep the
    /// wallet and the chain's events waiting for the device's user. Throws when the device cannot be found.
    util::Result<void> DisplayAddress(const CTxDestination& dest) LOCKS_EXCLUDED(cs_wallet);
    /// Signs the inputs that spend the wallet's own coins; true when the transaction is complete.
    bool SignTransaction(CMutableTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool SignTransactionWithCoins(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                                  std::map<int, bilingual_str>& input_errors) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Adds what the wallet knows to `psbtx` and, as `options` ask, signs and finalises it. Takes `cs_wallet` for the
    /// wallet's own work and asks a signer device without it, so that the wallet and the chain's events go on while
    /// the device waits for its user; a caller that holds the lock keeps the wallet waiting for the device.
    std::optional<common::PSBTError> FillPSBT(PartiallySignedTransaction& psbtx, const PSBTFillOptions& options,
                                              bool& complete, int* n_signed = nullptr) const;
    SigningResult SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const;

    // ---- Address book and locked coins.

    bool SetAddressBook(const CTxDestination& address, const std::string& label,
                        const std::optional<AddressPurpose>& purpose);
    /// Sets the entry of `address` in memory through `batch.ChangeMemory`, with `put_back` as its put-back, then writes
    /// its records, and tells the listeners of the address book once they are written; false when a write fails.
    bool SetAddressBookWithDB(WalletBatch& batch, const CTxDestination& address, const std::string& label,
                              const std::optional<AddressPurpose>& purpose, std::function<void()> put_back);
    /// The put-back, for `WalletBatch::ChangeMemory`, of a change of the entry of `address`: it sets the entry back
    /// as it is now, so that an entry set in memory inside a transaction that never commits does not stay there,
    /// telling the listeners of the address book when `announce` says that the change was told to them.
    std::function<void()> EntryPutBack(const CTxDestination& address, bool announce)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Sets the entry of `address` back to `before`, or removes it where there was none, and tells the listeners of
    /// the address book when `announce` says that they were told of the entry that it replaces.
    void PutAddressBookEntryBack(const CTxDestination& address, const std::optional<AddressBookEntry>& before,
                                 bool announce) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool DelAddressBook(const CTxDestination& address);
    bool DelAddressBookWithDB(WalletBatch& batch, const CTxDestination& address);
    /// The entry, unless it is a change entry and `allow_change` is false.
    const AddressBookEntry* FindAddressBookEntry(const CTxDestination& dest, bool allow_change = false) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    using ListAddrBookFunc = std::function<void(const CTxDestination& dest, const std::string& label, bool is_change,
                                                const std::optional<AddressPurpose>& purpose)>;
    void ForEachAddrBookEntry(const ListAddrBookFunc& func) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    std::set<std::string> ListAddrBookLabels(const std::optional<AddressPurpose>& purpose) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    std::vector<CTxDestination> ListAddrBookAddresses(const std::optional<AddrBookFilter>& filter) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool IsAddressPreviouslySpent(const CTxDestination& dest) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Whether the script's destination is marked used.
    bool IsUsedDestinationScript(const CScript& script) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void LoadAddressPreviouslySpent(const CTxDestination& dest) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void LoadAddressReceiveRequest(const CTxDestination& dest, const std::string& id, const std::string& request)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool SetAddressReceiveRequest(WalletBatch& batch, const CTxDestination& dest, const std::string& id,
                                  const std::string& value) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool EraseAddressReceiveRequest(WalletBatch& batch, const CTxDestination& dest, const std::string& id)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    std::vector<std::string> GetAddressReceiveRequests() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    bool LockCoin(const COutPoint& output, bool persist) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void LoadLockedCoin(const COutPoint& coin, bool persistent) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool UnlockCoin(const COutPoint& output) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Lock or unlock every output listed, all or none: false when a write fails, and every lock is then as it was, in
    /// the file and in memory. A list repeats an output harmlessly.
    bool LockCoins(std::span<const COutPoint> outputs, bool persist) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool UnlockCoins(std::span<const COutPoint> outputs) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool UnlockAllCoins() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool IsLockedCoin(const COutPoint& output) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void ListLockedCoins(std::vector<COutPoint>& outputs) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Whether a payment in progress holds the coin in a `CoinsReservation`.
    bool IsReservedCoin(const COutPoint& output) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // ---- Rescans and chain attachment.

    /// Scans the active chain from `start_block` at `start_height` up to `max_height` or the tip. The reservation
    /// must be held. With `save_progress` the stored best block is first lowered to the start and held there, then
    /// moved up as the scan advances, and the last processed block is stored once the scan has reached it; a scan
    /// that ends early leaves the hold for the next one, or for the restart's catch-up. `USER_ABORT` is the answer
    /// of a scan that `AbortRescan` ended; one that the program's stop ends throws `StopRequested`.
    ScanResult ScanForWalletTransactions(const uint256& start_block, int start_height, std::optional<int> max_height,
                                         const WalletRescanReserver& reserver, bool save_progress);
    /// Rescans from the first block that may hold transactions of keys made at `start_time`; returns the earliest
    /// time from which the scan can be trusted. `left_chain`, when given, tells whether a failed scan ended because its
    /// block left the chain (see `ScanResult::left_chain`). Throws `StopRequested` as the scan does.
    int64_t RescanFromTime(int64_t start_time, const WalletRescanReserver& reserver, bool* left_chain = nullptr);
    /// False, with `error` set, when the wallet's best block lies on another chain than `chain` and crossing chains
    /// is not allowed. Only reads.
    bool SawThisChain(interfaces::Chain& chain, bilingual_str& error) const;
    /// Sets `scan_from` to the height from which attaching to `chain`, whose tip is at `tip_height`, scans, or to
    /// nothing when the wallet has seen that tip or no block can pay it. False, with `error` set, when the chain
    /// lacks blocks that the scan needs; `awaits_blocks`, when given, then tells whether they are blocks that the
    /// node has yet to get (under a snapshot, or named by the wallet and unknown to the node), rather than pruned ones.
    /// Only reads.
    bool FindAttachScan(interfaces::Chain& chain, bool rescan_required, int tip_height, std::optional<int>& scan_from,
                        bilingual_str& error, bool* awaits_blocks = nullptr) const;
    /// The height of the highest block of the node's chain, as `chain` holds it now, that a record of the wallet names
    /// as the one that confirms it, of a coinbase only unless `payments`; 0 when none does. Takes `cs_wallet`, then the
    /// chain's lock for each block that it asks about.
    int HighestRecordInActiveChain(interfaces::Chain& chain, bool payments) const;
    /// Places each record of the load against the chain of the last processed block, which may have moved after the
    /// load read the chain and before the wallet hears of the chain's events, so that the wallet never hears of what
    /// moved. One that the load placed in a block, as the confirming or the conflicting one, which is not on that
    /// chain takes the state that the disconnection of the block gives: in no block, a coinbase given up with what
    /// spends it. One whose stored block the load found out of the chain, or did not find, and which is on that chain
    /// now, takes that block again, as its connection would give it. The changed records are stored in one database
    /// transaction. Throws `std::runtime_error` when that fails, with memory put back.
    void PlaceLoadedRecordsOnProcessedChain() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// The height of the lowest block of the node's chain that made an unspent coin of a transaction whose record the
    /// wallet does not hold as confirmed; nothing when there is none. The transaction is in that block, which a scan
    /// must read to place it. Takes `cs_wallet`, then the chain's lock.
    std::optional<int> LowestCoinOfRecordsInNoBlock(interfaces::Chain& chain) const;
    /// The records that the wallet holds in no block and that a block of the node's chain below `scanned_from` may
    /// hold with no unspent coin of theirs there to tell which: a coinbase or a payment whose coin a record confirmed
    /// in the chain spends, and a payment not in the mempool with no coin that it made unspent, none that it spends
    /// unspent or spent by another record confirmed in the chain, and no parent in the wallet that is known to be in
    /// no block. Reads the blocks of the node's chain from `scanned_from` up, which a scan from there reads too: a
    /// record that one of them holds, or whose coin a transaction there spends in its stead, and a child of such a
    /// record, are not among them. Takes `cs_wallet`, then the chain's lock.
    std::set<Txid> RecordsInNoBlockMayBeInChain(interfaces::Chain& chain, int scanned_from) const;
    /// Whether `AttachChain` would find the wallet of this chain and the blocks it must scan, as the chain stands now;
    /// false, with `error` and `awaits_blocks` set as `FindAttachScan` sets them, when not. Only reads, so that a
    /// load can be refused before it writes.
    bool CanAttach(interfaces::Chain& chain, bool rescan_required, bilingual_str& error,
                   bool* awaits_blocks = nullptr) const;
    /// Binds a new or loaded wallet to the chain and catches it up. False, with `error` set, on failure; throws
    /// `StopRequested` when the program stops before the catching up has finished.
    static bool AttachChain(const std::shared_ptr<CWallet>& wallet, interfaces::Chain& chain, bool rescan_required,
                            bilingual_str& error);
    void AbortRescan() { m_abort_rescan = true; }
    bool IsAbortingRescan() const { return m_abort_rescan; }
    bool IsScanning() const { return m_scanning; }
    bool IsScanningWithPassphrase() const { return m_scanning_with_passphrase; }
    MockableSteadyClock::duration ScanningDuration() const
    {
        return m_scanning ? MockableSteadyClock::now() - m_scan_start_time.load() : MockableSteadyClock::duration{};
    }
    double ScanningProgress() const { return m_scanning ? m_scan_progress.load() : 0.0; }

    // ---- Lifecycle, migration and export.

    /// Writes the best block and copies the database to `filename`. A link is written through to its target; a
    /// directory, a special file, a file of this wallet or one in `taken` is refused before anything is written. The
    /// copy is made beside the target under a name no other file has, and takes the target's name only once it is
    /// whole on the disk, so that a crash leaves the earlier file or the new one, never a part. With `replace` false
    /// an existing file keeps its name and the call fails. Success means that the copy's name is on the disk too. On
    /// failure nothing is left of the copy, or the error names what could not be removed, and says why; but with
    /// `replace`, a failed sync of the directory once the copy has the target's name leaves the copy there, whole, in
    /// place of any file that stood there, which `placed`, where given, then says in a sentence of its own. Takes
    /// `cs_wallet` only for the best block.
    util::Result<void> BackupWallet(const std::string& filename, bool replace = true,
                                    std::span<const fs::path> taken = {},
                                    std::optional<bilingual_str>* placed = nullptr);
    /// `BackupWallet` as the user asks for it, replacing a file at `filename` and refusing those in `taken`, the
    /// files of the loaded wallets (`LoadedWalletFiles`, which the caller reads before it takes `cs_wallet`). Fails
    /// with why, followed, where the disk was full, by the sentence that says so and that no backup was made, or by
    /// the one that says where a whole copy stands (`placed`).
    util::Result<void> BackupForUser(const std::string& filename, std::span<const fs::path> taken);
    /// The descriptors that stand for the legacy key data. Nothing, with `error` set, when they cannot be made.
    std::optional<MigrationData> GetDescriptorsForLegacy(bilingual_str& error) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Moves the wallet's records from the old read-only file to a new SQLite database, whose file `journal` stamps
    /// before the database writes anything into it.
    bool MigrateToSQLite(bilingual_str& error, MigrationJournal& journal) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    /// Takes over the migrated key managers inside the caller's database transaction.
    util::Result<void> ApplyMigrationData(WalletBatch& local_wallet_batch, MigrationData& data)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    /// The wallet lock.
    mutable RecursiveMutex cs_wallet{LockRank::WALLET};
    /// The key lock: guards the plain master key and nothing else. Taken inside a key manager's lock by
    /// `WithEncryptionKey` and `IsLocked`, so that a manager asks for the key without the wallet's lock.
    mutable Mutex m_key_mutex{LockRank::WALLET_KEY};

    // ---- State. The Parts that own each member say how it is used.

    CKeyingMaterial m_plain_master_key GUARDED_BY(m_key_mutex);
    /// How many times a plain master key has been forgotten: `CurrentUnlock` while the wallet is unlocked.
    uint64_t m_unlocks_ended GUARDED_BY(m_key_mutex){0};

    std::atomic<bool> m_abort_rescan{false};
    std::atomic<bool> m_scanning{false};
    std::atomic<bool> m_scanning_with_passphrase{false};
    std::atomic<MockableSteadyClock::time_point> m_scan_start_time{MockableSteadyClock::time_point{}};
    std::atomic<double> m_scan_progress{0};

    NodeClock::time_point m_next_resend_time{GetDefaultNextResend()};
    /// How a transaction filed by `OfferAgainAtTipUpdates` is offered again.
    struct OfferAgainWay {
        node::BroadcastMethod method;
        bool once_caught_up;
    };
    /// The transactions that `OfferAgain` offers at each tip update; the flag says whether there are any, so that a
    /// tip update asks without a lock.
    std::map<Txid, OfferAgainWay> m_offer_again GUARDED_BY(cs_wallet);
    /// Those that `OfferAgain` let go because their inputs are spent or missing in the node's chain: no tip update
    /// brings such a coin back, only a block that leaves the chain, which files them again.
    std::map<Txid, OfferAgainWay> m_refused_until_disconnection GUARDED_BY(cs_wallet);
    std::atomic<bool> m_any_offer_again{false};
    bool m_broadcast_transactions{false};
    /// Node-clock seconds of the last tip update.
    std::atomic<int64_t> m_last_tip_update_time{0};
    /// The earliest creation time of any key; the largest value while there is none.
    std::atomic<int64_t> m_birth_time{std::numeric_limits<int64_t>::max()};

    std::unordered_multimap<COutPoint, Txid, SaltedOutpointHasher> m_tx_spends GUARDED_BY(cs_wallet);
    std::atomic<uint64_t> m_wallet_flags{0};

    interfaces::Chain* m_chain;
    /// The chain whose stop ends a long derivation when there is no `m_chain`.
    interfaces::Chain* m_shutdown_source{nullptr};
    const std::string m_wallet_name;
    std::unique_ptr<WalletDatabase> m_database;

    uint256 m_last_block_processed GUARDED_BY(cs_wallet);
    int m_last_block_processed_height GUARDED_BY(cs_wallet){-1};
    /// The height from which a rescan that has not finished must run again; the stored best block stays at or below
    /// it meanwhile.
    std::optional<int> m_best_block_hold GUARDED_BY(cs_wallet);
    /// The height of the first block that the wallet scanned or took without keys of its stored ranges that a locked
    /// wallet could not derive again at the load: a payment to them in that block or above went unseen. The best block
    /// stays held at it until the unlock has derived them and scanned those blocks.
    std::optional<int> m_keys_lacking_from GUARDED_BY(cs_wallet);
    /// The blocks of the wallet's chain that a snapshot load passed over: the wallet's last block then moved to the
    /// base, whose ancestors from `next` up to `last` it has yet to scan. The best block stays held at `held_from`
    /// until they are scanned.
    struct BlocksUnderSnapshot {
        int held_from;
        int next;
        int last;
    };
    std::optional<BlocksUnderSnapshot> m_blocks_under_snapshot GUARDED_BY(cs_wallet);
    /// Whether there are such blocks, read without `cs_wallet` by the events of every background block.
    std::atomic<bool> m_awaits_blocks_under_snapshot{false};
    /// Forgets those blocks, which a scan has covered.
    void ForgetBlocksUnderSnapshot() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    std::map<OutputType, ScriptPubKeyMan*> m_external_spk_managers;
    std::map<OutputType, ScriptPubKeyMan*> m_internal_spk_managers;
    std::map<uint256, std::unique_ptr<ScriptPubKeyMan>> m_spk_managers;
    std::unordered_map<CScript, std::vector<ScriptPubKeyMan*>, SaltedScriptHasher> m_spk_cache;

    std::unordered_map<COutPoint, WalletTXO, SaltedOutpointHasher> m_own_txos GUARDED_BY(cs_wallet);
    /// The outputs of the records that pay to a script the wallet does not know, by the salted hash of that script.
    /// A top-up may add the script later, as when a wallet that shares a descriptor was paid past this one's pool, and
    /// its coins must then count without a reload. Kept by the script's hash, so that an odd long script is not held
    /// twice; a lookup compares the record's own output.
    std::unordered_multimap<size_t, COutPoint> m_foreign_txos GUARDED_BY(cs_wallet);
    /// The entries of `m_own_txos` by the salted hash of the script they pay, kept with it, so that whether a record
    /// pays one of the wallet's scripts is answered without a walk of every record.
    std::unordered_multimap<size_t, COutPoint> m_own_txos_by_script GUARDED_BY(cs_wallet);
    /// The salt of both indexes by script.
    const SaltedScriptHasher m_foreign_script_hasher;
    /// The entries of `m_own_txos` that no confirmed or in-mempool wallet transaction spends, so that the coin listing
    /// and the balance walk the wallet's coins rather than its history. An entry too many costs only time, as those
    /// readers still ask each output how far it is spent; one missing would change their answers, so every change
    /// that may unspend an output files it again (`RefreshUnspentTxos`).
    std::unordered_map<COutPoint, WalletTXO, SaltedOutpointHasher> m_unspent_txos GUARDED_BY(cs_wallet);

    std::map<unsigned int, CMasterKey> m_master_keys GUARDED_BY(cs_wallet);
    unsigned int m_master_key_max_id GUARDED_BY(cs_wallet){0};
    /// Whether `m_master_keys` holds any key, kept beside it under the lock so that it can be read without it.
    std::atomic<bool> m_has_master_keys{false};

    std::unordered_map<Txid, CWalletTx, SaltedTxidHasher> mapWallet GUARDED_BY(cs_wallet);
    std::multimap<int64_t, CWalletTx*> m_ordered_txs GUARDED_BY(cs_wallet);
    int64_t m_order_pos_next GUARDED_BY(cs_wallet){0};

    std::map<CTxDestination, AddressBookEntry> m_address_book GUARDED_BY(cs_wallet);
    /// Coins excluded from spending, each with whether its lock is stored.
    std::map<COutPoint, bool> m_locked_coins GUARDED_BY(cs_wallet);
    /// The coins of the `CoinsReservation`s alive; never stored.
    std::set<COutPoint> m_reserved_coins GUARDED_BY(cs_wallet);

    /// Set while a `ChangeWrittenWithCommit` is held.
    bool m_change_with_commit GUARDED_BY(cs_wallet){false};
    /// While one is held, the managers that reserved change addresses without writing them, each with the scripts of
    /// those addresses not handed back, in the order reserved: a manager whose every such address came back has
    /// nothing on disk to catch up.
    std::map<DescriptorScriptPubKeyMan*, std::vector<CScript>> m_unwritten_hand_outs GUARDED_BY(cs_wallet);
    /// Writes the hand-outs of `m_unwritten_hand_outs` inside `batch`; false when a write fails. They stay listed
    /// for the caller, which forgets them once its transaction is committed.
    [[nodiscard]] bool WriteUnwrittenHandOuts(WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    std::unique_ptr<interfaces::Handler> m_notifications_handler;
    /// Set once a chain event could not be recorded (see `StopOnFailedChainEvent`) or was cut short by a stop, or an
    /// encryption could not be written: the wallet then takes no further event.
    bool m_chain_events_failed GUARDED_BY(cs_wallet){false};
    std::atomic<bool> m_in_use{false};
    /// Why the load failed, where an event of the chain that reached the wallet before it was in use could not be
    /// recorded: the load is refused with it, rather than the node stopped.
    std::optional<bilingual_str> m_load_failure GUARDED_BY(cs_wallet);
    /// The node's fatal error for that event, which `SetInUse` raises where the load had already ended without it.
    std::optional<bilingual_str> m_failure_before_use GUARDED_BY(cs_wallet);
    /// The changes that the database had written when the load began, to tell whether the load wrote any.
    uint64_t m_changes_before_load{0};
    /// From the load of a stored wallet until it is attached to the chain: the records that named a block the chain
    /// has no entry for, each with that block. They are left inactive, and out of the repairs that would abandon them,
    /// until the chain's blocks place them again.
    std::map<Txid, uint256> m_txs_in_unknown_blocks GUARDED_BY(cs_wallet);
    /// From the load of a stored wallet until it is attached to the chain: the conflicting blocks stored beside the
    /// records given up, by txid, which the attach takes back while they are on the chain that it stands on.
    std::map<Txid, uint256> m_stored_abandoned_conflicts GUARDED_BY(cs_wallet);
    /// From the load of a stored wallet until it is attached to the chain: the records that the file held in a block,
    /// as the confirming or the conflicting one, which the chain had left or did not know, each with the state that it
    /// had there. The chain may go back to such a block, or a peer give the node back one that it had lost, before the
    /// attach, below where its catch-up starts.
    std::map<Txid, TxState> m_txs_out_of_stored_blocks GUARDED_BY(cs_wallet);
    /// From the load of a stored wallet until its repairs: the coinbases that the file already held as in no block and
    /// not abandoned. The load that found such a coinbase's block unknown kept it so for the payment of the wallet that
    /// spends it, and the repairs keep it so while a transaction of the wallet spends it.
    std::set<Txid> m_coinbases_stored_in_no_block GUARDED_BY(cs_wallet);
    /// The coinbases that the file placed in a block that the node knows off its chain, has not found invalid, and
    /// whose height its chain had not reached at the load, each with that block and its height. A node whose chain
    /// state a kill took back below its stored blocks connects them again, the coinbase's among them: until the
    /// wallet's chain reaches that height such a coinbase is neither confirmed nor given up, nor is what spends it.
    std::map<Txid, std::pair<uint256, int>> m_coinbases_awaiting_blocks GUARDED_BY(cs_wallet);
    /// Set when the attach caught up from where the chain that the wallet last stored and the node's part, by a scan
    /// or, where the node's tip is that point, with none: the block that the wallet stored last is not in the node's
    /// chain. The blocks that its records name and that the node does not have lay above that point on the wallet's
    /// chain, which the node lost, as a kill does with the blocks that it took in since it last wrote its index: they
    /// have left the wallet's chain as a disconnected block does. Set too when the node holds no block at all, as a
    /// reindex begins: no block that a record names is in its chain until the blocks come again.
    bool m_caught_up_from_fork GUARDED_BY(cs_wallet){false};
    /// Set by the load of a wallet whose records name blocks that a pruned node does not have, under a best block that
    /// it has: they are of a branch that the node left and forgot, or damaged. The attach scans from the lowest block
    /// of the node's chain that holds a coin of theirs, where the transaction is, and those that it does not place are
    /// stored as in no block.
    bool m_records_of_branches_left GUARDED_BY(cs_wallet){false};
    /// From the load of a stored wallet until it is attached to the chain: the payments whose records named a block
    /// that the node knows off its chain. They are stored as in no block once the wallet is attached, as the block's
    /// disconnection would have stored them, so that no record in the file names as its place a block off the
    /// wallet's own chain.
    std::set<Txid> m_txs_left_by_chain GUARDED_BY(cs_wallet);
    /// Set from the load of a stored wallet until its post-load step has given its unconfirmed transactions back to
    /// the mempool: meanwhile none of them is taken for one that the mempool refused.
    bool m_returning_to_mempool GUARDED_BY(cs_wallet){false};

    /// Guards the turns of the chain's events that wait for `cs_wallet` or hold it. Taken alone.
    Mutex m_chain_event_mutex{LockRank::LEAF};
    std::condition_variable m_chain_event_cv;
    /// The number of chain events that have come so far; each has the number of those before it as its ticket.
    uint64_t m_chain_event_tickets GUARDED_BY(m_chain_event_mutex){0};
    /// The tickets of the events that wait for `cs_wallet` or hold it.
    std::set<uint64_t> m_chain_events_in_flight GUARDED_BY(m_chain_event_mutex);

    /// Serialises the unlock requests of the command layer. Taken before `cs_wallet`.
    Mutex m_unlock_mutex{LockRank::WALLET_UNLOCK};
    /// Held while the wallet must not be locked again. Taken before `cs_wallet`.
    RecursiveMutex m_relock_mutex{LockRank::WALLET_RELOCK};
    /// Node-clock seconds at which the pending unlock ends; 0 when none is pending.
    int64_t m_relock_time GUARDED_BY(cs_wallet){0};

    unsigned int m_tx_confirm_target{DEFAULT_TX_CONFIRM_TARGET};
    bool m_spend_zero_conf_change{DEFAULT_SPEND_ZEROCONF_CHANGE};
    bool m_wallet_rbf{DEFAULT_WALLET_RBF};
    bool m_allow_fallback_fee{true};
    CFeeRate m_min_tx_fee{DEFAULT_TRANSACTION_MINFEE};
    CFeeRate m_fallback_fee{DEFAULT_FALLBACK_FEE};
    CFeeRate m_discard_fee{DEFAULT_DISCARD_FEE};
    CFeeRate m_consolidate_feerate{DEFAULT_CONSOLIDATE_FEERATE};
    /// Extra fee allowed to avoid partial spends; -1 switches the avoidance off.
    CAmount m_max_aps_fee{DEFAULT_MAX_AVOIDPARTIALSPEND_FEE};
    OutputType m_address_type{DEFAULT_ADDRESS_TYPE};
    /// Unset: chosen per transaction.
    std::optional<OutputType> m_change_type;
    CAmount m_max_tx_fee{DEFAULT_TRANSACTION_MAXFEE};
    int64_t m_keypool_size{DEFAULT_KEYPOOL_SIZE};
    std::string m_walletnotify_command;

    qznsignals::signal<void()> NotifyUnload;
    qznsignals::signal<void(const CTxDestination& address, const std::string& label, bool is_mine,
                            AddressPurpose purpose, ChangeType status)>
        NotifyAddressBookChanged;
    qznsignals::signal<void(const Txid& txid, ChangeType status)> NotifyTransactionChanged;
    qznsignals::signal<void(const std::string& title, int progress)> NotifyProgress;
    qznsignals::signal<void()> NotifyCanGetAddressesChanged;
    qznsignals::signal<void(CWallet* wallet)> NotifyStatusChanged;
};

/// The put-back, for `WalletBatch::ChangeMemory`, of a change of a wallet's key managers: the managers added since it
/// was made go, with their scripts, and the active ones are those of then. A manager left active without its records
/// would hand out addresses whose keys the next load no longer has. Made with `cs_wallet` held, and registered before
/// the work whose own put-backs rely on the managers that it lets go, so that the abort runs it after theirs.
std::function<void()> KeyManagerRegistryPutBack(CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);

/// Holds a wallet's one rescan for as long as it lives. Not copyable.
class WalletRescanReserver
{
public:
    using Clock = MockableSteadyClock;
    using NowFn = std::function<Clock::time_point()>;

    explicit WalletRescanReserver(CWallet& wallet) : m_wallet{wallet} {}
    WalletRescanReserver(const WalletRescanReserver&) = delete;
    WalletRescanReserver& operator=(const WalletRescanReserver&) = delete;
    /// Gives the reservation back.
    ~WalletRescanReserver();

    /// False when another rescan holds the wallet. `with_passphrase`: the rescan keeps the wallet unlocked.
    bool reserve(bool with_passphrase = false);
    bool isReserved() const { return m_could_reserve && m_wallet.m_scanning; }
    Clock::time_point now() const { return m_now ? m_now() : Clock::now(); }
    void setNow(NowFn now) { m_now = std::move(now); }

private:
    CWallet& m_wallet;
    bool m_could_reserve{false};
    NowFn m_now;
};

/// Holds `cs_wallet` for a payment, taken once the chain's events that came before the payment have been delivered
/// and have let the lock go: a chain event that arrives while payments follow one another without pause gets the lock
/// before the payments that come after it, and the events of payments cannot pile up, so that the wallets, and the
/// node's validation that waits for their events, keep up with the chain. The events that come after the payment are
/// not waited for, however many keep coming; once those before it are done, it contends for the lock with them as any
/// caller does, and the lock serves no one in turn. An event being handed to the wallets as the payment begins may
/// reach this one after the payment has the lock. The caller must hold no wallet's `cs_wallet`, since the events it
/// waits for need them.
class SCOPED_LOCKABLE PaymentLock
{
public:
    explicit PaymentLock(CWallet& wallet) ACQUIRES_LOCK(wallet.cs_wallet);
    PaymentLock(const PaymentLock&) = delete;
    PaymentLock& operator=(const PaymentLock&) = delete;
    ~PaymentLock() RELEASES_LOCK();
    /// Gives the lock up before the end of the scope.
    void Release() RELEASES_LOCK();

private:
    /// Taken as a `UniqueLock`, so that the lock order sees it.
    std::optional<UniqueLock<RecursiveMutex>> m_lock;
};

/// Holds the wallet's coins that a payment has chosen, from the choice until it has committed them or given them up,
/// so that the payment can sign without the wallet lock held (a signer device waits for its user) and no other payment
/// chooses them meanwhile: the coin listing of a spend passes them over and a spend that names one is refused. The
/// reservation is in memory only and ends with the object, whether the payment was committed, failed or stopped. It
/// owns the reservation for the payment's time, and is no put-back of a write: no record follows it, and the disk's
/// failures neither end it nor keep it.
class CoinsReservation
{
public:
    /// Reserves the inputs of `tx` that spend the wallet's coins and that no other reservation holds.
    CoinsReservation(CWallet& wallet, const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
    CoinsReservation(const CoinsReservation&) = delete;
    CoinsReservation& operator=(const CoinsReservation&) = delete;
    /// Frees the coins; takes `cs_wallet`.
    ~CoinsReservation();

private:
    CWallet& m_wallet;
    std::vector<COutPoint> m_coins;
};

/// The locks in memory that a payment puts on its coins because its caller asked for them, taken back unless the
/// payment is made or handed to the caller: a payment that fails leaves every lock as it stood before the call. A lock
/// that stood then, in memory or in the file, is never taken back, nor one that was stored since. Like a
/// `CoinsReservation`, it owns what the payment holds while it is made, whatever the disk does, and is no put-back of
/// a write: it undoes no record, since the locks that it takes back were never written.
class PaymentCoinLocks
{
public:
    /// Remembers which coins are locked now. Made under the hold of `cs_wallet` that funds the payment.
    explicit PaymentCoinLocks(CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
    PaymentCoinLocks(const PaymentCoinLocks&) = delete;
    PaymentCoinLocks& operator=(const PaymentCoinLocks&) = delete;
    /// Takes back the locks of `Took` unless `Keep` was called; takes `cs_wallet`.
    ~PaymentCoinLocks();

    /// Counts the inputs of `tx` that are locked now and were not when this was made as locks of the payment. Called
    /// under the same hold of `cs_wallet`, once the payment has locked them.
    void Took(const CTransaction& tx);
    /// The payment was made, or handed to its caller: its locks stay.
    void Keep() { m_taken.clear(); }

private:
    CWallet& m_wallet;
    std::set<COutPoint> m_before;
    std::vector<COutPoint> m_taken;
};

/// Held by a caller that builds a transaction and commits it straight away, with `cs_wallet` held from before the
/// building until after the commit. Meanwhile a change address taken from a full pool is reserved without a write
/// of its own, and the commit writes its hand-out in the database transaction that stores the transaction, so that
/// a send waits for the disk once. Until that commit the address has left the process in
/// nothing, so that a crash before it loses no address in use. An address handed back needs no write, as the file
/// never moved past it; one kept that no commit wrote, because the commit failed, is taken back when the holder ends,
/// as no payment that the wallet stored or gave out pays it, so that the file and memory keep the index they had.
/// Like a `CoinsReservation`, it owns what the payment holds while it is made and gives it back when the payment is
/// not made, whether the payment failed before its commit or at it. It is no put-back of a write: the hand-outs were
/// made in memory while the payment was built, before any transaction began, so that no transaction's abort can own
/// them; the abort of a failed commit undoes what that transaction changed, and the end of this gives back the rest,
/// as it does for a payment that never reached its commit. It writes and undoes no record itself.
class ChangeWrittenWithCommit
{
public:
    explicit ChangeWrittenWithCommit(CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
    ChangeWrittenWithCommit(const ChangeWrittenWithCommit&) = delete;
    ChangeWrittenWithCommit& operator=(const ChangeWrittenWithCommit&) = delete;
    ~ChangeWrittenWithCommit();

private:
    /// What the end does with the hand-outs that no commit wrote.
    void TakeBackUnwrittenHandOuts() EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet);

    CWallet& m_wallet;
    const bool m_outer;
};

} // namespace wallet
