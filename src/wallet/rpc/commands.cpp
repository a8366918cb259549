#include "wallet/rpc/commands.h"

#include "rpc/method.h"
#include "rpc/table.h"
#include "wallet/rpc/methods.h"

#include <vector>

namespace wallet {

std::span<const CRPCCommand> GetWalletRPCCommands()
{
    // Registered in this order; the node's table files them by name. Each entry keeps its factory, which builds a
    // fresh description for every request.
    static const std::vector<CRPCCommand> commands{
        {"wallet", CreateWalletMethod},  {"wallet", GetWalletInfoMethod}, {"wallet", ListWalletDirMethod},
        {"wallet", ListWalletsMethod},   {"wallet", LoadWalletMethod},    {"wallet", MigrateWalletMethod},
        {"wallet", SetWalletFlagMethod}, {"wallet", UnloadWalletMethod},
    };
    return commands;
}

} // namespace wallet
