// Chooses which blocks to fetch from whom, drops the peers that hold the download up, and takes the blocks in.

#include "peer/block_preparation.h"
#include "peer/peer_manager_impl.h"
#include "validation/block_checks.h"
#include "validation/block_rules.h"

#include <algorithm>

namespace {

/// How far beyond the last block in common we fetch. It bounds the disorder of the block files, which pruning needs.
constexpr int DOWNLOAD_WINDOW{1024};
/// Finding an ancestor costs about as much as following this many links.
constexpr int MIN_WALK_STEP{128};
/// A peer that keeps only recent blocks is asked for none deeper. It leaves room for its tip to move meanwhile.
constexpr int LIMITED_PEER_DEPTH{285};
constexpr std::chrono::seconds MAX_STALL_TIMEOUT{64};
/// A block may take one block interval, and this much more for each other peer that shares our bandwidth.
constexpr double DOWNLOAD_TIMEOUT_PER_PEER{0.5};

/// The blocks from above `from_height` up to `to_height` on the way to `best`, lowest first.
void ListPath(const CBlockIndex& best, int from_height, int to_height, std::vector<const CBlockIndex*>& path)
{
    path.resize(to_height - from_height);
    const CBlockIndex* entry{best.GetAncestor(to_height)};
    for (auto slot{path.rbegin()}; slot != path.rend(); ++slot, entry = entry->pprev)
        *slot = entry;
}

bool LeadsThrough(const CBlockIndex& tip, const CBlockIndex& block)
{
    return tip.GetAncestor(block.nHeight) == &block;
}

} // namespace

/// The choice of blocks to ask one peer for.
struct PeerManagerImpl::BlockSearch {
    int Room() const { return static_cast<int>(budget - blocks.size()); }

    const Peer& peer;
    PeerSyncState& state;
    const size_t budget;
    BlockList blocks{};
    /// The peer whose outstanding block keeps the window from moving, if this one is idle because of it.
    std::optional<NodeId> staller{};
};

void PeerManagerImpl::RequestBlocks(const Peer& peer, PeerSyncState& state, InventoryBatch& requests, Microseconds now)
{
    if (state.m_blocks_in_flight.size() >= MAX_BLOCKS_IN_FLIGHT_PER_PEER) return;
    BlockSearch search{peer, state, MAX_BLOCKS_IN_FLIGHT_PER_PEER - state.m_blocks_in_flight.size()};
    FindNextBlocksToDownload(search);
    TryDownloadingHistoricalBlocks(search);

    for (const CBlockIndex* const block : search.blocks) {
        requests.Add(peer.BlockRequest(block->GetBlockHash()));
        MarkBlockInFlight(peer.m_id, *block);
        LogDebug(QZLog::NET, "Requesting block %s (%d) peer=%d\n", block->GetBlockHash().ToString(), block->nHeight,
                 peer.m_id);
    }

    if (!search.staller || !state.m_blocks_in_flight.empty()) return;
    PeerSyncState& staller{StateOf(*search.staller)};
    if (staller.m_stall_start == 0us) {
        staller.m_stall_start = now;
        LogDebug(QZLog::NET, "Stall started peer=%d\n", *search.staller);
    }
}

void PeerManagerImpl::FindNextBlocksToDownload(BlockSearch& search)
{
    PeerSyncState& state{search.state};
    ResolveUnknownAnnouncement(state);
    const Chainstate& current{m_chainstates.CurrentChainstate()};
    const CBlockIndex* const tip{current.m_chain.Tip()};
    const CBlockIndex* const best{state.m_best_known_block};
    if (!best || best->nChainWork < tip->nChainWork || best->nChainWork < m_chainstates.MinimumChainWork()) return;

    // Without undo data for the blocks below an unconfirmed snapshot, we could not switch to a chain that forks there.
    const CBlockIndex* const snapshot_base{current.SnapshotBase()};
    if (snapshot_base && current.m_assumeutxo == Assumeutxo::ASSUMED && !LeadsThrough(*best, *snapshot_base)) {
        LogDebug(QZLog::NET,
                 "Not downloading blocks from peer=%d, which doesn't have the snapshot block in its best chain.\n",
                 search.peer.m_id);
        return;
    }

    const CBlockIndex* const fork{LastCommonAncestor(best, tip)};
    const CBlockIndex*& common{state.m_last_common_block};
    if (!common || fork->nChainWork > common->nChainWork || !LeadsThrough(*best, *common)) common = fork;
    if (common != best) CollectBlocksToFetch(search, *common, common->nHeight + DOWNLOAD_WINDOW, &current.m_chain);
}

void PeerManagerImpl::TryDownloadingHistoricalBlocks(BlockSearch& search)
{
    if (search.Room() == 0 || search.peer.ServesRecentBlocksOnly()) return;
    const auto range{m_chainstates.GetHistoricalBlockRange()};
    if (!range) return;

    const CBlockIndex& target{*Assert(range->second)};
    const CBlockIndex* const best{search.state.m_best_known_block};
    if (!best || !LeadsThrough(*best, target)) return;
    const CBlockIndex& from{*Assert(LastCommonAncestor(range->first, &target))};
    CollectBlocksToFetch(search, from, std::min(from.nHeight + DOWNLOAD_WINDOW, target.nHeight), nullptr);
}

