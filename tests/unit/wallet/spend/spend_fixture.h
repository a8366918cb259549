#pragma once

// A descriptor wallet on a regtest chain built in the test, funded from coinbases that anyone can spend.

#include "interfaces/chain.h"
#include "kernel/cs_main.h"
#include "keys/destination.h"
#include "keys/output_type.h"
#include "mempool/accept_result.h"
#include "mempool/mempool.h"
#include "unit/support/node_fixture.h"
#include "util/check.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/keys/flags.h"
#include "wallet/lifecycle.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

class SpendFixture : public testing::Test
{
protected:
    explicit SpendFixture(ChainOptions chain_options = {}) : m_node{std::move(chain_options)}
    {
        m_context.chain = m_chain.get();
        m_context.args = &gArgs;
        DatabaseOptions options;
        options.require_create = true;
        options.create_flags = WALLET_FLAG_DESCRIPTORS;
        options.use_unsafe_sync = true;
        DatabaseStatus status;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        m_wallet = CreateWallet(m_context, "spend", std::nullopt, options, status, error, warnings);
        Assert(m_wallet);
        // The node has no fee estimator, so spends fall back to this rate.
        m_wallet->m_fallback_fee = CFeeRate{2000};
        m_wallet->m_allow_fallback_fee = true;
        // The node has no peers to relay to; the tests hand transactions to the mempool themselves.
        m_wallet->m_broadcast_transactions = false;
    }

    ~SpendFixture() override
    {
        RemoveWallet(m_context, m_wallet, std::nullopt);
        WaitForWalletRelease(std::move(m_wallet));
    }

    CTxDestination NewAddress(OutputType type = OutputType::BECH32)
    {
        return *Assert(m_wallet->GetNewDestination(type, ""));
    }

    /// Pays each value to a fresh address of `type` in one transaction, mined unless `confirm` is false, and returns
    /// the outpoints in order.
    std::vector<COutPoint> Fund(const std::vector<CAmount>& values, OutputType type = OutputType::BECH32,
                                bool confirm = true)
    {
        std::vector<CTxOut> outputs;
        for (const CAmount value : values) {
            outputs.emplace_back(value, GetScriptForDestination(NewAddress(type)));
        }
        return PayOut(outputs, confirm);
    }

    /// Pays each value to `dest` in one mined transaction, and returns the outpoints in order.
    std::vector<COutPoint> FundTo(const CTxDestination& dest, const std::vector<CAmount>& values)
    {
        std::vector<CTxOut> outputs;
        for (const CAmount value : values) {
            outputs.emplace_back(value, GetScriptForDestination(dest));
        }
        return PayOut(outputs, /*confirm=*/true);
    }

    void Sync()
    {
        m_chain->waitForNotifications();
        m_wallet->BlockUntilSyncedToCurrentChain();
    }

    /// Whether the mempool accepts the transaction; the wallet has seen it once this returns.
    bool AddToMempool(const CTransactionRef& tx)
    {
        const bool accepted{WITH_LOCK(cs_main, return m_node.Chainman().ProcessTransaction(tx)).m_state.IsValid()};
        Sync();
        return accepted;
    }

    /// Stores a transaction that the wallet made and hands it to the mempool.
    bool Commit(const CTransactionRef& tx)
    {
        m_wallet->CommitTransaction(tx, {}, {}, {}, {}, {});
        return AddToMempool(tx);
    }

    int TipHeight() { return *m_chain->getHeight(); }

    NodeFixture m_node;
    const std::unique_ptr<interfaces::Chain> m_chain{m_node.MakeChain()};
    WalletContext m_context;
    std::shared_ptr<CWallet> m_wallet;

private:
    std::vector<COutPoint> PayOut(const std::vector<CTxOut>& outputs, bool confirm)
    {
        if (m_coinbases.empty()) {
            for (const CTransactionRef& coinbase : m_node.MatureCoinbases(20)) {
                m_coinbases.push_back(coinbase);
            }
        }
        const CTransactionRef coinbase{m_coinbases.front()};
        m_coinbases.pop_front();

        CMutableTransaction tx{SpendAnyone({{coinbase->GetHash(), 0}}, {})};
        CAmount paid{0};
        for (const CTxOut& output : outputs) {
            tx.vout.push_back(output);
            paid += output.nValue;
        }
        // The rest goes back to anyone, less a fee that the mempool takes.
        tx.vout.emplace_back(coinbase->vout[0].nValue - paid - 10'000, AnyoneCanSpendScript());
        const CTransactionRef funding{MakeTransactionRef(std::move(tx))};
        if (confirm) {
            m_node.Mine({funding});
        } else {
            Assert(AddToMempool(funding));
        }
        Sync();

        std::vector<COutPoint> outpoints;
        for (uint32_t i = 0; i < outputs.size(); ++i) {
            outpoints.emplace_back(funding->GetHash(), i);
        }
        return outpoints;
    }

    std::deque<CTransactionRef> m_coinbases;
};

} // namespace wallet
