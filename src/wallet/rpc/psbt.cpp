// Signing with the wallet's keys: a PSBT, updated and finalised as far as the wallet can (walletprocesspsbt), and a raw
// transaction (signrawtransactionwithwallet).

#include "psbt/psbt.h"
#include "common/hex_forms.h"
#include "interfaces/chain.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "rpc/tx_signing.h"
#include "util/check.h"
#include "util/sync.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

namespace wallet {
namespace {

// Two signing commands that share this list of signature hash types in their help. The raw
// transaction handler gathers the spent coins from the chain and the caller, then signs while
// holding the wallet lock throughout. The PSBT handler takes no lock itself: it notes the unlock
// state before the fill and checks it again afterwards. Both report partial success through a
// "complete" flag, so a transaction that still needs other signatures is an ordinary reply and not
// an error.
const std::string SIGHASH_TYPE_NAMES{"\n"
                                     "       \"DEFAULT\"\n"
                                     "       \"ALL\"\n"
                                     "       \"NONE\"\n"
                                     "       \"SINGLE\"\n"
                                     "       \"ALL|ANYONECANPAY\"\n"
                                     "       \"NONE|ANYONECANPAY\"\n"
                                     "       \"SINGLE|ANYONECANPAY\""};

// Decodes the transaction, collects the coins its inputs spend, signs what the wallet can and
// returns the outcome per input. The transaction is changed in place, so the hex in the reply is
// built from the same object.
JsonValue SignRawTransactionWithWalletHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    const JsonValue& params{call.request.params};
    CMutableTransaction tx;
    if (!DecodeHexTx(tx, params[0].GetString(), /*try_without_witness=*/false, /*try_with_witness=*/true)) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "TX decode failed. Make sure the tx has at least one input.");
    }

    // One lock covers both the unlocked check and the signing, so the wallet cannot be locked
    // between them. That is why no second check follows here, unlike in the PSBT handler.
    LOCK(wallet->cs_wallet);
    EnsureWalletIsUnlocked(*wallet);
    // Indexing the map creates an empty Coin for each input's outpoint. These keys tell findCoins
    // what to look up, so the loop must come before that call.
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& input : tx.vin)
        coins[input.prevout];
    wallet->chain().findCoins(coins);
    // Runs after the chain lookup and on the same map, so that the caller can describe outputs
    // that are not in the block chain yet. It has to finish before signing, which reads the
    // scripts and amounts from this map.
    ParsePrevoutsForSigning(params[1], nullptr, coins);
    // An omitted type becomes 0, which here stands for the documented default: DEFAULT for
    // Taproot, ALL otherwise.
    const int sighash{ParseSighashArg(params[2]).value_or(0)};

    // Errors are keyed by input index. They are handed to SignResultToJSON along with the coins,
    // so one input that fails does not by itself make this handler throw.
    std::map<int, bilingual_str> input_errors;
    const bool complete{wallet->SignTransactionWithCoins(tx, coins, sighash, input_errors)};
    JsonValue result{JsonValue::Object};
    SignResultToJSON(tx, complete, coins, input_errors, result);
    return result;
}

// Updates the PSBT with what the wallet knows, optionally signs and finalises it, and returns it
// re-encoded, with the network transaction added when it is complete.
JsonValue WalletProcessPSBTHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    const JsonValue& params{call.request.params};

    auto decoded{ParsePsbtFromBase64(params[0].GetString())};
    if (!decoded) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "TX decode failed " + ResultErrorText(decoded).untranslated);
    }
    // Moved out only after the check above, because a failed result holds an error and no PSBT to
    // dereference.
    PartiallySignedTransaction psbt{std::move(*decoded)};
    // Kept optional, in contrast to the raw transaction handler, so the fill can tell an omitted
    // type from a chosen one. The help promises that the argument applies only if the PSBT does
    // not specify a type.
    const std::optional<int> sighash_type{ParseSighashArg(params[2])};
    // A null argument means true for this flag and the two below, matching the defaults in the
    // help. A call with just the PSBT therefore signs, adds derivation paths and finalises, while
    // passing false here still updates and may finalise.
    const bool sign{params[1].IsNull() || params[1].GetBool()};
    const bool derivations{params[3].IsNull() || params[3].GetBool()};
    const bool finalize{params[4].IsNull() || params[4].GetBool()};
    // Stays empty when not signing, so a locked wallet can still update a PSBT. When signing, it
    // keeps the value that the check after the fill compares against.
    std::optional<uint64_t> unlock;
    if (sign) unlock = EnsureWalletIsUnlocked(*wallet);

    bool complete{true};
    // Declared outside the if statement because the options carry a pointer to it: the fill may
    // write to it, and ThrowPsbtError reads it afterwards.
    std::string signer_failure;
    if (const auto error{wallet->FillPSBT(psbt,
                                          PSBTFillOptions{.sign = sign,
                                                          .sighash_type = sighash_type,
                                                          .finalize = finalize,
                                                          .zqp32_derivs = derivations,
                                                          .signer_failure = &signer_failure},
                                          complete)}) {
        ThrowPsbtError(*error, signer_failure);
    }
    // The fill lets the wallet lock go between its key managers, and the wallet may be locked meanwhile.
    EnsureWalletStillUnlocked(*wallet, unlock);

    JsonValue reply{JsonValue::Object};
    // Encoded before the extraction below, so the returned PSBT shows the state the fill left it
    // in, whatever finalising does to the object.
    reply.AppendMember("psbt", EncodePsbtBase64(psbt));
    reply.AppendMember("complete", complete);
    if (complete) {
        CMutableTransaction tx;
        // The fill has just reported every signature present, so extraction is expected to
        // succeed. A failure would be an internal inconsistency and not a mistake in the caller's
        // input.
        CheckNonFatal(FinalizeAndExtractPSBT(psbt, tx));
        reply.AppendMember("hex", EncodeHexTx(CTransaction{tx}));
    }
    return reply;
}

} // namespace

