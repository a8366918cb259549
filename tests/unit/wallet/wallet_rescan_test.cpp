#include "unit/wallet/wallet_on_chain.h"

#include "consensus/block_index.h"
#include "index/block_filter_index.h"
#include "interfaces/handler.h"
#include "keys/key_io.h"
#include "mempool/accept_result.h"
#include "rpc/method.h"
#include "rpc/request.h"
#include "script/descriptor/checksum.h"
#include "unit/support/log_capture.h"
#include "validation/chainstate.h"
#include "validation/signals.h"
#include "wallet/lifecycle.h"
#include "wallet/receive.h"
#include "wallet/rpc/methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <tuple>
#include <utility>

namespace wallet {
namespace {

using testing::HasSubstr;

/// Keeps the chain's events queued from the next connected or disconnected block until `Release`, as a busy queue
/// would. Validation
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
        Hold();
    }
    void BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex*) override { Hold(); }

private:
    void Hold()
    {
        if (m_release_future.wait_for(std::chrono::seconds{60}) != std::future_status::ready) m_overran = true;
    }

    ValidationSignals& m_signals;
    std::promise<void> m_release;
    std::shared_future<void> m_release_future{m_release.get_future()};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_overran{false};
};

/// The node's chain, which runs `before_block_read` each time a block's data is asked for, before the read,
/// `after_height_read` the next time the tip's height is asked for, after the answer, `before_registration` the
/// next time a client registers for the chain's events, before it does, and `before_search` the next time the chain
/// is searched for where a locator meets it or for the first block of a time. A test moves the chain there: after the
/// scan has chosen the block, and before it syncs the block's transactions; after the wallet has read the tip's
/// height, and before it asks for the tip's hash; after a load has placed the wallet's records, and before the attach
/// hears of the chain's events; or after the attach has taken the tip, and before it finds where to scan from.
class MovingChain final : public interfaces::Chain
{
public:
    explicit MovingChain(interfaces::Chain& chain) : m_chain{chain} {}

