#pragma once

#include "fees/estimate.h"
#include "interfaces/broadcast_method.h"
#include "interfaces/found_block.h"
#include "kernel/block_info.h"
#include "kernel/chainstate_role.h"
#include "kernel/mempool_events.h"
#include "policy/fee_rate.h"
#include "primitives/block_filter_type.h"
#include "primitives/gcs_filter.h"
#include "primitives/transaction.h"
#include "util/result.h"
#include "util/translation.h"
#include "json/json_value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Coin;
struct CRPCCommand;
struct JSONRPCRequest;
enum class RBFTransactionState;

namespace node {
struct NodeContext;
} // namespace node

namespace interfaces {

class Handler;

/// What is to happen after a read-write setting has been changed.
enum class SettingsAction {
    WRITE,
    SKIP_WRITE,
};

/// Changes a setting, which is null when absent and is removed when left null. No result reports a failure.
using SettingsUpdate = std::function<std::optional<SettingsAction>(JsonValue&)>;

/// The node as wallets and indexes see it. Any thread may call any member; each takes the locks that it needs, so the
/// chain may move between two calls. The node's mempool and fee estimator may be absent: the answers are then those
/// of an empty pool with default options.
class Chain
{
public:
    /// A client's ear for validation events. They arrive one at a time and in order, on a thread of the client's own.
    class Notifications
    {
    public:
        virtual ~Notifications() = default;

        virtual void transactionAddedToMempool(const CTransactionRef&) {}
        /// For every reason but confirmation in a block.
        virtual void transactionRemovedFromMempool(const CTransactionRef&, MemPoolRemovalReason) {}
        /// The block comes with its data, which is valid during the call.
        virtual void blockConnected(const kernel::ChainstateRole&, const BlockInfo&) {}
        virtual void blockDisconnected(const BlockInfo&) {}
        virtual void updatedBlockTip() {}
        virtual void chainStateFlushed(const kernel::ChainstateRole&, const CBlockLocator&) {}
        /// A snapshot has made `base` the tip, which comes without data: the client has been given none of the blocks
        /// between its last one and the base, and those that the node lacks come later with the background role.
        virtual void snapshotActivated(const BlockInfo& /*base*/) {}
    };

    virtual ~Chain() = default;

    /// That of the active chain's tip; nothing while it is empty.
    virtual std::optional<int> getHeight() = 0;
    /// Zero for a height that the active chain does not have.
    virtual uint256 getBlockHash(int height) = 0;
    virtual bool haveBlockOnDisk(int height) = 0;
    /// The height at which the locator's chain leaves the active one.
    virtual std::optional<int> findLocatorFork(const CBlockLocator& locator) = 0;

    virtual bool hasBlockFilterIndex(BlockFilterType type) = 0;
    /// Nothing if the block's filter is not available.
    virtual std::optional<bool> blockFilterMatchesAny(BlockFilterType type, const uint256& block_hash,
                                                      const GCSFilter::ElementSet& elements) = 0;

