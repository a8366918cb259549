#pragma once

#include "interfaces/chain.h"
#include "unit/support/node_fixture.h"
#include "unit/wallet/wallet_test_wallets.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace wallet {

/// A node with a wallet context that wallets made by a test may be attached to.
class WalletOnChain : public testing::Test
{
public:
    WalletOnChain()
    {
        gArgs.ForceSetArg("-keypool", "10");
        node_wallets.context.args = &gArgs;
        node_wallets.context.chain = chain.get();
        offline.context.args = &gArgs;
    }

    ~WalletOnChain() override
    {
        for (const auto& wallet : attached)
            wallet->DisconnectChainNotifications();
    }

    /// A wallet made without the node, and so not attached.
    std::shared_ptr<CWallet> Offline() { return offline.Create(); }

    /// A new wallet of the node, attached to the chain.
    std::shared_ptr<CWallet> Attached() { return attached.emplace_back(node_wallets.Create()); }

    bool Attach(const std::shared_ptr<CWallet>& wallet, bilingual_str& error)
    {
        attached.push_back(wallet);
        return CWallet::AttachChain(wallet, *chain, /*rescan_required=*/false, error);
    }

    /// A transaction that moves a mature coinbase to a new address of `wallet`.
    CTransactionRef PayTo(CWallet& wallet)
    {
        const auto dest{WITH_LOCK(wallet.cs_wallet, return wallet.GetNewDestination(OutputType::BECH32, ""))};
        EXPECT_TRUE(dest);
        const CTransactionRef coinbase{node.MatureCoinbases(1).front()};
        CMutableTransaction tx{SpendAnyone({{coinbase->GetHash(), 0}}, {coinbase->vout[0].nValue - 1000})};
        tx.vout[0].scriptPubKey = GetScriptForDestination(*dest);
        return MakeTransactionRef(std::move(tx));
    }

    static bool Has(CWallet& wallet, const CTransactionRef& tx)
    {
        return WITH_LOCK(wallet.cs_wallet, return wallet.mapWallet.contains(tx->GetHash()));
    }

    /// The block that the wallet's best-block record names first.
    static uint256 StoredBestBlock(CWallet& wallet)
    {
        CBlockLocator locator;
        EXPECT_TRUE(WalletBatch{wallet.GetDatabase()}.ReadBestBlock(locator));
        return locator.IsNull() ? uint256{} : locator.vHave.front();
    }

    NodeFixture node{{.regtest = {.fastprune = true}, .prune_target = std::numeric_limits<uint64_t>::max()}};
    std::unique_ptr<interfaces::Chain> chain{node.MakeChain()};
    WalletTestContext node_wallets;
    WalletTestContext offline;
    std::vector<std::shared_ptr<CWallet>> attached;
};

} // namespace wallet
