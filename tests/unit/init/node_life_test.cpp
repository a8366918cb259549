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
#include "unit/support/patience.h"
#include "unit/support/signing_context.h"
#include "unit/support/temp_directory.h"
#include "util/encodings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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
    /// Starts in `datadir`, a fresh directory where none is given.
    explicit NodeLife(const std::vector<std::string>& options, const fs::path& datadir = {})
        : m_datadir{datadir.empty() ? directory.Path() : datadir}
    {
        g_signing_context.reset();
        g_wallet_init = &wallet;
        InitContext(context);
        RegisterServerOptions(gArgs);
        std::vector<std::string> arguments{
            "-regtest", "-datadir=" + m_datadir.string(), "-connect=0", "-fixedseeds=0", "-printtoconsole=0", "-par=1"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        EXPECT_EQ(ParseCommandLine(gArgs, arguments), "");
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
        EXPECT_FALSE(fs::exists(m_datadir / "regtest/quorvaned.pid"));
    }

    void Mine(int blocks)
    {
        JsonValue params{JsonValue::Array};
        params.Append(blocks);
        params.Append("raw(" + HexStr(AnyoneCanSpendScript()) + ")");
        node->executeRpc("generatetodescriptor", params, "/");
    }

    int Height() { return node->executeRpc("getblockcount", JsonValue::Array, "/").GetInt<int>(); }

    /// Mines until the first block's reward can be spent, and returns its coinbase.
    CTransactionRef MatureCoinbase()
    {
        Mine(101);
        CBlock first;
        context.chain->findBlock(context.chain->getBlockHash(1), interfaces::FoundBlock{}.data(first));
        return first.vtx.at(0);
    }

    const TempDirectory directory;
    const fs::path m_datadir;
    RecordingWallet wallet;
    node::NodeContext context;
    const std::unique_ptr<interfaces::Node> node{interfaces::MakeNode(context)};
};

/// A process can start a node only once, so `scenario` gets its own, and its failures are passed back. The "threadsafe"
/// style runs the test again from its start in a new program; "fast" copies this process as it stands, which a scenario
/// needs that uses what the test made before it, as long as no thread runs here.
void ExpectInFreshProcess(const std::function<void()>& scenario, const char* style = "threadsafe")
{
    const auto run{[&] {
        scenario();
        const testing::TestResult& result{*testing::UnitTest::GetInstance()->current_test_info()->result()};
        for (int i{0}; i < result.total_part_count(); ++i) {
            std::cerr << result.GetTestPartResult(i);
        }
        std::_Exit(result.Failed() ? EXIT_FAILURE : EXIT_SUCCESS);
    }};
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_EXIT(run(), testing::ExitedWithCode(EXIT_SUCCESS), "");
}

