// Which of the wallet's outputs may be spent now, and the coin listing of the graphical coin control.

#include "wallet/spend/spend.h"

#include "interfaces/chain.h"
#include "script/signing_provider.h"
#include "script/solver.h"
#include "util/check.h"
#include "util/random.h"
#include "wallet/receive.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/wallet.h"

#include <algorithm>

namespace wallet {
namespace {

/// The output type of a coin. A solvable script hash counts as what it wraps; nothing when the redeem script of a
/// solvable script hash is unknown.
std::optional<OutputType> CoinOutputType(const CScript& script, const SigningProvider* provider, bool solvable)
{
    // Solver fills this with the data pushed by the script; for a script hash, the first entry is
    // the 20-byte hash used below to look up the redeem script.
    std::vector<std::vector<uint8_t>> solutions;
    TxoutType type{Solver(script, solutions)};
    bool is_from_p2sh{false};
    if (type == TxoutType::SCRIPTHASH && solvable) {
        CScript redeem_script;
        if (!provider || !provider->GetCScript(CScriptID{uint160{solutions[0]}}, redeem_script)) return std::nullopt;
        // From here on the wrapped script decides the type. A script hash around a witness key
        // hash thus ends as P2SH_SEGWIT, while the same witness program used bare gives BECH32.
        type = Solver(redeem_script, solutions);
        is_from_p2sh = true;
    }
    switch (type) {
    case TxoutType::WITNESS_V1_TAPROOT: return OutputType::BECH32M;
    case TxoutType::WITNESS_V0_KEYHASH:
    case TxoutType::WITNESS_V0_SCRIPTHASH: return is_from_p2sh ? OutputType::P2SH_SEGWIT : OutputType::BECH32;
    case TxoutType::SCRIPTHASH:
    // A script hash arrives here under its own type only when it is unsolvable, because a solvable
    // one was replaced by its redeem script above.
    case TxoutType::PUBKEYHASH: return OutputType::LEGACY;
    default: return OutputType::UNKNOWN;
    }
}

/// Whether a transaction's outputs may be listed, and whether they count as safe.
struct TxVerdict {
    // Both start out false, so returning an empty verdict is how a transaction is rejected.
    bool passes{false};
    bool safe{false};
};

} // namespace

void CoinsResult::Add(OutputType type, const COutput& out)
{
    m_coins[type].push_back(out);
    m_total_amount += out.txout.nValue;
    // The effective total stays unset until a coin with an effective value arrives; coins without
    // one leave it alone. Adding coins with effective values of 900, none and 400 gives 1300.
    if (out.effective_value) m_total_effective_amount = m_total_effective_amount.value_or(0) + *out.effective_value;
}

// Returns copies, grouped by output type, so changing them leaves the buckets and totals
// untouched.
std::vector<COutput> CoinsResult::All() const
{
    std::vector<COutput> all;
    all.reserve(Size());
    for (const auto& [type, coins] : m_coins) {
        all.insert(all.end(), coins.begin(), coins.end());
    }
    return all;
}

size_t CoinsResult::Size() const
{
    size_t size{0};
    for (const auto& [type, coins] : m_coins) {
        size += coins.size();
    }
    return size;
}

void CoinsResult::Shuffle(FastRandomContext& rng)
{
    // Coins change places only within their own type; the totals do not depend on the order and
    // stay valid.
    for (auto& [type, coins] : m_coins) {
        std::shuffle(coins.begin(), coins.end(), rng);
    }
}

// Walks the unspent outputs once, applying the checks per transaction first and the ones per
// output after, then settles the version-3 coins and the ancestor fees, both of which need the
// collected list. The caller must hold cs_wallet throughout.
CoinsResult AvailableCoins(const CWallet& wallet, const CCoinControl* coin_control, std::optional<CFeeRate> feerate,
                           const CoinFilterParams& params)
{
    AssertLockHeld(wallet.cs_wallet);

    // Reused addresses are left out only if the wallet has the avoid-reuse flag and the coin
    // control, if given, does not waive it.
    const bool allow_used_addresses{!wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE) ||
                                    (coin_control && !coin_control->m_avoid_address_reuse)};
    const int min_depth{coin_control ? coin_control->m_min_depth : 0};
    const int max_depth{coin_control ? coin_control->m_max_depth : DEFAULT_MAX_DEPTH};
    const bool only_safe{!coin_control || !coin_control->m_include_unsafe_inputs};
    const bool can_grind_r{wallet.PrivateKeysEnabled()};
    // Without a coin control the spend is of the default version.
    const uint32_t spend_version{coin_control ? coin_control->m_version : CMutableTransaction::DEFAULT_VERSION};

