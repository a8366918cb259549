#pragma once

#include <span>

struct CRPCCommand;

namespace wallet {

/// The wallet's commands, in the order in which they are registered. The entries live as long as the process and
/// never move, so a registration may keep their addresses.
std::span<const CRPCCommand> GetWalletRPCCommands();

} // namespace wallet
