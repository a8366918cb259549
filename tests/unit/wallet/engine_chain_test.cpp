#include "consensus/limits.h"
#include "interfaces/handler.h"
#include "unit/support/wallet_fixture.h"
#include "unit/wallet/wallet_test_wallets.h"
#include "util/time.h"
#include "validation/signals.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/receive.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/feebumper.h"
#include "wallet/spend/spend.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;
using namespace wallet;

namespace {

/// A wallet paid the coinbase of a block mined on the genesis block.
class WalletCoinbase : public testing::Test
{
public:
    /// Checks what the wallet makes of the coinbase's depth, and its balance.
    void ExpectMaturity(int depth, int blocks_to_maturity)
    {
        {
            LOCK(wallet->cs_wallet);
            const CWalletTx& wtx{*Assert(wallet->GetWalletTx(coinbase))};
            EXPECT_EQ(wallet->GetTxDepthInMainChain(wtx), depth);
            EXPECT_EQ(wallet->IsTxImmatureCoinBase(wtx), blocks_to_maturity > 0);
            EXPECT_EQ(wallet->BlocksToMaturity(wtx), blocks_to_maturity);
        }
        const Balance balance{GetBalance(*wallet)};
        EXPECT_EQ(balance.immature, blocks_to_maturity > 0 ? subsidy : 0);
        EXPECT_EQ(balance.trusted, blocks_to_maturity > 0 ? 0 : subsidy);
    }

    WalletFixture node;
    const std::shared_ptr<CWallet> wallet{node.CreateWallet()};
    const BlockRef block{node.MineTo(node.NewScript(*wallet))};
    const Txid coinbase{block->vtx.front()->GetHash()};
    const CAmount subsidy{block->vtx.front()->vout.front().nValue};
};

/// Whether each of `txids` is given up, in memory and in the wallet's file.
std::pair<std::vector<bool>, std::vector<bool>> AbandonedInMemoryAndFile(CWallet& wallet,
                                                                         const std::vector<Txid>& txids)
{
    LOCK(wallet.cs_wallet);
    std::vector<bool> in_memory, in_file;
    const auto records{wallet.GetDatabase().MakeBatch()};
    for (const Txid& txid : txids) {
        const CWalletTx& wtx{*Assert(wallet.GetWalletTx(txid))};
        in_memory.push_back(wtx.isAbandoned());
        CWalletTx stored{wtx.GetCanonicalTx(), TxStateInactive{}};
        EXPECT_TRUE(records->Read(std::pair{DBKeys::TX, txid}, stored)) << txid.ToString();
        in_file.push_back(stored.isAbandoned());
    }
    return {in_memory, in_file};
}

} // namespace

TEST_F(WalletCoinbase, IsImmatureAtDepth100AndSpendableAt101)
{
    node.MineEmpty(COINBASE_MATURITY - 1);
    ExpectMaturity(100, 1);
    node.MineEmpty(1);
    ExpectMaturity(101, 0);
}

TEST_F(WalletCoinbase, RecordedAboveTheLastProcessedBlockIsImmature)
{
    {
        LOCK(wallet->cs_wallet);
        // As a wallet holds it that was loaded while the chain fell back two blocks, until its events catch up.
        CWalletTx& wtx{*Assert(wallet->GetWalletTx(coinbase))};
        wtx.m_state = TxStateConfirmed{block->GetHash(), wallet->GetLastBlockHeight() + 2, 0};
        wtx.MarkDirty();
    }
    ExpectMaturity(-1, COINBASE_MATURITY + 1);
}

