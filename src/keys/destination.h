#pragma once

#include "keys/pubkey.h"
#include "script/script.h"
#include "util/uint256.h"

#include <compare>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

/// The `Hash160` of a script, under which signing providers and wallets store it.
class CScriptID : public uint160
{
public:
    CScriptID() = default;
    explicit CScriptID(const uint160& hash) : uint160{hash} {}
    explicit CScriptID(const CScript& script);
};

/// A script that has no address.
class CNoDestination
{
public:
    CNoDestination() = default;
    explicit CNoDestination(const CScript& script) : m_script{script} {}

    const CScript& GetScript() const { return m_script; }

    friend bool operator==(const CNoDestination& a, const CNoDestination& b) { return a.m_script == b.m_script; }
    friend bool operator<(const CNoDestination& a, const CNoDestination& b) { return a.m_script < b.m_script; }

private:
    CScript m_script;
};

/// A bare public key, which has no address either.
class PubKeyDestination
{
public:
    explicit PubKeyDestination(const CPubKey& pubkey) : m_pubkey{pubkey} {}

    const CPubKey& GetPubKey() const { return m_pubkey; }

    friend auto operator<=>(const PubKeyDestination&, const PubKeyDestination&) = default;

private:
    CPubKey m_pubkey;
};

/// The base of the destinations that consist of one hash. `Derived` keeps kinds of the same width apart.
template <typename Derived, typename Blob>
class HashDestination
{
public:
    HashDestination() = default;
    explicit HashDestination(const Blob& hash) : m_hash{hash} {}

    const Blob& GetHash() const { return m_hash; }
    std::string ToString() const { return m_hash.ToString(); }

    size_t size() const { return m_hash.size(); }
    const unsigned char* data() const { return m_hash.data(); }
    const unsigned char* begin() const { return data(); }
    const unsigned char* end() const { return data() + size(); }

    friend bool operator==(const Derived& a, const Derived& b) { return a.GetHash() == b.GetHash(); }
    friend bool operator<(const Derived& a, const Derived& b) { return a.GetHash() < b.GetHash(); }

private:
    Blob m_hash;
};

struct PKHash : HashDestination<PKHash, uint160> {
    using HashDestination::HashDestination;
    explicit PKHash(const CPubKey& pubkey) : HashDestination{pubkey.GetID()} {}
    explicit PKHash(const CScriptID&) = delete;
};

struct ScriptHash : HashDestination<ScriptHash, uint160> {
    using HashDestination::HashDestination;
    explicit ScriptHash(const CScript& script) : HashDestination{CScriptID{script}} {}
    /// Paying to a key's id as if it were a script's would burn the coins.
    explicit ScriptHash(const CKeyID&) = delete;
};

struct WitnessV0ScriptHash : HashDestination<WitnessV0ScriptHash, uint256> {
    using HashDestination::HashDestination;
    /// The single SHA-256 of the script.
    explicit WitnessV0ScriptHash(const CScript& script);
};

struct WitnessV0KeyHash : HashDestination<WitnessV0KeyHash, uint160> {
    using HashDestination::HashDestination;
    explicit WitnessV0KeyHash(const CPubKey& pubkey) : HashDestination{pubkey.GetID()} {}
    explicit WitnessV0KeyHash(const PKHash& hash) : HashDestination{hash.GetHash()} {}
    explicit WitnessV0KeyHash(const CScriptID&) = delete;
};

/// A taproot output key.
struct WitnessV1Taproot : XOnlyPubKey {
    WitnessV1Taproot() = default;
    explicit WitnessV1Taproot(const XOnlyPubKey& output_key) : XOnlyPubKey{output_key} {}
};

/// A witness program that has no kind of its own.
class WitnessUnknown
{
public:
    WitnessUnknown(uint32_t version, std::vector<unsigned char> program)
        : m_version{version}, m_program{std::move(program)}
    {}

    uint32_t GetWitnessVersion() const { return m_version; }
    const std::vector<unsigned char>& GetWitnessProgram() const { return m_program; }

    friend auto operator<=>(const WitnessUnknown&, const WitnessUnknown&) = default;

private:
    uint32_t m_version;
    std::vector<unsigned char> m_program;
};

/// The keyless anchor output, which anyone may spend.
struct PayToAnchor : WitnessUnknown {
    PayToAnchor();
};

/// What an output script pays to. Destinations order by kind, in this order, and then by content.
using CTxDestination = std::variant<CNoDestination, PubKeyDestination, PKHash, ScriptHash, WitnessV0ScriptHash,
                                    WitnessV0KeyHash, WitnessV1Taproot, PayToAnchor, WitnessUnknown>;

inline CKeyID ToKeyID(const PKHash& hash)
{
    return CKeyID{hash.GetHash()};
}

inline CKeyID ToKeyID(const WitnessV0KeyHash& hash)
{
    return CKeyID{hash.GetHash()};
}

inline CScriptID ToScriptID(const ScriptHash& hash)
{
    return CScriptID{hash.GetHash()};
}

/// Whether the destination has an address.
bool IsValidDestination(const CTxDestination& destination);

/// Stores what `script` pays to in `out`, always, and tells whether that has an address.
bool ExtractDestination(const CScript& script, CTxDestination& out);

/// The output script that pays `destination`; the inverse of `ExtractDestination`. A witness version must not
/// exceed 16.
CScript GetScriptForDestination(const CTxDestination& destination);
