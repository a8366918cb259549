#include "init/shutdown.h"

#include "common/args.h"
#include "common/system.h"
#include "fees/estimator_manager.h"
#include "index/base_index.h"
#include "init/phases.h"
#include "init/pid_file.h"
#include "init/servers.h"
#include "interfaces/chain_client.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "mempool/mempool_args.h"
#include "mempool/persist.h"
#include "net/connman/connman.h"
#include "netbase/port_mapping.h"
#include "netbase/tor_control.h"
#include "node/context.h"
#include "node/kernel_notifications.h"
#include "peer/peer_manager.h"
#include "util/check.h"
#include "util/scheduler.h"
#include "util/thread.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"

#include <array>
#include <thread>
#include <vector>

using node::NodeContext;

namespace {

void RunShutdownNotifyCommands(const ArgsManager& args)
{
    // They run side by side, and are joined as the vector goes.
    std::vector<std::jthread> commands;
    for (const std::string& command : args.GetArgs("-shutdownnotify")) {
        commands.emplace_back(runCommand, command);
    }
}

void StopServingClients(NodeContext& node)
{
    // A miner's long poll ends when it sees that the pool has changed.
    if (node.mempool) node.mempool->AddTransactionsUpdated(1);
    StopServers();
    for (const auto& client : node.chain_clients) {
        client->stop();
    }
}

void StopNetwork(NodeContext& node)
{
    if (node.port_mapper) node.port_mapper->StopPortMapping();
    if (node.peerman && node.validation_signals)
        node.validation_signals->UnregisterValidationInterface(node.peerman.get());
    if (node.connman) {
        node.connman->JoinThreads();
        node.connman->StopNodes();
    }
    if (node.tor_controller) node.tor_controller->Join();
    node.tor_controller.reset();
}

void StopBackgroundThreads(NodeContext& node)
{
    // The import may be waiting for validation events to be delivered, so the scheduler has to outlast it.
    if (node.init_load_thread.joinable()) node.init_load_thread.join();
    if (node.scheduler) node.scheduler->RequestStop();
}

void DestroyNetwork(NodeContext& node)
{
    node.port_mapper.reset();
    node.peerman.reset();
    node.connman.reset();
    node.banman.reset();
    node.addrman.reset();
    node.netgroupman.reset();
}

void SaveMempool(NodeContext& node)
{
    if (node.mempool && node.mempool->GetLoadTried() && node::ShouldPersistMempool(*node.args)) {
        node::DumpMempool(*node.mempool, node::MempoolPath(*node.args));
    }
}

void FlushChainstates(NodeContext& node)
{
    if (!node.chainman) return;
    LOCK(cs_main);
    for (const auto& chainstate : node.chainman->m_chainstates) {
        if (chainstate->CanFlushToDisk()) chainstate->ForceFlushStateToDisk();
    }
}

/// The flush is among these events, and listeners record their own progress when they hear of it.
void DeliverQueuedEvents(NodeContext& node)
{
    if (node.validation_signals) node.validation_signals->FlushBackgroundCallbacks();
}

void SaveFeeEstimates(NodeContext& node)
{
    if (!node.fee_estimator_man) return;
    // A start that ended refused is to leave no files that it would not have left had it been refused sooner.
    if (!node.start_refused) node.fee_estimator_man->Flush();
    if (node.validation_signals) node.validation_signals->UnregisterValidationInterface(node.fee_estimator_man.get());
}

void CloseChainstates(NodeContext& node)
{
    if (!node.chainman) return;
    LOCK(cs_main);
    for (const auto& chainstate : node.chainman->m_chainstates) {
        if (!chainstate->CanFlushToDisk()) continue;
        chainstate->ForceFlushStateToDisk();
        chainstate->ResetCoinsViews();
    }
}

void DestroyChainClients(NodeContext& node)
{
    node.wallet_loader = nullptr;
    node.chain_clients.clear();
}

void DestroyChain(NodeContext& node)
{
    if (node.validation_signals) node.validation_signals->UnregisterAllValidationInterfaces();
    node.fee_estimator_man.reset();
    node.mempool.reset();
    node.chainman.reset();
    node.validation_signals.reset();
    node.scheduler.reset();
    node.ecc_context.reset();
    node.kernel.reset();
}

// clang-format off
/// Each phase tolerates the absence of any part, because start-up may have failed before it was made.
constexpr std::array SHUTDOWN_PHASES{
    StopServingClients,
    StopNetwork,
    StopBackgroundThreads,
    DestroyNetwork,
    SaveMempool,
    FlushChainstates,
    DeliverQueuedEvents,
    SaveFeeEstimates,
    init::CloseIndexes,
    CloseChainstates,
    DestroyChainClients,
    DestroyChain,
};
// clang-format on

/// Asks every part that runs to stop. Each part may be asked more than once.
void InterruptParts(NodeContext& node)
{
    if (node.notifications) node.notifications->WakeTipWaiters();
    InterruptServers();
    if (node.tor_controller) node.tor_controller->Interrupt();
    if (node.port_mapper) node.port_mapper->InterruptPortMapping();
    if (node.connman) node.connman->InterruptThreads();
    for (BaseIndex* const index : node.indexes) {
        index->Interrupt();
    }
}

} // namespace

void InterruptNode(NodeContext& node)
{
    RunShutdownNotifyCommands(*Assert(node.args));
    InterruptParts(node);
}

void Shutdown(NodeContext& node)
{
    static Mutex shutdown_mutex;
    TRY_LOCK(shutdown_mutex, lock);
    if (!lock) return;

    LogInfo("Shutdown in progress...");
    const ArgsManager& args{*Assert(node.args)};
    RenameThread("shutoff");
    // A shutdown requested during start-up interrupted the node while start-up went on, and may have begun more
    // since; its threads are joined below, so they are asked to stop too.
    InterruptParts(node);
    for (const auto phase : SHUTDOWN_PHASES) {
        phase(node);
    }
    RemovePidFile(args);
    LogInfo("Shutdown done");
}
