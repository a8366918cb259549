#pragma once

#include "keys/pubkey.h"
#include "script/key_origin.h"
#include "serialize/serialize.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace wallet {

/// The type names that begin the keys of the wallet's records. A key is the name written as a string, then the
/// type's own key fields, so the records of one type are exactly the keys that begin with that string.
namespace DBKeys {
inline const std::string ACENTRY{"acentry"};
inline const std::string ACTIVEEXTERNALSPK{"activeexternalspk"};
inline const std::string ACTIVEINTERNALSPK{"activeinternalspk"};
inline const std::string BESTBLOCK{"bestblock"};
inline const std::string BESTBLOCK_NOMERKLE{"bestblock_nomerkle"};
inline const std::string CRYPTED_KEY{"ckey"};
inline const std::string CREATING{"creating"};
inline const std::string CSCRIPT{"cscript"};
inline const std::string DEFAULTKEY{"defaultkey"};
inline const std::string DESTDATA{"destdata"};
inline const std::string FLAGS{"flags"};
inline const std::string HDCHAIN{"hdchain"};
inline const std::string KEY{"key"};
inline const std::string KEYMETA{"keymeta"};
inline const std::string LOCKED_UTXO{"lockedutxo"};
inline const std::string MINVERSION{"minversion"};
inline const std::string MASTER_KEY{"mkey"};
inline const std::string NAME{"name"};
inline const std::string ORDERPOSNEXT{"orderposnext"};
inline const std::string POOL{"pool"};
inline const std::string PURPOSE{"purpose"};
inline const std::string SETTINGS{"settings"};
inline const std::string TX{"tx"};
inline const std::string TXCONFLICT{"txconflict"};
inline const std::string VERSION{"version"};
inline const std::string WALLETDESCRIPTOR{"walletdescriptor"};
inline const std::string WALLETDESCRIPTORCACHE{"walletdescriptorcache"};
inline const std::string WALLETDESCRIPTORLHCACHE{"walletdescriptorlhcache"};
inline const std::string WALLETDESCRIPTORCKEY{"walletdescriptorckey"};
inline const std::string WALLETDESCRIPTORKEY{"walletdescriptorkey"};
inline const std::string WATCHMETA{"watchmeta"};
inline const std::string WATCHS{"watchs"};
inline const std::string WKEY{"wkey"};
inline const std::string WTXVARIANT{"wtxvariant"};

/// The types that only a wallet from before descriptors holds. One of them in a file marks it as such.
inline const std::unordered_set<std::string> LEGACY_RECORD_TYPES{CRYPTED_KEY, CSCRIPT, DEFAULTKEY, HDCHAIN,   KEYMETA,
                                                                 KEY,         WKEY,    POOL,       WATCHMETA, WATCHS};
} // namespace DBKeys

using DBKeys::LEGACY_RECORD_TYPES;

/// Where a key or script came from, kept beside it. The fields present depend on `nVersion`.
class KeyMetadata
{
public:
    static constexpr int32_t VERSION_BASIC{1};
    static constexpr int32_t VERSION_WITH_HDDATA{10};
    static constexpr int32_t VERSION_WITH_KEY_ORIGIN{12};
    static constexpr int32_t CURRENT_VERSION{VERSION_WITH_KEY_ORIGIN};

    int32_t nVersion{CURRENT_VERSION};
    int64_t nCreateTime{0}; ///< Seconds since the epoch; 0 when unknown.
    std::string hdKeypath;  ///< A derivation path text, or "s" for a seed, "m" for a master key.
    CKeyID hd_seed_id;
    KeyOriginInfo key_origin;
    bool has_key_origin{false};

    KeyMetadata() = default;
    explicit KeyMetadata(int64_t create_time) : nCreateTime{create_time} {}

    friend bool operator==(const KeyMetadata&, const KeyMetadata&) = default;

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        ::SerializeMany(stream, nVersion, nCreateTime);
        if (nVersion >= VERSION_WITH_HDDATA) ::SerializeMany(stream, hdKeypath, hd_seed_id);
        if (nVersion >= VERSION_WITH_KEY_ORIGIN) {
            ::SerializeMany(stream, key_origin.fingerprint, key_origin.path, has_key_origin);
        }
    }

    template <typename Stream>
    void Unserialize(Stream& stream)
    {
        ::UnserializeMany(stream, nVersion, nCreateTime);
        if (nVersion >= VERSION_WITH_HDDATA) ::UnserializeMany(stream, hdKeypath, hd_seed_id);
        if (nVersion >= VERSION_WITH_KEY_ORIGIN) {
            ::UnserializeMany(stream, key_origin.fingerprint, key_origin.path, has_key_origin);
        }
    }
};

/// The state of the key chain of a wallet from before descriptors. Version 2 keeps change keys on a chain of their
/// own; version 1 has only the external counter.
class HDChain
{
public:
    static constexpr int32_t VERSION_HD_BASE{1};
    static constexpr int32_t VERSION_HD_CHAIN_SPLIT{2};
    static constexpr int32_t CURRENT_VERSION{VERSION_HD_CHAIN_SPLIT};

    uint32_t nExternalChainCounter{0};
    uint32_t nInternalChainCounter{0};
    CKeyID seed_id;
    int32_t nVersion{CURRENT_VERSION};

    friend bool operator==(const HDChain&, const HDChain&) = default;

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        ::SerializeMany(stream, nVersion, nExternalChainCounter, seed_id);
        if (nVersion >= VERSION_HD_CHAIN_SPLIT) ::Serialize(stream, nInternalChainCounter);
    }

    template <typename Stream>
    void Unserialize(Stream& stream)
    {
        ::UnserializeMany(stream, nVersion, nExternalChainCounter, seed_id);
        nInternalChainCounter = 0;
        if (nVersion >= VERSION_HD_CHAIN_SPLIT) ::Unserialize(stream, nInternalChainCounter);
    }
};

} // namespace wallet