    CoinsResult result;
    std::vector<COutPoint> outpoints;
    std::set<Txid> trusted_parents;
    std::unordered_map<Txid, TxVerdict, SaltedTxidHasher> verdicts;
    // Unconfirmed outputs of version-3 transactions: a spend may take those of one transaction only.
    std::vector<std::pair<OutputType, COutput>> truc_coins;
    std::map<Txid, CAmount> truc_values;

    // The checks that hold for every output of a transaction, run once per transaction.
    const auto judge = [&](const CWalletTx& wtx, int depth) -> TxVerdict {
        // Clang's thread safety analysis treats a lambda as a function of its own, so the lock has
        // to be asserted again here.
        AssertLockHeld(wallet.cs_wallet);
        if (wallet.IsTxImmatureCoinBase(wtx) && !params.include_immature_coinbase) return {};
        // A negative depth means that the transaction conflicts with one in the chain.
        if (depth < 0) return {};
        if (depth == 0 && !wtx.InMempool()) return {};
        // The mempool's notice that a replacement the wallet committed has pushed it out may still be on its way.
        if (depth == 0 && wallet.IsTxReplaced(wtx)) return {};

        bool safe{CachedTxIsTrusted(wallet, wtx, trusted_parents)};
        if (depth == 0) {
            // A replacement, or a transaction that was replaced, may vanish from the mempool at any time.
            if (wtx.m_replaces_txid || wtx.m_replaced_by_txid) safe = false;
            if (params.check_truc_version) {
                const uint32_t version{wtx.GetCanonicalTx()->version};
                if (spend_version == TRUC_VERSION) {
                    if (version != TRUC_VERSION) return {};
                    if (wtx.m_truc_child_in_mempool) return {};
                    size_t ancestors;
                    size_t cluster_count;
                    wallet.chain().getTransactionAncestry(wtx.GetHash(), ancestors, cluster_count);
                    // The ancestor count includes the transaction itself, so more than one means
                    // it has an unconfirmed parent. Spending it would make a third unconfirmed
                    // generation, and the version-3 policy allows only two.
                    if (ancestors > 1) return {};
                } else if (version == TRUC_VERSION) {
                    // The policy also forbids the opposite mix: an unconfirmed version-3 output
                    // can be spent only by a version-3 transaction.
                    return {};
                }
            }
        }
        // When unsafe inputs are allowed the transaction passes, but its coins still carry the
        // unsafe mark.
        if (only_safe && !safe) return {};
        // Both bounds are inclusive: with a minimum of 1 and a maximum of 6, depths 1 to 6 pass
        // and an unconfirmed transaction does not.
        if (depth < min_depth || depth > max_depth) return {};
        return {true, safe};
    };

    for (const auto& [outpoint, txo] : wallet.GetUnspentTXOs()) {
        const CWalletTx& wtx{txo.GetWalletTx()};
        const CTxOut& output{txo.GetTxOut()};
        const Txid& txid{outpoint.hash};

        const auto cached{verdicts.find(txid)};
        // Further outputs of a rejected transaction are skipped before any other lookup.
        if (cached != verdicts.end() && !cached->second.passes) continue;
        const int depth{wallet.GetTxDepthInMainChain(wtx)};
        TxVerdict verdict;
        if (cached == verdicts.end()) {
            verdicts[txid] = {};
            verdict = judge(wtx, depth);
            verdicts[txid] = verdict;
            if (!verdict.passes) continue;
        } else {
            verdict = cached->second;
        }

        if (output.nValue < params.min_amount || output.nValue > params.max_amount) continue;
        if (coin_control && coin_control->HasSelected() && coin_control->IsSelected(outpoint)) continue;
        if (params.skip_locked && (wallet.IsLockedCoin(outpoint) || wallet.IsReservedCoin(outpoint))) continue;
        if (wallet.IsSpent(outpoint)) continue;
        if (!allow_used_addresses && wallet.IsUsedDestinationScript(output.scriptPubKey)) continue;

        const bool from_me{CachedTxIsFromMe(wallet, wtx)};
        const std::unique_ptr<SigningProvider> provider{wallet.GetSolvingProvider(output.scriptPubKey)};
        const int input_bytes{
            CalculateMaximumSignedInputSize(output, COutPoint{}, provider.get(), can_grind_r, coin_control)};
        // A size of -1 means that no signed input could be estimated; the coin is still listed,
        // marked as not solvable.
        const bool solvable{input_bytes > -1};
        const auto type{CoinOutputType(output.scriptPubKey, provider.get(), solvable)};
        if (!type) continue;

        const COutput coin{outpoint,     output,          depth,   input_bytes, solvable,
                           verdict.safe, wtx.GetTxTime(), from_me, feerate};
        // These coins wait outside the result, because which transaction wins is known only once
        // the values of all of them are summed.
        if (params.check_truc_version && depth == 0 && wtx.GetCanonicalTx()->version == TRUC_VERSION) {
            truc_coins.emplace_back(*type, coin);
            truc_values[txid] += output.nValue;
        } else {
            result.Add(*type, coin);
        }
        outpoints.push_back(outpoint);

        // MAX_MONEY here and zero below stand for no limit.
        if (params.min_sum_amount != MAX_MONEY && result.GetTotalAmount() >= params.min_sum_amount) return result;
        if (params.max_count > 0 && result.Size() >= params.max_count) return result;
    }

