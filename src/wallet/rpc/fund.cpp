// Funding a transaction from the wallet's coins as a caller's options ask, finishing it as a signed transaction or a
// PSBT, and the three commands built on them: fundrawtransaction, send and walletcreatefundedpsbt.

#include "common/fee_modes.h"
#include "common/hex_forms.h"
#include "common/json_forms.h"
#include "keys/key_io.h"
#include "keys/output_type.h"
#include "policy/fee_rate.h"
#include "psbt/psbt.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "rpc/tx_building.h"
#include "script/descriptor/descriptor.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/random.h"
#include "util/sync.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/spend.h"
#include "wallet/rpc/util.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

namespace wallet {

namespace {

/// The largest weight that a standard transaction may have, and the smallest that a signed input can have: an
/// outpoint, a sequence and an empty script, counted four times, and the byte of an empty witness.
constexpr int64_t MAX_INPUT_WEIGHT{400000};
// The sum is 36 bytes of outpoint, 4 of sequence and 1 for the zero length of the script, so 41 *
// 4 + 1 = 165. ReadInputWeights spells the same 165 out in its error text, so a change here needs
// one there too.
constexpr int64_t MIN_INPUT_WEIGHT{165};
/// Version-3 transactions are held to this weight.
constexpr int TRUC_MAX_WEIGHT{40000};

/// The types of every option that funding accepts; a std::map keeps them in byte order of their names.
const std::map<std::string, ExpectedFieldType>& FundingOptionTypes()
{
    // The table serves the options of all three commands at once, in both spellings. Options that
    // funding itself does not read, such as "psbt", "add_to_wallet" and "locktime", have to be
    // listed as well, because the check that uses this table is strict and other functions read
    // them from the same object. "fee_rate" and "feeRate" carry an empty type, unlike the others;
    // their values are parsed as amounts later.
    static const std::map<std::string, ExpectedFieldType> types{
        {"add_inputs", JsonValue::Bool},
        {"include_unsafe", JsonValue::Bool},
        {"add_to_wallet", JsonValue::Bool},
        {"changeAddress", JsonValue::String},
        {"change_address", JsonValue::String},
        {"changePosition", JsonValue::Number},
        {"change_position", JsonValue::Number},
        {"change_type", JsonValue::String},
        {"includeWatching", JsonValue::Bool},
        {"include_watching", JsonValue::Bool},
        {"inputs", JsonValue::Array},
        {"lockUnspents", JsonValue::Bool},
        {"lock_unspents", JsonValue::Bool},
        {"locktime", JsonValue::Number},
        {"fee_rate", ExpectedFieldType{}},
        {"feeRate", ExpectedFieldType{}},
        {"psbt", JsonValue::Bool},
        {"solving_data", JsonValue::Object},
        {"subtractFeeFromOutputs", JsonValue::Array},
        {"subtract_fee_from_outputs", JsonValue::Array},
        {"replaceable", JsonValue::Bool},
        {"conf_target", JsonValue::Number},
        {"estimate_mode", JsonValue::String},
        {"minconf", JsonValue::Number},
        {"maxconf", JsonValue::Number},
        {"input_weights", JsonValue::Array},
        {"max_tx_weight", JsonValue::Number},
    };
    return types;
}

/// The value of the newer name of an option when it is given, else of the older one.
const JsonValue& EitherName(const JsonValue& options, std::string_view newer, std::string_view older)
{
    // When both names are given, the newer one wins and the older is ignored without an error. The
    // result refers into options, so it must not outlive them.
    return options.HasMember(newer) ? options[newer] : options[older];
}

// Copies the options into coin_control, change_pos and lock_unspents. An option that is left out
// leaves its target as the caller set it, which is how each command supplies its own defaults.
// "solving_data", "input_weights" and "max_tx_weight" are left to FundTransaction, and the list of
// outputs that pay the fee is parsed by the handlers beforehand. A bad value throws, possibly
// after some fields are already written, so coin_control must not be used after a failure.
void ReadFundingOptions(const CWallet& wallet, const JsonValue& options, size_t recipient_count,
                        CCoinControl& coin_control, std::optional<unsigned int>& change_pos, bool& lock_unspents,
                        bool override_min_fee)
{
    // This runs before any option is read, so a wrong type or an unlisted name is refused while
    // coin_control is still untouched.
    CheckObjectFieldTypes(options, FundingOptionTypes(), /*allow_null=*/true, /*strict=*/true);

    // Overrides the default of the command. For example, send with named inputs starts with this
    // flag off, and "add_inputs": true lets the wallet add more coins to them.
    if (options.HasMember("add_inputs")) coin_control.m_allow_other_inputs = options["add_inputs"].GetBool();

    // Remembered beyond the next block, because "change_type" below is refused when an address was
    // given: the address already fixes the type of the change output.
    const bool has_change_address{options.HasMember("changeAddress") || options.HasMember("change_address")};
    if (has_change_address) {
        const CTxDestination dest{
            DecodeDestination(EitherName(options, "change_address", "changeAddress").GetString())};
        if (!IsValidDestination(dest)) {
            throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Change address must be a valid quorvane address");
        }
        coin_control.m_change_dest = dest;
    }
    if (options.HasMember("changePosition") || options.HasMember("change_position")) {
        const int pos{EitherName(options, "change_position", "changePosition").GetInt<int>()};
        // The position equal to the number of recipients is allowed, since the change output makes
        // the list one longer. With 2 recipients, 0, 1 and 2 are accepted, 2 putting the change
        // last, and 3 is refused. Without the option change_pos stays empty and the position is
        // left to the funding code.
        if (pos < 0 || static_cast<size_t>(pos) > recipient_count) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "changePosition out of bounds");
        }
        change_pos = static_cast<unsigned int>(pos);
    }
    if (options.HasMember("change_type")) {
        if (has_change_address) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     "Cannot specify both change address and address type options");
        }
        const std::string& text{options["change_type"].GetString()};
        const std::optional<OutputType> type{ParseOutputType(text)};
        // Parsed into an optional first, so that an unknown name is reported with the text the
        // caller gave and m_change_type is not written.
        if (!type) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Unknown change type '%s'", text));
        coin_control.m_change_type = *type;
    }
    if (options.HasMember("lockUnspents") || options.HasMember("lock_unspents")) {
        lock_unspents = EitherName(options, "lock_unspents", "lockUnspents").GetBool();
    }
    if (options.HasMember("include_unsafe")) coin_control.m_include_unsafe_inputs = options["include_unsafe"].GetBool();
    // "feeRate" is the rate per 1000 virtual bytes, "fee_rate" the one per virtual byte. An
    // explicit "feeRate" excludes the other ways to state a fee, so it is refused together with
    // "fee_rate", "conf_target" or "estimate_mode" rather than one of them silently winning.
    if (options.HasMember("feeRate")) {
        if (options.HasMember("fee_rate")) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Cannot specify both fee_rate (" + CURRENCY_ATOM +
                                                                "/vB) and feeRate (" + CURRENCY_UNIT + "/kvB)");
        }
        if (options.HasMember("conf_target")) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     "Cannot specify both conf_target and feeRate. Please provide either a "
                                     "confirmation target in blocks for automatic fee estimation, or an explicit fee "
                                     "rate.");
        }
        if (options.HasMember("estimate_mode")) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Cannot specify both estimate_mode and feeRate");
        }
        // The size of 1000 turns the amount into a rate: 10000 of the smallest units over 1000
        // virtual bytes is 10 per virtual byte. The override flag is set here whatever
        // override_min_fee says, as that parameter goes to SetFeeEstimateMode alone.
        coin_control.m_fee_rate = CFeeRate{ParseAmountValue(options["feeRate"]), 1000};
        coin_control.m_override_fee_rate = true;
    }
    if (options.HasMember("replaceable")) coin_control.m_signal_rbf = options["replaceable"].GetBool();
    // "minconf" has to be handled before "maxconf", which is compared with the depth stored here.
    if (options.HasMember("minconf")) {
        coin_control.m_min_depth = options["minconf"].GetInt<int>();
        if (coin_control.m_min_depth < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Negative minconf");
    }
    if (options.HasMember("maxconf")) {
        coin_control.m_max_depth = options["maxconf"].GetInt<int>();
        // Equal bounds are accepted and select a single depth. With "minconf" 6 and "maxconf" 3
        // the call fails and the message shows 3 < 6. If "minconf" was not given, the comparison
        // uses the value that coin_control already held.
        if (coin_control.m_max_depth < coin_control.m_min_depth) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     strprintf("maxconf can't be lower than minconf: %d < %d", coin_control.m_max_depth,
                                               coin_control.m_min_depth));
        }
    }
    // Called whether or not any of the three options is present; missing ones are passed as null
    // values. After a "feeRate" all three are absent, since the checks above refused them, so the
    // rate stored there does not compete with a second one from the caller.
    SetFeeEstimateMode(wallet, coin_control, options["conf_target"], options["estimate_mode"], options["fee_rate"],
                       override_min_fee);
}

