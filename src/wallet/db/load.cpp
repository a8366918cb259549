#include "wallet/db/load.h"

#include "interfaces/chain.h"
#include "util/check.h"
#include "util/client_version.h"
#include "wallet/keys/crypter.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <exception>
#include <ios>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <variant>

namespace wallet {
namespace {

DataStream TypePrefix(const std::string& type)
{
    DataStream prefix;
    prefix << type;
    return prefix;
}

DBErrors LoadMasterKeyRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& error)
{
    LOCK(pwallet->cs_wallet);
    try {
        uint32_t id;
        key >> id;
        CMasterKey master_key;
        value >> master_key;
        if (!pwallet->m_master_keys.emplace(id, master_key).second) {
            error = strprintf("Error reading wallet database: duplicate CMasterKey id %u", id);
            return DBErrors::CORRUPTED;
        }
        pwallet->m_has_master_keys = true;
        pwallet->m_master_key_max_id = std::max(pwallet->m_master_key_max_id, id);
    } catch (const std::exception& e) {
        if (error.empty()) error = e.what();
        return DBErrors::CORRUPTED;
    }
    return DBErrors::LOADED;
}

/// The stored flags, when they may be loaded; otherwise the outcome that ends the load.
std::optional<DBErrors> LoadFlags(CWallet* pwallet, DatabaseBatch& batch)
{
    // The reader of old files serves only migration, which loads wallets from before descriptors.
    const bool migrating{pwallet->GetDatabase().Format() == "bdb_ro"};
    // The writer keeps one record under the type's name alone, holding the flags and nothing after them.
    std::optional<uint64_t> stored;
    const RecordLoader load_flags{[&](CWallet*, DataStream& key, DataStream& value, std::string& error) {
        if (!key.empty() || stored) {
            error = "Error reading wallet database: a second 'flags' record";
            return DBErrors::CORRUPTED;
        }
        uint64_t read;
        try {
            value >> read;
        } catch (const std::ios_base::failure&) {
            error = "Error reading wallet database: the 'flags' record is too short";
            return DBErrors::CORRUPTED;
        }
        if (!value.empty()) {
            error = "Error reading wallet database: the 'flags' record has bytes after the flags";
            return DBErrors::CORRUPTED;
        }
        stored = read;
        return DBErrors::LOADED;
    }};
    if (LoadRecords(pwallet, batch, DBKeys::FLAGS, load_flags).result != DBErrors::LOADED) return DBErrors::CORRUPTED;
    if (!stored) {
        // A SQLite wallet without flags is one whose creation stopped part-way; loading it as an old wallet would
        // break the rules that every SQLite wallet keeps.
        if (!migrating) return DBErrors::LEGACY_WALLET_REFUSED;
        return std::nullopt;
    }
    if (!pwallet->LoadWalletFlags(*stored)) {
        pwallet->WalletLogPrintf("Error reading wallet database: Unknown non-tolerable wallet flags found\n");
        return DBErrors::VERSION_TOO_NEW;
    }
    if (!migrating && !pwallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) return DBErrors::LEGACY_WALLET_REFUSED;
    return std::nullopt;
}

/// Master keys that no key needs: a wallet without private keys keeps none. Without a batch only memory forgets them.
/// False when an erase fails.
bool RemoveExtraneousMasterKeys(CWallet* pwallet, WalletBatch* batch)
{
    AssertLockHeld(pwallet->cs_wallet);
    if (!pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) || !pwallet->HasEncryptionKeys() ||
        pwallet->HaveCryptedKeys()) {
        return true;
    }
    pwallet->WalletLogPrintf("Detected extraneous encryption keys in this wallet without private keys. Removing "
                             "extraneous encryption keys.\n");
    for (const auto& [id, master_key] : pwallet->m_master_keys) {
        if (batch && !batch->EraseMasterKey(id)) {
            pwallet->WalletLogPrintf("Error: Unable to remove extraneous encryption key '%u'.\n", id);
            return false;
        }
    }
    pwallet->m_master_keys.clear();
    pwallet->m_has_master_keys = false;
    return true;
}

