/*
 * Builds unsigned transactions from JSON arguments and returns them as raw hex or as a base64
 * PSBT, and converts raw hex to a PSBT. The two creating commands share their argument list and
 * ConstructFromArgs, so they read the same input identically and differ in the encoding at the
 * end. Both PSBT commands finish in EncodeNewPsbt, which checks the version. Nothing is signed,
 * stored or sent on the way.
 */
#include "common/hex_forms.h"
#include "rpc/methods/transactions/arguments.h"
#include "rpc/methods/transactions/transactions.h"
#include "rpc/table.h"
#include "rpc/tx_building.h"
#include "util/format.h"
#include "util/vector.h"

#include <algorithm>

namespace {

// These examples are JSON text for whole arrays. Raw strings keep the quotes readable, and the two
// helpers below add the quoting that each kind of call needs.
constexpr std::string_view EXAMPLE_INPUTS{R"([{"txid":"myid","vout":0}])"};
constexpr std::string_view EXAMPLE_PAYMENT{R"([{"address":0.01}])"};
constexpr std::string_view EXAMPLE_DATA{R"([{"data":"00010203"}])"};

/// The command line takes each array as one quoted word, while a JSON-RPC call takes it as it stands.
std::string CliCreationExample(std::string_view method, std::string_view outputs)
{
    // Writing the text as a JSON string value adds the outer quotes and escapes the inner ones:
    // [{"data":"00010203"}] becomes "[{\"data\":\"00010203\"}]".
    const auto word{[](std::string_view json) { return JsonValue{std::string{json}}.Write(); }};
    return CliUsageExample(method, strprintf("%s %s", word(EXAMPLE_INPUTS), word(outputs)));
}

// Here the arrays are already JSON, so they go in unescaped, separated by a comma as parameters of
// the call.
std::string JsonRpcCreationExample(std::string_view method, std::string_view outputs)
{
    return JsonRpcUsageExample(method, strprintf("%s, %s", EXAMPLE_INPUTS, outputs));
}

// Both creating commands use this list, and ConstructFromArgs looks its entries up by name.
// Renaming or removing an entry therefore has to be matched there, and changing the order changes
// the meaning of positional calls.
std::vector<RPCArg> CreateTxArgsDoc()
{
    const RPCArg input{"",
                       ArgType::OBJ,
                       RPCArg::OPTIONAL,
                       "",
                       {
                           {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
                           {"vout", ArgType::NUM, RPCArg::REQUIRED, "The output number"},
                           {"sequence", ArgType::NUM,
                            RPCArg::DefaultText{"depends on the value of the 'replaceable' and 'locktime' arguments"},
                            "The sequence number"},
                       }};
    const RPCArg payment{"",
                         ArgType::OBJ_USER_KEYS,
                         RPCArg::OPTIONAL,
                         "",
                         {
                             {"address", ArgType::AMOUNT, RPCArg::REQUIRED,
                              "A key-value pair. The key (string) is the quorvane address, "
                              "the value (float or string) is the amount in " +
                                  CURRENCY_UNIT},
                         }};
    const RPCArg data{"",
                      ArgType::OBJ,
                      RPCArg::OPTIONAL,
                      "",
                      {
                          {"data", ArgType::STR_HEX, RPCArg::REQUIRED,
                           "A key-value pair. The key must be \"data\", "
                           "the value is hex-encoded data that becomes a part of an OP_RETURN output"},
                      }};
    // The type check is switched off for "outputs" because an array and a dictionary are both
    // accepted, and the declared ARR would refuse the second. Its value therefore reaches
    // ConstructRawTransaction with its type unchecked by the argument framework.
    return {
        {"inputs", ArgType::ARR, RPCArg::REQUIRED, "The inputs", {input}},
        {"outputs",
         ArgType::ARR,
         RPCArg::REQUIRED,
         "The outputs specified as key-value pairs.\n"
         "Each key may only appear once, i.e. there can only be one 'data' output, and no address may be duplicated.\n"
         "At least one output of either type must be specified.\n"
         "For compatibility reasons, a dictionary, which holds the key-value pairs directly, is also\n"
         "                             accepted as second parameter.",
         {payment, data},
         {.no_type_check = true}},
        {"locktime", ArgType::NUM, RPCArg::Default{0}, "Raw locktime. Non-0 value also locktime-activates inputs"},
        {"replaceable", ArgType::BOOL, RPCArg::Default{true},
         "Marks this transaction as ZQP125-replaceable.\n"
         "Allows this transaction to be replaced by a transaction with higher fees. "
         "If provided, it is an error if explicit sequence numbers are incompatible."},
        {"version", ArgType::NUM, RPCArg::Default{CMutableTransaction::DEFAULT_VERSION}, "Transaction version"},
    };
}

// Gathers the shared arguments for ConstructRawTransaction. It relies on the calling method having
// been declared with CreateTxArgsDoc, since it asks that method for the position of "replaceable"
// and fetches the others by name.
CMutableTransaction ConstructFromArgs(const RPCCall& call)
{
    // Not through `call.Arg`, because only an explicit true can contradict a sequence.
    const JsonValue& replaceable{call.request.params[call.method.GetParamIndex("replaceable")]};
    // A missing "replaceable" is passed on as nullopt, while an explicit true or false is passed
    // on as itself. Filling in the documented default of true here would make an omitted argument
    // look like an explicit demand.
    return ConstructRawTransaction(call.Arg("inputs"), call.Arg("outputs"), call.Arg("locktime"),
                                   replaceable.IsNull() ? std::nullopt : std::optional{replaceable.GetBool()},
                                   call.ArgValue<unsigned>("version"));
}

// Shared by the two PSBT commands, so that they offer the same default version.
RPCArg PsbtVersionArg()
{
    return {"psbt_version", ArgType::NUM, RPCArg::Default{PSBT_VERSION_2}, "The PSBT version number to use."};
}

RPCResults NewPsbtDoc()
{
    return {{ResultType::STR, "", "The resulting raw transaction (base64-encoded string)"}};
}

// Checks the version and then wraps the transaction as a base64 PSBT. The parameter is wider than
// the 32 bits a PSBT version has, so the comparison sees a large or negative number as it arrived.
JsonValue EncodeNewPsbt(const CMutableTransaction& tx, int64_t version)
{
    // The check must come before the cast below. The value 4294967298, for instance, would narrow
    // to 2 and pass as a valid version, but compared in 64 bits it is refused.
    if (version != PSBT_VERSION_0 && version != PSBT_VERSION_2) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "The PSBT version can only be 2 or 0");
    }
    return EncodePsbtBase64(PartiallySignedTransaction{tx, static_cast<uint32_t>(version)});
}

