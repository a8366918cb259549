#include "wallet/db/walletdb.h"

#include "crypto/hash.h"
#include "keys/ext_key.h"
#include "keys/key_io.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "script/descriptor/cache.h"
#include "util/check.h"
#include "wallet/keys/crypter.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/transaction.h"

#include <ios>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace wallet {
namespace {

/// A record's key: its fields one after the other.
template <typename... Fields>
struct RecordKey {
    std::tuple<Fields...> fields;

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        std::apply([&](const auto&... field) { ::SerializeMany(stream, field...); }, fields);
    }
};

template <typename... Fields>
RecordKey<Fields...> Key(const Fields&... fields)
{
    return {{fields...}};
}

/// The key of a "destdata" record: the sub-key "used", or "rr" and a request's id.
auto AddressDataKey(const CTxDestination& destination, const std::string& sub_key)
{
    return Key(DBKeys::DESTDATA, EncodeDestination(destination), sub_key);
}

/// The bytes that begin the keys of `fields`.
template <typename... Fields>
DataStream PrefixOf(const Fields&... fields)
{
    DataStream prefix;
    (prefix << ... << fields);
    return prefix;
}

/// The value of the extended key records: the 74 bytes of the key as a byte string.
std::vector<unsigned char> ExtPubKeyBytes(const CExtPubKey& xpub)
{
    std::vector<unsigned char> encoded(ZQP32_EXTKEY_SIZE);
    xpub.Encode(encoded.data());
    return encoded;
}

} // namespace

bool WalletBatch::WriteName(const std::string& address, const std::string& name, const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::NAME, address), name);
}

bool WalletBatch::EraseName(const std::string& address, const std::source_location& caller)
{
    return EraseRecord(caller, Key(DBKeys::NAME, address));
}

bool WalletBatch::WritePurpose(const std::string& address, const std::string& purpose,
                               const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::PURPOSE, address), purpose);
}

bool WalletBatch::ErasePurpose(const std::string& address, const std::source_location& caller)
{
    return EraseRecord(caller, Key(DBKeys::PURPOSE, address));
}

bool WalletBatch::WriteAddressPreviouslySpent(const CTxDestination& destination, bool previously_spent,
                                              const std::source_location& caller)
{
    const auto key{AddressDataKey(destination, "used")};
    return previously_spent ? WriteRecord(caller, key, std::string{"1"}) : EraseRecord(caller, key);
}

bool WalletBatch::WriteAddressReceiveRequest(const CTxDestination& destination, const std::string& id,
                                             const std::string& receive_request, const std::source_location& caller)
{
    return WriteRecord(caller, AddressDataKey(destination, "rr" + id), receive_request);
}

bool WalletBatch::EraseAddressReceiveRequest(const CTxDestination& destination, const std::string& id,
                                             const std::source_location& caller)
{
    return EraseRecord(caller, AddressDataKey(destination, "rr" + id));
}

bool WalletBatch::EraseAddressData(const CTxDestination& destination, const std::source_location& caller)
{
    const DataStream prefix{PrefixOf(DBKeys::DESTDATA, EncodeDestination(destination))};
    return ErasePrefix(caller, {prefix.data(), prefix.size()});
}

bool WalletBatch::WriteTx(const CWalletTx& wtx, const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::TX, wtx.GetCanonicalTx()->GetHash()), wtx) &&
           WriteAbandonedConflict(wtx, caller);
}

bool WalletBatch::WriteAbandonedConflict(const CWalletTx& wtx, const std::source_location& caller)
{
    const Txid& txid{wtx.GetCanonicalTx()->GetHash()};
    if (const std::optional<uint256> conflict{TxStateStoredConflict(wtx.m_state)}) {
        return WriteAbandonedConflict(txid, *conflict, caller);
    }
    const auto key{Key(DBKeys::TXCONFLICT, txid)};
    // The load reads the record only beside a state given up, and each write of such a state writes or erases it:
    // beside any other it counts for nothing, and the writes of the states that are not given up, nearly all of them,
    // leave it be.
    return !wtx.isAbandoned() || EraseRecord(caller, key);
}