TEST(WalletChainTest, AReorganisationConflictsTheDescendantsAndUndoingItRevivesThem)
{
    WalletFixture node;
    const auto [wallet, coin, value]{node.CreateFundedWallet()};
    const CBlockIndex& fork{node.Tip()};

    const CTransactionRef parent{node.Spend(*wallet, {coin}, node.NewScript(*wallet), 1000)};
    const BlockRef x1{node.MineTo(AnyoneCanSpendScript(), {parent})};
    const CTransactionRef child{node.Spend(*wallet, {{parent->GetHash(), 0}}, node.NewScript(*wallet), 1000)};
    const BlockRef x2{node.MineTo(node.NewScript(*wallet), {child})};
    const Txid x2_coinbase{x2->vtx.front()->GetHash()};

    // A longer branch from the fork confirms another spend of the same coin.
    const CTransactionRef rival{node.Spend(*wallet, {coin}, node.NewScript(*wallet), 2000)};
    const BlockRef y1{node.MineTo(AnyoneCanSpendScript(), {rival}, &fork)};
    const BlockRef y2{node.MineTo(AnyoneCanSpendScript(), {}, &node.Entry(y1))};
    const BlockRef y3{node.MineTo(AnyoneCanSpendScript(), {}, &node.Entry(y2))};
    ASSERT_EQ(node.Tip().GetBlockHash(), y3->GetHash());
    {
        LOCK(wallet->cs_wallet);
        for (const auto& tx : {parent, child}) {
            const CWalletTx& wtx{*Assert(wallet->GetWalletTx(tx->GetHash()))};
            ASSERT_TRUE(wtx.isBlockConflicted());
            EXPECT_EQ(wtx.state<TxStateBlockConflicted>()->conflicting_block_hash, y1->GetHash());
            EXPECT_EQ(wallet->GetTxDepthInMainChain(wtx), -3);
        }
        EXPECT_TRUE(wallet->GetWalletTx(rival->GetHash())->isConfirmed());
        EXPECT_FALSE(wallet->IsSpent({parent->GetHash(), 0}));
        // A coinbase of a block that left the chain is given up.
        EXPECT_TRUE(wallet->GetWalletTx(x2_coinbase)->isAbandoned());
    }

    // The first branch overtakes again.
    const BlockRef x3{node.MineTo(AnyoneCanSpendScript(), {}, &node.Entry(x2))};
    const BlockRef x4{node.MineTo(AnyoneCanSpendScript(), {}, &node.Entry(x3))};
    ASSERT_EQ(node.Tip().GetBlockHash(), x4->GetHash());
    LOCK(wallet->cs_wallet);
    const CWalletTx& revived_parent{*wallet->GetWalletTx(parent->GetHash())};
    const CWalletTx& revived_child{*wallet->GetWalletTx(child->GetHash())};
    ASSERT_TRUE(revived_parent.isConfirmed());
    EXPECT_EQ(revived_parent.state<TxStateConfirmed>()->confirmed_block_hash, x1->GetHash());
    ASSERT_TRUE(revived_child.isConfirmed());
    EXPECT_EQ(wallet->GetTxDepthInMainChain(revived_child), 3);
    EXPECT_TRUE(wallet->GetWalletTx(rival->GetHash())->isBlockConflicted());
    EXPECT_TRUE(wallet->GetWalletTx(x2_coinbase)->isConfirmed());
}

TEST(WalletChainTest, AbandoningATransactionFreesItsInputs)
{
    WalletFixture node;
    const auto [wallet, coin, value]{node.CreateFundedWallet()};

    // Kept out of the mempool, so that the spends stay in no block and in no pool.
    wallet->m_broadcast_transactions = false;
    const CTransactionRef spend{node.Spend(*wallet, {coin}, node.NewScript(*wallet), 1000)};
    wallet->CommitTransaction(spend, {}, {}, {}, {}, {});
    const CTransactionRef descendant{node.Spend(*wallet, {{spend->GetHash(), 0}}, node.NewScript(*wallet), 1000)};
    wallet->CommitTransaction(descendant, {}, {}, {}, {}, {});
    {
        LOCK(wallet->cs_wallet);
        EXPECT_TRUE(wallet->IsSpent(coin));
    }
    EXPECT_EQ(GetBalance(*wallet).trusted, 0);

    std::vector<Txid> announced;
    const auto handler{interfaces::MakeSignalHandler(
        wallet->NotifyTransactionChanged.connect([&](const Txid& txid, ChangeType status) {
            if (status == CT_UPDATED) announced.push_back(txid);
        }))};
    EXPECT_FALSE(wallet->TransactionCanBeAbandoned(coin.hash));
    EXPECT_TRUE(wallet->TransactionCanBeAbandoned(spend->GetHash()));
    EXPECT_EQ(wallet->AbandonTransaction(spend->GetHash()), true);
    EXPECT_THAT(announced, testing::UnorderedElementsAre(spend->GetHash(), descendant->GetHash()));
    {
        LOCK(wallet->cs_wallet);
        EXPECT_TRUE(wallet->GetWalletTx(spend->GetHash())->isAbandoned());
        EXPECT_TRUE(wallet->GetWalletTx(descendant->GetHash())->isAbandoned());
        EXPECT_FALSE(wallet->IsSpent(coin));
        // A second abandonment changes nothing and announces nothing.
        announced.clear();
        WalletBatch batch{wallet->GetDatabase()};
        EXPECT_EQ(wallet->AbandonTransaction(batch, *wallet->GetWalletTx(spend->GetHash())), true);
        EXPECT_TRUE(announced.empty());
        EXPECT_EQ(wallet->AbandonTransaction(batch, *wallet->GetWalletTx(coin.hash)), std::nullopt);
    }
    EXPECT_EQ(GetBalance(*wallet).trusted, value);
}

