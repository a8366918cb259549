/*
 * Describes and reads arguments that several transaction commands share, so that their help and
 * error codes stay alike. Text that cannot be decoded ends in RPC_UNDECODABLE.
 */
#include "rpc/methods/transactions/arguments.h"

#include "common/hex_forms.h"
#include "util/format.h"

RPCArg IsWitnessArg()
{
    return {"iswitness", ArgType::BOOL, RPCArg::DefaultText{"depends on heuristic tests"},
            "Whether the transaction hex is a serialized witness transaction.\n"
            "If iswitness is not present, heuristic tests will be used in decoding.\n"
            "If true, only witness deserialization will be tried.\n"
            "If false, only non-witness deserialization will be tried.\n"
            "This boolean should reflect whether the transaction has inputs\n"
            "(e.g. fully valid, or on-chain transactions), if known by the caller."};
}

CMutableTransaction ParseHexTxArgs(const RPCCall& call)
{
    // The three states matter: absent tries both forms, true tries just the witness form, and
    // false just the one without. A plain bool would lose the first case.
    const std::optional<bool> is_witness{call.MaybeArg<bool>("iswitness")};
    CMutableTransaction tx;
    if (!DecodeHexTx(tx, call.ArgValue<std::string_view>("hexstring"),
                     /*try_without_witness=*/!is_witness.value_or(false),
                     /*try_with_witness=*/is_witness.value_or(true))) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "TX decode failed");
    }
    return tx;
}

RPCArg SighashTypeArg(std::string_view lead, std::string_view tail)
{
    std::string description{lead};
    // Each name goes on its own indented line of the help, after the lead.
    for (const char* name :
         {"DEFAULT", "ALL", "NONE", "SINGLE", "ALL|ANYONECANPAY", "NONE|ANYONECANPAY", "SINGLE|ANYONECANPAY"})
        description += strprintf("\n       \"%s\"", name);
    description += tail;
    return {"sighashtype", ArgType::STR, RPCArg::DefaultText{"DEFAULT for Taproot, ALL otherwise"}, description};
}

PartiallySignedTransaction ParsePsbtArg(const JsonValue& base64)
{
    auto psbt{ParsePsbtFromBase64(base64.GetString())};
    if (!psbt) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, strprintf("TX decode failed %s", psbt.error().untranslated));
    }
    // The transaction is moved out of the result wrapper to avoid a copy, which is valid because
    // the error case has already thrown.
    return std::move(*psbt);
}