/// The elements of a list that may be left out.
const std::vector<JsonValue>& ElementsOf(const JsonValue& list)
{
    // Static, because the function returns a reference: an empty vector local to the call would be
    // gone before the caller's loop began.
    static const std::vector<JsonValue> none;
    return list.IsNull() ? none : list.GetValues();
}

// Collects the keys and scripts that let the wallet estimate the size of inputs it does not own.
// Each of the three lists may be missing. Entries are added with emplace, so a repeated key or
// script has no further effect. The first bad element throws, and what was added before it stays
// in the provider.
void ReadSolvingData(const JsonValue& solving_data, FlatSigningProvider& provider)
{
    for (const JsonValue& text : ElementsOf(solving_data["pubkeys"])) {
        const CPubKey pubkey{ParsePubKeyHex(text.GetString())};
        provider.m_pubkeys.emplace(pubkey.GetID(), pubkey);
        // The witness program of the key is stored as a script too. A P2SH output that wraps it
        // holds just the hash of this script, so the key alone would not be enough to recognise
        // and solve such an input.
        const CScript script{GetScriptForDestination(WitnessV0KeyHash{pubkey})};
        provider.m_scripts.emplace(CScriptID{script}, script);
    }
    for (const JsonValue& text : ElementsOf(solving_data["scripts"])) {
        const std::string& hex{text.GetString()};
        // Checked before decoding, so that bad text is reported to the caller rather than turned
        // into a script. Apart from being hex, the script is not examined here.
        if (!IsHex(hex)) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("'%s' is not hex", hex));
        const std::vector<unsigned char> bytes{ParseHex(hex)};
        const CScript script{bytes.begin(), bytes.end()};
        provider.m_scripts.emplace(CScriptID{script}, script);
    }
    for (const JsonValue& text : ElementsOf(solving_data["descriptors"])) {
        const std::string& desc_text{text.GetString()};
        // Each descriptor gets a provider of its own, which first receives the keys found while
        // parsing and then whatever expansion adds. It is merged into the caller's provider once
        // the descriptor is fully handled.
        FlatSigningProvider desc_provider;
        std::string error;
        // The checksum is mandatory, so a mistyped descriptor is refused instead of yielding other
        // keys. One text can yield several descriptors, which is why the result is looped over; an
        // empty result means failure, with the reason in error.
        const auto descriptors{Parse(desc_text, desc_provider, error, /*require_checksum=*/true)};
        if (descriptors.empty()) {
            throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                     strprintf("Unable to parse descriptor '%s': %s", desc_text, error));
        }
        for (const auto& desc : descriptors) {
            std::vector<CScript> scripts;
            // Expansion is wanted for what it writes to desc_provider, its last argument; the
            // scripts themselves are dropped. The position is fixed at 0, so a ranged descriptor
            // contributes the keys and scripts of its first index and no others.
            desc->Expand(0, desc_provider, scripts, desc_provider);
        }
        provider.Merge(std::move(desc_provider));
    }
}

// Records the weight the caller expects of each listed input, for use instead of one worked out
// from solving data. The caller has already checked that the value is an array, but the fields
// inside its elements are checked here, one by one. An element need not match an input of the
// transaction; this function does not compare them.
void ReadInputWeights(const JsonValue& input_weights, CCoinControl& coin_control)
{
    for (const JsonValue& input : input_weights.GetValues()) {
        const Txid txid{Txid::FromUint256(ParseHashField(input, "txid"))};
        const JsonValue& vout_value{input["vout"]};
        if (!vout_value.IsNumber())
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, missing vout key");
        const int vout{vout_value.GetInt<int>()};
        // The sign is tested before the cast to uint32_t below, which would turn -1 into
        // 4294967295 and so name a quite different output.
        if (vout < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, vout cannot be negative");
        const JsonValue& weight_value{input["weight"]};
        if (!weight_value.IsNumber()) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, missing weight key");
        }
        const int64_t weight{weight_value.GetInt<int64_t>()};
        // Both bounds are inclusive: 165 and 400000 pass, 164 and 400001 are refused. The weight
        // is read as 64 bits, so a large number from the caller reaches these tests instead of
        // failing for its size at 32 bits.
        if (weight < MIN_INPUT_WEIGHT) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     "Invalid parameter, weight cannot be less than 165 (41 bytes (size of outpoint + "
                                     "sequence + empty scriptSig) * 4 (witness scaling factor)) + 1 (empty witness)");
        }
        if (weight > MAX_INPUT_WEIGHT) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     strprintf("Invalid parameter, weight cannot be greater than the maximum standard "
                                               "tx weight of %d",
                                               MAX_INPUT_WEIGHT));
        }
        coin_control.SetInputWeight(COutPoint{txid, static_cast<uint32_t>(vout)}, weight);
    }
}

} // namespace

// Describes the two shapes that an element of the list of outputs may take: an address with its
// amount, or "data" with hex. It is documentation rather than validation, because send and
// walletcreatefundedpsbt mark the argument with no_type_check in order to accept a plain
// dictionary as well. The handlers check the content through NormalizeOutputList and
// ParseRawTransactionOutputs.
std::vector<RPCArg> OutputsDoc()
{
    return {
        {"",
         ArgType::OBJ_USER_KEYS,
         RPCArg::OPTIONAL,
         "",
         {
             {"address", ArgType::AMOUNT, RPCArg::REQUIRED,
              "A key-value pair. The key (string) is the quorvane address,\nthe value (float or string) is the amount "
              "in " +
                  CURRENCY_UNIT},
         }},
        {"",
         ArgType::OBJ,
         RPCArg::OPTIONAL,
         "",
         {
             {"data", ArgType::STR_HEX, RPCArg::REQUIRED,
              "A key-value pair. The key must be \"data\", the value is hex-encoded data that becomes a part of an "
              "OP_RETURN output"},
         }},
    };
}

