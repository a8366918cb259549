#include "wallet/rpc/commands.h"

#include "rpc/table.h"

#include <vector>

namespace wallet {

std::span<const CRPCCommand> GetWalletRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