RPCMethod WalletProcessPSBTMethod()
{
    // The handler reads these arguments by position, 0 to 4, and applies the defaults itself. A
    // change to the order or to a default here must be made there too.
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
                 "The signature hash type to sign with if not specified by the PSBT. Must be one of" +
                     SIGHASH_TYPE_NAMES},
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

RPCMethod SignRawTransactionWithWalletMethod()
{
    // The help marks some prevtxs fields as optional although certain inputs need them: the redeem
    // script for P2SH, the witness script for P2WSH and the amount for Segwit.
    return {
        .name = "signrawtransactionwithwallet",
        .description = "Sign inputs for raw transaction (serialized, hex-encoded).\nThe second optional argument (may "
                       "be null) is an array of previous transaction outputs that\nthis transaction depends on but may "
                       "not yet be in the block chain." +
                       PASSPHRASE_HELP_NOTE,
        .args =
            {
                {"hexstring", ArgType::STR, RPCArg::REQUIRED, "The transaction hex string"},
                {"prevtxs",
                 ArgType::ARR,
                 RPCArg::OPTIONAL,
                 "The previous dependent transaction outputs",
                 {{"",
                   ArgType::OBJ,
                   RPCArg::OPTIONAL,
                   "",
                   {
                       {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
                       {"vout", ArgType::NUM, RPCArg::REQUIRED, "The output number"},
                       {"scriptPubKey", ArgType::STR_HEX, RPCArg::REQUIRED, "The output script"},
                       {"redeemScript", ArgType::STR_HEX, RPCArg::OPTIONAL, "(required for P2SH) redeem script"},
                       {"witnessScript", ArgType::STR_HEX, RPCArg::OPTIONAL,
                        "(required for P2WSH or P2SH-P2WSH) witness script"},
                       {"amount", ArgType::AMOUNT, RPCArg::OPTIONAL, "(required for Segwit inputs) the amount spent"},
                   }}}},
                {"sighashtype", ArgType::STR, RPCArg::DefaultText{"DEFAULT for Taproot, ALL otherwise"},
                 "The signature hash type. Must be one of" + SIGHASH_TYPE_NAMES},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::STR_HEX, "hex", "The hex-encoded raw transaction with signature(s)"},
                         {ResultType::BOOL, "complete", "If the transaction has a complete set of signatures"},
                         {ResultType::ARR,
                          "errors",
                          RPCResult::OPTIONAL,
                          "Script verification errors (if there are any)",
                          {{ResultType::OBJ,
                            "",
                            "",
                            {
                                {ResultType::STR_HEX, "txid", "The hash of the referenced, previous transaction"},
                                {ResultType::NUM, "vout", "The index of the output to spent and used as input"},
                                {ResultType::ARR, "witness", "", {{ResultType::STR_HEX, "witness", ""}}},
                                {ResultType::STR_HEX, "scriptSig", "The hex-encoded signature script"},
                                {ResultType::NUM, "sequence", "Script sequence number"},
                                {ResultType::STR, "error", "Verification or signing error related to the input"},
                            }}}},
                     }}},
        .examples = UsageExamples("signrawtransactionwithwallet", "\"myhex\"", "\"myhex\""),
        .handler = SignRawTransactionWithWalletHandler,
    };
}

} // namespace wallet