// The options that all three commands append at the end of their own lists through Concatenated.
// "conf_target" and "estimate_mode" are flagged also_positional since send offers the same names
// as positional arguments, see PositionalFeeArgsDoc. "fee_rate" is not here: each command already
// has it in its own list, and adding it would document it twice.
std::vector<RPCArg> FundTxDoc()
{
    return {
        {"conf_target", ArgType::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"}, "Confirmation target in blocks",
         RPCArgOptions{.also_positional = true}},
        {"estimate_mode", ArgType::STR, RPCArg::Default{"unset"}, EstimateModeText(),
         RPCArgOptions{.also_positional = true}},
        {"replaceable", ArgType::BOOL, RPCArg::DefaultText{"wallet default"},
         "Marks this transaction as ZQP125-replaceable.\nAllows this transaction to be replaced by a transaction with "
         "higher fees"},
        {"solving_data",
         ArgType::OBJ,
         RPCArg::OPTIONAL,
         "Keys and scripts needed for producing a final transaction with a dummy signature.\nUsed for fee estimation "
         "during coin selection.",
         {
             {"pubkeys",
              ArgType::ARR,
              RPCArg::Default{JsonValue{JsonValue::Array}},
              "Public keys involved in this transaction.",
              {{"pubkey", ArgType::STR_HEX, RPCArg::OPTIONAL, "A public key"}}},
             {"scripts",
              ArgType::ARR,
              RPCArg::Default{JsonValue{JsonValue::Array}},
              "Scripts involved in this transaction.",
              {{"script", ArgType::STR_HEX, RPCArg::OPTIONAL, "A script"}}},
             {"descriptors",
              ArgType::ARR,
              RPCArg::Default{JsonValue{JsonValue::Array}},
              "Descriptors that provide solving data for this transaction.",
              {{"descriptor", ArgType::STR, RPCArg::OPTIONAL, "A descriptor"}}},
         }},
    };
}

// Shared by the option and the positional argument, so that the help of send describes the modes
// in the same words in both places.
std::string EstimateModeText()
{
    return "The fee estimate mode, must be one of (case insensitive):\n" +
           FeeModesDetail("economical mode is used if the transaction is replaceable;\notherwise, conservative mode "
                          "is used");
}

// The order matters: send places these right after "outputs", and SendHandler reads them by index
// as params[1], params[2] and params[3]. Swapping two entries, or adding one, would shift what the
// handler receives.
std::vector<RPCArg> PositionalFeeArgsDoc()
{
    return {
        {"conf_target", ArgType::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"}, "Confirmation target in blocks"},
        {"estimate_mode", ArgType::STR, RPCArg::Default{"unset"}, EstimateModeText()},
        {"fee_rate", ArgType::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "Specify a fee rate in " + CURRENCY_ATOM + "/vB."},
    };
}

// Mirrors the reply that FinishTransaction builds, so the two have to change together. "complete"
// is the one field that is present in every reply; "txid" appears when the signatures are
// complete, "hex" when such a transaction was not committed, and "psbt" in the cases listed there.
RPCResults FinishedTransactionDoc()
{
    return {{ResultType::OBJ,
             "",
             "",
             {
                 {ResultType::BOOL, "complete", "If the transaction has a complete set of signatures"},
                 {ResultType::STR_HEX, "txid", RPCResult::OPTIONAL,
                  "The transaction id for the send. Only 1 transaction is created regardless of the number of "
                  "addresses."},
                 {ResultType::STR_HEX, "hex", RPCResult::OPTIONAL,
                  "If add_to_wallet is false, the hex-encoded raw transaction with signature(s)"},
                 {ResultType::STR, "psbt", RPCResult::OPTIONAL,
                  "If more signatures are needed, or if add_to_wallet is false, the base64-encoded (partially) "
                  "signed transaction"},
             }}};
}

// The common path of the three commands. It reads the options into coin_control, limits the
// weight, checks the inputs that the caller named, and hands over to the overload that selects
// coins. The transaction carries the inputs, version and lock time, while its outputs must come as
// recipients. Every failure is thrown as an RPC error, so a returned result is always a funded
// transaction.
CreatedTransactionResult FundTransaction(CWallet& wallet, const CMutableTransaction& tx,
                                         const std::vector<CRecipient>& recipients, const JsonValue& options,
                                         CCoinControl& coin_control, bool override_min_fee)
{
    // The handlers turn the outputs into recipients and clear them before calling. Outputs left
    // here would be a mistake in the program, not in the request, so this is not reported as an
    // invalid parameter.
    CheckNonFatal(tx.vout.empty());

    std::optional<unsigned int> change_pos;
    bool lock_unspents{false};
    // Null options occur for fundrawtransaction, whose second argument may be omitted; the other
    // two handlers replace null with an empty object. In that case no fee mode is read either, and
    // coin_control keeps its defaults.
    if (!options.IsNull()) {
        ReadFundingOptions(wallet, options, recipients.size(), coin_control, change_pos, lock_unspents,
                           override_min_fee);
    }
    // These three come after ReadFundingOptions because its strict check has by then confirmed
    // that each has the expected type. Options that have a member cannot be null, so that check
    // has run whenever one of these branches is taken.
    if (options.HasMember("solving_data")) ReadSolvingData(options["solving_data"], coin_control.m_external_provider);
    if (options.HasMember("input_weights")) ReadInputWeights(options["input_weights"], coin_control);
    if (options.HasMember("max_tx_weight")) coin_control.m_max_tx_weight = options["max_tx_weight"].GetInt<int>();
    // A limit that is missing or too high is lowered without an error, while a stricter one is
    // kept. For version 3, a "max_tx_weight" of 100000 becomes 40000 and one of 30000 stays; for
    // other versions the caller's value is passed on as it is.
    if (tx.version == 3 && (!coin_control.m_max_tx_weight || *coin_control.m_max_tx_weight > TRUC_MAX_WEIGHT)) {
        coin_control.m_max_tx_weight = TRUC_MAX_WEIGHT;
    }
    // Tested after the options are read, so a call that has both a bad option and no outputs
    // reports the option.
    if (recipients.empty()) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "TX must have at least one output");
    {
        // The lock covers just this check and is released before funding, unless the caller holds
        // it as well. walletcreatefundedpsbt does hold cs_wallet around the whole call, so this
        // relies on the mutex being recursive.
        LOCK(wallet.cs_wallet);
        // At this point tx.vin holds the caller's own inputs and none chosen by the wallet.
        // Refusing an unusable one here names the actual problem before any coins are selected
        // around it.
        for (const CTxIn& input : tx.vin) {
            if (const auto unspendable{NamedInputUnspendable(wallet, input.prevout)}) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, unspendable->untranslated);
            }
        }
    }

    // Funding works on a copy, so nothing it changes there reaches the caller's object.
    // SendHandler depends on that: it later looks at m_change_dest to learn whether the caller
    // named a change address.
    CCoinControl funding_control{coin_control};
    // This is the overload that takes change_pos and lock_unspents; it selects the coins and adds
    // the change. Its failures concern the wallet and not the form of the request, hence the
    // different error code below.
    auto funded{FundTransaction(wallet, tx, recipients, change_pos, lock_unspents, funding_control)};
    if (!funded) throw JSONRPCErrorObject(RPC_WALLET_ERROR, ResultErrorText(funded).untranslated);
    return *funded;
}

