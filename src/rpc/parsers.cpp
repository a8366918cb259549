/*
 * Converts JSON-RPC arguments into typed values and reports bad input by throwing JSON-RPC error
 * objects. The functions share no mutable state and mostly work in stages, with form or type
 * first, then conversion, then range, so that later steps can rely on earlier ones. The field
 * variants look up a key and pass it on as the name shown in the error. The two CodeOf overloads
 * choose the error codes for transaction and PSBT failures.
 */
#include "rpc/parsers.h"

#include "common/messages.h"
#include "common/script_text.h"
#include "keys/pubkey.h"
#include "policy/fee_rate.h"
#include "rpc/errors.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/key_path.h"
#include "util/parse.h"

#include <limits>

namespace {

// Counts indexes with both ends included, as ParseRangeArg applies it.
constexpr int64_t MAX_RANGE_SIZE{1'000'000};
/// The highest index that is not a hardened one.
constexpr int64_t MAX_RANGE_END{std::numeric_limits<int32_t>::max()};

[[noreturn]] void ThrowNotHex(std::string_view name, std::string_view text)
{
    throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("%s must be hexadecimal string (not '%s')", name, text));
}

[[noreturn]] void ThrowBadPubKey(std::string_view text, std::string_view requirement)
{
    throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Pubkey \"%s\" %s", text, requirement));
}

// A bare number is the end of a range that starts at 0. Only the pair form is checked for order
// here, so a bare -1 comes back as {0, -1} and is left for ParseRangeArg to refuse.
std::pair<int64_t, int64_t> ReadRangeEnds(const JsonValue& value)
{
    if (value.IsNumber()) return {0, value.GetInt<int64_t>()};
    if (!value.IsArray() || value.size() != 2 || !value[0].IsNumber() || !value[1].IsNumber()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Range must be specified as end or as [begin,end]");
    }
    const auto begin{value[0].GetInt<int64_t>()};
    const auto end{value[1].GetInt<int64_t>()};
    if (begin > end) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Range specified as [begin,end] must not have begin after end");
    }
    return {begin, end};
}

// Errors without a case of their own fall back to the general verification code, so a new enum
// value compiles without a change here.
RPCErrorCode CodeOf(node::TransactionError error)
{
    switch (error) {
    case node::TransactionError::ALREADY_IN_UTXO_SET: return RPC_TRANSACTION_ALREADY_IN_UTXO_SET;
    case node::TransactionError::MEMPOOL_REJECTED: return RPC_TRANSACTION_REJECTED;
    case node::TransactionError::PRIVATE_BROADCAST_FULL: return RPC_PRIVATE_BROADCAST_FULL;
    default: return RPC_VERIFICATION_FAILED;
    }
}

RPCErrorCode CodeOf(common::PSBTError error)
{
    switch (error) {
    case common::PSBTError::SIGHASH_MISMATCH: return RPC_UNDECODABLE;
    case common::PSBTError::UNSUPPORTED: return RPC_INVALID_PARAMETER;
    default: return RPC_VERIFICATION_FAILED;
    }
}

} // namespace

uint256 ParseHashValue(const JsonValue& value, std::string_view name)
{
    // Two hex digits per byte make 64 for a 256-bit hash.
    constexpr size_t DIGITS{2 * uint256::size()};
    const std::string& text{value.GetString()};
    // Checking the length first gives a wrong size its own message, so a failure further down can
    // be blamed on the digits.
    if (text.size() != DIGITS) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("%s must be of length %d (not %d, for '%s')", name,
                                                                  DIGITS, text.size(), text));
    }
    const auto hash{uint256::FromHex(text)};
    if (!hash) ThrowNotHex(name, text);
    return *hash;
}

uint256 ParseHashField(const JsonValue& object, std::string_view key)
{
    return ParseHashValue(object[key], key);
}

std::vector<unsigned char> ParseHexValue(const JsonValue& value, std::string_view name)
{
    // A value that is not a string is treated as empty text, so the hex check below decides what
    // happens to it.
    const std::string_view text{value.IsString() ? value.GetString() : std::string_view{}};
    if (!IsHex(text)) ThrowNotHex(name, text);
    return ParseHex(text);
}

std::vector<unsigned char> ParseHexField(const JsonValue& object, std::string_view key)
{
    return ParseHexValue(object[key], key);
}

CAmount ParseAmountValue(const JsonValue& value, int decimals)
{
    if (!value.IsNumber() && !value.IsString()) {
        throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Amount is not a number or string");
    }
    CAmount amount;
    // The text is parsed as a fixed-point decimal, which avoids the rounding of a floating-point
    // detour. With 8 decimals, "0.5" becomes 50000000.
    if (!ParseFixedPoint(value.Text(), decimals, &amount)) throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Invalid amount");
    if (!MoneyRange(amount)) throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Amount out of range");
    return amount;
}