    std::function<void(const uint256&)> before_block_read;
    std::function<void()> after_height_read;
    std::function<void()> before_registration;
    std::function<void()> before_search;

    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        if (block.m_block_data && before_block_read) before_block_read(hash);
        return m_chain.findBlock(hash, block);
    }

    std::optional<int> getHeight() override
    {
        const std::optional<int> height{m_chain.getHeight()};
        if (after_height_read) std::exchange(after_height_read, nullptr)();
        return height;
    }
    uint256 getBlockHash(int height) override { return m_chain.getBlockHash(height); }
    bool haveBlockOnDisk(int height) override { return m_chain.haveBlockOnDisk(height); }
    std::optional<int> findLocatorFork(const CBlockLocator& locator) override
    {
        if (before_search) std::exchange(before_search, nullptr)();
        return m_chain.findLocatorFork(locator);
    }
    bool hasBlockFilterIndex(BlockFilterType type) override { return m_chain.hasBlockFilterIndex(type); }
    std::optional<bool> blockFilterMatchesAny(BlockFilterType type, const uint256& block_hash,
                                              const GCSFilter::ElementSet& elements) override
    {
        return m_chain.blockFilterMatchesAny(type, block_hash, elements);
    }
    bool findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height, const interfaces::FoundBlock& block) override
    {
        if (before_search) std::exchange(before_search, nullptr)();
        return m_chain.findFirstBlockWithTimeAndHeight(min_time, min_height, block);
    }
    bool findAncestorByHeight(const uint256& block_hash, int ancestor_height,
                              const interfaces::FoundBlock& ancestor) override
    {
        return m_chain.findAncestorByHeight(block_hash, ancestor_height, ancestor);
    }
    bool findAncestorByHash(const uint256& block_hash, const uint256& ancestor_hash,
                            const interfaces::FoundBlock& ancestor) override
    {
        return m_chain.findAncestorByHash(block_hash, ancestor_hash, ancestor);
    }
    bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2,
                            const interfaces::FoundBlock& ancestor, const interfaces::FoundBlock& block1,
                            const interfaces::FoundBlock& block2) override
    {
        return m_chain.findCommonAncestor(block_hash1, block_hash2, ancestor, block1, block2);
    }
    void findCoins(std::map<COutPoint, Coin>& coins) override { m_chain.findCoins(coins); }
    double guessVerificationProgress(const uint256& block_hash) override
    {
        return m_chain.guessVerificationProgress(block_hash);
    }
    bool hasBlocks(const uint256& block_hash, int min_height, std::optional<int> max_height) override
    {
        return m_chain.hasBlocks(block_hash, min_height, max_height);
    }
    RBFTransactionState isRBFOptIn(const CTransaction& tx) override { return m_chain.isRBFOptIn(tx); }
    bool isInMempool(const Txid& txid) override { return m_chain.isInMempool(txid); }
    bool hasDescendantsInMempool(const Txid& txid) override { return m_chain.hasDescendantsInMempool(txid); }
    bool broadcastTransaction(const CTransactionRef& tx, CAmount max_fee, node::BroadcastMethod method,
                              std::string& error, bool announce_pooled) override
    {
        return m_chain.broadcastTransaction(tx, max_fee, method, error, announce_pooled);
    }
    void getTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& cluster_count, size_t* ancestor_vsize,
                                CAmount* ancestor_fees) override
    {
        m_chain.getTransactionAncestry(txid, ancestors, cluster_count, ancestor_vsize, ancestor_fees);
    }
    std::map<COutPoint, CAmount> calculateIndividualBumpFees(const std::vector<COutPoint>& outpoints,
                                                             const CFeeRate& target) override
    {
        return m_chain.calculateIndividualBumpFees(outpoints, target);
    }
    std::optional<CAmount> calculateCombinedBumpFee(const std::vector<COutPoint>& outpoints,
                                                    const CFeeRate& target) override
    {
        return m_chain.calculateCombinedBumpFee(outpoints, target);
    }
    void getPackageLimits(uint32_t& ancestor_limit, uint32_t& descendant_limit) override
    {
        m_chain.getPackageLimits(ancestor_limit, descendant_limit);
    }
    util::Result<void> checkChainLimits(const CTransactionRef& tx) override { return m_chain.checkChainLimits(tx); }
    FeeRateEstimate estimateSmartFee(int target, bool conservative) override
    {
        return m_chain.estimateSmartFee(target, conservative);
    }
    uint32_t estimateMaxBlocks() override { return m_chain.estimateMaxBlocks(); }
    CFeeRate mempoolMinFee() override { return m_chain.mempoolMinFee(); }
    CFeeRate relayMinFee() override { return m_chain.relayMinFee(); }
    CFeeRate relayIncrementalFee() override { return m_chain.relayIncrementalFee(); }
    CFeeRate relayDustFee() override { return m_chain.relayDustFee(); }
    bool havePruned() override { return m_chain.havePruned(); }
    bool havePrunedBlocks(int min_height, int max_height) override
    {
        return m_chain.havePrunedBlocks(min_height, max_height);
    }
    std::optional<int> getPruneHeight() override { return m_chain.getPruneHeight(); }
    bool isReadyToBroadcast() override { return m_chain.isReadyToBroadcast(); }
    bool isCaughtUp() override { return m_chain.isCaughtUp(); }
    bool isInitialBlockDownload() override { return m_chain.isInitialBlockDownload(); }
    bool shutdownRequested() override { return m_chain.shutdownRequested(); }
    void waitForMempoolRestore() override { m_chain.waitForMempoolRestore(); }
    void initMessage(const std::string& message) override { m_chain.initMessage(message); }
    void initWarning(const bilingual_str& message) override { m_chain.initWarning(message); }
    void initWarningLines(const std::vector<bilingual_str>& lines) override { m_chain.initWarningLines(lines); }
    void initError(const bilingual_str& message) override { m_chain.initError(message); }
    void fatalError(const bilingual_str& message) override { m_chain.fatalError(message); }
    void showProgress(const std::string& title, int percent, bool resume_possible) override
    {
        m_chain.showProgress(title, percent, resume_possible);
    }
    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<Notifications> client) override
    {
        if (before_registration) std::exchange(before_registration, nullptr)();
        return m_chain.handleNotifications(std::move(client));
    }
    void waitForNotificationsIfTipChanged(const uint256& old_tip, const Notifications& client) override
    {
        m_chain.waitForNotificationsIfTipChanged(old_tip, client);
    }
    void waitForNotifications() override { m_chain.waitForNotifications(); }
    void waitForClientNotifications(const Notifications& client) override
    {
        m_chain.waitForClientNotifications(client);
    }
    void waitForNotificationsIfQueued(const Notifications& client) override
    {
        m_chain.waitForNotificationsIfQueued(client);
    }
    std::unique_ptr<interfaces::Handler> handleRpc(const CRPCCommand& command) override
    {
        return m_chain.handleRpc(command);
    }
    bool rpcEnableDeprecated(const std::string& method) override { return m_chain.rpcEnableDeprecated(method); }
    JsonValue getSetting(const std::string& name) override { return m_chain.getSetting(name); }
    std::vector<JsonValue> getSettingsList(const std::string& name) override { return m_chain.getSettingsList(name); }
    JsonValue getRwSetting(const std::string& name) override { return m_chain.getRwSetting(name); }
    bool updateRwSetting(const std::string& name, const interfaces::SettingsUpdate& update) override
    {
        return m_chain.updateRwSetting(name, update);
    }
    bool overwriteRwSetting(const std::string& name, JsonValue value, interfaces::SettingsAction action) override
    {
        return m_chain.overwriteRwSetting(name, std::move(value), action);
    }
    bool deleteRwSettings(const std::string& name, interfaces::SettingsAction action) override
    {
        return m_chain.deleteRwSettings(name, action);
    }
    void requestMempoolTransactions(Notifications& client) override { m_chain.requestMempoolTransactions(client); }
    bool hasAssumedValidChain() override { return m_chain.hasAssumedValidChain(); }

private:
    interfaces::Chain& m_chain;
};

class WalletRescan : public WalletOnChain
{
public:
    // The wallets attached to `moving` let go of it before it goes.
    ~WalletRescan() override
    {
        for (const auto& wallet : attached)
            wallet->DisconnectChainNotifications();
    }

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

    /// A block on the tip whose coinbase pays a new address of `wallet`, with `txs`, which the node is not given; null
    /// when the address fails.
    BlockRef BuildCoinbaseTo(CWallet& wallet, const std::vector<CTransactionRef>& txs = {})
    {
        CBlock block{node.BuildBlock(node.Tip(), txs)};
        CMutableTransaction coinbase{*block.vtx.front()};
        const auto dest{WITH_LOCK(wallet.cs_wallet, return wallet.GetNewDestination(OutputType::BECH32, ""))};
        if (!dest) return nullptr;
        coinbase.vout.front().scriptPubKey = GetScriptForDestination(*dest);
        block.vtx.front() = MakeTransactionRef(std::move(coinbase));
        node.Seal(block);
        return std::make_shared<const CBlock>(std::move(block));
    }

