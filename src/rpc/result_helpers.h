#pragma once

#include "keys/destination.h"
#include "keys/output_type.h"
#include "rpc/result.h"
#include "util/translation.h"
#include "util/uint256.h"
#include "json/json_value.h"

#include <string>
#include <vector>

class CBlockIndex;

/// Those of "isscript", "iswitness", "witness_version" and "witness_program" that this kind of destination has.
JsonValue DescribeDestination(const CTxDestination& destination);

/// The members of an output script's JSON form.
RPCResults ScriptPubKeyDoc();

/// The "warnings" member, whose shape depends on -deprecatedrpc.
RPCResult WarningsDoc();

/// The names of all kinds of output script, for help texts.
std::string GetAllOutputTypes();

/// Sets the member "warnings" of `result`, unless there are none.
void PushWarningsField(const JsonValue& warnings, JsonValue& result);
void PushWarningsField(const std::vector<bilingual_str>& warnings, JsonValue& result);

/// The untranslated texts as an array. There must be at least one.
JsonValue BilingualStringsToJson(const std::vector<bilingual_str>& bilingual_strings);

/// Sets `script` to the `required`-of-`keys` script and returns its destination, which is a legacy one whatever `type`
/// says if a key is uncompressed. Adds what spending needs to `provider`. Throws an error object if no such address
/// could be spent from.
CTxDestination CreateMultisigRedeemScript(int required, const std::vector<CPubKey>& keys, OutputType type,
                                          FlatSigningProvider& provider, CScript& script);

/// The proof-of-work target of a block. Throws `NonFatalCheckError` if its bits encode no valid one.
uint256 GetTarget(const CBlockIndex& blockindex, const uint256& pow_limit);
