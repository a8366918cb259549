#include "unit/wallet/wallet_on_chain.h"

#include "consensus/block_index.h"
#include "index/block_filter_index.h"
#include "unit/support/log_capture.h"
#include "validation/chainstate.h"
#include "validation/signals.h"
#include "wallet/receive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

namespace wallet {
namespace {

using testing::HasSubstr;

/// Keeps the chain's events queued from the next connected block until `Release`, as a busy queue would. Validation
/// waits for a queue of more than ten events, so a test holds them over a few blocks only; a hold that outlasts its
/// limit lets the events go, so that a test that never releases fails instead of hanging.
class HeldEvents final : public CValidationInterface
{
public:
    explicit HeldEvents(ValidationSignals& signals) : m_signals{signals}
    {
        m_signals.SyncWithValidationInterfaceQueue();
        m_signals.RegisterValidationInterface(this);
    }
    ~HeldEvents()
    {
        Release();
        m_signals.UnregisterValidationInterface(this);
    }
    void Release()
    {
        if (!m_released.exchange(true)) m_release.set_value();
    }
    bool Overran() const { return m_overran; }
    void BlockConnected(const kernel::ChainstateRole&, const std::shared_ptr<const CBlock>&,
                        const CBlockIndex*) override
    {
        if (m_release_future.wait_for(std::chrono::seconds{60}) != std::future_status::ready) m_overran = true;
    }

private:
    ValidationSignals& m_signals;
    std::promise<void> m_release;
    std::shared_future<void> m_release_future{m_release.get_future()};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_overran{false};
};

class WalletRescan : public WalletOnChain
{
public:
    /// Attaches `wallet` while the events of the blocks that `mine` connects are still queued, lets them reach it
    /// after its catch-up, and checks that they leave it at the tip, in memory and in its best-block record.
    void AttachBeforeTheEventsOf(const std::shared_ptr<CWallet>& wallet, const std::function<void()>& mine)
    {
        HeldEvents held{node.Signals()};
        mine();
        bilingual_str error;
        ASSERT_TRUE(Attach(wallet, error)) << error.untranslated;
        held.Release();
        chain->waitForNotifications();
        EXPECT_FALSE(held.Overran());
        EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->GetLastBlockHash()), node.Tip().GetBlockHash());
        EXPECT_EQ(StoredBestBlock(*wallet), node.Tip().GetBlockHash());
    }
};

TEST_F(WalletRescan, AWalletAttachedLateCatchesUp)
{
    const auto wallet{Offline()};
    const CTransactionRef payment{PayTo(*wallet)};
    const LogCapture log;
    AttachBeforeTheEventsOf(wallet, [&] {
        node.Mine({payment});
        node.MineBlocks(2);
    });
    EXPECT_TRUE(Has(*wallet, payment));
    EXPECT_THAT(log.Text(), HasSubstr("slow variant inspecting all blocks"));
}

TEST_F(WalletRescan, AReorganisationQueuedBeforeTheAttachLeavesTheWalletAtTheTip)
{
    const auto wallet{Offline()};
    const CTransactionRef payment{PayTo(*wallet)};
    AttachBeforeTheEventsOf(wallet, [&] {
        const BlockRef paid{node.Mine({payment})};
        node.MineBlocks(1);
        // A longer branch from the payment's block takes the last block off the chain.
        node.MineOn(node.Entry(paid));
        node.Mine();
    });
    EXPECT_TRUE(Has(*wallet, payment));
}

TEST_F(WalletRescan, BlockFiltersLetTheRescanSkipBlocks)
{
    const auto wallet{Offline()};
    const CTransactionRef payment{PayTo(*wallet)};
    node.Mine({payment});
    node.MineBlocks(3);
    chain->waitForNotifications();
    ASSERT_TRUE(InitBlockFilterIndex([&] { return node.MakeChain(); }, BlockFilterType::BASIC, 0, /*in_memory=*/true));
    BlockFilterIndex& index{*GetBlockFilterIndex(BlockFilterType::BASIC)};
    ASSERT_TRUE(index.Init() && index.StartBackgroundSync());
    index.Stop();

    bilingual_str error;
    const LogCapture log;
    ASSERT_TRUE(Attach(wallet, error)) << error.untranslated;
    EXPECT_TRUE(Has(*wallet, payment));
    EXPECT_THAT(log.Text(), HasSubstr("fast variant using block filters"));
    EXPECT_TRUE(DestroyBlockFilterIndex(BlockFilterType::BASIC));
}