namespace {

/// Holds the chain's events at the mempool's taking of the transaction that `Arm` names, until `Release`. Made before
/// the wallets, it hears each event before them, so that they have not heard of that transaction while it holds.
class MempoolGate final : public CValidationInterface
{
public:
    explicit MempoolGate(ValidationSignals& signals) : m_signals{signals}
    {
        m_signals.RegisterValidationInterface(this);
    }
    ~MempoolGate()
    {
        Release();
        m_signals.UnregisterValidationInterface(this);
    }
    void Arm(const Txid& txid)
    {
        LOCK(m_mutex);
        m_txid = txid;
    }
    /// False when the transaction has not come within a minute.
    bool WaitUntilHeld() { return m_held_future.wait_for(std::chrono::minutes{1}) == std::future_status::ready; }
    void Release()
    {
        if (!m_released.exchange(true)) m_release.set_value();
    }
    void TransactionAddedToMempool(const NewMempoolTransactionInfo& info, uint64_t) override
    {
        {
            LOCK(m_mutex);
            if (m_txid != info.tx->GetHash()) return;
            m_txid.reset();
        }
        m_held.set_value();
        std::ignore = m_release_future.wait_for(std::chrono::minutes{1});
    }

private:
    ValidationSignals& m_signals;
    Mutex m_mutex;
    std::optional<Txid> m_txid GUARDED_BY(m_mutex);
    std::promise<void> m_held;
    std::future<void> m_held_future{m_held.get_future()};
    std::promise<void> m_release;
    std::shared_future<void> m_release_future{m_release.get_future()};
    std::atomic<bool> m_released{false};
};

} // namespace

TEST(WalletChainTest, AParentWhoseChildTheWalletStillSeesInTheMempoolIsNotAbandoned)
{
    WalletFixture node;
    MempoolGate gate{node.Signals()};
    const auto [wallet, coin, value]{node.CreateFundedWallet()};
    const CTransactionRef parent{node.Spend(*wallet, {coin}, node.NewScript(*wallet), 1000)};
    node.Relay(parent);
    const CTransactionRef child{node.Spend(*wallet, {{parent->GetHash(), 0}}, node.NewScript(*wallet), 1000)};
    node.Relay(child);
    const BlockRef block{node.MineTo(AnyoneCanSpendScript(), {parent})};

    // The block leaves the chain and its transaction goes back to the mempool; the wallet has heard of the first,
    // not yet of the second.
    gate.Arm(parent->GetHash());
    node.Invalidate(block);
    ASSERT_TRUE(gate.WaitUntilHeld());
    // The gate, registered before the wallet, holds the event before the wallet is handed it; the disconnection
    // handed before it reaches the wallet on the wallet's own thread, a moment later.
    const auto parent_inactive{[&] {
        LOCK(wallet->cs_wallet);
        return wallet->GetWalletTx(parent->GetHash())->isInactive();
    }};
    for (const auto deadline{std::chrono::steady_clock::now() + std::chrono::minutes{1}};
         !parent_inactive() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    {
        LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->GetWalletTx(parent->GetHash())->isInactive());
        ASSERT_TRUE(wallet->GetWalletTx(child->GetHash())->InMempool());
    }
    EXPECT_FALSE(wallet->TransactionCanBeAbandoned(parent->GetHash()));
    EXPECT_EQ(wallet->AbandonTransaction(parent->GetHash()), std::nullopt);
    gate.Release();
    node.Sync();

    LOCK(wallet->cs_wallet);
    for (const CTransactionRef& tx : {parent, child}) {
        const CWalletTx& wtx{*wallet->GetWalletTx(tx->GetHash())};
        EXPECT_TRUE(wtx.InMempool());
        EXPECT_FALSE(wtx.isAbandoned());
    }
    EXPECT_TRUE(wallet->IsSpent(coin));
    // A record that another caller removed meanwhile cannot be abandoned either.
    EXPECT_EQ(wallet->AbandonTransaction(Txid::FromUint256(uint256::ONE)), std::nullopt);
}