bool WalletBatch::WriteAbandonedConflict(const Txid& txid, const uint256& block_hash,
                                         const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::TXCONFLICT, txid), block_hash);
}

bool WalletBatch::WriteTxVariant(const Txid& txid, const CTransaction& tx, const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::WTXVARIANT, txid, tx.GetWitnessHash()), WITH_WITNESS(tx));
}

bool WalletBatch::WriteTxWithVariants(const CWalletTx& wtx, const std::source_location& caller)
{
    const Txid& txid{wtx.GetCanonicalTx()->GetHash()};
    for (const auto& [wtxid, variant] : wtx.m_txs) {
        if (!WriteTxVariant(txid, *variant, caller)) return false;
    }
    return WriteTx(wtx, caller);
}

bool WalletBatch::EraseTx(const Txid& txid, const std::source_location& caller)
{
    if (!EraseRecord(caller, Key(DBKeys::TX, txid))) return false;
    if (!EraseRecord(caller, Key(DBKeys::TXCONFLICT, txid))) return false;
    const DataStream prefix{PrefixOf(DBKeys::WTXVARIANT, txid)};
    return ErasePrefix(caller, {prefix.data(), prefix.size()});
}

bool WalletBatch::WriteKeyMetadata(const KeyMetadata& meta, const CPubKey& pubkey, bool overwrite,
                                   const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::KEYMETA, pubkey), meta, overwrite);
}

bool WalletBatch::WriteCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret,
                                  const KeyMetadata& meta, const std::source_location& caller)
{
    if (!WriteKeyMetadata(meta, pubkey, /*overwrite=*/true, caller)) return false;

    const uint256 checksum{Hash(crypted_secret)};
    const auto key{Key(DBKeys::CRYPTED_KEY, pubkey)};
    if (!WriteRecord(caller, key, std::make_pair(crypted_secret, checksum), /*overwrite=*/false)) {
        // The key is stored already: its encrypted bytes stay, and only the checksum is renewed.
        DataStream stored;
        if (!m_batch->ReadKey(DatabaseBatch::KeyStream(key), stored)) return false;
        std::vector<unsigned char> stored_secret;
        try {
            stored >> stored_secret;
        } catch (const std::ios_base::failure&) {
            return false;
        }
        if (!WriteRecord(caller, key, std::make_pair(stored_secret, checksum), /*overwrite=*/true)) return false;
    }
    EraseRecord(caller, Key(DBKeys::KEY, pubkey));
    return true;
}

bool WalletBatch::WriteMasterKey(unsigned int id, const CMasterKey& master_key, const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::MASTER_KEY, uint32_t{id}), master_key);
}

bool WalletBatch::EraseMasterKey(unsigned int id, const std::source_location& caller)
{
    return EraseRecord(caller, Key(DBKeys::MASTER_KEY, uint32_t{id}));
}

bool WalletBatch::WriteOrderPosNext(int64_t order_pos_next, const std::source_location& caller)
{
    return WriteRecord(caller, DBKeys::ORDERPOSNEXT, order_pos_next);
}

bool WalletBatch::WriteBestBlock(const CBlockLocator& locator, const std::source_location& caller)
{
    // The first record is kept, empty, for programs that read only it; a read takes it before the second where it is
    // not empty, as an earlier version's file may hold it, so a failure to empty it fails the write.
    return WriteRecord(caller, DBKeys::BESTBLOCK, CBlockLocator{}) &&
           WriteRecord(caller, DBKeys::BESTBLOCK_NOMERKLE, locator);
}

bool WalletBatch::ReadBestBlock(CBlockLocator& locator)
{
    if (m_batch->Read(DBKeys::BESTBLOCK, locator) && !locator.vHave.empty()) return true;
    return m_batch->Read(DBKeys::BESTBLOCK_NOMERKLE, locator);
}

bool WalletBatch::WriteLockedUTXO(const COutPoint& output, const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::LOCKED_UTXO, output.hash, output.n), uint8_t{'1'});
}