TEST(NodeInterface, StartsServesAndStopsANodeWithItsClient)
{
    ExpectInFreshProcess([] {
        NodeLife life{{"-server=0"}};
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
        NodeLife life{{"-uacomment=a/b"}};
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

/// What is damaged in the data directory: each makes the start ask whether to rebuild the databases, which mends it.
enum class Damage { COINS, BLOCK_INDEX, UNDO_DATA };
/// Who answers the start's question: a handler, as the graphical program's box does (the daemon's always answers no),
/// or the option that answers yes for the tests without asking.
enum class Answer { YES, NO, TEST_OPTION };
/// What asks for the stop between the last look that the answerer took for one and its answer.
enum class Stop { NONE, SIGNAL, NODE };

struct RebuildCase {
    std::string name;
    Damage damage;
    Answer answer;
    Stop stop;
};

constexpr int STORED_BLOCKS{5};

void DamageDataDirectory(const fs::path& datadir, Damage damage)
{
    const fs::path network{datadir / "regtest"};
    const auto overwrite{[](const fs::path& path, uint64_t size) {
        std::ofstream file{path, std::ios::binary | std::ios::in};
        ASSERT_TRUE(file) << path;
        file << std::string(size, '\xff');
    }};
    if (damage == Damage::UNDO_DATA) return overwrite(network / "blocks/rev00000.dat", 4096);
    const fs::path database{damage == Damage::COINS ? network / "chainstate" : network / "blocks/index"};
    for (const auto& entry : fs::directory_iterator{database}) {
        if (entry.path().filename().string().starts_with("MANIFEST-")) overwrite(entry.path(), entry.file_size());
    }
}

/// Starts over `datadir`, answering the question of a rebuild with `answer`, and gives how many questions were asked.
int StartAnswering(const fs::path& datadir, Answer answer, Stop stop, bool& started)
{
    NodeLife life{{answer == Answer::TEST_OPTION ? "-test=reindex_after_failure_noninteractive_yes" : "-server=0"},
                  datadir};
    int questions{0};
    const auto handler{life.node->handleQuestion([&](const bilingual_str& message, const std::string&, uint32_t) {
        ++questions;
        EXPECT_THAT(message.untranslated, HasSubstr("Do you want to rebuild the databases now?"));
        if (stop == Stop::SIGNAL) {
            std::raise(SIGTERM);
            // The signal is heard on a thread of its own; the answer comes once it has been.
            EXPECT_TRUE(Eventually([&] { return life.node->shutdownRequested(); }));
        } else if (stop == Stop::NODE) {
            life.node->startShutdown();
        }
        return answer == Answer::YES;
    })};
    started = life.node->appInitMain();
    if (started) {
        EXPECT_FALSE(life.node->shutdownRequested());
        // The rebuild reads the stored blocks again.
        EXPECT_TRUE(Eventually([&] { return life.Height() == STORED_BLOCKS; })) << life.Height();
    } else {
        EXPECT_EQ(life.node->shutdownRequested(), stop != Stop::NONE);
    }
    life.Stop();
    EXPECT_EQ(life.node->getExitStatus(), started ? EXIT_SUCCESS : EXIT_FAILURE);
    return questions;
}

class RebuildQuestion : public testing::TestWithParam<RebuildCase>
{
};

TEST_P(RebuildQuestion, ARebuildFollowsOnlyAYesBeforeWhichNoStopWasAskedFor)
{
    const RebuildCase& row{GetParam()};
    const TempDirectory datadir;
    ExpectInFreshProcess(
        [&] {
            NodeLife life{{"-server=0"}, datadir.Path()};
            EXPECT_TRUE(life.node->appInitMain());
            life.Mine(STORED_BLOCKS);
            life.Stop();
        },
        "fast");
    DamageDataDirectory(datadir.Path(), row.damage);

    ExpectInFreshProcess(
        [&] {
            bool started{false};
            const int questions{StartAnswering(datadir.Path(), row.answer, row.stop, started)};
            EXPECT_EQ(questions, row.answer == Answer::TEST_OPTION ? 0 : 1);
            EXPECT_EQ(started, row.answer != Answer::NO && row.stop == Stop::NONE);
        },
        "fast");
    if (HasFailure() || row.answer == Answer::NO || row.stop == Stop::NONE) return;
    // The damage is as it was: the next start asks again.
    ExpectInFreshProcess(
        [&] {
            bool started{true};
            EXPECT_EQ(StartAnswering(datadir.Path(), Answer::NO, Stop::NONE, started), 1);
            EXPECT_FALSE(started);
        },
        "fast");
}

std::vector<RebuildCase> RebuildCases()
{
    const std::pair<const char*, Damage> damages[]{
        {"Coins", Damage::COINS}, {"BlockIndex", Damage::BLOCK_INDEX}, {"UndoData", Damage::UNDO_DATA}};
    const std::tuple<const char*, Answer, Stop> answers[]{
        {"Yes", Answer::YES, Stop::NONE},
        {"YesAfterASignal", Answer::YES, Stop::SIGNAL},
        {"YesAfterTheNodesStop", Answer::YES, Stop::NODE},
        {"No", Answer::NO, Stop::NONE},
        {"NoAfterASignal", Answer::NO, Stop::SIGNAL},
        {"TestOption", Answer::TEST_OPTION, Stop::NONE},
    };
    std::vector<RebuildCase> cases;
    for (const auto& [damage_name, damage] : damages) {
        for (const auto& [answer_name, answer, stop] : answers) {
            cases.push_back({std::string{damage_name} + answer_name, damage, answer, stop});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachDamageAndAnswer, RebuildQuestion, testing::ValuesIn(RebuildCases()),
                         [](const testing::TestParamInfo<RebuildCase>& info) { return info.param.name; });

} // namespace
