#pragma once

#include "script/script.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CPubKey;

/// The standard forms of an output script, each with the solutions that `Solver` extracts from it.
enum class TxoutType {
    NONSTANDARD,
    ANCHOR,
    PUBKEY,     ///< The key.
    PUBKEYHASH, ///< The 20-byte hash.
    SCRIPTHASH, ///< The 20-byte hash.
    MULTISIG,   ///< The threshold as one byte, the keys, their number as one byte.
    NULL_DATA,
    WITNESS_V0_SCRIPTHASH, ///< The 32-byte program.
    WITNESS_V0_KEYHASH,    ///< The 20-byte program.
    WITNESS_V1_TAPROOT,    ///< The 32-byte output key.
    WITNESS_UNKNOWN,       ///< The version as one byte, the program.
};

/// The name under which RPC shows a type.
std::string GetTxnOutputType(TxoutType type);

/// Classifies an output script and replaces `solutions` by the data its type lists.
TxoutType Solver(const CScript& script, std::vector<std::vector<uint8_t>>& solutions);

/// The threshold and x-only keys of a k-of-n tapscript built on OP_CHECKSIGADD. The keys point into `script`.
std::optional<std::pair<int, std::vector<std::span<const uint8_t>>>> MatchMultiA(const CScript& script);

CScript GetScriptForRawPubKey(const CPubKey& pubkey);

/// The bare multisig script over `keys` in the given order. Checks no bounds.
CScript GetScriptForMultisig(int required, const std::vector<CPubKey>& keys);
