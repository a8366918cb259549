#pragma once

// How RPC, REST and the tools show amounts, scripts and transactions.

#include "util/amount.h"
#include "json/json_value.h"

#include <functional>

class CScript;
class CTransaction;
class CTxOut;
class SigningProvider;
class uint256;
struct CTxUndo;

enum class TxVerbosity {
    SHOW_IDS,      ///< The caller lists ids itself.
    SHOW_DETAILS,  ///< Inputs and outputs, and the fee if there are undo data.
    SHOW_PREVOUTS, ///< Also the output that each input spends, if there are undo data.
};

/// The amount in coins, always with eight decimals.
JsonValue ValueFromAmount(CAmount amount);

/// Adds the description of an output script to the object `out`. `include_address` also adds its descriptor, which
/// is the more specific the more `provider` knows.
void ScriptToJsonValue(const CScript& script, JsonValue& out, bool include_hex = true, bool include_address = false,
                       const SigningProvider* provider = nullptr);

/// The full description of an output script, with its bytes, its descriptor and any address.
JsonValue OutputScriptJson(const CScript& script);

/// Adds the description of a transaction to the object `out`. `block_hash` is all zero if there is none to show.
/// Throws `NonFatalCheckError` for SHOW_IDS, and for undo data that cannot be those of `tx`.
void TxToJsonValue(const CTransaction& tx, const uint256& block_hash, JsonValue& out, bool include_hex = true,
                   const CTxUndo* undo = nullptr, TxVerbosity verbosity = TxVerbosity::SHOW_DETAILS,
                   const std::function<bool(const CTxOut&)>& is_change = {});
