/*
 * Lets a user interface start, query, control and stop the node through one object, and subscribe
 * to its events. NodeImpl keeps no node state: calls go through parts() to the NodeContext, or to
 * global tables such as g_ui_signals and g_rpc_table. baseInitialize creates the kernel and the
 * interfaces, and appInitMain does the rest of the start-up. Queries about connections, bans and
 * the mempool answer with false, zero or a default while that part is absent, whereas those about
 * the chain assert that the chainstate manager exists.
 */
#include "common/args.h"
#include "common/external_signer.h"
#include "common/text_arg.h"
#include "init/parameter_checks.h"
#include "init/parameter_interaction.h"
#include "init/process.h"
#include "init/self_checks.h"
#include "init/shutdown.h"
#include "init/startup.h"
#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "interfaces/ui_signals.h"
#include "interfaces/warnings.h"
#include "logging/log.h"
#include "logging/logger.h"
#include "mempool/mempool.h"
#include "net/ban_manager.h"
#include "net/connman/connman.h"
#include "netbase/port_mapping.h"
#include "node/context.h"
#include "node/transaction.h"
#include "rpc/table.h"
#include "storage/cache_args.h"
#include "util/text.h"
#include "validation/chainstate_manager.h"

#include <cstdlib>
#include <utility>

using interfaces::BlockTip;
using interfaces::Handler;
using interfaces::PeerStats;

namespace node {
namespace {

// Owns its copy of the signer's data, so it stays usable after the list it was taken from is gone.
class ExternalSignerImpl final : public interfaces::ExternalSigner
{
public:
    explicit ExternalSignerImpl(::ExternalSigner signer) : m_signer{std::move(signer)} {}

    std::string getName() override { return m_signer.m_name; }

private:
    ::ExternalSigner m_signer;
};

// Connects the callback and hands the connection to the returned Handler, which represents the
// subscription to the caller. The auto parameters let one helper serve signals of different
// signatures.
std::unique_ptr<Handler> Subscribe(auto& signal, auto callback)
{
    return interfaces::MakeSignalHandler(signal.connect(std::move(callback)));
}

/// The caller is the user interface, which would rather show less than freeze while a block is being validated.
void FillPeerStatesUnlessBusy(const PeerManager& peerman, std::vector<PeerStats>& stats)
{
    TRY_LOCK(cs_main, lock);
    // With cs_main taken, no peer gets its state filled in, but the connection figures already in
    // stats still reach the caller.
    if (!lock) return;
    for (PeerStats& peer : stats) {
        // The result is kept for each peer, so a reader must look at state_valid before using
        // state.
        peer.state_valid = peerman.FillPeerStateStats(peer.connection.m_id, peer.state);
    }
}

// Borrows the context and looks its parts up anew on each call, so it sees parts that start-up
// adds and shutdown removes.
class NodeImpl final : public interfaces::Node
{
public:
    explicit NodeImpl(NodeContext& context) : m_context{&context} {}

    void initLogOptions() override { InitLogOptions(args()); }
    void initParameterInteraction() override { InitParameterInteraction(args()); }
    bilingual_str getWarnings() override
    {
        // The separator is HTML, for an interface that renders it: warnings A and B come out as
        // A<hr />B.
        return Join(Assert(parts().warnings)->GetMessages(), Untranslated("<hr />"));
    }
    int getExitStatus() override { return parts().exit_status; }
    uint64_t getLogCategoryMask() override { return GlobalLogger().EnabledCategorySet(); }

    // The order matters: the self-checks take the kernel that AppInitKernel has just made, and the
    // interfaces are created only once the data directories are locked. The first failing step
    // returns false, and nothing done before it is undone here.
    bool baseInitialize() override
    {
        if (!AppInitProcessSetup() || !AppInitParameterInteraction(args())) return false;
        AppInitKernel(parts());
        if (!AppInitSelfChecks(*parts().kernel) || !AppInitLockDataDirectories()) return false;
        AppInitCreateInterfaces(parts());
        return true;
    }

    bool appInitMain(interfaces::BlockAndHeaderTipInfo* tip_info) override
    {
        if (AppInitMain(parts(), tip_info)) return true;
        // Recorded in the context so that getExitStatus reports the failure later.
        parts().exit_status = EXIT_FAILURE;
        return false;
    }

