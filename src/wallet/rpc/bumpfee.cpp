// Replacing an unconfirmed wallet transaction by one that pays a higher fee: signed and sent (bumpfee), or handed
// back unsigned as a PSBT (psbtbumpfee).

#include "common/fee_modes.h"
#include "common/json_forms.h"
#include "common/messages.h"
#include "policy/fee_rate.h"
#include "policy/policy.h"
#include "psbt/psbt.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "rpc/tx_building.h"
#include "util/check.h"
#include "util/format.h"
#include "util/sync.h"
#include "wallet/keys/flags.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/spend.h"
#include "wallet/rpc/util.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/feebumper.h"
#include "wallet/wallet.h"

namespace wallet {
namespace {

RPCErrorCode BumpErrorCode(feebumper::Result result)
{
    switch (result) {
    case feebumper::Result::INVALID_ADDRESS_OR_KEY: return RPC_INVALID_ADDRESS_OR_KEY;
    case feebumper::Result::INVALID_REQUEST: return RPC_INVALID_REQUEST;
    case feebumper::Result::INVALID_PARAMETER: return RPC_INVALID_PARAMETER;
    case feebumper::Result::WALLET_ERROR: return RPC_WALLET_ERROR;
    case feebumper::Result::MISC_ERROR: return RPC_GENERAL_ERROR;
    case feebumper::Result::OK: break;
    }
    ThrowUnreachable();
}

/// The first of the fee bumper's messages, which tells why it refused.
std::string FirstError(const std::vector<bilingual_str>& errors)
{
    return errors.empty() ? std::string{} : errors.front().untranslated;
}

JsonValue BumpFee(const RPCCall& call, bool want_psbt)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) &&
        !wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER) && !want_psbt) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "bumpfee is not available with wallets that have private keys "
                                                   "disabled. Use psbtbumpfee instead.");
    }
    const JsonValue& params{call.request.params};
    const Txid txid{Txid::FromUint256(ParseHashValue(params[0], "txid"))};

    CCoinControl coin_control;
    coin_control.m_signal_rbf = true;
    std::vector<CTxOut> outputs;
    std::optional<uint32_t> original_change_index;
    uint32_t psbt_version{2};
    if (!params[1].IsNull()) {
        const JsonValue& options{params[1]};
        CheckObjectFieldTypes(options,
                              {{"confTarget", JsonValue::Number},
                               {"conf_target", JsonValue::Number},
                               {"fee_rate", ExpectedFieldType{}},
                               {"replaceable", JsonValue::Bool},
                               {"estimate_mode", JsonValue::String},
                               {"outputs", ExpectedFieldType{}},
                               {"original_change_index", JsonValue::Number},
                               {"psbt_version", JsonValue::Number}},
                              /*allow_null=*/true, /*strict=*/true);
        if (options.HasMember("confTarget") && options.HasMember("conf_target")) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "confTarget and conf_target options should not both be "
                                                            "set. Use conf_target (confTarget is deprecated).");
        }
        const JsonValue& conf_target{options.HasMember("confTarget") ? options["confTarget"] : options["conf_target"]};
        if (options.HasMember("replaceable")) coin_control.m_signal_rbf = options["replaceable"].GetBool();
        SetFeeEstimateMode(*wallet, coin_control, conf_target, options["estimate_mode"], options["fee_rate"],
                           /*override_min_feerate=*/false);
        if (const JsonValue & new_outputs{options["outputs"]}; !new_outputs.IsNull()) {
            if (new_outputs.IsArray() && new_outputs.empty()) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                         "Invalid parameter, output argument cannot be an empty array");
            }
            CMutableTransaction holder;
            AddRawTransactionOutputs(holder, new_outputs);
            outputs = holder.vout;
        }
        if (options.HasMember("original_change_index")) {
            original_change_index = options["original_change_index"].GetInt<uint32_t>();
        }
        if (options.HasMember("psbt_version")) {
            psbt_version = options["psbt_version"].GetInt<uint32_t>();
            if (psbt_version != 0 && psbt_version != 2) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "The PSBT version can only be 2 or 0");
            }
        }
    }

    wallet->BlockUntilSyncedToCurrentChain();
    PaymentLock lock{*wallet};
    const uint64_t unlock{EnsureWalletIsUnlocked(*wallet)};

    std::vector<bilingual_str> errors;
    CAmount old_fee;
    CAmount new_fee;
    CMutableTransaction replacement;
    const feebumper::Result result{feebumper::CreateRateBumpTransaction(*wallet, txid, coin_control, errors, old_fee,
                                                                        new_fee, replacement, !want_psbt, outputs,
                                                                        original_change_index)};
    if (result != feebumper::Result::OK) throw JSONRPCErrorObject(BumpErrorCode(result), FirstError(errors));

    JsonValue reply{JsonValue::Object};
    if (want_psbt) {
        PartiallySignedTransaction psbt{replacement, psbt_version};
        bool complete{false};
        const auto error{wallet->FillPSBT(psbt, PSBTFillOptions{.sign = false, .zqp32_derivs = true}, complete)};
        CheckNonFatal(!error);
        CheckNonFatal(!complete);
        reply.AppendMember("psbt", EncodePsbtBase64(psbt));
        lock.Release();
    } else {
        // A signer device may keep the replacement waiting for its user, so it is signed without the wallet lock,
        // its coins reserved meanwhile so that no other payment takes them.
        std::optional<CoinsReservation> reserved{std::in_place, *wallet, CTransaction{replacement}};
        lock.Release();
        std::string signer_failure;
        const bool signed_whole{feebumper::SignTransaction(*wallet, replacement, &signer_failure)};
        // The wallet may have been locked since the coins were chosen; a signing that it overtook is no failure to
        // sign, and the reservation gives the coins back.
        EnsureWalletStillUnlocked(*wallet, unlock);
        if (!signed_whole) {
            if (wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) {
                std::string message{"Transaction incomplete. Try psbtbumpfee instead."};
                // A device that could not be asked is named, since connecting one is what the user must do.
                if (!signer_failure.empty()) {
                    message += strprintf(
                        " %s: %s", common::PSBTErrorString(common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND).untranslated,
                        signer_failure);
                }
                throw JSONRPCErrorObject(RPC_WALLET_ERROR, message);
            }
            throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Can't sign transaction.");
        }
        Txid bumped_txid;
        feebumper::Result committed;
        {
            // The coins go from the reservation to the commit under one hold, which checks them again.
            LOCK(wallet->cs_wallet);
            reserved.reset();
            committed = feebumper::CommitTransaction(*wallet, txid, std::move(replacement), errors, bumped_txid);
        }
        if (committed != feebumper::Result::OK) throw JSONRPCErrorObject(RPC_WALLET_ERROR, FirstError(errors));
        reply.AppendMember("txid", bumped_txid.GetHex());
    }
    reply.AppendMember("origfee", ValueFromAmount(old_fee));
    reply.AppendMember("fee", ValueFromAmount(new_fee));
    JsonValue error_texts{JsonValue::Array};
    for (const bilingual_str& error : errors)
        error_texts.Append(error.untranslated);
    reply.AppendMember("errors", std::move(error_texts));
    return reply;
}

