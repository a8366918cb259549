// The fee and recipient parsing that every spending command shares, and the two commands that pay addresses
// straight from the wallet: sendtoaddress and sendmany.

#include "wallet/rpc/spend.h"

#include "common/fee_modes.h"
#include "interfaces/chain.h"
#include "keys/key_io.h"
#include "policy/fee_rate.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "rpc/tx_building.h"
#include "util/format.h"
#include "util/random.h"
#include "util/sync.h"
#include "wallet/keys/flags.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

#include <algorithm>

namespace wallet {

// Settles the fee in one of two ways. A given fee_rate excludes the target and mode, and returns
// before either is touched. Otherwise the mode and target are each applied if present, and a null
// leaves the matching field of coin_control as it was.
void SetFeeEstimateMode(const CWallet& wallet, CCoinControl& coin_control, const JsonValue& conf_target,
                        const JsonValue& estimate_mode, const JsonValue& fee_rate, bool override_min_feerate)
{
    if (!fee_rate.IsNull()) {
        if (!conf_target.IsNull()) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     "Cannot specify both conf_target and fee_rate. Please provide either a "
                                     "confirmation target in blocks for automatic fee estimation, or an explicit fee "
                                     "rate.");
        }
        // The word unset is the documented default, so callers who pass arguments by position can
        // write it to reach a later fee_rate without a conflict.
        if (!estimate_mode.IsNull() && estimate_mode.GetString() != "unset") {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Cannot specify both estimate_mode and fee_rate");
        }
        // The rate comes in zequin per virtual byte with three decimals, which is zequin per 1000 virtual bytes.
        coin_control.m_fee_rate = CFeeRate{ParseAmountValue(fee_rate, 3), 1000};
        // The flag is raised on request but not cleared here, so a value set earlier by the caller
        // survives. Both sendtoaddress and sendmany pass false.
        if (override_min_feerate) coin_control.m_override_fee_rate = true;
        if (!coin_control.m_signal_rbf) coin_control.m_signal_rbf = true;
        return;
    }
    // Writes the parsed mode straight into coin_control and gives false for a name it does not
    // know.
    if (!estimate_mode.IsNull() && !FeeModeFromString(estimate_mode.GetString(), coin_control.m_fee_mode)) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, InvalidEstimateModeErrorMessage());
    }
    // The upper limit for the target comes from the chain's estimator. A target without a mode is
    // accepted here; InterpretFeeEstimationInstructions is the place that refuses the pair.
    if (!conf_target.IsNull()) {
        coin_control.m_confirm_target = ParseConfTargetArg(conf_target, wallet.chain().estimateMaxBlocks());
    }
}

// Merges fee settings given as arguments into the options object, so that later code has one place
// to read them. A setting given in both places is an error, not a matter of precedence.
void InterpretFeeEstimationInstructions(const JsonValue& conf_target, const JsonValue& estimate_mode,
                                        const JsonValue& fee_rate, JsonValue& options)
{
    // Target and mode are treated as a pair: if options holds either one, neither may be given as
    // an argument. With conf_target 6 in options and economical as an argument, the call fails
    // even though the two do not overlap.
    if (options.HasMember("conf_target") || options.HasMember("estimate_mode")) {
        if (!conf_target.IsNull() || !estimate_mode.IsNull()) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Pass conf_target and estimate_mode either as arguments "
                                                            "or in the options object, but not both");
        }
    } else {
        // Null arguments are stored as well, so after this the presence of a key does not mean
        // that a value was given. Test the value for null instead.
        options.SetMember("conf_target", conf_target);
        options.SetMember("estimate_mode", estimate_mode);
    }
    // Judged apart from the pair above, so the rate may sit in options while the target and mode
    // come as arguments, or the other way round. Whether a rate and a target can be combined is
    // left to SetFeeEstimateMode.
    if (options.HasMember("fee_rate")) {
        if (!fee_rate.IsNull()) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     "Pass the fee_rate either as an argument, or in the options object, but not both");
        }
    } else {
        options.SetMember("fee_rate", fee_rate);
    }
    // Bound after the last change to options, because adding members could leave an earlier
    // reference dangling.
    const JsonValue& mode{options["estimate_mode"]};
    // Runs on the merged values, so the rule is the same for both sources. A target of 6 with no
    // mode or with unset fails, 6 with economical passes, and a mode without a target passes too.
    if (!options["conf_target"].IsNull() && (mode.IsNull() || mode.GetString() == "unset")) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Specify estimate_mode");
    }
}

