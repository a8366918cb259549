// Building a wallet transaction: fees, coin selection, change, inputs, lock time, signing and the final checks.

#include "wallet/spend/spend.h"

#include "coins/coin.h"
#include "common/args.h"
#include "common/messages.h"
#include "consensus/weight.h"
#include "interfaces/chain.h"
#include "policy/policy.h"
#include "primitives/replaceability.h"
#include "script/script.h"
#include "serialize/integers.h"
#include "serialize/serialize.h"
#include "util/check.h"
#include "util/money_text.h"
#include "util/random.h"
#include "util/time.h"
#include "wallet/db/database.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/fee_policy.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <limits>

namespace wallet {
namespace {

/// The fee of a payment that spends the chosen coins and every other coin worth spending at its rate, with no change:
/// the most that the balance can pay comes out of it. A chosen coin is spent whatever it is worth, so its fee counts
/// always. Each coin's fee includes what lifts its unconfirmed ancestors to the rate.
CAmount FeeOfSpendingEverything(const CoinsResult& preset_inputs, const CoinsResult& available_coins,
                                CAmount not_input_fees)
{
    // Fees not tied to any input start the sum, so the result is a whole transaction's fee, not
    // just that of its inputs.
    CAmount fee{not_input_fees};
    for (const COutput& coin : preset_inputs.All())
        fee += coin.GetFee();
    for (const COutput& coin : available_coins.All()) {
        // A coin that costs more to spend than it holds would lower what can be paid. With an
        // amount of 500 and a fee of 680 its effective value is -180, so it is left out.
        if (coin.GetEffectiveValue() > 0) fee += coin.GetFee();
    }
    return fee;
}

/// The smallest weight cap that a caller may ask for.
constexpr int MIN_STANDARD_TX_WEIGHT{260};
/// The virtual bytes of a transaction without its inputs and outputs, less the output count.
constexpr int TX_OVERHEAD_BYTES{10};
/// The size assumed for spending change that the wallet cannot size itself.
constexpr int DUMMY_CHANGE_SPEND_SIZE{91};
/// How old the tip may be for a lock time at its height.
constexpr int64_t MAX_ANTI_FEE_SNIPING_TIP_AGE{8 * 60 * 60};

// The default argument is evaluated where the helper is called, so the message names the check
// that failed and not this function. The failure goes back as an ordinary error result.
util::Result<CreatedTransactionResult>
InternalBug(std::string_view what, const std::source_location& location = std::source_location::current())
{
    return util::Error{Untranslated(FormatInternalBugMessage(what, location))};
}

// Summed afresh after each adjustment of the outputs, so that the fee is derived from the
// transaction as it stands and not from a running figure.
CAmount OutputValue(const CMutableTransaction& tx)
{
    CAmount total{0};
    for (const CTxOut& txout : tx.vout) {
        total += txout.nValue;
    }
    return total;
}

/// Inputs that the caller placed come first, in the order placed.
struct SelectionPositionOrder {
    const CCoinControl& coin_control;