// Sets the lock time if the caller left it open, signs through a PSBT, and then either commits the
// transaction or returns it. An incomplete set of signatures is not an error: the reply then
// carries the PSBT for other signers. SendHandler takes an exception from here to mean that no
// payment was made, so steps that may fail belong before the commit.
JsonValue FinishTransaction(const std::shared_ptr<CWallet>& wallet, const JsonValue& options, CMutableTransaction& tx,
                            std::optional<uint64_t> unlock)
{
    // Both accepted sequences leave the lock time in force, the second one also signalling that
    // the transaction may be replaced. A single input with another value, say a relative lock of
    // 10 blocks, means that the caller has arranged the timing, and the lock time is then left
    // alone.
    const bool lock_time_in_force{std::all_of(tx.vin.begin(), tx.vin.end(), [](const CTxIn& input) {
        return input.nSequence == CTxIn::MAX_SEQUENCE_NONFINAL || input.nSequence == CTxIn::SEQUENCE_FINAL - 2;
    })};
    // An explicit "locktime" counts as the caller's choice even when the sequences would allow the
    // wallet to choose. The result is needed a second time below, where CommitPayment is told who
    // chose.
    const LockTimeChoice lock_time{!options.HasMember("locktime") && lock_time_in_force ? LockTimeChoice::WALLET
                                                                                        : LockTimeChoice::CALLER};
    if (lock_time == LockTimeChoice::WALLET) {
        // Hash and height are read under a single hold of the lock, so they describe the same
        // block. This has to precede the PSBT, because signatures commit to the lock time and
        // changing it later would invalidate them.
        LOCK(wallet->cs_wallet);
        FastRandomContext rng;
        SetAntiFeeSnipingLockTime(tx, rng, wallet->chain(), wallet->GetLastBlockHash(), wallet->GetLastBlockHeight());
    }

    PartiallySignedTransaction psbt{tx, /*version=*/2};
    bool complete{true};
    // A pass without signing, which puts the derivation paths into the PSBT for whoever may have
    // to sign next. The signing pass below does not ask for them again. The value left in complete
    // is overwritten later.
    wallet->FillPSBT(psbt, PSBTFillOptions{.sign = false, .finalize = true, .zqp32_derivs = true}, complete);
    std::string signer_failure;
    // The signing pass. If it fails, signer_failure may hold a more detailed reason, which is
    // passed on with the error. Signing fewer inputs than needed is not reported here but shows in
    // the finalizing step.
    if (const auto error{wallet->FillPSBT(
            psbt,
            PSBTFillOptions{.sign = true, .finalize = true, .zqp32_derivs = false, .signer_failure = &signer_failure},
            complete)}) {
        ThrowPsbtError(*error, signer_failure);
    }
    // The wallet may have been locked since the coins were chosen, even between two of its key managers.
    EnsureWalletStillUnlocked(*wallet, unlock);
    CMutableTransaction final_tx;
    // This result replaces what the passes above stored: the transaction is complete only if a
    // final form can be extracted from the whole PSBT. When it is false, final_tx must not be
    // used.
    complete = FinalizeAndExtractPSBT(psbt, final_tx);

    // "psbt": true wins over "add_to_wallet": a complete transaction is then returned and not
    // committed, even if "add_to_wallet" is also true.
    const bool psbt_asked{options.HasMember("psbt") && options["psbt"].GetBool()};
    const bool add_to_wallet{!options.HasMember("add_to_wallet") || options["add_to_wallet"].GetBool()};
    JsonValue reply{JsonValue::Object};
    // With default options and all signatures the reply has just "txid" and "complete". With
    // "add_to_wallet" false it has "psbt", "txid", "hex" and "complete". With signatures missing
    // it has "psbt" and "complete", whatever the options say, and nothing is stored.
    if (psbt_asked || !complete || !add_to_wallet) reply.SetMember("psbt", EncodePsbtBase64(psbt));
    if (complete) {
        const CTransactionRef signed_tx{MakeTransactionRef(std::move(final_tx))};
        if (add_to_wallet && !psbt_asked) {
            // The coins were chosen under an earlier hold of the lock; a block may have spent one since.
            LOCK(wallet->cs_wallet);
            // Commits under the lock taken above and can still refuse, in which case the error is
            // thrown and no reply is made. The reported id is read from the transaction that
            // CommitPayment returns rather than from signed_tx.
            const auto committed{CommitPayment(*wallet, signed_tx, lock_time, std::nullopt, std::nullopt, {})};
            if (!committed) throw JSONRPCErrorObject(RPC_WALLET_ERROR, committed.error().untranslated);
            reply.SetMember("txid", (*committed)->GetHash().GetHex());
        } else {
            // The id is reported here as well, though the transaction is neither in the wallet nor
            // sent; the caller has to broadcast the hex.
            reply.SetMember("txid", signed_tx->GetHash().GetHex());
            reply.SetMember("hex", EncodeHexTx(*signed_tx));
        }
    }
    reply.SetMember("complete", complete);
    return reply;
}

namespace {

// Takes the decoded transaction apart: its outputs become recipients and its inputs stay as inputs
// the caller named, then both go to FundTransaction. Nothing is signed or committed, and unlike
// the other two handlers this one holds no coins after funding except those that "lockUnspents"
// asks for.
JsonValue FundRawTransactionHandler(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    const JsonValue& params{call.request.params};

    CMutableTransaction tx;
    // Without "iswitness" both flags are true and both encodings are tried. True leaves just the
    // witness form and false just the plain one. DecodeHexTx takes the plain flag first, so the
    // order of the last two arguments is the reverse of these lines.
    const bool try_witness{params[2].IsNull() || params[2].GetBool()};
    const bool try_no_witness{params[2].IsNull() || !params[2].GetBool()};
    if (!DecodeHexTx(tx, params[0].GetString(), try_no_witness, try_witness)) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "TX decode failed");
    }
    const JsonValue options{params[1]};

    std::vector<std::pair<CTxDestination, CAmount>> outputs;
    // Recipients keep the order of the outputs, so an index in "subtractFeeFromOutputs" means the
    // same output as in the caller's transaction. The amounts come from raw bytes and may hold any
    // 64-bit value, negative ones included, hence the range check on each.
    for (const CTxOut& output : tx.vout) {
        if (!MoneyRange(output.nValue)) throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Amount out of range");
        CTxDestination dest;
        ExtractDestination(output.scriptPubKey, dest);
        outputs.emplace_back(dest, output.nValue);
    }
    // A raw transaction has no keys to name its outputs by, as the other two commands do, so this
    // list tells the parser just how many outputs there are.
    const std::vector<std::string> placeholders(tx.vout.size(), "dummy");
    const std::set<int> subtract_fee{ParseSubtractFeeFromOutputs(options["subtractFeeFromOutputs"], placeholders)};
    const std::vector<CRecipient> recipients{MakeRecipientList(outputs, subtract_fee)};

    CCoinControl coin_control;
    // Coins may be added here even when the transaction already has inputs, whereas send and
    // walletcreatefundedpsbt stop adding them as soon as inputs are named. "add_inputs" can still
    // turn this off.
    coin_control.m_allow_other_inputs = true;
    // Done after the recipients were built from these outputs, and needed because FundTransaction
    // insists on an empty list.
    tx.vout.clear();
    // Waits until the wallet has caught up with the chain, so that coins spent or received in
    // blocks already connected are seen when inputs are chosen. It is called before any wallet
    // lock is taken here.
    wallet->BlockUntilSyncedToCurrentChain();
    const CreatedTransactionResult funded{
        FundTransaction(*wallet, tx, recipients, options, coin_control, /*override_min_fee=*/true)};

    JsonValue reply{JsonValue::Object};
    reply.AppendMember("hex", EncodeHexTx(*funded.tx));
    reply.AppendMember("fee", ValueFromAmount(funded.fee));
    // A missing change output becomes -1, since 0 is a valid position.
    reply.AppendMember("changepos", funded.change_pos ? static_cast<int>(*funded.change_pos) : -1);
    return reply;
}