// Refuses the old spellings with a message naming the new one, so that they are not silently
// passed over. The mere presence of a key is enough, even with a null value.
void CheckDeprecatedOptionNames(const JsonValue& options)
{
    static const std::vector<std::pair<std::string, std::string>> renamed{
        {"feeRate", "Use fee_rate (" + CURRENCY_ATOM + "/vB) instead of feeRate"},
        {"changeAddress", "Use change_address instead of changeAddress"},
        {"changePosition", "Use change_position instead of changePosition"},
        {"lockUnspents", "Use lock_unspents instead of lockUnspents"},
        {"subtractFeeFromOutputs", "Use subtract_fee_from_outputs instead of subtractFeeFromOutputs"},
    };
    // The first match in table order decides the message, so a caller using several old names
    // hears about them one at a time.
    for (const auto& [key, message] : renamed) {
        if (options.HasMember(key)) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, message);
    }
}

// Gathers the weights given with the inputs into options under input_weights. The key is reserved
// for this function, and callers who set it themselves are refused.
void CheckInputWeightsPlacement(const JsonValue& inputs, JsonValue& options)
{
    if (options.HasMember("input_weights")) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Input weights should be specified in inputs rather than in options.");
    }
    // With no inputs, options is left without the key. With inputs but no weights among them, the
    // key is set to an empty array.
    if (inputs.empty()) return;
    JsonValue weights{JsonValue::Array};
    for (const JsonValue& input : inputs.GetValues()) {
        // Copies the whole input and not just its weight, so that the entry still says which input
        // the weight belongs to.
        if (input.HasMember("weight")) weights.Append(input);
    }
    options.SetMember("input_weights", std::move(weights));
}

// Accepts output positions as numbers or as destination strings and returns them all as zero-based
// positions. For destinations A, B, C, the list "C", 0 gives the set 0, 2. An invalid entry
// throws, so a caller does not get part of a list.
std::set<int> ParseSubtractFeeFromOutputs(const JsonValue& instructions, const std::vector<std::string>& destinations)
{
    std::set<int> positions;
    if (instructions.IsNull()) return positions;
    for (const JsonValue& entry : instructions.GetValues()) {
        int pos;
        if (entry.IsString()) {
            // Compares the text exactly as the caller wrote it and takes the first match, so the
            // strings must be spelled the same way in both places.
            const auto found{std::find(destinations.begin(), destinations.end(), entry.GetString())};
            if (found == destinations.end()) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                         strprintf("Invalid parameter 'subtract fee from output', destination %s not "
                                                   "found in tx outputs",
                                                   entry.GetString()));
            }
            pos = static_cast<int>(found - destinations.begin());
        } else if (entry.IsNumber()) {
            pos = entry.GetInt<int>();
        } else {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     strprintf("Invalid parameter 'subtract fee from output', invalid value type: %s",
                                               JsonValueTypeName(entry.Kind())));
        }
        // Names and numbers share one set, so naming A and also giving 0 for the same output is
        // caught as a duplicate. Bad positions throw before they are inserted, so a list of -1, -1
        // is reported as negative and not as duplicated.
        if (positions.contains(pos)) {
            throw JSONRPCErrorObject(
                RPC_INVALID_PARAMETER,
                strprintf("Invalid parameter 'subtract fee from output', duplicated position: %d", pos));
        }
        if (pos < 0) {
            throw JSONRPCErrorObject(
                RPC_INVALID_PARAMETER,
                strprintf("Invalid parameter 'subtract fee from output', negative position: %d", pos));
        }
        // With three destinations, 0 to 2 pass and 3 is refused. The cast keeps the comparison
        // signed.
        if (pos >= static_cast<int>(destinations.size())) {
            throw JSONRPCErrorObject(
                RPC_INVALID_PARAMETER,
                strprintf("Invalid parameter 'subtract fee from output', position too large: %d", pos));
        }
        positions.insert(pos);
    }
    return positions;
}