    /// Mines a block on the tip whose coinbase pays a new address of `wallet`, with `txs`; null when the address or
    /// the block fails.
    BlockRef MineCoinbaseTo(CWallet& wallet, const std::vector<CTransactionRef>& txs = {})
    {
        const BlockRef paid{BuildCoinbaseTo(wallet, txs)};
        return paid && node.Submit(paid) ? paid : nullptr;
    }

    /// A new wallet in `file`, made in `wallets` over `moving`, which the wallets of `wallets` attach to.
    std::shared_ptr<CWallet> CreateOverMoving(WalletTestContext& wallets, WalletFile& file)
    {
        wallets.context.chain = &moving;
        return wallets.CreateInFile(file);
    }

    /// Whether each of `txs` is confirmed and whether given up, with its depth, in `wallet` once the chain's events
    /// have reached it.
    using Places = std::vector<std::tuple<bool, bool, int>>;
    Places PlacesIn(CWallet& wallet, const std::vector<CTransactionRef>& txs)
    {
        chain->waitForNotifications();
        LOCK(wallet.cs_wallet);
        Places places;
        for (const CTransactionRef& tx : txs) {
            const CWalletTx* const wtx{wallet.GetWalletTx(tx->GetHash())};
            EXPECT_TRUE(wtx);
            if (wtx) places.emplace_back(wtx->isConfirmed(), wtx->isAbandoned(), wallet.GetTxDepthInMainChain(*wtx));
        }
        return places;
    }

    /// What `view` finds in the wallet of `file` as a load leaves it, after `checks` of the node at that load; the
    /// wallet is unloaded again.
    template <typename View>
    auto ViewAtLoad(WalletTestContext& wallets, WalletFile& file, const View& view,
                    const std::function<void()>& checks = {})
    {
        std::shared_ptr<CWallet> wallet{wallets.Load(file)};
        EXPECT_TRUE(wallet);
        if (!wallet) return decltype(view(*wallet)){};
        if (checks) checks();
        auto seen{view(*wallet)};
        wallet->DisconnectChainNotifications();
        return seen;
    }