TEST_F(WalletRescan, PruningBeyondTheLastBlockRefusesTheWallet)
{
    const auto wallet{Offline()};
    node.MineBlocks(700);
    node.Chainman().ActiveChainstate().ForceFlushStateToDisk();
    for (int pass{0}; pass < 2; ++pass) {
        PruneBlockFilesManual(node.Chainman().ActiveChainstate(), node.Tip().nHeight);
        node.Signals().SyncWithValidationInterfaceQueue();
    }
    ASSERT_TRUE(chain->havePruned());

    bilingual_str error;
    EXPECT_FALSE(Attach(wallet, error));
    EXPECT_THAT(error.untranslated, HasSubstr("Prune: last wallet synchronisation goes beyond pruned data."));
}

TEST_F(WalletRescan, BlocksFromBeforeTheWalletsBirthAreSkipped)
{
    // Blocks of this fixture lie a second apart from the genesis block on, so these wallets are born long after.
    SetMockTime(node.Tip().GetBlockTime() + 100'000);
    const auto offline_wallet{Offline()};
    const auto attached_wallet{Attached()};
    const CTransactionRef early{PayTo(*offline_wallet)};
    const CTransactionRef connected{PayTo(*attached_wallet)};
    node.Mine({early, connected});
    // A wallet newer than the tip still scans the tip itself.
    node.Mine();
    chain->waitForNotifications();
    EXPECT_FALSE(Has(*attached_wallet, connected));

    bilingual_str error;
    const LogCapture log;
    ASSERT_TRUE(Attach(offline_wallet, error)) << error.untranslated;
    EXPECT_FALSE(Has(*offline_wallet, early));
    EXPECT_THAT(log.Text(), HasSubstr("Rescanning last 0 blocks"));
}

TEST_F(WalletRescan, TheBestBlockIsWrittenEvery144Blocks)
{
    const auto wallet{Attached()};
    node.MineBlocks(150);
    chain->waitForNotifications();
    EXPECT_EQ(StoredBestBlock(*wallet), node.Tip().GetAncestor(144)->GetBlockHash());
}

TEST_F(WalletRescan, ProgressIsNotSavedPastABlockThatCouldNotBeRead)
{
    const auto wallet{Attached()};
    const std::vector<BlockRef> blocks{node.MineBlocks(5)};
    chain->waitForNotifications();
    WITH_LOCK(cs_main, node.Entry(blocks[1]).nStatus ^= BLOCK_HAVE_DATA);

    WalletRescanReserver reserver{*wallet};
    ASSERT_TRUE(reserver.reserve());
    // Each reading of the clock is a minute on, so that every block would save the progress.
    auto clock{WalletRescanReserver::Clock::now()};
    reserver.setNow([&] { return clock += std::chrono::minutes{1}; });
    const CBlockIndex& start{*node.Tip().GetAncestor(1)};
    const auto result{wallet->ScanForWalletTransactions(start.GetBlockHash(), 1, {}, reserver, /*save_progress=*/true)};
    WITH_LOCK(cs_main, node.Entry(blocks[1]).nStatus ^= BLOCK_HAVE_DATA);

    EXPECT_EQ(result.status, CWallet::ScanResult::FAILURE);
    EXPECT_EQ(result.last_failed_block, blocks[1]->GetHash());
    EXPECT_EQ(result.last_scanned_block, node.Tip().GetBlockHash());
    EXPECT_EQ(StoredBestBlock(*wallet), start.GetBlockHash());
}

TEST_F(WalletRescan, ABalanceQueryDoesNotWaitForARescan)
{
    const auto wallet{Attached()};
    node.Mine({PayTo(*wallet)});
    node.MineBlocks(5);
    chain->waitForNotifications();

    WalletRescanReserver reserver{*wallet};
    ASSERT_TRUE(reserver.reserve());
    // The scan reads its clock between blocks; there another thread asks for the balance while the scan is under way.
    int readings{0};
    std::optional<bool> answered;
    // Kept out here, so that a query that did wait finishes after the scan instead of holding it up.
    std::future<CAmount> query;
    reserver.setNow([&] {
        if (++readings == 5) {
            query = std::async(std::launch::async, [&] { return GetBalance(*wallet).trusted; });
            answered = query.wait_for(std::chrono::seconds{30}) == std::future_status::ready;
        }
        return WalletRescanReserver::Clock::now();
    });
    const auto result{wallet->ScanForWalletTransactions(node.Tip().GetAncestor(1)->GetBlockHash(), 1, {}, reserver,
                                                        /*save_progress=*/false)};
    EXPECT_EQ(result.status, CWallet::ScanResult::SUCCESS);
    ASSERT_TRUE(answered.has_value());
    EXPECT_TRUE(*answered);
}

TEST_F(WalletRescan, AHighestBlockEndsTheScanThereWithoutTheMempool)
{
    const auto wallet{Attached()};
    node.MineBlocks(5);
    chain->waitForNotifications();
    std::vector<int> progress;
    const auto connection{
        wallet->NotifyProgress.connect([&](const std::string&, int percent) { progress.push_back(percent); })};
    WalletRescanReserver reserver{*wallet};
    ASSERT_TRUE(reserver.reserve());

    const LogCapture log;
    const CBlockIndex& start{*node.Tip().GetAncestor(1)};
    const auto result{wallet->ScanForWalletTransactions(start.GetBlockHash(), 1, /*max_height=*/3, reserver, false)};
    EXPECT_EQ(result.status, CWallet::ScanResult::SUCCESS);
    EXPECT_EQ(result.last_scanned_height, 3);
    EXPECT_EQ(result.last_scanned_block, node.Tip().GetAncestor(3)->GetBlockHash());
    EXPECT_THAT(log.Text(), testing::Not(HasSubstr("Scanning current mempool transactions.")));

    // A scan of the tip alone has no range to report progress over.
    progress.clear();
    const auto tip{
        wallet->ScanForWalletTransactions(node.Tip().GetBlockHash(), node.Tip().nHeight, {}, reserver, false)};
    EXPECT_EQ(tip.last_scanned_height, node.Tip().nHeight);
    EXPECT_EQ(progress, (std::vector<int>{0, 100}));
    EXPECT_THAT(log.Text(), HasSubstr("Scanning current mempool transactions."));
    connection.disconnect();
}

TEST_F(WalletRescan, AnAbortedRescanScansNothing)
{
    const auto wallet{Attached()};
    node.MineBlocks(3);
    chain->waitForNotifications();
    {
        WalletRescanReserver reserver{*wallet};
        ASSERT_TRUE(reserver.reserve());
        EXPECT_FALSE(WalletRescanReserver{*wallet}.reserve());
        wallet->AbortRescan();
        const LogCapture log;
        const auto result{wallet->ScanForWalletTransactions(node.Tip().GetAncestor(1)->GetBlockHash(), 1, {}, reserver,
                                                            /*save_progress=*/false)};
        EXPECT_EQ(result.status, CWallet::ScanResult::USER_ABORT);
        EXPECT_FALSE(result.last_scanned_height);
        EXPECT_THAT(log.Text(), HasSubstr("Rescan aborted at block 1."));
    }

    // A time after the whole chain scans nothing and is its own answer.
    WalletRescanReserver reserver{*wallet};
    ASSERT_TRUE(reserver.reserve());
    EXPECT_FALSE(wallet->IsAbortingRescan());
    const int64_t late{node.Tip().GetBlockTime() + 10'000};
    const LogCapture log;
    EXPECT_EQ(wallet->RescanFromTime(late, reserver), late);
    EXPECT_THAT(log.Text(), HasSubstr("RescanFromTime: Rescanning last 0 blocks"));
}

} // namespace
} // namespace wallet
