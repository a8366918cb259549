#pragma once

// What the commands that sign a raw transaction share, with keys from the call or from a wallet.
// Each function throws an error object, or what the getters of `JsonValue` throw.

#include "coins/coin.h"
#include "primitives/transaction.h"
#include "util/translation.h"
#include "json/json_value.h"

#include <map>

class SigningProvider;
struct FlatSigningProvider;

/// Puts the outputs that a "prevtxs" argument describes into `coins`, whose unspent coins they must not contradict.
/// One without an amount is worth `MAX_MONEY`. Unless `keystore` is null, it receives the scripts behind script hashes.
void ParsePrevoutsForSigning(const JsonValue& prevtxs, FlatSigningProvider* keystore, std::map<COutPoint, Coin>& coins);

/// Signs as much of `tx` as `keystore` can, and reports as `SignResultToJSON` does. `sighash_type` is a name or null.
void SignRawTransactionWithProvider(CMutableTransaction& tx, const SigningProvider& keystore,
                                    const std::map<COutPoint, Coin>& coins, const JsonValue& sighash_type,
                                    JsonValue& result);

/// Sets "hex" and "complete" in the object `result`, and puts `input_errors` in front of any "errors" it has.
/// If an input lacked its amount, throws and leaves `result` alone.
void SignResultToJSON(const CMutableTransaction& tx, bool complete, const std::map<COutPoint, Coin>& coins,
                      const std::map<int, bilingual_str>& input_errors, JsonValue& result);
