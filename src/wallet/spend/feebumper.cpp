#include "wallet/spend/feebumper.h"

#include "coins/coin.h"
#include "interfaces/chain.h"
#include "policy/fee_rate.h"
#include "policy/policy.h"
#include "psbt/psbt.h"
#include "script/interpreter.h"
#include "script/sighash.h"
#include "script/verify_flags.h"
#include "serialize/integers.h"
#include "util/check.h"
#include "util/money_text.h"
#include "wallet/db/database.h"
#include "wallet/receive.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/fee_policy.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

#include <algorithm>

namespace wallet::feebumper {
namespace {

/// The wallet's own floor on the increment of an estimated replacement rate, per 1000 virtual bytes.
constexpr CAmount WALLET_INCREMENTAL_RELAY_FEE{5000};
/// The size to which every measured signature is raised: the largest an ECDSA signature can be.
constexpr int64_t MAX_SIGNATURE_SIZE{72};

Result Refuse(std::vector<bilingual_str>& errors, Result result, std::string message)
{
    errors.push_back(Untranslated(std::move(message)));
    return result;
}

/// The largest weight that an input signed by someone else can have: its scripts as they stand, with every
/// signature that verifies counted at the largest size.
int64_t MaxForeignInputWeight(const CMutableTransaction& tx, size_t index, const CTxOut& spent,
                              const PrecomputedTransactionData& txdata)
{
    const CTxIn& txin{tx.vin[index]};
    const int64_t base_size{36 + CompactSizeLength(txin.scriptSig.size()) +
                            static_cast<int64_t>(txin.scriptSig.size()) + 4};
    int64_t witness_size{CompactSizeLength(txin.scriptWitness.stack.size())};
    for (const auto& item : txin.scriptWitness.stack) {
        witness_size += CompactSizeLength(item.size()) + static_cast<int64_t>(item.size());
    }

    SignatureWeightTally tally;
    const MutableTransactionSignatureChecker checker{&tx, static_cast<uint32_t>(index), spent.nValue, txdata,
                                                     MissingDataBehavior::FAIL};
    const SignatureWeightChecker weigher{tally, checker};
    // Only the signatures that it meets matter, not whether the input verifies.
    VerifyScript(txin.scriptSig, spent.scriptPubKey, &txin.scriptWitness, STANDARD_VERIFY_FLAG_SET, weigher);

    return 4 * base_size + witness_size + MAX_SIGNATURE_SIZE * tally.sig_count - tally.sig_weight;
}

/// Above the old rate by the larger of the node's increment and the wallet's, and no lower than the wallet would pay.
CFeeRate EstimateFeeRate(const CWallet& wallet, const CTransaction& tx, CAmount old_fee,
                         const CCoinControl& coin_control)
{
    const int64_t vsize{GetVirtualTransactionSize(tx)};
    const CFeeRate old_rate{old_fee, static_cast<int32_t>(vsize)};
    const CAmount old_per_k{old_rate.GetFeePerK() + 1};
    const CFeeRate increment{std::max(wallet.chain().relayIncrementalFee(), CFeeRate{WALLET_INCREMENTAL_RELAY_FEE})};
    const CFeeRate candidate{old_per_k + increment.GetFeePerK()};
    return std::max(candidate, GetMinimumFeeRate(wallet, coin_control).feerate);
}

/// An input of the replaced transaction whose coin the node holds neither in its UTXO set nor in its mempool.
struct MissingInput {
    COutPoint outpoint;
    /// A block spent the coin, as one that mined the replaced transaction or a conflicting one does. Otherwise the
    /// transaction that made it is in no block of the node's chain and not in its mempool: a parent that the mempool
    /// let go, say, which no replacement can spend either until it comes back.
    bool spent_by_block;
};

bool AnyCoinFound(const CWallet& wallet, std::map<COutPoint, Coin> coins)
{
    wallet.chain().findCoins(coins);
    return std::ranges::any_of(coins, [](const auto& entry) { return !entry.second.out.IsNull(); });
}

/// The first input, in input order, that `coins` (as the node filled them) lack, and why the node lacks it. The
/// wallet learns of blocks later than the node connects them and may not have seen the one that spent the coin, so
/// the node's own coins decide where they can: a transaction with an input missing is not in the mempool, and an
/// output of it that the node holds is in its chain. A parent that is not the wallet's is taken as spent by a block,
/// since nothing here tells otherwise.
std::optional<MissingInput> FindMissingInput(const CWallet& wallet, const CTransaction& tx,
                                             const std::map<COutPoint, Coin>& coins)
{
    AssertLockHeld(wallet.cs_wallet);
    const auto missing{
        std::ranges::find_if(tx.vin, [&](const CTxIn& txin) { return coins.at(txin.prevout).out.IsNull(); })};
    if (missing == tx.vin.end()) return std::nullopt;
    const COutPoint& outpoint{missing->prevout};

    std::map<COutPoint, Coin> outputs;
    for (uint32_t i{0}; i < tx.vout.size(); ++i) {
        outputs[COutPoint{tx.GetHash(), i}];
    }
    const CWalletTx* const parent{wallet.GetWalletTx(outpoint.hash)};
    if (!parent) return MissingInput{outpoint, true};
    for (uint32_t i{0}; i < parent->GetCanonicalTx()->vout.size(); ++i) {
        outputs[COutPoint{outpoint.hash, i}];
    }
    if (AnyCoinFound(wallet, std::move(outputs))) return MissingInput{outpoint, true};
    // Every output of the parent may be spent by now; the block that the wallet holds it in still tells.
    bool in_active_chain{false};
    if (const auto* confirmed{parent->state<TxStateConfirmed>()}) {
        wallet.chain().findBlock(confirmed->confirmed_block_hash,
                                 interfaces::FoundBlock().inActiveChain(in_active_chain));
    }
    return MissingInput{outpoint, in_active_chain};
}

std::optional<MissingInput> FindMissingInput(const CWallet& wallet, const CTransaction& tx)
{
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& txin : tx.vin) {
        coins[txin.prevout];
    }
    wallet.chain().findCoins(coins);
    return FindMissingInput(wallet, tx, coins);
}

std::string ParentGoneText(const COutPoint& outpoint)
{
    return strprintf("%s:%u comes from a transaction that is neither in a block nor in the mempool",
                     outpoint.hash.GetHex(), outpoint.n);
}

constexpr const char* MINED_TEXT{"Transaction has been mined, or is conflicted with a mined transaction"};

} // namespace