    void appShutdown() override { Shutdown(parts()); }

    void startShutdown() override
    {
        // A failed request is only logged; InterruptNode runs either way.
        if (!Assert(parts().shutdown_request)()) LogError("Failed to send shutdown signal");
        InterruptNode(parts());
    }

    bool shutdownRequested() override { return ShutdownRequested(parts()); }
    bool terminationRequested() override { return TerminationRequested(parts()); }

    // Only the command line counts as an override; a value from another source yields false. So
    // does a name that is present with an empty list of values.
    bool isSettingOverridden(const std::string& name) override
    {
        return args().LockSettings([&](const common::Settings& settings) {
            const auto found{settings.command_line_values.find(name)};
            return found != settings.command_line_values.end() && !found->second.empty();
        });
    }

    JsonValue getPersistentSetting(const std::string& name) override { return args().GetPersistentSetting(name); }

    bool updateRwSetting(const std::string& name, const JsonValue& value) override
    {
        // With -nosettings the change lives in memory only, and the caller learns that nothing was saved. A change
        // that an earlier write failed to save stays out of this one.
        return args().UpdateRwSetting(name, [&](common::SettingsValue& setting) {
            setting = value;
            return true;
        });
    }

    void forceSetting(const std::string& name, const JsonValue& value) override
    {
        // Forced values are kept apart from command_line_values, so a setting forced here does not
        // make isSettingOverridden true.
        args().LockSettings(
            [&](common::Settings& settings) { common::SetOrEraseSetting(settings.forced_values, name, value); });
    }

    void resetSettings() override
    {
        // With -nosettings the values are emptied in memory only.
        (void)args().ResetSettingsFile();
    }

    void mapPort(bool enable) override
    {
        // Does nothing, and reports nothing, if the node has no port mapper.
        if (parts().port_mapper) parts().port_mapper->SetPortMappingEnabled(enable);
    }

    std::optional<Proxy> getProxy(Network network) override { return GetProxy(network); }
    size_t getNodeCount(PeerDirection direction) override
    {
        return connman() ? connman()->CountConnections(direction) : 0;
    }

    bool getNodesStats(std::vector<PeerStats>& stats) override
    {
        // Cleared before the first return, so false always comes with an empty list and never with
        // figures from an earlier call.
        stats.clear();
        if (!connman()) return false;
        std::vector<CNodeStats> connections;
        connman()->CollectNodeStats(connections);
        stats.reserve(connections.size());
        for (CNodeStats& connection : connections) {
            // Only the connection part is given; the peer's state is filled in below if that is
            // possible.
            stats.push_back({std::move(connection)});
        }
        if (parts().peerman) FillPeerStatesUnlessBusy(*parts().peerman, stats);
        return true;
    }

    bool getBanned(banmap_t& bans) override
    {
        // Here false leaves the caller's map as it was, unlike getNodesStats, which clears its
        // output first.
        if (!banman()) return false;
        banman()->CopyBanMap(bans);
        return true;
    }

    bool ban(const CNetAddr& address, int64_t seconds_from_now) override
    {
        // False means only that there is no ban manager; the outcome of BanAddress itself is not
        // reported.
        if (!banman()) return false;
        banman()->BanAddress(address, seconds_from_now);
        return true;
    }

    bool unban(const CSubNet& subnet) override
    {
        if (!banman()) return false;
        banman()->UnbanSubnet(subnet);
        return true;
    }

    bool disconnectByAddress(const CNetAddr& address) override
    {
        // False covers both a missing connection manager and a DisconnectNode call that returned
        // false.
        return connman() && connman()->DisconnectNode(address);
    }
    bool disconnectById(NodeId id) override { return connman() && connman()->DisconnectNode(id); }

    std::vector<std::unique_ptr<interfaces::ExternalSigner>> listExternalSigners() override
    {
        const std::string command{GetTextArg(args(), "-signer")};
        // No signer command means no signers, and nothing is enumerated.
        if (command.empty()) return {};
        std::vector<::ExternalSigner> found;
        ::ExternalSigner::Enumerate(command, found, Params().GetChainTypeString());

        std::vector<std::unique_ptr<interfaces::ExternalSigner>> signers;
        signers.reserve(found.size());
        for (::ExternalSigner& signer : found) {
            signers.push_back(std::make_unique<ExternalSignerImpl>(std::move(signer)));
        }
        return signers;
    }