    MovingChain moving{*chain};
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

TEST_F(WalletRescan, AScanThatTheDiskFillsAmongTheMempoolsPaymentsSaysWhichBlocksItScanned)
{
    // The payments of the mempool are taken after the blocks, also after a scan that did not go through them all.
    struct Case {
        const char* name;
        bool unreadable;
        bool aborted;
        std::string says;
    };
    for (const Case& scan : std::vector<Case>{
             {"every block read", false, false,
              "the scan read every block, and ended among the payments of the mempool"},
             {"a block that cannot be read", true, false,
              "the scan could not scan every block, the last that it could "
              "not scan being block "},
             {"an abort before the first block", false, true,
              "the scan was aborted before block 1, and ended among the payments of the mempool"},
         }) {
        SCOPED_TRACE(scan.name);
        const auto wallet{Attached()};
        const CTransactionRef payment{PayTo(*wallet)};
        chain->waitForNotifications();
        // The wallet hears of the payment from the scan alone.
        wallet->DisconnectChainNotifications();
        ASSERT_TRUE(WITH_LOCK(cs_main, return node.Chainman().ProcessTransaction(payment)).m_state.IsValid());
        if (scan.unreadable) WITH_LOCK(cs_main, node.Tip().GetAncestor(2)->nStatus ^= BLOCK_HAVE_DATA);

        std::string told;
        {
            WalletRescanReserver reserver{*wallet};
            ASSERT_TRUE(reserver.reserve());
            if (scan.aborted) wallet->AbortRescan();
            node_wallets.faults->no_room = true;
            node_wallets.faults->fail_writes = true;
            try {
                std::ignore = wallet->ScanForWalletTransactions(node.Tip().GetAncestor(1)->GetBlockHash(), 1, {},
                                                                reserver, /*save_progress=*/false);
            } catch (const std::runtime_error& e) {
                told = e.what();
            }
        }
        node_wallets.faults->fail_writes = false;
        node_wallets.faults->no_room = false;
        if (scan.unreadable) WITH_LOCK(cs_main, node.Tip().GetAncestor(2)->nStatus ^= BLOCK_HAVE_DATA);

        EXPECT_THAT(told, HasSubstr("The disk is full: " + scan.says));
        if (scan.unreadable) {
            EXPECT_THAT(told, HasSubstr(node.Tip().GetAncestor(2)->GetBlockHash().ToString()));
        }
        EXPECT_THAT(told, HasSubstr("the wallet recorded those before the one whose write failed, not the rest."));
        EXPECT_FALSE(Has(*wallet, payment));
        // With room on the disk, a scan finds the payment.
        WalletRescanReserver again{*wallet};
        ASSERT_TRUE(again.reserve());
        std::ignore = wallet->ScanForWalletTransactions(node.Tip().GetBlockHash(), node.Tip().nHeight, {}, again,
                                                        /*save_progress=*/false);
        EXPECT_TRUE(Has(*wallet, payment));
    }
}

TEST_F(WalletRescan, ABlockThatLeavesTheWalletsChainBeforeTheScanSyncsItEndsTheScan)
{
    const auto wallet{Offline()};
    attached.push_back(wallet);
    bilingual_str error;
    ASSERT_TRUE(CWallet::AttachChain(wallet, moving, /*rescan_required=*/false, error)) << error.untranslated;

    // The coinbase of `paid` pays the wallet; the block below it is the one that the other client invalidates.
    const BlockRef below{node.Mine()};
    const BlockRef paid{MineCoinbaseTo(*wallet)};
    ASSERT_TRUE(paid);
    node.Mine();
    chain->waitForNotifications();
    const Txid paid_coinbase{paid->vtx.front()->GetHash()};

    // Between the scan's question about the paid block and its reading of it, the chain leaves it, and the wallet
    // follows the chain down to the block below the invalidated one.
    moving.before_block_read = [&](const uint256& hash) {
        if (hash != paid->GetHash()) return;
        node.Invalidate(below);
        chain->waitForNotifications();
    };
    WalletRescanReserver reserver{*wallet};
    ASSERT_TRUE(reserver.reserve());
    const CBlockIndex& from{node.Entry(below)};
    const auto result{
        wallet->ScanForWalletTransactions(from.GetBlockHash(), from.nHeight, {}, reserver, /*save_progress=*/false)};
    moving.before_block_read = nullptr;

    EXPECT_EQ(result.status, CWallet::ScanResult::FAILURE);
    EXPECT_EQ(result.last_failed_block, paid->GetHash());
    {
        LOCK(wallet->cs_wallet);
        ASSERT_EQ(wallet->GetLastBlockHeight(), from.nHeight - 1);
        const CWalletTx* const wtx{wallet->GetWalletTx(paid_coinbase)};
        ASSERT_TRUE(wtx);
        EXPECT_FALSE(wtx->isConfirmed());
    }
    // The balance that the GUI polls reads the coinbase's maturity.
    EXPECT_EQ(GetBalance(*wallet).immature, 0);
}

TEST_F(WalletRescan, AScanThatABlockLeavingTheChainEndsIsReportedAsAReorganisationAndNotAsDamage)
{
    const auto wallet{Offline()};
    attached.push_back(wallet);
    bilingual_str error;
    ASSERT_TRUE(CWallet::AttachChain(wallet, moving, /*rescan_required=*/false, error)) << error.untranslated;
    WalletContext context;
    context.chain = &moving;
    context.args = &gArgs;
    ASSERT_TRUE(AddWallet(context, wallet));
    const auto call{[&](const RPCMethod& method, JsonValue params) {
        JSONRPCRequest request;
        request.uri = "/wallet/";
        request.context = &context;
        request.params = std::move(params);
        return method.HandleRequest(request);
    }};

    CKey key;
    key.MakeNewKey(true);
    const std::string payload{"wpkh(" + EncodeSecret(key) + ")"};
    const struct {
        const char* command;
        std::function<std::string(int start_height)> run;
    } cases[]{
        {"importdescriptors",
         [&](int) {
             JsonValue request{JsonValue::Object};
             request.AppendMember("desc", payload + "#" + GetDescriptorChecksum(payload));
             request.AppendMember("timestamp", 0);
             JsonValue requests{JsonValue::Array};
             requests.Append(std::move(request));
             JsonValue params{JsonValue::Array};
             params.Append(std::move(requests));
             const JsonValue results{call(ImportDescriptorsMethod(), std::move(params))};
             EXPECT_FALSE(results[0]["success"].IsTrue()) << results.Write();
             return results[0]["error"]["message"].GetString();
         }},
        {"rescanblockchain",
         [&](int start_height) {
             JsonValue params{JsonValue::Array};
             params.Append(start_height);
             try {
                 call(RescanBlockchainMethod(), std::move(params));
             } catch (const JsonValue& refusal) {
                 return refusal["message"].GetString();
             }
             ADD_FAILURE() << "the scan reported no failure";
             return std::string{};
         }},
    };
    for (const auto& c : cases) {
        for (const bool reorganised : {true, false}) {
            SCOPED_TRACE(std::string{c.command} + (reorganised ? ", a block left the chain" : ", a block unread"));
            const BlockRef below{node.Mine()};
            const BlockRef left{node.Mine()};
            node.Mine();
            chain->waitForNotifications();
            // While the scan reads the block above `below`, another client invalidates `below`, and the wallet
            // follows the chain down to the block under it. Or that block's data cannot be read.
            bool moved{false};
            moving.before_block_read = [&](const uint256& hash) {
                if (!reorganised || hash != left->GetHash() || moved) return;
                moved = true;
                node.Invalidate(below);
                chain->waitForNotifications();
            };
            if (!reorganised) WITH_LOCK(cs_main, node.Entry(left).nStatus ^= BLOCK_HAVE_DATA);
            const std::string message{c.run(node.Entry(below).nHeight)};
            if (!reorganised) WITH_LOCK(cs_main, node.Entry(left).nStatus ^= BLOCK_HAVE_DATA);
            moving.before_block_read = nullptr;

            EXPECT_EQ(moved, reorganised);
            if (reorganised) {
                EXPECT_THAT(message, HasSubstr("left the chain"));
                for (const char* damage : {"corrupt", "reindex"})
                    EXPECT_THAT(message, testing::Not(HasSubstr(damage)));
            } else {
                EXPECT_THAT(message, HasSubstr("corrupt"));
                EXPECT_THAT(message, testing::Not(HasSubstr("left the chain")));
            }
        }
    }
}

TEST_F(WalletRescan, ATipThatFallsBackAsTheWalletAttachesLeavesItAtTheNewTip)
{
    const auto wallet{Offline()};
    attached.push_back(wallet);
    node.MineBlocks(3);
    const BlockRef tip{node.Mine()};
    chain->waitForNotifications();
    // Another client invalidates the tip once the attach has read its height; the disconnection's event waits behind
    // the wallet's lock, which the attach holds.
    moving.after_height_read = [&] { node.Invalidate(tip); };
    bilingual_str error;
    ASSERT_TRUE(CWallet::AttachChain(wallet, moving, /*rescan_required=*/false, error)) << error.untranslated;
    chain->waitForNotifications();

    LOCK(wallet->cs_wallet);
    EXPECT_EQ(wallet->GetLastBlockHeight(), node.Tip().nHeight);
    EXPECT_EQ(wallet->GetLastBlockHash(), node.Tip().GetBlockHash());
}

TEST_F(WalletRescan, AWalletAttachedWhileTheNodeConnectsBlocksScansFromItsOwnTip)
{
    // The blocks connect between the attach's read of the tip and its search of where to scan from, as blocks that a
    // start connects again after a kill do: that search then answers on the longer chain.
    const struct {
        const char* name;
        // Whether the wallet has seen the blocks that connect, and stored the last of them as its best block.
        bool seen;
    } cases[]{{"the blocks that the wallet stored last", true}, {"the first blocks after the wallet's birth", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Blocks of this fixture lie a second apart from the genesis block on; the wallet is born long after.
        const int64_t birth{node.Tip().GetBlockTime() + 100'000};
        SetMockTime(birth);
        const auto wallet{Offline()};
        attached.push_back(wallet);
        const CTransactionRef payment{PayTo(*wallet)};
        bilingual_str error;
        // A wallet that saw the blocks has its payment in a block below them, which the blocks that connect again
        // leave in place; for the other, the first of them pays it.
        const auto after_birth{[&](const std::vector<CTransactionRef>& txs) {
            CBlock block{node.BuildBlock(node.Tip(), txs)};
            block.nTime = std::max(block.nTime, static_cast<uint32_t>(birth));
            node.Seal(block);
            return std::make_shared<const CBlock>(std::move(block));
        }};
        if (row.seen) {
            ASSERT_TRUE(CWallet::AttachChain(wallet, moving, /*rescan_required=*/false, error));
            ASSERT_TRUE(node.Submit(after_birth({payment})));
        }
        const BlockRef first{row.seen ? after_birth({}) : after_birth({payment})};
        ASSERT_TRUE(node.Submit(first));
        node.Mine();
        chain->waitForNotifications();
        if (row.seen) {
            // As an unload stores it.
            ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->WriteBestBlock()));
            ASSERT_EQ(StoredBestBlock(*wallet), node.Tip().GetBlockHash());
            wallet->DisconnectChainNotifications();
        }
        const uint256 tip{node.Tip().GetBlockHash()};
        node.Invalidate(first);

        moving.before_search = [&] {
            BlockValidationState state;
            ASSERT_TRUE(node.Chainman().ActiveChainstate().ReconsiderBlock(state, &node.Entry(first)));
        };
        const LogCapture log;
        EXPECT_TRUE(CWallet::AttachChain(wallet, moving, /*rescan_required=*/false, error)) << error.untranslated;
        EXPECT_FALSE(moving.before_search);
        EXPECT_THAT(log.Text(), testing::Not(HasSubstr("Rescanning last -")));
        chain->waitForNotifications();
        EXPECT_EQ(node.Tip().GetBlockHash(), tip);
        EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->GetLastBlockHash()), tip);
        LOCK(wallet->cs_wallet);
        const CWalletTx* const wtx{wallet->GetWalletTx(payment->GetHash())};
        ASSERT_TRUE(wtx);
        EXPECT_EQ(wallet->GetTxDepthInMainChain(*wtx), row.seen ? 3 : 2);
        wallet->DisconnectChainNotifications();
    }
}