bool SignatureWeightChecker::CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey,
                                                 const CScript& script_code, SigVersion sigversion) const
{
    if (!m_checker.CheckECDSASignature(sig, pubkey, script_code, sigversion)) return false;
    switch (sigversion) {
    case SigVersion::BASE:
        m_tally.sig_count += 4;
        m_tally.sig_weight += 4 * static_cast<int64_t>(sig.size());
        break;
    case SigVersion::WITNESS_V0:
        m_tally.sig_count += 1;
        m_tally.sig_weight += static_cast<int64_t>(sig.size());
        break;
    default: Assert(false);
    }
    return true;
}

Result PreconditionChecks(const CWallet& wallet, const CWalletTx& wtx, bool require_mine,
                          std::vector<bilingual_str>& errors)
{
    AssertLockHeld(wallet.cs_wallet);
    if (wallet.HasWalletSpend(wtx.GetCanonicalTx())) {
        return Refuse(errors, Result::INVALID_PARAMETER, "Transaction has descendants in the wallet");
    }
    if (wallet.chain().hasDescendantsInMempool(wtx.GetHash())) {
        return Refuse(errors, Result::INVALID_PARAMETER, "Transaction has descendants in the mempool");
    }
    if (wallet.GetTxDepthInMainChain(wtx) != 0) return Refuse(errors, Result::WALLET_ERROR, MINED_TEXT);
    if (wtx.m_replaced_by_txid) {
        return Refuse(errors, Result::WALLET_ERROR,
                      strprintf("Cannot bump transaction %s which was already bumped by transaction %s",
                                wtx.GetHash().GetHex(), wtx.m_replaced_by_txid->GetHex()));
    }
    if (require_mine && !AllInputsMine(wallet, *wtx.GetCanonicalTx())) {
        return Refuse(errors, Result::WALLET_ERROR, "Transaction contains inputs that don't belong to this wallet");
    }
    return Result::OK;
}

