/*
 * Ties the wallet into the program's start-up: its options, their checks, and the loader that the
 * node gets.
 */
#include "apps/wallet_init.h"

#include "common/args.h"
#include "interfaces/init.h"
#include "interfaces/wallet.h"
#include "logging/log.h"
#include "node/context.h"
#include "util/check.h"
#include "wallet/init.h"

namespace wallet {

const WalletInit g_wallet_init_interface;

void WalletInit::AddWalletOptions(ArgsManager& args) const
{
    // The qualifier picks the free function; the bare name would call this method again without
    // end.
    wallet::AddWalletOptions(args);
}

bool WalletInit::ParameterInteraction() const
{
    return WalletParameterInteraction(gArgs);
}

void WalletInit::Construct(node::NodeContext& node) const
{
    ArgsManager& args{*Assert(node.args)};
    if (args.GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) {
        LogInfo("Wallet disabled!");
        return;
    }
    std::unique_ptr<interfaces::WalletLoader> loader{Assert(node.init)->makeWalletLoader(*Assert(node.chain))};
    // Taken before the move, which empties `loader`. `chain_clients` owns the object, and
    // `wallet_loader` only points to it.
    node.wallet_loader = loader.get();
    node.chain_clients.emplace_back(std::move(loader));
}

} // namespace wallet
