/*
 * Holds the process-wide wallet claims and awaited releases, each under its own mutex.
 */
#include "wallet/context.h"

namespace wallet {

Mutex g_loading_wallets_mutex{LockRank::LEAF};
std::list<ClaimedWallet> g_loading_wallets;

Mutex g_unloading_wallets_mutex{LockRank::LEAF};
// Notified once the mutex is unlocked, and only if the release erased a name.
std::condition_variable g_wallet_released;
std::set<std::string> g_unloading_wallets;

WalletContext::WalletContext() = default;
WalletContext::~WalletContext() = default;

} // namespace wallet
