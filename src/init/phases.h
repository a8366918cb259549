#pragma once

// The phases of `AppInitMain` that live outside startup.cpp, where their order is. A phase that returns false has
// told the user why.

#include "net/connman/options.h"
#include "node/context.h"
#include "storage/cache_args.h"

#include <optional>

namespace interfaces {
struct BlockAndHeaderTipInfo;
} // namespace interfaces

namespace init {

/// What the phases hand on to each other.
struct Startup {
    node::NodeContext& node;
    const ArgsManager& args;
    /// May be null.
    interfaces::BlockAndHeaderTipInfo* tip_info;

    ConnmanOptions connections{};
    std::optional<node::CacheSizes> cache_sizes{};
    /// Also set when the user has accepted the offer to rebuild the databases, or an earlier reindex must start over.
    bool reindex{false};
    bool reindex_chainstate{false};
};

bool IsNamedByOnlynet(const ArgsManager& args, Network network);

// network_identity.cpp
bool ChooseReachableNetworks(Startup& startup);
bool CreateNetworkGroups(Startup& startup);
bool ComposeUserAgent(Startup& startup);
bool CheckDnsSeedsReachable(Startup& startup);
bool ConfigureProxies(Startup& startup);
bool AddExternalAddresses(Startup& startup);

// network_start.cpp
bool ReadUploadTarget(Startup& startup);
bool LoadAddressesAndBans(Startup& startup);
bool CreateConnectionManager(Startup& startup);
bool CreatePeerManager(Startup& startup);
bool StartPortMapping(Startup& startup);
bool ReadConnectionLimits(Startup& startup);
bool ChooseListeningAddresses(Startup& startup);
bool StartOnionService(Startup& startup);
bool DiscoverLocalAddresses(Startup& startup);
bool ReadWhitelists(Startup& startup);
bool ChooseOutboundPeers(Startup& startup);
bool ConfigureI2p(Startup& startup);
bool CheckDuplicateBindings(Startup& startup);
/// The node's RPC server listens at none of the addresses at which the peers are to be received.
bool CheckBindingsBesideTheRpcServer(Startup& startup);
bool CheckPrivateBroadcast(Startup& startup);
bool StartNetwork(Startup& startup);

// load_chain.cpp
bool ConfigureCaches(Startup& startup);
/// Also true when a shutdown request interrupted the loading.
bool OpenChainstate(Startup& startup);
bool PruneOrOfferAllBlocks(Startup& startup);
bool CheckDiskSpace(Startup& startup);

// indexes.cpp
bool OpenIndexes(Startup& startup);
/// Fails if the blocks that an index has yet to read have been pruned.
bool StartIndexBackgroundSync(node::NodeContext& node);
/// Once a snapshot is confirmed, the indexes go on along its chain.
void RestartIndexesOnSnapshotChain(node::NodeContext& node);
void CloseIndexes(node::NodeContext& node);

// background.cpp
bool ScheduleDiskSpaceCheck(Startup& startup);
bool ConnectBlockNotifyCommand(Startup& startup);
bool StartInitLoadThread(Startup& startup);
/// Also returns when a shutdown is requested.
bool WaitForTipBlock(Startup& startup);

} // namespace init