TEST(WalletChainTest, BlocksLongBeforeTheBirthAreSkippedAndTheBestBlockIsWrittenEvery144)
{
    WalletFixture node;
    const auto early{node.CreateWallet("early")};
    SetMockTime(GetMockedTime() + 10h);
    const auto late{node.CreateWallet("late")};

    const auto best_block{[](CWallet& wallet) {
        CBlockLocator locator;
        EXPECT_TRUE(WalletBatch{wallet.GetDatabase()}.ReadBestBlock(locator));
        return locator.vHave.empty() ? uint256{} : locator.vHave.front();
    }};
    const uint256 genesis{node.Tip().GetBlockHash()};

    const BlockRef paid{node.MineTo(node.NewScript(*late))};
    node.MineEmpty(BEST_BLOCK_WRITE_INTERVAL - 2);
    EXPECT_EQ(best_block(*early), genesis);
    node.MineEmpty(1);
    const uint256 block_144{node.Tip().GetBlockHash()};
    ASSERT_EQ(node.Tip().nHeight, BEST_BLOCK_WRITE_INTERVAL);
    EXPECT_EQ(best_block(*early), block_144);
    node.MineEmpty(1);
    EXPECT_EQ(best_block(*early), block_144);

    // The late wallet follows the chain without looking into blocks that predate its keys.
    EXPECT_EQ(best_block(*late), genesis);
    LOCK(late->cs_wallet);
    EXPECT_EQ(late->GetLastBlockHeight(), BEST_BLOCK_WRITE_INTERVAL + 1);
    EXPECT_EQ(late->GetWalletTx(paid->vtx.front()->GetHash()), nullptr);
}

namespace {

/// A replaceable payment of the wallet's coin in the mempool, and its fee bump, signed but not yet committed.
struct PaymentAndBump {
    WalletFixture node;
    WalletFixture::FundedWallet funded{node.CreateFundedWallet()};
    CWallet& wallet{*funded.wallet};
    CTransactionRef original;
    CTransactionRef bump;

    PaymentAndBump()
    {
        WalletFixture::BroadcastWithFallbackFee(wallet);
        CCoinControl coin_control;
        coin_control.m_signal_rbf = true;
        coin_control.m_locktime = 0;
        const auto created{
            CreateTransaction(wallet, {{WalletFixture::Stranger(), COIN, false}}, std::nullopt, coin_control)};
        original = Assert(created)->tx;
        wallet.CommitTransaction(original, {}, {}, {}, {}, {});
        Assert(node.Mempool().exists(original->GetHash()));

        std::vector<bilingual_str> errors;
        CAmount old_fee;
        CAmount new_fee;
        CMutableTransaction replacement;
        Assert(feebumper::CreateRateBumpTransaction(wallet, original->GetHash(), CCoinControl{}, errors, old_fee,
                                                    new_fee, replacement, true, {}) == feebumper::Result::OK);
        Assert(feebumper::SignTransaction(wallet, replacement));
        bump = MakeTransactionRef(std::move(replacement));
    }

    /// Commits the bump as the fee bumper does, and checks that the mempool took it in the original's place.
    void CommitBump()
    {
        std::vector<bilingual_str> errors;
        Txid bumped;
        Assert(feebumper::CommitTransaction(wallet, original->GetHash(), CMutableTransaction{*bump}, errors, bumped) ==
               feebumper::Result::OK);
        Assert(node.Mempool().exists(bump->GetHash()) && !node.Mempool().exists(original->GetHash()));
    }
};

} // namespace

