// The last checks of a payment whose caller waits for the answer, and its commit: a payment is answered as made only
// when the node has taken it, or when the wallet hands its payments to nobody.

#include "wallet/spend/spend.h"

#include "coins/coin.h"
#include "interfaces/chain.h"
#include "script/script.h"
#include "script/sighash.h"
#include "util/check.h"
#include "util/random.h"
#include "wallet/db/database.h"
#include "wallet/keys/flags.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>

namespace wallet {

namespace {

std::map<COutPoint, Coin> NodeCoins(const CWallet& wallet, const CTransaction& tx)
{
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& txin : tx.vin) {
        coins[txin.prevout];
    }
    wallet.chain().findCoins(coins);
    return coins;
}

/// Whether the node's next block could not hold `tx`, whose lock time is a height above the node's tip.
bool AboveNodeTip(const CWallet& wallet, const CTransaction& tx)
{
    if (tx.nLockTime == 0 || tx.nLockTime >= LOCKTIME_THRESHOLD) return false;
    const std::optional<int> tip{wallet.chain().getHeight()};
    return tip && tx.nLockTime > static_cast<uint32_t>(*tip);
}

/// Why a payment that spends `gone`, a coin that the node holds neither in its UTXO set nor in its mempool, is refused.
bilingual_str GoneFromNode(const CWallet& wallet, const COutPoint& gone) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // The wallet's view ends at its last processed block; where the node has gone on from there, a block that the
    // wallet has not yet seen spent the coin, or conflicted or took back the transaction that made it.
    const std::optional<int> height{wallet.chain().getHeight()};
    const bool caught_up{height && wallet.chain().getBlockHash(*height) == wallet.GetLastBlockHash()};
    if (caught_up) {
        return strprintf(Translate("Input not available. UTXO (%s:%d) is neither among the node's unspent coins nor "
                                   "in its mempool."),
                         gone.hash.GetHex(), gone.n);
    }
    return strprintf(Translate("Input not available. UTXO (%s:%d) is neither among the node's unspent coins nor in "
                               "its mempool, whose chain has moved since the wallet's last block; try again once the "
                               "wallet has caught up."),
                     gone.hash.GetHex(), gone.n);
}

/// Why a payment whose lock time the node's chain went back below could not be made again, for the reason `why`.
bilingual_str NotRemade(const bilingual_str& why)
{
    return strprintf(Translate("Transaction not sent: the node's chain went back below the wallet's last block, where "
                               "the payment's lock time is not yet final, and the wallet could not make it again "
                               "against the node's new tip (%s). Nothing was sent, and its coins may be spent again: "
                               "send it again once the wallet has caught up."),
                     why);
}

/// What the caller of a payment that the node refused hears: the node's reason, whether the payment was made again
/// against the node's tip first, and what became of it.
bilingual_str RefusedPaymentText(const NodeOffer& offer)
{
    const std::string& refusal{*offer.refusal};
    bilingual_str cause{strprintf(Translate("the node refused it (%s)"), refusal)};
    bilingual_str outcome = Translate("The wallet has given it up, and its coins may be spent again.");
    if (offer.remade) {
        cause = strprintf(Translate("the node's chain went back below the wallet's last block, and the node refused "
                                    "the payment (%s) also when it was made again against the node's new tip"),
                          refusal);
        outcome = Translate("The wallet has given it up, and its coins may be spent again: send it again once the "
                            "wallet has caught up.");
    }
    if (!offer.given_up) {
        outcome = Translate("The wallet could not give it up, so it keeps it and offers it again later.");
    }
    return strprintf(Translate("Transaction not sent: %s. %s"), cause, outcome);
}

/// Whether `tx`, whose lock time the wallet chose, is to be made again against the node's tip: the node's chain went
/// back below its lock time, or the node refused it for `refusal` as not final, which it does for the same reason.
bool LockTimeAboveNodeTip(const CWallet& wallet, const CTransaction& tx, const std::optional<std::string>& refusal)
{
    return (refusal && NodeRefusedFor(*refusal, "non-final")) || AboveNodeTip(wallet, tx);
}