Result CheckFeeRate(const CWallet& wallet, const CMutableTransaction& mtx, const CFeeRate& newFeerate,
                    int64_t max_tx_size, CAmount old_fee, std::vector<bilingual_str>& errors)
{
    interfaces::Chain& chain{wallet.chain()};
    const CFeeRate min_mempool_feerate{chain.mempoolMinFee()};
    if (newFeerate.GetFeePerK() < min_mempool_feerate.GetFeePerK()) {
        return Refuse(errors, Result::WALLET_ERROR,
                      strprintf("New fee rate (%s) is lower than the minimum fee rate (%s) to get into the mempool -- ",
                                FormatAmount(newFeerate.GetFeePerK()), FormatAmount(min_mempool_feerate.GetFeePerK())));
    }

    std::vector<COutPoint> reused_inputs;
    reused_inputs.reserve(mtx.vin.size());
    for (const CTxIn& txin : mtx.vin) {
        reused_inputs.push_back(txin.prevout);
    }
    const auto combined_bump_fee{chain.calculateCombinedBumpFee(reused_inputs, newFeerate)};
    if (!combined_bump_fee) {
        return Refuse(
            errors, Result::WALLET_ERROR,
            "Failed to calculate bump fees, because unconfirmed UTXOs depend on an enormous cluster of unconfirmed transactions.");
    }
    const int32_t size{static_cast<int32_t>(max_tx_size)};
    const CAmount new_total_fee{newFeerate.GetFee(size) + *combined_bump_fee};

    const CAmount incremental_fee{chain.relayIncrementalFee().GetFee(size)};
    const CAmount min_total_fee{old_fee + incremental_fee};
    if (new_total_fee < min_total_fee) {
        return Refuse(errors, Result::INVALID_PARAMETER,
                      strprintf("Insufficient total fee %s, must be at least %s (oldFee %s + incrementalFee %s)",
                                FormatAmount(new_total_fee), FormatAmount(min_total_fee), FormatAmount(old_fee),
                                FormatAmount(incremental_fee)));
    }

    const CAmount required_fee{GetRequiredFee(wallet, static_cast<unsigned int>(max_tx_size))};
    if (new_total_fee < required_fee) {
        return Refuse(
            errors, Result::INVALID_PARAMETER,
            strprintf("Insufficient total fee (cannot be less than required fee %s)", FormatAmount(required_fee)));
    }

    if (new_total_fee > wallet.m_max_tx_fee) {
        return Refuse(errors, Result::WALLET_ERROR,
                      strprintf("Specified or calculated fee %s is too high (cannot be higher than -maxtxfee %s)",
                                FormatAmount(new_total_fee), FormatAmount(wallet.m_max_tx_fee)));
    }
    return Result::OK;
}

bool TransactionCanBeBumped(const CWallet& wallet, const Txid& txid)
{
    LOCK(wallet.cs_wallet);
    const CWalletTx* wtx{wallet.GetWalletTx(txid)};
    if (!wtx) return false;
    std::vector<bilingual_str> ignored;
    return PreconditionChecks(wallet, *wtx, true, ignored) == Result::OK;
}