TEST(WalletChainTest, ABumpWhoseOriginalABlockConfirmsIsConflictedByThatBlockWhicheverEventTheWalletHearsFirst)
{
    // Each way the wallet may learn of the block that confirms the original, and of what became of the bump: once every
    // event has come, the bump is conflicted by that block, as a scan of the chain from nothing finds it.
    struct Order {
        std::string name;
        std::function<void(PaymentAndBump&, const BlockRef&)> before_block;
        std::function<void(PaymentAndBump&, const BlockRef&)> after_block;
    };
    const auto commit{[](PaymentAndBump& fixture, const BlockRef&) { fixture.CommitBump(); }};
    const auto nothing{[](PaymentAndBump&, const BlockRef&) {}};
    const std::vector<Order> orders{
        {"the removal for the conflict before the block", commit, nothing},
        {"the removal for the conflict after the block", commit,
         [](PaymentAndBump& fixture, const BlockRef&) {
             fixture.wallet.transactionRemovedFromMempool(fixture.bump, MemPoolRemovalReason::CONFLICT);
         }},
        {"the mempool's taking of the bump after the block", commit,
         [](PaymentAndBump& fixture, const BlockRef&) { fixture.wallet.transactionAddedToMempool(fixture.bump); }},
        {"the bump committed after the block", nothing,
         [](PaymentAndBump& fixture, const BlockRef&) {
             fixture.wallet.CommitTransaction(fixture.bump, fixture.original->GetHash(), {}, {}, {}, {});
         }},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        PaymentAndBump fixture;
        order.before_block(fixture, nullptr);
        const BlockRef block{fixture.node.MineTo(AnyoneCanSpendScript(), {fixture.original})};
        order.after_block(fixture, block);
        fixture.node.MineEmpty(2);

        const auto conflicted_by_the_block{[&](const std::string& when) {
            SCOPED_TRACE(when);
            LOCK(fixture.wallet.cs_wallet);
            const CWalletTx& bump{*Assert(fixture.wallet.GetWalletTx(fixture.bump->GetHash()))};
            EXPECT_TRUE(bump.isBlockConflicted()) << TxStateString(bump.m_state);
            if (!bump.isBlockConflicted()) return;
            EXPECT_EQ(bump.state<TxStateBlockConflicted>()->conflicting_block_hash, block->GetHash());
            // The block and the two above it.
            EXPECT_EQ(fixture.wallet.GetTxDepthInMainChain(bump), -3);
            EXPECT_EQ(fixture.wallet.GetTxDepthInMainChain(*fixture.wallet.GetWalletTx(fixture.original->GetHash())),
                      3);
            // The record read back from the database names the same block.
            CWalletTx stored{fixture.bump, TxStateInactive{}};
            ASSERT_TRUE(fixture.wallet.GetDatabase().MakeBatch()->Read(std::pair{DBKeys::TX, bump.GetHash()}, stored));
            EXPECT_TRUE(stored.isBlockConflicted()) << TxStateString(stored.m_state);
            if (!stored.isBlockConflicted()) return;
            EXPECT_EQ(stored.state<TxStateBlockConflicted>()->conflicting_block_hash, block->GetHash());
        }};
        conflicted_by_the_block("as the events left it");
        // A scan of the whole chain, as a restored copy of the wallet makes, finds the same.
        WalletRescanReserver reserver{fixture.wallet};
        ASSERT_TRUE(reserver.reserve());
        ASSERT_EQ(fixture.wallet
                      .ScanForWalletTransactions(fixture.node.chain->getBlockHash(0), 0, {}, reserver,
                                                 /*save_progress=*/false)
                      .status,
                  CWallet::ScanResult::SUCCESS);
        conflicted_by_the_block("after a scan from the first block");
    }
}

namespace {

/// A node with a wallet "w" in a file of its own, whose changes a test can make fail.
struct WalletInFaultyFile {
    WalletFixture node;
    WalletFile file;
    std::shared_ptr<FaultyDatabase::Switches> switches;
    std::shared_ptr<CWallet> wallet;