TEST_F(WalletRescan, AScanWhileTheWalletLagsBehindAReorganisationFollowsTheWalletsChain)
{
    const auto wallet{Offline()};
    const CTransactionRef payment{PayTo(*wallet)};
    const BlockRef left{node.Mine()};
    const CBlockIndex& fork{*node.Entry(left).pprev};
    HeldEvents held{node.Signals()};
    bilingual_str error;
    ASSERT_TRUE(Attach(wallet, error)) << error.untranslated;

    // The node moves to a branch that pays the wallet; the wallet has not heard of it yet.
    const BlockRef paid{node.MineOn(fork, {payment})};
    node.MineOn(node.Entry(paid));
    ASSERT_FALSE(WITH_LOCK(cs_main, return node.Chainman().ActiveChain().Contains(&node.Entry(left))));
    {
        WalletRescanReserver reserver{*wallet};
        ASSERT_TRUE(reserver.reserve());
        const auto result{wallet->ScanForWalletTransactions(fork.GetBlockHash(), fork.nHeight, {}, reserver,
                                                            /*save_progress=*/false)};
        EXPECT_EQ(result.status, CWallet::ScanResult::SUCCESS);
        EXPECT_EQ(result.last_scanned_block, left->GetHash());
        EXPECT_FALSE(Has(*wallet, payment));
    }

    held.Release();
    chain->waitForNotifications();
    EXPECT_FALSE(held.Overran());
    LOCK(wallet->cs_wallet);
    const CWalletTx* const wtx{wallet->GetWalletTx(payment->GetHash())};
    ASSERT_TRUE(wtx);
    EXPECT_EQ(wallet->GetTxDepthInMainChain(*wtx), 2);
}

