/*
 * Maps output scripts to destinations and back. `Solver` classifies a script and fills in its
 * solutions, from which `DestinationOf` builds the matching alternative of the variant;
 * `GetScriptForDestination` visits the variant and puts the script together again.
 */
#include "keys/destination.h"

#include "crypto/hash.h"
#include "crypto/sha256.h"
#include "script/solver.h"
#include "support/bytes.h"
#include "util/overloaded.h"

#include <cassert>

namespace {

/// The highest witness version that a small-number opcode can push.
constexpr uint32_t MAX_WITNESS_VERSION{16};

uint256 SingleSha256(const CScript& script)
{
    uint256 hash;
    CSHA256{}.Write(script.data(), script.size()).Finalize(hash.data());
    return hash;
}

CTxDestination DestinationOf(const CScript& script)
{
    std::vector<std::vector<unsigned char>> solutions;
    switch (Solver(script, solutions)) {
    case TxoutType::NONSTANDARD:
    case TxoutType::MULTISIG:
    // Keeps the whole script, as no shorter content could give it back in
    // `GetScriptForDestination`.
    case TxoutType::NULL_DATA: return CNoDestination{script};
    case TxoutType::ANCHOR: return PayToAnchor{};
    case TxoutType::PUBKEY:
        // A key that `IsValid` rejects is not stored; the script is kept instead, so the way back
        // still yields the same bytes.
        if (const CPubKey pubkey{solutions[0]}; pubkey.IsValid()) return PubKeyDestination{pubkey};
        return CNoDestination{script};
    case TxoutType::PUBKEYHASH: return PKHash{uint160{solutions[0]}};
    case TxoutType::SCRIPTHASH: return ScriptHash{uint160{solutions[0]}};
    case TxoutType::WITNESS_V0_SCRIPTHASH: return WitnessV0ScriptHash{uint256{solutions[0]}};
    case TxoutType::WITNESS_V0_KEYHASH: return WitnessV0KeyHash{uint160{solutions[0]}};
    case TxoutType::WITNESS_V1_TAPROOT: return WitnessV1Taproot{XOnlyPubKey{solutions[0]}};
    // The version is the first byte of the first solution and the program is the whole second one.
    case TxoutType::WITNESS_UNKNOWN: return WitnessUnknown{solutions[0][0], std::move(solutions[1])};
    }
    // Each case above returns. With no default case, compilers can warn about a `TxoutType` that
    // is not handled.
    assert(false);
}

template <typename... Items>
CScript ScriptOf(const Items&... items)
{
    // The fold appends from left to right, so the order of the arguments is the order in the
    // script.
    CScript script;
    (script << ... << items);
    return script;
}

} // namespace

CScriptID::CScriptID(const CScript& script) : uint160{Hash160(script)} {}

WitnessV0ScriptHash::WitnessV0ScriptHash(const CScript& script) : HashDestination{SingleSha256(script)} {}

// Version 1 with a two-byte program, which cannot be confused with a taproot output, whose program
// has 32 bytes.
PayToAnchor::PayToAnchor() : WitnessUnknown{1, {0x4e, 0x73}} {}

bool IsValidDestination(const CTxDestination& destination)
{
    // For the two named kinds the exact overloads win over the generic one, which takes the rest.
    // A `WitnessUnknown` thus counts as valid whatever its version.
    return std::visit(util::Overloaded{
                          [](const CNoDestination&) { return false; },
                          [](const PubKeyDestination&) { return false; },
                          [](const auto&) { return true; },
                      },
                      destination);
}

bool ExtractDestination(const CScript& script, CTxDestination& out)
{
    out = DestinationOf(script);
    return IsValidDestination(out);
}

CScript GetScriptForDestination(const CTxDestination& destination)
{
    // `PayToAnchor` has no entry of its own: it reaches the one for `WitnessUnknown` through its
    // base class and becomes OP_1 with the program 4e 73.
    const util::Overloaded script_for{
        [](const CNoDestination& none) { return none.GetScript(); },
        [](const PubKeyDestination& bare) { return ScriptOf(AsUChars(bare.GetPubKey()), OP_CHECKSIG); },
        [](const PKHash& hash) { return ScriptOf(OP_DUP, OP_HASH160, AsUChars(hash), OP_EQUALVERIFY, OP_CHECKSIG); },
        [](const ScriptHash& hash) { return ScriptOf(OP_HASH160, AsUChars(hash), OP_EQUAL); },
        [](const WitnessV0ScriptHash& hash) { return ScriptOf(OP_0, AsUChars(hash)); },
        [](const WitnessV0KeyHash& hash) { return ScriptOf(OP_0, AsUChars(hash)); },
        [](const WitnessV1Taproot& key) { return ScriptOf(OP_1, AsUChars(key)); },
        [](const WitnessUnknown& witness) {
            // Checked here, before the conversion to the opcode's signed number could turn the highest version into -1.
            const uint32_t version{witness.GetWitnessVersion()};
            assert(version <= MAX_WITNESS_VERSION);
            return ScriptOf(CScript::EncodeOP_N(version), AsUChars(witness.GetWitnessProgram()));
        },
    };
    return std::visit(script_for, destination);
}
