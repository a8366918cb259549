#pragma once

// The inside of the peer manager, for the files of this directory alone. Each family of messages has a file, named at
// the head of its group below.

#include "consensus/validation_state.h"
#include "kernel/cs_main.h"
#include "logging/log.h"
#include "net/connman/connman.h"
#include "net/node.h"
#include "peer/compact_block.h"
#include "peer/messages.h"
#include "peer/peer.h"
#include "peer/peer_manager.h"
#include "peer/versions.h"
#include "primitives/block.h"
#include "primitives/hashers.h"
#include "util/arith_uint256.h"
#include "util/random.h"
#include "util/sync.h"
#include "validation/chainstate_manager.h"

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class BlockPreparer;
class FeeFilterQuantizer;
class PrivateBroadcast;
class TimeOffsets;
class TxReconciliationTracker;
struct PackageMempoolAcceptResult;
struct TxSendRateState;
struct VersionMessage;

namespace node {
class TxDownloadManager;
struct PackageToValidate;
} // namespace node

/// A data member that is neither constant, atomic, guarded nor locked inside belongs to the message thread, and so do
/// the private functions unless they say otherwise.
///
/// The lock order is a peer's `m_getdata_mutex`, `cs_main`, then the others. `cs_main` is never held while a block is
/// handed to validation or read from disk for a peer that asked for it.
class PeerManagerImpl final : public PeerManager
{
public:
    // lifecycle.cpp
    PeerManagerImpl(CConnman& connections, AddrMan& addresses, BanMan* bans, ChainstateManager& chainstates,
                    CTxMemPool& pool, node::Warnings& warnings, const PeerManagerOptions& options);
    ~PeerManagerImpl() override;
    void StartScheduledTasks(CScheduler& scheduler) override;
    void InitializeNode(const CNode& node, ServiceFlags local_services) override;
    void FinalizeNode(const CNode& node) override;

    // queries.cpp
    void RecordBestBlock(int height, std::chrono::seconds time) override;
    void RecordBlockAnnounceTime(NodeId peer_id, int64_t time) override;
    bool FillPeerStateStats(NodeId peer_id, PeerStateStats& stats) const override;
    std::vector<node::OrphanEntry> ListOrphanTransactions() override;
    PeerManagerStatus GetManagerStatus() const override;
    ServiceFlags DesiredServicesFor(ServiceFlags services) const override;
    bool HasAllDesirableServiceFlags(ServiceFlags services) const override;

    // dispatch.cpp
    void MessageReceived(const CNode& node, CNetMessage& message) override;
    bool ProcessMessages(CNode& node, std::atomic<bool>& interrupt) override;

    // send_cycle.cpp
    void SendMessages(CNode& node) override;

    // chain_events.cpp
    void UpdatedBlockTip(const CBlockIndex* new_tip, const CBlockIndex* fork, bool initial_download) override;
    void ActiveTipChange(const CBlockIndex& new_tip, bool initial_download) override;
    void BlockConnected(const kernel::ChainstateRole& role, const std::shared_ptr<const CBlock>& block,
                        const CBlockIndex* entry) override;
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* entry) override;
    void BlockChecked(const std::shared_ptr<const CBlock>& block, const BlockValidationState& state) override;

    // block_announcement.cpp
    void NewPoWValidBlock(const CBlockIndex* entry, const std::shared_ptr<const CBlock>& block) override;

    // block_download.cpp
    util::Expected<void, std::string> FetchBlock(NodeId peer_id, const CBlockIndex& block) override;

    // misbehavior.cpp
    void UnitTestMisbehaving(NodeId peer_id) override;

    // ping.cpp
    void QueuePingsForAll() override;

    // outbound_eviction.cpp
    void CheckForStaleTipAndEvictPeers() override;

    // tx_announcement.cpp
    void AnnounceTransaction(const Wtxid& wtxid) override;

    // private_broadcast_relay.cpp
    std::vector<PrivateBroadcastTxInfo> ListPrivateBroadcasts() const override;
    std::vector<CTransactionRef> CancelPrivateBroadcast(const uint256& id) override;
    node::TransactionError InitiateTxBroadcastPrivate(const CTransactionRef& tx) override;

