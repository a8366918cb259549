// A whole node with a chain client, started, used and stopped as the graphical program does it.

#include "common/args.h"
#include "common/init_config.h"
#include "init/options.h"
#include "init/process.h"
#include "init/wallet_hook.h"
#include "interfaces/chain.h"
#include "interfaces/chain_client.h"
#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "netbase/resolve.h"
#include "node/context.h"
#include "script/script.h"
#include "unit/support/chain_fixture.h"
#include "unit/support/command_line.h"
#include "unit/support/signing_context.h"
#include "unit/support/temp_directory.h"
#include "util/encodings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using Calls = std::vector<std::string>;

class RecordingLoader final : public interfaces::ChainClient
{
public:
    explicit RecordingLoader(Calls& calls) : m_calls{calls} {}
    void registerRpcs() override { Record("registerRpcs"); }
    bool verify() override { return Record("verify"); }
    bool load() override { return Record("load"); }
    bool start(CScheduler&) override
    {
        Record("start");
        return true;
    }
    void stop() override { Record("stop"); }
    void setMockTime(int64_t) override {}
    void schedulerMockForward(std::chrono::seconds) override {}

private:
    bool Record(const char* call)
    {
        m_calls.emplace_back(call);
        return true;
    }

    Calls& m_calls;
};

struct RecordingWallet final : WalletInitInterface {
    void Construct(node::NodeContext& node) const override
    {
        auto loader{std::make_unique<RecordingLoader>(calls)};
        node.chain_clients.emplace_back(std::move(loader));
    }

    mutable Calls calls;
};

class NodeLife
{
public:
    explicit NodeLife(const std::string& option)
    {
        g_signing_context.reset();
        g_wallet_init = &wallet;
        InitContext(context);
        RegisterServerOptions(gArgs);
        EXPECT_EQ(ParseCommandLine(gArgs, {"-regtest", "-datadir=" + directory.Path().string(), "-connect=0",
                                           "-fixedseeds=0", "-printtoconsole=0", "-par=1", option}),
                  "");
        EXPECT_FALSE(common::InitConfig(gArgs));
        node->initLogOptions();
        node->initParameterInteraction();
        EXPECT_TRUE(node->baseInitialize());
    }

    void Stop()
    {
        node->startShutdown();
        EXPECT_TRUE(node->shutdownRequested());
        node->appShutdown();
        EXPECT_EQ(context.wallet_loader, nullptr);
        EXPECT_FALSE(fs::exists(directory / "regtest/quorvaned.pid"));
    }

    /// Mines until the first block's reward can be spent, and returns its coinbase.
    CTransactionRef MatureCoinbase()
    {
        JsonValue params{JsonValue::Array};
        params.Append(101);
        params.Append("raw(" + HexStr(AnyoneCanSpendScript()) + ")");
        node->executeRpc("generatetodescriptor", params, "/");
        CBlock first;
        context.chain->findBlock(context.chain->getBlockHash(1), interfaces::FoundBlock{}.data(first));
        return first.vtx.at(0);
    }

    const TempDirectory directory;
    RecordingWallet wallet;
    node::NodeContext context;
    const std::unique_ptr<interfaces::Node> node{interfaces::MakeNode(context)};
};

/// A process can start a node only once, so `scenario` gets its own, and its failures are passed back.
void ExpectInFreshProcess(void (*scenario)())
{
    const auto run{[&] {
        scenario();
        const testing::TestResult& result{*testing::UnitTest::GetInstance()->current_test_info()->result()};
        for (int i{0}; i < result.total_part_count(); ++i) {
            std::cerr << result.GetTestPartResult(i);
        }
        std::_Exit(result.Failed() ? EXIT_FAILURE : EXIT_SUCCESS);
    }};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run(), testing::ExitedWithCode(EXIT_SUCCESS), "");
}

TEST(NodeInterface, StartsServesAndStopsANodeWithItsClient)
{
    ExpectInFreshProcess([] {
        NodeLife life{"-server=0"};
        interfaces::Node& node{*life.node};
        interfaces::BlockAndHeaderTipInfo tip;
        EXPECT_TRUE(node.appInitMain(&tip));
        EXPECT_EQ(std::tuple(tip.block_height, tip.block_time, tip.header_time), std::tuple(0, 1296688602, 1296688602));

        const CTransactionRef parent{SpendAnyone(life.MatureCoinbase(), 1000)};
        std::string error;
        EXPECT_EQ(node.broadcastTransaction(parent, 999, error), node::TransactionError::MAX_FEE_EXCEEDED);
        EXPECT_EQ(node.broadcastTransaction(parent, 1000, error), node::TransactionError::OK);
        const auto submit_child{[&](CAmount fee) {
            return life.context.chain->broadcastTransaction(SpendAnyone(parent, fee), 0,
                                                            node::BroadcastMethod::MEMPOOL_ONLY, error,
                                                            /*announce_pooled=*/false);
        }};
        EXPECT_FALSE(submit_child(0));
        EXPECT_THAT(error, HasSubstr("min relay fee not met"));
        EXPECT_TRUE(submit_child(1000));
        const JsonValue pool{node.executeRpc("getmempoolinfo", JsonValue::Array, "/")};
        EXPECT_EQ(std::tuple(pool["size"].GetInt<int>(), pool["unbroadcastcount"].GetInt<int>()), std::tuple(2, 1));

        banmap_t bans;
        EXPECT_TRUE(node.ban(*LookupHost("192.0.2.1", /*allow_lookup=*/false), 60) && node.getBanned(bans));
        EXPECT_EQ(bans.size(), 1u);
        node.setNetworkActive(false);
        EXPECT_FALSE(node.getNetworkActive());

        life.Stop();
        EXPECT_EQ(node.getExitStatus(), EXIT_SUCCESS);
        EXPECT_THAT(life.wallet.calls, ElementsAre("registerRpcs", "verify", "load", "start", "stop"));
    });
}

TEST(NodeInterface, AFailedStartIsReportedAndStillStopsTheClient)
{
    ExpectInFreshProcess([] {
        NodeLife life{"-uacomment=a/b"};
        std::string shown;
        const auto handler{
            life.node->handleMessageBox([&](const bilingual_str& message, uint32_t) { shown = message.untranslated; })};
        EXPECT_FALSE(life.node->appInitMain());
        EXPECT_THAT(shown, HasSubstr("unsafe characters"));

        life.Stop();
        EXPECT_EQ(life.node->getExitStatus(), EXIT_FAILURE);
        EXPECT_THAT(life.wallet.calls, ElementsAre("registerRpcs", "verify", "stop"));
    });
}

} // namespace
