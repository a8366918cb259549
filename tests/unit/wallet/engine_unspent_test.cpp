// The coin listing and the balance read the wallet's unspent outputs from an index of their own. These tests compare
// what they answer with a naive model that walks every transaction of the wallet and finds each output's spenders
// among them, through the events that move outputs in and out of that index.

#include "consensus/limits.h"
#include "kernel/cs_main.h"
#include "mempool/mempool.h"
#include "unit/support/stored_wallet.h"
#include "unit/support/wallet_fixture.h"
#include "wallet/lifecycle.h"
#include "wallet/receive.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

using namespace wallet;

namespace {

CScript StrangersScript()
{
    return CScript{} << OP_0 << std::vector<unsigned char>(20, 0x42);
}

/// The wallet transactions whose inputs spend `outpoint`, found by looking at every one.
std::vector<const CWalletTx*> Spenders(const CWallet& wallet, const COutPoint& outpoint)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    std::vector<const CWalletTx*> spenders;
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        if (wtx.IsCoinBase()) continue;
        for (const CTxIn& txin : wtx.GetCanonicalTx()->vin) {
            if (txin.prevout == outpoint) spenders.push_back(&wtx);
        }
    }
    return spenders;
}

bool Live(const CWalletTx& spender)
{
    return !spender.isAbandoned() && !spender.isBlockConflicted() && !spender.isMempoolConflicted();
}

/// Whether a spender in a block, one in the mempool, or only one that is in neither but not given up spends it.
SpendState NaiveSpendState(const CWallet& wallet, const COutPoint& outpoint) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    SpendState state{SpendState::NOT_SPENT};
    for (const CWalletTx* spender : Spenders(wallet, outpoint)) {
        if (spender->isConfirmed()) return SpendState::SPENT_CONFIRMED;
        if (spender->InMempool()) {
            state = SpendState::SPENT_IN_MEMPOOL;
        } else if (Live(*spender) && state == SpendState::NOT_SPENT) {
            state = SpendState::SPENT_INACTIVE;
        }
    }
    return state;
}

/// Every output of every wallet transaction that the wallet owns.
std::vector<std::pair<COutPoint, const CWalletTx*>> OwnOutputs(const CWallet& wallet)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    std::vector<std::pair<COutPoint, const CWalletTx*>> outputs;
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        const auto& vout{wtx.GetCanonicalTx()->vout};
        for (uint32_t n{0}; n < vout.size(); ++n) {
            if (wallet.IsMine(vout[n])) outputs.emplace_back(COutPoint{txid, n}, &wtx);
        }
    }
    return outputs;
}

using Coin = std::tuple<COutPoint, CAmount, int, bool>;

/// The coins that may be spent, unsafe ones included, with their value, depth and safety.
std::set<Coin> NaiveCoins(const CWallet& wallet, bool skip_locked, bool include_immature)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    std::set<Coin> coins;
    for (const auto& [outpoint, wtx] : OwnOutputs(wallet)) {
        const int depth{wallet.GetTxDepthInMainChain(*wtx)};
        if (wallet.IsTxImmatureCoinBase(*wtx) && !include_immature) continue;
        if (depth < 0 || (depth == 0 && !wtx->InMempool())) continue;
        if (skip_locked && wallet.IsLockedCoin(outpoint)) continue;
        const auto spenders{Spenders(wallet, outpoint)};
        if (std::ranges::any_of(spenders, [](const CWalletTx* spender) { return Live(*spender); })) continue;
        bool safe{CachedTxIsTrusted(wallet, *wtx)};
        if (depth == 0 && (wtx->m_replaces_txid || wtx->m_replaced_by_txid)) safe = false;
        coins.emplace(outpoint, wtx->GetCanonicalTx()->vout[outpoint.n].nValue, depth, safe);
    }
    return coins;
}

std::set<Coin> ListedCoins(const CWallet& wallet, bool skip_locked, bool include_immature)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    CCoinControl coin_control;
    coin_control.m_include_unsafe_inputs = true;
    CoinFilterParams params;
    params.skip_locked = skip_locked;
    params.include_immature_coinbase = include_immature;
    std::set<Coin> coins;
    for (const COutput& coin : AvailableCoins(wallet, &coin_control, std::nullopt, params).All())
        coins.emplace(coin.outpoint, coin.txout.nValue, coin.depth, coin.safe);
    return coins;
}

