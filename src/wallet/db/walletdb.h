#pragma once

#include "keys/destination.h"
#include "keys/key.h"
#include "primitives/txid.h"
#include "wallet/db/database.h"
#include "wallet/db/records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class COutPoint;
class CPubKey;
class CTransaction;
class DescriptorCache;
class uint256;
struct CBlockLocator;
struct CExtPubKey;

namespace wallet {

class CMasterKey;
class CWallet;
class CWalletTx;
class WalletDescriptor;

/// The outcome of loading a wallet. The order is the order of severity: outcomes combine by taking the larger.
enum class DBErrors : int {
    LOADED = 0,
    NEEDS_RESCAN = 1,
    NEEDS_REWRITE = 2,
    SIGNER_SUPPORT_MISSING = 3,
    NONCRITICAL_LOSS = 4,
    VERSION_TOO_NEW = 5,
    UNRECOGNIZED_DESCRIPTOR = 6,
    LOAD_FAILED = 7,
    LEGACY_ENTRY_IN_DESCRIPTOR_WALLET = 8,
    LEGACY_WALLET_REFUSED = 9,
    CORRUPTED = 10,
};

/// The record layer of a wallet: one operation per kind of record, over a batch of the wallet's database that it owns
/// and closes when destroyed. Short-lived, used by one thread at a time. Every operation reports failure as false and
/// logs nothing; errors of the backend or of callbacks pass through as exceptions.
class WalletBatch
{
public:
    explicit WalletBatch(WalletDatabase& database) : m_database{database}, m_batch{database.MakeBatch()} {}
    WalletBatch(const WalletBatch&) = delete;
    WalletBatch& operator=(const WalletBatch&) = delete;
    /// A transaction still open is rolled back, as an abort would, and the abort callbacks of its listeners run.
    ~WalletBatch();

    bool WriteName(const std::string& address, const std::string& name,
                   const std::source_location& caller = std::source_location::current());
    bool EraseName(const std::string& address, const std::source_location& caller = std::source_location::current());
    bool WritePurpose(const std::string& address, const std::string& purpose,
                      const std::source_location& caller = std::source_location::current());
    bool ErasePurpose(const std::string& address, const std::source_location& caller = std::source_location::current());

    /// With `previously_spent` false, the mark is erased instead.
    bool WriteAddressPreviouslySpent(const CTxDestination& destination, bool previously_spent,
                                     const std::source_location& caller = std::source_location::current());
    bool WriteAddressReceiveRequest(const CTxDestination& destination, const std::string& id,
                                    const std::string& receive_request,
                                    const std::source_location& caller = std::source_location::current());
    bool EraseAddressReceiveRequest(const CTxDestination& destination, const std::string& id,
                                    const std::source_location& caller = std::source_location::current());
    /// Erases every address-data record of the destination.
    bool EraseAddressData(const CTxDestination& destination,
                          const std::source_location& caller = std::source_location::current());

    /// Writes the transaction's own record, under the txid of its current variant, and with it the conflicting block
    /// of one given up (`WriteAbandonedConflict`); not its variants.
    bool WriteTx(const CWalletTx& wtx, const std::source_location& caller = std::source_location::current());
    /// Stores, under the txid of `wtx`, the block that conflicts it where it is given up and a block conflicts it;
    /// erases what is stored there where it is given up and no block conflicts it; otherwise leaves the record as it
    /// is. The record holds the block's hash alone, and counts only for a transaction stored as given up while that
    /// block is on the wallet's chain: the block once spent a coin of it or of an ancestor, as it always will.
    bool WriteAbandonedConflict(const CWalletTx& wtx,
                                const std::source_location& caller = std::source_location::current());
    /// Stores `block_hash` as the conflicting block of the transaction `txid`, as above.
    bool WriteAbandonedConflict(const Txid& txid, const uint256& block_hash,
                                const std::source_location& caller = std::source_location::current());
    bool WriteTxVariant(const Txid& txid, const CTransaction& tx,
                        const std::source_location& caller = std::source_location::current());
    /// Writes every variant of the transaction, in witness-hash order, then its own record. Stored variants that
    /// the transaction no longer holds are left in place.
    bool WriteTxWithVariants(const CWalletTx& wtx,
                             const std::source_location& caller = std::source_location::current());
    /// Erases the transaction, all its variants and its conflicting block.
    bool EraseTx(const Txid& txid, const std::source_location& caller = std::source_location::current());

