#pragma once

#include "init/wallet_hook.h"

namespace wallet {

/// The start-up points of a program that contains a wallet. It replaces `g_wallet_init` before the options are
/// registered.
class WalletInit final : public WalletInitInterface
{
public:
    bool HasWalletSupport() const override { return true; }
    void AddWalletOptions(ArgsManager& args) const override;
    bool ParameterInteraction() const override;
    /// Adds the wallet loader to the node's chain clients, unless -disablewallet.
    void Construct(node::NodeContext& node) const override;
};

extern const WalletInit g_wallet_init_interface;

} // namespace wallet
