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
        {"wallet", CreateWalletMethod},         {"wallet", EncryptWalletMethod},
        {"wallet", GetAddressesByLabelMethod},  {"wallet", GetNewAddressMethod},
        {"wallet", GetRawChangeAddressMethod},  {"wallet", GetWalletInfoMethod},
        {"wallet", KeypoolRefillMethod},        {"wallet", ListAddressGroupingsMethod},
        {"wallet", ListLabelsMethod},           {"wallet", ListWalletDirMethod},
        {"wallet", ListWalletsMethod},          {"wallet", LoadWalletMethod},
        {"wallet", MigrateWalletMethod},        {"wallet", SetLabelMethod},
        {"wallet", SetWalletFlagMethod},        {"wallet", UnloadWalletMethod},
        {"wallet", WalletDisplayAddressMethod}, {"wallet", WalletLockMethod},
        {"wallet", WalletPassphraseMethod},     {"wallet", WalletPassphraseChangeMethod},
    };
    return commands;
}

} // namespace wallet
