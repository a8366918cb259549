/*
 * Converts between output types, their names and destinations, and builds script destinations.
 * Names have a single source, `FormatOutputType`, which both parsing and the help text go through,
 * so a new name needs adding only there and a new choice in `ALL_OUTPUT_TYPES`.
 */
#include "keys/output_type.h"

#include "script/signing_provider.h"
#include "util/text.h"

#include <cassert>

std::optional<OutputType> ParseOutputType(std::string_view text)
{
    for (const OutputType type : ALL_OUTPUT_TYPES) {
        // "unknown" is not accepted, although it has a name, because `UNKNOWN` is not among the
        // types searched.
        if (text == FormatOutputType(type)) return type;
    }
    return std::nullopt;
}

const std::string& FormatOutputType(OutputType type)
{
    static const std::array<std::string, 5> NAMES{"legacy", "p2sh-segwit", "bech32", "bech32m", "unknown"};
    // The names must stay in the order of the enum: `BECH32M` is 3 and so gives "bech32m". A
    // negative number becomes huge in this cast and fails the assertion too.
    const auto index{static_cast<size_t>(type)};
    assert(index < NAMES.size());
    return NAMES[index];
}

std::string FormatAllOutputTypes()
{
    return Join(ALL_OUTPUT_TYPES, ", ", [](OutputType type) { return '"' + FormatOutputType(type) + '"'; });
}

std::optional<OutputType> OutputTypeFromDestination(const CTxDestination& destination)
{
    using std::holds_alternative;
    if (holds_alternative<PKHash>(destination) || holds_alternative<ScriptHash>(destination)) return OutputType::LEGACY;
    if (holds_alternative<WitnessV0KeyHash>(destination) || holds_alternative<WitnessV0ScriptHash>(destination)) {
        return OutputType::BECH32;
    }
    if (holds_alternative<WitnessV1Taproot>(destination) || holds_alternative<WitnessUnknown>(destination)) {
        return OutputType::BECH32M;
    }
    return std::nullopt;
}

CTxDestination AddAndGetDestinationForScript(FlatSigningProvider& provider, const CScript& script, OutputType type)
{
    provider.m_scripts.emplace(CScriptID{script}, script);
    if (type == OutputType::LEGACY) return ScriptHash{script};
    assert(type == OutputType::P2SH_SEGWIT || type == OutputType::BECH32);

    // Knowing the witness program lets the provider recognise both the native and the wrapped form.
    const WitnessV0ScriptHash witness_hash{script};
    const CScript witness_program{GetScriptForDestination(witness_hash)};
    provider.m_scripts.emplace(CScriptID{witness_program}, witness_program);
    if (type == OutputType::BECH32) return witness_hash;
    // The wrapped form hashes the witness program, not `script`, so spending it takes both scripts
    // added above.
    return ScriptHash{witness_program};
}
