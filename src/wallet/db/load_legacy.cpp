/*
 * Loads the key, script, watch-only and seed-chain records of old wallets into the wallet's legacy
 * key data. LoadLegacyWalletRecords makes one pass over the database per record type, hands the
 * records to the loader of that type and keeps the worst outcome, so a bad outcome in one pass
 * does not stop the next. Key metadata also fills a map of chains by seed, which is complete only
 * when its pass ends and is handed on then. The active chain must be loaded before that point, as
 * it decides which seed is left out.
 */
#include "crypto/hash.h"
#include "keys/key.h"
#include "keys/pubkey.h"
#include "script/script.h"
#include "util/key_path.h"
#include "wallet/db/load.h"
#include "wallet/keys/legacy_data.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <exception>
#include <map>

namespace wallet {
namespace {

// The top bit of a path step marks it as hardened and the other 31 bits are its index, so step 5'
// is 0x80000005.
constexpr uint32_t HARDENED{0x80000000};

using HDChains = std::map<CKeyID, HDChain>;

/// Runs a loader whose failures, of any kind, make its record corrupt.
template <typename Load>
DBErrors Guarded(std::string& error, Load load)
{
    try {
        return load();
    } catch (const std::exception& e) {
        // A message the loader set before the exception is kept, as it says more than the text of
        // the exception.
        if (error.empty()) error = e.what();
        return DBErrors::CORRUPTED;
    }
}

DBErrors LoadHDChainRecord(CWallet* pwallet, DataStream& /*key*/, DataStream& value, std::string& error)
{
    LOCK(pwallet->cs_wallet);
    return Guarded(error, [&] {
        HDChain chain;
        value >> chain;
        pwallet->GetOrCreateLegacyDataSPKM()->LoadHDChain(chain);
        return DBErrors::LOADED;
    });
}

/// Loads a record of an old wallet's key under the wallet's lock: `load` gets the public key at the front of the
/// record's key, which must be one. Any failure makes the record corrupt.
template <typename Load>
DBErrors LoadKeyedRecord(CWallet* pwallet, DataStream& key, std::string& error, Load load)
{
    LOCK(pwallet->cs_wallet);
    return Guarded(error, [&] {
        CPubKey pubkey;
        key >> pubkey;
        if (!pubkey.IsValid()) {
            error = "Error reading wallet database: CPubKey corrupt";
            return DBErrors::CORRUPTED;
        }
        return load(pubkey);
    });
}

DBErrors LoadKeyRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& error)
{
    return LoadKeyedRecord(pwallet, key, error, [&](const CPubKey& pubkey) {
        CPrivKey privkey;
        value >> privkey;
        // Older records end without a checksum.
        uint256 checksum;
        // With fewer than 32 bytes left, nothing more is read and the checksum stays null, which
        // below means that the record has none.
        if (value.size() >= checksum.size()) value >> checksum;

        bool checked{false};
        if (!checksum.IsNull()) {
            // The checksum covers the public key followed by the private key, so it also catches a
            // sound private key stored under the wrong public key.
            CPrivKey checked_bytes{pubkey.begin(), pubkey.end()};
            checked_bytes.insert(checked_bytes.end(), privkey.begin(), privkey.end());
            if (Hash(checked_bytes) != checksum) {
                error = "Error reading wallet database: CPubKey/CPrivKey corrupt";
                return DBErrors::CORRUPTED;
            }
            checked = true;
        }
        CKey secret;
        // Without a checksum nothing has yet tied the two keys together, so Load is told to check
        // the pair itself. With one, the hash has done that and the slower check is skipped.
        if (!secret.Load(privkey, pubkey, /*skip_check=*/checked)) {
            error = "Error reading wallet database: CPrivKey corrupt";
            return DBErrors::CORRUPTED;
        }
        if (!pwallet->GetOrCreateLegacyDataSPKM()->LoadKey(secret, pubkey)) {
            error = "Error reading wallet database: LegacyDataSPKM::LoadKey failed";
            return DBErrors::CORRUPTED;
        }
        return DBErrors::LOADED;
    });
}

DBErrors LoadCryptedKeyRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& error)
{
    return LoadKeyedRecord(pwallet, key, error, [&](const CPubKey& pubkey) {
        std::vector<unsigned char> secret;
        value >> secret;
        bool checksum_valid{false};
        // Bytes after the encrypted key must hold a whole checksum: a shorter rest makes the read
        // throw, which the guard reports as corrupt. The checksum covers the encrypted bytes
        // alone, not the public key.
        if (!value.empty()) {
            uint256 checksum;
            value >> checksum;
            if (Hash(secret) != checksum) {
                error = "Error reading wallet database: Encrypted key corrupt";
                return DBErrors::CORRUPTED;
            }
            checksum_valid = true;
        }
        if (!pwallet->GetOrCreateLegacyDataSPKM()->LoadCryptedKey(pubkey, secret, checksum_valid)) {
            error = "Error reading wallet database: LegacyDataSPKM::LoadCryptedKey failed";
            return DBErrors::CORRUPTED;
        }
        return DBErrors::LOADED;
    });
}