// Pairs each output with a flag saying whether the fee may come out of it. Positions refer to the
// order of outputs, so this must happen before SendMoney shuffles the recipients.
std::vector<CRecipient> MakeRecipientList(const std::vector<std::pair<CTxDestination, CAmount>>& outputs,
                                          const std::set<int>& positions)
{
    std::vector<CRecipient> recipients;
    recipients.reserve(outputs.size());
    for (size_t i{0}; i < outputs.size(); ++i) {
        // A position past the end of outputs would match nothing and be ignored, which is why the
        // parser above checks the range.
        recipients.push_back({outputs[i].first, outputs[i].second, positions.contains(static_cast<int>(i))});
    }
    return recipients;
}

// The common last step of sendtoaddress and sendmany: check that the wallet can sign, build and
// sign the transaction, commit it, and shape the reply. Recipients are reordered in place, so the
// caller must not rely on their order afterwards.
JsonValue SendMoney(CWallet& wallet, const CCoinControl& coin_control, std::vector<CRecipient>& recipients,
                    std::optional<std::string> comment, std::optional<std::string> comment_to, bool verbose)
{
    // Checked ahead of disabled private keys, so a wallet with both flags gets the message that
    // points to a command it can use.
    if (wallet.IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Error: sendtoaddress and sendmany are not supported for wallets "
                                                   "with external signers; use send instead");
    }
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Error: Private keys are disabled for this wallet");
    }

    // The order of the payments would otherwise tell which output is whose.
    FastRandomContext rng;
    // Safe for fee subtraction, since by now the flag travels inside the recipient and no longer
    // depends on its position.
    std::shuffle(recipients.begin(), recipients.end(), rng);

    // Taken before the unlock check and kept until the function returns, so that checking,
    // building and committing happen under one hold.
    const PaymentLock lock{wallet};
    EnsureWalletIsUnlocked(wallet);
    // Created after the lock and therefore destroyed before it, on the throwing paths as well. It
    // must exist before the transaction is created.
    const ChangeWrittenWithCommit change_with_commit{wallet};
    auto created{CreateTransaction(wallet, recipients, std::nullopt, coin_control, /*sign=*/true)};
    // Whatever stopped the creation, the code returned is the one for insufficient funds; the text
    // carries the actual reason.
    if (!created) throw JSONRPCErrorObject(RPC_WALLET_INSUFFICIENT_FUNDS, ResultErrorText(created).untranslated);
    // Passes the transaction without moving it out of created, which is still needed for the fee
    // reason below. The comments are moved, so they can't be read after this.
    const auto committed{CommitPayment(wallet, created->tx, LockTimeChosenBy(coin_control, *created->tx),
                                       std::move(comment), std::move(comment_to), {})};
    if (!committed) throw JSONRPCErrorObject(RPC_WALLET_ERROR, committed.error().untranslated);
    const CTransactionRef tx{*committed};
    // The reply is a bare string without verbose and an object with it. SendResults documents both
    // shapes and has to change together with this.
    if (!verbose) return tx->GetHash().GetHex();
    JsonValue reply{JsonValue::Object};
    reply.AppendMember("txid", tx->GetHash().GetHex());
    reply.AppendMember("fee_reason", FeeReasonString(created->fee_reason));
    return reply;
}

