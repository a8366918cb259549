#include "consensus/limits.h"
#include "interfaces/wallet.h"
#include "unit/support/wallet_fixture.h"
#include "unit/wallet/wallet_test_wallets.h"
#include "util/stop_requested.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace wallet;
using testing::HasSubstr;

namespace {

/// What a wallet whose chain event failed says of each write that it refuses.
constexpr const char* BEHIND{"The wallet stopped writing: it could not record an event of the chain"};

/// A funded wallet "w" in a file whose changes can be made to fail, and a healthy funded wallet "v" beside it, both
/// seen by the GUI's interface.
struct TwoWallets {
    WalletFixture node;
    WalletFile file;
    std::shared_ptr<FaultyDatabase::Switches> switches;
    std::shared_ptr<CWallet> w;
    std::shared_ptr<CWallet> v;
    std::unique_ptr<interfaces::Wallet> w_gui;
    std::unique_ptr<interfaces::Wallet> v_gui;

    TwoWallets()
    {
        auto database{std::make_unique<FaultyDatabase>(file.Open(/*create=*/true))};
        switches = database->switches;
        w = node.CreateWallet("w", WALLET_FLAG_DESCRIPTORS, std::move(database));
        v = node.CreateWallet("v");
        node.MineTo(node.NewScript(*w));
        node.MineTo(node.NewScript(*v));
        node.MineEmpty(COINBASE_MATURITY);
        for (CWallet* wallet : {w.get(), v.get()}) {
            WalletFixture::BroadcastWithFallbackFee(*wallet);
            // As the node's list of wallets holds them: a failed event then stops the node.
            wallet->SetInUse(true);
        }
        w_gui = wallet::MakeWallet(node.wallet_context, w);
        v_gui = wallet::MakeWallet(node.wallet_context, v);
    }

    /// Mines a block that pays "w", whose first change to the file fails, so that "w" cannot record it.
    void FailTheNextBlockOfW()
    {
        const CScript paid{node.NewScript(*w)};
        switches->failed_change = false;
        switches->fail_change = switches->changes.load();
        node.MineTo(paid);
        switches->fail_change = -1;
        ASSERT_TRUE(switches->failed_change);
        ASSERT_TRUE(WITH_LOCK(w->cs_wallet, return w->m_chain_events_failed));
    }

    /// A payment of `wallet` to nobody here, made and committed as the GUI's send does; the committed transaction or
    /// the error.
    static util::Result<CTransactionRef> Send(interfaces::Wallet& wallet)
    {
        auto created{wallet.createTransaction({{WalletFixture::Stranger(), COIN / 10, false}}, CCoinControl{},
                                              /*sign=*/true, std::nullopt)};
        if (!created) return util::Error{created.error()};
        return wallet.commitTransaction(created->tx, {});
    }
};

} // namespace

TEST(WalletFailedEvent, AWalletWhoseBlockCouldNotBeRecordedRefusesEveryWriteSayingWhyAndPaysNothing)
{
    TwoWallets fixture;
    auto& [node, file, switches, w, v, w_gui, v_gui]{fixture};
    const COutPoint coin{AvailableCoins(*w).All().front().outpoint};
    const CTxDestination handed_out{*w_gui->getNewDestination(OutputType::BECH32, "")};
    ASSERT_NO_FATAL_FAILURE(fixture.FailTheNextBlockOfW());
    // The fatal error has asked the node to stop; taken back, as where a failure does not stop the node, the wallet
    // behind the chain still refuses on its own.
    ASSERT_TRUE(node.context.shutdown_signal->IsSet());
    ASSERT_TRUE(node.context.shutdown_signal->Reset());
    const size_t pooled{node.context.mempool->size()};

    // Each answer that carries words says why, whether it is returned or thrown; the others answer false.
    const std::vector<std::pair<std::string, std::function<std::string()>>> refused{
        {"a new address",
         [&] {
             auto answer{w_gui->getNewDestination(OutputType::BECH32, "label")};
             return answer ? "handed out" : answer.error().untranslated;
         }},
        {"a change address",
         [&] {
             auto answer{w->GetNewChangeDestination(OutputType::BECH32M)};
             return answer ? "handed out" : answer.error().untranslated;
         }},
        {"a payment",
         [&] {
             auto answer{TwoWallets::Send(*w_gui)};
             return answer ? "paid" : answer.error().untranslated;
         }},
        {"a label", [&] { return w_gui->setAddressBook(handed_out, "relabelled", std::nullopt) ? "written" : ""; }},
        {"a locked coin", [&] { return w_gui->lockCoin(coin, /*write_to_db=*/true) ? "written" : ""; }},
        {"a receive request",
         [&] { return w_gui->setAddressReceiveRequest(handed_out, "1", "request") ? "written" : ""; }},
    };
    for (const auto& [what, call] : refused) {
        std::string answer;
        try {
            answer = call();
        } catch (const std::exception& e) {
            answer = e.what();
        }
        if (answer.empty()) continue;
        EXPECT_THAT(answer, HasSubstr(BEHIND)) << what;
    }
    EXPECT_EQ(node.context.mempool->size(), pooled);
    EXPECT_FALSE(w_gui->isLockedCoin(coin));
    // The other wallet took its block, and goes on.
    EXPECT_TRUE(TwoWallets::Send(*v_gui));
}

