#include "crypto/hash.h"
#include "keys/ext_key.h"
#include "keys/key.h"
#include "keys/output_type.h"
#include "script/descriptor/checksum.h"
#include "util/check.h"
#include "util/client_version.h"
#include "wallet/db/load.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <ios>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace wallet {
namespace {

/// Reads the descriptor id that begins the key of a descriptor's own record, which the prefix has fixed.
void ReadDescriptorId(DataStream& key, const uint256& expected)
{
    uint256 id;
    key >> id;
    Assert(id == expected);
}

/// The 74-byte extended key stored as a byte string. Another length, or a key that is no point of the curve (which
/// decoding leaves invalid, and which no derivation may be asked of), is a damaged record.
std::optional<CExtPubKey> ReadExtPubKey(DataStream& value)
{
    std::vector<unsigned char> bytes;
    value >> bytes;
    if (bytes.size() != ZQP32_EXTKEY_SIZE) return std::nullopt;
    CExtPubKey xpub;
    xpub.Decode(bytes.data());
    if (!xpub.pubkey.IsValid()) return std::nullopt;
    return xpub;
}

constexpr char BAD_CACHE_ENTRY[]{"Error reading wallet database: descriptor cache entry is not an extended public key"};

/// What one descriptor's records load into.
struct DescriptorParts {
    uint256 id;
    DescriptorCache cache;
    KeyMap keys;
    CryptedKeyMap crypted_keys;
};

RecordLoadResult LoadDescriptorRecords(CWallet* pwallet, DatabaseBatch& batch, const std::string& type,
                                       const uint256& id, const RecordLoader& load_func)
{
    DataStream prefix;
    prefix << type << id;
    return LoadRecords(pwallet, batch, type, {prefix.data(), prefix.size()}, load_func);
}

DBErrors LoadDescriptorCacheRecord(DescriptorParts& parts, DataStream& key, DataStream& value, std::string& error)
{
    ReadDescriptorId(key, parts.id);
    uint32_t key_exp_index;
    key >> key_exp_index;
    // A derived entry carries the index it was derived at; a parent entry ends here.
    std::optional<uint32_t> der_index;
    if (!key.empty()) {
        uint32_t index;
        key >> index;
        der_index = index;
    }
    const std::optional<CExtPubKey> xpub{ReadExtPubKey(value)};
    if (!xpub) {
        error = BAD_CACHE_ENTRY;
        return DBErrors::CORRUPTED;
    }
    if (der_index) {
        parts.cache.CacheDerivedExtPubKey(key_exp_index, *der_index, *xpub);
    } else {
        parts.cache.CacheParentExtPubKey(key_exp_index, *xpub);
    }
    return DBErrors::LOADED;
}

DBErrors LoadDescriptorLastHardenedCacheRecord(DescriptorParts& parts, DataStream& key, DataStream& value,
                                               std::string& error)
{
    ReadDescriptorId(key, parts.id);
    uint32_t key_exp_index;
    key >> key_exp_index;
    const std::optional<CExtPubKey> xpub{ReadExtPubKey(value)};
    if (!xpub) {
        error = BAD_CACHE_ENTRY;
        return DBErrors::CORRUPTED;
    }
    parts.cache.CacheLastHardenedExtPubKey(key_exp_index, *xpub);
    return DBErrors::LOADED;
}

DBErrors LoadDescriptorKeyRecord(DescriptorParts& parts, DataStream& key, DataStream& value, std::string& error)
{
    ReadDescriptorId(key, parts.id);
    CPubKey pubkey;
    key >> pubkey;
    if (!pubkey.IsValid()) {
        error = "Error reading wallet database: descriptor unencrypted key CPubKey corrupt";
        return DBErrors::CORRUPTED;
    }
    CPrivKey privkey;
    uint256 checksum;
    value >> privkey >> checksum;

    CPrivKey checked_bytes{pubkey.begin(), pubkey.end()};
    checked_bytes.insert(checked_bytes.end(), privkey.begin(), privkey.end());
    if (Hash(checked_bytes) != checksum) {
        error = "Error reading wallet database: descriptor unencrypted key CPubKey/CPrivKey corrupt";
        return DBErrors::CORRUPTED;
    }
    CKey secret;
    // The checksum has vouched for the pair, so the public key is not derived again.
    if (!secret.Load(privkey, pubkey, /*skip_check=*/true)) {
        error = "Error reading wallet database: descriptor unencrypted key CPrivKey corrupt";
        return DBErrors::CORRUPTED;
    }
    parts.keys[pubkey.GetID()] = std::move(secret);
    return DBErrors::LOADED;
}

DBErrors LoadDescriptorCryptedKeyRecord(DescriptorParts& parts, DataStream& key, DataStream& value, std::string& error)
{
    ReadDescriptorId(key, parts.id);
    CPubKey pubkey;
    key >> pubkey;
    if (!pubkey.IsValid()) {
        error = "Error reading wallet database: descriptor encrypted key CPubKey corrupt";
        return DBErrors::CORRUPTED;
    }
    std::vector<unsigned char> secret;
    value >> secret;
    parts.crypted_keys[pubkey.GetID()] = std::make_pair(pubkey, std::move(secret));
    return DBErrors::LOADED;
}

std::string UnrecognizedDescriptorError(const CWallet& wallet, int last_client, const std::string& details)
{
    std::string text{strprintf("Error: Unrecognized descriptor found in wallet %s. ", wallet.GetName())};
    text += last_client > CLIENT_VERSION ? "The wallet might have been created on a newer version. "
                                         : "The database might be corrupted or the software version is not "
                                           "compatible with one of your wallet descriptors. ";
    text += "Please try running the latest software version";
    return strprintf("%s\nDetails: %s", text, details);
}

/// What shows that a descriptor record that does not decode was damaged after it was written, rather than written by
/// a version that knows more descriptors: a value that ends before its last field, or a text whose checksum is there
/// but does not match it. Every version writes the checksum of the text that it stores. None when neither is so.
std::optional<std::string> DescriptorRecordDamage(DataStream stored)
{
    std::string text;
    try {
        int64_t creation_time;
        int32_t next_index;
        int32_t range_start;
        int32_t range_end;
        stored >> text >> creation_time >> next_index >> range_start >> range_end;
    } catch (const std::ios_base::failure&) {
        return "its value ends early";
    }
    std::string_view payload{text};
    std::string error;
    // A text without a checksum could come from a writer other than ours, and is told as unrecognized.
    if (payload.find('#') == std::string_view::npos) return std::nullopt;
    if (CheckDescriptorChecksum(payload, /*require_checksum=*/true, error)) return std::nullopt;
    return "its text does not match its checksum (" + error + ")";
}

} // namespace