    WalletInFaultyFile()
    {
        auto database{std::make_unique<FaultyDatabase>(file.Open(/*create=*/true))};
        switches = database->switches;
        wallet = node.CreateWallet("w", WALLET_FLAG_DESCRIPTORS, std::move(database));
    }

    /// Runs `step` while the change `failing` places past those made so far fails; true if the step reached it.
    template <typename Step>
    bool FailingChange(int failing, Step step)
    {
        switches->failed_change = false;
        switches->fail_change = switches->changes + failing;
        step();
        switches->fail_change = -1;
        return switches->failed_change;
    }

    /// Loads "w" again from its file; a node that the failure stopped starts again first.
    void Reload(bool stopped)
    {
        node.Unload(wallet);
        if (stopped) {
            ASSERT_TRUE(node.context.shutdown_signal->Reset());
        }
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        wallet = CWallet::LoadExisting(node.wallet_context, "w", file.Open(/*create=*/false), error, warnings);
        ASSERT_TRUE(wallet) << error.untranslated;
    }
};

} // namespace

TEST(WalletChainTest, ADisconnectedCoinbaseIsGivenUpWithWhatSpendsItInOneTransactionOrTheEventsStop)
{
    // Each change that the disconnection of the coinbase's block makes to the wallet's file fails in turn, until the
    // first that it does not reach. A failure that the file keeps apart from memory stops the chain's events, as a
    // record's own failure does, and the file then holds the coinbase and the two payments that spend it given up
    // together or not at all; a failure that stops nothing leaves memory as the file. The wallet loads again each time.
    int failing{0};
    for (bool reached{true}; reached; ++failing) {
        SCOPED_TRACE(failing);
        WalletInFaultyFile fixture;
        auto& [node, file, switches, wallet]{fixture};
        const BlockRef funding{node.MineTo(node.NewScript(*wallet))};
        const BlockRef above{node.MineTo(AnyoneCanSpendScript())};
        node.MineEmpty(COINBASE_MATURITY - 1);
        const CTransactionRef payment{
            node.Spend(*wallet, {{funding->vtx.front()->GetHash(), 0}}, node.NewScript(*wallet), 1000)};
        node.Relay(payment);
        const CTransactionRef child{node.Spend(*wallet, {{payment->GetHash(), 0}}, node.NewScript(*wallet), 1000)};
        node.Relay(child);
        node.MineTo(AnyoneCanSpendScript(), {payment, child});
        const std::vector<Txid> txids{funding->vtx.front()->GetHash(), payment->GetHash(), child->GetHash()};
        // The blocks above it leave first, and the payments with them, so that the changes counted are those of the
        // coinbase's block alone.
        node.Invalidate(above);
        node.Sync();
        ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->GetWalletTx(payment->GetHash())->isInactive()));

        reached = fixture.FailingChange(failing, [&] {
            node.Invalidate(funding);
            node.Sync();
        });

        const bool stopped{WITH_LOCK(wallet->cs_wallet, return wallet->m_chain_events_failed)};
        const auto [in_memory, in_file]{AbandonedInMemoryAndFile(*wallet, txids)};
        if (!reached) {
            EXPECT_FALSE(stopped);
            EXPECT_EQ(in_memory, std::vector<bool>(3, true));
        }
        if (stopped) {
            EXPECT_TRUE(in_file == std::vector<bool>(3, true) || in_file == std::vector<bool>(3, false))
                << in_file[0] << in_file[1] << in_file[2];
        } else {
            EXPECT_EQ(in_memory, in_file);
        }

        ASSERT_NO_FATAL_FAILURE(fixture.Reload(stopped));
        {
            // The coinbase's block is in no chain of the node's, so what it paid is given up.
            LOCK(wallet->cs_wallet);
            for (const Txid& txid : txids) {
                EXPECT_TRUE(Assert(wallet->GetWalletTx(txid))->isAbandoned());
            }
        }
        wallet->DisconnectChainNotifications();
    }
    // The best block written before the records, the coinbase's record and the three that it gives up, and the best
    // block after them.
    EXPECT_GT(failing, 6);
}