bool WalletBatch::EraseLockedUTXO(const COutPoint& output, const std::source_location& caller)
{
    return EraseRecord(caller, Key(DBKeys::LOCKED_UTXO, output.hash, output.n));
}

bool WalletBatch::WriteWalletFlags(uint64_t flags, const std::source_location& caller)
{
    return WriteRecord(caller, DBKeys::FLAGS, flags);
}

bool WalletBatch::WriteActiveScriptPubKeyMan(uint8_t type, const uint256& id, bool internal,
                                             const std::source_location& caller)
{
    const std::string& key{internal ? DBKeys::ACTIVEINTERNALSPK : DBKeys::ACTIVEEXTERNALSPK};
    return WriteRecord(caller, std::make_pair(key, type), id);
}

bool WalletBatch::EraseActiveScriptPubKeyMan(uint8_t type, bool internal, const std::source_location& caller)
{
    const std::string& key{internal ? DBKeys::ACTIVEINTERNALSPK : DBKeys::ACTIVEEXTERNALSPK};
    return EraseRecord(caller, std::make_pair(key, type));
}

bool WalletBatch::WriteDescriptor(const uint256& desc_id, const WalletDescriptor& descriptor,
                                  const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::WALLETDESCRIPTOR, desc_id), descriptor);
}

bool WalletBatch::WriteDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const CPrivKey& privkey,
                                     const std::source_location& caller)
{
    // The checksum covers the public key and the private key, each without its length.
    CPrivKey checked_bytes;
    checked_bytes.reserve(pubkey.size() + privkey.size());
    checked_bytes.insert(checked_bytes.end(), pubkey.begin(), pubkey.end());
    checked_bytes.insert(checked_bytes.end(), privkey.begin(), privkey.end());
    return WriteRecord(caller, Key(DBKeys::WALLETDESCRIPTORKEY, desc_id, pubkey),
                       std::make_pair(privkey, Hash(checked_bytes)),
                       /*overwrite=*/false);
}

bool WalletBatch::WriteCryptedDescriptorKey(const uint256& desc_id, const CPubKey& pubkey,
                                            const std::vector<unsigned char>& secret,
                                            const std::source_location& caller)
{
    if (!WriteRecord(caller, Key(DBKeys::WALLETDESCRIPTORCKEY, desc_id, pubkey), secret, /*overwrite=*/false)) {
        return false;
    }
    // A plain record left beside the encrypted one would keep the secret readable in the file.
    return EraseRecord(caller, Key(DBKeys::WALLETDESCRIPTORKEY, desc_id, pubkey));
}

bool WalletBatch::WriteDescriptorParentCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index,
                                             const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::WALLETDESCRIPTORCACHE, desc_id, key_exp_index), ExtPubKeyBytes(xpub));
}

bool WalletBatch::WriteDescriptorDerivedCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index,
                                              uint32_t der_index, const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::WALLETDESCRIPTORCACHE, desc_id, key_exp_index, der_index),
                       ExtPubKeyBytes(xpub));
}

bool WalletBatch::WriteDescriptorLastHardenedCache(const CExtPubKey& xpub, const uint256& desc_id,
                                                   uint32_t key_exp_index, const std::source_location& caller)
{
    return WriteRecord(caller, Key(DBKeys::WALLETDESCRIPTORLHCACHE, desc_id, key_exp_index), ExtPubKeyBytes(xpub));
}

bool WalletBatch::WriteDescriptorCacheItems(const uint256& desc_id, const DescriptorCache& cache,
                                            const std::source_location& caller)
{
    for (const auto& [key_exp_index, xpub] : cache.GetCachedParentExtPubKeys()) {
        if (!WriteDescriptorParentCache(xpub, desc_id, key_exp_index, caller)) return false;
    }
    for (const auto& [key_exp_index, derived] : cache.GetCachedDerivedExtPubKeys()) {
        for (const auto& [der_index, xpub] : derived) {
            if (!WriteDescriptorDerivedCache(xpub, desc_id, key_exp_index, der_index, caller)) return false;
        }
    }
    for (const auto& [key_exp_index, xpub] : cache.GetCachedLastHardenedExtPubKeys()) {
        if (!WriteDescriptorLastHardenedCache(xpub, desc_id, key_exp_index, caller)) return false;
    }
    return true;
}

