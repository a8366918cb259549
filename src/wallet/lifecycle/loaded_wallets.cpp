/*
 * Keeps track of which wallets are being loaded, which are loaded and which are on their way out.
 * A claim reserves a wallet's location while work on it runs; `AddWallet` then lists the wallet in
 * the context, and `RemoveWallet` takes it out again. The claims, the context's list with its load
 * callbacks, and the names awaiting release are each guarded by a mutex of their own. Lookups go
 * by name or by file location, and `WaitForWalletRelease` blocks until the last holder has let a
 * wallet go.
 */
#include "wallet/lifecycle.h"

#include "interfaces/chain.h"
#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "logging/log.h"
#include "util/stop_requested.h"
#include "util/sync.h"
#include "util/time.h"
#include "wallet/db/database.h"
#include "wallet/keys/scriptpubkeyman.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

WalletClaim::WalletClaim(const std::string& name, WalletWork work)
{
    // Not `ResolveWalletPath`, whose verdict on a place changes while another caller makes the wallet there.
    const util::Result<fs::path> path{WalletPathOfName(name)};
    if (!path) {
        // A name without a path counts as held but enters nothing in the list, so the destructor
        // has nothing to erase. In a load, the bad path is then reported by `OpenWalletDatabase`.
        m_held = true;
        return;
    }
    WalletLocation location{LocateWallet(*path)};
    LOCK(g_loading_wallets_mutex);
    const auto other{std::ranges::find_if(
        g_loading_wallets, [&](const ClaimedWallet& held) { return SameWalletLocation(held.location, location); })};
    m_held = other == g_loading_wallets.end();
    if (m_held) {
        // The destructor erases through this iterator, so the container must keep it valid while
        // other claims come and go.
        m_location = g_loading_wallets.insert(g_loading_wallets.end(), {std::move(location), work});
    } else {
        m_others_work = other->work;
    }
}

WalletClaim::~WalletClaim()
{
    if (m_location) WITH_LOCK(g_loading_wallets_mutex, g_loading_wallets.erase(*m_location));
}

bool AddWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, bool in_use)
{
    assert(wallet);
    LOCK(context.wallets_mutex);
    // A second call for a listed wallet ends here, before the notifiers below would be connected
    // twice.
    if (std::ranges::find(context.wallets, wallet) != context.wallets.end()) return false;
    context.wallets.push_back(wallet);
    if (in_use) wallet->SetInUse(true);
    wallet->ConnectScriptPubKeyManNotifiers();
    wallet->NotifyCanGetAddressesChanged();
    return true;
}

bool RemoveWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                  std::vector<bilingual_str>& warnings)
{
    assert(wallet);
    interfaces::Chain& chain{wallet->chain()};
    const std::string name{wallet->GetName()};

    const bool best_block_written{WITH_LOCK(wallet->cs_wallet, return wallet->WriteBestBlock())};
    // A commit that the file may hold stopped the node: the best block may be the new one, and the answer says why
    // the node stops.
    const std::optional<std::string> node_stops{wallet->NodeStopsAfterCommit()};
    wallet->DisconnectChainNotifications();
    {
        // Of two callers that remove the same wallet, only the one that finds it here goes on, so
        // the unload is notified and the start-up setting changed once. The wallet leaves the list
        // before it goes out of use, which lets `WaitUntilInUse` tell a wallet that is gone from
        // one still starting.
        LOCK(context.wallets_mutex);
        const auto found{std::ranges::find(context.wallets, wallet)};
        if (found == context.wallets.end()) return false;
        context.wallets.erase(found);
    }
    wallet->SetInUse(false);
    wallet->NotifyUnload();
    if (node_stops) {
        warnings.push_back(Untranslated(*node_stops));
    } else if (!best_block_written) {
        warnings.push_back(Untranslated("The best block could not be written; the next load scans again from the one "
                                        "stored before."));
    }
    UpdateLoadOnStartupSetting(chain, name, load_on_start, warnings);
    return true;
}

bool RemoveWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start)
{
    std::vector<bilingual_str> warnings;
    return RemoveWallet(context, wallet, load_on_start, warnings);
}

// Returns a copy, so that callers can walk it without the mutex while each pointer keeps its
// wallet alive.
std::vector<std::shared_ptr<CWallet>> GetWallets(WalletContext& context)
{
    LOCK(context.wallets_mutex);
    return context.wallets;
}

std::shared_ptr<CWallet> GetDefaultWallet(WalletContext& context, size_t& count)
{
    LOCK(context.wallets_mutex);
    count = context.wallets.size();
    // With no wallet or with several the answer is null, and `count` tells the two apart: 0 for
    // none, 2 or more where the caller has to name one.
    return count == 1 ? context.wallets.front() : nullptr;
}

std::shared_ptr<CWallet> GetWallet(WalletContext& context, const std::string& spelled)
{
    const std::string name{WalletNameOf(spelled)};
    LOCK(context.wallets_mutex);
    for (const std::shared_ptr<CWallet>& wallet : context.wallets) {
        if (wallet->GetName() == name) return wallet;
    }
    return nullptr;
}

