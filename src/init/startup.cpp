/*
 * Brings the node up by running a fixed sequence of phases, small functions that each take the
 * shared `Startup` and return whether start-up may go on. Three tables hold the phases in order,
 * and `RunPhases` walks them, looking for a shutdown request before each one. Phases hand results
 * on through the `NodeContext` behind `startup.node`: the scheduler comes first, then the
 * validation signals that run on it, then the fee estimator registered with them. The order in the
 * tables is therefore part of the logic, and moving a phase can leave it without a part that it
 * dereferences.
 */
#include "init/startup.h"

#include "common/args.h"
#include "common/text_arg.h"
#include "consensus/chain_params.h"
#include "fees/estimate_files.h"
#include "fees/estimator_manager.h"
#include "fees/fee_defaults.h"
#include "init/logging_options.h"
#include "init/options.h"
#include "init/parameter_checks.h"
#include "init/phases.h"
#include "init/pid_file.h"
#include "init/process.h"
#include "init/servers.h"
#include "init/wallet_hook.h"
#include "interfaces/chain_client.h"
#include "interfaces/tip_info.h"
#include "interfaces/ui_signals.h"
#include "interfaces/warnings.h"
#include "logging/log.h"
#include "logging/logger.h"
#include "logging/rate_limiter.h"
#include "net/ban_manager.h"
#include "node/kernel_notifications.h"
#include "node/notify_command.h"
#include "peer/options.h"
#include "peer/peer_manager.h"
#include "rpc/methods/register.h"
#include "rpc/server.h"
#include "rpc/table.h"
#include "util/check.h"
#include "util/random.h"
#include "util/scheduler.h"
#include "util/text.h"
#include "util/thread.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"

#include <algorithm>
#include <array>
#include <span>

namespace init {
namespace {

constexpr std::chrono::minutes ENTROPY_INTERVAL{1};

bool ClaimPidFile(Startup& startup)
{
    return WritePidFile(startup.args);
}

bool OpenLog(Startup& startup)
{
    const ArgsManager& args{startup.args};
    if (!StartLogging(args)) return false;

    LogInfo("Using at most %i automatic connections (%i file descriptors available)", g_max_automatic_connections,
            g_available_fd_count);
    // With -datadir=data, a start from /srv uses /srv/data, while a later start from /tmp would
    // look in /tmp/data.
    if (args.IsArgSet("-datadir") && !args.GetPathArg("-datadir").is_absolute()) {
        LogWarning("Relative datadir option '%s' specified, which will be interpreted relative to the current working "
                   "directory '%s'. This is fragile, because if quorvane is started in the future from a different "
                   "location, it will be unable to locate the current data files. There could also be data loss if "
                   "quorvane is started while in a temporary directory.",
                   args.GetArg("-datadir", ""), PathToUtf8String(fs::current_path()));
    }
    return true;
}

bool StartScheduler(Startup& startup)
{
    auto& node{startup.node};
    assert(!node.scheduler);
    node.scheduler = std::make_unique<CScheduler>();
    CScheduler& scheduler{*node.scheduler};
    // The thread holds a plain reference to the scheduler, so the object must stay in place until
    // the thread has been joined.
    scheduler.m_service_thread =
        std::thread{util::TraceThread, "scheduler", [&scheduler] { scheduler.ServiceQueue(); }};
    scheduler.scheduleEvery(AddPeriodicEntropy, ENTROPY_INTERVAL);
    return true;
}

bool LimitLogRate(Startup& startup)
{
    if (!startup.args.GetBoolArg("-logratelimit", QZLog::DEFAULT_LOGRATELIMIT)) {
        LogInfo("Log rate limiting disabled");
        return true;
    }
    // The limiter is handed `scheduleEvery` bound to a raw pointer, so this phase must follow
    // `StartScheduler`. What was logged before this point has not passed through the limiter.
    GlobalLogger().InstallRateLimiter(
        QZLog::LogRateLimiter::Create(std::bind_front(&CScheduler::scheduleEvery, startup.node.scheduler.get()),
                                      QZLog::RATE_LIMIT_BUDGET_BYTES, QZLog::RATE_LIMIT_WINDOW));
    return true;
}

bool CreateEventChannels(Startup& startup)
{
    auto& node{startup.node};
    assert(!node.validation_signals);
    // Events are queued as tasks on the scheduler, which must exist by now and outlive the
    // signals.
    node.validation_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(*node.scheduler));

