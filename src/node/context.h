#pragma once

#include "mining/mining_options.h"
#include "node/component.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

class AddrMan;
class ArgsManager;
class BanMan;
class BaseIndex;
class CConnman;
class ChainstateManager;
class CScheduler;
class CTxMemPool;
class ECC_Context;
class FeeRateEstimatorManager;
class NetGroupManager;
class PeerManager;
class PortMapper;
class TorController;
class ValidationSignals;

namespace interfaces {
class Chain;
class ChainClient;
class Init;
class Mining;
class WalletLoader;
} // namespace interfaces

namespace kernel {
struct Context;
} // namespace kernel

namespace util {
class SignalInterrupt;
} // namespace util

namespace node {

class KernelNotifications;
class Warnings;

/// The long-lived parts of a node. Start-up fills the members and shutdown empties them, each in its own order; one
/// that start-up has not reached, or that the options leave out, is null. There is no lock: a member is set before
/// the threads that use it start, and is reset after they have stopped.
struct NodeContext {
    Component<kernel::Context> kernel;
    Component<ECC_Context> ecc_context;
    interfaces::Init* init{nullptr};
    /// Asks the node to stop, from any thread. False if the request could not be made.
    std::function<bool()> shutdown_request;
    util::SignalInterrupt* shutdown_signal{nullptr};
    Component<AddrMan> addrman;
    Component<CConnman> connman;
    Component<CTxMemPool> mempool;
    Component<NetGroupManager> netgroupman;
    /// Null with -blocksonly.
    Component<FeeRateEstimatorManager> fee_estimator_man;
    Component<PeerManager> peerman;
    Component<TorController> tor_controller;
    Component<PortMapper> port_mapper;
    Component<ChainstateManager> chainman;
    Component<BanMan> banman;
    ArgsManager* args{nullptr};
    /// The enabled indexes, which are owned elsewhere.
    std::vector<BaseIndex*> indexes;
    Component<interfaces::Chain> chain;
    std::vector<Component<interfaces::ChainClient>> chain_clients;
    Component<interfaces::Mining> mining;
    /// What a block template gets where its request leaves an option open.
    MiningOptions mining_args;
    /// One of `chain_clients`; null without a wallet.
    interfaces::WalletLoader* wallet_loader{nullptr};
    Component<CScheduler> scheduler;
    /// Long RPC work calls this now and then; it throws once the RPC server is stopping.
    std::function<void()> rpc_interruption_point{[] {}};
    Component<KernelNotifications> notifications;
    Component<ValidationSignals> validation_signals;
    std::atomic<int> exit_status{EXIT_SUCCESS};
    /// Set when the import refused the data directory's block files: the node then ends writing nothing more.
    std::atomic<bool> start_refused{false};
    Component<Warnings> warnings;
    /// Imports blocks, starts the indexes and loads the mempool. It must be joined before the context goes.
    std::thread init_load_thread;
};

} // namespace node