/// Whether the block that the file placed a coinbase in may still be the chain's: the node knows it, has not found it
/// invalid, and its chain stands below its height, as after a kill that took the node's chain state back below the
/// blocks on its disk, which it connects again. Gives that block and its height.
std::optional<std::pair<uint256, int>> BlockStillToCome(CWallet* pwallet, const Txid& txid)
{
    AssertLockHeld(pwallet->cs_wallet);
    const auto stored{pwallet->m_txs_out_of_stored_blocks.find(txid)};
    if (stored == pwallet->m_txs_out_of_stored_blocks.end()) return std::nullopt;
    const auto* confirmed{std::get_if<TxStateConfirmed>(&stored->second)};
    if (!confirmed) return std::nullopt;
    int height{-1};
    bool invalid{false};
    if (!pwallet->chain().findBlock(confirmed->confirmed_block_hash,
                                    interfaces::FoundBlock{}.height(height).invalid(invalid)) ||
        invalid) {
        return std::nullopt;
    }
    const std::optional<int> tip{pwallet->chain().getHeight()};
    if (tip && *tip >= height) return std::nullopt;
    return std::pair{confirmed->confirmed_block_hash, height};
}

/// A coinbase that is in no block and not in the mempool can never be, so it is abandoned with what spends it. One
/// whose block the chain does not know is not known to be in no block, and waits for the chain to place it, as does
/// one whose block the chain knows above its tip, until the chain reaches that height. One that
/// the file already held as in no block, and that a transaction of the wallet spends, stays as the wallet that wrote it
/// left it: the load that found its block unknown kept it for its payment, which only the user may give up, and a
/// wallet that stays loaded keeps it whatever becomes of that payment. A coinbase stored in a block that the chain has
/// since left is given up all the same, as a wallet that was loaded when the block was disconnected gave it up. False
/// when a write fails.
bool AbandonOrphanedCoinbases(CWallet* pwallet, WalletBatch& batch)
{
    AssertLockHeld(pwallet->cs_wallet);
    const std::set<Txid> stored_in_no_block{std::exchange(pwallet->m_coinbases_stored_in_no_block, {})};
    const auto spent_in_the_wallet{[&](const Txid& txid, const CTransaction& tx)
                                       EXCLUSIVE_LOCKS_REQUIRED(pwallet->cs_wallet) {
                                           for (uint32_t i{0}; i < tx.vout.size(); ++i) {
                                               if (pwallet->m_tx_spends.contains(COutPoint{txid, i})) return true;
                                           }
                                           return false;
                                       }};
    for (auto& [txid, wtx] : pwallet->mapWallet) {
        if (!wtx.GetCanonicalTx()->IsCoinBase() || !wtx.state<TxStateInactive>()) continue;
        if (pwallet->m_txs_in_unknown_blocks.contains(txid)) continue;
        if (pwallet->HaveChain()) {
            if (const auto awaited{BlockStillToCome(pwallet, txid)}) {
                pwallet->m_coinbases_awaiting_blocks.insert_or_assign(txid, *awaited);
                continue;
            }
        }
        if (stored_in_no_block.contains(txid) && spent_in_the_wallet(txid, *wtx.GetCanonicalTx())) continue;
        if (!pwallet->AbandonTransaction(batch, wtx).value_or(true)) return false;
    }
    return true;
}