TEST(WalletFailedEvent, AnEventThatFailsAfterTheLoadHasEndedAndBeforeTheWalletIsInUseStopsTheNodeWhenItIsPutInUse)
{
    TwoWallets fixture;
    auto& [node, file, switches, w, v, w_gui, v_gui]{fixture};
    // As between the end of a load, which found no failure of its own, and the wallet's entry in the node's list:
    // nothing is left to refuse, so the failure is one of a wallet in use.
    w->SetInUse(false);
    ASSERT_NO_FATAL_FAILURE(fixture.FailTheNextBlockOfW());
    EXPECT_FALSE(node.context.shutdown_signal->IsSet());
    w->SetInUse(true);
    EXPECT_TRUE(node.context.shutdown_signal->IsSet());
    ASSERT_TRUE(node.context.shutdown_signal->Reset());
    // Told once: the wallet's next entry in the list does not stop the node again.
    w->SetInUse(false);
    w->SetInUse(true);
    EXPECT_FALSE(node.context.shutdown_signal->IsSet());
}

TEST(WalletFailedEvent, ACommitThatFailsAsTheStartPutsTheWalletInUseStopsTheNodeOrRefusesTheStart)
{
    // A command reaches a wallet of the start before it is in use; its commit fails once the file may have taken it,
    // just after the start's last look for such a failure. The wallet must not go into use with memory that its file
    // may not hold while the node goes on.
    WalletFixture node;
    WalletFile file;
    fs::create_directories(file.path);
    const auto fail{std::make_shared<std::atomic<bool>>(false)};
    auto database{std::make_unique<FileTakingFailedCommits>(file.path, fail)};
    FileTakingFailedCommits& db{*database};
    const std::shared_ptr<CWallet> w{node.CreateWallet("w", WALLET_FLAG_DESCRIPTORS, std::move(database))};
    w->SetInUse(false);
    const CTxDestination labelled{WalletFixture::Stranger()};
    db.m_after_next_look = [&] {
        *fail = true;
        std::ignore = w->SetAddressBook(labelled, "late", AddressPurpose::SEND);
        *fail = false;
    };
    bilingual_str error;
    const bool started{w->FinishLoad(error, /*into_use=*/true)};
    ASSERT_FALSE(db.m_after_next_look);
    ASSERT_TRUE(w->GetDatabase().WritesStoppedAtCommit());
    EXPECT_TRUE(!started || node.context.shutdown_signal->IsSet())
        << "the wallet is in use, its writes stopped at a commit that the file may hold, and the node goes on";
}

TEST(WalletFailedEvent, OnceTheNodeAsksToStopTheGuiPaysAndHandsOutNothingFromAnyWallet)
{
    // The fatal error's box holds the GUI's own stop; its send and its new address are refused meanwhile, in the
    // wallet that failed and in the one that did not, as every command is.
    TwoWallets fixture;
    auto& [node, file, switches, w, v, w_gui, v_gui]{fixture};
    ASSERT_NO_FATAL_FAILURE(fixture.FailTheNextBlockOfW());
    ASSERT_TRUE(node.context.shutdown_signal->IsSet());
    const size_t pooled{node.context.mempool->size()};
    for (interfaces::Wallet* gui : {w_gui.get(), v_gui.get()}) {
        SCOPED_TRACE(gui->getWalletName());
        const auto address{gui->getNewDestination(OutputType::BECH32, "")};
        ASSERT_FALSE(address);
        EXPECT_EQ(address.error().untranslated, util::StopRequested::TEXT);
        const auto paid{TwoWallets::Send(*gui)};
        ASSERT_FALSE(paid);
        EXPECT_EQ(paid.error().untranslated, util::StopRequested::TEXT);
    }
    EXPECT_EQ(node.context.mempool->size(), pooled);
    ASSERT_TRUE(node.context.shutdown_signal->Reset());
}