// The mutable transaction is frozen into a CTransaction just for encoding; nothing else keeps it.
JsonValue CreateRawTransaction(const RPCCall& call)
{
    return EncodeHexTx(CTransaction{ConstructFromArgs(call)});
}

RPCMethod CreateRawTransactionMethod()
{
    return {
        .name = "createrawtransaction",
        .description = "Create a transaction spending the given inputs and creating new outputs.\n"
                       "Outputs can be addresses or data.\n"
                       "Returns hex-encoded raw transaction.\n"
                       "Note that the transaction's inputs are not signed, and\n"
                       "it is not stored in the wallet or transmitted to the network.\n",
        .args = CreateTxArgsDoc(),
        .results = {{ResultType::STR_HEX, "transaction", "hex string of the transaction"}},
        .examples = CliCreationExample("createrawtransaction", EXAMPLE_PAYMENT) +
                    CliCreationExample("createrawtransaction", EXAMPLE_DATA) +
                    JsonRpcCreationExample("createrawtransaction", EXAMPLE_PAYMENT) +
                    JsonRpcCreationExample("createrawtransaction", EXAMPLE_DATA),
        .handler = CreateRawTransaction,
    };
}

// The transaction is built before the version is checked, so a call with both bad inputs and a bad
// version reports the inputs.
JsonValue CreatePsbt(const RPCCall& call)
{
    const CMutableTransaction tx{ConstructFromArgs(call)};
    return EncodeNewPsbt(tx, call.ArgValue<int64_t>("psbt_version"));
}

RPCMethod CreatePsbtMethod()
{
    // The version argument is appended after the five shared ones, so those keep the positions
    // they have in createrawtransaction and the version comes sixth.
    return {
        .name = "createpsbt",
        .description = "Creates a transaction in the Partially Signed Transaction format.\n"
                       "Implements the Creator role.\n"
                       "Note that the transaction's inputs are not signed, and\n"
                       "it is not stored in the wallet or transmitted to the network.\n",
        .args = Cat(CreateTxArgsDoc(), std::vector{PsbtVersionArg()}),
        .results = NewPsbtDoc(),
        .examples = CliCreationExample("createpsbt", EXAMPLE_PAYMENT),
        .handler = CreatePsbt,
    };
}

// Decodes the hex in the forms that "iswitness" allows, looks for signature data, and encodes the
// result like createpsbt does. Undecodable hex and unwanted signature data both give
// RPC_UNDECODABLE, so the message is what tells them apart.
JsonValue ConvertToPsbt(const RPCCall& call)
{
    const CMutableTransaction tx{ParseHexTxArgs(call)};
    // Signature data can sit in the witness or in the scriptSig, so both places are tested, and
    // one filled input is enough. Output of createrawtransaction has neither and passes without
    // "permitsigdata".
    const bool has_signature_data{
        tx.HasWitness() || std::ranges::any_of(tx.vin, [](const CTxIn& input) { return !input.scriptSig.empty(); })};
    if (has_signature_data && !call.ArgValue<bool>("permitsigdata")) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "Inputs must not have scriptSigs and scriptWitnesses");
    }
    return EncodeNewPsbt(tx, call.ArgValue<unsigned>("psbt_version"));
}

RPCMethod ConvertToPsbtMethod()
{
    return {
        .name = "converttopsbt",
        .description = "Converts a network serialized transaction to a PSBT. "
                       "This should be used only with createrawtransaction and fundrawtransaction\n"
                       "createpsbt and walletcreatefundedpsbt should be used for new applications.\n",
        .args =
            {
                {"hexstring", ArgType::STR_HEX, RPCArg::REQUIRED, "The hex string of a raw transaction"},
                {"permitsigdata", ArgType::BOOL, RPCArg::Default{false},
                 "If true, any signatures in the input will be discarded and conversion\n"
                 "                              will continue. If false, RPC will fail if any signatures are present."},
                IsWitnessArg(),
                PsbtVersionArg(),
            },
        .results = NewPsbtDoc(),
        .examples = "\nCreate a transaction\n" + CliCreationExample("createrawtransaction", EXAMPLE_DATA) +
                    "\nConvert the transaction to a PSBT\n" + CliUsageExample("converttopsbt", R"("rawtransaction")"),
        .handler = ConvertToPsbt,
    };
}

} // namespace

// The category is the one that the decoding commands use as well, so help lists the two groups
// together.
void RegisterTxCreationRpcMethods(CRPCTable& table)
{
    table.Register(RAW_TRANSACTION_CATEGORY, {CreateRawTransactionMethod, CreatePsbtMethod, ConvertToPsbtMethod});
}
