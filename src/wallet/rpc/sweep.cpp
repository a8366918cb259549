// Spending all of the wallet's coins, or the ones named, to one or more recipients: sendall.

#include "common/fee_modes.h"
#include "common/messages.h"
#include "interfaces/chain.h"
#include "keys/key_io.h"
#include "policy/fee_rate.h"
#include "policy/policy.h"
#include "rpc/method.h"
#include "rpc/tx_building.h"
#include "util/format.h"
#include "util/sync.h"
#include "wallet/keys/flags.h"
#include "wallet/receive.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/spend.h"
#include "wallet/rpc/util.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/fee_policy.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

#include <set>

namespace wallet {
namespace {

// Starting weight limit for a sweep of a version other than 3. The handler stores it in
// `m_max_tx_weight` and compares it with the estimated signed weight once the inputs are known.
constexpr int MAX_WEIGHT{400000};
/// Version-3 transactions are held to this weight, and a child of an unconfirmed version-3 parent to the second.
constexpr int TRUC_MAX_WEIGHT{40000};
// Replaces the larger limit as soon as one unconfirmed coin goes into a version-3 sweep; nothing
// in this code raises it again afterwards.
constexpr int TRUC_CHILD_MAX_WEIGHT{4000};

/// Refuses an explicit fee rate below what the wallet would pay at least, and an estimate that needs the fallback
/// fee when that is switched off.
void CheckSweepFeeRate(const CWallet& wallet, const CCoinControl& coin_control, const FeeRateChoice& choice)
{
    // An explicit rate is refused, not silently raised. If the caller asks for 1 per vB and the
    // chosen rate comes out as 3, then 3 > 1 and the call fails; an equal rate passes. Without an
    // explicit rate `m_fee_rate` is empty and the test is skipped.
    if (coin_control.m_fee_rate && choice.feerate > *coin_control.m_fee_rate) {
        std::string message{strprintf("Fee rate (%s) is lower than the minimum fee rate setting (%s).",
                                      coin_control.m_fee_rate->ToString(FeeRateFormat::ATOM_PER_VB),
                                      choice.feerate.ToString(FeeRateFormat::ATOM_PER_VB))};
        // Only for this reason do the two settings named below explain the refusal, so the hint is
        // left out for the others.
        if (choice.reason == FeeReason::REQUIRED) {
            message += strprintf("\nConsider modifying -mintxfee (%s) or -minrelaytxfee (%s).",
                                 wallet.m_min_tx_fee.ToString(FeeRateFormat::ATOM_PER_VB),
                                 wallet.chain().relayMinFee().ToString(FeeRateFormat::ATOM_PER_VB));
        }
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, message);
    }
    // This is reached by explicit and estimated rates alike, but it refuses only a choice whose
    // reason is the fallback fee.
    if (choice.reason == FeeReason::FALLBACK && !wallet.m_allow_fallback_fee) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Fee estimation failed. Fallbackfee is disabled. Wait a few blocks "
                                                   "or enable -fallbackfee.");
    }
}

