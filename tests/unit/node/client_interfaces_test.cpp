// The interfaces through which the wallet and the graphical program reach the node.

#include "index/block_filter_index.h"
#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "interfaces/rpc.h"
#include "interfaces/ui_signals.h"
#include "mempool/accept_result.h"
#include "mempool/replacement.h"
#include "rpc/errors.h"
#include "rpc/server.h"
#include "rpc/table.h"
#include "unit/support/node_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using interfaces::FoundBlock;
using interfaces::SettingsAction;
using testing::AnyOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

const uint256 UNKNOWN_HASH{*uint256::FromHex(std::string(64, '7'))};

std::string Contents(const fs::path& path)
{
    std::ifstream file{path};
    return {std::istreambuf_iterator<char>{file}, {}};
}

// Keeps the events as text in the order of arrival, so that a test can compare the whole sequence
// at once.
struct Recorder final : interfaces::Chain::Notifications {
    void transactionAddedToMempool(const CTransactionRef& tx) override
    {
        events.push_back("+" + tx->GetHash().GetHex());
    }
    void blockConnected(const kernel::ChainstateRole&, const interfaces::BlockInfo& block) override
    {
        Record("connected", block);
    }
    void blockDisconnected(const interfaces::BlockInfo& block) override { Record("disconnected", block); }

    // The block's data must be present here, since its hash is checked against the one announced.
    void Record(const std::string& what, const interfaces::BlockInfo& block)
    {
        EXPECT_EQ(block.data->GetHash(), block.hash);
        events.push_back(what + " " + std::to_string(block.height));
    }

    std::vector<std::string> events;
};

/// Holds up the delivery of the first block until it is let go.
struct SlowClient final : interfaces::Chain::Notifications {
    void blockConnected(const kernel::ChainstateRole&, const interfaces::BlockInfo&) override
    {
        // A promise can be fulfilled once, so this client must be gone before a second block is
        // delivered. The future to wait on has to be set before the first.
        entered.set_value();
        release.wait();
    }

    std::promise<void> entered;
    std::shared_future<void> release;
};

class ClientInterfaces : public testing::Test
{
protected:
    CTransactionRef Accept(const CTransactionRef& tx)
    {
        EXPECT_TRUE(WITH_LOCK(cs_main, return fixture.Chainman().ProcessTransaction(tx)).m_state.IsValid());
        return tx;
    }

    // At most two transactions may hang together, so a parent and its child already fill a
    // cluster. The fixture comes first because the two interfaces below are made from it and are
    // destroyed before it.
    NodeFixture fixture{{.mempool = {.cluster_count_limit = 2}}};
    const std::unique_ptr<interfaces::Chain> chain{fixture.MakeChain()};
    const std::unique_ptr<interfaces::Node> node{interfaces::MakeNode(fixture.context)};
};