DBErrors LoadCScriptRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& error)
{
    uint160 script_id;
    key >> script_id;
    CScript script;
    value >> script;
    if (!pwallet->GetOrCreateLegacyDataSPKM()->LoadCScript(script)) {
        error = "Error reading wallet database: LegacyDataSPKM::LoadCScript failed";
        // A script that cannot be added counts as a noncritical loss, where a key that cannot be
        // added makes its record corrupt.
        return DBErrors::NONCRITICAL_LOSS;
    }
    return DBErrors::LOADED;
}

/// Where the key sits in the chains of its seed: internal or not, and its index; or the reason it fits none.
struct ChainPosition {
    bool internal{false};
    uint32_t index{0};
};

std::optional<ChainPosition> PositionOfKey(const KeyMetadata& meta, std::string& error)
{
    // These paths have no steps below the seed. They count as external index 0, so the caller
    // raises the seed's external counter to at least 1.
    if (meta.hdKeypath == "s" || meta.hdKeypath == "m") return ChainPosition{};
    std::vector<uint32_t> path;
    // The binary path of the key origin is preferred, and the text is parsed only when there is no
    // origin.
    if (meta.has_key_origin) {
        path = meta.key_origin.path;
    } else if (!ParseKeyPath(meta.hdKeypath, path)) {
        error = "Error reading wallet database: keymeta with invalid HD keypath";
        return std::nullopt;
    }
    // A fitting path has three hardened steps: 0', then 0' for external or 1' for internal, then
    // the index. For example, 0'/1'/5' is {0x80000000, 0x80000001, 0x80000005} and gives internal,
    // index 5.
    if (path.size() != 3) {
        error = "Error reading wallet database: keymeta found with unexpected path";
        return std::nullopt;
    }
    if (path[0] != HARDENED) {
        error = strprintf("Unexpected path index of 0x%08x (expected 0x80000000) for the element at index 0", path[0]);
        return std::nullopt;
    }
    if (path[1] != HARDENED && path[1] != (HARDENED | 1)) {
        error = strprintf("Unexpected path index of 0x%08x (expected 0x80000000 or 0x80000001) for the element at "
                          "index 1",
                          path[1]);
        return std::nullopt;
    }
    if ((path[2] & HARDENED) == 0) {
        error =
            strprintf("Unexpected path index of 0x%08x (expected to be greater than or equal to 0x80000000)", path[2]);
        return std::nullopt;
    }
    return ChainPosition{.internal = path[1] == (HARDENED | 1), .index = path[2] & ~HARDENED};
}

DBErrors LoadKeyMetadataRecord(HDChains& chains, CWallet* pwallet, DataStream& key, DataStream& value,
                               std::string& error)
{
    CPubKey pubkey;
    key >> pubkey;
    KeyMetadata meta;
    value >> meta;
    // The metadata is stored before its path is judged, so a path that fits no chain costs only
    // the chain's count, not the metadata.
    pwallet->GetOrCreateLegacyDataSPKM()->LoadKeyMetadata(pubkey.GetID(), meta);

    // Keys of a seed's chains tell how far the chains have been used, which an inactive seed records nowhere else.
    if (meta.nVersion < KeyMetadata::VERSION_WITH_HDDATA || meta.hd_seed_id.IsNull() || meta.hdKeypath.empty()) {
        return DBErrors::LOADED;
    }
    const std::optional<ChainPosition> position{PositionOfKey(meta, error)};
    if (!position) return DBErrors::NONCRITICAL_LOSS;
    // The first key seen of a seed creates its chain, and later ones find the same entry and
    // extend it.
    auto [entry, added]{chains.try_emplace(meta.hd_seed_id)};
    HDChain& chain{entry->second};
    if (added) {
        chain.seed_id = meta.hd_seed_id;
        chain.nVersion = HDChain::VERSION_HD_BASE;
    }
    // The counter is the next unused index, one past the highest seen: keys 0, 10 and 2 give 1, 11
    // and 11, so the order of records does not matter. The index has 31 bits, so adding one cannot
    // overflow.
    const uint32_t next{position->index + 1};
    if (position->internal) {
        // One internal key is enough to mark the chain as split, and external keys seen later
        // leave that version as it is.
        chain.nVersion = HDChain::VERSION_HD_CHAIN_SPLIT;
        chain.nInternalChainCounter = std::max(chain.nInternalChainCounter, next);
    } else {
        chain.nExternalChainCounter = std::max(chain.nExternalChainCounter, next);
    }
    return DBErrors::LOADED;
}