    bool WriteKeyMetadata(const KeyMetadata& meta, const CPubKey& pubkey, bool overwrite,
                          const std::source_location& caller = std::source_location::current());
    /// Stores a key of an old wallet in encrypted form, with its metadata, and erases its plain record. An existing
    /// encrypted record keeps its bytes and gets the checksum of `crypted_secret`.
    bool WriteCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret,
                         const KeyMetadata& meta, const std::source_location& caller = std::source_location::current());
    bool WriteMasterKey(unsigned int id, const CMasterKey& master_key,
                        const std::source_location& caller = std::source_location::current());
    bool EraseMasterKey(unsigned int id, const std::source_location& caller = std::source_location::current());

    bool WriteOrderPosNext(int64_t order_pos_next,
                           const std::source_location& caller = std::source_location::current());
    bool WriteBestBlock(const CBlockLocator& locator,
                        const std::source_location& caller = std::source_location::current());
    bool ReadBestBlock(CBlockLocator& locator);

    bool WriteLockedUTXO(const COutPoint& output, const std::source_location& caller = std::source_location::current());
    bool EraseLockedUTXO(const COutPoint& output, const std::source_location& caller = std::source_location::current());

    bool WriteWalletFlags(uint64_t flags, const std::source_location& caller = std::source_location::current());

    bool WriteActiveScriptPubKeyMan(uint8_t type, const uint256& id, bool internal,
                                    const std::source_location& caller = std::source_location::current());
    bool EraseActiveScriptPubKeyMan(uint8_t type, bool internal,
                                    const std::source_location& caller = std::source_location::current());