/// Adds up the given inputs after checking that each is the wallet's, unspent and named once. An unconfirmed
/// version-3 parent holds the sweep to the weight of a version-3 child.
CAmount SumGivenInputs(const CWallet& wallet, const CMutableTransaction& tx, CCoinControl& coin_control)
{
    // The spent state, depth and ownership read below must still hold when the coins are reserved,
    // so the caller keeps the lock from before this call until the reservation is made.
    AssertLockHeld(wallet.cs_wallet);
    CAmount total{0};
    std::set<COutPoint> seen;
    for (const CTxIn& input : tx.vin) {
        const COutPoint& outpoint{input.prevout};
        // `insert` reports false for an outpoint already in the set. Without this check a repeated
        // input would add its value to `total` twice, and the outputs would be given money that
        // the inputs do not hold.
        if (!seen.insert(outpoint).second) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     strprintf("Input given twice. UTXO (%s:%d) can only be spent once.",
                                               outpoint.hash.GetHex(), outpoint.n));
        }
        // This comes before the lookup of the parent transaction, so an outpoint that counts as
        // spent gets this message whatever the later checks would say.
        if (wallet.IsSpent(outpoint)) {
            throw JSONRPCErrorObject(
                RPC_INVALID_PARAMETER,
                strprintf("Input not available. UTXO (%s:%d) was already spent.", outpoint.hash.GetHex(), outpoint.n));
        }
        const CWalletTx* wtx{wallet.GetWalletTx(outpoint.hash)};
        // The order of these tests matters: the null test protects the dereference, and the range
        // test protects the indexing. With two outputs in the parent, `n` may be 0 or 1, and 2 is
        // refused here before `vout[2]` is read.
        if (!wtx || outpoint.n >= wtx->GetCanonicalTx()->vout.size() ||
            !wallet.IsMine(wtx->GetCanonicalTx()->vout[outpoint.n])) {
            throw JSONRPCErrorObject(
                RPC_INVALID_PARAMETER,
                strprintf("Input not found. UTXO (%s:%d) is not part of wallet.", outpoint.hash.GetHex(), outpoint.n));
        }
        // A returned value holds the reason why this coin cannot be spent, and its untranslated
        // text becomes the RPC error; an empty result lets the input through.
        if (const auto unspendable{NamedInputUnspendable(wallet, outpoint)}) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, unspendable->untranslated);
        }
        // The version rules bind only at depth 0; a parent at another depth may have any version.
        // Parent and sweep must then both be version 3 or both be something else: a version-2
        // parent under a version-3 sweep throws, and so does the reverse.
        if (wallet.GetTxDepthInMainChain(*wtx) == 0) {
            const uint32_t parent_version{wtx->GetCanonicalTx()->version};
            if (parent_version == 3 && coin_control.m_version != 3) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                         strprintf("Can't spend unconfirmed version 3 pre-selected input with a "
                                                   "version %d tx",
                                                   coin_control.m_version));
            }
            if (coin_control.m_version == 3 && parent_version != 3) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                         strprintf("Can't spend unconfirmed version %d pre-selected input with a "
                                                   "version 3 tx",
                                                   parent_version));
            }
            // The check above has thrown for other parents, so here the parent is version 3 too. A
            // single such input is enough to bring the limit down from 40000 to 4000 for the whole
            // sweep.
            if (coin_control.m_version == 3) coin_control.m_max_tx_weight = TRUC_CHILD_MAX_WEIGHT;
        }
        // The full value is counted; the handler takes the fee off the sum later.
        total += wtx->GetCanonicalTx()->vout[outpoint.n].nValue;
    }
    return total;
}

/// Adds every spendable coin as an input; with `send_max` only those worth more than the fee of spending them.
CAmount AddAllCoins(const CWallet& wallet, CMutableTransaction& tx, CCoinControl& coin_control, const CFeeRate& rate,
                    bool send_max, bool replaceable)
{
    AssertLockHeld(wallet.cs_wallet);
    CAmount total{0};
    // The amount floor is set to 0 so that small coins are listed too, leaving it to `send_max`
    // below to drop them. The depth limits and the reuse setting travel in `coin_control`, so the
    // handler must have filled it before this call.
    for (const COutput& coin : AvailableCoins(wallet, &coin_control, rate, CoinFilterParams{.min_amount = 0}).All()) {
        // At a rate of 10 per vB, an input of 68 vB costs 680: a coin of 600 is left behind, while
        // one of exactly 680 stays in because the comparison is strict. Without `send_max` both
        // are spent, even though the first lowers what the recipients get.
        if (send_max && rate.GetFee(coin.input_vsize) > coin.txout.nValue) continue;
        if (coin.depth == 0 && coin_control.m_version == 3) coin_control.m_max_tx_weight = TRUC_CHILD_MAX_WEIGHT;
        // Both sequence numbers are below the final one, so the locktime stays in force; the lower
        // of the two also signals replaceability under BIP 125. The script is empty because
        // signing comes later.
        tx.vin.emplace_back(coin.outpoint, CScript{},
                            replaceable ? CTxIn::MAX_SEQUENCE_NONFINAL - 1 : CTxIn::MAX_SEQUENCE_NONFINAL);
        total += coin.txout.nValue;
    }
    return total;
}