private:
    using Microseconds = std::chrono::microseconds;
    using BlockList = std::vector<const CBlockIndex*>;

    /// The newest block that built on our tip, in the forms that peers are about to ask for. It never changes.
    struct RecentBlock {
        uint256 hash;
        std::shared_ptr<const CBlock> block;
        CBlockHeaderAndShortTxIDs compact;
        /// Under both kinds of id.
        std::map<GenTxid, CTransactionRef> transactions;
    };

    /// Who gave us a block that validation has yet to judge.
    struct BlockSender {
        NodeId id;
        /// Compact blocks may be passed on before they are validated; full blocks may not.
        bool full_block;
    };

    /// The requests for one block, as one peer sees them.
    struct BlockRequests {
        size_t count{0};
        /// No other peer was asked before this one.
        bool first{true};
        BlockInFlight* own{nullptr};
    };

    /// The work of a peer's low-work chain and, during the first pass over it, its height and time.
    using PresyncStats = std::pair<arith_uint256, std::optional<std::pair<int64_t, uint32_t>>>;

    struct FilterRequest;
    struct MessageRoute;
    struct BlockSearch;
    struct ServableBlock;
    enum class CompactBlockOutcome;

    static constexpr std::chrono::seconds MIN_STALL_TIMEOUT{2};
    /// How long a peer has to answer "getheaders".
    static constexpr std::chrono::seconds HEADERS_RESPONSE_TIME{120};

    template <typename... Fields>
    void Send(CNode& node, const char* type, const Fields&... fields) const
    {
        m_connections.PushMessage(node, MakeMessage(type, fields...));
    }

    // lifecycle.cpp
    void ForgetSyncState(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void VerifyNoPeerStateLeft() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Runs on the scheduler's thread: once large payloads have stopped coming and going, has the allocator give back
    /// the memory that they took.
    void ReleaseFreedMemory();

    // queries.cpp: any thread may call these, except the last.
    /// Null for an unknown peer.
    PeerRef GetPeerRef(NodeId id) const LOCKS_EXCLUDED(m_peers_mutex);
    PeerSyncState* State(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// For a peer that must exist.
    PeerSyncState& StateOf(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    const CBlockIndex* LookupBlock(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Null until a block has built on our tip.
    std::shared_ptr<const RecentBlock> MostRecentBlock() const LOCKS_EXCLUDED(m_recent_block_mutex);
    std::chrono::seconds TargetSpacing() const;
    bool SegwitActiveAt(const CBlockIndex& block) const;
    bool TipIsRecent() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Old blocks off our chain are withheld, since knowing which ones we have would tell us from other nodes.
    bool MayServeBlock(const CBlockIndex& block) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool RefusesTxsFrom(const CNode& node) const;
    /// The work that a chain must claim for its headers to be worth storing. Takes `cs_main`.
    arith_uint256 NearTipWorkThreshold() const;
    void RememberExtraTx(const CTransactionRef& tx);

    // dispatch.cpp
    static const MessageRoute* FindRoute(std::string_view type);
    void ProcessMessage(CNode& node, Peer& peer, ReceivedMessage& message);
    /// Settles at most one of the peer's orphans whose parents have arrived, and returns whether it did.
    bool ProcessOrphanTx(Peer& peer) LOCKS_EXCLUDED(m_download_mutex);
    bool HasOrphanWork(const Peer& peer) LOCKS_EXCLUDED(m_download_mutex);

    // handshake.cpp
    void PushNodeVersion(CNode& node, const Peer& peer);
    void HandleVersion(CNode& node, Peer& peer, ReceivedMessage& message);
    bool CheckVersionAndServices(CNode& node, const VersionMessage& version);
    bool AnswerInboundVersion(CNode& node, const Peer& peer, const VersionMessage& version);
    void RecordVersion(CNode& node, Peer& peer, const VersionMessage& version);
    void OfferFeatures(CNode& node, const Peer& peer);
    void ChooseDownloadPreference(const CNode& node, const Peer& peer);
    void StartOutboundPeer(CNode& node, Peer& peer);
    void HandleVerack(CNode& node, Peer& peer, ReceivedMessage& message);
    std::string FormatNewPeerMessage(const CNode& node) const;
    std::string MappedAsSuffix(const CNode& node) const;

    // negotiation.cpp
    void HandleWtxidRelay(CNode& node, Peer& peer, ReceivedMessage& message);
    void HandleSendAddrV2(CNode& node, Peer& peer, ReceivedMessage& message);
    void HandleFeature(CNode& node, Peer& peer, ReceivedMessage& message);
    void HandleSendTxReconciliation(CNode& node, Peer& peer, ReceivedMessage& message);
    void HandleSendHeaders(CNode& node, Peer& peer, ReceivedMessage& message);
    void HandleSendCompact(CNode& node, Peer& peer, ReceivedMessage& message);

    // tx_filters.cpp
    void HandleFeeFilter(CNode& node, Peer& peer, ReceivedMessage& message);
    void HandleFilterLoad(CNode& node, Peer& peer, ReceivedMessage& message);
    void HandleFilterAdd(CNode& node, Peer& peer, ReceivedMessage& message);
    void HandleFilterClear(CNode& node, Peer& peer, ReceivedMessage& message);
    void HandleMempool(CNode& node, Peer& peer, ReceivedMessage& message);
    /// Installs `filter`, which may be null, and turns relay to the peer on.
    void ReplaceBloomFilter(CNode& node, Peer& peer, std::unique_ptr<CBloomFilter> filter, const std::string& type);
    void MaybeSendFeeFilter(CNode& node, Peer& peer, Microseconds now);

    // send_cycle.cpp
    /// False if the peer has been disconnected.
    bool SendSyncMessages(CNode& node, Peer& peer, Microseconds now) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool IsDownloadCandidate(const CNode& node, const Peer& peer, const PeerSyncState& state) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void RequestTransactions(const Peer& peer, InventoryBatch& requests, Microseconds now)
        LOCKS_EXCLUDED(m_download_mutex);
    void HandleNotFound(CNode& node, Peer& peer, ReceivedMessage& message);

    // misbehavior.cpp: any thread may call the first two.
    /// One offence is enough. The peer's next send cycle acts on it.
    void Misbehaving(Peer& peer, const std::string& reason);
    void MaybePunishNodeForBlock(NodeId id, const BlockValidationState& state, bool via_compact_block,
                                 const std::string& reason = {});
    /// Returns whether the peer has been disconnected.
    bool MaybeDiscourageAndDisconnect(CNode& node, Peer& peer);

    // headers_sync.cpp
    void HandleHeaders(CNode& node, Peer& peer, ReceivedMessage& message);
    void ProcessHeadersMessage(CNode& node, Peer& peer, std::vector<CBlockHeader>&& headers, bool via_compact_block)
        LOCKS_EXCLUDED(cs_main);
    /// The checks that need no block index. A failure is misbehaviour.
    bool CheckHeadersBatch(const CNode& node, Peer& peer, std::span<const CBlockHeader> headers);
    /// Returns the entry of the last header, or null if one was refused.
    const CBlockIndex* StoreHeaders(const CNode& node, std::span<const CBlockHeader> headers, bool via_compact_block)
        LOCKS_EXCLUDED(cs_main);
    bool HeadersReplyMayContinue(const CNode& node, std::span<const CBlockHeader> headers) const;
    void HandleUnconnectingHeaders(CNode& node, Peer& peer, std::span<const CBlockHeader> headers);
    void UpdatePeerStateForReceivedHeaders(CNode& node, const CBlockIndex& last, bool received_new_header,
                                           bool may_have_more_headers) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Does nothing, and returns false, while an earlier request may still be answered.
    bool SendGetHeadersIfDue(CNode& node, const CBlockLocator& locator, Peer& peer);
    void LogBlockHeader(const CBlockIndex& entry, const CNode& node, bool via_compact_block) const;
    void MaybeStartHeadersSync(CNode& node, Peer& peer, PeerSyncState& state, bool download_candidate, Microseconds now)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Returns whether the peer has been disconnected.
    bool EnforceHeadersDeadline(CNode& node, Peer& peer, PeerSyncState& state, Microseconds now)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void MaybeSendSendHeaders(CNode& node, Peer& peer);

    // low_work_sync.cpp
    /// Passes `headers` through the peer's low-work sync, if it has one, and replaces them with those that may now be
    /// stored. True if these have shown their work.
    bool IsContinuationOfLowWorkHeadersSync(Peer& peer, CNode& node, std::vector<CBlockHeader>& headers)
        EXCLUSIVE_LOCKS_REQUIRED(peer.m_low_work_sync_mutex);
    /// True if the chain has too little work to be stored, in which case `headers` have been used up.
    bool TryLowWorkHeadersSync(Peer& peer, CNode& node, const CBlockIndex& chain_start,
                               std::vector<CBlockHeader>& headers) LOCKS_EXCLUDED(peer.m_low_work_sync_mutex);
    void EndLowWorkSync(Peer& peer) EXCLUSIVE_LOCKS_REQUIRED(peer.m_low_work_sync_mutex);
    void RecordPresyncProgress(NodeId id, const HeadersSyncState& sync) LOCKS_EXCLUDED(m_presync_mutex);
    void ReportPresyncProgress() LOCKS_EXCLUDED(m_presync_mutex, cs_main);

    // chain_serving.cpp
    void HandleGetHeaders(CNode& node, Peer& peer, ReceivedMessage& message);
    void SendHeadersFrom(CNode& node, const CBlockIndex* start, const uint256& stop_hash)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void HandleGetBlocks(CNode& node, Peer& peer, ReceivedMessage& message);
    void QueueBlockInventory(Peer& peer, const CBlockIndex* start, const uint256& stop_hash)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // data_serving.cpp
    void HandleGetData(CNode& node, Peer& peer, ReceivedMessage& message);
    /// Serves the transactions at the front of the queue, and at most one block.
    void ServeGetDataQueue(CNode& node, Peer& peer, const std::atomic<bool>& interrupt)
        EXCLUSIVE_LOCKS_REQUIRED(peer.m_getdata_mutex) LOCKS_EXCLUDED(cs_main);
    CTransactionRef FindTxForPeer(const PeerTxRelay& relay, const GenTxid& id) const;
    void ProcessGetBlockData(CNode& node, Peer& peer, const CInv& request) LOCKS_EXCLUDED(cs_main);
    /// Connects a block that we have announced ahead of validation, now that a peer is asking about it.
    void ActivateRecentBlock() LOCKS_EXCLUDED(cs_main);
    std::optional<ServableBlock> AdmitBlockRequest(CNode& node, const Peer& peer, const CInv& request)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// False if the block cannot be read.
    bool SendRequestedBlock(CNode& node, const Peer& peer, const CInv& request, const ServableBlock& servable);
    void SendFilteredBlock(CNode& node, const Peer& peer, const CBlock& block);
    void DisconnectForUnreadableBlock(CNode& node, const CBlockIndex& entry);
    void HandleGetBlockTransactions(CNode& node, Peer& peer, ReceivedMessage& message);
    void SendBlockTransactions(CNode& node, Peer& peer, const CBlock& block, const BlockTransactionsRequest& request);

    // block_announcement.cpp
    void AnnounceBlocks(CNode& node, Peer& peer, PeerSyncState& state, InventoryBatch& inventory)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The blocks of `hashes` that the peer lacks, if they continue a chain that it has; nothing if they do not.
    std::optional<BlockList> FindUnannouncedRun(const PeerSyncState& state, std::span<const uint256> hashes) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// These three are false if the announcement has to be made by inventory.
    bool AnnounceRun(CNode& node, const Peer& peer, PeerSyncState& state, std::span<const uint256> hashes)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool AnnounceByCompactBlock(CNode& node, const CBlockIndex& entry);
    bool AnnounceByHeaders(CNode& node, const BlockList& run);
    void AnnounceByInventory(Peer& peer, const PeerSyncState& state, const uint256& hash)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, peer.m_block_announce_mutex);

    // block_requests.cpp: any thread may call these.
    /// Takes the peer's last unknown block as its best, if that has since reached our index.
    void ResolveUnknownAnnouncement(PeerSyncState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void NoteAnnouncedBlock(NodeId id, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool IsBlockRequested(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool HasOutboundRequestFor(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    BlockRequests RequestsFor(const uint256& hash, NodeId id) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Returns the peer's request for the block, which is added unless there is one.
    BlockInFlight& MarkBlockInFlight(NodeId id, const CBlockIndex& block) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Forgets the request made of one peer, or those made of all.
    void RemoveBlockRequest(const uint256& hash, std::optional<NodeId> from) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // block_download.cpp
    void RequestBlocks(const Peer& peer, PeerSyncState& state, InventoryBatch& requests, Microseconds now)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void FindNextBlocksToDownload(BlockSearch& search) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void TryDownloadingHistoricalBlocks(BlockSearch& search) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Walks from `start` towards the peer's best block. `active_chain` is null for a historical walk.
    void CollectBlocksToFetch(BlockSearch& search, const CBlockIndex& start, int window_end, const CChain* active_chain)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Asks at once for the blocks up to `last`, if they are few and we are at the tip.
    void HeadersDirectFetchBlocks(CNode& node, const Peer& peer, const CBlockIndex& last)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// These two return whether the peer has been disconnected.
    bool DisconnectIfStalling(CNode& node, const PeerSyncState& state, Microseconds now);
    bool DisconnectIfDownloadTimedOut(CNode& node, const PeerSyncState& state, Microseconds now)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void RequestFullBlock(CNode& node, const Peer& peer, const uint256& hash);
    void HandleBlock(CNode& node, Peer& peer, ReceivedMessage& message);
    void SubmitReceivedBlock(CNode& node, const std::shared_ptr<const CBlock>& block, bool full_block,
                             bool force_processing, bool min_work_proven) LOCKS_EXCLUDED(cs_main);

    // compact_relay.cpp
    /// Makes a peer that has given us a new tip one of the few that send us compact blocks unasked. Any thread.
    void MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool SetHighBandwidth(NodeId id, bool wanted);
    void HandleCompactBlock(CNode& node, Peer& peer, ReceivedMessage& message);
    bool ExpectsCompactBlocksFrom(const CNode& node);
    /// Returns the header's entry, or null if there is no more to do.
    const CBlockIndex* AcceptCompactHeader(CNode& node, Peer& peer, const CBlockHeader& header) LOCKS_EXCLUDED(cs_main);
    /// `block` is filled if the outcome says so.
    CompactBlockOutcome WorkOnCompactBlock(CNode& node, Peer& peer, const CBlockHeaderAndShortTxIDs& compact,
                                           const CBlockIndex& entry, CBlock& block) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    CompactBlockOutcome StartReconstruction(CNode& node, Peer& peer, const CBlockHeaderAndShortTxIDs& compact,
                                            const CBlockIndex& entry, const BlockRequests& requests)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void SubmitUnrequestedReconstruction(CNode& node, const std::shared_ptr<const CBlock>& block,
                                         const CBlockIndex& entry) LOCKS_EXCLUDED(cs_main);
    void HandleBlockTransactions(CNode& node, Peer& peer, ReceivedMessage& message);
    /// `read` tells whether the transactions were read whole (READ_OK) or stopped where they could not fill the block
    /// (READ_FAILED).
    void ProcessCompactBlockTxns(CNode& node, Peer& peer, const BlockTransactions& transactions, ReadStatus read)
        LOCKS_EXCLUDED(cs_main);
    /// This peer's block under way, when it awaits the peer's transactions; otherwise null, having said why, and
    /// punished the peer for a second answer.
    PartiallyDownloadedBlock* AwaitedReconstruction(const CNode& node, Peer& peer, const BlockRequests& requests)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// For transactions that do not complete the block that the peer was asked for.
    void RefuseBlockTransactions(Peer& peer, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool FinishReconstruction(CNode& node, Peer& peer, const BlockTransactions& transactions, ReadStatus read,
                              CBlock& block) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // ping.cpp
    void HandlePing(CNode& node, Peer& peer, ReceivedMessage& message);
    void ProcessPong(CNode& node, Peer& peer, ReceivedMessage& message);
    void RecordRoundTrip(CNode& node, NodeClock::duration round_trip);
    void MaybeSendPing(CNode& node, Peer& peer, NodeClock::time_point now);

    // outbound_eviction.cpp: all but the last run on the scheduler's thread.
    bool TipMayBeStale(std::chrono::seconds now) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void EvictExtraOutboundPeers(NodeClock::time_point now) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void EvictExtraBlockRelayPeer(NodeClock::time_point now) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void EvictExtraFullRelayPeer(NodeClock::time_point now) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Disconnects an outbound peer whose chain has stayed behind ours for too long.
    void ConsiderEviction(CNode& node, Peer& peer, PeerSyncState& state, std::chrono::seconds now)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // tx_relay.cpp
    void HandleInv(CNode& node, Peer& peer, ReceivedMessage& message);
    /// Returns whether the block's header is worth asking for.
    bool NoteBlockInv(const CNode& node, const CInv& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void NoteTxInv(Peer& peer, const CInv& entry, Microseconds now) EXCLUSIVE_LOCKS_REQUIRED(m_download_mutex);
    void RequestHeadersForInv(CNode& node, Peer& peer, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void HandleTx(CNode& node, Peer& peer, ReceivedMessage& message);
    /// Returns a package in which a transaction that paid too little may yet be accepted.
    std::optional<node::PackageToValidate> SubmitReceivedTx(CNode& node, const CTransactionRef& tx)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_download_mutex);
    void ForceRelay(const CNode& node, const CTransaction& tx);
    void ProcessValidTx(NodeId id, const CTransactionRef& tx, const std::list<CTransactionRef>& replaced)
        EXCLUSIVE_LOCKS_REQUIRED(m_download_mutex);
    std::optional<node::PackageToValidate> ProcessInvalidTx(NodeId id, const CTransactionRef& tx,
                                                            const TxValidationState& state, bool first_time_failure)
        EXCLUSIVE_LOCKS_REQUIRED(m_download_mutex);
    void EvaluatePackage(const node::PackageToValidate& package) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_download_mutex);
    void HandlePackageOutcome(const node::PackageToValidate& package, const PackageMempoolAcceptResult& result)
        EXCLUSIVE_LOCKS_REQUIRED(m_download_mutex);
    /// Makes room for an inbound peer that relays transactions, or else disconnects it and returns true.
    bool MaybeDisconnectForTxRelayCapacity(CNode& node, std::string_view message_type,
                                           std::optional<NodeId> protected_peer);

    // tx_announcement.cpp
    /// Moves what the rate limits allow from the backlogs to the peers' queues. Any thread.
    void ProcessInvBacklog(NodeClock::time_point now, bool force) LOCKS_EXCLUDED(m_send_rate_mutex);
    std::vector<PeerRef> AllPeers() const LOCKS_EXCLUDED(m_peers_mutex);
    /// Fills in the backlogs and their tokens. Any thread.
    void FillSendRateStatus(PeerManagerStatus& status) const LOCKS_EXCLUDED(m_send_rate_mutex);
    void AnnounceTransactionsTo(CNode& node, Peer& peer, InventoryBatch& inventory, Microseconds now);
    Microseconds NextTrickleTime(const CNode& node, Microseconds now);
    /// Runs on the scheduler's thread, and schedules its own next run.
    void ReattemptInitialBroadcast(CScheduler& scheduler);
    void ScheduleInitialBroadcast(CScheduler& scheduler);

    // addr_relay.cpp
    /// For "addr" and "addrv2".
    void HandleAddr(CNode& node, Peer& peer, ReceivedMessage& message);
    /// False if it was interrupted.
    bool ProcessAddrs(const CNode& node, Peer& peer, std::vector<CAddress>& addresses,
                      const std::atomic<bool>& interrupt);
    /// Whether the address is of any use. An implausible time is replaced.
    bool AdmitAddress(Peer& sender, CAddress& address, NodeSeconds now) const;
    /// Passes a routable address on to one or two peers.
    void RelayAddress(NodeId originator, const CAddress& address, NodeSeconds now) LOCKS_EXCLUDED(m_peers_mutex);
    void QueueAddressForPeer(Peer& peer, const CAddress& address);
    void HandleGetAddr(CNode& node, Peer& peer, ReceivedMessage& message);
    /// False for the kinds of connection that carry no addresses.
    bool EnableAddrRelay(const CNode& node, Peer& peer);
    void SendQueuedAddresses(CNode& node, Peer& peer, Microseconds now);
    void AdvertiseLocalAddress(CNode& node, Peer& peer, bool first_time);
    void SendAddresses(CNode& node, const Peer& peer, const std::vector<CAddress>& addresses);

    // private_broadcast_relay.cpp
    void PushPrivateBroadcastTx(CNode& node);
    void HandlePrivateBroadcastGetData(CNode& node, Peer& peer, std::span<const CInv> requests);
    /// The peer has answered the ping that followed the transaction: confirms the send, and disconnects.
    void ConfirmPrivateBroadcast(CNode& node);
    /// The connection is gone: asks for another if it never got to carry a transaction. Any thread.
    void FinishPrivateBroadcast(const CNode& node);
    /// Runs on the scheduler's thread, and schedules its own next run.
    void ReattemptPrivateBroadcast(CScheduler& scheduler);

    // filter_serving.cpp
    /// Whether the request can be answered. A peer that should have known better is disconnected.
    bool PrepareBlockFilterRequest(CNode& node, const Peer& peer, FilterRequest& request, uint32_t max_blocks);
    void ProcessGetCFilters(CNode& node, Peer& peer, ReceivedMessage& message);
    void ProcessGetCFHeaders(CNode& node, Peer& peer, ReceivedMessage& message);
    void ProcessGetCFCheckPt(CNode& node, Peer& peer, ReceivedMessage& message);

    FastRandomContext m_random;
    /// For the sets that find repeated entries of one "inv".
    const SaltedUint256Hasher m_inv_hasher{};
    const std::unique_ptr<FeeFilterQuantizer> m_feefilter_rounding;

    const CChainParams& m_params;
    CConnman& m_connections;
    AddrMan& m_addresses;
    /// May be null.
    BanMan* const m_bans;
    ChainstateManager& m_chainstates;
    CTxMemPool& m_pool;
    const PeerManagerOptions m_config;

    /// Taken before the mempool's lock.
    Mutex m_download_mutex ACQUIRED_AFTER(cs_main);
    const std::unique_ptr<node::TxDownloadManager> m_tx_downloads PT_GUARDED_BY(m_download_mutex);
    /// Null unless reconciliation is on.
    const std::unique_ptr<TxReconciliationTracker> m_reconciliation;
    const std::unique_ptr<TimeOffsets> m_outbound_offsets;
    const std::unique_ptr<PrivateBroadcast> m_private_broadcast;
    /// Reads "block" messages ahead, on its own thread, while the message thread connects the blocks before them.
    const std::unique_ptr<BlockPreparer> m_block_preparer;
    /// The bytes of payloads received, and of those handled, since `ReleaseFreedMemory` last looked.
    std::atomic<uint64_t> m_payload_bytes{0};
    /// Whether many came since the allocator last gave memory back. Only `ReleaseFreedMemory` touches it.
    bool m_release_due{false};

    /// Taken before the mempool's lock.
    mutable Mutex m_send_rate_mutex;
    const std::unique_ptr<TxSendRateState> m_send_rate PT_GUARDED_BY(m_send_rate_mutex);
    /// Inbound peers with the same network key share a timer, so that more connections do not learn more.
    std::map<uint64_t, Microseconds> m_inbound_inv_schedule;

    mutable Mutex m_peers_mutex ACQUIRED_AFTER(cs_main);
    std::map<NodeId, PeerRef> m_peers GUARDED_BY(m_peers_mutex);
    std::map<NodeId, PeerSyncState> m_sync_states GUARDED_BY(cs_main);

    // How many peers have each property.
    std::atomic<int> m_wtxid_relay_peers{0};
    int m_headers_sync_peers GUARDED_BY(cs_main){0};
    int m_num_preferred_download_peers GUARDED_BY(cs_main){0};
    int m_peers_downloading_from GUARDED_BY(cs_main){0};
    int m_outbound_peers_with_protect_from_disconnect GUARDED_BY(cs_main){0};

    std::atomic<int> m_tip_height{-1};
    /// The tip's own timestamp.
    std::atomic<std::chrono::seconds> m_tip_time{0s};
    /// When a block was last connected; zero until that is known.
    std::atomic<std::chrono::seconds> m_tip_updated_at{0s};
    std::chrono::seconds m_next_stale_check GUARDED_BY(cs_main){0};
    /// The tip has been recent at one of the checks.
    bool m_first_stale_check_done GUARDED_BY(cs_main){false};

    /// The last block whose announcement made us ask a peer for headers ahead of the sync with it.
    uint256 m_inv_headers_trigger_hash;
    Mutex m_presync_mutex;
    std::map<NodeId, PresyncStats> m_presync_stats GUARDED_BY(m_presync_mutex);
    NodeId m_presync_best_peer GUARDED_BY(m_presync_mutex){-1};
    std::atomic<bool> m_presync_signal_pending{false};

    /// From a block's hash to each peer that has been asked for it, in the order of the requests.
    std::multimap<uint256, std::pair<NodeId, std::list<BlockInFlight>::iterator>> mapBlocksInFlight GUARDED_BY(cs_main);
    std::map<uint256, BlockSender> m_block_senders GUARDED_BY(cs_main);
    /// Grows with each peer dropped for stalling, in case it is our own link that is slow, and shrinks with each block.
    std::atomic<std::chrono::seconds> m_stall_timeout{MIN_STALL_TIMEOUT};

    mutable Mutex m_recent_block_mutex;
    std::shared_ptr<const RecentBlock> m_recent_block GUARDED_BY(m_recent_block_mutex);
    /// The highest block that we have announced ahead of validation.
    int m_fast_announce_height GUARDED_BY(cs_main){0};
    /// The peers that we have asked to send compact blocks unasked, the next to be replaced first.
    std::list<NodeId> m_hb_compact_peers GUARDED_BY(cs_main);

    /// A ring of transactions that the mempool refused or replaced, and the place of its next entry.
    std::vector<ExtraTransaction> m_extra_txs;
    size_t m_extra_txs_next{0};
};

/// Logs, as a debug line about the network, a reason whose last field says whom we are disconnecting, and does so.
#define DisconnectWithReason(node, ...)                                                                                \
    do {                                                                                                               \
        LogDebug(QZLog::NET, __VA_ARGS__, (node).DisconnectMessage());                                                 \
        (node).m_disconnect = true;                                                                                    \
    } while (false)