RecordLoadResult LoadDescriptorWalletRecords(CWallet* pwallet, DatabaseBatch& batch, int last_client)
{
    uint32_t plain_keys{0};
    uint32_t crypted_keys{0};
    const RecordLoader load_descriptor{[&](CWallet* wallet, DataStream& key, DataStream& value, std::string& error) {
        DescriptorParts parts;
        key >> parts.id;
        WalletDescriptor descriptor;
        const DataStream stored{value};
        try {
            value >> descriptor;
        } catch (const std::ios_base::failure& e) {
            // A newer version would not help a damaged record, so the user is not told to try one.
            if (const std::optional<std::string> damage{DescriptorRecordDamage(stored)}) {
                error = strprintf("Error: The record of descriptor %s in wallet %s is damaged: %s. The wallet file "
                                  "is corrupt",
                                  parts.id.ToString(), wallet->GetName(), *damage);
                return DBErrors::CORRUPTED;
            }
            error = UnrecognizedDescriptorError(*wallet, last_client, e.what());
            return DBErrors::UNRECOGNIZED_DESCRIPTOR;
        }
        // Derivation indexes run from 0 to 2^31 - 1. A negative one would be taken for a hardened index, which no
        // cached public key can derive, and stop the program when the range is expanded or the address handed out.
        if (descriptor.range_start < 0 || descriptor.GetEnd() < 0 || descriptor.next_index < 0) {
            error = strprintf("Error: a descriptor of wallet %s has a negative index: the wallet file is corrupt",
                              wallet->GetName());
            return DBErrors::CORRUPTED;
        }

        const auto bind{[&](auto load) -> RecordLoader {
            return [&parts, load](CWallet*, DataStream& record_key, DataStream& record_value, std::string& text) {
                return load(parts, record_key, record_value, text);
            };
        }};
        DBErrors result{DBErrors::LOADED};
        result = std::max(result, LoadDescriptorRecords(wallet, batch, DBKeys::WALLETDESCRIPTORCACHE, parts.id,
                                                        bind(LoadDescriptorCacheRecord))
                                      .result);
        result = std::max(result, LoadDescriptorRecords(wallet, batch, DBKeys::WALLETDESCRIPTORLHCACHE, parts.id,
                                                        bind(LoadDescriptorLastHardenedCacheRecord))
                                      .result);
        descriptor.cache = parts.cache;

        const RecordLoadResult keys{
            LoadDescriptorRecords(wallet, batch, DBKeys::WALLETDESCRIPTORKEY, parts.id, bind(LoadDescriptorKeyRecord))};
        plain_keys += keys.count;
        result = std::max(result, keys.result);
        const RecordLoadResult ckeys{LoadDescriptorRecords(wallet, batch, DBKeys::WALLETDESCRIPTORCKEY, parts.id,
                                                           bind(LoadDescriptorCryptedKeyRecord))};
        crypted_keys += ckeys.count;
        result = std::max(result, ckeys.result);

        // What the wallet's own writer could not have made is never used.
        if (!CheckDescriptorRecords(*wallet, parts.id, descriptor, parts.keys, parts.crypted_keys, error)) {
            return DBErrors::CORRUPTED;
        }
        // The manager is built even with problems above, from the keys that did load.
        AssertLockHeld(wallet->cs_wallet);
        try {
            wallet->LoadDescriptorScriptPubKeyMan(parts.id, descriptor, parts.keys, parts.crypted_keys);
        } catch (const std::runtime_error& e) {
            error = e.what();
            return DBErrors::CORRUPTED;
        }
        return result;
    }};

    const RecordLoadResult result{LoadRecords(pwallet, batch, DBKeys::WALLETDESCRIPTOR, load_descriptor)};
    if (result.result <= DBErrors::NONCRITICAL_LOSS) {
        pwallet->WalletLogPrintf("Descriptors: %u, Descriptor Keys: %u plaintext, %u encrypted, %u total.\n",
                                 result.count, plain_keys, crypted_keys, plain_keys + crypted_keys);
    }
    return result;
}

