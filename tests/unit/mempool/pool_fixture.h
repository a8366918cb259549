/*
 * Sets up a chain whose funding transaction gives tests many confirmed coins, and passes
 * transactions or packages to the pool under cs_main. An offer returns a short verdict and leaves
 * its details behind, in last for a single transaction and in members for a package, until the
 * next offer of that kind replaces them.
 */
#pragma once

#include "mempool/accept.h"
#include "mempool/mempool.h"
#include "unit/support/chain_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/// A chain with confirmed coins of 0.01 each, and short ways to offer their spends to the pool.
class PoolFixture : public ChainFixture
{
public:
    static constexpr uint32_t COIN_COUNT{120};
    static constexpr CAmount COIN_VALUE{COIN / 100};

    // Checked is static because it runs before the base class exists.
    explicit PoolFixture(kernel::MemPoolOptions options = {}) : ChainFixture{Checked(options)}
    {
        const COutPoint reward{MatureCoinbases(1).front()->GetHash(), 0};
        // The outputs add up to 1.2 coins, and what the coinbase holds beyond that is left as the
        // fee. The transaction goes straight into a block and never through the pool.
        funding = MakeTransactionRef(SpendAnyone({reward}, std::vector<CAmount>(COIN_COUNT, COIN_VALUE)));
        Mine({funding});
    }

    // The index is not checked and must be below COIN_COUNT to name a real coin.
    COutPoint Confirmed(uint32_t n) const { return {funding->GetHash(), n}; }

    /// "Valid", or the reject reason.
    std::string Offer(const CTransactionRef& tx, bool test_accept = false)
    {
        LOCK(cs_main);
        last = Chainman().ProcessTransaction(tx, test_accept);
        return last.m_state.IsValid() ? "Valid" : last.m_state.GetRejectReason();
    }
    std::string Offer(const CMutableTransaction& tx) { return Offer(MakeTransactionRef(tx)); }

    std::string OfferPackage(const Package& package, bool test_accept = false, std::optional<CFeeRate> max_rate = {})
    {
        LOCK(cs_main);
        Chainstate& chainstate{Chainman().ActiveChainstate()};
        const auto result{ProcessNewPackage(chainstate, Mempool(), package, test_accept, max_rate)};
        // The pool is checked against the coins for the next block's height, whether or not the
        // package was accepted.
        Mempool().check(chainstate.CoinsTip(), Tip().nHeight + 1);
        members = result.m_tx_results;
        return result.m_state.IsValid() ? "Valid" : result.m_state.GetRejectReason();
    }

    /// Offers a transaction that must be accepted.
    CTransactionRef Add(const CTransactionRef& tx)
    {
        // An ASSERT cannot be used in a function that returns a value, so a refusal is recorded
        // and the test goes on.
        EXPECT_EQ(Offer(tx), "Valid") << last.m_state.GetDebugMessage();
        return tx;
    }
    CTransactionRef Add(const CMutableTransaction& tx) { return Add(MakeTransactionRef(tx)); }

    /// The pool in mining order.
    Package Contents() const
    {
        Package txs;
        for (const MempoolEntryInfo& info : Mempool().infoAll())
            txs.push_back(info.tx);
        return txs;
    }

    // Throws if the last package offer gave no result for this witness hash.
    const MempoolAcceptResult& Member(const CTransactionRef& tx) const { return members.at(tx->GetWitnessHash()); }

    CTransactionRef funding;
    /// The details of the last offer.
    MempoolAcceptResult last;
    std::map<Wtxid, MempoolAcceptResult> members;

private:
    static ChainOptions Checked(kernel::MemPoolOptions options)
    {
        // Replaces whatever ratio the caller chose, so that each call of the pool's check really
        // runs.
        options.sanity_check_ratio = 1;
        return {.mempool = options};
    }
};
