// Taking the wallet's own transactions into the store and handing them, and later again its unconfirmed ones, to the
// node.

#include "logging/record_lines.h"
#include "util/check.h"
#include "util/random.h"
#include "util/text.h"
#include "util/time.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/lifecycle.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wallet {

namespace {

/// How soon after the last resubmission the next one comes at the earliest, and how much later at random.
constexpr std::chrono::hours RESEND_DELAY_MIN{12};
constexpr std::chrono::hours RESEND_DELAY_SPREAD{24};

const char* BroadcastMethodText(node::BroadcastMethod method)
{
    switch (method) {
    case node::BroadcastMethod::MEMPOOL_AND_RELAY: return "to mempool and for broadcast to peers";
    case node::BroadcastMethod::MEMPOOL_ONLY: return "to mempool without broadcast";
    case node::BroadcastMethod::PRIVATE: return "for private broadcast without adding to the mempool";
    }
    return "";
}

thread_local WalletsWhosePaymentsTheNodeTook* t_payments_taken{nullptr};

} // namespace

WalletsWhosePaymentsTheNodeTook::WalletsWhosePaymentsTheNodeTook() : m_outer{t_payments_taken}
{
    t_payments_taken = this;
}

WalletsWhosePaymentsTheNodeTook::~WalletsWhosePaymentsTheNodeTook()
{
    t_payments_taken = m_outer;
    if (m_outer) m_outer->m_names.insert(m_names.begin(), m_names.end());
}

void WalletsWhosePaymentsTheNodeTook::Note(const std::string& name)
{
    if (t_payments_taken) t_payments_taken->m_names.insert(name);
}

void CWallet::CommitTransaction(CTransactionRef tx, std::optional<Txid> replaces_txid,
                                std::optional<std::string> comment, std::optional<std::string> comment_to,
                                std::vector<std::string> messages, std::vector<std::string> payment_requests,
                                std::string* broadcast_error)
{
    LOCK(cs_wallet);
    WalletLogPrintf("CommitTransaction:\n");
    const std::string description{tx->ToString()};
    for (const std::string_view line : LogLinesOf(description))
        WalletLogPrintf("%s\n", line);

    // Writes that an earlier commit stopped refuse this record unwritten; one stopped by this record's own commit may
    // have left it in the file.
    const bool stopped_before{GetDatabase().WritesStoppedAtCommit().has_value()};
    CWalletTx* const wtx{AddToWallet(
        tx, TxStateInactive{},
        [&](CWalletTx& stored, bool) {
            if (replaces_txid) stored.m_replaces_txid = *replaces_txid;
            if (comment) stored.m_comment = *comment;
            if (comment_to) stored.m_comment_to = *comment_to;
            if (!messages.empty()) stored.m_messages = messages;
            if (!payment_requests.empty()) stored.m_payment_requests = payment_requests;
            return true;
        },
        /*rescanning_old_block=*/false)};
    if (!wtx) {
        // The store took nothing back out that it had not put in, and the node has not been given the transaction.
        // Whatever the cause, the user is told what the failure left: a full disk in its own sentence, another
        // failure, as an input-output error, after the words of the failed commit.
        const bilingual_str failed{Untranslated("CommitTransaction: Wallet db error, transaction commit failed")};
        const WalletDatabase& database{GetDatabase()};
        if (!stopped_before && database.WritesStoppedAtCommit()) {
            // The file may hold the payment that nobody was handed, and a load sends on what it finds there.
            throw std::runtime_error{
                WithSentence(WithStoppedWritesCause(database.WritesStopped(), failed),
                             strprintf(Translate("The payment was not broadcast, but the wallet's file may hold it, "
                                                 "and then the wallet %s it once it is loaded again: look for it in "
                                                 "the wallet then before paying again."),
                                       m_broadcast_transactions ? "broadcasts" : "lists"))
                    .untranslated};
        }
        if (database.FailedForLackOfRoom() || database.WritesStopped()) {
            throw std::runtime_error{
                WithFullDiskCause(database, failed, Translate("the payment was not made, and the wallet is as it was."))
                    .untranslated};
        }
        throw std::runtime_error{
            WithSentence(failed, Translate("The payment was not made, and the wallet is as it was.")).untranslated};
    }

    for (const CTxIn& txin : tx->vin) {
        // A committed transaction spends the wallet's own coins, but a parent that is not in the wallet must not
        // stop the submission of a transaction that is already stored.
        CWalletTx* const parent{GetWalletTx(txin.prevout.hash)};
        if (!parent) continue;
        parent->MarkDirty();
        NotifyTransactionChanged(parent->GetHash(), CT_UPDATED);
    }

    if (!m_broadcast_transactions) return;
    std::string error;
    if (!SubmitTxMemoryPoolAndRelay(*wtx, error, node::BroadcastMethod::MEMPOOL_AND_RELAY)) {
        WalletLogPrintf("CommitTransaction(): Transaction cannot be broadcast immediately, %s\n", error);
        if (broadcast_error) *broadcast_error = std::move(error);
    }
}