// Works in three stages: it prepares recipients and inputs from the arguments, funds the
// transaction under the payment lock, and signs and commits it outside that lock. The reservation,
// the coin locks and the noted unlock state bridge the gap between the last two stages. If
// finishing fails, the change address the wallet chose is taken back.
JsonValue SendHandler(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    const JsonValue& params{call.request.params};

    // A copy that can be changed, because the positional fee arguments are handed over together
    // with it. From here on the fee settings are read from the options alone.
    JsonValue options{params[4].IsNull() ? JsonValue{JsonValue::Object} : params[4]};
    InterpretFeeEstimationInstructions(params[1], params[2], params[3], options);
    CheckDeprecatedOptionNames(options);
    // Needed before the raw transaction is built, as it influences the sequences of the named
    // inputs. FundTransaction reads the same option again for coin selection.
    const bool replaceable{options.HasMember("replaceable") ? options["replaceable"].GetBool() : wallet->m_wallet_rbf};

    // The argument may be a list or a dictionary. The normalized object has one key per output,
    // and the order of these keys is what the fee indices and the recipients both refer to.
    const JsonValue outputs{NormalizeOutputList(params[0])};
    const std::set<int> subtract_fee{
        ParseSubtractFeeFromOutputs(options["subtract_fee_from_outputs"], outputs.GetKeys())};
    const std::vector<CRecipient> recipients{MakeRecipientList(ParseRawTransactionOutputs(outputs), subtract_fee)};

    CCoinControl coin_control;
    // The version is given to coin selection and to the raw transaction below, so that the limits
    // applied while choosing coins are those of the transaction being built.
    coin_control.m_version = call.ArgValue<unsigned>("version");
    // The outputs built here are cleared again a few lines below; what remains is the inputs with
    // their sequences, the lock time and the version.
    CMutableTransaction tx{ConstructRawTransaction(options["inputs"], params[0], options["locktime"], replaceable,
                                                   coin_control.m_version)};
    // Naming inputs means that exactly those are spent, unless "add_inputs" overrides it in
    // ReadFundingOptions.
    coin_control.m_allow_other_inputs = tx.vin.empty();
    if (options.HasMember("max_tx_weight")) coin_control.m_max_tx_weight = options["max_tx_weight"].GetInt<int>();
    CheckInputWeightsPlacement(options["inputs"], options);
    tx.vout.clear();

    wallet->BlockUntilSyncedToCurrentChain();
    CMutableTransaction funded_tx;
    // Declared outside the next block on purpose. The payment lock ends with that block, while
    // these must last through signing and the commit.
    std::optional<CoinsReservation> reserved;
    std::optional<uint64_t> unlock;
    std::optional<PaymentCoinLocks> locks;
    std::optional<CScript> change;
    {
        // Coins are chosen and reserved under one hold of this lock, so there is no moment between
        // the two in which another payment could pick the same coins.
        const PaymentLock lock{*wallet};
        // Created before funding, which may lock coins if the caller asked for "lock_unspents",
        // and told afterwards which transaction was funded. It lives outside the block so that
        // Keep can be called once the payment is through.
        locks.emplace(*wallet);
        const CreatedTransactionResult funded{
            FundTransaction(*wallet, tx, recipients, options, coin_control, /*override_min_fee=*/false)};
        locks->Took(*funded.tx);
        funded_tx = CMutableTransaction{*funded.tx};
        // A change address that the caller named may have been given to anyone, and stays handed out.
        if (funded.change_pos && std::holds_alternative<CNoDestination>(coin_control.m_change_dest)) {
            change = funded.tx->vout[*funded.change_pos].scriptPubKey;
        }
        reserved.emplace(*wallet, *funded.tx);
        // Noted while the coins are chosen. FinishTransaction compares it after signing, to detect
        // a wallet that was locked in the meantime.
        unlock = wallet->CurrentUnlock();
    }
    std::optional<JsonValue> reply;
    // Runs without the payment lock; FinishTransaction takes cs_wallet itself for the steps that
    // need it. change is empty if there was no change output or if the caller named its address,
    // and then there is nothing to take back.
    try {
        reply.emplace(FinishTransaction(wallet, options, funded_tx, unlock));
    } catch (...) {
        // Neither stored nor handed to the caller: the payment was not made, and hands out no change address.
        if (change) wallet->TakeBackChangeOfUnmadePayment(*change);
        // The original error goes on to the caller unchanged. Keep is not reached on this path.
        throw;
    }
    // Reached for a committed payment and also for one returned as a PSBT or as hex, since in
    // those cases the caller may still complete or send it.
    locks->Keep();
    return std::move(*reply);
}

