#pragma once

#include "common/args.h"
#include "interfaces/chain.h"
#include "unit/support/node_fixture.h"
#include "unit/support/wallet_fixture.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/keys/flags.h"
#include "wallet/lifecycle.h"
#include "wallet/load.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    /// A new descriptor wallet, created and registered as `createwallet` does it, with the warnings in `m_warnings`.
    std::shared_ptr<CWallet> Create(const std::string& name, DatabaseStatus& status, bilingual_str& error,
                                    std::optional<bool> load_on_start = true, const SecureString& passphrase = {})
    {
        DatabaseOptions options;
        ReadWalletDatabaseArgs(gArgs, options);
        options.require_create = true;
        options.create_flags = WALLET_FLAG_DESCRIPTORS;
        options.create_passphrase = passphrase;
        return CreateWallet(context, name, load_on_start, options, status, error, m_warnings);
    }

    NodeFixture m_node;
    const std::unique_ptr<interfaces::Chain> m_chain{m_node.MakeChain()};
    const fs::path m_wallet_dir{gArgs.GetDataDirNet()};
    WalletContext context;
    std::vector<bilingual_str> m_warnings;
};

/// A registry whose every database is opened behind a `FaultyDatabase`, all sharing `m_switches`, so that a test can
/// make the wallet file refuse the records it names.
class FaultyRegistryFixture : public RegistryFixture
{
protected:
    FaultyRegistryFixture()
    {
        SetDatabaseWrapperForTests([this](std::unique_ptr<WalletDatabase> database) -> std::unique_ptr<WalletDatabase> {
            return std::make_unique<FaultyDatabase>(std::move(database), m_switches);
        });
    }

    ~FaultyRegistryFixture() override { SetDatabaseWrapperForTests({}); }

    const std::shared_ptr<FaultyDatabase::Switches> m_switches{std::make_shared<FaultyDatabase::Switches>()};
};

} // namespace wallet