// Runs sendall in a fixed order: read the options, settle the fee rate, build the transaction with
// zero amounts for the sharing recipients, gather the inputs under the wallet lock, take off the
// fees, divide what is left, reserve the coins, and only then release the lock and sign. The
// outputs depend on the input total and on the estimated size, so the amounts cannot be filled in
// any earlier.
JsonValue SendAllHandler(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // Waits until the wallet has caught up with the chain, so that the coins are judged on current
    // data. It has to stay ahead of the `PaymentLock` below, because the wait must happen without
    // the wallet lock.
    wallet->BlockUntilSyncedToCurrentChain();
    const JsonValue& params{call.request.params};

    // A local object is needed because the next call writes the positional fee arguments into it.
    // From there on the fee settings are read from `options` alone, whichever way the caller gave
    // them.
    JsonValue options{params[4].IsNull() ? JsonValue{JsonValue::Object} : params[4]};
    InterpretFeeEstimationInstructions(params[1], params[2], params[3], options);
    CheckDeprecatedOptionNames(options);

    // Shares go by destination, so that an address written in another case still gets its share.
    JsonValue recipients{JsonValue::Array};
    // Holds distinct destinations, and its size is the divisor when the remainder is shared out.
    std::set<CTxDestination> sharers;
    for (const JsonValue& recipient : params[0].GetArray().GetValues()) {
        if (recipient.IsString()) {
            JsonValue pair{JsonValue::Object};
            // The zero is a placeholder that keeps the output's position; the sharing loop
            // overwrites it. Until then it adds nothing to the sum of the assigned amounts.
            pair.AppendMember(recipient.GetString(), 0);
            recipients.Append(std::move(pair));
            sharers.insert(DecodeDestination(recipient.GetString()));
        } else {
            recipients.Append(recipient);
        }
    }
    // At least one sharer is needed to receive what is left over, and the division by
    // `sharers.size()` further down relies on the set not being empty.
    if (sharers.empty()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Must provide at least one address without a specified amount");
    }

    CCoinControl coin_control;
    // Reused addresses stay untouched when the wallet avoids reuse, as the help promises.
    coin_control.m_avoid_address_reuse = GetAvoidReuseFlag(*wallet, JsonValue{});
    // The minimum is not overridden, so that `CheckSweepFeeRate` can refuse a rate that is too
    // low.
    SetFeeEstimateMode(*wallet, coin_control, options["conf_target"], options["estimate_mode"], options["fee_rate"],
                       /*override_min_feerate=*/false);
    // Zero is accepted and admits unconfirmed coins; only negative depths are refused.
    if (options.HasMember("minconf")) {
        const int min_depth{options["minconf"].GetInt<int>()};
        if (min_depth < 0) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     strprintf("Invalid minconf (minconf cannot be negative): %d", min_depth));
        }
        coin_control.m_min_depth = min_depth;
    }
    if (options.HasMember("maxconf")) {
        // Read after minconf because it is compared with the minimum just stored. A minconf of 6
        // with a maxconf of 3 is refused, while 6 with 6 passes and asks for exactly that depth.
        coin_control.m_max_depth = options["maxconf"].GetInt<int>();
        if (coin_control.m_max_depth < coin_control.m_min_depth) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     strprintf("maxconf can't be lower than minconf: %d < %d", coin_control.m_max_depth,
                                               coin_control.m_min_depth));
        }
    }
    if (options.HasMember("version")) coin_control.m_version = options["version"].GetInt<uint32_t>();
    // This needs the version set just above, and must come before the inputs are gathered, since
    // that step may lower the limit. It also guarantees that the optional holds a value when it is
    // dereferenced in the weight check.
    coin_control.m_max_tx_weight = coin_control.m_version == 3 ? TRUC_MAX_WEIGHT : MAX_WEIGHT;
    // An explicit option wins whether it is true or false; the wallet's own setting counts only
    // when the option is absent.
    const bool replaceable{options.HasMember("replaceable") ? options["replaceable"].GetBool() : wallet->m_wallet_rbf};

    const FeeRateChoice choice{GetMinimumFeeRate(*wallet, coin_control)};
    CheckSweepFeeRate(*wallet, coin_control, choice);
    const CFeeRate& rate{choice.feerate};

    // Named inputs are in `tx` from here on, so `SumGivenInputs` only checks and adds them up.
    // Without "inputs" the transaction starts with none and `AddAllCoins` appends them.
    CMutableTransaction tx{ConstructRawTransaction(options["inputs"], recipients, options["locktime"], replaceable,
                                                   coin_control.m_version)};

    // Held from before the coins are looked at until they are reserved. Both input functions
    // assert `cs_wallet`, and a gap in between would let another payment choose the same coins.
    PaymentLock lock{*wallet};
    const bool send_max{options.HasMember("send_max") && options["send_max"].GetBool()};
    // The presence of the option counts, not its value: even `send_max` set to false is refused
    // together with "inputs".
    if (options.HasMember("inputs") && options.HasMember("send_max")) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Cannot combine send_max with specific inputs.");
    }
    if (options.HasMember("inputs") && (options.HasMember("minconf") || options.HasMember("maxconf"))) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Cannot combine minconf or maxconf with specific inputs.");
    }
    // Only one of the two runs, and either may lower `m_max_tx_weight` as a side effect. The
    // result is the gross value of the inputs, before any fee.
    const CAmount total{options.HasMember("inputs")
                            ? SumGivenInputs(*wallet, tx, coin_control)
                            : AddAllCoins(*wallet, tx, coin_control, rate, send_max, replaceable)};

    // The outpoints are copied once for two later uses: working out the bump fee and locking the
    // coins on request.
    std::vector<COutPoint> spent;
    spent.reserve(tx.vin.size());
    for (const CTxIn& input : tx.vin)
        spent.push_back(input.prevout);

    // Measures the transaction as it would be when signed, so all inputs and outputs must be in
    // place. The sharers' zero amounts do no harm: an amount takes eight bytes whatever its value,
    // so filling it in later leaves the size unchanged. A vsize of -1 means that no size could be
    // worked out.
    const TxSize size{CalculateMaximumSignedTxSize(CTransaction{tx}, wallet.get(), &coin_control)};
    if (size.vsize == -1) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Unable to determine the size of the transaction, the wallet "
                                                   "contains unsolvable descriptors");
    }
    const CAmount fee{rate.GetFee(static_cast<int32_t>(size.vsize))};
    // The extra fee needed to lift unconfirmed parents to the chosen rate, worked out for all
    // inputs together; no result counts as zero.
    const CAmount bump_fee{wallet->chain().calculateCombinedBumpFee(spent, rate).value_or(0)};
    // With inputs of 100000, a rate of 10 per vB, a size of 200 vB and a bump fee of 500, the fee
    // is 2000 and 97500 is left for the outputs.
    const CAmount effective_value{total - fee - bump_fee};

    // What the transaction pays beyond its outputs is the fee and the bump of its parents together.
    if (fee + bump_fee > wallet->m_max_tx_fee) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR,
                                 common::TransactionErrorString(node::TransactionError::MAX_FEE_EXCEEDED).untranslated);
    }
    // Exactly zero is refused as well, since nothing would be left to pay out. The hint about
    // 'send_max' is given only when that option was not already on.
    if (effective_value <= 0) {
        throw JSONRPCErrorObject(RPC_WALLET_INSUFFICIENT_FUNDS,
                                 send_max ? "Total value of UTXO pool too low to pay for transaction, try using lower "
                                            "feerate."
                                          : "Total value of UTXO pool too low to pay for transaction. Try using lower "
                                            "feerate or excluding uneconomic UTXOs with 'send_max' option.");
    }
    if (size.weight > *coin_control.m_max_tx_weight) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Transaction too large.");
    }
    // Only the amounts the caller fixed count here, as the sharers' outputs are still zero.
    CAmount claimed{0};
    for (const CTxOut& output : tx.vout)
        claimed = AddAmountsCapped(claimed, output.nValue);
    // Two tests tell two failures apart. With inputs of 100000 and 97500 left after fees, fixed
    // amounts of 101000 fail here, while 98000 pass here and fail at the test of `remainder`
    // below, where the fees are what is missing.
    if (claimed > total) {
        throw JSONRPCErrorObject(RPC_WALLET_INSUFFICIENT_FUNDS, "Assigned more value to outputs than available funds.");
    }
    const CAmount remainder{effective_value - claimed};
    // A remainder of exactly zero passes this test; the dust check on the sharers' outputs then
    // judges it.
    if (remainder < 0) {
        throw JSONRPCErrorObject(RPC_WALLET_INSUFFICIENT_FUNDS,
                                 "Insufficient funds for fees after creating specified outputs.");
    }

    // Integer division rounds down. If 67499 is left for three sharers, each share is 22499 and 2
    // units stay over; the first sharer gets them and ends up with 22501.
    const CAmount share{remainder / static_cast<CAmount>(sharers.size())};
    bool first_sharer{true};
    // The outputs carry no mark of who shares, so each script is turned back into a destination
    // and looked up in `sharers`.
    for (CTxOut& output : tx.vout) {
        CTxDestination dest;
        ExtractDestination(output.scriptPubKey, dest);
        if (sharers.contains(dest)) {
            output.nValue = share;
            // Without this the units lost in the division would go to the fee. The first sharer is
            // the first in output order, not in the order of the set.
            if (first_sharer) output.nValue += remainder % static_cast<CAmount>(sharers.size());
            first_sharer = false;
            // The check has to follow the assignment, because before it the amount is still the
            // placeholder zero. One share below the threshold fails the whole call.
            if (IsDust(output, wallet->chain().relayDustFee())) {
                throw JSONRPCErrorObject(RPC_WALLET_INSUFFICIENT_FUNDS,
                                         "Dynamically assigned remainder results in dust output.");
            }
        } else if (IsDust(output, wallet->chain().relayDustFee())) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("Specified output amount to %s is below dust "
                                                                      "threshold.",
                                                                      EncodeDestination(dest)));
        }
    }

    // Declared before any coin is locked below. `Keep` is called only after `FinishTransaction`
    // has returned, so an exception on the way leaves it uncalled.
    PaymentCoinLocks locks{*wallet};
    if (options.HasMember("lock_unspents") && options["lock_unspents"].GetBool()) {
        // The locks are requested without persistence, unlike a lock that is to be stored with the
        // wallet.
        for (const COutPoint& outpoint : spent)
            wallet->LockCoin(outpoint, /*persist=*/false);
    }
    // A fixed copy, made now that the inputs and amounts are final; `tx` itself is passed on as
    // mutable for signing.
    const CTransaction chosen{tx};
    locks.Took(chosen);
    // Has to be created before the lock is released, and lives until the handler returns, so it
    // covers the whole of the signing.
    const CoinsReservation reserved{*wallet, chosen};
    // Read under the same lock that chose the coins, so that locking the wallet during signing can
    // be noticed against this value.
    const std::optional<uint64_t> unlock{wallet->CurrentUnlock()};
    lock.Release();
    // Kept in a variable instead of being returned at once, so that `Keep` runs after success and
    // before the handler ends.
    JsonValue reply{FinishTransaction(wallet, options, tx, unlock)};
    locks.Keep();
    return reply;
}

} // namespace