    int64_t getTotalBytesRecv() override { return connman() ? connman()->TotalBytesReceived() : 0; }
    int64_t getTotalBytesSent() override { return connman() ? connman()->TotalBytesSent() : 0; }
    size_t getMempoolSize() override { return mempool() ? mempool()->size() : 0; }
    size_t getMempoolDynamicUsage() override { return mempool() ? mempool()->DynamicMemoryUsage() : 0; }
    // This is the configured limit, not a measurement; getMempoolDynamicUsage gives the figure to
    // compare with it.
    size_t getMempoolMaxUsage() override { return mempool() ? mempool()->m_opts.size_limit_bytes : 0; }

    bool getHeaderTip(int& height, int64_t& block_time) override
    {
        // The lock covers the pointer and both reads, so height and time belong to the same
        // header.
        LOCK(cs_main);
        const CBlockIndex* const header{chainman().m_best_header};
        // The outputs are left untouched when there is no header yet, so they mean something only
        // after true.
        if (!header) return false;
        height = header->nHeight;
        block_time = header->GetBlockTime();
        return true;
    }

    int getNumBlocks() override { return WITH_LOCK(cs_main, return chainman().ActiveHeight()); }

    std::map<CNetAddr, LocalAddressInfo> getNetLocalAddresses() override
    {
        // The table does not come from the connection manager, but it is withheld until there is
        // one.
        if (!connman()) return {};
        return GetLocalAddressTable();
    }

    uint256 getBestBlockHash() override
    {
        const CBlockIndex* const tip{chainman().ActiveTip()};
        // Before there is a tip the genesis block stands in, so the caller gets a real block hash.
        // getLastBlockTime falls back the same way, but as a separate call it may see a newer tip.
        return tip ? tip->GetBlockHash() : chainman().GetParams().GenesisBlock().GetHash();
    }

    int64_t getLastBlockTime() override
    {
        const CBlockIndex* const tip{chainman().ActiveTip()};
        return tip ? tip->GetBlockTime() : chainman().GetParams().GenesisBlock().GetBlockTime();
    }

    double getVerificationProgress() override
    {
        // Held over both calls, so the tip cannot change between being read and being measured.
        LOCK(cs_main);
        return chainman().GuessVerificationProgress(chainman().ActiveTip());
    }

    bool isInitialBlockDownload() override { return chainman().IsInitialBlockDownload(); }
    bool isLoadingBlocks() override { return chainman().m_blockman.IsLoadingBlocks(); }

    void setNetworkActive(bool active) override
    {
        if (connman()) connman()->SetNetworkActive(active);
    }

    // False may also mean that networking has not been set up, not just that it was switched off.
    bool getNetworkActive() override { return connman() && connman()->NetworkActive(); }
    CFeeRate getDustRelayFee() override
    {
        // Without a mempool the built-in default stands in for the configured rate.
        return mempool() ? mempool()->m_opts.dust_fee_rate : CFeeRate{DEFAULT_DUST_RELAY_FEE};
    }
    size_t getDefaultDbCacheSize() override { return DefaultDbCacheSize(); }

    JsonValue executeRpc(const std::string& command, const JsonValue& params, const std::string& uri) override
    {
        JSONRPCRequest request;
        // Command handlers find the node through this pointer, so it must be valid for the whole
        // of Execute.
        request.context = m_context;
        request.method = command;
        request.params = params;
        request.uri = uri;
        return g_rpc_table.Execute(request);
    }

    std::vector<std::string> listRpcCommands() override { return g_rpc_table.ListCommands(); }

    std::optional<Coin> getUnspentOutput(const COutPoint& outpoint) override
    {
        // The coin is looked up in the active chainstate alone: an output spent only by a mempool
        // transaction is still returned, and one created only there is not found.
        LOCK(cs_main);
        return chainman().CurrentChainstate().CoinsTip().GetCoin(outpoint);
    }

    TransactionError broadcastTransaction(CTransactionRef tx, CAmount max_fee, std::string& error) override
    {
        // Not waiting for listeners lets the interface continue at once, so a wallet may learn of
        // the transaction after this returns.
        return BroadcastTransaction(parts(), tx, error, max_fee, BroadcastMethod::MEMPOOL_AND_RELAY,
                                    /*wait_for_listeners=*/false);
    }