// Creates, funds and fills a PSBT but never signs, so it needs neither a reservation nor a check
// that the wallet stayed unlocked. Arguments are read by position, 0 for the inputs up to 6 for
// the PSBT version, except the transaction version, which is read by name.
JsonValue WalletCreateFundedPSBTHandler(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    const JsonValue& params{call.request.params};

    JsonValue options{params[3].IsNull() ? JsonValue{JsonValue::Object} : params[3]};
    // The version is checked before funding, so that a refused call leaves no coins locked by "lockUnspents".
    const int psbt_version{params[6].IsNull() ? 2 : params[6].GetInt<int>()};
    if (psbt_version != 0 && psbt_version != 2) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "The PSBT version can only be 2 or 0");
    }

    CCoinControl coin_control;
    coin_control.m_version = call.ArgValue<unsigned>("version");
    // A null value counts as not given, so the wallet's own setting applies in that case as well.
    const bool replaceable{options["replaceable"].IsNull() ? wallet->m_wallet_rbf : options["replaceable"].GetBool()};
    CMutableTransaction tx{
        ConstructRawTransaction(params[0], params[1], params[2], replaceable, coin_control.m_version)};

    const JsonValue outputs{NormalizeOutputList(params[1])};
    const std::set<int> subtract_fee{ParseSubtractFeeFromOutputs(options["subtractFeeFromOutputs"], outputs.GetKeys())};
    const std::vector<CRecipient> recipients{MakeRecipientList(ParseRawTransactionOutputs(outputs), subtract_fee)};
    coin_control.m_allow_other_inputs = tx.vin.empty();
    CheckInputWeightsPlacement(params[0], options);
    // As in send, the recipients now carry the outputs, and the raw transaction keeps its inputs,
    // lock time and version.
    tx.vout.clear();
    std::optional<PaymentCoinLocks> locks;
    // The lambda confines the lock to funding while still letting the result be const. locks is
    // declared outside it, because whether to keep them is decided after the PSBT has been filled.
    const CreatedTransactionResult funded{[&] {
        LOCK(wallet->cs_wallet);
        locks.emplace(*wallet);
        CreatedTransactionResult created{
            FundTransaction(*wallet, tx, recipients, options, coin_control, /*override_min_fee=*/true)};
        locks->Took(*created.tx);
        return created;
    }()};

    PartiallySignedTransaction psbt{CMutableTransaction{*funded.tx}, static_cast<uint32_t>(psbt_version)};
    bool complete{true};
    const bool derivations{params[4].IsNull() || params[4].GetBool()};
    // With signing off, this adds what the wallet knows about the inputs and outputs, and the
    // derivation paths unless the caller declined them. complete is required by the call but not
    // reported. An error throws before Keep is reached.
    if (const auto error{wallet->FillPSBT(
            psbt, PSBTFillOptions{.sign = false, .finalize = true, .zqp32_derivs = derivations}, complete)}) {
        ThrowPsbtError(*error);
    }

    JsonValue reply{JsonValue::Object};
    reply.AppendMember("psbt", EncodePsbtBase64(psbt));
    reply.AppendMember("fee", ValueFromAmount(funded.fee));
    reply.AppendMember("changepos", funded.change_pos ? static_cast<int>(*funded.change_pos) : -1);
    // Placed after the steps that may throw, so the coin locks are kept for a caller who is about
    // to receive the PSBT.
    locks->Keep();
    return reply;
}

// Begins in mid-sentence because the help texts put the option's name in front of it, which is
// "changeAddress" in the older commands and "change_address" in send.
const std::string CHANGE_TYPE_TEXT_END{" is not specified. Options are " + FormatAllOutputTypes() + "."};
const std::string INCLUDE_UNSAFE_TEXT{
    "Include inputs that are not safe to spend (unconfirmed transactions from outside keys and unconfirmed "
    "replacement transactions).\nWarning: the resulting transaction may become invalid if one of the unsafe inputs "
    "disappears.\nIf that happens, you will need to fund the transaction with different inputs and republish it."};
const std::string MAX_TX_WEIGHT_TEXT{
    "The maximum acceptable transaction weight.\nTransaction building will fail if this can not be satisfied."};
const std::string SUBTRACT_FEE_LINES{
    "The fee will be equally deducted from the amount of each specified output.\nThose recipients will receive less "
    "quorvanes than you enter in their corresponding amount field.\nIf no outputs are specified here, the sender pays "
    "the fee."};
const std::string FEE_RATE_TEXT{"Specify a fee rate in " + CURRENCY_ATOM + "/vB."};
const std::string INPUT_WEIGHT_TEXT{
    "The maximum weight for this input, including the weight of the outpoint and sequence number. Note that "
    "signature sizes are not guaranteed to be consistent, so the maximum DER signatures size of 73 bytes should be "
    "used when considering ECDSA signatures.Remember to convert serialized sizes to weight units when necessary."};

/// One input that a caller names, with the weight that the wallet should assume for it.
RPCArg FundingInputDoc(const std::string& sequence_hint)
{
    // The hint is a parameter because the commands place "replaceable" and "locktime" differently:
    // one has the lock time as an argument of its own, while send has both among its options.
    return {
        "",
        ArgType::OBJ,
        RPCArg::OPTIONAL,
        "",
        {
            {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
            {"vout", ArgType::NUM, RPCArg::REQUIRED, "The output number"},
            {"sequence", ArgType::NUM, RPCArg::DefaultText{sequence_hint}, "The sequence number"},
            {"weight", ArgType::NUM, RPCArg::DefaultText{"Calculated from wallet and solving data"}, INPUT_WEIGHT_TEXT},
        }};
}

/// The options that fundrawtransaction and walletcreatefundedpsbt share, from "include_unsafe" to
/// "lockUnspents".
std::vector<RPCArg> LegacyFundingOptions()
{
    // Each caller puts "add_inputs" in front itself, since its default differs: true for
    // fundrawtransaction, dependent on the named inputs for walletcreatefundedpsbt. The names here
    // must also be in FundingOptionTypes, or the strict check would refuse an option that the help
    // offers.
    return {
        {"include_unsafe", ArgType::BOOL, RPCArg::Default{false}, INCLUDE_UNSAFE_TEXT},
        {"minconf", ArgType::NUM, RPCArg::Default{0},
         "If add_inputs is specified, require inputs with at least this many confirmations."},
        {"maxconf", ArgType::NUM, RPCArg::OPTIONAL,
         "If add_inputs is specified, require inputs with at most this many confirmations."},
        {"changeAddress", ArgType::STR, RPCArg::DefaultText{"automatic"}, "The quorvane address to receive the change"},
        {"changePosition", ArgType::NUM, RPCArg::DefaultText{"random"}, "The index of the change output"},
        {"change_type", ArgType::STR, RPCArg::DefaultText{"set by -changetype"},
         "The output type to use. Only valid if changeAddress" + CHANGE_TYPE_TEXT_END},
        {"includeWatching", ArgType::BOOL, RPCArg::Default{false}, "(DEPRECATED) No longer used"},
        {"lockUnspents", ArgType::BOOL, RPCArg::Default{false}, "Lock selected unspent outputs"},
        {"fee_rate", ArgType::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         FEE_RATE_TEXT},
        {"feeRate", ArgType::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "Specify a fee rate in " + CURRENCY_UNIT + "/kvB."},
    };
}

// Indices count the outputs as the caller gave them. With outputs A and B and the change placed at
// position 0, index 0 still means A, although A ends up second in the funded transaction.
RPCArg SubtractFeeFromOutputsDoc(const std::string& first_line)
{
    return {"subtractFeeFromOutputs",
            ArgType::ARR,
            RPCArg::Default{JsonValue{JsonValue::Array}},
            first_line + "\n" + SUBTRACT_FEE_LINES,
            {{"vout_index", ArgType::NUM, RPCArg::OPTIONAL,
              "The zero-based output index, before a change output is added."}}};
}

// Both lists are taken by value, so temporaries are moved in and a named list is copied and stays
// usable. Order is kept and repeated names are not detected, so the lists that are joined must not
// share an option.
std::vector<RPCArg> Concatenated(std::vector<RPCArg> first, std::vector<RPCArg> second)
{
    for (RPCArg& arg : second)
        first.push_back(std::move(arg));
    return first;
}

} // namespace