bool CWallet::SubmitTxMemoryPoolAndRelay(CWalletTx& wtx, std::string& err_string, node::BroadcastMethod method,
                                         bool announce_pooled) const
{
    if (!m_broadcast_transactions) return false;
    if (wtx.isAbandoned()) return false;
    if (wtx.IsCoinBase()) return false;
    if (GetTxDepthInMainChain(wtx) != 0) return false;

    WalletLogPrintf("Submitting wtx %s %s\n", wtx.GetHash().GetHex(), BroadcastMethodText(method));
    if (!chain().broadcastTransaction(wtx.GetCanonicalTx(), m_max_tx_fee, method, err_string, announce_pooled))
        return false;
    WalletsWhosePaymentsTheNodeTook::Note(GetName());
    // The node's own notification follows later; until then the record already counts as in the mempool.
    wtx.m_state = TxStateInMempool{};
    return true;
}

void CWallet::ResubmitWalletTransactions(node::BroadcastMethod method, bool force)
{
    const int64_t last_tip_update{m_last_tip_update_time};
    SubmitUnconfirmed(method, [&](const CWalletTx& wtx) {
        return force || static_cast<int64_t>(wtx.m_time_received) < last_tip_update - (RESEND_MIN_AGE_SECONDS - 1);
    });
}

void CWallet::SubmitUnconfirmed(node::BroadcastMethod method, const std::function<bool(const CWalletTx&)>& pick)
{
    if (!m_broadcast_transactions) return;
    unsigned int submitted{0};
    {
        LOCK(cs_wallet);
        std::set<CWalletTx*, WalletTxOrderComparator> to_submit;
        for (auto& [txid, wtx] : mapWallet) {
            if (wtx.isUnconfirmed() && pick(wtx)) to_submit.insert(&wtx);
        }
        for (CWalletTx* const wtx : to_submit) {
            std::string unused_error;
            if (SubmitTxMemoryPoolAndRelay(*wtx, unused_error, method)) ++submitted;
        }
    }
    if (submitted > 0) {
        WalletLogPrintf("%s: resubmit %u unconfirmed transactions\n", "ResubmitWalletTransactions", submitted);
    }
}

void CWallet::OfferAgainAtTipUpdates(const CWalletTx& wtx, node::BroadcastMethod method, bool once_caught_up)
{
    if (!m_broadcast_transactions || wtx.IsCoinBase()) return;
    m_refused_until_disconnection.erase(wtx.GetHash());
    const auto [filed, inserted]{m_offer_again.try_emplace(wtx.GetHash(), OfferAgainWay{method, once_caught_up})};
    // Taken out again after the load: the node has had it since, so it goes out as it did then.
    if (!inserted && filed->second.once_caught_up && !once_caught_up) filed->second = {method, once_caught_up};
    m_any_offer_again = true;
}

void CWallet::OfferAgainAfterReorganisation()
{
    if (m_refused_until_disconnection.empty()) return;
    for (const auto& [txid, way] : m_refused_until_disconnection) {
        m_offer_again.try_emplace(txid, way);
    }
    m_refused_until_disconnection.clear();
    m_any_offer_again = true;
}

bool NodeRefusedFor(std::string_view refusal, std::string_view reason)
{
    if (!refusal.starts_with(reason)) return false;
    const std::string_view details{refusal.substr(reason.size())};
    return details.empty() || details.starts_with(", ");
}