    // The loader is null without a wallet, so call this only when one is present.
    interfaces::WalletLoader& walletLoader() override { return *Assert(parts().wallet_loader); }

    std::unique_ptr<Handler> handleInitMessage(std::function<void(const std::string&)> callback) override
    {
        return Subscribe(g_ui_signals.InitMessage, std::move(callback));
    }

    std::unique_ptr<Handler> handleMessageBox(std::function<void(const bilingual_str&, uint32_t)> callback) override
    {
        return Subscribe(g_ui_signals.ThreadSafeMessageBox, std::move(callback));
    }

    std::unique_ptr<Handler> handleQuestion(QuestionCallback callback) override
    {
        return Subscribe(g_ui_signals.ThreadSafeQuestion, std::move(callback));
    }

    std::unique_ptr<Handler> handleShowProgress(ProgressCallback callback) override
    {
        return Subscribe(g_ui_signals.ShowProgress, std::move(callback));
    }

    std::unique_ptr<Handler> handleInitWallet(std::function<void()> callback) override
    {
        return Subscribe(g_ui_signals.InitWallet, std::move(callback));
    }

    std::unique_ptr<Handler> handleNotifyNumConnectionsChanged(std::function<void(int)> callback) override
    {
        return Subscribe(g_ui_signals.NotifyNumConnectionsChanged, std::move(callback));
    }

    std::unique_ptr<Handler> handleNotifyNetworkActiveChanged(std::function<void(bool)> callback) override
    {
        return Subscribe(g_ui_signals.NotifyNetworkActiveChanged, std::move(callback));
    }

    std::unique_ptr<Handler> handleNotifyAlertChanged(std::function<void()> callback) override
    {
        return Subscribe(g_ui_signals.NotifyAlertChanged, std::move(callback));
    }

    std::unique_ptr<Handler> handleBannedListChanged(std::function<void()> callback) override
    {
        return Subscribe(g_ui_signals.BannedListChanged, std::move(callback));
    }

    std::unique_ptr<Handler> handleNotifyBlockTip(BlockTipCallback callback) override
    {
        // The block index entry is reduced to height, time and hash, so the interface receives
        // plain values and no reference into the chainstate. The signal is raised by
        // KernelNotifications::blockTip.
        auto forward{
            [callback = std::move(callback)](SynchronizationState state, const CBlockIndex& tip, double progress) {
                callback(state, BlockTip{tip.nHeight, tip.GetBlockTime(), tip.GetBlockHash()}, progress);
            }};
        return Subscribe(g_ui_signals.NotifyBlockTip, std::move(forward));
    }

    std::unique_ptr<Handler> handleNotifyHeaderTip(HeaderTipCallback callback) override
    {
        auto forward{
            [callback = std::move(callback)](SynchronizationState state, int64_t height, int64_t time, bool presync) {
                // The signal carries no hash, so the BlockTip gets a null one, which the callback
                // must not take for a block's. The height is narrowed to the int that BlockTip
                // holds.
                callback(state, BlockTip{static_cast<int>(height), time, uint256{}}, presync);
            }};
        return Subscribe(g_ui_signals.NotifyHeaderTip, std::move(forward));
    }

    NodeContext* context() override { return m_context; }
    void setContext(NodeContext* context) override { m_context = context; }

private:
    // The one place where a null context is caught; the other accessors go through it.
    NodeContext& parts() const { return *Assert(m_context); }
    ArgsManager& args() const { return *Assert(parts().args); }
    ChainstateManager& chainman() const { return *Assert(parts().chainman); }
    /// These three may be null.
    CConnman* connman() const { return parts().connman.get(); }
    BanMan* banman() const { return parts().banman.get(); }
    CTxMemPool* mempool() const { return parts().mempool.get(); }

    // Not owned. setContext may replace it or set it to null, after which calls that need the node
    // fail the assertion in parts().
    NodeContext* m_context;
};

} // namespace
} // namespace node

std::unique_ptr<interfaces::Node> interfaces::MakeNode(node::NodeContext& context)
{
    // The context is borrowed and must outlive the returned object, unless setContext detaches it
    // first.
    return std::make_unique<node::NodeImpl>(context);
}
