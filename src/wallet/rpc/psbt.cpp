// Updating, signing and finalising a PSBT with what the wallet knows: walletprocesspsbt.

#include "psbt/psbt.h"
#include "common/hex_forms.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "util/check.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

namespace wallet {
namespace {

JsonValue WalletProcessPSBTHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    const JsonValue& params{call.request.params};

    auto decoded{ParsePsbtFromBase64(params[0].GetString())};
    if (!decoded) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "TX decode failed " + ResultErrorText(decoded).untranslated);
    }
    PartiallySignedTransaction psbt{std::move(*decoded)};
    const std::optional<int> sighash_type{ParseSighashArg(params[2])};
    const bool sign{params[1].IsNull() || params[1].GetBool()};
    const bool derivations{params[3].IsNull() || params[3].GetBool()};
    const bool finalize{params[4].IsNull() || params[4].GetBool()};
    if (sign) EnsureWalletIsUnlocked(*wallet);

    bool complete{true};
    if (const auto error{wallet->FillPSBT(
            psbt,
            PSBTFillOptions{
                .sign = sign, .sighash_type = sighash_type, .finalize = finalize, .zqp32_derivs = derivations},
            complete)}) {
        ThrowPsbtError(*error);
    }

    JsonValue reply{JsonValue::Object};
    reply.AppendMember("psbt", EncodePsbtBase64(psbt));
    reply.AppendMember("complete", complete);
    if (complete) {
        CMutableTransaction tx;
        CheckNonFatal(FinalizeAndExtractPSBT(psbt, tx));
        reply.AppendMember("hex", EncodeHexTx(CTransaction{tx}));
    }
    return reply;
}

} // namespace

RPCMethod WalletProcessPSBTMethod()
{
    return {
        .name = "walletprocesspsbt",
        .description = "Update a PSBT with input information from our wallet and then sign inputs\nthat we can sign "
                       "for." +
                       PASSPHRASE_HELP_NOTE,
        .args =
            {
                {"psbt", ArgType::STR, RPCArg::REQUIRED, "The transaction base64 string"},
                {"sign", ArgType::BOOL, RPCArg::Default{true},
                 "Also sign the transaction when updating (requires wallet to be unlocked)"},
                {"sighashtype", ArgType::STR, RPCArg::DefaultText{"DEFAULT for Taproot, ALL otherwise"},
                 "The signature hash type to sign with if not specified by the PSBT. Must be one of\n"
                 "       \"DEFAULT\"\n"
                 "       \"ALL\"\n"
                 "       \"NONE\"\n"
                 "       \"SINGLE\"\n"
                 "       \"ALL|ANYONECANPAY\"\n"
                 "       \"NONE|ANYONECANPAY\"\n"
                 "       \"SINGLE|ANYONECANPAY\""},
                {"zqp32derivs", ArgType::BOOL, RPCArg::Default{true},
                 "Include ZQP 32 derivation paths for public keys if we know them"},
                {"finalize", ArgType::BOOL, RPCArg::Default{true}, "Also finalize inputs if possible"},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::STR, "psbt", "The base64-encoded partially signed transaction"},
                         {ResultType::BOOL, "complete", "If the transaction has a complete set of signatures"},
                         {ResultType::STR_HEX, "hex", RPCResult::OPTIONAL,
                          "The hex-encoded network transaction if complete"},
                     }}},
        .examples = CliUsageExample("walletprocesspsbt", "\"psbt\""),
        .handler = WalletProcessPSBTHandler,
    };
}

} // namespace wallet
