#pragma once

#include "keys/destination.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct FlatSigningProvider;

/// The kinds of address that a wallet hands out. Wallets store these numbers.
enum class OutputType : int32_t {
    LEGACY,
    P2SH_SEGWIT,
    BECH32,
    BECH32M,
    UNKNOWN,
};

/// The types that a user may choose.
inline constexpr std::array ALL_OUTPUT_TYPES{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32,
                                             OutputType::BECH32M};

/// The member of `ALL_OUTPUT_TYPES` with exactly this name.
std::optional<OutputType> ParseOutputType(std::string_view text);

const std::string& FormatOutputType(OutputType type);

/// The quoted names of `ALL_OUTPUT_TYPES`, for help texts.
std::string FormatAllOutputTypes();

/// Never `P2SH_SEGWIT`, since a script hash does not show what it wraps.
std::optional<OutputType> OutputTypeFromDestination(const CTxDestination& destination);

/// The destination of kind `type` (not `BECH32M` or `UNKNOWN`) that pays to `script`.
/// Adds to `provider` the scripts needed to spend it.
CTxDestination AddAndGetDestinationForScript(FlatSigningProvider& provider, const CScript& script, OutputType type);
