#pragma once

#include "common/transaction_error.h"
#include "psbt/psbt_error.h"
#include "util/amount.h"
#include "util/uint256.h"
#include "json/json_value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CFeeRate;
class CPubKey;
class CScript;
struct FlatSigningProvider;

// The readers that all commands share, so that one kind of argument is accepted and refused alike everywhere.
// Each throws an error object, or what the getters of `JsonValue` throw. `name` and `key` appear in the messages.

/// A hash in its display form of 64 hexadecimal digits.
uint256 ParseHashValue(const JsonValue& value, std::string_view name);
uint256 ParseHashField(const JsonValue& object, std::string_view key);

/// One or more bytes in hexadecimal.
std::vector<unsigned char> ParseHexValue(const JsonValue& value, std::string_view name);
std::vector<unsigned char> ParseHexField(const JsonValue& object, std::string_view key);

/// A number or a string, as a count of 10^-`decimals` within the money range. The default reads coins.
CAmount ParseAmountValue(const JsonValue& value, int decimals = 8);

/// Coins per 1000 virtual bytes, below one coin.
CFeeRate ParseMaxFeeRateArg(const JsonValue& value);

/// A number of blocks from 1 to `highest_target`.
int ParseConfTargetArg(const JsonValue& value, unsigned highest_target);

/// Any integer; `default_verbosity` for null, and with `allow_bool` 1 for true and 0 for false.
int ParseVerbosityArg(const JsonValue& value, int default_verbosity, bool allow_bool);

/// The first and the last index of a descriptor range, given as `end` or `[begin, end]`.
std::pair<int64_t, int64_t> ParseRangeArg(const JsonValue& value);

/// A signature hash type by name; nothing for null.
std::optional<int> ParseSighashArg(const JsonValue& value);

/// A public key that lies on the curve.
CPubKey ParsePubKeyHex(std::string_view text);

/// A derivation path such as `m/0'/1h/2`.
std::vector<uint32_t> ParseKeyPathText(std::string_view text);

/// The type that a member must have; made without one, it accepts any.
struct ExpectedFieldType {
    ExpectedFieldType() = default;
    ExpectedFieldType(JsonValue::VType expected) : any{false}, type{expected} {}

    bool any{true};
    JsonValue::VType type{JsonValue::Null};
};

/// Checks the members of `object`. With `allow_null` they may be missing or null; with `strict` it may have no others.
void CheckObjectFieldTypes(const JsonValue& object, const std::map<std::string, ExpectedFieldType>& expected,
                           bool allow_null = false, bool strict = false);

/// The last index of a ranged descriptor that comes without a range.
inline constexpr int64_t DEFAULT_SCAN_RANGE_END{1000};

/// The output scripts of a descriptor, given as a string or as `{"desc": ..., "range": ...}`, by index.
/// Adds their keys and scripts to `provider`, and with `expand_private` the private keys too.
std::vector<CScript> ExpandScanObject(const JsonValue& scan_object, FlatSigningProvider& provider,
                                      bool expand_private = false);

/// The error object for a refused transaction, with the error's standard text unless `message` is given.
[[nodiscard]] JsonValue JSONRPCTransactionErrorObject(node::TransactionError error, std::string_view message = {});

/// Throws the error object for a failed operation on a partially signed transaction, its text followed by `cause`
/// where one is given.
[[noreturn]] void ThrowPsbtError(common::PSBTError error, std::string_view cause = {});
