#pragma once

// The wallet's questions about money: what is its own, what a transaction credits, debits and returns as change,
// which unconfirmed transactions it trusts, and its balances.

#include "keys/destination.h"
#include "primitives/transaction.h"
#include "support/thread_annotations.h"
#include "util/amount.h"
#include "wallet/transaction.h"
#include "wallet/wallet.h"

#include <map>
#include <set>

namespace wallet {

/// The five parts of a wallet's balance.
struct Balance {
    /// Unspent owned outputs of trusted transactions with at least the requested depth.
    CAmount trusted{0};
    /// Unspent owned outputs of untrusted transactions in the mempool.
    CAmount untrusted_pending{0};
    /// Unspent owned outputs of confirmed coinbases that are not mature yet.
    CAmount immature{0};
    /// Those of the three above that pay a used destination, when reuse is avoided.
    CAmount used{0};
    /// Minus the value of outputs counted above although a wallet transaction outside the mempool spends them.
    CAmount nonmempool{0};
};

/// The functions below that do not take `cs_wallet` themselves expect the caller to hold it. Amounts that leave the
/// money range throw `std::runtime_error` naming the function.

bool InputIsMine(const CWallet& wallet, const CTxIn& txin) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
/// True for a transaction without inputs. Takes `cs_wallet`.
bool AllInputsMine(const CWallet& wallet, const CTransaction& tx);
/// An owned script whose destination has no labelled entry in the address book, or has no destination at all.
bool ScriptIsChange(const CWallet& wallet, const CScript& script) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
bool OutputIsChange(const CWallet& wallet, const CTxOut& txout) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
/// Takes `cs_wallet`.
CAmount OutputGetCredit(const CWallet& wallet, const CTxOut& txout);
CAmount TxGetCredit(const CWallet& wallet, const CTransaction& tx);
CAmount OutputGetChange(const CWallet& wallet, const CTxOut& txout) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
/// Takes `cs_wallet`.
CAmount TxGetChange(const CWallet& wallet, const CTransaction& tx);

/// A debit (`CWalletTx::DEBIT`) or credit of the record's canonical transaction, computed once until it is marked
/// dirty.
CAmount GetCachableAmount(const CWallet& wallet, const CWalletTx& wtx, CWalletTx::AmountType type, bool avoid_reuse)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
/// 0 for an immature coinbase.
CAmount CachedTxGetCredit(const CWallet& wallet, const CWalletTx& wtx, bool avoid_reuse)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
CAmount CachedTxGetDebit(const CWallet& wallet, const CWalletTx& wtx, bool avoid_reuse)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
CAmount CachedTxGetChange(const CWallet& wallet, const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
/// Whether an input spends an output that the wallet owns.
bool CachedTxIsFromMe(const CWallet& wallet, const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
/// Confirmed, or the wallet's own unconfirmed spend in the mempool of trusted parents. `trusted_parents` remembers
/// the parents found trusted, so that a walk examines each chain once.
bool CachedTxIsTrusted(const CWallet& wallet, const CWalletTx& wtx, std::set<Txid>& trusted_parents)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);
/// Takes `cs_wallet`.
bool CachedTxIsTrusted(const CWallet& wallet, const CWalletTx& wtx);

/// Takes `cs_wallet`. `include_nonmempool` also counts outputs spent only by wallet transactions outside the mempool.
Balance GetBalance(const CWallet& wallet, int min_depth = 0, bool avoid_reuse = true, bool include_nonmempool = false);
/// What each destination holds unspent. Takes `cs_wallet`.
std::map<CTxDestination, CAmount> GetAddressBalances(const CWallet& wallet);
/// The destinations that the wallet's spends and change link together.
std::set<std::set<CTxDestination>> GetAddressGroupings(const CWallet& wallet)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);

} // namespace wallet