    if (params.check_truc_version && !truc_coins.empty()) {
        // Totals are compared, not single coins: outputs of 30 and 20 from one transaction beat a
        // single 40 from another. Only outputs that passed the filters count, and on a tie the
        // first in txid order wins.
        const auto richest{std::max_element(truc_values.begin(), truc_values.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; })};
        for (const auto& [type, coin] : truc_coins) {
            if (coin.outpoint.hash == richest->first) result.Add(type, coin);
        }
    }

    if (feerate) {
        const std::map<COutPoint, CAmount> bump_fees{wallet.chain().calculateIndividualBumpFees(outpoints, *feerate)};
        for (auto bucket{result.m_coins.begin()}; bucket != result.m_coins.end();) {
            std::vector<COutput> costed;
            for (COutput& coin : bucket->second) {
                const auto bump_fee{bump_fees.find(coin.outpoint)};
                if (bump_fee != bump_fees.end()) {
                    coin.ApplyBumpFee(bump_fee->second);
                    costed.push_back(std::move(coin));
                    continue;
                }
                // Without the cost of its unconfirmed ancestors the coin cannot be spent at this rate.
                result.m_total_amount -= coin.txout.nValue;
                // The coin has had no bump fee applied, so this takes away exactly what Add put
                // in. The optional is set, since adding this coin set it.
                if (coin.effective_value) *result.m_total_effective_amount -= *coin.effective_value;
            }
            bucket->second = std::move(costed);
            // Types left without coins are removed; erase returns the next bucket, which keeps the
            // iterator valid.
            bucket = bucket->second.empty() ? result.m_coins.erase(bucket) : std::next(bucket);
        }
    }
    return result;
}

// Follows change back to the payment it came from, through the first input of each transaction. If
// a coin is change of B, and B's first input spends a non-change output of A that is the wallet's,
// that output of A is returned. The walk ends early, at the last output reached, when the parent
// is unknown or its output is not the wallet's. The starting transaction must be in the wallet.
const CTxOut& FindNonChangeParentOutput(const CWallet& wallet, const COutPoint& outpoint)
{
    AssertLockHeld(wallet.cs_wallet);
    const CWalletTx* wtx{Assert(wallet.GetWalletTx(outpoint.hash))};
    const CTransaction* tx{wtx->GetCanonicalTx().get()};
    const CTxOut* output{&tx->vout.at(outpoint.n)};
    while (OutputIsChange(wallet, *output) && !tx->vin.empty()) {
        const COutPoint& prevout{tx->vin[0].prevout};
        const CWalletTx* parent{wallet.GetWalletTx(prevout.hash)};
        if (!parent) break;
        const CTransaction* parent_tx{parent->GetCanonicalTx().get()};
        // The index is checked first, since the second test reads the output at that position.
        if (prevout.n >= parent_tx->vout.size() || !wallet.IsMine(parent_tx->vout[prevout.n])) break;
        tx = parent_tx;
        // The prevout still refers to the child's input although tx has already moved to the
        // parent, so the index is the right one.
        output = &tx->vout[prevout.n];
    }
    return *output;
}

// Change is listed under the address of the output that FindNonChangeParentOutput traces it to, so
// it appears beside the coins received there.
std::map<CTxDestination, std::vector<COutput>> ListCoins(const CWallet& wallet)
{
    AssertLockHeld(wallet.cs_wallet);
    std::map<CTxDestination, std::vector<COutput>> result;

    CCoinControl coin_control;
    CoinFilterParams params;
    // Locked and reserved coins are listed too.
    params.skip_locked = false;
    for (const COutput& coin : AvailableCoins(wallet, &coin_control, std::nullopt, params).All()) {
        const CScript& script{FindNonChangeParentOutput(wallet, coin.outpoint).scriptPubKey};
        CTxDestination address;
        if (!ExtractDestination(script, address)) {
            // ExtractDestination returns false for a bare public key script but still fills in the
            // key, so such a coin is listed under the hash of that key. Scripts with no address at
            // all are left out.
            const auto* pubkey{std::get_if<PubKeyDestination>(&address)};
            if (!pubkey) continue;
            address = PKHash{pubkey->GetPubKey()};
        }
        result[address].push_back(coin);
    }
    return result;
}

} // namespace wallet