RPCMethod BumpFeeHelper(const std::string& method_name)
{
    const bool want_psbt{method_name == "psbtbumpfee"};
    const std::string incremental_fee{CFeeRate{DEFAULT_INCREMENTAL_RELAY_FEE}.ToString(FeeRateFormat::ATOM_PER_VB)};
    std::vector<RPCArg> options{
        {"conf_target", ArgType::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"},
         "Confirmation target in blocks\n"},
        {"fee_rate", ArgType::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "\nSpecify a fee rate in " + CURRENCY_ATOM +
             "/vB instead of relying on the built-in fee estimator.\nMust be at least " + incremental_fee +
             " higher than the current transaction fee rate.\nWARNING: before version 0.21, fee_rate was in " +
             CURRENCY_UNIT + "/kvB. As of 0.21, fee_rate is in " + CURRENCY_ATOM + "/vB.\n"},
        {"replaceable", ArgType::BOOL, RPCArg::Default{true},
         "Whether the new transaction should be\nmarked zqp-125 replaceable. If true, the sequence numbers in the "
         "transaction will\nbe set to 0xfffffffd. If false, any input sequence numbers in the\ntransaction will be "
         "set to 0xfffffffe\nso the new transaction will not be explicitly zqp-125 replaceable (though it may\nstill "
         "be replaceable in practice, for example if it has unconfirmed ancestors which\nare replaceable).\n"},
        {"estimate_mode", ArgType::STR, RPCArg::Default{"unset"}, EstimateModeText()},
        {"outputs", ArgType::ARR, RPCArg::Default{JsonValue{JsonValue::Array}},
         "The outputs specified as key-value pairs.\nEach key may only appear once, i.e. there can only be one "
         "'data' output, and no address may be duplicated.\nAt least one output of either type must be "
         "specified.\nCannot be provided if 'original_change_index' is specified.",
         OutputsDoc(), RPCArgOptions{.no_type_check = true}},
        {"original_change_index", ArgType::NUM, RPCArg::DefaultText{"not set, detect change automatically"},
         "The 0-based index of the change output on the original transaction. The indicated output will be recycled "
         "into the new change output on the bumped transaction. The remainder after paying the recipients and fees "
         "will be sent to the output script of the original change output. The change output\u2019s amount can "
         "increase if bumping the transaction adds new inputs, otherwise it will decrease. Cannot be used in "
         "combination with the 'outputs' option."},
    };
    if (want_psbt) {
        options.push_back({"psbt_version", ArgType::NUM, RPCArg::Default{2}, "The PSBT version number to use."});
    }
    RPCResults fields;
    if (want_psbt) {
        fields.push_back({ResultType::STR, "psbt", "The base64-encoded unsigned PSBT of the new transaction."});
    } else {
        fields.push_back({ResultType::STR_HEX, "txid", "The id of the new transaction."});
    }
    fields.push_back({ResultType::AMOUNT, "origfee", "The fee of the replaced transaction."});
    fields.push_back({ResultType::AMOUNT, "fee", "The fee of the new transaction."});
    fields.push_back({ResultType::ARR,
                      "errors",
                      "Errors encountered during processing (may be empty).",
                      {{ResultType::STR, "", ""}}});
    return {
        .name = method_name,
        .description =
            "Bumps the fee of a transaction T, replacing it with a new transaction B.\n" +
            std::string{want_psbt ? "Returns a PSBT instead of creating and signing a new transaction.\n" : ""} +
            "A transaction with the given txid must be in the wallet.\nThe command will pay the additional fee by "
            "reducing change outputs or adding inputs when necessary.\nIt may add a new change output if one does "
            "not already exist.\nAll inputs in the original transaction will be included in the replacement "
            "transaction.\nThe command will fail if the wallet or mempool contains a transaction that spends one of "
            "T's outputs.\nBy default, the new fee will be calculated automatically using the estimatesmartfee "
            "RPC.\nThe user can specify a confirmation target for estimatesmartfee.\nAlternatively, the user can "
            "specify a fee rate in " +
            CURRENCY_ATOM +
            "/vB for the new transaction.\nAt a minimum, the new fee rate must be high enough to pay an additional "
            "new relay fee (incrementalfee\nreturned by getnetworkinfo) to enter the node's mempool.\n* WARNING: "
            "before version 0.21, fee_rate was in " +
            CURRENCY_UNIT + "/kvB. As of 0.21, fee_rate is in " + CURRENCY_ATOM + "/vB. *\n",
        .args =
            {
                {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The txid to be bumped"},
                {"options", ArgType::OBJ_NAMED_PARAMS, RPCArg::OPTIONAL, "", options,
                 RPCArgOptions{.oneline_description = "options"}},
            },
        .results = {{ResultType::OBJ, "", "", fields}},
        .examples = "\nBump the fee, get the new transaction's " + std::string{want_psbt ? "psbt" : "txid"} + "\n" +
                    CliUsageExample(method_name, "\"<txid>\""),
        .handler = [want_psbt](const RPCCall& call) { return BumpFee(call, want_psbt); },
    };
}

} // namespace

RPCMethod BumpFeeMethod()
{
    return BumpFeeHelper("bumpfee");
}

RPCMethod PSBTBumpFeeMethod()
{
    return BumpFeeHelper("psbtbumpfee");
}

} // namespace wallet
