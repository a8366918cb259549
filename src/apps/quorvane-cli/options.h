/*
 * Declares the option setup of the client and defaults that its help texts print.
 */
#pragma once

class ArgsManager;

inline constexpr char DEFAULT_RPC_CONNECT[] = "127.0.0.1";
inline constexpr char DEFAULT_RPC_ID[] = "1";
inline constexpr char DEFAULT_COLOR_SETTING[] = "auto";
inline constexpr bool DEFAULT_NAMED{false};
/// In seconds; 0 means none.
inline constexpr int DEFAULT_HTTP_CLIENT_TIMEOUT{900};
// In seconds; 0 waits without limit.
inline constexpr int DEFAULT_WAIT_CLIENT_TIMEOUT{0};

void SetupCliArgs(ArgsManager& args);