    bool operator()(const std::shared_ptr<COutput>& a, const std::shared_ptr<COutput>& b) const
    {
        const auto a_pos{coin_control.GetSelectionPos(a->outpoint)};
        const auto b_pos{coin_control.GetSelectionPos(b->outpoint)};
        // An input without a position never goes first. Two such inputs count as equal, and the
        // stable sort then leaves them in their shuffled order.
        if (!a_pos) return false;
        return !b_pos || *a_pos < *b_pos;
    }
};

} // namespace

// Expects amounts that are not negative. The result sticks at MAX_MONEY + 1 once the range is
// left: MAX_MONEY plus 5 gives MAX_MONEY + 1, and so does every later addition to it.
CAmount AddAmountsCapped(CAmount total, CAmount amount)
{
    constexpr CAmount past_the_range{MAX_MONEY + 1};
    // Tested before adding, so both operands are at most MAX_MONEY when they are summed and the
    // sum cannot overflow.
    if (total >= past_the_range || amount >= past_the_range) return past_the_range;
    return std::min(total + amount, past_the_range);
}

size_t RecipientOutputSize(const CRecipient& recipient)
{
    const CScript script{GetScriptForDestination(recipient.dest)};
    // Eight bytes hold the amount, followed by the script's length prefix and the script. A
    // 22-byte script gives 8 + 1 + 22 = 31.
    return 8 + CompactSizeLength(script.size()) + script.size();
}

bool IsRecipientDust(const CRecipient& recipient, const CFeeRate& dust_relay_fee)
{
    return IsDust(CTxOut{recipient.amount, GetScriptForDestination(recipient.dest)}, dust_relay_fee);
}

bool IsCurrentForAntiFeeSniping(interfaces::Chain& chain, const uint256& block_hash)
{
    if (chain.isInitialBlockDownload()) return false;
    int64_t block_time;
    // The block must be known to the chain: `block_time` has no value until this lookup fills it
    // in, so a miss must not reach the comparison below.
    CheckNonFatal(chain.findBlock(block_hash, interfaces::FoundBlock().time(block_time)));
    return block_time >= GetTimeSeconds() - MAX_ANTI_FEE_SNIPING_TIP_AGE;
}

// `block_hash` and `block_height` must describe the same block. The transaction needs its inputs
// in place with their sequences already set, since both are asserted here.
void SetAntiFeeSnipingLockTime(CMutableTransaction& tx, FastRandomContext& rng, interfaces::Chain& chain,
                               const uint256& block_hash, int block_height)
{
    Assert(!tx.vin.empty());
    // The node judges the transaction against its own tip, which is below the wallet's block while the wallet has
    // still to hear of blocks that left the chain: a lock time above that tip would not be final there.
    const int height{std::min(block_height, chain.getHeight().value_or(0))};
    // Age is judged by the wallet's block, even where the node's lower height is the one used.
    // Zero means no lock at all.
    if (!IsCurrentForAntiFeeSniping(chain, block_hash)) {
        tx.nLockTime = 0;
    } else {
        // A lock time at the tip keeps a miner from gaining by rewriting recent blocks; sometimes a lower one hides
        // transactions that were delayed on their way to the node.
        tx.nLockTime = height;
        // One draw in ten steps back by 0 to 99 blocks. The clamp matters on a short chain: at
        // height 50 a draw of 80 would give -30, and becomes 0.
        if (rng.UniformBelow(10) == 0) {
            tx.nLockTime = std::max(0, height - rng.UniformBelow(100));
        }
    }
    // Values from the threshold upwards are read as timestamps instead of block heights.
    Assert(tx.nLockTime < LOCKTIME_THRESHOLD);
    Assert(tx.nLockTime <= static_cast<uint32_t>(block_height));
    for (const CTxIn& txin : tx.vin) {
        // A lock time is ignored when every input has the final sequence. The stricter check after
        // this one admits just the two defaults that `CreateAttempt` assigns, so a transaction
        // with sequences from the caller must not be passed in.
        Assert(txin.nSequence != CTxIn::SEQUENCE_FINAL);
        Assert(txin.nSequence == CTxIn::MAX_SEQUENCE_NONFINAL || txin.nSequence == MAX_REPLACEABLE_SEQUENCE);
    }
}

namespace {

/// One attempt, signed when its fee is at most `sign_up_to_fee`, and never without one.
util::Result<CreatedTransactionResult> CreateAttempt(CWallet& wallet, const std::vector<CRecipient>& recipients,
                                                     std::optional<unsigned int> change_pos,
                                                     const CCoinControl& coin_control,
                                                     std::optional<CAmount> sign_up_to_fee)
{
    // The caller holds the wallet lock for the whole attempt, so the coins, the change address and
    // the last processed block are read under one lock. `recipients` must not be empty, because
    // the average payment below divides by its size.
    AssertLockHeld(wallet.cs_wallet);
    interfaces::Chain& chain{wallet.chain()};

    FastRandomContext rng;
    CMutableTransaction tx;
    tx.version = coin_control.m_version;
    CoinSelectionParams params{rng};
    params.m_avoid_partial_spends = coin_control.m_avoid_partial_spends;
    params.m_include_unsafe_inputs = coin_control.m_include_unsafe_inputs;
    params.m_version = coin_control.m_version;
    params.m_max_tx_weight = coin_control.m_max_tx_weight.value_or(MAX_STANDARD_TX_WEIGHT);
    // Both bounds are allowed. An absent cap skips the check and leaves the standard maximum in
    // force.
    if (coin_control.m_max_tx_weight && (*coin_control.m_max_tx_weight < MIN_STANDARD_TX_WEIGHT ||
                                         *coin_control.m_max_tx_weight > MAX_STANDARD_TX_WEIGHT)) {
        return util::Error{strprintf(Translate("Maximum transaction weight must be between %d and %d"),
                                     MIN_STANDARD_TX_WEIGHT, MAX_STANDARD_TX_WEIGHT)};
    }
    params.m_long_term_feerate = wallet.m_consolidate_feerate;
    // Grows by each recipient's output in the loop below; change is sized separately. Two
    // recipients with 31-byte outputs give 10 + 1 + 62 = 73.
    params.m_tx_base_size = TX_OVERHEAD_BYTES + CompactSizeLength(recipients.size());

    const OutputType change_type{wallet.TransactionChangeType(
        coin_control.m_change_type ? coin_control.m_change_type : wallet.m_change_type, recipients)};
    ReservedDestination reserved_change{&wallet, change_type};

    CAmount recipients_sum{0};
    unsigned int outputs_to_subtract_fee_from{0};
    for (const CRecipient& recipient : recipients) {
        // This tests the amount as requested. Where the recipient also pays the fee, the reduced
        // amount is tested again after the deduction.
        if (IsRecipientDust(recipient, chain.relayDustFee())) {
            return util::Error{Translate("Transaction amount too small")};
        }
        params.m_tx_base_size += RecipientOutputSize(recipient);
        // Capping keeps a long list of large payments from overflowing the sum.
        recipients_sum = AddAmountsCapped(recipients_sum, recipient.amount);
        // A single flagged recipient switches the whole selection to this mode; the count is the
        // divisor when the fee is shared out.
        if (recipient.subtract_fee_from_amount) {
            ++outputs_to_subtract_fee_from;
            params.m_subtract_fee_outputs = true;
        }
    }

    CScript change_script;
    bilingual_str change_error;
    CTxDestination change_dest{coin_control.m_change_dest};
    if (IsValidDestination(change_dest)) {
        change_script = GetScriptForDestination(change_dest);
    } else {
        // The address is only kept if the transaction is made: see `KeepDestination` below.
        const auto reserved{SayingWhenTheDiskIsFull(
            wallet.GetDatabase(), Translate("the transaction was not made, and the wallet is as it was."),
            [&] { return reserved_change.GetReservedDestination(true); })};
        if (reserved) {
            change_dest = *reserved;
            change_script = GetScriptForDestination(change_dest);
        } else {
            // Not fatal yet, since the selection may turn out to need no change. The message is
            // kept and returned only if a change output was placed.
            change_error = Translate("Transaction needs a change address, but we can't generate it.") +
                           Untranslated(" ") + reserved.error();
        }
        // The destination is valid exactly when the script is filled in; the later test for a
        // missing change address looks at the script alone.
        CheckNonFatal(IsValidDestination(change_dest) != change_script.empty());
    }

    // The amount can be zero because it takes the same eight bytes whatever its value, so the size
    // is already right.
    const CTxOut change_prototype{0, change_script};
    params.m_change_output_size = static_cast<int>(GetSerializeSize(change_prototype));
    const int change_spend_size{CalculateMaximumSignedInputSize(change_prototype, &wallet)};
    params.m_change_spend_size = change_spend_size == -1 ? DUMMY_CHANGE_SPEND_SIZE : change_spend_size;

    params.m_discard_feerate = GetDiscardRate(wallet);
    const FeeRateChoice fee_choice{GetMinimumFeeRate(wallet, coin_control)};
    params.m_effective_feerate = fee_choice.feerate;
    // The returned rate exceeds the requested one only when the floor replaced it. Asking for 1
    // with a floor of 3 yields 3 and ends here with an error, so the caller's rate is not raised
    // silently.
    if (coin_control.m_fee_rate && params.m_effective_feerate > *coin_control.m_fee_rate) {
        bilingual_str message{strprintf(Translate("Fee rate (%s) is lower than the minimum fee rate setting (%s)."),
                                        coin_control.m_fee_rate->ToString(FeeRateFormat::ATOM_PER_VB),
                                        params.m_effective_feerate.ToString(FeeRateFormat::ATOM_PER_VB))};
        if (fee_choice.reason == FeeReason::REQUIRED) {
            message += strprintf(Translate("\nConsider modifying %s (%s) or %s (%s)."), "-mintxfee",
                                 wallet.m_min_tx_fee.ToString(FeeRateFormat::ATOM_PER_VB), "-minrelaytxfee",
                                 chain.relayMinFee().ToString(FeeRateFormat::ATOM_PER_VB));
        }
        return util::Error{message};
    }
    // This also catches the zero rate that `GetMinimumFeeRate` returns early when there is neither
    // an estimate nor a fallback.
    if (fee_choice.reason == FeeReason::FALLBACK && !wallet.m_allow_fallback_fee) {
        return util::Error{
            strprintf(Translate("Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable %s."),
                      "-fallbackfee")};
    }

    // Creating change is priced at the rate of this transaction, spending it later at the discard
    // rate. With a 31-byte output at 10 per byte and a 68-byte spend at 3, the parts are 310 and
    // 204, and the change cost is 514.
    params.m_change_fee = params.m_effective_feerate.GetFee(params.m_change_output_size);
    const CAmount change_spend_fee{params.m_discard_feerate.GetFee(params.m_change_spend_size)};
    params.m_change_cost = change_spend_fee + params.m_change_fee;
    // The target is drawn from the average payment. The cast keeps the division signed.
    params.m_change_target =
        GenerateChangeTarget(recipients_sum / static_cast<CAmount>(recipients.size()), params.m_change_fee, rng);
    // Change must be worth more than its own later spending fee, hence the added 1: a spending fee
    // of 204 asks for at least 205, or the dust threshold if that is higher.
    params.m_min_viable_change =
        std::max(change_spend_fee + 1, GetDustThreshold(change_prototype, params.m_discard_feerate));

    // When recipients bear the fee, the target is the bare sum of the payments and the fee is
    // taken from the outputs at the end. Otherwise payments of 100000 with 73 bytes at 10 per byte
    // make a target of 100730.
    const CAmount not_input_fees{
        params.m_subtract_fee_outputs ? 0 : params.m_effective_feerate.GetFee(params.m_tx_base_size)};
    const CAmount selection_target{recipients_sum + not_input_fees};
    // A zero target gives selection no reason to pick a coin, and a transaction needs at least one
    // input. A chosen input satisfies that by itself.
    if (selection_target == 0 && !coin_control.HasSelected()) {
        return util::Error{Translate(
            "Transaction requires one destination of non-zero value, a non-zero feerate, or a pre-selected input")};
    }

    CoinsResult preset_inputs;
    if (coin_control.HasSelected()) {
        auto fetched{FetchSelectedInputs(wallet, coin_control, params)};
        if (!fetched) return util::Error{fetched.error()};
        preset_inputs = std::move(*fetched);
        // The mempool holds a child of an unconfirmed version-3 parent to this weight, whatever else it spends.
        if (SpendsUnconfirmedTrucParent(wallet, coin_control) && params.m_max_tx_weight > TRUC_CHILD_WEIGHT_LIMIT) {
            params.m_max_tx_weight = TRUC_CHILD_WEIGHT_LIMIT;
        }
    }
    CoinsResult available_coins;
    // Without this permission the set stays empty, and the chosen inputs have to cover the target
    // alone.
    if (coin_control.m_allow_other_inputs) {
        available_coins = AvailableCoins(wallet, &coin_control, params.m_effective_feerate, CoinFilterParams{});
    }

    auto selection{SelectCoins(wallet, available_coins, preset_inputs, selection_target, coin_control, params)};
    if (!selection) {
        // A specific message from selection takes precedence; the checks below only work out a
        // reason when it gave none.
        if (HasErrorMessage(selection)) return util::Error{selection.error()};
        // Compares face values, so here the payments cannot be met even with no fee.
        if (preset_inputs.GetTotalAmount() + available_coins.GetTotalAmount() < recipients_sum) {
            return util::Error{Translate("Insufficient funds")};
        }
        // An effective total must exist wherever there are coins. The zero used in its place below
        // stands for an empty set only.
        Assert(!preset_inputs.Size() || preset_inputs.GetEffectiveTotalAmount().has_value());
        Assert(!available_coins.Size() || available_coins.GetEffectiveTotalAmount().has_value());
        const CAmount effective_total{preset_inputs.GetEffectiveTotalAmount().value_or(0) +
                                      available_coins.GetEffectiveTotalAmount().value_or(0)};
        // The face value was enough, so it is the cost of spending the coins that breaks the
        // payment. The message quotes the fee for spending everything worthwhile.
        if (effective_total < selection_target) {
            return util::Error{
                strprintf(Translate("The total exceeds your balance when the %s transaction fee is included."),
                          FormatAmount(FeeOfSpendingEverything(preset_inputs, available_coins, not_input_fees)))};
        }
        return util::Error{Translate("Insufficient funds")};
    }
    const SelectionResult& result{*selection};

    tx.vout.reserve(recipients.size() + 1);
    // Outputs follow the order of the recipients; the fee deduction below relies on it to match
    // each output to its recipient.
    for (const CRecipient& recipient : recipients) {
        tx.vout.emplace_back(recipient.amount, GetScriptForDestination(recipient.dest));
    }

    // Zero means that the excess is too small for an output of its own, and it stays in the fee.
    const CAmount change_amount{result.GetChange(params.m_min_viable_change, params.m_change_fee)};
    std::optional<unsigned int> change_position;
    if (change_amount > 0) {
        const size_t recipient_outputs{tx.vout.size()};
        // Change may go before, between or after the payments, so two recipients allow positions
        // 0, 1 and 2. A position from the caller is held to the same range.
        if (!change_pos) {
            change_position = static_cast<unsigned int>(rng.UniformBelow(recipient_outputs + 1));
        } else if (*change_pos > recipient_outputs) {
            return util::Error{Translate("Transaction change output index out of range")};
        } else {
            change_position = *change_pos;
        }
        tx.vout.insert(tx.vout.begin() + *change_position, CTxOut{change_amount, change_script});
    }

    std::vector<std::shared_ptr<COutput>> inputs{result.GetShuffledInputVector()};
    // Without positions from the caller the shuffled order stands.
    if (coin_control.HasSelected() && coin_control.SelectionCount() > 0) {
        std::stable_sort(inputs.begin(), inputs.end(), SelectionPositionOrder{coin_control});
    }
    bool anti_fee_sniping{true};
    // Both defaults are below the final sequence, so the lock time set afterwards takes effect
    // whichever one is used.
    const uint32_t default_sequence{coin_control.m_signal_rbf.value_or(wallet.m_wallet_rbf)
                                        ? MAX_REPLACEABLE_SEQUENCE
                                        : CTxIn::MAX_SEQUENCE_NONFINAL};
    for (const auto& coin : inputs) {
        const std::optional<uint32_t> sequence{coin_control.GetSequence(coin->outpoint)};
        // A caller's sequence may carry a relative lock that the lock time must not undo.
        if (sequence) anti_fee_sniping = false;
        tx.vin.emplace_back(coin->outpoint, CScript{}, sequence.value_or(default_sequence));
        const auto [script_sig, script_witness] = coin_control.GetScripts(coin->outpoint);
        if (script_sig) tx.vin.back().scriptSig = *script_sig;
        if (script_witness) tx.vin.back().scriptWitness = *script_witness;
    }

    // Presence counts, not value: an explicit 0 also turns off the automatic lock time.
    if (coin_control.m_locktime) {
        tx.nLockTime = *coin_control.m_locktime;
        anti_fee_sniping = false;
    }
    if (anti_fee_sniping) {
        Assert(wallet.m_last_block_processed_height >= 0);
        SetAntiFeeSnipingLockTime(tx, rng, chain, wallet.m_last_block_processed, wallet.m_last_block_processed_height);
    }

    // Measured with inputs, change and sequences in place but before signing, using the largest
    // signatures expected. The fee then covers the signed transaction.
    const TxSize tx_size{CalculateMaximumSignedTxSize(CTransaction{tx}, &wallet, &coin_control)};
    if (tx_size.vsize == -1) return util::Error{Translate("Missing solving data for estimating transaction size")};
    const int vsize{static_cast<int>(tx_size.vsize)};

    // The bump fees pay for unconfirmed ancestors on top of this transaction's own size.
    const CAmount fee_needed{params.m_effective_feerate.GetFee(vsize) + result.GetTotalBumpFees()};
    CAmount fee_paid{result.GetSelectedValue() - OutputValue(tx)};
    if (fee_paid < 0) return InternalBug("Fee paid < 0");

    // Any overpayment goes back into the change. With 100000 selected, 60000 paid and 39200 in
    // change, the fee is 800; if 770 is needed, change becomes 39230. The amount's width is fixed,
    // so the size and the needed fee stay the same.
    if (change_position && fee_needed < fee_paid) {
        tx.vout[*change_position].nValue += fee_paid - fee_needed;
        fee_paid = result.GetSelectedValue() - OutputValue(tx);
        if (fee_needed != fee_paid) return InternalBug("Change adjustment: Fee needed != fee paid");
    }

    if (params.m_subtract_fee_outputs) {
        // What is still missing, or a surplus when negative, shared out evenly; the first payer takes the remainder.
        const CAmount to_reduce{fee_needed - fee_paid};
        size_t index{0};
        bool first{true};
        for (const CRecipient& recipient : recipients) {
            // Steps over the change output, which belongs to no recipient. With change at 1, two
            // recipients map to outputs 0 and 2.
            if (change_position && index == *change_position) ++index;
            CTxOut& txout{tx.vout[index]};
            if (recipient.subtract_fee_from_amount) {
                txout.nValue -= to_reduce / outputs_to_subtract_fee_from;
                if (first) {
                    txout.nValue -= to_reduce % outputs_to_subtract_fee_from;
                    first = false;
                }
                if (IsDust(txout, chain.relayDustFee())) {
                    // A negative amount is dust as well, so it is told apart here to say that the
                    // payment could not even cover its share.
                    if (txout.nValue < 0)
                        return util::Error{Translate("The transaction amount is too small to pay the fee")};
                    return util::Error{
                        Translate("The transaction amount is too small to send after the fee has been deducted")};
                }
            }
            ++index;
        }
        fee_paid = result.GetSelectedValue() - OutputValue(tx);
        if (fee_needed != fee_paid) return InternalBug("SFFO: Fee needed != fee paid");
    } else if (fee_needed > fee_paid) {
        return InternalBug("Fee needed > fee paid");
    }

    // Reached only when change is really needed; a transaction without change succeeds even if no
    // address could be reserved.
    if (change_script.empty() && change_position) return util::Error{change_error};

    // An absent limit means no signing. The fee is final by now, and no output changes after this
    // point, which would invalidate the signatures.
    const bool sign{sign_up_to_fee && fee_paid <= *sign_up_to_fee};
    if (sign && !wallet.SignTransaction(tx)) return util::Error{Translate("Signing transaction failed")};

    const CTransactionRef final_tx{MakeTransactionRef(std::move(tx))};
    // An unsigned transaction lacks its signatures, so its estimated maximum weight is used to
    // keep the check meaningful.
    const int64_t weight{sign ? GetTransactionWeight(*final_tx) : tx_size.weight};
    if (weight > params.m_max_tx_weight.value_or(MAX_STANDARD_TX_WEIGHT)) {
        return util::Error{Translate("Transaction too large")};
    }

    if (fee_paid > wallet.m_max_tx_fee) {
        return util::Error{common::TransactionErrorString(node::TransactionError::MAX_FEE_EXCEEDED)};
    }

    if (gArgs.GetBoolArg("-walletrejectlongchains", DEFAULT_WALLET_REJECT_LONG_CHAINS)) {
        if (auto limits{chain.checkChainLimits(final_tx)}; !limits) return util::Error{limits.error()};
    }

    // Placed after the last check that can fail, so that no failed attempt uses up a change
    // address.
    reserved_change.KeepDestination();
    wallet.WalletLogPrintf("Coin Selection: Algorithm:%s, Waste Metric Score:%d\n", GetAlgorithmName(result.GetAlgo()),
                           result.GetWaste());
    wallet.WalletLogPrintf("Fee Calculation: Fee:%d Bytes:%u, Source: %s\n", fee_paid, vsize,
                           FeeReasonString(fee_choice.reason));
    return CreatedTransactionResult{final_tx, fee_paid, fee_choice.reason, change_position};
}

} // namespace

// Makes a single attempt, without trying grouped coins. Signing is requested through the largest
// possible limit, which every fee meets. The caller must already hold the wallet lock.
util::Result<CreatedTransactionResult> CreateTransactionInternal(CWallet& wallet,
                                                                 const std::vector<CRecipient>& recipients,
                                                                 std::optional<unsigned int> change_pos,
                                                                 const CCoinControl& coin_control, bool sign)
{
    return CreateAttempt(wallet, recipients, change_pos, coin_control,
                         sign ? std::optional{std::numeric_limits<CAmount>::max()} : std::nullopt);
}

util::Result<CreatedTransactionResult> CreateTransaction(CWallet& wallet, const std::vector<CRecipient>& recipients,
                                                         std::optional<unsigned int> change_pos,
                                                         const CCoinControl& coin_control, bool sign)
{
    if (recipients.empty()) return util::Error{Translate("Transaction must have at least one recipient")};
    if (std::any_of(recipients.begin(), recipients.end(), [](const CRecipient& r) { return r.amount < 0; })) {
        return util::Error{Translate("Transaction amounts must not be negative")};
    }

    // Held across both attempts, so they choose from the same wallet state and their fees can be
    // compared.
    LOCK(wallet.cs_wallet);
    auto ungrouped{CreateTransactionInternal(wallet, recipients, change_pos, coin_control, sign)};
    // A second attempt is pointless after a failure, without a fee to compare, or when the first
    // already grouped its coins. A negative `m_max_aps_fee` turns it off.
    if (!ungrouped || ungrouped->fee <= 0 || wallet.m_max_aps_fee < 0 || coin_control.m_avoid_partial_spends) {
        return ungrouped;
    }

    // Spending all coins of an address together hides which of them belong together, at a small extra cost.
    CCoinControl grouped_control{coin_control};
    grouped_control.m_avoid_partial_spends = true;
    // The second attempt reuses the change address that the first one kept, instead of reserving
    // another.
    if (ungrouped->change_pos) {
        ExtractDestination(ungrouped->tx->vout[*ungrouped->change_pos].scriptPubKey, grouped_control.m_change_dest);
    }
    // An attempt that loses on its fee is thrown away, so it is signed only when it can win; whether it succeeds still
    // decides the log line.
    const CAmount grouped_fee_limit{ungrouped->fee + wallet.m_max_aps_fee};
    auto grouped{CreateAttempt(wallet, recipients, change_pos, grouped_control,
                               sign ? std::optional{grouped_fee_limit} : std::nullopt)};
    // Grouping is optional, so its failure is not reported and the first transaction stands.
    if (!grouped) return ungrouped;
    // The same comparison decided on signing inside the attempt, so a grouped transaction that
    // wins is signed whenever signing was asked for.
    const bool use_grouped{grouped->fee <= grouped_fee_limit};
    wallet.WalletLogPrintf("Fee non-grouped = %lld, grouped = %lld, using %s\n", ungrouped->fee, grouped->fee,
                           use_grouped ? "grouped" : "non-grouped");
    return use_grouped ? grouped : ungrouped;
}

util::Result<CreatedTransactionResult> FundTransaction(CWallet& wallet, const CMutableTransaction& tx,
                                                       const std::vector<CRecipient>& recipients,
                                                       std::optional<unsigned int> change_pos, bool lockUnspents,
                                                       CCoinControl& coin_control)
{
    // Outputs are passed as `recipients`; the given transaction supplies only its inputs, version
    // and lock time. `coin_control` is changed along the way and keeps those changes, even on
    // failure.
    Assert(tx.vout.empty());
    coin_control.m_locktime = tx.nLockTime;
    coin_control.m_version = tx.version;

    LOCK(wallet.cs_wallet);
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& txin : tx.vin) {
        // Indexing inserts an empty entry for each outpoint, which tells `findCoins` what to look
        // up. An entry still null afterwards was not found.
        coins[txin.prevout];
    }
    wallet.chain().findCoins(coins);

    for (const CTxIn& txin : tx.vin) {
        PreselectedInput& input{coin_control.Select(txin.prevout)};
        // Only inputs foreign to the wallet need their output supplied from the chain's answer.
        if (!wallet.IsMine(txin.prevout)) {
            const Coin& coin{coins.at(txin.prevout)};
            if (coin.out.IsNull()) return util::Error{Translate("Unable to find UTXO for external input")};
            input.SetTxOut(coin.out);
        }
        input.SetSequence(txin.nSequence);
        input.SetScriptSig(txin.scriptSig);
        input.SetScriptWitness(txin.scriptWitness);
    }

    // The result is left unsigned. Locking comes after success, so a failed call locks nothing,
    // and it covers the inputs that selection added as well as the given ones.
    auto created{CreateTransaction(wallet, recipients, change_pos, coin_control, false)};
    if (!created) return created;
    if (lockUnspents) {
        for (const CTxIn& txin : created->tx->vin) {
            wallet.LockCoin(txin.prevout, false);
        }
    }
    return created;
}

} // namespace wallet