/// The repairs, in the order they are made, each naming what it writes for the message of its failure. A repair
/// reads the state that the repairs before it left. A load with damage that it could live with only abandons, and
/// derives the keys that the descriptor caches lack.
DBErrors MakeRepairs(CWallet* pwallet, DBErrors load_result, WalletBatch& batch, DatabaseBatch& records,
                     std::string& failure)
{
    AssertLockHeld(pwallet->cs_wallet);
    // The load took the records of blocks that the node left out of them, and the coinbases given up below are the
    // first of them to reach the file: the best block goes down to where the left blocks part from the node's chain in
    // the same transaction, so that a node that returns to them has the next load scan them again.
    if (pwallet->HaveChain()) {
        const std::optional<int> tip{pwallet->chain().getHeight()};
        if (tip && !pwallet->WriteBestBlockAtParting(batch, pwallet->chain().getBlockHash(*tip))) {
            failure = "the best block below the blocks that the node left";
            return DBErrors::LOAD_FAILED;
        }
    }
    if (!AbandonOrphanedCoinbases(pwallet, batch)) {
        failure = "the abandoned coinbase transactions";
        return DBErrors::LOAD_FAILED;
    }
    // Keys inside a stored range that its cache lacks are the wallet's own, whatever else the load met: without them
    // a payment to one of them would go unseen. A locked wallet derives what needs the private keys once unlocked.
    try {
        std::ignore = pwallet->DeriveStoredKeys(&batch);
    } catch (const std::runtime_error&) {
        failure = "the keys that the descriptor caches lacked";
        return DBErrors::LOAD_FAILED;
    }
    if (load_result != DBErrors::LOADED) return DBErrors::LOADED;

    int32_t version;
    if (!records.Read(DBKeys::VERSION, version) || version != CLIENT_VERSION) {
        if (!batch.WriteVersion(int32_t{CLIENT_VERSION})) {
            failure = "the version";
            return DBErrors::LOAD_FAILED;
        }
    }
    const bool any_unordered{
        std::ranges::any_of(pwallet->mapWallet, [](const auto& entry) { return entry.second.m_order_pos == -1; })};
    if (any_unordered && pwallet->RenumberTransactionOrder(batch) != DBErrors::LOADED) {
        failure = "the order of the transactions";
        return DBErrors::LOAD_FAILED;
    }
    try {
        if (!pwallet->UpgradeDescriptorCache(batch)) {
            failure = "the descriptor caches";
            return DBErrors::LOAD_FAILED;
        }
    } catch (const std::exception& e) {
        // A descriptor that cannot be expanded is damaged: no write was asked for.
        failure = e.what();
        return DBErrors::CORRUPTED;
    }
    if (!RemoveExtraneousMasterKeys(pwallet, &batch)) {
        failure = "the removal of the unused encryption keys";
        return DBErrors::LOAD_FAILED;
    }
    return DBErrors::LOADED;
}

} // namespace

RecordLoadResult LoadRecords(CWallet* pwallet, DatabaseBatch& batch, const std::string& key,
                             std::span<const std::byte> prefix, const RecordLoader& load_func)
{
    RecordLoadResult result;
    const auto cursor{batch.GetNewPrefixCursor(prefix)};
    if (!cursor) {
        pwallet->WalletLogPrintf("Error getting database cursor for '%s' records\n", key);
        result.result = DBErrors::CORRUPTED;
        return result;
    }

    DataStream record_key;
    DataStream value;
    while (true) {
        record_key.clear();
        value.clear();
        const DatabaseCursor::Status status{cursor->Next(record_key, value)};
        if (status == DatabaseCursor::Status::DONE) break;
        if (status == DatabaseCursor::Status::FAIL) {
            pwallet->WalletLogPrintf("Error reading next '%s' record for wallet database\n", key);
            result.result = DBErrors::CORRUPTED;
            return result;
        }
        std::string type;
        record_key >> type;
        // The prefix begins with the type's name, so the cursor cannot hand out another type.
        Assert(type == key);
        std::string error;
        const DBErrors record_result{load_func(pwallet, record_key, value, error)};
        if (record_result != DBErrors::LOADED) pwallet->WalletLogPrintf("%s\n", error);
        result.result = std::max(result.result, record_result);
        ++result.count;
    }
    return result;
}

RecordLoadResult LoadRecords(CWallet* pwallet, DatabaseBatch& batch, const std::string& key,
                             const RecordLoader& load_func)
{
    const DataStream prefix{TypePrefix(key)};
    return LoadRecords(pwallet, batch, key, {prefix.data(), prefix.size()}, load_func);
}

bool HasRecordOfType(DatabaseBatch& batch, const std::string& type)
{
    const DataStream prefix{TypePrefix(type)};
    const auto cursor{batch.GetNewPrefixCursor({prefix.data(), prefix.size()})};
    if (!cursor) throw std::runtime_error{strprintf("Error getting database cursor for '%s' records", type)};
    DataStream key;
    DataStream value;
    // A record that cannot be read is not known to be absent either.
    return cursor->Next(key, value) != DatabaseCursor::Status::DONE;
}

bool HasLegacyRecords(const CWallet& /*wallet*/, DatabaseBatch& batch)
{
    return std::ranges::any_of(LEGACY_RECORD_TYPES,
                               [&](const std::string& type) { return HasRecordOfType(batch, type); });
}