using Parts = std::tuple<CAmount, CAmount, CAmount, CAmount, CAmount>;

Parts PartsOf(const Balance& balance)
{
    return {balance.trusted, balance.untrusted_pending, balance.immature, balance.used, balance.nonmempool};
}

/// The five-part balance, without reuse avoidance, which this wallet does not have.
Parts NaiveBalance(const CWallet& wallet, int min_depth, bool include_nonmempool)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    Balance balance;
    for (const auto& [outpoint, wtx] : OwnOutputs(wallet)) {
        const SpendState spend{NaiveSpendState(wallet, outpoint)};
        const bool nonmempool{spend == SpendState::SPENT_INACTIVE};
        if (spend != SpendState::NOT_SPENT && !(nonmempool && include_nonmempool)) continue;
        const bool trusted{CachedTxIsTrusted(wallet, *wtx)};
        CAmount* part{nullptr};
        if (wallet.IsTxImmatureCoinBase(*wtx) && wtx->isConfirmed()) {
            part = &balance.immature;
        } else if (wallet.GetTxDepthInMainChain(*wtx) >= min_depth && trusted) {
            part = &balance.trusted;
        } else if (!trusted && wtx->InMempool()) {
            part = &balance.untrusted_pending;
        } else {
            continue;
        }
        const CAmount value{wtx->GetCanonicalTx()->vout[outpoint.n].nValue};
        *part += value;
        if (nonmempool) balance.nonmempool -= value;
    }
    return PartsOf(balance);
}

/// The coin listing and the balance agree with the model for each of their settings that this wallet tells apart.
void ExpectModel(const CWallet& wallet, const std::string& after)
{
    SCOPED_TRACE("after " + after);
    LOCK(wallet.cs_wallet);
    for (const bool skip_locked : {true, false}) {
        for (const bool include_immature : {false, true}) {
            EXPECT_EQ(ListedCoins(wallet, skip_locked, include_immature),
                      NaiveCoins(wallet, skip_locked, include_immature))
                << "skip_locked " << skip_locked << ", include_immature " << include_immature;
        }
    }
    for (const int min_depth : {0, 1}) {
        for (const bool include_nonmempool : {false, true}) {
            EXPECT_EQ(PartsOf(GetBalance(wallet, min_depth, /*avoid_reuse=*/true, include_nonmempool)),
                      NaiveBalance(wallet, min_depth, include_nonmempool))
                << "min_depth " << min_depth << ", include_nonmempool " << include_nonmempool;
        }
    }
}

std::shared_ptr<CWallet> LoadTracked(WalletFixture& node)
{
    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    auto wallet{LoadWallet(node.wallet_context, "tracked", {}, DatabaseOptions{}, status, error, warnings)};
    EXPECT_TRUE(wallet) << error.untranslated;
    return wallet;
}

void UnloadTracked(WalletFixture& node, std::shared_ptr<CWallet>& wallet)
{
    EXPECT_TRUE(RemoveWallet(node.wallet_context, wallet, {}));
    WaitForWalletRelease(std::move(wallet));
}

} // namespace