void PeerManagerImpl::CollectBlocksToFetch(BlockSearch& search, const CBlockIndex& start, int window_end,
                                           const CChain* active_chain)
{
    const Peer& peer{search.peer};
    const CBlockIndex& best{*search.state.m_best_known_block};
    // One block beyond the window tells whether a wider one would have given the peer something to do.
    const int highest{std::min(best.nHeight, window_end + 1)};
    std::optional<NodeId> waiting_for;

    BlockList path;
    for (int height{start.nHeight}; height < highest; height = path.back()->nHeight) {
        ListPath(best, height, std::min(highest, height + std::max(search.Room(), MIN_WALK_STEP)), path);
        for (const CBlockIndex* const block : path) {
            if (!block->IsValid(BLOCK_VALID_TREE) || (SegwitActiveAt(*block) && !peer.ServesWitnesses())) return;

            if ((block->nStatus & BLOCK_HAVE_DATA) || (active_chain && active_chain->Contains(block))) {
                if (active_chain && block->HaveNumChainTxs()) search.state.m_last_common_block = block;
            } else if (IsBlockRequested(*block->phashBlock)) {
                if (!waiting_for) waiting_for = mapBlocksInFlight.lower_bound(*block->phashBlock)->second.first;
            } else if (block->nHeight > window_end) {
                if (active_chain && search.blocks.empty() && waiting_for != peer.m_id) search.staller = waiting_for;
                return;
            } else if (!peer.ServesRecentBlocksOnly() || best.nHeight - block->nHeight <= LIMITED_PEER_DEPTH) {
                search.blocks.push_back(block);
                if (search.Room() == 0) return;
            }
        }
    }
}

void PeerManagerImpl::HeadersDirectFetchBlocks(CNode& node, const Peer& peer, const CBlockIndex& last)
{
    const CChain& chain{m_chainstates.ActiveChain()};
    if (!TipIsRecent() || !last.IsValid(BLOCK_VALID_TREE) || last.nChainWork < chain.Tip()->nChainWork) return;

    BlockList wanted;
    const CBlockIndex* walk{&last};
    for (; !chain.Contains(walk) && wanted.size() <= MAX_BLOCKS_IN_FLIGHT_PER_PEER; walk = walk->pprev) {
        if (!(walk->nStatus & BLOCK_HAVE_DATA) && !IsBlockRequested(walk->GetBlockHash()) &&
            (!SegwitActiveAt(*walk) || peer.ServesWitnesses())) {
            wanted.push_back(walk);
        }
    }
    if (!chain.Contains(walk)) {
        LogDebug(QZLog::NET, "Large reorg, won't direct fetch to %s (%d)", last.GetBlockHash().ToString(),
                 last.nHeight);
        return;
    }

    const PeerSyncState& state{StateOf(node.m_id)};
    std::vector<CInv> requests;
    for (; !wanted.empty() && state.m_blocks_in_flight.size() < MAX_BLOCKS_IN_FLIGHT_PER_PEER; wanted.pop_back()) {
        requests.push_back(peer.BlockRequest(wanted.back()->GetBlockHash()));
        MarkBlockInFlight(node.m_id, *wanted.back());
        LogDebug(QZLog::NET, "Requesting block %s from peer=%d", requests.back().hash.ToString(), node.m_id);
    }
    if (requests.empty()) return;

    if (requests.size() > 1) {
        LogDebug(QZLog::NET, "Downloading blocks toward %s (%d) via headers direct fetch",
                 last.GetBlockHash().ToString(), last.nHeight);
    } else if (!m_config.blocks_only && state.m_sends_compact && mapBlocksInFlight.size() == 1 &&
               last.pprev->IsValid(BLOCK_VALID_CHAIN)) {
        // It is the very next block, so our mempool should hold most of it.
        requests.front().type = INV_CMPCT_BLOCK;
    }
    Send(node, NetMsgType::GETDATA, requests);
}

bool PeerManagerImpl::DisconnectIfStalling(CNode& node, const PeerSyncState& state, Microseconds now)
{
    std::chrono::seconds timeout{m_stall_timeout.load()};
    if (state.m_stall_start == 0us || state.m_stall_start >= now - timeout) return false;

    LogInfo("Peer is stalling block download, %s", node.DisconnectMessage());
    node.m_disconnect = true;
    const std::chrono::seconds raised{std::min(2 * timeout, MAX_STALL_TIMEOUT)};
    if (raised != timeout && m_stall_timeout.compare_exchange_strong(timeout, raised)) {
        LogDebug(QZLog::NET, "Increased stalling timeout temporarily to %d seconds\n", raised.count());
    }
    return true;
}