bool CWallet::HasLegacyRecords() const
{
    const auto batch{GetDatabase().MakeBatch()};
    return wallet::HasLegacyRecords(*this, *batch);
}

RecordLoadResult LoadDecryptionKeys(CWallet* pwallet, DatabaseBatch& batch)
{
    return LoadRecords(pwallet, batch, DBKeys::MASTER_KEY, LoadMasterKeyRecord);
}

DBErrors WalletBatch::LoadWallet(CWallet* pwallet)
{
    LOCK(pwallet->cs_wallet);

    int32_t last_client{CLIENT_VERSION};
    const bool has_last_client{m_batch->Read(DBKeys::VERSION, last_client)};
    if (has_last_client) {
        pwallet->WalletLogPrintf("Last client version = %d\n", last_client);
    } else {
        last_client = CLIENT_VERSION;
    }

    if (const auto refused{LoadFlags(pwallet, *m_batch)}) return *refused;

    DBErrors result{DBErrors::LOADED};
    try {
        if (pwallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
            if (HasLegacyRecords(*pwallet, *m_batch)) {
                pwallet->WalletLogPrintf("Error: Unexpected legacy entry found in descriptor wallet %s. The wallet "
                                         "might have been tampered with or created with malicious intent.\n",
                                         pwallet->GetName());
                result = DBErrors::LEGACY_ENTRY_IN_DESCRIPTOR_WALLET;
            }
        } else {
            result = LoadLegacyWalletRecords(pwallet, *m_batch, last_client);
        }

        result = std::max(result, LoadDescriptorWalletRecords(pwallet, *m_batch, last_client).result);
        // A descriptor that this version cannot read: nothing that refers to it may load.
        if (result == DBErrors::UNRECOGNIZED_DESCRIPTOR) return result;
        if (std::string error; !CheckPrivateKeyRecords(*pwallet, *m_batch, error)) {
            pwallet->WalletLogPrintf("%s\n", error);
            result = DBErrors::CORRUPTED;
        }

        result = std::max(result, LoadAddressBookRecords(pwallet, *m_batch));
        result = std::max(result, LoadActiveSPKMs(pwallet, *m_batch));
        result = std::max(result, LoadDecryptionKeys(pwallet, *m_batch).result);
        if (std::string error; !CheckEncryptionRecords(*pwallet, error)) {
            pwallet->WalletLogPrintf("%s\n", error);
            result = DBErrors::CORRUPTED;
        }
        result = std::max(result, LoadTxRecords(pwallet, *m_batch));
    } catch (const StopRequested&) {
        // The program stops before the load could finish, which says nothing of the file; only the catch of
        // everything below would take it.
        throw;
    } catch (const std::runtime_error& e) {
        pwallet->WalletLogPrintf("%s\n", e.what());
        return DBErrors::CORRUPTED;
    } catch (...) {
        return DBErrors::CORRUPTED;
    }

    return result;
}

DBErrors WalletBatch::RepairLoadedWallet(CWallet* pwallet, DBErrors load_result, std::string& failure)
{
    LOCK(pwallet->cs_wallet);
    if (!pwallet->GetDatabase().TakesWrites()) {
        // The reader of old files takes no writes, nor does a database opened to be read alone. The migration that
        // the reader serves writes the wallet anew from memory, so the repairs that it depends on are made there all
        // the same: the coinbases abandoned, and the master keys that no key needs forgotten, which would have the
        // migration ask for a pass phrase that guards nothing. The first load of the new file writes these and makes
        // the other repairs.
        std::ignore = AbandonOrphanedCoinbases(pwallet, *this);
        if (load_result == DBErrors::LOADED) std::ignore = RemoveExtraneousMasterKeys(pwallet, nullptr);
        return DBErrors::LOADED;
    }
    DBErrors result{DBErrors::LOADED};
    const bool repaired{RunWithinTxn(*this, "the repairs", [&](WalletBatch& batch) {
        result = MakeRepairs(pwallet, load_result, batch, *m_batch, failure);
        return result == DBErrors::LOADED;
    })};
    if (repaired || result != DBErrors::LOADED) return result;
    failure = "the repairs";
    return DBErrors::LOAD_FAILED;
}

} // namespace wallet