DBErrors LoadActiveSPKMs(CWallet* pwallet, DatabaseBatch& batch)
{
    std::set<std::pair<uint8_t, bool>> filled;
    const auto load_active{[&](bool internal) {
        return [&, internal](CWallet* wallet, DataStream& key, DataStream& value, std::string& error) {
            uint8_t type;
            key >> type;
            uint256 id;
            value >> id;
            if (!key.empty() || !value.empty()) {
                error = strprintf("Error reading wallet database: the '%s' record of type %u has bytes after its %s",
                                  internal ? DBKeys::ACTIVEINTERNALSPK : DBKeys::ACTIVEEXTERNALSPK, type,
                                  key.empty() ? "id" : "type");
                return DBErrors::CORRUPTED;
            }
            if (!filled.emplace(type, internal).second) {
                error = "Multiple ScriptpubKeyMans specified for a single type";
                return DBErrors::CORRUPTED;
            }
            // Only a descriptor wallet has active managers, each of a type this program knows; a file that says
            // otherwise is damaged.
            if (!wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
                error = "Error reading wallet database: active ScriptPubKeyMan record in a wallet without descriptors";
                return DBErrors::CORRUPTED;
            }
            const auto output_type{static_cast<OutputType>(type)};
            if (std::ranges::find(ALL_OUTPUT_TYPES, output_type) == ALL_OUTPUT_TYPES.end()) {
                error = strprintf("Error reading wallet database: active ScriptPubKeyMan of unknown type %u", type);
                return DBErrors::CORRUPTED;
            }
            AssertLockHeld(wallet->cs_wallet);
            if (!CheckActiveDescriptor(*wallet, id, output_type, internal, error)) return DBErrors::CORRUPTED;
            wallet->LoadActiveScriptPubKeyMan(id, output_type, internal);
            return DBErrors::LOADED;
        };
    }};
    const DBErrors external{LoadRecords(pwallet, batch, DBKeys::ACTIVEEXTERNALSPK, load_active(false)).result};
    const DBErrors internal{LoadRecords(pwallet, batch, DBKeys::ACTIVEINTERNALSPK, load_active(true)).result};
    return std::max(external, internal);
}

} // namespace wallet
