#pragma once

class ArgsManager;

namespace wallet {

inline constexpr bool DEFAULT_DISABLE_WALLET{false};
inline constexpr bool DEFAULT_WALLET_REJECT_LONG_CHAINS{true};
inline constexpr bool DEFAULT_WALLETCROSSCHAIN{false};

/// Registers the wallet's options with their help, before the command line is read.
void AddWalletOptions(ArgsManager& args);

/// Settles the options that depend on others: -blocksonly turns wallet broadcasting off unless the user set it.
/// Never fails.
bool WalletParameterInteraction(ArgsManager& args);

} // namespace wallet