    bool WriteDescriptor(const uint256& desc_id, const WalletDescriptor& descriptor,
                         const std::source_location& caller = std::source_location::current());
    /// Refuses to replace a key that is stored already.
    bool WriteDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const CPrivKey& privkey,
                            const std::source_location& caller = std::source_location::current());
    /// Refuses to replace an encrypted key that is stored already, then erases the plain key; fails when either fails.
    bool WriteCryptedDescriptorKey(const uint256& desc_id, const CPubKey& pubkey,
                                   const std::vector<unsigned char>& secret,
                                   const std::source_location& caller = std::source_location::current());
    bool WriteDescriptorParentCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index,
                                    const std::source_location& caller = std::source_location::current());
    bool WriteDescriptorDerivedCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index,
                                     uint32_t der_index,
                                     const std::source_location& caller = std::source_location::current());
    bool WriteDescriptorLastHardenedCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index,
                                          const std::source_location& caller = std::source_location::current());
    /// Stops at the first failed write; what was written before it stays unless the caller's transaction is aborted.
    bool WriteDescriptorCacheItems(const uint256& desc_id, const DescriptorCache& cache,
                                   const std::source_location& caller = std::source_location::current());

    /// The version of the program that wrote the file last.
    bool WriteVersion(int32_t version, const std::source_location& caller = std::source_location::current());
    /// The mark of a wallet whose creation has not finished, and its erasure once it has.
    bool WriteCreationMark(const std::source_location& caller = std::source_location::current());
    bool EraseCreationMark(const std::source_location& caller = std::source_location::current());
    /// Writes a record as its key and value bytes stand, as another file held it, replacing one of the same key.
    bool WriteRecordBytes(std::span<const std::byte> key, std::span<const std::byte> value,
                          const std::source_location& caller = std::source_location::current());

    /// Erases every record of the given types. Opens no transaction of its own.
    bool EraseRecords(const std::unordered_set<std::string>& types,
                      const std::source_location& caller = std::source_location::current());

    /// Writes every record again into pages of their own and frees those that held them, emptied whole, so that the
    /// file's unused space keeps no copy of a record erased before, such as a key that stood in the clear. Within the
    /// caller's transaction; a failure leaves it to be aborted. Holds a small group of records in memory at a time.
    bool RewriteAllRecords(const std::source_location& caller = std::source_location::current());

    /// Whether the database holds a master key.
    bool IsEncrypted();

    /// Reads every record the wallet knows into `pwallet`, which holds none yet, and returns the worst outcome met.
    /// Holds the wallet's main lock throughout. Writes nothing, so that a wallet refused now or by a later check is
    /// left as it was: the repairs wait for `RepairLoadedWallet`.
    DBErrors LoadWallet(CWallet* pwallet);
    /// The repairs that a load with the accepted `load_result` calls for, in one transaction of this batch: coinbase
    /// transactions that no block holds abandoned and, after a clean load only, the version stamped, order positions
    /// for the transactions without one, the last hardened keys cached for descriptors from before that cache, and no
    /// master key in a wallet without private keys. LOAD_FAILED when a write fails, and CORRUPTED when a descriptor
    /// cannot be expanded; `failure` then names what could not be written, or the damage, and nothing was written.
    /// A database that takes no writes is left as it is: the repairs that a migration from it reads, the coinbases and
    /// the unused master keys, are then made in memory only.
    [[nodiscard]] DBErrors RepairLoadedWallet(CWallet* pwallet, DBErrors load_result, std::string& failure);

    /// The transaction of a batch on the thread whose batch holds the database's open transaction is a part of that
    /// one: its writes reach the file only with the commit of the outermost transaction, and are undone by its abort.
    bool TxnBegin();
    /// On success runs the commit callbacks of this transaction's listeners, and of those of the parts that committed
    /// within it, in the order they were registered; the commit of a part runs none, and hands its listeners on to the
    /// transaction that it joined, to run when that one commits or aborts. On failure keeps them and runs none, unless
    /// the transaction has ended all the same, as one that SQLite rolled back by itself has: then it runs their abort
    /// callbacks, since no abort can follow. A failure that may have left the transaction in the file, after which
    /// the database takes no more writes (`WritesStoppedAtCommit`), runs their commit callbacks instead, so that
    /// memory keeps what the file may hold; the caller still hears of a failure.
    bool TxnCommit();
    /// Runs the abort callbacks of this transaction's listeners, those of its committed parts among them, the last
    /// registered first, so that each puts back what it noted over what later ones put back; also when a failed abort
    /// has ended the transaction, as that of a part may.
    bool TxnAbort();
    /// The one way for memory to follow the file. `change` changes what the wallet holds in memory, and the caller
    /// writes what it changed after it; `put_back` undoes the change should the open transaction abort, also as a
    /// part of another that fails after this one has committed, and `kept`, when given, runs once the change has
    /// reached the file. The put-back is registered before the change runs, so that a change that fails or throws
    /// part-way is put back with the rest of the transaction's work: a caller whose write fails answers false or
    /// throws, and the transaction's abort puts memory back as the file holds it. Outside a transaction, which only a
    /// database that takes no writes allows, memory is all that changes. Answers what `change` answers. A change that
    /// the work after it makes record by record, each write after its own change, as a walk over a transaction's
    /// descendants does, is given as an empty `change`: the put-back is registered, then that work runs. No `change`
    /// writes a record itself.
    template <typename Change>
    decltype(auto) ChangeMemory(Change&& change, std::function<void()> put_back, std::function<void()> kept = {})
    {
        if (HasActiveTxn()) {
            RegisterTxnListener(
                TxnListener{.on_commit = kept ? std::move(kept) : [] {}, .on_abort = std::move(put_back)});
        }
        return std::invoke(std::forward<Change>(change));
    }
    /// A change that memory takes only once the file has: `change` runs at the commit of the open transaction, and
    /// nothing happens at its abort, since memory was left as the file holds it.
    void ChangeMemoryAtCommit(std::function<void()> change)
    {
        RegisterTxnListener(TxnListener{.on_commit = std::move(change), .on_abort = [] {}});
    }
    /// What `ChangeMemory` rests on. Requires an open transaction, to whose end the listener belongs.
    void RegisterTxnListener(const TxnListener& listener);
    /// Between a begin and its commit or abort.
    bool HasActiveTxn() { return m_batch->HasActiveTxn(); }
    /// Whether a write through this batch now belongs to an open transaction, its own or the one that its thread holds.
    bool WritesWithinTxn() { return m_batch->WritesWithinTxn(); }
    /// What a commit that may have reached the file left, once the database's writes were stopped for it.
    std::optional<std::string> WritesStoppedAtCommit() const { return m_database.WritesStoppedAtCommit(); }
    /// Why the database takes no more writes, for any cause (`WalletDatabase::WritesStopped`).
    std::optional<std::string> WritesStopped() const { return m_database.WritesStopped(); }

