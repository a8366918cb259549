// Tells a peer how our chain goes on from the point that it names.

#include "peer/peer_manager_impl.h"

namespace {

constexpr int MAX_GETBLOCKS_RESULTS{500};
/// A pruning node lists only the blocks that it should still have after this time.
constexpr auto PRUNED_SERVING_MARGIN{1h};

/// The payload of "getheaders" and of "getblocks".
struct ChainRequest {
    CBlockLocator locator;
    /// Null to go as far as one answer allows.
    uint256 stop_hash;

    SERIALIZE_FIELDS(locator, stop_hash)

    std::string DescribeStop() const { return stop_hash.IsNull() ? "end" : stop_hash.ToString(); }
};

/// Reads a "getheaders" or "getblocks" request, named by `command`. A locator longer than an honest peer sends ends the
/// connection, and there is no request.
std::optional<ChainRequest> ReadChainRequest(CNode& node, ReceivedMessage& message, const char* command)
{
    ChainRequest request;
    message.payload >> request;
    if (request.locator.vHave.size() > MAX_LOCATOR_SIZE) {
        DisconnectWithReason(node, "%s locator size %lld > %d, %s", command, request.locator.vHave.size(),
                             MAX_LOCATOR_SIZE);
        return std::nullopt;
    }
    return request;
}

/// The first block of our chain that the sender of `locator` lacks; null if it has them all.
const CBlockIndex* FirstBlockAfter(const CBlockLocator& locator, const Chainstate& chainstate)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const CBlockIndex* const fork{chainstate.FindForkInGlobalIndex(locator)};
    return fork ? chainstate.m_chain.Next(fork) : nullptr;
}

} // namespace

void PeerManagerImpl::HandleGetHeaders(CNode& node, Peer&, ReceivedMessage& message)
{
    const std::optional<ChainRequest> request{ReadChainRequest(node, message, "getheaders")};
    if (!request) return;
    if (m_chainstates.m_blockman.IsLoadingBlocks()) {
        // Unanswered, the request would keep the peer from asking again for minutes, even when we announce a block.
        LogDebug(QZLog::NET, "Ignoring getheaders from peer=%d while importing/reindexing; sending empty response",
                 node.m_id);
        m_connections.PushMessage(node, MakeHeadersMessage({}));
        return;
    }

    LOCK(cs_main);
    const CBlockIndex* const tip{m_chainstates.ActiveChain().Tip()};
    if (!tip ||
        (tip->nChainWork < m_chainstates.MinimumChainWork() && !node.HasPermission(NetPermissionFlags::Download))) {
        LogDebug(QZLog::NET,
                 "Ignoring getheaders from peer=%d because active chain has too little work; sending empty response",
                 node.m_id);
        m_connections.PushMessage(node, MakeHeadersMessage({}));
        return;
    }

    const CBlockIndex* start;
    if (request->locator.IsNull()) {
        start = LookupBlock(request->stop_hash);
        if (!start) return;
        if (!MayServeBlock(*start)) {
            LogDebug(QZLog::NET, "%s: ignoring request from peer=%i for old block header that isn't in the main chain",
                     "ProcessMessage", node.m_id);
            return;
        }
    } else {
        start = FirstBlockAfter(request->locator, m_chainstates.CurrentChainstate());
    }
    LogDebug(QZLog::NET, "getheaders %d to %s from peer=%d", start ? start->nHeight : -1, request->DescribeStop(),
             node.m_id);
    SendHeadersFrom(node, start, request->stop_hash);
}

void PeerManagerImpl::SendHeadersFrom(CNode& node, const CBlockIndex* start, const uint256& stop_hash)
{
    const CChain& chain{m_chainstates.ActiveChain()};
    const bool bounded_by_size{node.m_version >= HEADERS_SIZE_LIMIT_VERSION};
    std::vector<CBlockHeader> headers;
    uint64_t size{0};

    const CBlockIndex* entry{start};
    for (; entry; entry = chain.Next(entry)) {
        auto header{entry->GetBlockHeader(m_chainstates.m_blockman)};
        if (!header) {
            LogDebug(QZLog::NET, "%s: ignoring getheaders request that we do not have on disk yet", "ProcessMessage");
            return;
        }
        size += GetSerializeSize(*header);
        headers.push_back(std::move(*header));
        if (headers.size() >= m_config.headers_max_count || entry->GetBlockHash() == stop_hash) break;
        if (bounded_by_size && size >= m_config.headers_target_bytes) break;
    }
    if (bounded_by_size && size > m_config.headers_hard_byte_limit) {
        LogDebug(QZLog::NET, "%s: not pushing 'headers', too large", "ProcessMessage");
        return;
    }

    // This may move the mark back. If the peer could not connect a header sent earlier, it will then hear of it again.
    StateOf(node.m_id).m_best_header_announced = entry ? entry : chain.Tip();
    m_connections.PushMessage(node, MakeHeadersMessage(headers));
}

void PeerManagerImpl::HandleGetBlocks(CNode& node, Peer& peer, ReceivedMessage& message)
{
    const std::optional<ChainRequest> request{ReadChainRequest(node, message, "getblocks")};
    if (!request) return;
    ActivateRecentBlock();

    LOCK(cs_main);
    const CBlockIndex* const start{FirstBlockAfter(request->locator, m_chainstates.CurrentChainstate())};
    LogDebug(QZLog::NET, "getblocks %d to %s limit %d from peer=%d\n", start ? start->nHeight : -1,
             request->DescribeStop(), MAX_GETBLOCKS_RESULTS, node.m_id);
    QueueBlockInventory(peer, start, request->stop_hash);
}

void PeerManagerImpl::QueueBlockInventory(Peer& peer, const CBlockIndex* start, const uint256& stop_hash)
{
    const CChain& chain{m_chainstates.ActiveChain()};
    const bool pruning{m_chainstates.m_blockman.IsPruneMode()};
    const int64_t soon_pruned_height{chain.Height() - (MIN_BLOCKS_TO_KEEP - PRUNED_SERVING_MARGIN / TargetSpacing())};

    LOCK(peer.m_block_announce_mutex);
    int queued{0};
    for (const CBlockIndex* entry{start}; entry; entry = chain.Next(entry)) {
        const uint256 hash{entry->GetBlockHash()};
        if (hash == stop_hash) {
            LogDebug(QZLog::NET, " getblocks stopping at %d %s", entry->nHeight, hash.ToString());
            return;
        }
        if (pruning && (!(entry->nStatus & BLOCK_HAVE_DATA) || entry->nHeight <= soon_pruned_height)) {
            LogDebug(QZLog::NET, " getblocks stopping, pruned or too old block at %d %s\n", entry->nHeight,
                     hash.ToString());
            return;
        }
        peer.m_block_invs_pending.push_back(hash);
        if (++queued == MAX_GETBLOCKS_RESULTS) {
            LogDebug(QZLog::NET, " getblocks stopping at limit %d %s", entry->nHeight, hash.ToString());
            peer.m_inv_continuation_hash = hash;
            return;
        }
    }
}
