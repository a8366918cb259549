/*
 * Builds an unsigned transaction from JSON arguments, rejecting bad ones with error objects.
 * `ConstructRawTransaction` sets the lock time and version first, then appends inputs and outputs,
 * and last checks the sequences against the replaceable option. The order matters, because the
 * default sequence of an input is derived from the lock time already stored in the transaction.
 * Outputs pass through `NormalizeOutputList` into one object, then through
 * `ParseRawTransactionOutputs` into destinations and amounts, and only then become scripts.
 */
#include "rpc/tx_building.h"

#include "keys/key_io.h"
#include "policy/policy.h"
#include "primitives/replaceability.h"
#include "rpc/errors.h"
#include "rpc/parsers.h"
#include "util/format.h"

#include <set>

namespace {

JsonValue InvalidParameter(std::string_view problem)
{
    return JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, %s", problem));
}

uint32_t ParseUInt32(const JsonValue& value, std::string_view out_of_range_problem)
{
    // Reading 64 bits lets the range check see the true value: 4294967295 passes, while -1 and
    // 4294967296 are refused instead of wrapping round.
    const auto number{value.GetInt<int64_t>()};
    if (!std::in_range<uint32_t>(number)) throw InvalidParameter(out_of_range_problem);
    return static_cast<uint32_t>(number);
}

uint32_t DefaultSequence(std::optional<bool> replaceable, uint32_t locktime)
{
    // An unset option counts as true here, unlike in the final check of `ConstructRawTransaction`.
    if (replaceable.value_or(true)) return MAX_REPLACEABLE_SEQUENCE;
    // A lock time is not enforced if all inputs are final, so a nonzero one needs a sequence just
    // short of that.
    return locktime != 0 ? CTxIn::MAX_SEQUENCE_NONFINAL : CTxIn::SEQUENCE_FINAL;
}

CTxIn ParseInput(const JsonValue& object, uint32_t default_sequence)
{
    const Txid txid{Txid::FromUint256(ParseHashField(object, "txid"))};
    if (!object["vout"].IsNumber()) throw InvalidParameter("missing vout key");
    const int vout{object["vout"].GetInt<int>()};
    // Must precede the cast below, which would turn -1 into 4294967295.
    if (vout < 0) throw InvalidParameter("vout cannot be negative");

    CTxIn input{txid, static_cast<uint32_t>(vout), {}, default_sequence};
    // Only a number replaces the default; a missing or null sequence keeps it.
    if (const JsonValue& sequence = object["sequence"]; sequence.IsNumber()) {
        input.nSequence = ParseUInt32(sequence, "sequence number is out of range");
    }
    return input;
}

/// The digits of a number count as hex too.
CScript ParseDataOutput(const JsonValue& value)
{
    // The text "00ff" becomes `OP_RETURN` and a push of two bytes.
    return CScript{} << OP_RETURN << ParseHexValue(value.Text(), "Data");
}

} // namespace

CMutableTransaction ConstructRawTransaction(const JsonValue& inputs, const JsonValue& outputs,
                                            const JsonValue& locktime, std::optional<bool> replaceable,
                                            uint32_t version)
{
    CMutableTransaction tx;
    if (!locktime.IsNull()) tx.nLockTime = ParseUInt32(locktime, "locktime out of range");
    if (version < MIN_STANDARD_TX_VERSION || version > MAX_STANDARD_TX_VERSION) {
        throw InvalidParameter(
            strprintf("version out of range(%d~%d)", MIN_STANDARD_TX_VERSION, MAX_STANDARD_TX_VERSION));
    }
    tx.version = version;
    AddRawTransactionInputs(tx, inputs, replaceable);
    AddRawTransactionOutputs(tx, outputs);

    // An unset option is not checked, so explicit sequences then win silently. With true, a lone
    // input given a final sequence is refused. Without inputs there is nothing that could signal
    // yet, so that case passes.
    if (replaceable.value_or(false) && !tx.vin.empty() && !SignalsReplaceByFee(CTransaction{tx})) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Invalid parameter combination: Sequence number(s) contradict replaceable option");
    }
    return tx;
}

void AddRawTransactionInputs(CMutableTransaction& tx, const JsonValue& inputs, std::optional<bool> replaceable)
{
    if (inputs.IsNull()) return;
    // Inputs are appended as they are parsed, so if the third is bad, the first two are already in
    // `tx`.
    for (const JsonValue& input : inputs.GetArray().GetValues())
        tx.vin.push_back(ParseInput(input.GetObject(), DefaultSequence(replaceable, tx.nLockTime)));
}

JsonValue NormalizeOutputList(const JsonValue& outputs)
{
    if (outputs.IsNull()) throw InvalidParameter("output argument must be non-null");
    if (outputs.IsObject()) return outputs;

    JsonValue merged{JsonValue::Object};
    for (const JsonValue& pair : outputs.GetArray().GetValues()) {
        if (!pair.IsObject()) throw InvalidParameter("key-value pair not an object as expected");
        if (pair.size() != 1) throw InvalidParameter("key-value pair must contain exactly one key");
        // Keeping repeated keys lets the parser refuse them: two pairs for the same address arrive
        // as two members, not as one that hides the other.
        merged.MergeMembers(pair);
    }
    return merged;
}

std::vector<std::pair<CTxDestination, CAmount>> ParseRawTransactionOutputs(const JsonValue& outputs)
{
    std::vector<std::pair<CTxDestination, CAmount>> parsed;
    std::set<CTxDestination> paid;
    bool has_data{false};
    // Keys and values are walked by index, since a lookup by name could not tell repeated keys
    // apart.
    for (size_t i{0}; i < outputs.GetKeys().size(); ++i) {
        const std::string& key{outputs.GetKeys()[i]};
        const JsonValue& value{outputs.GetValues()[i]};
        if (key == "data") {
            if (std::exchange(has_data, true)) throw InvalidParameter("duplicate key: data");
            parsed.emplace_back(CNoDestination{ParseDataOutput(value)}, 0);
            continue;
        }
        const CAmount amount{ParseAmountValue(value)};
        const CTxDestination destination{DecodeDestination(key)};
        if (!IsValidDestination(destination)) {
            throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvane address: " + key);
        }
        // The set holds decoded destinations, so two spellings of one address also count as a
        // duplicate.
        if (!paid.insert(destination).second) throw InvalidParameter("duplicated address: " + key);
        parsed.emplace_back(destination, amount);
    }
    return parsed;
}

void AddRawTransactionOutputs(CMutableTransaction& tx, const JsonValue& outputs)
{
    // The whole list is parsed before the first output is appended, so a bad one leaves `tx.vout`
    // as it was.
    for (const auto& [destination, amount] : ParseRawTransactionOutputs(NormalizeOutputList(outputs)))
        tx.vout.emplace_back(amount, GetScriptForDestination(destination));
}