DBErrors LoadInactiveChains(CWallet* pwallet, const HDChains& chains)
{
    // Returning here keeps a wallet without such keys from being called corrupt for having no
    // legacy data.
    if (chains.empty()) return DBErrors::LOADED;
    LegacyDataSPKM* legacy{pwallet->GetLegacyDataSPKM()};
    if (legacy == nullptr) {
        pwallet->WalletLogPrintf("Inactive HD chains found but no LegacyDataSPKM\n");
        return DBErrors::CORRUPTED;
    }
    // The active seed's chain came from its own record.
    const CKeyID active{legacy->GetActiveHDChain().seed_id};
    for (const auto& [seed_id, chain] : chains) {
        // Loading the active seed here too would enter it a second time, as an inactive chain with
        // counters guessed from its keys.
        if (seed_id != active) legacy->LoadInactiveHDChain(chain);
    }
    return DBErrors::LOADED;
}

DBErrors LoadWatchOnlyRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& /*error*/)
{
    CScript script;
    key >> script;
    uint8_t flag;
    value >> flag;
    // The flag is compared with the character '1', not the number 1. With another value the script
    // is left out and the record still counts as loaded.
    if (flag == '1') pwallet->GetOrCreateLegacyDataSPKM()->LoadWatchOnly(script);
    return DBErrors::LOADED;
}

DBErrors LoadWatchMetadataRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& /*error*/)
{
    CScript script;
    key >> script;
    KeyMetadata meta;
    value >> meta;
    // A watched script has no public key to file its metadata under, so the id computed from the
    // script serves instead.
    pwallet->GetOrCreateLegacyDataSPKM()->LoadScriptMetadata(CScriptID{script}, meta);
    return DBErrors::LOADED;
}

// The default key is only checked to be a valid public key, and nothing of it is put into the
// wallet.
DBErrors LoadDefaultKeyRecord(CWallet* /*pwallet*/, DataStream& /*key*/, DataStream& value, std::string& error)
{
    try {
        CPubKey pubkey;
        value >> pubkey;
        if (!pubkey.IsValid()) {
            error = "Error reading wallet database: Default Key corrupt";
            return DBErrors::CORRUPTED;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return DBErrors::CORRUPTED;
    }
    return DBErrors::LOADED;
}

// Finding such a record is enough to fail the load, so neither its key nor its value is read.
DBErrors LoadWKeyRecord(CWallet*, DataStream&, DataStream&, std::string& error)
{
    error = "Found unsupported 'wkey' record, try loading with version 0.18";
    return DBErrors::LOAD_FAILED;
}

} // namespace

DBErrors LoadLegacyWalletRecords(CWallet* pwallet, DatabaseBatch& batch, int /*last_client*/)
{
    DBErrors result{DBErrors::LOADED};
    // Folds the outcome of each pass into `result` and returns the number of records visited,
    // which includes those that failed.
    const auto load{[&](const std::string& type, const RecordLoader& loader) {
        const RecordLoadResult loaded{LoadRecords(pwallet, batch, type, loader)};
        result = std::max(result, loaded.result);
        return loaded.count;
    }};

    // This pass comes first so that the active seed is known when LoadInactiveChains compares
    // seeds.
    load(DBKeys::HDCHAIN, LoadHDChainRecord);
    const int32_t keys{load(DBKeys::KEY, LoadKeyRecord)};
    const int32_t crypted_keys{load(DBKeys::CRYPTED_KEY, LoadCryptedKeyRecord)};
    load(DBKeys::CSCRIPT, LoadCScriptRecord);
    HDChains chains;
    const int32_t with_metadata{
        load(DBKeys::KEYMETA, [&](CWallet* wallet, DataStream& key, DataStream& value, std::string& error) {
            return LoadKeyMetadataRecord(chains, wallet, key, value, error);
        })};
    // This must wait for the whole metadata pass, since a later record can still raise a counter
    // or add a seed.
    result = std::max(result, LoadInactiveChains(pwallet, chains));
    load(DBKeys::WATCHS, LoadWatchOnlyRecord);
    load(DBKeys::WATCHMETA, LoadWatchMetadataRecord);
    load(DBKeys::DEFAULTKEY, LoadDefaultKeyRecord);
    load(DBKeys::WKEY, LoadWKeyRecord);

    // The counts include records that failed, so they are logged only when nothing worse than a
    // noncritical loss occurred. Metadata stays out of the total because it describes keys and is
    // not a key itself.
    if (result <= DBErrors::NONCRITICAL_LOSS) {
        pwallet->WalletLogPrintf("Legacy Wallet Keys: %u plaintext, %u encrypted, %u w/ metadata, %u total.\n", keys,
                                 crypted_keys, with_metadata, keys + crypted_keys);
    }
    return result;
}

} // namespace wallet