    /// These four fill the request and return true if there is such a block.
    virtual bool findBlock(const uint256& hash, const FoundBlock& block = {}) = 0;
    /// The first block of the active chain from `min_height` on by which the chain has seen `min_time`.
    virtual bool findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height, const FoundBlock& block = {}) = 0;
    /// A block counts as its own ancestor.
    virtual bool findAncestorByHeight(const uint256& block_hash, int ancestor_height,
                                      const FoundBlock& ancestor = {}) = 0;
    virtual bool findAncestorByHash(const uint256& block_hash, const uint256& ancestor_hash,
                                    const FoundBlock& ancestor = {}) = 0;
    /// Fills each request that it can, and returns whether that was all three.
    virtual bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2,
                                    const FoundBlock& ancestor = {}, const FoundBlock& block1 = {},
                                    const FoundBlock& block2 = {}) = 0;

    /// Sets each coin to what the mempool, which must exist, or the chain has at its outpoint, or to an empty one.
    virtual void findCoins(std::map<COutPoint, Coin>& coins) = 0;
    /// The share of all transactions to date that lie up to this block.
    virtual double guessVerificationProgress(const uint256& block_hash) = 0;
    /// Whether the block and its ancestors are on disk, as far as they lie within the two heights.
    virtual bool hasBlocks(const uint256& block_hash, int min_height = 0, std::optional<int> max_height = {}) = 0;

    virtual RBFTransactionState isRBFOptIn(const CTransaction& tx) = 0;
    virtual bool isInMempool(const Txid& txid) = 0;
    virtual bool hasDescendantsInMempool(const Txid& txid) = 0;
    /// A `max_fee` that is not positive sets no limit. It does not wait for the events that it causes. With
    /// `announce_pooled`, one that the mempool holds already and that is to be relayed is announced until a peer asks
    /// for it, as a new one is; otherwise the node's own account of whether a peer has taken it stands.
    virtual bool broadcastTransaction(const CTransactionRef& tx, CAmount max_fee, node::BroadcastMethod method,
                                      std::string& error, bool announce_pooled) = 0;
    /// The transaction counts among its ancestors. If it is not in the mempool both counts become 0, and the optional
    /// outputs are left alone.
    virtual void getTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& cluster_count,
                                        size_t* ancestor_vsize = nullptr, CAmount* ancestor_fees = nullptr) = 0;
    /// For each outpoint alone, the fee that lifts its unconfirmed ancestors to `target`. An outpoint whose own cluster
    /// is too large to work it out is missing from the map.
    virtual std::map<COutPoint, CAmount> calculateIndividualBumpFees(const std::vector<COutPoint>& outpoints,
                                                                     const CFeeRate& target) = 0;
    /// The same for all together, counting a shared ancestor once. Nothing if there are too many to work it out.
    virtual std::optional<CAmount> calculateCombinedBumpFee(const std::vector<COutPoint>& outpoints,
                                                            const CFeeRate& target) = 0;
    /// The limits that guide the choice of coins.
    virtual void getPackageLimits(uint32_t& ancestor_limit, uint32_t& descendant_limit) = 0;
    /// Whether `tx` could join the mempool without making its cluster too large.
    virtual util::Result<void> checkChainLimits(const CTransactionRef& tx) = 0;

    /// All zero without an estimator.
    virtual FeeRateEstimate estimateSmartFee(int target, bool conservative) = 0;
    /// The highest target that can be asked for; 0 without an estimator.
    virtual uint32_t estimateMaxBlocks() = 0;
    /// What a transaction must pay to enter a mempool that has been full.
    virtual CFeeRate mempoolMinFee() = 0;
    virtual CFeeRate relayMinFee() = 0;
    virtual CFeeRate relayIncrementalFee() = 0;
    virtual CFeeRate relayDustFee() = 0;

    virtual bool havePruned() = 0;
    /// Whether a block of the active chain from `min_height` to `max_height` was on disk once and has been pruned, as
    /// a block under a snapshot that the node has yet to download never was.
    virtual bool havePrunedBlocks(int min_height, int max_height) = 0;
    /// The highest block of the active chain whose data is gone; nothing if there is none.
    virtual std::optional<int> getPruneHeight() = 0;
    /// False while blocks are being imported or the node is catching up.
    virtual bool isReadyToBroadcast() = 0;
    /// As `isReadyToBroadcast`, and false too while the node knows of headers beyond its tip whose blocks it has still
    /// to connect.
    virtual bool isCaughtUp() = 0;
    virtual bool isInitialBlockDownload() = 0;
    virtual bool shutdownRequested() = 0;
    /// Waits until the start has tried to fill the mempool from its file, every transaction that it took queued for
    /// the clients, or until a stop is asked for. Returns at once where there is no mempool, and where the start
    /// rebuilds the chain, imports blocks or connects blocks stored beyond the tip first, which may take hours.
    virtual void waitForMempoolRestore() = 0;

    /// These reach the user interface.
    virtual void initMessage(const std::string& message) = 0;
    virtual void initWarning(const bilingual_str& message) = 0;
    /// Warnings of one cause, shown together and logged one a line.
    virtual void initWarningLines(const std::vector<bilingual_str>& lines) = 0;
    virtual void initError(const bilingual_str& message) = 0;
    /// Stops the node in order, for an error of a client that it cannot go on from: the message goes to the log and
    /// the user, and the node exits with a failing status. The caller goes on, and must not count on what follows.
    virtual void fatalError(const bilingual_str& message) = 0;
    virtual void showProgress(const std::string& title, int percent, bool resume_possible) = 0;

    /// Keeps `client` alive for as long as an event can reach it, which may be a little longer than the handler lives.
    /// The events reach it in their order on a thread of its own, so that a client that waits holds up no other; while
    /// one has many events waiting for it, the chain waits for it.
    [[nodiscard]] virtual std::unique_ptr<Handler> handleNotifications(std::shared_ptr<Notifications> client) = 0;
    /// Returns at once if `old_tip` is still the tip, and otherwise does what `waitForClientNotifications` does.
    virtual void waitForNotificationsIfTipChanged(const uint256& old_tip, const Notifications& client) = 0;
    /// Waits until the events queued so far have been delivered to every client. Never call it from one of them.
    virtual void waitForNotifications() = 0;
    /// Waits until the events queued so far have been delivered to `client`, whatever the others have still to take.
    /// After the client's handler is disconnected, it waits for the event that may still be reaching it. For a client
    /// that this chain did not attach, it does what `waitForNotifications` does.
    virtual void waitForClientNotifications(const Notifications& client) = 0;
    /// Does what `waitForClientNotifications` does while events wait to be delivered to `client`, and returns at once
    /// when none does.
    virtual void waitForNotificationsIfQueued(const Notifications& client) = 0;

    /// Offers a command, before the RPC server starts. `command` must outlive the handler. If it finds no wallet, the
    /// next command of the same name gets the request.
    [[nodiscard]] virtual std::unique_ptr<Handler> handleRpc(const CRPCCommand& command) = 0;
    /// Whether -deprecatedrpc names it.
    virtual bool rpcEnableDeprecated(const std::string& method) = 0;

    /// The value of an option, and all its values, from whatever source.
    virtual JsonValue getSetting(const std::string& name) = 0;
    virtual std::vector<JsonValue> getSettingsList(const std::string& name) = 0;
    /// Null if the settings file does not have it.
    virtual JsonValue getRwSetting(const std::string& name) = 0;
    /// `update` runs under the lock of the settings. False if it fails, or if the file should be written and is not.
    virtual bool updateRwSetting(const std::string& name, const SettingsUpdate& update) = 0;
    virtual bool overwriteRwSetting(const std::string& name, JsonValue value,
                                    SettingsAction action = SettingsAction::WRITE) = 0;
    virtual bool deleteRwSettings(const std::string& name, SettingsAction action = SettingsAction::WRITE) = 0;

    /// Reports every transaction of the mempool as added, parents first. It does so on the calling thread, holding
    /// `cs_main` and the pool's lock.
    virtual void requestMempoolTransactions(Notifications& client) = 0;

    /// Whether the active chain was loaded from a snapshot.
    virtual bool hasAssumedValidChain() = 0;

    /// Describes the block to merge-mine that pays to `payout_script`, as the node's merged-mining commands do, and
    /// throws their errors. Only a node in this process can build one; any other chain throws `std::runtime_error`.
    virtual JsonValue createAuxBlock(const JSONRPCRequest& request, const CScript& payout_script);
    /// Attaches the proof to a block handed out before, and returns whether validation accepted the two.
    virtual bool submitAuxBlock(const JSONRPCRequest& request, std::string_view hash_hex, std::string_view auxpow_hex);

    /// Null unless the node is in this process.
    virtual node::NodeContext* context() { return nullptr; }
};

/// `node` must outlive the interface. Its parts are looked up at each call, so they need not exist yet.
std::unique_ptr<Chain> MakeChain(node::NodeContext& node);

} // namespace interfaces