TEST_F(ClientInterfaces, BlockLookupsTellTheActiveChainFromAStaleBranch)
{
    // blocks[i] has height i + 1. The fork is thus at height 2 and the tip at 5, and the stale
    // block at height 3 competes with blocks[2].
    const auto blocks{fixture.MineBlocks(5)};
    const uint256 fork{blocks[1]->GetHash()};
    const uint256 tip{blocks[4]->GetHash()};
    const uint256 stale{fixture.MineOn(fixture.Entry(blocks[1]))->GetHash()};

    int height{-1};
    bool active{false};
    uint256 hash;
    CBlock data;
    // A nested request: it is filled with the block that follows the one looked up, here the block
    // at height 3.
    FoundBlock next;
    next.hash(hash).data(data);
    EXPECT_TRUE(chain->findBlock(fork, FoundBlock{}.height(height).inActiveChain(active).nextBlock(next)));
    EXPECT_EQ(std::tuple(height, active, hash, data.GetHash()), std::tuple(2, true, blocks[2]->GetHash(), hash));

    FoundBlock none;
    CBlockLocator locator;
    // The stale block has no successor in the active chain, so the nested request stays unfound
    // although the lookup itself succeeds.
    EXPECT_TRUE(chain->findBlock(stale, FoundBlock{}.inActiveChain(active).locator(locator).nextBlock(none)));
    EXPECT_FALSE(active || none.m_found);
    // The locator starts at the stale block, which the active chain lacks, so the first match is
    // the fork at height 2.
    EXPECT_EQ(chain->findLocatorFork(locator), 2);

    EXPECT_TRUE(chain->findCommonAncestor(tip, stale, FoundBlock{}.hash(hash)));
    EXPECT_EQ(hash, fork);
    // There is no common ancestor with an unknown block, yet the request for the known second
    // block is still filled.
    EXPECT_FALSE(chain->findCommonAncestor(UNKNOWN_HASH, tip, none, none, FoundBlock{}.height(height)));
    EXPECT_EQ(height, 5);
    EXPECT_FALSE(none.m_found);

    EXPECT_TRUE(chain->findAncestorByHash(stale, fork));
    EXPECT_FALSE(chain->findAncestorByHash(tip, stale));
    EXPECT_FALSE(chain->findAncestorByHash(UNKNOWN_HASH, fork));
    // The stale block's own height counts as an ancestor. Height 4 lies above it, and a negative
    // height finds nothing.
    EXPECT_TRUE(chain->findAncestorByHeight(stale, 3));
    EXPECT_FALSE(chain->findAncestorByHeight(stale, 4));
    EXPECT_FALSE(chain->findAncestorByHeight(stale, -1));
    EXPECT_FALSE(chain->findFirstBlockWithTimeAndHeight(fixture.Tip().GetBlockTimeMax() + 1, 0));

    // Clears the flag that says the data of the block at height 3 is stored; the same XOR further
    // down sets it again.
    WITH_LOCK(cs_main, fixture.Entry(blocks[2]).nStatus ^= BLOCK_HAVE_DATA);
    EXPECT_TRUE(chain->hasBlocks(tip, 4));
    EXPECT_FALSE(chain->hasBlocks(tip, 3));
    // The range ends at height 2, just below the gap, and the negative start is accepted.
    EXPECT_TRUE(chain->hasBlocks(tip, -1, 2));
    EXPECT_FALSE(chain->haveBlockOnDisk(3) || chain->haveBlockOnDisk(6));
    // The block is still found through its index entry, while the data comes back as an empty
    // block.
    EXPECT_TRUE(chain->findBlock(blocks[2]->GetHash(), FoundBlock{}.data(data)));
    EXPECT_TRUE(data.vtx.empty());
    WITH_LOCK(cs_main, fixture.Entry(blocks[2]).nStatus ^= BLOCK_HAVE_DATA);

    EXPECT_EQ(std::tuple(node->getNumBlocks(), node->getBestBlockHash()), std::tuple(5, tip));
}

TEST_F(ClientInterfaces, ALocatorNamesWhereItsChainLeavesTheLastWrittenOne)
{
    const auto blocks{fixture.MineBlocks(30)};
    // Fixes the written chain at height 30. The branch that follows exists in memory alone until
    // the second flush.
    WITH_LOCK(cs_main, fixture.Chainman().ActiveChainstate().ForceFlushStateToDisk(/*wipe_cache=*/false));
    // A longer branch from height 12, which the node takes and has not written: a kill would lose all of it.
    const CBlockIndex* branch_tip{&fixture.Entry(blocks[11])};
    for (int height{13}; height <= 40; ++height)
        branch_tip = &fixture.Entry(fixture.MineOn(*branch_tip));
    ASSERT_EQ(fixture.Tip().GetBlockHash(), branch_tip->GetBlockHash());

    // Turns the hashes of a block's locator into heights, so that the expected lists can be read.
    const auto heights_of{[&](const CBlockIndex& entry) {
        CBlockLocator locator;
        EXPECT_TRUE(chain->findBlock(entry.GetBlockHash(), FoundBlock{}.locator(locator)));
        std::vector<int> heights;
        LOCK(cs_main);
        for (const uint256& hash : locator.vHave)
            heights.push_back(fixture.Chainman().m_blockman.LookupBlockIndex(hash)->nHeight);
        return heights;
    }};
    // From height 40 the entries are the eleven blocks down to 30, then 29, 27, 23 and 15, each step twice the one
    // before, and the first block; block 12, where the branch leaves the written chain, comes in its place among them.
    EXPECT_THAT(heights_of(*branch_tip),
                ElementsAre(40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 27, 23, 15, 12, 0));
    // A block of the written chain has its plain locator.
    EXPECT_THAT(heights_of(fixture.Entry(blocks[29])),
                ElementsAre(30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 17, 13, 5, 0));

    // The branch is now the last written chain itself, so its locator no longer needs the extra
    // entry at height 12.
    WITH_LOCK(cs_main, fixture.Chainman().ActiveChainstate().ForceFlushStateToDisk(/*wipe_cache=*/false));
    EXPECT_THAT(heights_of(*branch_tip), ElementsAre(40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 27, 23, 15, 0));
}

