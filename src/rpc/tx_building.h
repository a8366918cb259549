#pragma once

// How commands turn their "inputs" and "outputs" arguments into an unsigned transaction.
// Each function throws an error object, or what the getters of `JsonValue` throw, and may then have changed `tx`.

#include "keys/destination.h"
#include "primitives/transaction.h"
#include "util/amount.h"
#include "json/json_value.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

/// `inputs` and `locktime` may be null. Only a `replaceable` that is true is held against explicit sequences.
CMutableTransaction ConstructRawTransaction(const JsonValue& inputs, const JsonValue& outputs,
                                            const JsonValue& locktime, std::optional<bool> replaceable,
                                            uint32_t version);

/// Appends `[{"txid", "vout", "sequence"}, ...]`. The default sequence depends on the lock time, so set that first.
void AddRawTransactionInputs(CMutableTransaction& tx, const JsonValue& inputs, std::optional<bool> replaceable);

/// The outputs as one object, whether they were given so or as an array of pairs. Repeated keys are all kept.
JsonValue NormalizeOutputList(const JsonValue& outputs);

/// Reads an object of amounts by address. Its one "data" member, if any, becomes a `CNoDestination` worth nothing.
std::vector<std::pair<CTxDestination, CAmount>> ParseRawTransactionOutputs(const JsonValue& outputs);

/// Appends outputs given in either form.
void AddRawTransactionOutputs(CMutableTransaction& tx, const JsonValue& outputs);