bool PeerManagerImpl::DisconnectIfDownloadTimedOut(CNode& node, const PeerSyncState& state, Microseconds now)
{
    if (state.m_blocks_in_flight.empty()) return false;
    const double intervals{1 + DOWNLOAD_TIMEOUT_PER_PEER * (m_peers_downloading_from - 1)};
    if (now - state.m_download_start <= TargetSpacing() * intervals) return false;

    LogInfo("Timeout downloading block %s, %s", state.m_blocks_in_flight.front().block->GetBlockHash().ToString(),
            node.DisconnectMessage());
    node.m_disconnect = true;
    return true;
}

void PeerManagerImpl::HandleBlock(CNode& node, Peer& peer, ReceivedMessage& message)
{
    if (m_chainstates.m_blockman.IsLoadingBlocks()) {
        LogDebug(QZLog::NET, "Unexpected block message received from peer %d\n", node.m_id);
        return;
    }

    // A block read ahead has been through no more than the checks that mark their successes on it, so from here on it
    // meets every check, in the same order, as one read now.
    std::optional<BlockReading> reading;
    if (message.work) reading = static_cast<PreparedBlock*>(message.work)->TakeReading();
    if (!reading) reading = ReadReceivedBlock(std::span{message.payload.data(), message.payload.size()});
    if (reading->failure) std::rethrow_exception(reading->failure);
    const std::shared_ptr<CBlock> block{std::move(reading->block)};
    const uint256 hash{block->GetHash()};
    LogDebug(QZLog::NET, "received block %s peer=%d\n", hash.ToString(), node.m_id);

    // No block so large can be valid, whatever the rest of it holds. The rest is unread, so nothing is known against
    // its header: only the sender answers for it, as for a whole block that fails its checks.
    if (!reading->refusal.IsValid()) {
        WITH_LOCK(cs_main, RemoveBlockRequest(hash, node.m_id));
        MaybePunishNodeForBlock(node.m_id, reading->refusal, /*via_compact_block=*/false);
        return;
    }

    // Caught this early, a forged body cannot disturb the requests for the true one that other peers are serving.
    const CBlockIndex* const parent{WITH_LOCK(cs_main, return LookupBlock(block->hashPrevBlock))};
    if (parent && IsBlockMutated(*block, BuriedDeploymentActiveAfter(parent, m_params.GetConsensus(),
                                                                     Consensus::DEPLOYMENT_SEGWIT))) {
        LogDebug(QZLog::NET, "Received mutated block from peer=%d\n", node.m_id);
        Misbehaving(peer, "mutated block");
        WITH_LOCK(cs_main, RemoveBlockRequest(hash, node.m_id));
        return;
    }

    bool requested;
    bool min_work_proven;
    {
        LOCK(cs_main);
        requested = IsBlockRequested(hash);
        RemoveBlockRequest(hash, node.m_id);
        min_work_proven = parent && parent->nChainWork + GetBitsProof(block->nBits) >= NearTipWorkThreshold();
    }
    SubmitReceivedBlock(node, block, /*full_block=*/true, requested, min_work_proven);
}

void PeerManagerImpl::SubmitReceivedBlock(CNode& node, const std::shared_ptr<const CBlock>& block, bool full_block,
                                          bool force_processing, bool min_work_proven)
{
    // The first peer to bring a block answers for it until it is checked; a later copy, from anyone, neither takes
    // that over nor clears it.
    const uint256 hash{block->GetHash()};
    const BlockSender sender{node.m_id, full_block};
    const bool recorded{WITH_LOCK(cs_main, return m_block_senders.try_emplace(hash, sender).second)};
    bool is_new{false};
    // Nobody waits for the answer, so the block's bytes may reach its file while it connects.
    m_chainstates.ProcessNewBlock(block, force_processing, min_work_proven, &is_new, /*write_behind=*/true);

    LOCK(cs_main);
    if (is_new) {
        node.m_last_block_time = NowSeconds().time_since_epoch();
        RemoveBlockRequest(hash, std::nullopt);
    } else if (recorded) {
        m_block_senders.erase(hash);
    }
}

util::Expected<void, std::string> PeerManagerImpl::FetchBlock(NodeId peer_id, const CBlockIndex& block)
{
    if (m_chainstates.m_blockman.IsLoadingBlocks()) return util::Unexpected{"Loading blocks ..."};

    LOCK(cs_main);
    const PeerRef peer{GetPeerRef(peer_id)};
    if (!peer) return util::Unexpected{"Peer does not exist"};
    if (!peer->ServesWitnesses()) return util::Unexpected{"Pre-SegWit peer"};

    // The answer needs `cs_main` too, so it cannot overtake the bookkeeping.
    const uint256 hash{block.GetBlockHash()};
    const bool sent{m_connections.ApplyToNode(peer_id, [&](CNode& node) {
        RequestFullBlock(node, *peer, hash);
        return true;
    })};
    if (!sent) return util::Unexpected{"Peer not fully connected"};

    RemoveBlockRequest(hash, std::nullopt);
    MarkBlockInFlight(peer_id, block);
    LogDebug(QZLog::NET, "Requesting block %s from peer=%d\n", hash.ToString(), peer_id);
    return {};
}

void PeerManagerImpl::RequestFullBlock(CNode& node, const Peer& peer, const uint256& hash)
{
    Send(node, NetMsgType::GETDATA, std::vector{peer.BlockRequest(hash)});
}
