#pragma once

class ArgsManager;

namespace node {
struct NodeContext;
} // namespace node

/// The points at which a wallet takes part in start-up, without the node knowing the wallet. This base class is a
/// node that has none.
class WalletInitInterface
{
public:
    virtual ~WalletInitInterface() = default;

    virtual bool HasWalletSupport() const { return false; }
    /// Without a wallet this is only -signer, which the node itself also uses.
    virtual void AddWalletOptions(ArgsManager& args) const;
    /// Checks the wallet's options. A failure has been reported to the user.
    virtual bool ParameterInteraction() const { return true; }
    /// Adds the wallet loader to the node's chain clients.
    virtual void Construct(node::NodeContext&) const {}
};

/// Never null. A program that contains a wallet replaces it before the options are registered.
extern const WalletInitInterface* g_wallet_init;