namespace {

/// A comment argument, kept only when it says something.
std::optional<std::string> CommentFrom(const JsonValue& value)
{
    // An empty string counts as no comment, so a caller passing arguments by position can write
    // one to skip to a later argument.
    if (value.IsNull() || value.GetString().empty()) return std::nullopt;
    return value.GetString();
}

const std::string FEE_RATE_TEXT{"Specify a fee rate in " + CURRENCY_ATOM + "/vB."};
const std::string FEE_REASON_TEXT{"The reason the wallet selected this fee rate (e.g. fee rate estimator, mempool "
                                  "minimum, fallback, or minimum required)."};

// Describes both reply shapes of SendMoney once for the two commands, which differ just in the
// wording for the transaction id.
RPCResults SendResults(const std::string& txid_text)
{
    return {
        {"if verbose is not set or set to false", ResultType::STR_HEX, "txid", txid_text},
        {"if verbose is set to true",
         ResultType::OBJ,
         "",
         "",
         {
             {ResultType::STR_HEX, "txid", txid_text},
             {ResultType::STR, "fee_reason", FEE_REASON_TEXT},
         }},
    };
}

// Gathers the arguments into coin_control and a list with one recipient, then leaves the payment
// to SendMoney. The indexes into params must follow the argument order in SendToAddressMethod.
JsonValue SendToAddress(const RPCCall& call)
{
    const JsonValue& params{call.request.params};
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();

    std::optional<std::string> comment{CommentFrom(params[2])};
    std::optional<std::string> comment_to{CommentFrom(params[3])};

    CCoinControl coin_control;
    // A null argument leaves the field alone, so that the wallet's own default applies.
    if (!params[5].IsNull()) coin_control.m_signal_rbf = params[5].GetBool();
    coin_control.m_avoid_address_reuse = GetAvoidReuseFlag(*wallet, params[8]);
    // Avoiding reuse brings avoiding partial spends with it. The operator can turn that setting on
    // but not off, so with avoid_reuse false it keeps the value it had.
    coin_control.m_avoid_partial_spends |= coin_control.m_avoid_address_reuse;
    // The fee rate is params[9] here but params[8] in sendmany, because only this command has an
    // avoid_reuse argument before it.
    SetFeeEstimateMode(*wallet, coin_control, params[6], params[7], params[9], /*override_min_feerate=*/false);
    // Lets a locked wallet fail before the outputs are parsed. SendMoney checks again under its
    // own lock, as the wallet may have been locked in between.
    EnsureWalletIsUnlocked(*wallet);

    // Wraps the single payment in an object with the address as key, so that it goes through the
    // same output parser as sendmany.
    JsonValue outputs{JsonValue::Object};
    outputs.AppendMember(params[0].GetString(), params[1]);
    std::set<int> subtract_fee;
    // There is one output, so its position is 0. A missing flag and false both leave the set
    // empty, and the sender then pays the fee.
    if (!params[4].IsNull() && params[4].GetBool()) subtract_fee.insert(0);
    std::vector<CRecipient> recipients{MakeRecipientList(ParseRawTransactionOutputs(outputs), subtract_fee)};
    const bool verbose{!params[10].IsNull() && params[10].GetBool()};
    return SendMoney(*wallet, coin_control, recipients, std::move(comment), std::move(comment_to), verbose);
}

// Works like sendtoaddress but takes many outputs from one object. It has no reuse option and no
// comment_to. The minconf argument at params[2] is accepted without being read.
JsonValue SendMany(const RPCCall& call)
{
    const JsonValue& params{call.request.params};
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();

    // Null and the empty string are both allowed. Any other text is refused, so a caller who puts
    // a real value in this place finds out.
    if (!params[0].IsNull() && !params[0].GetString().empty()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Dummy value must be set to \"\"");
    }
    const JsonValue amounts{params[1].GetObject()};
    std::optional<std::string> comment{CommentFrom(params[3])};

    CCoinControl coin_control;
    if (!params[5].IsNull()) coin_control.m_signal_rbf = params[5].GetBool();
    SetFeeEstimateMode(*wallet, coin_control, params[6], params[7], params[8], /*override_min_feerate=*/false);

    // The keys are taken in the object's own order, and the positions found there are applied to
    // the parsed outputs. The two orders must agree, or the fee would be taken from the wrong
    // recipient.
    const std::set<int> subtract_fee{ParseSubtractFeeFromOutputs(params[4], amounts.GetKeys())};
    std::vector<CRecipient> recipients{MakeRecipientList(ParseRawTransactionOutputs(amounts), subtract_fee)};
    const bool verbose{!params[9].IsNull() && params[9].GetBool()};
    return SendMoney(*wallet, coin_control, recipients, std::move(comment), std::nullopt, verbose);
}

} // namespace

