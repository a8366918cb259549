#pragma once

#include "coins/coin.h"
#include "common/transaction_error.h"
#include "interfaces/tip_info.h"
#include "net/local_addresses.h"
#include "net/node_id.h"
#include "net/node_stats.h"
#include "netbase/ban_entry.h"
#include "netbase/permissions.h"
#include "netbase/proxy.h"
#include "peer/peer_manager.h"
#include "policy/fee_rate.h"
#include "primitives/transaction.h"
#include "util/translation.h"
#include "json/json_value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class SynchronizationState;

namespace node {
struct NodeContext;
} // namespace node

namespace interfaces {

class Handler;
class WalletLoader;

struct BlockTip {
    int block_height;
    int64_t block_time;
    uint256 block_hash;
};

struct PeerStats {
    CNodeStats connection;
    /// False if the node was too busy to tell, or the peer has just gone.
    bool state_valid{false};
    PeerStateStats state{};
};

/// A signing device that the -signer command has found.
class ExternalSigner
{
public:
    virtual ~ExternalSigner() = default;

    /// Its model; empty if it gave none.
    virtual std::string getName() = 0;
};

/// How the graphical program drives and watches the node.
///
/// Until start-up has made the network, the ban list or the mempool, and after shutdown, questions about them get an
/// empty answer and orders fail. Questions about the chain need it to be loaded. No call may overlap `appShutdown`.
class Node
{
public:
    virtual ~Node() = default;

    /// Start-up is these two, then `baseInitialize`, then `appInitMain`. A step that fails has told the user why.
    virtual void initLogOptions() = 0;
    virtual void initParameterInteraction() = 0;
    /// The warnings in force, with a horizontal rule between them.
    virtual bilingual_str getWarnings() = 0;
    virtual int getExitStatus() = 0;
    virtual uint64_t getLogCategoryMask() = 0;
    /// Checks the options and the machine, and locks the directories.
    virtual bool baseInitialize() = 0;
    virtual bool appInitMain(BlockAndHeaderTipInfo* tip_info = nullptr) = 0;
    /// Follows `startShutdown`, and returns when the node has stopped.
    virtual void appShutdown() = 0;
    virtual void startShutdown() = 0;
    virtual bool shutdownRequested() = 0;
    /// Whether that request came from SIGINT or SIGTERM, which end the process whatever it waits for.
    virtual bool terminationRequested() = 0;

    /// Whether the command line gives the setting a value.
    virtual bool isSettingOverridden(const std::string& name) = 0;
    /// The value that it would have without the command line.
    virtual JsonValue getPersistentSetting(const std::string& name) = 0;
    /// Null removes the setting. False if the settings file cannot be written. With -nosettings the change lasts for
    /// this run.
    virtual bool updateRwSetting(const std::string& name, const JsonValue& value) = 0;
    /// Overrides every other source for this run. Null lifts that.
    virtual void forceSetting(const std::string& name, const JsonValue& value) = 0;
    /// Empties the settings file, keeping a backup.
    virtual void resetSettings() = 0;

    virtual void mapPort(bool enable) = 0;
    virtual std::optional<Proxy> getProxy(Network network) = 0;
    virtual size_t getNodeCount(PeerDirection direction) = 0;
    /// Never waits for `cs_main`.
    virtual bool getNodesStats(std::vector<PeerStats>& stats) = 0;
    virtual bool getBanned(banmap_t& bans) = 0;
    virtual bool ban(const CNetAddr& address, int64_t seconds_from_now) = 0;
    /// Also true if the subnet was not banned.
    virtual bool unban(const CSubNet& subnet) = 0;
    /// These two return whether there was such a peer.
    virtual bool disconnectByAddress(const CNetAddr& address) = 0;
    virtual bool disconnectById(NodeId id) = 0;

    /// Runs the -signer command, if there is one. Throws `std::runtime_error` if that fails.
    virtual std::vector<std::unique_ptr<ExternalSigner>> listExternalSigners() = 0;

