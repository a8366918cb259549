#pragma once

// The wallets' part in the node's start-up and shutdown, in the order the node calls them, each once.

namespace wallet {

struct WalletContext;

/// Checks -walletdir and every wallet that -wallet and the start-up list name, before any is loaded. False, after
/// telling the user why, when start-up must stop. Settles -walletdir to its canonical path.
[[nodiscard]] bool VerifyWallets(WalletContext& context);
/// Loads and registers the verified wallets. False, after telling the user why, when start-up must stop.
[[nodiscard]] bool LoadWallets(WalletContext& context);
/// Runs each wallet's post-load step, which puts it in use, and resubmits the wallets' transactions every minute on
/// the context's scheduler, which must be set. False, after telling the user why and how to start without it, when a
/// wallet's post-load step could not write what it took in.
[[nodiscard]] bool StartWallets(WalletContext& context);
/// Unloads every wallet, the last registered first, and waits for each to be released.
void UnloadWallets(WalletContext& context);

} // namespace wallet