TEST(WalletUnspentTest, TheCoinsAndTheBalanceAreThoseOfAWalkOfEveryTransaction)
{
    WalletFixture node;
    auto wallet{CreateStoredWallet(node, "tracked")};
    ASSERT_TRUE(wallet);
    wallet->m_broadcast_transactions = true;
    // The node has no fee estimates.
    wallet->m_fallback_fee = CFeeRate{2000};
    wallet->m_allow_fallback_fee = true;

    std::vector<COutPoint> coins;
    std::vector<CAmount> values;
    for (int count{0}; count < 6; ++count) {
        const BlockRef block{node.MineTo(node.NewScript(*wallet))};
        coins.emplace_back(block->vtx.front()->GetHash(), 0);
        values.push_back(block->vtx.front()->vout.front().nValue);
    }
    node.MineEmpty(COINBASE_MATURITY);
    const auto change_dest{WITH_LOCK(wallet->cs_wallet, return wallet->GetNewChangeDestination(OutputType::BECH32))};
    ASSERT_TRUE(change_dest);
    const CScript change{GetScriptForDestination(*change_dest)};
    const auto pay{[&](const COutPoint& coin, CAmount value) {
        return node.Spend(*wallet, {coin}, {CTxOut{COIN, StrangersScript()}, CTxOut{value - COIN - 10'000, change}});
    }};

    // Spent in a block, with its change unspent there.
    node.MineTo(StrangersScript(), {pay(coins[0], values[0])});
    // Spent in the mempool, with unconfirmed change of the wallet's own.
    const CTransactionRef pending{pay(coins[1], values[1])};
    wallet->CommitTransaction(pending, {}, {}, {}, {}, {});
    // A stranger's unconfirmed payment.
    const CTransactionRef foreign{node.MatureCoinbases(1).front()};
    CMutableTransaction incoming{SpendAnyone({{foreign->GetHash(), 0}}, {5 * COIN})};
    incoming.vout[0].scriptPubKey = node.NewScript(*wallet);
    node.Relay(MakeTransactionRef(std::move(incoming)));
    // Locked.
    ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->LockCoin(coins[2], /*persist=*/true)));
    // Spent only by transactions that are in no block and not in the mempool: one to abandon, and one that a block's
    // other spend of the same coin conflicts.
    wallet->m_broadcast_transactions = false;
    const CTransactionRef held{pay(coins[3], values[3])};
    wallet->CommitTransaction(held, {}, {}, {}, {}, {});
    const CTransactionRef conflicted{pay(coins[4], values[4])};
    wallet->CommitTransaction(conflicted, {}, {}, {}, {}, {});
    wallet->m_broadcast_transactions = true;
    const BlockRef conflict_block{node.MineTo(StrangersScript(), {node.Spend(*wallet, {coins[4]}, change, 20'000)})};
    // Immature.
    node.MineTo(node.NewScript(*wallet));
    {
        LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->GetWalletTx(conflicted->GetHash())->isBlockConflicted());
        const Balance balance{GetBalance(*wallet, 0, true, /*include_nonmempool=*/true)};
        EXPECT_GT(balance.immature, 0);
        EXPECT_GT(balance.untrusted_pending, 0);
        EXPECT_LT(balance.nonmempool, 0);
        // What a block or the mempool spends is no coin, and the index leaves it out.
        EXPECT_FALSE(wallet->GetUnspentTXOs().contains(coins[0]));
        EXPECT_FALSE(wallet->GetUnspentTXOs().contains(coins[1]));
    }
    ExpectModel(*wallet, "the set-up");

    ASSERT_EQ(wallet->AbandonTransaction(held->GetHash()), true);
    ExpectModel(*wallet, "an abandonment");

    CCoinControl coin_control;
    CTxDestination stranger;
    ASSERT_TRUE(ExtractDestination(StrangersScript(), stranger));
    const auto sent{CreateTransaction(*wallet, {{stranger, 3 * COIN, false}}, std::nullopt, coin_control)};
    ASSERT_TRUE(sent) << sent.error().untranslated;
    wallet->CommitTransaction(sent->tx, {}, {}, {}, {}, {});
    ExpectModel(*wallet, "a send");

    {
        LOCK2(cs_main, node.Mempool().cs);
        node.Mempool().RemoveTransactionAndDescendants(*pending, MemPoolRemovalReason::EXPIRY);
    }
    node.Sync();
    ASSERT_FALSE(WITH_LOCK(wallet->cs_wallet, return wallet->GetWalletTx(pending->GetHash())->InMempool()));
    ExpectModel(*wallet, "a spend left the mempool");

    node.Invalidate(conflict_block);
    node.Sync();
    ASSERT_FALSE(WITH_LOCK(wallet->cs_wallet, return wallet->GetWalletTx(conflicted->GetHash())->isBlockConflicted()));
    ExpectModel(*wallet, "the conflicting block left the chain");
    node.MineEmpty(3);
    node.MineTo(node.NewScript(*wallet));
    ExpectModel(*wallet, "a longer chain without it");

    UnloadTracked(node, wallet);
    wallet = LoadTracked(node);
    ASSERT_TRUE(wallet);
    ExpectModel(*wallet, "a reload");
    UnloadTracked(node, wallet);
}