TEST_F(WalletRescan, OnlyACatchUpFromBelowTheWalletsLastBlockIsOneFromAFork)
{
    const auto wallet{Attached()};
    const auto attach_again{[&] {
        bilingual_str error;
        EXPECT_TRUE(CWallet::AttachChain(wallet, *chain, /*rescan_required=*/false, error)) << error.untranslated;
        chain->waitForNotifications();
        return WITH_LOCK(wallet->cs_wallet, return wallet->m_caught_up_from_fork);
    }};

    // Nothing to catch up with.
    wallet->DisconnectChainNotifications();
    EXPECT_FALSE(attach_again());

    // The chain went on from the block that the wallet stored last.
    wallet->DisconnectChainNotifications();
    const BlockRef last{node.MineBlocks(2).back()};
    EXPECT_FALSE(attach_again());
    ASSERT_EQ(StoredBestBlock(*wallet), last->GetHash());

    // That block left the chain while the wallet was away.
    wallet->DisconnectChainNotifications();
    node.Invalidate(last);
    node.MineBlocks(2);
    EXPECT_TRUE(attach_again());
}

TEST_F(WalletRescan, ACoinbaseWhoseBlockLeftTheChainSinceTheLoadDoesNotPlaceTheFork)
{
    const auto wallet{Attached()};
    const CTransactionRef payment{PayTo(*wallet)};
    const BlockRef fork{node.Mine()};
    node.Mine();
    const BlockRef paid{MineCoinbaseTo(*wallet)};
    ASSERT_TRUE(paid);
    chain->waitForNotifications();
    ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->GetWalletTx(paid->vtx.front()->GetHash())->isConfirmed()));
    // The wallet goes as a load would find it, its coinbase placed in the chain, and its file's best block on a branch
    // from `fork` that the node does not know.
    wallet->DisconnectChainNotifications();
    ASSERT_TRUE(RunWithinTxn(wallet->GetDatabase(), "test", [&](WalletBatch& batch) {
        return batch.WriteBestBlock(CBlockLocator{{uint256::ONE, fork->GetHash(), chain->getBlockHash(0)}});
    }));

    // Before it attaches, the node leaves the coinbase's block for a branch that pays the wallet just above the fork.
    const BlockRef rival{node.MineOn(node.Entry(fork), {payment})};
    node.MineOn(node.Entry(node.MineOn(node.Entry(rival))));
    ASSERT_FALSE(WITH_LOCK(cs_main, return node.Chainman().ActiveChain().Contains(&node.Entry(paid))));
    chain->waitForNotifications();

    bilingual_str error;
    ASSERT_TRUE(CWallet::AttachChain(wallet, *chain, /*rescan_required=*/false, error)) << error.untranslated;
    chain->waitForNotifications();
    EXPECT_TRUE(Has(*wallet, payment));
}

TEST_F(WalletRescan, ARecordWhoseBlockLeavesTheChainBetweenTheLoadAndTheAttachIsPlacedAsARestartPlacesIt)
{
    // The node leaves the block of the wallet's coinbase and of a payment to it after the load has placed the
    // records, either before the attach registers for the chain's events or once it has registered and read the tip's
    // height: the wallet hears of the disconnection in neither case.
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "after the registration" : "before the registration");
        WalletFile file;
        WalletTestContext wallets;
        std::shared_ptr<CWallet> wallet{CreateOverMoving(wallets, file)};
        ASSERT_TRUE(wallet);
        const CTransactionRef payment{PayTo(*wallet)};
        const BlockRef paid{MineCoinbaseTo(*wallet, {payment})};
        ASSERT_TRUE(paid);
        node.Mine();
        chain->waitForNotifications();
        ASSERT_TRUE(Has(*wallet, payment));
        wallet->DisconnectChainNotifications();
        wallet.reset();

        const auto leave{[&] {
            node.Invalidate(paid);
            node.MineBlocks(2);
        }};
        if (registered) {
            moving.before_registration = [&] { moving.after_height_read = leave; };
        } else {
            moving.before_registration = leave;
        }
        // The places of the two, and the wallet's balance of immature coins.
        const auto view{[&](CWallet& loaded) {
            return std::pair{PlacesIn(loaded, {paid->vtx.front(), payment}), GetBalance(loaded).immature};
        }};
        const auto loaded{ViewAtLoad(wallets, file, view,
                                     [&] { EXPECT_FALSE(moving.before_registration || moving.after_height_read); })};

        // The block is out of the chain: both are in no block, and the coinbase is given up, as the disconnection
        // would have left them, and as the next load finds them.
        EXPECT_EQ(loaded, std::pair(Places{{false, true, 0}, {false, false, 0}}, CAmount{0}));
        EXPECT_EQ(ViewAtLoad(wallets, file, view), loaded);
    }
}

TEST_F(WalletRescan, ARecordWhoseBlockComesBackBetweenTheLoadAndTheAttachIsPlacedInIt)
{
    // The wallet's coinbase and a payment are in `paid`, and a later payment makes the block two above it the best one
    // stored. The node follows a longer branch from below `paid` while the wallet is away, so that the load finds
    // `paid` out of the chain; before the attach, the node goes back to a branch that holds `paid` and the block above
    // it, though not the stored best block. The catch-up starts above `paid`, where the two chains part.
    WalletFile file;
    WalletTestContext wallets;
    std::shared_ptr<CWallet> wallet{CreateOverMoving(wallets, file)};
    ASSERT_TRUE(wallet);
    const CTransactionRef payment{PayTo(*wallet)};
    const CTransactionRef later{PayTo(*wallet)};
    const BlockRef paid{MineCoinbaseTo(*wallet, {payment})};
    ASSERT_TRUE(paid);
    const BlockRef above{node.Mine()};
    node.Mine({later});
    chain->waitForNotifications();
    ASSERT_EQ(StoredBestBlock(*wallet), node.Tip().GetBlockHash());
    wallet->DisconnectChainNotifications();
    wallet.reset();
    const CBlockIndex& below{*node.Entry(paid).pprev};
    BlockRef rival{node.MineOn(below)};
    for (int i{0}; i < 3; ++i)
        rival = node.MineOn(node.Entry(rival));
    ASSERT_FALSE(WITH_LOCK(cs_main, return node.Chainman().ActiveChain().Contains(&node.Entry(paid))));

    moving.before_registration = [&] {
        BlockRef back{above};
        for (int i{0}; i < 3; ++i)
            back = node.MineOn(node.Entry(back));
    };
    const auto view{[&](CWallet& loaded) { return PlacesIn(loaded, {paid->vtx.front(), payment}); }};
    const auto loaded{ViewAtLoad(wallets, file, view, [&] {
        ASSERT_TRUE(WITH_LOCK(cs_main, return node.Chainman().ActiveChain().Contains(&node.Entry(paid))));
        ASSERT_EQ(node.Tip().nHeight, node.Entry(paid).nHeight + 4);
    })};

    // Both are five blocks deep, as the next load finds them.
    const Places in_paid{{true, false, 5}, {true, false, 5}};
    EXPECT_EQ(loaded, in_paid);
    EXPECT_EQ(ViewAtLoad(wallets, file, view), in_paid);
}