// The argument order here is what gives SendToAddress its indexes, from address at 0 to verbose at
// 10. A new argument belongs at the end, otherwise the handler and existing positional calls would
// read the wrong values.
RPCMethod SendToAddressMethod()
{
    const std::string& address{EXAMPLE_ADDRESSES[0]};
    return {
        .name = "sendtoaddress",
        .description = "Send an amount to a given address.\n" + PASSPHRASE_HELP_NOTE,
        .args =
            {
                {"address", ArgType::STR, RPCArg::REQUIRED, "The quorvane address to send to."},
                {"amount", ArgType::AMOUNT, RPCArg::REQUIRED, "The amount in " + CURRENCY_UNIT + " to send. eg 0.1"},
                {"comment", ArgType::STR, RPCArg::OPTIONAL,
                 "A comment used to store what the transaction is for.\nThis is not part of the transaction, just "
                 "kept in your wallet."},
                {"comment_to", ArgType::STR, RPCArg::OPTIONAL,
                 "A comment to store the name of the person or organization\nto which you're sending the "
                 "transaction. This is not part of the \ntransaction, just kept in your wallet."},
                {"subtractfeefromamount", ArgType::BOOL, RPCArg::Default{false},
                 "The fee will be deducted from the amount being sent.\nThe recipient will receive less quorvanes "
                 "than you enter in the amount field."},
                {"replaceable", ArgType::BOOL, RPCArg::DefaultText{"wallet default"},
                 "Signal that this transaction can be replaced by a transaction (ZQP 125)"},
                {"conf_target", ArgType::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"},
                 "Confirmation target in blocks"},
                {"estimate_mode", ArgType::STR, RPCArg::Default{"unset"}, EstimateModeText()},
                {"avoid_reuse", ArgType::BOOL, RPCArg::Default{true},
                 "(only available if avoid_reuse wallet flag is set) Avoid spending from dirty addresses; addresses "
                 "are considered\ndirty if they have previously been used in a transaction. If true, this also "
                 "activates avoidpartialspends, grouping outputs by their addresses."},
                {"fee_rate", ArgType::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
                 FEE_RATE_TEXT},
                {"verbose", ArgType::BOOL, RPCArg::Default{false},
                 "If true, return extra information about the transaction."},
            },
        .results = SendResults("The transaction id."),
        .examples =
            "\nSend 0.1 " + CURRENCY_UNIT + "\n" + CliUsageExample("sendtoaddress", "\"" + address + "\" 0.1") +
            "\nSend 0.1 " + CURRENCY_UNIT +
            " with a confirmation target of 6 blocks in economical fee estimate mode using positional arguments\n" +
            CliUsageExample("sendtoaddress",
                            "\"" + address + "\" 0.1 \"donation\" \"city library\" false true 6 economical") +
            "\nSend 0.1 " + CURRENCY_UNIT + " with a fee rate of 1.1 " + CURRENCY_ATOM +
            "/vB, subtract fee from amount, ZQP125-replaceable, using positional arguments\n" +
            CliUsageExample("sendtoaddress",
                            "\"" + address + "\" 0.1 \"supplies\" \"shop\" true true null \"unset\" null 1.1") +
            "\nSend 0.2 " + CURRENCY_UNIT +
            " with a confirmation target of 6 blocks in economical fee estimate mode using named arguments\n" +
            CliUsageExample("-named sendtoaddress",
                            "address=\"" + address + "\" amount=0.2 conf_target=6 estimate_mode=\"economical\"") +
            "\nSend 0.5 " + CURRENCY_UNIT + " with a fee rate of 25 " + CURRENCY_ATOM + "/vB using named arguments\n" +
            CliUsageExample("-named sendtoaddress", "address=\"" + address + "\" amount=0.5 fee_rate=25") +
            CliUsageExample("-named sendtoaddress",
                            "address=\"" + address +
                                "\" amount=0.5 fee_rate=25 subtractfeefromamount=false replaceable=true "
                                "avoid_reuse=false comment=\"invoice 12\" comment_to=\"Ada\" verbose=true"),
        .handler = SendToAddress,
    };
}