TEST(WalletChainTest, AConflictThatABlockMakesOrUndoesReachesTheFileAsMemoryHoldsItOrTheEventsStop)
{
    // A block confirms a rival of a payment kept out of the mempool, and later leaves the chain. Each change that the
    // block's connection, or its disconnection, makes to the wallet's file fails in turn, until the first that it does
    // not reach. A failure that stops nothing leaves the payment conflicted in the file as in memory: the next load
    // reads it as the file holds it, pending though a block spends its coin, or conflicted by a block that has left.
    for (const bool disconnecting : {false, true}) {
        int failing{0};
        for (bool reached{true}; reached; ++failing) {
            SCOPED_TRACE(testing::Message()
                         << (disconnecting ? "disconnection" : "connection") << ", change " << failing);
            WalletFixture node;
            WalletFile file;
            auto database{std::make_unique<FaultyDatabase>(file.Open(/*create=*/true))};
            const auto switches{database->switches};
            auto [wallet, coin, value]{node.CreateFundedWallet(std::move(database))};
            wallet->m_broadcast_transactions = false;
            const CTransactionRef payment{node.Spend(*wallet, {coin}, node.NewScript(*wallet), 1000)};
            wallet->CommitTransaction(payment, {}, {}, {}, {}, {});
            const CTransactionRef rival{node.Spend(*wallet, {coin}, AnyoneCanSpendScript(), 2000)};
            BlockRef block;
            if (disconnecting) block = node.MineTo(AnyoneCanSpendScript(), {rival});

            switches->failed_change = false;
            switches->fail_change = switches->changes + failing;
            if (disconnecting) {
                node.Invalidate(block);
            } else {
                block = node.MineTo(AnyoneCanSpendScript(), {rival});
            }
            node.Sync();
            switches->fail_change = -1;
            reached = switches->failed_change;

            LOCK(wallet->cs_wallet);
            const bool stopped{wallet->m_chain_events_failed};
            const bool in_memory{Assert(wallet->GetWalletTx(payment->GetHash()))->isBlockConflicted()};
            CWalletTx stored{payment, TxStateInactive{}};
            ASSERT_TRUE(wallet->GetDatabase().MakeBatch()->Read(std::pair{DBKeys::TX, payment->GetHash()}, stored));
            if (!reached) {
                EXPECT_FALSE(stopped);
                EXPECT_EQ(in_memory, !disconnecting);
            }
            if (!stopped) {
                EXPECT_EQ(stored.isBlockConflicted(), in_memory);
            }
        }
        EXPECT_GT(failing, 2);
    }
}