TEST_F(WalletRescan, ARecordWhoseBlockTheNodeGetsBetweenTheLoadAndTheAttachIsPlacedInIt)
{
    // The wallet took a block, its coinbase and a payment, as its best block, and the node lost the block before it
    // stored it, as a kill may make it. The load finds the block unknown; before the attach, a peer gives it back.
    // The catch-up starts at the wallet's best block, which is that block.
    WalletTestContext wallets;
    wallets.context.chain = &moving;
    // A wallet in `file` whose records and best block name a block on the tip that the node is not given; returns
    // the block and the payment.
    const auto lost_block{[&](WalletFile& file) -> std::pair<BlockRef, CTransactionRef> {
        std::shared_ptr<CWallet> wallet{wallets.CreateInFile(file)};
        if (!wallet) return {};
        const CTransactionRef payment{PayTo(*wallet)};
        const BlockRef paid{BuildCoinbaseTo(*wallet, {payment})};
        if (!paid) return {};
        const int height{node.Tip().nHeight + 1};
        chain->waitForNotifications();
        wallet->DisconnectChainNotifications();
        LOCK(wallet->cs_wallet);
        for (int index : {0, 1}) {
            if (!wallet->AddToWallet(paid->vtx[index], TxStateConfirmed{paid->GetHash(), height, index})) return {};
        }
        // The unload's write of the best block names a block that the node does not know, and writes nothing.
        wallet->SetLastBlockProcessed(height, paid->GetHash());
        if (!RunWithinTxn(wallet->GetDatabase(), "test", [&](WalletBatch& batch) {
                return batch.WriteBestBlock(
                    CBlockLocator{{paid->GetHash(), node.Tip().GetBlockHash(), chain->getBlockHash(0)}});
            })) {
            return {};
        }
        return {paid, payment};
    }};
    const auto view{[&](WalletFile& file, const BlockRef& paid, const CTransactionRef& payment) {
        std::shared_ptr<CWallet> wallet{wallets.Load(file)};
        if (!wallet) return Places{};
        const Places places{PlacesIn(*wallet, {paid->vtx.front(), payment})};
        wallet->DisconnectChainNotifications();
        return places;
    }};
    const Places in_tip{{true, false, 1}, {true, false, 1}};

    {
        WalletFile file;
        const auto [paid, payment]{lost_block(file)};
        ASSERT_TRUE(paid);
        moving.before_registration = [&] { ASSERT_TRUE(node.Submit(paid)); };
        EXPECT_EQ(view(file, paid, payment), in_tip);
        ASSERT_EQ(node.Tip().GetBlockHash(), paid->GetHash());
        // As the next load finds them.
        EXPECT_EQ(view(file, paid, payment), in_tip);
    }

    // A load whose placing cannot be written is refused, and leaves the file as it was.
    WalletFile file;
    const auto [paid, payment]{lost_block(file)};
    ASSERT_TRUE(paid);
    moving.before_registration = [&] {
        ASSERT_TRUE(node.Submit(paid));
        wallets.faults->fail_writes = true;
    };
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    std::shared_ptr<CWallet> refused;
    EXPECT_THROW(refused = CWallet::LoadExisting(wallets.context, "w",
                                                 std::make_unique<::FaultyDatabase>(file.Open(false), wallets.faults),
                                                 error, warnings),
                 std::runtime_error);
    wallets.faults->fail_writes = false;
    if (refused) refused->DisconnectChainNotifications();
    refused.reset();
    EXPECT_EQ(view(file, paid, payment), in_tip);
}