bool WalletBatch::WriteVersion(int32_t version, const std::source_location& caller)
{
    return WriteRecord(caller, DBKeys::VERSION, version);
}

bool WalletBatch::WriteCreationMark(const std::source_location& caller)
{
    return WriteRecord(caller, DBKeys::CREATING, uint8_t{1});
}

bool WalletBatch::EraseCreationMark(const std::source_location& caller)
{
    return EraseRecord(caller, DBKeys::CREATING);
}

bool WalletBatch::WriteRecordBytes(std::span<const std::byte> key, std::span<const std::byte> value,
                                   const std::source_location& caller)
{
    RequireTxn(caller);
    return m_batch->WriteKey(DataStream{key}, DataStream{value}, /*overwrite=*/true);
}

bool WalletBatch::EraseRecords(const std::unordered_set<std::string>& types, const std::source_location& caller)
{
    for (const std::string& type : types) {
        const DataStream prefix{PrefixOf(type)};
        if (!ErasePrefix(caller, {prefix.data(), prefix.size()})) return false;
    }
    return true;
}

bool WalletBatch::RewriteAllRecords(const std::source_location& caller)
{
    RequireTxn(caller);
    return m_batch->RewriteAll();
}

bool WalletBatch::IsEncrypted()
{
    const DataStream prefix{PrefixOf(DBKeys::MASTER_KEY)};
    const auto cursor{m_batch->GetNewPrefixCursor({prefix.data(), prefix.size()})};
    if (!cursor) return false;
    DataStream key;
    DataStream value;
    return cursor->Next(key, value) == DatabaseCursor::Status::MORE;
}

void WalletBatch::RequireTxn(const std::source_location& caller)
{
    if (m_batch->WritesWithinTxn() || !m_database.TakesWrites()) return;
    AssertionFailure(caller, "a write of the wallet's records within a transaction (WriteWithinTxn or RunWithinTxn)");
}

bool WalletBatch::ErasePrefix(const std::source_location& caller, std::span<const std::byte> prefix)
{
    RequireTxn(caller);
    return m_batch->ErasePrefix(prefix);
}

bool WalletBatch::TxnBegin()
{
    return m_batch->TxnBegin();
}

WalletBatch::~WalletBatch()
{
    const int depth{m_batch->TxnDepth()};
    if (depth == 0) return;
    // Taken out while the transaction holds the write gate, which the close gives up.
    Listeners taken{TakeListeners(depth)};
    // The batch's close rolls the transaction back, or its part of the transaction that it joined.
    m_batch.reset();
    try {
        RunAborts(taken);
    } catch (const std::exception& e) {
        LogWarning("WalletBatch: a listener of a transaction that was rolled back at the batch's close failed: %s",
                   e.what());
    }
}

bool WalletBatch::TxnCommit()
{
    const int depth{m_batch->TxnDepth()};
    if (depth == 0) return false;
    auto& listeners{m_database.TxnListeners()};
    // The end of a transaction of its own gives the write gate to the batches of other threads, which may then begin
    // transactions with listeners of their own: this one's are taken out before it. A part leaves the gate with the
    // transaction that it joined.
    Listeners taken{depth == 1 ? TakeListeners(depth) : Listeners{}};
    if (!m_batch->TxnCommit()) {
        if (m_batch->HasActiveTxn()) {
            if (depth == 1) listeners = std::move(taken);
        } else if (depth == 1 && m_database.WritesStoppedAtCommit()) {
            // The file may hold the transaction, and takes no more writes: memory keeps what the transaction did, as
            // the file may, and no later write can part the two further.
            for (const auto& [at, listener] : taken) {
                listener.on_commit();
            }
        } else {
            // SQLite rolled the transaction back by itself, as on a full disk, and no abort can follow to tell them.
            RunAborts(depth == 1 ? taken : TakeListeners(depth));
        }
        return false;
    }
    if (depth > 1) {
        // Nothing of the part has reached the file yet: its listeners wait for the transaction that it joined.
        for (auto& [at, listener] : listeners) {
            if (at == depth) at = depth - 1;
        }
        return true;
    }
    for (const auto& [at, listener] : taken) {
        listener.on_commit();
    }
    return true;
}