    virtual int64_t getTotalBytesRecv() = 0;
    virtual int64_t getTotalBytesSent() = 0;
    /// In transactions.
    virtual size_t getMempoolSize() = 0;
    /// These two are in bytes.
    virtual size_t getMempoolDynamicUsage() = 0;
    virtual size_t getMempoolMaxUsage() = 0;

    /// False, leaving the outputs alone, while no header is known.
    virtual bool getHeaderTip(int& height, int64_t& block_time) = 0;
    /// The height of the tip; -1 while the chain is empty.
    virtual int getNumBlocks() = 0;
    virtual std::map<CNetAddr, LocalAddressInfo> getNetLocalAddresses() = 0;
    /// While the chain is empty, these two describe the genesis block.
    virtual uint256 getBestBlockHash() = 0;
    virtual int64_t getLastBlockTime() = 0;
    /// From 0 to 1.
    virtual double getVerificationProgress() = 0;
    virtual bool isInitialBlockDownload() = 0;
    /// Whether blocks are being imported or reindexed.
    virtual bool isLoadingBlocks() = 0;

    virtual void setNetworkActive(bool active) = 0;
    virtual bool getNetworkActive() = 0;
    virtual CFeeRate getDustRelayFee() = 0;
    /// The database cache in bytes that this machine gets when no -dbcache is given.
    virtual size_t getDefaultDbCacheSize() = 0;

    /// Runs a command on the calling thread and returns its result. A failure is thrown as an error object.
    virtual JsonValue executeRpc(const std::string& command, const JsonValue& params, const std::string& uri) = 0;
    virtual std::vector<std::string> listRpcCommands() = 0;

    /// Looks at the chain only, not at the mempool.
    virtual std::optional<Coin> getUnspentOutput(const COutPoint& outpoint) = 0;
    /// Adds it to the mempool and announces it. A `max_fee` that is not positive sets no limit.
    virtual node::TransactionError broadcastTransaction(CTransactionRef tx, CAmount max_fee, std::string& error) = 0;
    /// The wallet must be enabled.
    virtual WalletLoader& walletLoader() = 0;

    /// These subscribe to the signals of `NodeUiSignals`. A callback runs on the thread that emits the signal.
    virtual std::unique_ptr<Handler> handleInitMessage(std::function<void(const std::string& text)> callback) = 0;
    virtual std::unique_ptr<Handler>
    handleMessageBox(std::function<void(const bilingual_str& message, uint32_t style)> callback) = 0;
    using QuestionCallback =
        std::function<bool(const bilingual_str& message, const std::string& noninteractive_message, uint32_t style)>;
    virtual std::unique_ptr<Handler> handleQuestion(QuestionCallback callback) = 0;
    using ProgressCallback = std::function<void(const std::string& title, int percent, bool resume_possible)>;
    virtual std::unique_ptr<Handler> handleShowProgress(ProgressCallback callback) = 0;
    virtual std::unique_ptr<Handler> handleInitWallet(std::function<void()> callback) = 0;
    virtual std::unique_ptr<Handler> handleNotifyNumConnectionsChanged(std::function<void(int count)> callback) = 0;
    virtual std::unique_ptr<Handler> handleNotifyNetworkActiveChanged(std::function<void(bool active)> callback) = 0;
    virtual std::unique_ptr<Handler> handleNotifyAlertChanged(std::function<void()> callback) = 0;
    virtual std::unique_ptr<Handler> handleBannedListChanged(std::function<void()> callback) = 0;
    using BlockTipCallback = std::function<void(SynchronizationState, BlockTip, double verification_progress)>;
    virtual std::unique_ptr<Handler> handleNotifyBlockTip(BlockTipCallback callback) = 0;
    /// The tip's hash is always zero.
    using HeaderTipCallback = std::function<void(SynchronizationState, BlockTip, bool presync)>;
    virtual std::unique_ptr<Handler> handleNotifyHeaderTip(HeaderTipCallback callback) = 0;

    virtual node::NodeContext* context() = 0;
    virtual void setContext(node::NodeContext* context) = 0;
};

/// `context` must outlive the interface, or be replaced.
std::unique_ptr<Node> MakeNode(node::NodeContext& context);

} // namespace interfaces