// Describes the command for the help and for the checking of arguments. FundRawTransactionHandler
// reads "hexstring", "options" and "iswitness" as params[0], params[1] and params[2], so their
// order here is part of its contract.
RPCMethod FundRawTransactionMethod()
{
    std::vector<RPCArg> options{
        Concatenated({{"add_inputs", ArgType::BOOL, RPCArg::Default{true},
                       "For a transaction with existing inputs, automatically include more if they are not enough."}},
                     LegacyFundingOptions())};
    options.push_back(SubtractFeeFromOutputsDoc("The integers."));
    // "input_weights" is documented for this command alone: its inputs arrive inside the hex,
    // which has no place for an expected weight, while the others accept a "weight" next to each
    // named input. The temporary vector lives until the loop ends, so its elements can be moved
    // out.
    for (
        RPCArg& arg : std::vector<RPCArg>{
            {"input_weights",
             ArgType::ARR,
             RPCArg::OPTIONAL,
             "Inputs and their corresponding weights",
             {{"",
               ArgType::OBJ,
               RPCArg::OPTIONAL,
               "",
               {
                   {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
                   {"vout", ArgType::NUM, RPCArg::REQUIRED, "The output index"},
                   {"weight", ArgType::NUM, RPCArg::REQUIRED,
                    "The maximum weight for this input, including the weight of the outpoint and sequence number. Note "
                    "that serialized signature sizes are not guaranteed to be consistent, so the maximum DER signatures "
                    "size of 73 bytes should be used when considering ECDSA signatures.Remember to convert serialized "
                    "sizes to weight units when necessary."},
               }}}},
            {"max_tx_weight", ArgType::NUM, RPCArg::Default{400000}, MAX_TX_WEIGHT_TEXT},
        }) {
        options.push_back(std::move(arg));
    }
    return {
        .name = "fundrawtransaction",
        .description =
            "If the transaction has no inputs, they will be automatically selected to meet its out value.\n"
            "It will add at most one change output to the outputs.\n"
            "No existing outputs will be modified unless \"subtractFeeFromOutputs\" is specified.\n"
            "Note that inputs which were signed may need to be resigned after completion since in/outputs have been "
            "added.\n"
            "The inputs added will not be signed, use signrawtransactionwithkey\n"
            "or signrawtransactionwithwallet for that.\n"
            "All existing inputs must either have their previous output transaction be in the wallet\n"
            "or be in the UTXO set. Solving data must be provided for non-wallet inputs.\n"
            "Note that all inputs selected must be of standard form and P2SH scripts must be\n"
            "in the wallet using importdescriptors (to calculate fees).\n"
            "You can see whether this is the case by checking the \"solvable\" field in the listunspent output.\n"
            "Note that if specifying an exact fee rate, the resulting transaction may have a higher fee rate\n"
            "if the transaction has unconfirmed inputs. This is because the wallet will attempt to make the\n"
            "entire package have the given fee rate, not the resulting transaction.\n",
        .args =
            {
                {"hexstring", ArgType::STR_HEX, RPCArg::REQUIRED, "The hex string of the raw transaction"},
                {"options", ArgType::OBJ_NAMED_PARAMS, RPCArg::OPTIONAL, "", Concatenated(options, FundTxDoc()),
                 RPCArgOptions{.oneline_description = "options"}},
                {"iswitness", ArgType::BOOL, RPCArg::DefaultText{"depends on heuristic tests"},
                 "Whether the transaction hex is a serialized witness transaction.\nIf iswitness is not present, "
                 "heuristic tests will be used in decoding.\nIf true, only witness deserialization will be tried.\nIf "
                 "false, only non-witness deserialization will be tried.\nThis boolean should reflect whether the "
                 "transaction has inputs\n(e.g. fully valid, or on-chain transactions), if known by the caller."},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::STR_HEX, "hex", "The resulting raw transaction (hex-encoded string)"},
                         {ResultType::AMOUNT, "fee", "Fee in " + CURRENCY_UNIT + " the resulting transaction pays"},
                         {ResultType::NUM, "changepos", "The position of the added change output, or -1"},
                     }}},
        .examples = "\nCreate a transaction with no inputs\n" +
                    CliUsageExample("createrawtransaction", "\"[]\" \"{\\\"myaddress\\\":0.01}\"") +
                    "\nAdd sufficient unsigned inputs to meet the output value\n" +
                    CliUsageExample("fundrawtransaction", "\"rawtransactionhex\"") + "\nSign the transaction\n" +
                    CliUsageExample("signrawtransactionwithwallet", "\"fundedtransactionhex\"") +
                    "\nSend the transaction\n" + CliUsageExample("sendrawtransaction", "\"signedtransactionhex\""),
        .handler = FundRawTransactionHandler,
    };
}