TEST_F(ClientInterfaces, FiltersAreMatchedOnceTheirIndexHasThem)
{
    const CScript script{AnyoneCanSpendScript()};
    const auto matches{[&](const uint256& block, GCSFilter::Element element) {
        return chain->blockFilterMatchesAny(BlockFilterType::BASIC, block, GCSFilter::ElementSet{std::move(element)});
    }};
    const uint256 block{fixture.Mine()->GetHash()};
    chain->waitForNotifications();
    // With no index the answer is empty, which differs from false, the answer for an indexed block
    // that does not match.
    EXPECT_EQ(matches(block, {1}), std::nullopt);

    InitBlockFilterIndex([&] { return fixture.MakeChain(); }, BlockFilterType::BASIC, 0, /*in_memory=*/true);
    BlockFilterIndex& index{*GetBlockFilterIndex(BlockFilterType::BASIC)};
    EXPECT_TRUE(index.Init() && index.StartBackgroundSync());
    // Stopping ends the background sync, so that the questions below do not race with it.
    index.Stop();
    EXPECT_EQ(matches(block, {script.begin(), script.end()}), true);
    EXPECT_EQ(matches(block, {1}), false);
    EXPECT_EQ(matches(UNKNOWN_HASH, {1}), std::nullopt);
    // The index is reached by its type from anywhere in the process, so it has to go before the
    // fixture whose chain it uses.
    EXPECT_TRUE(DestroyBlockFilterIndex(BlockFilterType::BASIC));
}