// Reads the rate as an amount per 1000 virtual bytes. The limit itself is excluded: a rate of
// exactly one whole coin is refused, and one base unit less is accepted.
CFeeRate ParseMaxFeeRateArg(const JsonValue& value)
{
    const CAmount fee_per_kvb{ParseAmountValue(value)};
    if (fee_per_kvb >= COIN) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Fee rates larger than or equal to 1" + CURRENCY_UNIT + "/kvB are not accepted");
    }
    return CFeeRate{fee_per_kvb};
}

int ParseConfTargetArg(const JsonValue& value, unsigned highest_target)
{
    const auto target{value.GetInt<int>()};
    // The lower bound is tested first because the cast would turn a negative target into a huge
    // unsigned number. After it, the comparison is between values that are at least 1.
    if (target < 1 || static_cast<unsigned>(target) > highest_target) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 strprintf("Invalid conf_target, must be between %u and %u", 1, highest_target));
    }
    return target;
}

int ParseVerbosityArg(const JsonValue& value, int default_verbosity, bool allow_bool)
{
    if (value.IsNull()) return default_verbosity;
    // Numbers are returned as they are, without a range check, so callers must cope with negative
    // or large levels.
    if (!value.IsBool()) return value.GetInt<int>();
    if (!allow_bool) throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Verbosity was boolean but only integer allowed");
    return value.GetBool() ? 1 : 0;
}

std::pair<int64_t, int64_t> ParseRangeArg(const JsonValue& value)
{
    const auto [begin, end]{ReadRangeEnds(value)};
    // These two checks must come before the subtraction: with both ends between 0 and
    // MAX_RANGE_END, the difference cannot overflow.
    if (begin < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Range should be greater or equal than 0");
    if (end < 0 || end > MAX_RANGE_END) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "End of range is too high");
    // The end is inclusive, so [0, 999999] covers exactly a million indexes and passes, while [0,
    // 1000000] is one too many.
    if (end - begin >= MAX_RANGE_SIZE) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Range is too large");
    return {begin, end};
}

std::optional<int> ParseSighashArg(const JsonValue& value)
{
    // Null gives an empty optional, so the caller can tell an omitted type from a given one and
    // apply its own default.
    if (value.IsNull()) return std::nullopt;
    const auto type{ParseSighashString(value.GetString())};
    if (!type) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, ResultErrorText(type).untranslated);
    return *type;
}

// Checks run from the text to the key: hex digits, then the length of 33 or 65 bytes, then whether
// the bytes form a valid key. Each failure has its own message quoting the input.
CPubKey ParsePubKeyHex(std::string_view text)
{
    if (!IsHex(text)) ThrowBadPubKey(text, "must be a hex string");
    const std::vector<unsigned char> bytes{ParseHex(text)};
    if (bytes.size() != CPubKey::COMPRESSED_SIZE && bytes.size() != CPubKey::SIZE) {
        ThrowBadPubKey(text, "must have a length of either 33 or 65 bytes");
    }
    const CPubKey pubkey{bytes};
    if (!pubkey.IsFullyValid()) ThrowBadPubKey(text, "must be cryptographically valid.");
    return pubkey;
}

std::vector<uint32_t> ParseKeyPathText(std::string_view text)
{
    std::vector<uint32_t> path;
    if (!ParseKeyPath(text, path)) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid ZQP32 keypath");
    return path;
}

// Checks the expected fields in key order and throws at the first mismatch. With allow_null, a
// null field passes whatever its expected type; without it, even a field that may have any type
// has to be present. Unexpected keys matter only when strict is set.
void CheckObjectFieldTypes(const JsonValue& object, const std::map<std::string, ExpectedFieldType>& expected,
                           bool allow_null, bool strict)
{
    for (const auto& [key, field] : expected) {
        const JsonValue& member{object[key]};
        if (member.IsNull()) {
            if (!allow_null) throw JSONRPCErrorObject(RPC_WRONG_TYPE, strprintf("Missing %s", key));
        } else if (!field.any && member.Kind() != field.type) {
            throw JSONRPCErrorObject(RPC_WRONG_TYPE,
                                     strprintf("JSON value of type %s for field %s is not of expected type %s",
                                               JsonValueTypeName(member.Kind()), key, JsonValueTypeName(field.type)));
        }
    }
    if (!strict) return;
    for (const std::string& key : object.GetKeys()) {
        if (!expected.contains(key)) throw JSONRPCErrorObject(RPC_WRONG_TYPE, strprintf("Unexpected key %s", key));
    }
}

// A given message replaces only the standard text; the code still comes from the error.
JsonValue JSONRPCTransactionErrorObject(node::TransactionError error, std::string_view message)
{
    if (!message.empty()) return JSONRPCErrorObject(CodeOf(error), message);
    return JSONRPCErrorObject(CodeOf(error), common::TransactionErrorString(error).untranslated);
}

// The cause is appended to the standard text after a colon, and an empty cause leaves that text
// unchanged.
void ThrowPsbtError(common::PSBTError error, std::string_view cause)
{
    std::string message{common::PSBTErrorString(error).untranslated};
    if (!cause.empty()) message += strprintf(": %s", cause);
    throw JSONRPCErrorObject(CodeOf(error), message);
}