// The options use underscores throughout, unlike those of the two older commands, and add the ones
// that FinishTransaction reads: "add_to_wallet", "psbt" and "locktime".
RPCMethod SendMethod()
{
    const std::string& address{EXAMPLE_ADDRESSES[0]};
    std::vector<RPCArg> options{
        {"add_inputs", ArgType::BOOL, RPCArg::DefaultText{"false when \"inputs\" are specified, true otherwise"},
         "Automatically include coins from the wallet to cover the target amount.\n"},
        {"include_unsafe", ArgType::BOOL, RPCArg::Default{false}, INCLUDE_UNSAFE_TEXT},
        {"minconf", ArgType::NUM, RPCArg::Default{0},
         "If add_inputs is specified, require inputs with at least this many confirmations."},
        {"maxconf", ArgType::NUM, RPCArg::OPTIONAL,
         "If add_inputs is specified, require inputs with at most this many confirmations."},
        {"add_to_wallet", ArgType::BOOL, RPCArg::Default{true},
         "When false, returns a serialized transaction which will not be added to the wallet or broadcast"},
        {"change_address", ArgType::STR, RPCArg::DefaultText{"automatic"},
         "The quorvane address to receive the change"},
        {"change_position", ArgType::NUM, RPCArg::DefaultText{"random"}, "The index of the change output"},
        {"change_type", ArgType::STR, RPCArg::DefaultText{"set by -changetype"},
         "The output type to use. Only valid if change_address" + CHANGE_TYPE_TEXT_END},
        {"fee_rate", ArgType::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"}, FEE_RATE_TEXT,
         RPCArgOptions{.also_positional = true}},
        {"include_watching", ArgType::BOOL, RPCArg::Default{false}, "(DEPRECATED) No longer used"},
        {"inputs",
         ArgType::ARR,
         RPCArg::Default{JsonValue{JsonValue::Array}},
         "Specify inputs instead of adding them automatically.",
         {FundingInputDoc("depends on the value of the 'replaceable' and 'locktime' arguments")}},
        {"locktime", ArgType::NUM, RPCArg::DefaultText{"locktime close to block height to prevent fee sniping"},
         "Raw locktime. Non-0 value also locktime-activates inputs"},
        {"lock_unspents", ArgType::BOOL, RPCArg::Default{false}, "Lock selected unspent outputs"},
        {"psbt", ArgType::BOOL, RPCArg::DefaultText{"automatic"}, "Always return a PSBT, implies add_to_wallet=false."},
        {"subtract_fee_from_outputs",
         ArgType::ARR,
         RPCArg::Default{JsonValue{JsonValue::Array}},
         "Outputs to subtract the fee from, specified as integer indices.\n" + SUBTRACT_FEE_LINES,
         {{"vout_index", ArgType::NUM, RPCArg::OPTIONAL,
           "The zero-based output index, before a change output is added."}}},
        {"max_tx_weight", ArgType::NUM, RPCArg::Default{400000}, MAX_TX_WEIGHT_TEXT},
    };
    // Yields "outputs" at position 0 and the fee arguments at 1 to 3; the two calls below add
    // "options" at 4 and "version" at 5. SendHandler reads positions 0 to 4 by index and the
    // version by name.
    std::vector<RPCArg> args{Concatenated(
        {{"outputs", ArgType::ARR, RPCArg::REQUIRED,
          "The outputs specified as key-value pairs.\nEach key may only appear once, i.e. there can only be one 'data' "
          "output, and no address may be duplicated.\nAt least one output of either type must be specified.\nFor "
          "convenience, a dictionary, which holds the key-value pairs directly, is also accepted.",
          OutputsDoc(), RPCArgOptions{.no_type_check = true}}},
        PositionalFeeArgsDoc())};
    args.push_back({"options", ArgType::OBJ_NAMED_PARAMS, RPCArg::OPTIONAL, "", Concatenated(options, FundTxDoc()),
                    RPCArgOptions{.oneline_description = "options"}});
    args.push_back({"version", ArgType::NUM, RPCArg::Default{2}, "Transaction version"});
    // The amount is passed as text so that it appears exactly as written: "0.1" gives the quoted
    // object with the example address and 0.1 after the colon. The lambda refers to a local by
    // reference and is not used beyond this function.
    const auto outputs_arg{[&](const std::string& amount) { return "'{\"" + address + "\": " + amount + "}'"; }};
    return {
        .name = "send",
        .description = "Send a transaction.\n",
        .args = args,
        .results = FinishedTransactionDoc(),
        .examples =
            "\nSend 0.1 " + CURRENCY_UNIT +
            " with a confirmation target of 6 blocks in economical fee estimate mode\n" +
            CliUsageExample("send", outputs_arg("0.1") + " 6 economical\n") + "Send 0.2 " + CURRENCY_UNIT +
            " with a fee rate of 1.1 " + CURRENCY_ATOM + "/vB using positional arguments\n" +
            CliUsageExample("send", outputs_arg("0.2") + " null \"unset\" 1.1\n") + "Send 0.2 " + CURRENCY_UNIT +
            " with a fee rate of 1 " + CURRENCY_ATOM + "/vB using the options argument\n" +
            CliUsageExample("send", outputs_arg("0.2") + " null \"unset\" null '{\"fee_rate\": 1}'\n") + "Send 0.3 " +
            CURRENCY_UNIT + " with a fee rate of 25 " + CURRENCY_ATOM + "/vB using named arguments\n" +
            CliUsageExample("-named send", "outputs=" + outputs_arg("0.3") + " fee_rate=25\n") +
            "Create a transaction that should confirm the next block, with a specific input, and return result "
            "without adding to wallet or broadcasting to the network\n" +
            CliUsageExample("send",
                            outputs_arg("0.1") +
                                " 1 economical null '{\"add_to_wallet\": false, \"inputs\": "
                                "[{\"txid\":\"dfd37bdc6d6d1804fdd2f38f6a37b785b305f78320d226a21b233a6b9c2709e0\", "
                                "\"vout\":1}]}'"),
        .handler = SendHandler,
    };
}

// Seven arguments whose order WalletCreateFundedPSBTHandler relies on. "version" is the
// transaction's version at position 5 and "psbt_version" that of the container at position 6; they
// are independent, although both default to 2.
RPCMethod WalletCreateFundedPSBTMethod()
{
    const std::string& address{EXAMPLE_ADDRESSES[0]};
    std::vector<RPCArg> options{Concatenated(
        {{"add_inputs", ArgType::BOOL, RPCArg::DefaultText{"false when \"inputs\" are specified, true otherwise"},
          "Automatically include coins from the wallet to cover the target amount.\n"}},
        LegacyFundingOptions())};
    options.push_back(SubtractFeeFromOutputsDoc("The outputs to subtract the fee from."));
    // The documented 400000 is the general limit. For a version 3 transaction FundTransaction
    // applies 40000 instead, whether or not this option is given.
    options.push_back({"max_tx_weight", ArgType::NUM, RPCArg::Default{400000}, MAX_TX_WEIGHT_TEXT});
    return {
        .name = "walletcreatefundedpsbt",
        .description = "Creates and funds a transaction in the Partially Signed Transaction format.\nImplements the "
                       "Creator and Updater roles.\nAll existing inputs must either have their previous output "
                       "transaction be in the wallet\nor be in the UTXO set. Solving data must be provided for "
                       "non-wallet inputs.\n",
        .args =
            {
                {"inputs",
                 ArgType::ARR,
                 RPCArg::OPTIONAL,
                 "Leave empty to add inputs automatically. See add_inputs option.",
                 {FundingInputDoc("depends on the value of the 'locktime' and 'options.replaceable' arguments")}},
                {"outputs", ArgType::ARR, RPCArg::REQUIRED,
                 "The outputs specified as key-value pairs.\nEach key may only appear once, i.e. there can only be "
                 "one 'data' output, and no address may be duplicated.\nAt least one output of either type must be "
                 "specified.\nFor compatibility reasons, a dictionary, which holds the key-value pairs directly, is "
                 "also\naccepted as second parameter.",
                 OutputsDoc(), RPCArgOptions{.no_type_check = true}},
                {"locktime", ArgType::NUM, RPCArg::Default{0},
                 "Raw locktime. Non-0 value also locktime-activates inputs"},
                {"options", ArgType::OBJ_NAMED_PARAMS, RPCArg::OPTIONAL, "", Concatenated(options, FundTxDoc()),
                 RPCArgOptions{.oneline_description = "options"}},
                {"zqp32derivs", ArgType::BOOL, RPCArg::Default{true},
                 "Include ZQP 32 derivation paths for public keys if we know them"},
                {"version", ArgType::NUM, RPCArg::Default{2}, "Transaction version"},
                {"psbt_version", ArgType::NUM, RPCArg::Default{2}, "The PSBT version number to use."},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::STR, "psbt", "The resulting raw transaction (base64-encoded string)"},
                         {ResultType::AMOUNT, "fee", "Fee in " + CURRENCY_UNIT + " the resulting transaction pays"},
                         {ResultType::NUM, "changepos", "The position of the added change output, or -1"},
                     }}},
        .examples = "\nCreate a PSBT with automatically picked inputs that sends 0.5 " + CURRENCY_UNIT +
                    " to an address and has a fee rate of 2 zeqn/vB:\n" +
                    CliUsageExample("walletcreatefundedpsbt",
                                    "\"[]\" \"[{\\\"" + address +
                                        "\\\":0.5}]\" 0 \"{\\\"add_inputs\\\":true,\\\"fee_rate\\\":2}\"") +
                    "\nCreate the same PSBT as the above one instead using named arguments:\n" +
                    CliUsageExample("-named walletcreatefundedpsbt",
                                    "outputs=\"[{\\\"" + address + "\\\":0.5}]\" add_inputs=true fee_rate=2"),
        .handler = WalletCreateFundedPSBTHandler,
    };
}

} // namespace wallet
