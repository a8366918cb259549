// The last checks of a payment whose caller waits for the answer, and its commit: a payment is answered as made only
// when the node has taken it, or when the wallet hands its payments to nobody.

#include "wallet/spend/spend.h"

#include "coins/coin.h"
#include "interfaces/chain.h"
#include "util/check.h"
#include "wallet/wallet.h"

#include <map>

namespace wallet {

std::optional<COutPoint> InputGoneFromNode(const CWallet& wallet, const CTransaction& tx)
{
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& txin : tx.vin) {
        coins[txin.prevout];
    }
    wallet.chain().findCoins(coins);
    for (const auto& [outpoint, coin] : coins) {
        if (coin.out.IsNull()) return outpoint;
    }
    return std::nullopt;
}

util::Result<void> CommitPayment(CWallet& wallet, const CTransactionRef& tx, std::optional<std::string> comment,
                                 std::optional<std::string> comment_to, std::vector<std::string> messages)
{
    AssertLockHeld(wallet.cs_wallet);
    if (auto unspendable{InputSpentOrUnspendable(wallet, *tx)}) return util::Error{*unspendable};
    if (wallet.m_broadcast_transactions) {
        if (const auto gone{InputGoneFromNode(wallet, *tx)}) {
            // The wallet's view ends at its last processed block; where the node has gone on from there, a block that
            // the wallet has not yet seen spent the coin, or conflicted or took back the transaction that made it.
            const std::optional<int> height{wallet.chain().getHeight()};
            const bool caught_up{height && wallet.chain().getBlockHash(*height) == wallet.GetLastBlockHash()};
            if (caught_up) {
                return util::Error{strprintf(Translate("Input not available. UTXO (%s:%d) is neither among the node's "
                                                       "unspent coins nor in its mempool."),
                                             gone->hash.GetHex(), gone->n)};
            }
            return util::Error{strprintf(Translate("Input not available. UTXO (%s:%d) is neither among the node's "
                                                   "unspent coins nor in its mempool, whose chain has moved since the "
                                                   "wallet's last block; try again once the wallet has caught up."),
                                         gone->hash.GetHex(), gone->n)};
        }
    }

    std::string refusal;
    wallet.CommitTransaction(tx, std::nullopt, std::move(comment), std::move(comment_to), std::move(messages), {},
                             &refusal);
    // Without a reason the node was not offered it, or holds it in a block already.
    if (!wallet.m_broadcast_transactions || refusal.empty() || Assert(wallet.GetWalletTx(tx->GetHash()))->InMempool()) {
        return {};
    }
    // The node refused it, so it reached nobody: it is given up at once, which frees its coins for the caller's next
    // try, and is never offered again, so that it cannot be paid beside that try.
    if (wallet.AbandonTransaction(tx->GetHash()) != true) {
        wallet.WalletLogPrintf("Could not give up the refused transaction %s\n", tx->GetHash().GetHex());
        return util::Error{strprintf(Translate("Transaction not sent: the node refused it (%s). The wallet could not "
                                               "give it up, so it keeps it and offers it again later."),
                                     refusal)};
    }
    return util::Error{strprintf(Translate("Transaction not sent: the node refused it (%s). The wallet has given it "
                                           "up, and its coins may be spent again."),
                                 refusal)};
}

} // namespace wallet
