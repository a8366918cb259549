/*
 * Points the global hook at a wallet-less default object, so start-up can call it without a null
 * check.
 */
#include "init/wallet_hook.h"

#include "common/args.h"

namespace {
const WalletInitInterface NO_WALLET;
} // namespace

const WalletInitInterface* g_wallet_init{&NO_WALLET};

void WalletInitInterface::AddWalletOptions(ArgsManager& args) const
{
    args.AddArg("-signer=<cmd>", "External signing tool, see doc/external-signer.md", ArgsManager::ALLOW_ANY,
                OptionsCategory::WALLET);
}