Result CreateRateBumpTransaction(CWallet& wallet, const Txid& txid, const CCoinControl& coin_control,
                                 std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                 CMutableTransaction& mtx, bool require_mine, const std::vector<CTxOut>& outputs,
                                 std::optional<uint32_t> change_index)
{
    if (!outputs.empty() && change_index) {
        return Refuse(
            errors, Result::INVALID_PARAMETER,
            "The options 'outputs' and 'original_change_index' are incompatible. You can only either specify a new set of outputs, or designate a change output to be recycled.");
    }

    CCoinControl new_coin_control{coin_control};
    LOCK(wallet.cs_wallet);
    errors.clear();

    const auto found{wallet.mapWallet.find(txid)};
    if (found == wallet.mapWallet.end()) {
        return Refuse(errors, Result::INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    }
    const CWalletTx& wtx{found->second};
    const CTransaction& tx{*wtx.GetCanonicalTx()};

    if (change_index && *change_index >= tx.vout.size()) {
        return Refuse(errors, Result::INVALID_PARAMETER, "Change position is out of range");
    }

    std::map<COutPoint, Coin> coins;
    for (const CTxIn& txin : tx.vin) {
        coins[txin.prevout];
    }
    wallet.chain().findCoins(coins);

    if (const auto missing{FindMissingInput(wallet, tx, coins)}) {
        const COutPoint& outpoint{missing->outpoint};
        return Refuse(errors, Result::MISC_ERROR,
                      missing->spent_by_block ? strprintf("%s:%u is already spent", outpoint.hash.GetHex(), outpoint.n)
                                              : ParentGoneText(outpoint));
    }
    CAmount input_value{0};
    std::vector<CTxOut> spent_outputs;
    spent_outputs.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        const Coin& coin{coins.at(txin.prevout)};
        PreselectedInput& input{new_coin_control.Select(txin.prevout)};
        if (!wallet.IsMine(txin.prevout)) input.SetTxOut(coin.out);
        input_value += coin.out.nValue;
        spent_outputs.push_back(coin.out);
    }

    // Inputs signed by others keep their signatures, whose size is measured rather than estimated.
    const CMutableTransaction original{tx};
    PrecomputedTransactionData txdata;
    txdata.Init(original, std::vector<CTxOut>{spent_outputs}, true);
    for (size_t i = 0; i < tx.vin.size(); ++i) {
        const COutPoint& prevout{tx.vin[i].prevout};
        if (!new_coin_control.IsExternalSelected(prevout)) continue;
        new_coin_control.SetInputWeight(prevout, MaxForeignInputWeight(original, i, spent_outputs[i], txdata));
    }

    if (const Result result{PreconditionChecks(wallet, wtx, require_mine, errors)}; result != Result::OK) {
        return result;
    }

    CAmount old_output_value{0};
    for (const CTxOut& txout : tx.vout) {
        old_output_value += txout.nValue;
    }
    old_fee = input_value - old_output_value;

    const std::vector<CTxOut>& pay_outputs{outputs.empty() ? tx.vout : outputs};
    std::vector<CRecipient> recipients;
    CAmount new_output_value{0};
    for (size_t i = 0; i < pay_outputs.size(); ++i) {
        const CTxOut& output{pay_outputs[i]};
        CTxDestination dest;
        ExtractDestination(output.scriptPubKey, dest);
        const bool is_change{change_index ? *change_index == i : OutputIsChange(wallet, output)};
        if (is_change) {
            new_coin_control.m_change_dest = dest;
        } else {
            recipients.push_back({dest, output.nValue, false});
        }
        new_output_value = AddAmountsCapped(new_output_value, output.nValue);
    }

    // With nothing but change left, the whole value goes back to one output, which pays the fee.
    if (recipients.empty()) {
        if (std::holds_alternative<CNoDestination>(new_coin_control.m_change_dest)) {
            return Refuse(errors, Result::INVALID_PARAMETER,
                          "Unable to create transaction. Transaction must have at least one recipient");
        }
        recipients.push_back({new_coin_control.m_change_dest, new_output_value, true});
        new_coin_control.m_change_dest = CNoDestination{};
    }

    if (coin_control.m_fee_rate) {
        CMutableTransaction sizing{tx};
        for (CTxIn& txin : sizing.vin) {
            txin.scriptSig = CScript{};
            txin.scriptWitness = CScriptWitness{};
        }
        sizing.vout = pay_outputs;
        const int64_t max_size{CalculateMaximumSignedTxSize(CTransaction{sizing}, &wallet, &new_coin_control).vsize};
        if (max_size == -1) {
            return Refuse(errors, Result::WALLET_ERROR, "Unable to estimate the size of the replacement transaction");
        }
        if (const Result result{CheckFeeRate(wallet, sizing, *coin_control.m_fee_rate, max_size, old_fee, errors)};
            result != Result::OK) {
            return result;
        }
    } else {
        new_coin_control.m_fee_rate = EstimateFeeRate(wallet, tx, old_fee, new_coin_control);
    }

    // Fresh positions keep the original inputs first and in their order; only confirmed coins may join them.
    for (const CTxIn& txin : tx.vin) {
        new_coin_control.Select(txin.prevout);
    }
    new_coin_control.m_allow_other_inputs = true;
    new_coin_control.m_min_depth = 1;

    auto created{CreateTransaction(wallet, recipients, std::nullopt, new_coin_control, false)};
    if (!created) {
        errors.push_back(Untranslated("Unable to create transaction.") + Untranslated(" ") + created.error());
        return Result::WALLET_ERROR;
    }
    new_fee = created->fee;
    mtx = CMutableTransaction{*created->tx};
    return Result::OK;
}

