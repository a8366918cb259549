/*
 * Builds the table that ties the wallet's RPC methods to their help categories and lends it out as
 * a read-only view. Each row pairs a category string with a function such as
 * ListDescriptorsMethod, which returns the RPCMethod holding the command's name, arguments, help
 * and handler. The name is therefore not visible here and is changed where that function is
 * defined. A method that has no row is absent from the span, even if it is fully implemented and
 * declared.
 */
#include "wallet/rpc/commands.h"

#include "rpc/method.h"
#include "rpc/table.h"
#include "wallet/rpc/methods.h"

#include <vector>

namespace wallet {

// The vector is a function-local static, so it is built once, on the first call, and C++ makes
// concurrent first calls wait for that. Later calls return a span over the same elements. The span
// owns nothing: with a non-static vector it would dangle as soon as the function returned, and
// dropping const would allow a later push_back to reallocate and invalidate addresses already
// taken. The category is set per row, not implied by the wallet namespace: the first row uses
// "rawtransactions" and the last "mining".
std::span<const CRPCCommand> GetWalletRPCCommands()
{
    // Registered in this order, one line each; the node's table files them by name.
    // clang-format off
    static const std::vector<CRPCCommand> commands{
        {"rawtransactions", FundRawTransactionMethod},
        {"wallet", AbandonTransactionMethod},
        {"wallet", AbortRescanMethod},
        {"wallet", AddHDKeyMethod},
        {"wallet", BackupWalletMethod},
        {"wallet", BumpFeeMethod},
        {"wallet", PSBTBumpFeeMethod},
        {"wallet", CreateWalletMethod},
        {"wallet", CreateWalletDescriptorMethod},
        {"wallet", DeriveHDKeyMethod},
        {"wallet", RestoreWalletMethod},
        {"wallet", EncryptWalletMethod},
        {"wallet", ExportWatchOnlyWalletMethod},
        {"wallet", GetAddressesByLabelMethod},
        {"wallet", GetAddressInfoMethod},
        {"wallet", GetBalanceMethod},
        {"wallet", GetHDKeysMethod},
        {"wallet", GetNewAddressMethod},
        {"wallet", GetRawChangeAddressMethod},
        {"wallet", GetReceivedByAddressMethod},
        {"wallet", GetReceivedByLabelMethod},
        {"wallet", GetTransactionMethod},
        {"wallet", GetBalancesMethod},
        {"wallet", GetWalletInfoMethod},
        {"wallet", ImportDescriptorsMethod},
        {"wallet", ImportPrunedFundsMethod},
        {"wallet", KeypoolRefillMethod},
        {"wallet", ListAddressGroupingsMethod},
        {"wallet", ListDescriptorsMethod},
        {"wallet", ListLabelsMethod},
        {"wallet", ListLockUnspentMethod},
        {"wallet", ListReceivedByAddressMethod},
        {"wallet", ListReceivedByLabelMethod},
        {"wallet", ListSinceBlockMethod},
        {"wallet", ListTransactionsMethod},
        {"wallet", ListUnspentMethod},
        {"wallet", ListWalletDirMethod},
        {"wallet", ListWalletsMethod},
        {"wallet", LoadWalletMethod},
        {"wallet", LockUnspentMethod},
        {"wallet", MigrateWalletMethod},
        {"wallet", RemovePrunedFundsMethod},
        {"wallet", RescanBlockchainMethod},
        {"wallet", SendMethod},
        {"wallet", SendManyMethod},
        {"wallet", SendToAddressMethod},
        {"wallet", SetLabelMethod},
        {"wallet", SetWalletFlagMethod},
        {"wallet", SignMessageMethod},
        {"wallet", SignRawTransactionWithWalletMethod},
        {"wallet", SimulateRawTransactionMethod},
        {"wallet", SendAllMethod},
        {"wallet", UnloadWalletMethod},
        {"wallet", WalletCreateFundedPSBTMethod},
        {"wallet", WalletDisplayAddressMethod},
        {"wallet", WalletLockMethod},
        {"wallet", WalletPassphraseMethod},
        {"wallet", WalletPassphraseChangeMethod},
        {"wallet", WalletProcessPSBTMethod},
        {"mining", GetAuxBlockMethod},
    };
    // clang-format on
    return commands;
}

} // namespace wallet
