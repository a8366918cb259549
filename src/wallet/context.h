#pragma once

#include "support/mutex.h"
#include "support/thread_annotations.h"
#include "util/fs.h"
#include "wallet/keys/wallet_dir.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ArgsManager;
class CScheduler;

namespace interfaces {
class Chain;
class Wallet;
} // namespace interfaces

namespace wallet {

class CWallet;

using LoadWalletFn = std::function<void(std::unique_ptr<interfaces::Wallet> wallet)>;

/// The wallets of a process and what they need of the node. The wallet loader owns the node's one context; a tool
/// that works on a wallet file without a node makes a context with only `args`. The pointers are not owned and must
/// outlive the context.
struct WalletContext {
    interfaces::Chain* chain{nullptr};
    /// Set once the node's scheduler runs.
    CScheduler* scheduler{nullptr};
    ArgsManager* args{nullptr};

    Mutex wallets_mutex{LockRank::WALLET_LIST};
    /// In the order they were registered.
    std::vector<std::shared_ptr<CWallet>> wallets GUARDED_BY(wallets_mutex);
    /// A list, so that a registration's position stays valid while others come and go.
    std::list<LoadWalletFn> load_callbacks GUARDED_BY(wallets_mutex);

    WalletContext();
    ~WalletContext();
    WalletContext(const WalletContext&) = delete;
    WalletContext& operator=(const WalletContext&) = delete;
};

/// What a caller is doing with a wallet whose claim it holds.
enum class WalletWork { LOADING, CREATING, RESTORING, MIGRATING, UNLOADING };

/// A wallet that a caller has claimed, by its location, and what it does with it.
struct ClaimedWallet {
    WalletLocation location;
    WalletWork work;
};

/// The wallets that a caller creates, loads, restores, migrates or unloads. A second caller of a place that
/// `SameWalletLocation` finds among them fails at once, however it spells the name.
extern Mutex g_loading_wallets_mutex;
extern std::list<ClaimedWallet> g_loading_wallets GUARDED_BY(g_loading_wallets_mutex);

/// The names of unloaded wallets whose release somebody waits for. The wallet's release erases its name and wakes
/// every waiter on `g_wallet_released`.
extern Mutex g_unloading_wallets_mutex;
extern std::condition_variable g_wallet_released;
extern std::set<std::string> g_unloading_wallets GUARDED_BY(g_unloading_wallets_mutex);

} // namespace wallet
