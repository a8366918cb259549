#pragma once

#include "keys/output_type.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

class DataStream;

namespace wallet {

class CWallet;
class DatabaseBatch;

/// The outcome of loading every record of one type.
struct RecordLoadResult {
    DBErrors result{DBErrors::LOADED}; ///< The worst outcome of the records visited.
    int32_t count{0};                  ///< The records visited, whatever their outcome.
};

/// Loads one record: `key` stands just after the type name. Fills `error` when it has something to report; may throw.
using RecordLoader = std::function<DBErrors(CWallet* pwallet, DataStream& key, DataStream& value, std::string& error)>;

/// Hands every record whose key begins with `prefix` to `load_func`, and logs the error text of each record whose
/// outcome is not `LOADED`. A cursor that cannot be opened or read gives `CORRUPTED`. Exceptions of the loader pass.
RecordLoadResult LoadRecords(CWallet* pwallet, DatabaseBatch& batch, const std::string& key,
                             std::span<const std::byte> prefix, const RecordLoader& load_func);
/// Over all records of the type `key`.
RecordLoadResult LoadRecords(CWallet* pwallet, DatabaseBatch& batch, const std::string& key,
                             const RecordLoader& load_func);

/// Whether a record of `type` exists, or one cannot be read. Throws `std::runtime_error` when a cursor cannot be
/// opened.
bool HasRecordOfType(DatabaseBatch& batch, const std::string& type);
/// Whether a record of a type that only old wallets hold exists. Throws `std::runtime_error` when a cursor cannot be
/// opened.
bool HasLegacyRecords(const CWallet& wallet, DatabaseBatch& batch);

/// Whether the records of one descriptor are what the wallet's own writer makes: its text gives the id they are
/// stored under, each stored private key is one of its keys, and in a wallet with private keys it has some. When not,
/// `error` says what is wrong and the descriptor must not be used.
[[nodiscard]] bool CheckDescriptorRecords(const CWallet& wallet, const uint256& id, const WalletDescriptor& descriptor,
                                          const KeyMap& keys, const CryptedKeyMap& crypted_keys, std::string& error);
/// Whether the descriptor `id`, which an active record names for `type`, can hand out addresses of that type: it is
/// one of the wallet's descriptors, of that one type and, unless a device gave it, ranged. `error` says otherwise.
[[nodiscard]] bool CheckActiveDescriptor(const CWallet& wallet, const uint256& id, OutputType type, bool internal,
                                         std::string& error);
/// Whether a wallet with private keys disabled holds no private key of a descriptor; `error` says so otherwise.
[[nodiscard]] bool CheckPrivateKeyRecords(const CWallet& wallet, DatabaseBatch& batch, std::string& error);
/// Whether the wallet's encrypted keys have their master key, after both have loaded; `error` says so otherwise.
[[nodiscard]] bool CheckEncryptionRecords(const CWallet& wallet, std::string& error);

/// The steps of the load, in the order `WalletBatch::LoadWallet` runs them. Each expects the wallet's main lock.
DBErrors LoadLegacyWalletRecords(CWallet* pwallet, DatabaseBatch& batch, int last_client);
RecordLoadResult LoadDescriptorWalletRecords(CWallet* pwallet, DatabaseBatch& batch, int last_client);
DBErrors LoadAddressBookRecords(CWallet* pwallet, DatabaseBatch& batch);
DBErrors LoadActiveSPKMs(CWallet* pwallet, DatabaseBatch& batch);
RecordLoadResult LoadDecryptionKeys(CWallet* pwallet, DatabaseBatch& batch);
DBErrors LoadTxRecords(CWallet* pwallet, DatabaseBatch& batch);

} // namespace wallet