TEST_F(WalletRescan, APaymentGivenUpKeepsItsDeepestConflictWhenAShallowerOneComesBackBetweenTheLoadAndTheAttach)
{
    // The payment given up spends a coin that a stranger spends in `deep`, and a coin of its parent that a later block
    // `shallow` takes from it too: there a stranger spends the parent's own coin, so that the parent is conflicted, or
    // a payment of the wallet spends that coin of the parent. The node leaves `shallow` while the wallet is away, and
    // comes back to it between the load and the attach: the payment counts its confirmations from `deep` throughout.
    for (const bool through_parent : {true, false}) {
        SCOPED_TRACE(through_parent ? "the parent is conflicted" : "a payment of the wallet spends the parent's coin");
        WalletFile file;
        WalletTestContext wallets;
        std::shared_ptr<CWallet> wallet{CreateOverMoving(wallets, file)};
        ASSERT_TRUE(wallet);
        const auto paying{[&](CMutableTransaction tx) {
            const auto dest{WITH_LOCK(wallet->cs_wallet, return wallet->GetNewDestination(OutputType::BECH32, ""))};
            EXPECT_TRUE(dest);
            if (dest) tx.vout.front().scriptPubKey = GetScriptForDestination(*dest);
            return MakeTransactionRef(std::move(tx));
        }};
        // The parent pays the wallet, and leaves a coin that anyone can spend.
        CMutableTransaction parent_draft{*PayTo(*wallet)};
        parent_draft.vout.front().nValue -= COIN;
        parent_draft.vout.emplace_back(COIN, AnyoneCanSpendScript());
        const CTransactionRef parent{MakeTransactionRef(std::move(parent_draft))};
        const CTransactionRef stranger_coin{node.MatureCoinbases(1).front()};
        CMutableTransaction payment_draft;
        payment_draft.vin.emplace_back(COutPoint{parent->GetHash(), 1});
        payment_draft.vin.emplace_back(COutPoint{stranger_coin->GetHash(), 0});
        payment_draft.vout.emplace_back(COIN, CScript{});
        const CTransactionRef payment{paying(std::move(payment_draft))};

        if (through_parent) {
            ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->AddToWallet(parent, TxStateInactive{})));
        } else {
            node.Mine({parent});
        }
        chain->waitForNotifications();
        ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->AddToWallet(payment, TxStateInactive{})));
        ASSERT_EQ(wallet->AbandonTransaction(payment->GetHash()), true);
        const BlockRef deep{node.Mine({SpendAnyone(stranger_coin, 1000)})};
        node.Mine();
        const CTransactionRef shallow_tx{
            through_parent ? MakeTransactionRef(SpendAnyone({parent->vin.front().prevout},
                                                            {parent->vout.front().nValue + COIN - 1000}))
                           : paying(SpendAnyone({{parent->GetHash(), 1}}, {COIN - 1000}))};
        const BlockRef shallow{node.Mine({shallow_tx})};
        const BlockRef above{node.Mine()};
        chain->waitForNotifications();
        const auto places{[&](CWallet& loaded) { return PlacesIn(loaded, {payment}); }};
        const auto given_up_from_deep{[&] {
            return Places{{false, true, -(node.Tip().nHeight - node.Entry(deep).nHeight + 1)}};
        }};
        ASSERT_EQ(places(*wallet), given_up_from_deep());
        wallet->DisconnectChainNotifications();
        wallet.reset();

        BlockRef rival{node.MineOn(*node.Entry(shallow).pprev)};
        for (int i{0}; i < 2; ++i)
            rival = node.MineOn(node.Entry(rival));
        ASSERT_FALSE(WITH_LOCK(cs_main, return node.Chainman().ActiveChain().Contains(&node.Entry(shallow))));
        moving.before_registration = [&] {
            BlockRef back{above};
            for (int i{0}; i < 2; ++i)
                back = node.MineOn(node.Entry(back));
        };
        const Places loaded{ViewAtLoad(wallets, file, places, [&] {
            ASSERT_TRUE(WITH_LOCK(cs_main, return node.Chainman().ActiveChain().Contains(&node.Entry(shallow))));
        })};
        EXPECT_EQ(loaded, given_up_from_deep());
        // As the next load finds it.
        EXPECT_EQ(ViewAtLoad(wallets, file, places), given_up_from_deep());
    }
}

TEST_F(WalletRescan, ALoadThatRenumbersTheRecordsKeepsTheConflictOfAPaymentGivenUp)
{
    // A payment given up whose coin a stranger spent in `conflicting`, in a file whose record of it has no position,
    // as the files of an earlier version hold: the load numbers it, and rewrites it.
    WalletFile file;
    WalletTestContext wallets;
    std::shared_ptr<CWallet> wallet{CreateOverMoving(wallets, file)};
    ASSERT_TRUE(wallet);
    const CTransactionRef payment{PayTo(*wallet)};
    ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->AddToWallet(payment, TxStateInactive{})));
    ASSERT_EQ(wallet->AbandonTransaction(payment->GetHash()), true);
    const BlockRef conflicting{
        node.Mine({MakeTransactionRef(SpendAnyone({payment->vin.front().prevout}, {payment->vout.front().nValue}))})};
    node.Mine();
    const auto places{[&](CWallet& loaded) { return PlacesIn(loaded, {payment}); }};
    const auto given_up_from_conflicting{[&] {
        return Places{{false, true, -(node.Tip().nHeight - node.Entry(conflicting).nHeight + 1)}};
    }};
    ASSERT_EQ(places(*wallet), given_up_from_conflicting());
    DataStream unplaced;
    {
        LOCK(wallet->cs_wallet);
        const CWalletTx& wtx{*wallet->GetWalletTx(payment->GetHash())};
        DataStream stored;
        wtx.Serialize(stored);
        CWalletTx copy{stored, wtx.m_txs};
        copy.m_order_pos = -1;
        copy.Serialize(unplaced);
    }
    wallet->DisconnectChainNotifications();
    wallet.reset();
    {
        const auto database{file.Open(false)};
        ASSERT_TRUE(database);
        DataStream key;
        key << std::pair{DBKeys::TX, payment->GetHash()};
        ASSERT_TRUE(database->MakeBatch()->WriteKey(std::move(key), std::move(unplaced)));
    }

    EXPECT_EQ(ViewAtLoad(wallets, file, places), given_up_from_conflicting());
    // As the next load finds it.
    EXPECT_EQ(ViewAtLoad(wallets, file, places), given_up_from_conflicting());
}

} // namespace
} // namespace wallet
