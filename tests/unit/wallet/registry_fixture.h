#pragma once

#include "common/args.h"
#include "interfaces/chain.h"
#include "unit/support/node_fixture.h"
#include "wallet/context.h"
#include "wallet/load.h"

#include <gtest/gtest.h>

#include <memory>

namespace wallet {

/// A regtest node with a wallet registry over its chain, as the wallet loader keeps one. Whatever the registry holds
/// at the end is unloaded as at shutdown.
class RegistryFixture : public testing::Test
{
protected:
    RegistryFixture()
    {
        gArgs.ForceSetArg("-unsafesqlitesync", "1");
        context.chain = m_chain.get();
        context.args = &gArgs;
    }

    ~RegistryFixture() override { UnloadWallets(context); }

    NodeFixture m_node;
    const std::unique_ptr<interfaces::Chain> m_chain{m_node.MakeChain()};
    const fs::path m_wallet_dir{gArgs.GetDataDirNet()};
    WalletContext context;
};

} // namespace wallet