// Sets the indexes used by SendMany, from dummy at 0 to verbose at 9. The two placeholders, dummy
// and minconf, keep the later arguments at their positions and so cannot be dropped without
// shifting the rest.
RPCMethod SendManyMethod()
{
    const std::string& a{EXAMPLE_ADDRESSES[0]};
    const std::string& b{EXAMPLE_ADDRESSES[1]};
    // Holds the first two arguments for the shell: an empty dummy, then the amounts object. The
    // inner quotes carry a backslash so that they survive the outer pair. The JSON-RPC example
    // builds its own text because it needs no such escaping.
    const std::string cli_amounts{"\"\" \"{\\\"" + a + "\\\":0.01,\\\"" + b + "\\\":0.02}\""};
    const std::string txid_text{
        "The transaction id for the send. Only 1 transaction is created regardless of\nthe number of addresses."};
    return {
        .name = "sendmany",
        .description =
            "Send multiple times. Amounts are double-precision floating point numbers." + PASSPHRASE_HELP_NOTE,
        .args =
            {
                {"dummy", ArgType::STR, RPCArg::Default{"\"\""}, "Must be set to \"\" for backwards compatibility.",
                 RPCArgOptions{.oneline_description = "\"\"", .placeholder = true}},
                {"amounts",
                 ArgType::OBJ_USER_KEYS,
                 RPCArg::REQUIRED,
                 "The addresses and amounts",
                 {
                     {"address", ArgType::AMOUNT, RPCArg::REQUIRED,
                      "The quorvane address is the key, the numeric amount (can be string) in " + CURRENCY_UNIT +
                          " is the value"},
                 }},
                {"minconf", ArgType::NUM, RPCArg::OPTIONAL, "Ignored dummy value", RPCArgOptions{.placeholder = true}},
                {"comment", ArgType::STR, RPCArg::OPTIONAL, "A comment"},
                {"subtractfeefrom",
                 ArgType::ARR,
                 RPCArg::OPTIONAL,
                 "The addresses.\nThe fee will be equally deducted from the amount of each selected address.\nThose "
                 "recipients will receive less quorvanes than you enter in their corresponding amount field.\nIf no "
                 "addresses are specified here, the sender pays the fee.",
                 {
                     {"address", ArgType::STR, RPCArg::OPTIONAL, "Subtract fee from this address"},
                 }},
                {"replaceable", ArgType::BOOL, RPCArg::DefaultText{"wallet default"},
                 "Signal that this transaction can be replaced by a transaction (ZQP 125)"},
                {"conf_target", ArgType::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"},
                 "Confirmation target in blocks"},
                {"estimate_mode", ArgType::STR, RPCArg::Default{"unset"}, EstimateModeText()},
                {"fee_rate", ArgType::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
                 FEE_RATE_TEXT},
                {"verbose", ArgType::BOOL, RPCArg::Default{false},
                 "If true, return extra information about the transaction."},
            },
        .results = SendResults(txid_text),
        .examples = "\nSend two amounts to two different addresses:\n" + CliUsageExample("sendmany", cli_amounts) +
                    "\nSend two amounts to two different addresses setting the confirmation and comment:\n" +
                    CliUsageExample("sendmany", cli_amounts + " 6 \"testing\"") +
                    "\nSend two amounts to two different addresses, subtract fee from amount:\n" +
                    CliUsageExample("sendmany", cli_amounts + " 1 \"\" \"[\\\"" + a + "\\\",\\\"" + b + "\\\"]\"") +
                    "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("sendmany", "\"\", {\"" + a + "\":0.01,\"" + b + "\":0.02}, 6, \"testing\""),
        .handler = SendMany,
    };
}

} // namespace wallet