/// `tx`, whose lock time the wallet chose, with a lock time chosen again at most at the node's tip and below the one
/// that the node found too high, signed again with the wallet's keys and the coins that the node holds. Fails with the
/// reason why it cannot be, or with the coin that the node no longer holds.
std::variant<CTransactionRef, bilingual_str, COutPoint> RemadeAtNodeTip(const CWallet& wallet, const CTransaction& tx)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // A device may wait for its user, and the payment holds the wallet's lock, which the chain's events wait for.
    if (wallet.IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) {
        return static_cast<bilingual_str>(Translate("its external signer signs it anew only when it is sent again"));
    }
    // Blocks that left the chain may have taken a coin's parent with them, whose lock time is above the tip too.
    const std::map<COutPoint, Coin> coins{NodeCoins(wallet, tx)};
    for (const auto& [outpoint, coin] : coins) {
        if (coin.out.IsNull()) return outpoint;
    }
    CMutableTransaction remade{tx};
    for (CTxIn& txin : remade.vin) {
        txin.scriptSig.clear();
        txin.scriptWitness.SetNull();
    }
    FastRandomContext rng;
    SetAntiFeeSnipingLockTime(remade, rng, wallet.chain(), wallet.GetLastBlockHash(), wallet.GetLastBlockHeight());
    remade.nLockTime = std::min(remade.nLockTime, tx.nLockTime - 1);
    std::map<int, bilingual_str> input_errors;
    if (!wallet.SignTransactionWithCoins(remade, coins, SIGHASH_DEFAULT, input_errors)) {
        if (wallet.IsLocked()) return static_cast<bilingual_str>(Translate("the wallet is locked"));
        if (input_errors.empty()) return static_cast<bilingual_str>(Translate("it could not be signed again"));
        return input_errors.begin()->second;
    }
    CTransactionRef made{MakeTransactionRef(std::move(remade))};
    wallet.WalletLogPrintf(
        "The node's tip went back below the lock time %u of %s: made again as %s with lock time %u\n", tx.nLockTime,
        tx.GetHash().GetHex(), made->GetHash().GetHex(), made->nLockTime);
    return made;
}

/// Makes `offer`'s transaction again against the node's tip; false, with the reason or the coin gone in `offer`, when
/// it cannot be.
bool RemakeOffer(const CWallet& wallet, NodeOffer& offer) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    auto remade{RemadeAtNodeTip(wallet, *offer.tx)};
    if (auto* why{std::get_if<bilingual_str>(&remade)}) {
        offer.not_remade = std::move(*why);
        return false;
    }
    if (auto* gone{std::get_if<COutPoint>(&remade)}) {
        offer.gone = *gone;
        return false;
    }
    offer.tx = std::get<CTransactionRef>(std::move(remade));
    offer.remade = true;
    return true;
}

/// Commits `offer`'s transaction, which offers it to the node. True when the node refused it and the wallet gave it
/// up, so that it reached nobody and its coins are free for another try; false when it stands.
bool CommitAndGiveUpIfRefused(CWallet& wallet, NodeOffer& offer, bool taken_only_into_mempool, const CommitFn& commit)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // Storing the transaction unlocks the coins that it spends; once it is given up, it was never made, and each of
    // them is locked again as it was before.
    std::map<COutPoint, bool> locked;
    for (const CTxIn& input : offer.tx->vin) {
        if (const auto lock{wallet.m_locked_coins.find(input.prevout)}; lock != wallet.m_locked_coins.end()) {
            locked.emplace(lock->first, lock->second);
        }
    }
    std::string refusal;
    try {
        commit(offer.tx, refusal);
    } catch (const std::exception&) {
        // The caller hears of a throw for the transaction that it gave; one made here that was stored goes out as the
        // wallet's other unconfirmed ones do, so it stands.
        const CWalletTx* const stored{wallet.GetWalletTx(offer.tx->GetHash())};
        if (!offer.remade || !stored || stored->isAbandoned()) throw;
        wallet.WalletLogPrintf("Stored transaction %s is not broadcast yet\n", offer.tx->GetHash().GetHex());
        offer.refusal.reset();
        return false;
    }
    const CWalletTx& stored{*Assert(wallet.GetWalletTx(offer.tx->GetHash()))};
    // Without a reason the node was not offered it, or holds it in a block already.
    if (stored.InMempool() || (refusal.empty() && !taken_only_into_mempool)) {
        offer.refusal.reset();
        return false;
    }
    // The node refused it, so it reached nobody: it is given up at once, which frees its coins for the caller's next
    // try, and is never offered again, so that it cannot be paid beside that try.
    offer.refusal = std::move(refusal);
    offer.given_up = wallet.AbandonTransaction(offer.tx->GetHash()) == true;
    if (!offer.given_up) {
        wallet.WalletLogPrintf("Could not give up the refused transaction %s\n", offer.tx->GetHash().GetHex());
        return false;
    }
    for (const auto& [output, persistent] : locked) {
        if (!wallet.LockCoin(output, persistent)) {
            wallet.WalletLogPrintf("Could not lock %s again in the file; it is unlocked\n", output.ToString());
        }
    }
    return true;
}

} // namespace