private:
    /// Every write and erasure of the record layer belongs to a transaction: one outside any ends the process, naming
    /// `caller`, so that the first test to reach a caller outside `WriteWithinTxn` fails. A database that takes no
    /// writes refuses them all, within a transaction or not.
    void RequireTxn(const std::source_location& caller);

    template <typename Key, typename Value>
    bool WriteRecord(const std::source_location& caller, const Key& key, const Value& value, bool overwrite = true)
    {
        RequireTxn(caller);
        return m_batch->Write(key, value, overwrite);
    }

    template <typename Key>
    bool EraseRecord(const std::source_location& caller, const Key& key)
    {
        RequireTxn(caller);
        return m_batch->Erase(key);
    }

    bool ErasePrefix(const std::source_location& caller, std::span<const std::byte> prefix);

    using Listeners = std::vector<std::pair<int, TxnListener>>;
    /// Takes out of the open transaction's listeners, in their order, those registered at `depth` or deeper.
    Listeners TakeListeners(int depth);
    /// Runs the abort callbacks of `taken`, the last first.
    static void RunAborts(const Listeners& taken);

    WalletDatabase& m_database;
    std::unique_ptr<DatabaseBatch> m_batch;
};

/// What `WriteWithinTxn` throws when its own transaction cannot begin, or cannot commit, so that a caller may tell
/// the failure in words of its own. Memory has been put back as for a failure of the writes.
class TxnStepFailed : public std::runtime_error
{
public:
    enum class Step { BEGIN, COMMIT };
    TxnStepFailed(Step step, const std::string& what) : std::runtime_error{what}, m_step{step} {}
    Step step() const { return m_step; }

private:
    Step m_step;
};

/// Runs `write` inside one transaction of `batch`, begun here, and commits it: the one way for the wallet's work whose
/// failure must throw. `subject` names what is written: a transaction that cannot begin throws "could not begin the
/// database transaction of <subject>", one that cannot commit "could not commit the records of <subject>", each as a
/// `TxnStepFailed`; where the wallet's writes were stopped, as when a failed commit may have left the records in the
/// file, the sentence that says why follows, as `WithStoppedWritesCause` words it. Whatever `write` throws aborts the
/// transaction, which puts memory back through its listeners, and passes on. What `write` changes in memory, it
/// changes through `batch.ChangeMemory`, in one order everywhere: the put-back registered, memory changed, the records
/// written; so that memory goes back also when this transaction is a part of another that fails after this one has
/// committed.
void WriteWithinTxn(WalletBatch& batch, const std::string& subject, const std::function<void()>& write);

/// `WriteWithinTxn` for work that answers false when a write fails: over a fresh batch of `database`, it commits when
/// `func` answers true and aborts when it answers false, and answers false too when the transaction cannot begin or
/// commit. `process_desc` names the work in the debug log. An exception of `func` aborts and passes out.
bool RunWithinTxn(WalletDatabase& database, std::string_view process_desc,
                  const std::function<bool(WalletBatch&)>& func);
/// The same over `batch`, which has no transaction open.
bool RunWithinTxn(WalletBatch& batch, std::string_view process_desc, const std::function<bool(WalletBatch&)>& func);

} // namespace wallet