TEST(WalletChainTest, AScanWhoseBlockFailsAtAnyChangeLeavesTheKeysAsTheFileAndStopsTheWritesOrGoesOn)
{
    // A scan that holds the best block back reads a block that pays an address ahead in the pool, which moves the pool
    // along inside the block's transaction. Each change that the block makes to the file fails in turn, until the
    // first that it does not reach. After each, memory holds the range and next index that the file holds; a failure
    // that leaves the payment's record in memory stops the wallet's writes and the node, any other lets it hand out
    // addresses. The wallet loads again each time, finds the payment, and hands out none of the addresses handed out
    // before.
    int failing{0};
    for (bool reached{true}; reached; ++failing) {
        SCOPED_TRACE(failing);
        WalletInFaultyFile fixture;
        auto& [node, file, switches, wallet]{fixture};
        const auto manager{[&] {
            return Assert(dynamic_cast<DescriptorScriptPubKeyMan*>(
                wallet->GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/false)));
        }};
        std::optional<CScript> paid;
        for (const CScript& script : manager()->GetScriptPubKeysFrom(5)) {
            if (!manager()->GetScriptPubKeysFrom(6).contains(script)) paid = script;
        }
        ASSERT_TRUE(paid);
        // The wallet hears nothing of the paying block, as one made after it would not.
        const int64_t birth{wallet->m_birth_time};
        wallet->m_birth_time = std::numeric_limits<int64_t>::max();
        const BlockRef block{node.MineTo(*paid)};
        wallet->m_birth_time = birth;
        const int height{node.Entry(block).nHeight};
        ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->HoldBestBlockAt(height)));

        {
            // Given back before the reload below lets the wallet go.
            WalletRescanReserver reserver{*wallet};
            ASSERT_TRUE(reserver.reserve());
            reached = fixture.FailingChange(failing, [&] {
                try {
                    // As an import with the block's time scans.
                    wallet->RescanFromTime(block->GetBlockTime(), reserver);
                } catch (const std::runtime_error&) {
                }
            });
        }

        const auto stored_and_held{[&] {
            const DescriptorScriptPubKeyMan& spkm{*manager()};
            WalletDescriptor stored;
            EXPECT_TRUE(
                wallet->GetDatabase().MakeBatch()->Read(std::pair{DBKeys::WALLETDESCRIPTOR, spkm.GetID()}, stored));
            const WalletDescriptor held{WITH_LOCK(spkm.cs_descriptor_manager, return spkm.GetWalletDescriptor())};
            return std::pair{std::pair{stored.GetEnd(), stored.next_index}, std::pair{held.GetEnd(), held.next_index}};
        }};
        const auto [stored, held]{stored_and_held()};
        EXPECT_EQ(held, stored);
        std::set<CTxDestination> handed_out;
        const bool stopped{WITH_LOCK(wallet->cs_wallet, return wallet->m_chain_events_failed)};
        if (stopped) {
            EXPECT_TRUE(reached);
            // The transaction that the address needs finds the writes refused, and no address is handed out.
            EXPECT_FALSE(wallet->GetNewDestination(OutputType::BECH32, ""));
        } else {
            for (int i{0}; i < 3; ++i) {
                const auto address{wallet->GetNewDestination(OutputType::BECH32, "")};
                ASSERT_TRUE(address) << ResultErrorText(address).untranslated;
                handed_out.insert(*address);
            }
            const auto [stored_after, held_after]{stored_and_held()};
            EXPECT_EQ(held_after, stored_after);
        }

        ASSERT_NO_FATAL_FAILURE(fixture.Reload(stopped));
        EXPECT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->GetWalletTx(block->vtx.front()->GetHash()) != nullptr));
        for (int i{0}; i < 3; ++i) {
            const auto address{wallet->GetNewDestination(OutputType::BECH32, "")};
            ASSERT_TRUE(address) << ResultErrorText(address).untranslated;
            EXPECT_FALSE(handed_out.contains(*address));
        }
        wallet->DisconnectChainNotifications();
    }
    // The begin of the block's transaction, its writes and its commit.
    EXPECT_GT(failing, 4);
}

TEST(WalletChainTest, ACoinbaseThatWaitsForItsBlockIsGivenUpWithItsPaymentOnceAnotherBlockStandsAtItsHeight)
{
    // The state that a load leaves after a kill took the node's coins back below the blocks on its disk: the coinbase
    // in no block and not given up, waiting for a block above the tip, and a payment that spends it.
    WalletFixture node;
    const auto [wallet, coin, value]{node.CreateFundedWallet()};
    const CTransactionRef payment{node.Spend(*wallet, {coin}, node.NewScript(*wallet), 1000)};
    // Made while the node was cut off, and lost from its mempool with the kill.
    wallet->m_broadcast_transactions = false;
    wallet->CommitTransaction(payment, {}, {}, {}, {}, {});
    {
        LOCK(wallet->cs_wallet);
        CWalletTx& coinbase{*Assert(wallet->GetWalletTx(coin.hash))};
        coinbase.m_state = TxStateInactive{};
        coinbase.MarkDirty();
        wallet->m_coinbases_awaiting_blocks.emplace(coin.hash,
                                                    std::pair{uint256::ONE, wallet->GetLastBlockHeight() + 2});
    }
    const std::vector<Txid> txids{coin.hash, payment->GetHash()};
    const auto abandoned{[&] {
        const auto [in_memory, in_file]{AbandonedInMemoryAndFile(*wallet, txids)};
        EXPECT_EQ(in_memory, in_file);
        return in_memory;
    }};

    // A block below the awaited height gives up nothing.
    node.MineEmpty(1);
    EXPECT_EQ(abandoned(), std::vector<bool>(2, false));
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->m_coinbases_awaiting_blocks.size()), 1U);

    // Another block at that height: the awaited one can no longer be the chain's.
    node.MineEmpty(1);
    EXPECT_EQ(abandoned(), std::vector<bool>(2, true));
    EXPECT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->m_coinbases_awaiting_blocks.empty()));
}