NodeOffer CommitOfferingToNode(CWallet& wallet, const CTransactionRef& tx, bool lock_time_by_wallet,
                               bool taken_only_into_mempool, const CommitFn& commit)
{
    AssertLockHeld(wallet.cs_wallet);
    NodeOffer offer{.tx = tx};
    if (!wallet.m_broadcast_transactions) {
        std::string unused;
        commit(tx, unused);
        return offer;
    }
    // The wallet chose the lock time from its last block, which the node's chain may have gone back below since: the
    // chain's events wait behind the lock that the caller holds. The transaction is then made once more against the
    // node's tip, before the offer or after the node refused it as not final, and a second refusal is final.
    const auto to_remake{
        [&] { return lock_time_by_wallet && !offer.remade && LockTimeAboveNodeTip(wallet, *offer.tx, offer.refusal); }};
    if (to_remake() && !RemakeOffer(wallet, offer)) return offer;
    if (!CommitAndGiveUpIfRefused(wallet, offer, taken_only_into_mempool, commit)) return offer;
    if (!to_remake() || !RemakeOffer(wallet, offer)) return offer;
    CommitAndGiveUpIfRefused(wallet, offer, taken_only_into_mempool, commit);
    return offer;
}

LockTimeChoice LockTimeChosenBy(const CCoinControl& coin_control, const CTransaction& tx)
{
    if (coin_control.m_locktime) return LockTimeChoice::CALLER;
    const bool sequence_given{std::ranges::any_of(
        tx.vin, [&](const CTxIn& txin) { return coin_control.GetSequence(txin.prevout).has_value(); })};
    return sequence_given ? LockTimeChoice::CALLER : LockTimeChoice::WALLET;
}

std::optional<COutPoint> InputGoneFromNode(const CWallet& wallet, const CTransaction& tx)
{
    for (const auto& [outpoint, coin] : NodeCoins(wallet, tx)) {
        if (coin.out.IsNull()) return outpoint;
    }
    return std::nullopt;
}

util::Result<CTransactionRef> CommitPayment(CWallet& wallet, const CTransactionRef& tx, LockTimeChoice lock_time,
                                            std::optional<std::string> comment, std::optional<std::string> comment_to,
                                            std::vector<std::string> messages)
{
    AssertLockHeld(wallet.cs_wallet);
    // A wallet that takes no more writes could not record the payment, and may stand behind the chain, where its
    // coins are not what the node holds: it is refused for that cause before any other.
    if (const std::optional<std::string> stopped{wallet.GetDatabase().WritesStopped()}) {
        return util::Error{WithStoppedWritesCause(stopped, Untranslated("Error: the payment was not made"))};
    }
    if (auto unspendable{InputSpentOrUnspendable(wallet, *tx)}) return util::Error{*unspendable};
    if (wallet.m_broadcast_transactions) {
        if (const auto gone{InputGoneFromNode(wallet, *tx)}) return util::Error{GoneFromNode(wallet, *gone)};
    }
    const NodeOffer offer{CommitOfferingToNode(
        wallet, tx, lock_time == LockTimeChoice::WALLET, /*taken_only_into_mempool=*/false,
        [&](const CTransactionRef& payment, std::string& refusal) {
            wallet.CommitTransaction(payment, std::nullopt, comment, comment_to, messages, {}, &refusal);
        })};
    if (offer.gone) return util::Error{GoneFromNode(wallet, *offer.gone)};
    if (offer.not_remade) return util::Error{NotRemade(*offer.not_remade)};
    if (offer.refusal) return util::Error{RefusedPaymentText(offer)};
    return offer.tx;
}

} // namespace wallet