bool WalletBatch::TxnAbort()
{
    const int depth{m_batch->TxnDepth()};
    if (depth == 0) return false;
    // As at a commit, the listeners of a transaction of its own are taken out before its end.
    Listeners taken{depth == 1 ? TakeListeners(depth) : Listeners{}};
    const bool aborted{m_batch->TxnAbort()};
    // A transaction within another may end all the same, its writes kept from the file by the outer one.
    if (aborted || !m_batch->HasActiveTxn()) {
        RunAborts(depth == 1 ? taken : TakeListeners(depth));
    } else if (depth == 1) {
        m_database.TxnListeners() = std::move(taken);
    }
    return aborted;
}

WalletBatch::Listeners WalletBatch::TakeListeners(int depth)
{
    auto& listeners{m_database.TxnListeners()};
    Listeners taken;
    Listeners kept;
    for (auto& entry : listeners) {
        (entry.first >= depth ? taken : kept).push_back(std::move(entry));
    }
    listeners = std::move(kept);
    return taken;
}

void WalletBatch::RunAborts(const Listeners& taken)
{
    for (auto it{taken.rbegin()}; it != taken.rend(); ++it) {
        it->second.on_abort();
    }
}

void WalletBatch::RegisterTxnListener(const TxnListener& listener)
{
    Assert(m_batch->HasActiveTxn());
    Assert(listener.on_commit && listener.on_abort);
    m_database.TxnListeners().emplace_back(m_batch->TxnDepth(), listener);
}

void WriteWithinTxn(WalletBatch& batch, const std::string& subject, const std::function<void()>& write)
{
    if (!batch.TxnBegin()) {
        throw TxnStepFailed{
            TxnStepFailed::Step::BEGIN,
            WithStoppedWritesCause(batch.WritesStopped(),
                                   Untranslated("could not begin the database transaction of " + subject))
                .untranslated};
    }
    try {
        write();
        if (!batch.TxnCommit()) {
            throw TxnStepFailed{TxnStepFailed::Step::COMMIT,
                                WithStoppedWritesCause(batch.WritesStopped(),
                                                       Untranslated("could not commit the records of " + subject))
                                    .untranslated};
        }
    } catch (...) {
        if (batch.HasActiveTxn()) std::ignore = batch.TxnAbort();
        throw;
    }
}

bool RunWithinTxn(WalletDatabase& database, std::string_view process_desc,
                  const std::function<bool(WalletBatch&)>& func)
{
    WalletBatch batch{database};
    return RunWithinTxn(batch, process_desc, func);
}

bool RunWithinTxn(WalletBatch& batch, std::string_view process_desc, const std::function<bool(WalletBatch&)>& func)
{
    struct Refused {
    };
    // A transaction of a batch that `func` runs may fail at its own steps too, which passes out as its other throws.
    bool in_func{false};
    try {
        WriteWithinTxn(batch, std::string{process_desc}, [&] {
            in_func = true;
            const bool done{func(batch)};
            in_func = false;
            if (!done) throw Refused{};
        });
    } catch (const Refused&) {
        LogDebug(QZLog::WALLETDB, "Error: %s failed\n", process_desc);
        return false;
    } catch (const TxnStepFailed& e) {
        if (in_func) throw;
        LogDebug(QZLog::WALLETDB, "Error: cannot %s db txn for %s\n",
                 e.step() == TxnStepFailed::Step::BEGIN ? "create" : "commit", process_desc);
        return false;
    }
    return true;
}

} // namespace wallet