// Describes sendall for the help and argument checks and ties it to `SendAllHandler`. The handler
// reads its parameters by position, so the order in which `args` is filled below is part of the
// contract: recipients at 0, the three fee arguments at 1 to 3, options at 4.
RPCMethod SendAllMethod()
{
    const std::string& a{EXAMPLE_ADDRESSES[0]};
    const std::string& b{EXAMPLE_ADDRESSES[1]};
    const std::string fee_rate_text{"Specify a fee rate in " + CURRENCY_ATOM + "/vB."};
    std::vector<RPCArg> options{
        {"add_to_wallet", ArgType::BOOL, RPCArg::Default{true},
         "When false, returns the serialized transaction without broadcasting or adding it to the wallet"},
        {"fee_rate", ArgType::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"}, fee_rate_text,
         RPCArgOptions{.also_positional = true}},
        {"include_watching", ArgType::BOOL, RPCArg::Default{false}, "(DEPRECATED) No longer used"},
        {"inputs",
         ArgType::ARR,
         RPCArg::Default{JsonValue{JsonValue::Array}},
         "Use exactly the specified inputs to build the transaction. Specifying inputs is incompatible with the "
         "send_max, minconf, and maxconf options.",
         {{"",
           ArgType::OBJ,
           RPCArg::OPTIONAL,
           "",
           {
               {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
               {"vout", ArgType::NUM, RPCArg::REQUIRED, "The output number"},
               {"sequence", ArgType::NUM,
                RPCArg::DefaultText{"depends on the value of the 'replaceable' and 'locktime' arguments"},
                "The sequence number"},
           }}}},
        {"locktime", ArgType::NUM, RPCArg::DefaultText{"locktime close to block height to prevent fee sniping"},
         "Raw locktime. Non-0 value also locktime-activates inputs"},
        {"lock_unspents", ArgType::BOOL, RPCArg::Default{false}, "Lock selected unspent outputs"},
        {"psbt", ArgType::BOOL, RPCArg::DefaultText{"automatic"}, "Always return a PSBT, implies add_to_wallet=false."},
        {"send_max", ArgType::BOOL, RPCArg::Default{false},
         "When true, only use UTXOs that can pay for their own fees to maximize the output amount. When 'false' "
         "(default), no UTXO is left behind. send_max is incompatible with providing specific inputs."},
        {"minconf", ArgType::NUM, RPCArg::Default{0}, "Require inputs with at least this many confirmations."},
        {"maxconf", ArgType::NUM, RPCArg::OPTIONAL, "Require inputs with at most this many confirmations."},
        {"version", ArgType::NUM, RPCArg::Default{2}, "Transaction version"},
    };
    // Appends the shared funding options after sendall's own. The temporary vector lives as long
    // as the loop, so its elements can be moved out.
    for (RPCArg& arg : FundTxDoc())
        options.push_back(std::move(arg));
    std::vector<RPCArg> args{
        {"recipients",
         ArgType::ARR,
         RPCArg::REQUIRED,
         "The sendall destinations. Each address may only appear once.\nOptionally some recipients can be specified "
         "with an amount to perform payments, but at least one address must appear without a specified amount.\n",
         {
             {"address", ArgType::STR, RPCArg::REQUIRED,
              "A quorvane address which receives an equal share of the unspecified amount."},
             {"",
              ArgType::OBJ_USER_KEYS,
              RPCArg::OPTIONAL,
              "",
              {
                  {"address", ArgType::AMOUNT, RPCArg::REQUIRED,
                   "A key-value pair. The key (string) is the quorvane address, the value (float or string) is the "
                   "amount in " +
                       CURRENCY_UNIT},
              }},
         }},
    };
    // These three take positions 1 to 3. An argument added before or among them would shift the
    // options away from `params[4]`.
    for (RPCArg& arg : PositionalFeeArgsDoc())
        args.push_back(std::move(arg));
    // As named parameters, the option fields can also be given by name at the top level, as
    // `fee_rate=1` in the first example shows. "fee_rate" exists as a positional argument too,
    // which is why its option entry is marked `also_positional`.
    args.push_back({"options", ArgType::OBJ_NAMED_PARAMS, RPCArg::OPTIONAL, "", options,
                    RPCArgOptions{.oneline_description = "options"}});
    // The result description is the shared one for `FinishTransaction`, because the handler
    // returns that reply unchanged; a handler that added fields would need its own.
    return {
        .name = "sendall",
        .description = "Spend the value of all (or specific) confirmed UTXOs and unconfirmed change in the wallet to "
                       "one or more recipients.\nUnconfirmed inbound UTXOs and locked UTXOs will not be spent. "
                       "Sendall will respect the avoid_reuse wallet flag.\nIf your wallet contains many small inputs, "
                       "either because it received tiny payments or as a result of accumulating change, consider "
                       "using `send_max` to exclude inputs that are worth less than the fees needed to spend them.\n",
        .args = args,
        .results = FinishedTransactionDoc(),
        .examples =
            "\nSpend all UTXOs from the wallet with a fee rate of 1\u00a0" + CURRENCY_ATOM +
            "/vB using named arguments\n" +
            CliUsageExample("-named sendall", "recipients='[\"" + a + "\"]' fee_rate=1\n") +
            "Spend all UTXOs with a fee rate of 1.1 " + CURRENCY_ATOM + "/vB using positional arguments\n" +
            CliUsageExample("sendall", "'[\"" + a + "\"]' null \"unset\" 1.1\n") +
            "Spend all UTXOs split into equal amounts to two addresses with a fee rate of 1.5 " + CURRENCY_ATOM +
            "/vB using the options argument\n" +
            CliUsageExample("sendall", "'[\"" + a + "\", \"" + b + "\"]' null \"unset\" null '{\"fee_rate\": 1.5}'\n") +
            "Leave dust UTXOs in wallet, spend only UTXOs with positive effective value with a fee rate of 10 " +
            CURRENCY_ATOM + "/vB using the options argument\n" +
            CliUsageExample("sendall",
                            "'[\"" + a + "\"]' null \"unset\" null '{\"fee_rate\": 10, \"send_max\": true}'\n") +
            "Spend all UTXOs with a fee rate of 1.3 " + CURRENCY_ATOM +
            "/vB using named arguments and sending a 0.25 " + CURRENCY_UNIT + " to another recipient\n" +
            CliUsageExample("-named sendall", "recipients='[{\"" + b + "\": 0.25}, \"" + a + "\"]' fee_rate=1.3\n"),
        .handler = SendAllHandler,
    };
}

} // namespace wallet