bool SignTransaction(CWallet& wallet, CMutableTransaction& mtx, std::string* signer_failure)
{
    if (!wallet.IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER))
        return WITH_LOCK(wallet.cs_wallet, return wallet.SignTransaction(mtx));

    // The device may wait for its user as long as it likes, and `FillPSBT` asks it without the wallet lock; the coins
    // stay with this replacement meanwhile, unless a caller already holds them for it.
    std::optional<CoinsReservation> reserved;
    WITH_LOCK(wallet.cs_wallet, reserved.emplace(wallet, CTransaction{mtx}));
    PartiallySignedTransaction psbt{mtx, 2};
    bool complete{false};
    wallet.FillPSBT(psbt, PSBTFillOptions{.sign = false, .zqp32_derivs = true}, complete);
    if (wallet.FillPSBT(psbt, PSBTFillOptions{.sign = true, .zqp32_derivs = false, .signer_failure = signer_failure},
                        complete)) {
        return false;
    }
    return FinalizeAndExtractPSBT(psbt, mtx);
}

Result CommitTransaction(CWallet& wallet, const Txid& txid, CMutableTransaction&& mtx,
                         std::vector<bilingual_str>& errors, Txid& bumped_txid)
{
    LOCK(wallet.cs_wallet);
    if (!errors.empty()) return Result::MISC_ERROR;

    const auto found{txid.IsNull() ? wallet.mapWallet.end() : wallet.mapWallet.find(txid)};
    if (found == wallet.mapWallet.end()) {
        return Refuse(errors, Result::MISC_ERROR, "Invalid or non-wallet transaction id");
    }
    const CWalletTx& old_wtx{found->second};
    if (const Result result{PreconditionChecks(wallet, old_wtx, false, errors)}; result != Result::OK) {
        return result;
    }
    // The lock was given up since the coins were chosen, while the replacement waited for its signature and perhaps
    // for its user: a block may have spent a coin since, or another payment taken a coin that it added or reserved one.
    const CTransaction& old_tx{*old_wtx.GetCanonicalTx()};
    for (const CTxIn& txin : mtx.vin) {
        if (auto unspendable{NamedInputUnspendable(wallet, txin.prevout)}) {
            return Refuse(errors, Result::MISC_ERROR, unspendable->untranslated);
        }
        const bool added{std::none_of(old_tx.vin.begin(), old_tx.vin.end(),
                                      [&](const CTxIn& old_in) { return old_in.prevout == txin.prevout; })};
        if (added && wallet.IsSpent(txin.prevout)) {
            return Refuse(errors, Result::MISC_ERROR,
                          strprintf("Input not available. UTXO (%s:%d) was spent by another payment meanwhile.",
                                    txin.prevout.hash.GetHex(), txin.prevout.n));
        }
    }

    // A block that the wallet has not seen yet may have spent an input, or the mempool let its parent go.
    const auto refuse_missing{[&](const MissingInput& missing, const std::string& kept) {
        return missing.spent_by_block ? Refuse(errors, Result::WALLET_ERROR, MINED_TEXT + kept)
                                      : Refuse(errors, Result::MISC_ERROR, ParentGoneText(missing.outpoint) + kept);
    }};
    if (const auto missing{FindMissingInput(wallet, old_tx)}) return refuse_missing(*missing, "");

    // A bump's lock time is the wallet's choice, so a replacement that the node's chain went back below is made once
    // more against its tip, as a payment is.
    const NodeOffer offer{
        CommitOfferingToNode(wallet, MakeTransactionRef(std::move(mtx)), /*lock_time_by_wallet=*/true,
                             /*taken_only_into_mempool=*/true, [&](const CTransactionRef& tx, std::string& refusal) {
                                 wallet.CommitTransaction(tx, txid, old_wtx.m_comment, old_wtx.m_comment_to,
                                                          old_wtx.m_messages, old_wtx.m_payment_requests, &refusal);
                             })};
    // A replacement that the mempool refused is no bump: a block that came as it was submitted, or a transaction in
    // the mempool that spends the same coins and pays more than the fee rules here can know of, as a payment of the
    // wallet made after a reorganisation took the original out. It was given up, and the original is not marked, so
    // it may be bumped again.
    if (offer.refusal || offer.not_remade || offer.gone) {
        const bool kept_offered{offer.refusal && !offer.given_up};
        const std::string kept{kept_offered ? " (the wallet could not give the replacement up, and may offer it again)"
                                            : ""};
        if (const auto missing{FindMissingInput(wallet, old_tx)}) return refuse_missing(*missing, kept);
        if (offer.gone) return Refuse(errors, Result::MISC_ERROR, ParentGoneText(*offer.gone));
        const std::string reason{offer.refusal && !offer.refusal->empty() ? *offer.refusal : "no reason given"};
        if (offer.not_remade) {
            return Refuse(errors, Result::WALLET_ERROR,
                          strprintf("The node's chain went back below the wallet's last block, where the "
                                    "replacement's lock time is not yet final, and the wallet could not make it again "
                                    "against the node's new tip (%s). Bump the fee again once the wallet has caught "
                                    "up.%s",
                                    offer.not_remade->untranslated, kept));
        }
        if (offer.remade) {
            return Refuse(errors, Result::WALLET_ERROR,
                          strprintf("The mempool refused the replacement (%s) also when it was made again against the "
                                    "node's new tip, which went back below the wallet's last block. Bump the fee "
                                    "again once the wallet has caught up.%s",
                                    reason, kept));
        }
        return Refuse(errors, Result::WALLET_ERROR, "The mempool refused the replacement: " + reason + kept);
    }
    const CTransactionRef& tx{offer.tx};
    bumped_txid = tx->GetHash();
    if (!wallet.MarkReplaced(txid, bumped_txid)) {
        errors.push_back(WithFullDiskCause(
            wallet.GetDatabase(),
            Untranslated("Created new bumpfee transaction but could not mark the original transaction as replaced"),
            Untranslated("the original transaction is not marked as replaced.")));
    }
    return Result::OK;
}

} // namespace wallet::feebumper