    assert(!node.notifications);
    // The shutdown request and the warnings must be in the context before start-up begins;
    // `Assert` ends the program if either is empty.
    node.notifications = std::make_unique<node::KernelNotifications>(Assert(node.shutdown_request), node.exit_status,
                                                                     *Assert(node.warnings));
    node::ApplyNotificationOptions(startup.args, *node.notifications);
    return true;
}

bool ConstructWallet(Startup& startup)
{
    // Without a wallet this adds no client, and the later phases that loop over an empty client
    // list succeed.
    g_wallet_init->Construct(startup.node);
    g_ui_signals.InitWallet();
    return true;
}

bool RegisterCommands(Startup& startup)
{
    RegisterAllCoreRpcMethods(g_rpc_table);
    for (const auto& client : startup.node.chain_clients) {
        client->registerRpcs();
    }
    return true;
}

bool CheckPorts(Startup& startup)
{
    return CheckHostPortOptions(startup.args);
}

/// One who set a ZeroMQ notification option learns at once, and for as long as the node runs among its warnings, that
/// nothing is published.
bool WarnOfUnsentNotifications(Startup& startup)
{
    std::vector<std::string> given;
    for (const std::string_view option : ZMQ_NOTIFICATION_OPTIONS) {
        // Cuts an entry down to the option's name: "-zmqpubrawblock=address" becomes
        // "-zmqpubrawblock". Without a '=', `find` gives `npos` and the whole entry is kept.
        std::string name{option.substr(0, option.find('='))};
        // An empty address, as "-zmqpubrawblock=" gives, asks for no notifications.
        const std::vector<std::string> addresses{startup.args.GetArgs(name)};
        if (std::ranges::any_of(addresses, [](const std::string& address) { return !address.empty(); })) {
            given.push_back("'" + name + "'");
        }
    }
    if (given.empty()) return true;
    const bilingual_str message{
        given.size() == 1
            ? strprintf(Translate("Option %s is set but this node sends no ZeroMQ notifications. This option has no "
                                  "effect."),
                        given.front())
            : strprintf(Translate("Options %s are set but this node sends no ZeroMQ notifications. These options have "
                                  "no effect."),
                        Join(given, ", "))};
    InitWarning(message);
    startup.node.warnings->Set(node::Warning::UnsentNotifications, message);
    return true;
}

/// This comes early so that clients can see, from the warm-up status, what the node is busy with.
bool StartServers(Startup& startup)
{
    if (!startup.args.GetBoolArg("-server", false)) return true;
    // Connected before the servers start, so that no message sent once they take calls is missing
    // from the status.
    g_ui_signals.InitMessage.connect(SetRPCWarmupStatus);
    // A shutdown requested meanwhile interrupts the server before it starts; start-up then stops in order.
    const util::Result<void> started{AppInitServers(startup.node)};
    // A failure that coincides with a shutdown request returns true and its text is dropped,
    // because `RunPhases` stops at its next check. Any other failure is reported by `InitError`,
    // which returns false.
    return started || ShutdownRequested(startup.node) || InitError(started.error());
}

bool VerifyChainClients(Startup& startup)
{
    // Stops at the first client that fails, so those after it are not asked. With no clients the
    // result is true.
    return std::ranges::all_of(startup.node.chain_clients, &interfaces::ChainClient::verify);
}

bool StartFeeEstimation(Startup& startup)
{
    auto& node{startup.node};
    const ArgsManager& args{startup.args};
    // A node that sees no unconfirmed transactions has nothing to estimate from.
    if (args.GetBoolArg("-blocksonly", DEFAULT_BLOCKSONLY)) return true;

    const bool accept_stale{args.GetBoolArg("-acceptstalefeeestimates", DEFAULT_ACCEPT_STALE_FEE_ESTIMATES)};
    if (accept_stale && Params().GetChainType() != ChainType::REGTEST) {
        return InitError(strprintf(Translate("acceptstalefeeestimates is not supported on %s chain."),
                                   Params().GetChainTypeString()));
    }
    // Must come before the manager is built, which is given the paths of the estimate files.
    MaybeMigrateLegacyFeeEstimates(args);
    assert(!node.fee_estimator_man);
    // The mempool and the chainstate manager are dereferenced here, so both must exist when this
    // phase runs.
    node.fee_estimator_man = std::make_unique<FeeRateEstimatorManager>(
        FeeEstimatesPath(args), accept_stale, MempoolFeeEstimatesPath(args), *Assert(node.mempool), *node.chainman);
    // The task refers to the manager without owning it, so the manager must outlive the
    // scheduler's last run of it.
    node.scheduler->scheduleEvery([&estimators = *node.fee_estimator_man] { estimators.FlushFeeEstimates(); },
                                  FEE_ESTIMATES_FLUSH_INTERVAL);
    // This registers a plain pointer: the manager has to be unregistered before it is destroyed.
    node.validation_signals->RegisterValidationInterface(node.fee_estimator_man.get());
    return true;
}

bool LoadChainClients(Startup& startup)
{
    return std::ranges::all_of(startup.node.chain_clients, &interfaces::ChainClient::load);
}

bool ReportTip(Startup& startup)
{
    const ChainstateManager& chainman{*startup.node.chainman};
    // Held to the end, so that the tip, the best header and the figures taken from them belong to
    // one moment.
    LOCK(cs_main);
    // `WaitForTipBlock` closes the table before this one. If a shutdown request cuts that wait
    // short, `RunPhases` returns before it gets here, so a missing tip is a programming error.
    const CBlockIndex& tip{*Assert(chainman.ActiveTip())};
    LogInfo("block tree size = %u", chainman.m_blockman.m_block_index.size());
    LogInfo("nBestHeight = %d", tip.nHeight);

    if (auto* const info{startup.tip_info}) {
        info->block_height = tip.nHeight;
        info->block_time = tip.GetBlockTime();
        info->verification_progress = chainman.GuessVerificationProgress(&tip);
        // Without a best header the two header fields keep the values that the caller gave them.
        if (const CBlockIndex* const header{chainman.m_best_header}) {
            info->header_height = header->nHeight;
            info->header_time = header->GetBlockTime();
        }
    }
    return true;
}

bool EndWarmup(Startup&)
{
    // Until this call RPC requests are answered with the warm-up status. It stands after
    // `StartNetwork`, so commands are served only once that phase has succeeded.
    SetRPCWarmupFinished();
    g_ui_signals.InitMessage(Translate("Done loading").Translation());
    return true;
}

bool StartPeriodicWork(Startup& startup)
{
    auto& node{startup.node};
    for (const auto& client : node.chain_clients) {
        // Clients started before the one that fails are left running; the caller's shutdown has to
        // stop them.
        if (!client->start(*node.scheduler)) return false;
    }
    node.scheduler->scheduleEvery([&banman = *node.banman] { banman.DumpBanlist(); }, DUMP_BANS_INTERVAL);
    node.peerman->StartScheduledTasks(*node.scheduler);
    return true;
}

bool RunStartupNotifyCommand(Startup& startup)
{
    // This is the last phase, so the command runs only if all others succeeded. Start-up does not
    // wait for it.
    node::RunCommandInBackground(GetTextArg(startup.args, "-startupnotify"));
    return true;
}

using Phase = bool (*)(Startup&);

// clang-format off
constexpr std::array UP_TO_THE_CHAIN_STATE{
    ReadUploadTarget,
    ClaimPidFile,
    OpenLog,
    StartScheduler,
    ScheduleDiskSpaceCheck,
    LimitLogRate,
    CreateEventChannels,
    ConstructWallet,
    RegisterCommands,
    CheckPorts,
    WarnOfUnsentNotifications,
    ChooseReachableNetworks,
    StartServers,
    VerifyChainClients,
    CreateNetworkGroups,
    LoadAddressesAndBans,
    CreateConnectionManager,
    ComposeUserAgent,
    CheckDnsSeedsReachable,
    ConfigureProxies,
    AddExternalAddresses,
    ConfigureCaches,
    OpenChainstate,
};

// Chain clients are verified in the table above, loaded in this one and started in the next, which
// keeps the order that `ChainClient` asks for.
constexpr std::array UP_TO_THE_FIRST_TIP{
    StartFeeEstimation,
    CreatePeerManager,
    OpenIndexes,
    LoadChainClients,
    PruneOrOfferAllBlocks,
    CheckDiskSpace,
    ConnectBlockNotifyCommand,
    StartInitLoadThread,
    WaitForTipBlock,
};

constexpr std::array JOINING_THE_NETWORK{
    ReportTip,
    StartPortMapping,
    ReadConnectionLimits,
    ChooseListeningAddresses,
    StartOnionService,
    DiscoverLocalAddresses,
    ReadWhitelists,
    ChooseOutboundPeers,
    ConfigureI2p,
    CheckDuplicateBindings,
    CheckBindingsBesideTheRpcServer,
    CheckPrivateBroadcast,
    StartNetwork,
    EndWarmup,
    StartPeriodicWork,
    RunStartupNotifyCommand,
};
// clang-format on

/// False when a phase failed, which has told the user why. A shutdown requested meanwhile, from a signal, the RPC
/// or the GUI, ends start-up in order before the next phase, which would start what the request has interrupted.
bool RunPhases(Startup& startup)
{
    // The tables differ in length and so in type; spans give them one type to loop over.
    for (const std::span<const Phase> phases :
         {std::span<const Phase>{UP_TO_THE_CHAIN_STATE}, std::span<const Phase>{UP_TO_THE_FIRST_TIP},
          std::span<const Phase>{JOINING_THE_NETWORK}}) {
        for (const Phase phase : phases) {
            // A request that arrives during `StartScheduler` lets that phase finish, and
            // `ScheduleDiskSpaceCheck` is then not run. The result is true because nothing failed.
            if (ShutdownRequested(startup.node)) {
                LogInfo("Shutdown requested. Exiting.");
                return true;
            }
            if (!phase(startup)) return false;
        }
    }
    return true;
}

} // namespace
} // namespace init

bool AppInitMain(node::NodeContext& node, interfaces::BlockAndHeaderTipInfo* tip_info)
{
    // `Startup` lives only as long as this call, so tasks and threads that go on running must
    // refer to the parts in `node`, never to `startup` itself.
    init::Startup startup{.node = node, .args = *Assert(node.args), .tip_info = tip_info};
    return init::RunPhases(startup);
}