// True once the wallet is in use, false when it has left the list first; a shutdown ends the wait
// by throwing. The mutex is taken only for each look at the list, so `RemoveWallet` can get in
// between two polls.
bool WaitUntilInUse(WalletContext& context, const CWallet& wallet)
{
    // A wallet joins the list in use, except at the start, and leaves it before it is out of use.
    constexpr std::chrono::milliseconds POLL{10};
    if (!wallet.IsInUse()) wallet.WalletLogPrintf("A command waits until the start has put the wallet in use\n");
    while (!wallet.IsInUse()) {
        if (context.chain && context.chain->shutdownRequested()) throw util::StopRequested{};
        const bool listed{WITH_LOCK(
            context.wallets_mutex,
            return std::ranges::any_of(context.wallets, [&](const auto& loaded) { return loaded.get() == &wallet; }))};
        if (!listed) return false;
        SleepUninterruptible(POLL);
    }
    return true;
}

std::unique_ptr<interfaces::Handler> HandleLoadWallet(WalletContext& context, LoadWalletFn load_wallet)
{
    LOCK(context.wallets_mutex);
    const auto entry{context.load_callbacks.emplace(context.load_callbacks.end(), std::move(load_wallet))};
    // The handler refers to `context` and to the callback's place in it, so the context must
    // outlive the handler.
    return interfaces::MakeCleanupHandler([&context, entry] {
        LOCK(context.wallets_mutex);
        context.load_callbacks.erase(entry);
    });
}

// The callbacks run with the wallets' mutex held, so a handler cannot take its callback away in
// the middle of the round. In `FinishLoading` this comes before `AddWallet`, so a callback gets a
// wallet that is not listed yet.
void NotifyWalletLoaded(WalletContext& context, const std::shared_ptr<CWallet>& wallet)
{
    LOCK(context.wallets_mutex);
    for (const LoadWalletFn& load_wallet : context.load_callbacks) {
        load_wallet(MakeWallet(context, wallet));
    }
}

void CWallet::ConnectScriptPubKeyManNotifiers()
{
    // Connects just the managers that are active at the time of the call.
    for (ScriptPubKeyMan* spk_man : GetActiveScriptPubKeyMans()) {
        spk_man->NotifyCanGetAddressesChanged.connect([this] { NotifyCanGetAddressesChanged(); });
        spk_man->NotifyFirstKeyTimeChanged.connect(
            [this](const ScriptPubKeyMan*, int64_t time) { LowerBirthTime(time); });
    }
}

// The claims are read before the loaded wallets. A load keeps its claim until the wallet is
// listed, so one that ends between the two steps is still found; in the reverse order it could be
// missed by both. A file may therefore appear twice.
std::vector<fs::path> LoadedWalletFiles(WalletContext& context)
{
    std::vector<fs::path> files;
    // A wallet that is still being made, opened or restored is not among the loaded ones yet, but its claim is
    // already held, and its file may already stand.
    for (const ClaimedWallet& claimed : WITH_LOCK(g_loading_wallets_mutex, return g_loading_wallets)) {
        const fs::path file{LegacyWalletFilePath(claimed.location.path)};
        files.push_back(file);
        files.push_back(fs::path{file} += "-journal");
    }
    for (const std::shared_ptr<CWallet>& wallet : GetWallets(context)) {
        std::ranges::copy(wallet->GetDatabase().Files(), std::back_inserter(files));
    }
    return files;
}

// Compares locations of files rather than names, so a wallet loaded under another spelling of its
// path is found too. Null also stands for a name that does not resolve.
std::shared_ptr<CWallet> FindLoadedWallet(WalletContext& context, const std::string& name)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) return nullptr;
    const WalletLocation file{LocateWallet(SqliteWalletFilePath(*path))};
    for (const std::shared_ptr<CWallet>& wallet : GetWallets(context)) {
        if (SameWalletLocation(file, LocateWallet(PathFromUtf8(wallet->GetDatabase().Filename())))) return wallet;
    }
    return nullptr;
}

// The caller must hold no other pointer to the wallet, and must have ended whatever else keeps
// one, or the wait does not end.
void WaitForWalletRelease(std::shared_ptr<CWallet>&& wallet)
{
    const std::string name{wallet->GetName()};
    // Entered before this pointer is dropped: if it is the last one, the release happens inside
    // `reset`, and a name entered afterwards would be waited for in vain.
    WITH_LOCK(g_unloading_wallets_mutex, g_unloading_wallets.insert(name));
    wallet.reset();
    // Whoever holds the wallet last may need any of the wallet's locks before it lets go.
    lock_order::Waiting(LockRank::WALLET_LIST);
    WAIT_LOCK(g_unloading_wallets_mutex, lock);
    g_wallet_released.wait(lock, [&] {
        AssertLockHeld(g_unloading_wallets_mutex);
        return !g_unloading_wallets.contains(name);
    });
}

} // namespace wallet