TEST_F(ClientInterfaces, MempoolQuestionsAndEventsReachTheClient)
{
    const CTransactionRef reward{fixture.MatureCoinbases(1).front()};
    // Mining the mature coins queues notifications of its own. They must be delivered before the
    // recorder joins, or they would appear among its events.
    chain->waitForNotifications();
    const auto recorder{std::make_shared<Recorder>()};
    const auto handler{chain->handleNotifications(recorder)};
    const CTransactionRef parent{Accept(SpendAnyone(reward, 100))};
    const CTransactionRef child{Accept(SpendAnyone(parent, 200))};
    const std::string added_parent{"+" + parent->GetHash().GetHex()};
    const std::string added_child{"+" + child->GetHash().GetHex()};

    size_t ancestors{0}, cluster{0}, vsize{0};
    CAmount fees{0};
    chain->getTransactionAncestry(child->GetHash(), ancestors, cluster, &vsize, &fees);
    // The child counts among its own ancestors, hence 2, and the fees are 100 + 200 = 300.
    EXPECT_EQ(std::tuple(ancestors, cluster, fees), std::tuple(2u, 2u, 300));
    // 10,000 per thousand virtual bytes is 10 for each byte. The pair needs ten times its size and
    // has paid 300, so the bump is the difference; at a size of 200 it would be 2000 - 300 = 1700.
    EXPECT_EQ(chain->calculateCombinedBumpFee({{child->GetHash(), 0}}, CFeeRate{10'000}), CAmount(10 * vsize) - fees);
    EXPECT_TRUE(chain->hasDescendantsInMempool(parent->GetHash()));
    EXPECT_EQ(chain->isRBFOptIn(*child), RBFTransactionState::FINAL);
    // A third linked transaction would make a cluster of 3, above the fixture's limit of 2.
    EXPECT_FALSE(chain->checkChainLimits(SpendAnyone(child, 100)));
    EXPECT_TRUE(node->getUnspentOutput({reward->GetHash(), 0}));
    EXPECT_EQ(node->getMempoolSize(), 2u);
    Recorder replay;
    // A replay hands over what the mempool already holds, the parent before the child that spends
    // it.
    chain->requestMempoolTransactions(replay);
    EXPECT_THAT(replay.events, ElementsAre(added_parent, added_child));

    const std::string height{std::to_string(*chain->getHeight() + 1)};
    // Mining a block and invalidating it gives one connected and one disconnected event at the
    // same height.
    fixture.Invalidate(fixture.Mine());
    // The hash given is not that of the tip, so the call waits until the queued events have been
    // delivered.
    chain->waitForNotificationsIfTipChanged(uint256{}, *recorder);
    handler->disconnect();
    // Disconnecting again must do no harm. The block mined next must leave no trace in the events.
    handler->disconnect();
    fixture.Mine();
    chain->waitForNotifications();
    EXPECT_THAT(recorder->events,
                ElementsAre(added_parent, added_child, "connected " + height, "disconnected " + height));
    // The test holds the one remaining reference, so the chain has let go of the client.
    EXPECT_EQ(recorder.use_count(), 1);
}

TEST_F(ClientInterfaces, AClientDisconnectedDuringItsCallbackLivesUntilTheCallbackReturns)
{
    chain->waitForNotifications();
    std::promise<void> release;
    auto client{std::make_shared<SlowClient>()};
    client->release = release.get_future().share();
    // Taken before the client is moved away below. The weak pointer watches the client without
    // keeping it alive.
    std::future<void> entered{client->entered.get_future()};
    const std::weak_ptr<SlowClient> watcher{client};
    // Moving the pointer leaves the chain's side as the sole owner, so the watcher expires when
    // that side lets go.
    auto handler{chain->handleNotifications(std::move(client))};

    fixture.Mine();
    entered.wait();
    // What a wallet's unloading does while the scheduler's thread is inside its callback.
    handler->disconnect();
    handler.reset();
    // The callback still waits for its release, and whatever runs it must hold the client until it
    // returns.
    EXPECT_FALSE(watcher.expired());

    release.set_value();
    // Waits until the queue is empty, by which time the callback has returned and its reference is
    // gone.
    chain->waitForNotifications();
    EXPECT_TRUE(watcher.expired());
}

TEST_F(ClientInterfaces, AbsentPartsGiveNeutralAnswers)
{
    node::NodeContext empty;
    const auto bare{interfaces::MakeChain(empty)};
    const COutPoint outpoint{Txid::FromUint256(UNKNOWN_HASH), 0};
    // Starting from zero shows that the limits are filled in even where there is no mempool to
    // ask.
    uint32_t ancestor_limit{0}, descendant_limit{0};
    bare->getPackageLimits(ancestor_limit, descendant_limit);
    EXPECT_EQ(std::tuple(ancestor_limit, descendant_limit), std::tuple(25u, 25u));
    EXPECT_EQ(std::tuple(bare->mempoolMinFee(), bare->relayMinFee(), bare->relayIncrementalFee(), bare->relayDustFee()),
              std::tuple(CFeeRate{0}, CFeeRate{100}, CFeeRate{100}, CFeeRate{3000}));
    // The same outpoint given twice yields one entry, with a fee of zero.
    EXPECT_THAT(bare->calculateIndividualBumpFees({outpoint, outpoint}, CFeeRate{1000}),
                ElementsAre(std::pair{outpoint, 0}));
    EXPECT_EQ(bare->estimateSmartFee(6, true)->feerate, CFeeRate{0});

    node->setContext(&empty);
    // Starts with one element, so that clearing the list is visible even though the call reports
    // failure.
    std::vector<interfaces::PeerStats> stats(1);
    EXPECT_FALSE(node->getNodesStats(stats) || node->getNetworkActive() || node->disconnectById(0) || node->unban({}));
    EXPECT_TRUE(stats.empty());
    EXPECT_EQ(node->getNodeCount(PeerDirection::Both) + node->getMempoolMaxUsage(), 0u);
    EXPECT_EQ(node->getDustRelayFee(), CFeeRate{3000});
}

TEST_F(ClientInterfaces, SettingsReachTheFileOnlyWhenAsked)
{
    const fs::path file{gArgs.GetDataDirNet() / "settings.json"};
    // A skipped write counts as success: the value is held in memory and no file appears.
    EXPECT_TRUE(chain->overwriteRwSetting("wallet", "savings", SettingsAction::SKIP_WRITE));
    // An updater that returns nothing cancels the change, and the call reports false.
    EXPECT_FALSE(chain->updateRwSetting("wallet", [](JsonValue&) { return std::nullopt; }));
    EXPECT_FALSE(fs::exists(file));
    // Writing one setting saves them all, so the wallet value that was held back reaches the file
    // now.
    EXPECT_TRUE(node->updateRwSetting("prune", 550));
    EXPECT_THAT(Contents(file), HasSubstr("savings"));
    EXPECT_TRUE(chain->deleteRwSettings("wallet"));
    EXPECT_THAT(Contents(file), Not(HasSubstr("wallet")));

    // A forced value wins in getSetting, while the persistent value stays at what the file holds.
    node->forceSetting("prune", 1);
    EXPECT_EQ(chain->getSetting("-prune").Write(), "1");
    EXPECT_EQ(node->getPersistentSetting("prune").Write(), "550");
    // Clears the settings, but first keeps the old ones in a backup beside the file.
    node->resetSettings();
    EXPECT_TRUE(chain->getRwSetting("prune").IsNull());
    EXPECT_THAT(Contents(file.string() + ".bak"), HasSubstr("550"));

    // Turns the settings file off. A change then reports false because it was not saved, although
    // the value can still be read back.
    node->forceSetting("settings", false);
    EXPECT_FALSE(chain->overwriteRwSetting("wallet", "savings"));
    EXPECT_EQ(chain->getRwSetting("wallet").GetString(), "savings");
    // Without a file the node keeps a change in memory, and does not claim to have saved it.
    EXPECT_FALSE(node->updateRwSetting("prune", 550));
    EXPECT_EQ(chain->getRwSetting("prune").Write(), "550");
    node->resetSettings();
    EXPECT_TRUE(chain->getRwSetting("wallet").IsNull());
}

TEST_F(ClientInterfaces, AChangeWhoseWriteFailsReachesNeitherTheFileNorTheBackupThroughAnotherWrite)
{
    const fs::path file{gArgs.GetDataDirNet() / "settings.json"};
    // A directory where the temporary file goes makes every write fail until it is removed.
    const fs::path temp{file.string() + ".tmp"};
    // Another client changes a setting of its own just as the first change, made in memory, is to be written. Its
    // write must not save the first change, whose own write fails. Were the settings' lock free there, the other
    // change would run to its end before the first one's write; held, it must wait for the first one's end, and the
    // first goes on at once.
    std::thread other;
    const auto change_other{[&] {
        EXPECT_TRUE(chain->updateRwSetting("second", [&](JsonValue& setting) {
            // Clearing the obstacle from inside the updater lets this second write succeed.
            fs::remove(temp);
            setting = "kept";
            return SettingsAction::WRITE;
        }));
    }};
    gArgs.SetSettingWriteHoldForTests([&](const std::string& name, Mutex& settings_lock) {
        // The second change passes through the same hook and must not start yet another one.
        if (name != "first") return;
        // The probe runs on a thread of its own, because trying a mutex that the calling thread
        // already holds is undefined.
        const bool lock_free{std::async(std::launch::async, [&] {
                                 TRY_LOCK(settings_lock, probe);
                                 return probe.owns_lock();
                             }).get()};
        other = std::thread{change_other};
        if (!lock_free) return;
        // With the lock free, the other change runs to its end here. The directory it removed is
        // put back so that the first write still fails.
        other.join();
        fs::create_directory(temp);
    });
    fs::create_directory(temp);
    const bool first_saved{chain->overwriteRwSetting("first", "lost")};
    // The thread has already been joined if the lock was free, and a thread that is destroyed
    // unjoined would end the program.
    if (other.joinable()) other.join();
    // The hook refers to local variables, so it has to be removed before they go out of scope.
    gArgs.SetSettingWriteHoldForTests({});
    fs::remove(temp);
    EXPECT_FALSE(first_saved);
    EXPECT_THAT(Contents(file), HasSubstr("kept"));
    EXPECT_THAT(Contents(file), Not(HasSubstr("lost")));
    // The change lasts for this run.
    EXPECT_EQ(chain->getRwSetting("first").GetString(), "lost");

    // The backup holds what the file held, and the reset leaves nothing of either change.
    node->resetSettings();
    EXPECT_THAT(Contents(file.string() + ".bak"), HasSubstr("kept"));
    EXPECT_THAT(Contents(file.string() + ".bak"), Not(HasSubstr("lost")));
    EXPECT_TRUE(chain->getRwSetting("first").IsNull());
    EXPECT_TRUE(node->updateRwSetting("prune", 550));
    EXPECT_THAT(Contents(file), Not(AnyOf(HasSubstr("lost"), HasSubstr("kept"))));
}

TEST_F(ClientInterfaces, AClientsCommandYieldsToTheNextWhenItLacksTheWallet)
{
    const auto wallet_command{[&](const std::string& wallet) {
        // The wallet's name is copied into the actor, since the command lives on after this
        // function has returned. The actor gives a result for its own path alone and fails for the
        // rest in one of two ways, which the checks below tell apart.
        const auto actor{[this, wallet](const JSONRPCRequest& request, JsonValue& result, bool) {
            if (request.uri == "/broken") throw JSONRPCErrorObject(RPC_GENERAL_ERROR, wallet);
            if (request.uri != "/" + wallet) throw JSONRPCErrorObject(RPC_WALLET_NOT_FOUND, wallet);
            EXPECT_EQ(std::any_cast<node::NodeContext*>(request.context), &fixture.context);
            result = wallet + request.auth_user;
            return true;
        }};
        return CRPCCommand{"wallet", "whoami", actor, {}, 0};
    }};
    const auto ask{[&](const std::string& uri) {
        const JsonValue request{JSONRPCRequestObject("whoami", JsonValue::Array, 1)};
        const JsonValue reply{interfaces::MakeRpc(fixture.context)->executeRpc(request, uri, " for ann")};
        return reply["error"].IsNull() ? reply["result"].GetString() : reply["error"].Write();
    }};
    // The commands are declared before their handlers, so they outlive the registrations that
    // refer to them.
    const CRPCCommand first{wallet_command("first")};
    const CRPCCommand second{wallet_command("second")};
    const auto first_handler{chain->handleRpc(first)};
    const auto second_handler{chain->handleRpc(second)};
    SetRPCWarmupFinished();

    EXPECT_EQ(node->executeRpc("whoami", JsonValue::Array, "/first").GetString(), "first");
    EXPECT_EQ(ask("/second"), "second for ann");
    // Neither wallet matches, so both are asked, and the caller gets the error of the last one.
    EXPECT_EQ(ask("/third"), R"({"code":-18,"message":"second"})");
    // Any error but a missing wallet ends the search, so the second wallet is not asked.
    EXPECT_EQ(ask("/broken"), R"({"code":-1,"message":"first"})");
    second_handler->disconnect();
    // With the second command gone, the first is also the last to be asked, and its error is
    // returned.
    EXPECT_EQ(ask("/second"), R"({"code":-18,"message":"first"})");
    first_handler->disconnect();
    EXPECT_THAT(node->listRpcCommands(), Not(testing::Contains("whoami")));
    // The warm-up state belongs to the process, so it is put back for later tests.
    SetRPCWarmupStarted();
}

TEST_F(ClientInterfaces, TheUserInterfaceHearsOfWarningsTipsAndSigners)
{
    int alerts{0};
    auto alert_handler{node->handleNotifyAlertChanged([&] { ++alerts; })};
    fixture.context.warnings->Set(node::Warning::ClockOutOfSync, Untranslated("late"));
    // Dropping the handler ends the subscription. The second warning is therefore not counted,
    // though the text still lists both.
    alert_handler.reset();
    fixture.context.warnings->Set(node::Warning::FatalInternalError, Untranslated("broken"));
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(node->getWarnings().translated, "late<hr />broken");

    interfaces::BlockTip tip{};
    const auto tip_handler{node->handleNotifyBlockTip([&](auto, interfaces::BlockTip told, double) { tip = told; })};
    const BlockRef block{fixture.Mine()};
    // Sends the signal by hand, so the handler runs before the fields are compared.
    g_ui_signals.NotifyBlockTip(SynchronizationState::PostInit, fixture.Tip(), 1);
    EXPECT_EQ(std::tuple(tip.block_height, tip.block_time, tip.block_hash),
              std::tuple(1, block->GetBlockTime(), block->GetHash()));

    EXPECT_TRUE(node->listExternalSigners().empty());
    const fs::path signer{fixture.DataDir() / "signer"};
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it runs. It prints the same answer whatever its arguments are, and needs no execute
    // permission because the shell is given its path.
    std::ofstream{signer} << R"(echo '[{"fingerprint": "00000001", "model": "dongle"}]')";
    node->forceSetting("signer", "/bin/sh " + signer.string());
    EXPECT_EQ(node->listExternalSigners().at(0)->getName(), "dongle");
}

} // namespace

TEST_F(ClientInterfaces, TheWalletsStartWaitsForTheMempoolsRestoreOnlyWhereNoRebuildOfTheChainComesFirst)
{
    // Where the start waits, the restore or a stop lets it go; where the chain has much to read or connect first, it
    // goes on at once. A wait that the case does not release is let go by a stop, so that the test ends.
    node::BlockManager& blockman{fixture.Chainman().m_blockman};
    // Returns a closure that holds copies of both strings, because the arguments are gone by the
    // time a case runs.
    const auto option{
        [](const std::string& name, const std::string& value) { return [=] { gArgs.ForceSetArg(name, value); }; }};
    // Stored and not connected, as the blocks that an interrupted rebuild of the coins or a killed download leave.
    const auto stored_beyond_the_tip{[&] {
        // The block is accepted but not activated, so it is stored while the tip stays where it
        // was.
        const auto block{std::make_shared<const CBlock>(fixture.BuildBlock(fixture.Tip()))};
        BlockValidationState state;
        ASSERT_TRUE(WITH_LOCK(cs_main, return fixture.Chainman().AcceptBlock(block, state, nullptr, /*requested=*/true,
                                                                             nullptr, nullptr,
                                                                             /*min_work_proven=*/true)));
        ASSERT_TRUE(fixture.Chainman().HasStoredBlocksBeyondTheTips());
    }};
    const auto restored{[&] { fixture.Mempool().SetLoadTried(true); }};
    const auto stopped{[&] { ASSERT_TRUE(fixture.context.shutdown_request()); }};
    // A case without a release expects the start to go on at once; one without a state needs
    // nothing more set up.
    struct Case {
        const char* name;
        bool importing;
        std::function<void()> state;
        std::function<void()> release;
    };
    const std::vector<Case> cases{
        {"a plain start, let go by the restore", true, {}, restored},
        {"a plain start, let go by a stop", true, {}, stopped},
        // A reindex that the block index recorded and an earlier start left unfinished, or that the user chose at
        // the start's question, is no option given.
        {"a reindex that no option names", true, [&] { blockman.m_blockfiles_indexed = false; }, {}},
        {"-reindex", true, option("-reindex", "1"), {}},
        {"-reindex-chainstate", true, option("-reindex-chainstate", "1"), {}},
        {"-loadblock", true, option("-loadblock", "blocks.dat"), {}},
        {"blocks stored beyond the tip, which the import connects first", true, stored_beyond_the_tip, {}},
        // A peer may bring a block once the import has ended; the restore follows at once.
        {"blocks stored beyond the tip after the import", false, stored_beyond_the_tip, restored},
        {"an import that has connected every stored block", true,
         [&] {
             // Stores a block and then connects it, so none lies beyond the tip and the start
             // waits as a plain one does.
             stored_beyond_the_tip();
             BlockValidationState state;
             ASSERT_TRUE(fixture.Chainman().ActiveChainstate().ActivateBestChain(state));
         },
         restored},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts with the restore not yet tried and no stop requested, since either
        // would let the wait end early.
        fixture.Mempool().SetLoadTried(false);
        ASSERT_TRUE(fixture.context.shutdown_signal->Reset());
        blockman.m_importing = test.importing;
        if (test.state) test.state();
        auto waited{std::async(std::launch::async, [&] { chain->waitForMempoolRestore(); })};
        if (test.release) {
            // Still waiting after 50 ms shows that the call blocks, and its release must then let
            // it return.
            EXPECT_EQ(waited.wait_for(std::chrono::milliseconds{50}), std::future_status::timeout);
            test.release();
        } else if (waited.wait_for(std::chrono::seconds{30}) != std::future_status::ready) {
            ADD_FAILURE() << "the start's wallets wait for a restore that follows all that the chain reads first";
            ASSERT_TRUE(fixture.context.shutdown_request());
        }
        // Joins the waiting thread before the state that it reads is changed back.
        waited.get();
        blockman.m_blockfiles_indexed = true;
        blockman.m_importing = false;
        // Takes back the options that a case may have forced, so that they do not decide the next
        // one.
        gArgs.LockSettings([](common::Settings& settings) {
            for (const char* name : {"reindex", "reindex-chainstate", "loadblock"})
                settings.forced_values.erase(name);
        });
        // Connects any block that the case left stored, or the next case would start with blocks
        // beyond the tip.
        BlockValidationState state;
        ASSERT_TRUE(fixture.Chainman().ActiveChainstate().ActivateBestChain(state));
    }
    EXPECT_FALSE(fixture.Chainman().HasStoredBlocksBeyondTheTips());
    ASSERT_TRUE(fixture.context.shutdown_signal->Reset());
}