void CWallet::OfferAgain()
{
    if (!m_any_offer_again) return;
    unsigned int submitted{0};
    {
        LOCK(cs_wallet);
        std::optional<bool> caught_up;
        std::set<CWalletTx*, WalletTxOrderComparator> to_offer;
        for (auto filed{m_offer_again.begin()}; filed != m_offer_again.end();) {
            CWalletTx* const wtx{GetWalletTx(filed->first)};
            // A block's conflict is undone only by that block leaving the chain, which files the transaction again.
            if (!wtx || wtx->isConfirmed() || wtx->isBlockConflicted() || wtx->isAbandoned()) {
                filed = m_offer_again.erase(filed);
                continue;
            }
            // Back in the mempool by a reorganisation, which tells no peer: it is announced as a new payment is.
            const bool announce{wtx->InMempool() && filed->second.method == node::BroadcastMethod::MEMPOOL_AND_RELAY};
            if (wtx->InMempool() && !announce) {
                filed = m_offer_again.erase(filed);
                continue;
            }
            if (wtx->isUnconfirmed() && filed->second.once_caught_up && !caught_up) caught_up = chain().isCaughtUp();
            if (wtx->isUnconfirmed() && (!filed->second.once_caught_up || *caught_up)) to_offer.insert(wtx);
            ++filed;
        }
        for (CWalletTx* const wtx : to_offer) {
            const auto filed{m_offer_again.find(wtx->GetHash())};
            std::string refusal;
            // Only what a reorganisation put back is still filed while the mempool holds it; no peer was told of it.
            if (SubmitTxMemoryPoolAndRelay(*wtx, refusal, filed->second.method, /*announce_pooled=*/wtx->InMempool())) {
                m_offer_again.erase(filed);
                ++submitted;
                continue;
            }
            // No tip update brings back a coin that the chain spent or never had, unless the parent that makes it is
            // still to be offered itself; only a block's leaving the chain may, which files the transaction again.
            const bool parent_filed{std::ranges::any_of(wtx->GetCanonicalTx()->vin,
                                                        [&](const CTxIn& txin) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                                                            return m_offer_again.contains(txin.prevout.hash);
                                                        })};
            // An input spent, or missing, in the node's chain.
            if (NodeRefusedFor(refusal, "bad-txns-inputs-missingorspent") && !parent_filed) {
                m_refused_until_disconnection.insert_or_assign(filed->first, filed->second);
                m_offer_again.erase(filed);
            }
        }
        m_any_offer_again = !m_offer_again.empty();
    }
    if (submitted > 0) {
        WalletLogPrintf("%s: resubmit %u unconfirmed transactions\n", "ResubmitWalletTransactions", submitted);
    }
}

bool CWallet::ShouldResend() const
{
    return m_broadcast_transactions && chain().isReadyToBroadcast() && NodeClock::now() >= m_next_resend_time;
}

NodeClock::time_point CWallet::GetDefaultNextResend()
{
    FastRandomContext rng;
    const auto spread{std::chrono::duration_cast<std::chrono::nanoseconds>(RESEND_DELAY_SPREAD)};
    const std::chrono::nanoseconds delay{rng.UniformBelow(spread.count())};
    return NodeClock::now() + RESEND_DELAY_MIN + delay;
}

void CWallet::postInitProcess()
{
    LOCK(cs_wallet);
    // What the node's mempool holds already keeps the node's own account of whether a peer has taken it. No peer was
    // seen to take the rest since the node started, so it is announced as a new payment is.
    SubmitUnconfirmed(node::BroadcastMethod::MEMPOOL_ONLY,
                      [&](const CWalletTx& wtx) { return chain().isInMempool(wtx.GetHash()); });
    SubmitUnconfirmed(node::BroadcastMethod::MEMPOOL_AND_RELAY, [](const CWalletTx& wtx) { return !wtx.InMempool(); });
    // A transaction whose inputs are in blocks that the node has still to receive is refused until they come.
    for (const auto& [txid, wtx] : mapWallet) {
        if (wtx.isUnconfirmed() && !wtx.InMempool()) {
            OfferAgainAtTipUpdates(wtx, node::BroadcastMethod::MEMPOOL_AND_RELAY, /*once_caught_up=*/true);
        }
    }
    SyncMempoolTransactions();
    m_returning_to_mempool = false;
}

void MaybeResendWalletTxs(WalletContext& context)
{
    for (const auto& wallet : GetWallets(context)) {
        if (!wallet->ShouldResend()) continue;
        wallet->ResubmitWalletTransactions(node::BroadcastMethod::MEMPOOL_AND_RELAY, /*force=*/false);
        wallet->SetNextResend();
    }
}

} // namespace wallet
