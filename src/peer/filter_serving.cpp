// Serving block filters, their headers and the checkpoints of those to light clients.

#include "coins/block_filter.h"
#include "interfaces/filter_source.h"
#include "peer/peer_manager_impl.h"

#include <limits>

namespace {

// Counts blocks with both ends included: heights 0 to 999 are 1000 blocks and allowed, while 0 to
// 1000 are one too many.
constexpr uint32_t MAX_GETCFILTERS_SIZE{1000};
constexpr uint32_t MAX_GETCFHEADERS_SIZE{2000};
constexpr int CHECKPOINT_INTERVAL{1000};

} // namespace

/// A request for something about the filters of the blocks from a height up to a stop block.
struct PeerManagerImpl::FilterRequest {
    uint8_t type{0};
    uint32_t start_height{0};
    uint256 stop_hash;

    /// These two are set by `PrepareBlockFilterRequest`.
    const CBlockIndex* stop{nullptr};
    const interfaces::FilterSource* source{nullptr};

    std::string TypeName() const { return BlockFilterTypeName(BlockFilterType{type}); }

    // Needs `stop` and `source` set, and a height from 0 up to that of `stop`. Walking back from
    // `stop` instead of using the active chain finds the right block even when `stop` is on
    // another branch.
    bool FetchHeaderAt(int height, uint256& header) const
    {
        const CBlockIndex& block{*stop->GetAncestor(height)};
        if (source->LookupFilterHeader(block, header)) return true;
        LogDebug(QZLog::NET, "Failed to find block filter header in index: filter_type=%s, block_hash=%s", TypeName(),
                 block.GetBlockHash().ToString());
        return false;
    }
};

// True means that `stop` and `source` are set and that the range holds between 1 and `max_blocks`
// blocks. A request that breaks the rules costs the peer its connection; a missing filter index
// only leaves it unanswered.
bool PeerManagerImpl::PrepareBlockFilterRequest(CNode& node, const Peer& peer, FilterRequest& request,
                                                uint32_t max_blocks)
{
    const BlockFilterType type{request.type};
    if (type != BlockFilterType::BASIC || !(peer.m_local_services & NODE_COMPACT_FILTERS)) {
        DisconnectWithReason(node, "peer requested unsupported block filter type: %d, %s", int{request.type});
        return false;
    }
    {
        LOCK(cs_main);
        request.stop = LookupBlock(request.stop_hash);
        if (!request.stop || !MayServeBlock(*request.stop)) {
            DisconnectWithReason(node, "peer requested invalid block hash: %s, %s", request.stop_hash.ToString());
            return false;
        }
    }

    const auto stop_height{static_cast<uint32_t>(request.stop->nHeight)};
    // Has to come before the count below, whose unsigned arithmetic would wrap: from 5 to 4 it
    // gives 4 - 5 + 1 = 0 blocks, which passes any limit.
    if (request.start_height > stop_height) {
        DisconnectWithReason(node,
                             "peer sent invalid getcfilters/getcfheaders with start height %d and stop height %d, %s",
                             request.start_height, stop_height);
        return false;
    }
    if (const uint32_t blocks{stop_height - request.start_height + 1}; blocks > max_blocks) {
        DisconnectWithReason(node, "peer requested too many cfilters/cfheaders: %d / %d, %s", blocks, max_blocks);
        return false;
    }

    if (m_config.find_filter_source) request.source = m_config.find_filter_source(type);
    if (!request.source) LogDebug(QZLog::NET, "Filter index for supported type %s not found", request.TypeName());
    return request.source != nullptr;
}

void PeerManagerImpl::ProcessGetCFilters(CNode& node, Peer& peer, ReceivedMessage& message)
{
    FilterRequest request;
    message.payload >> request.type >> request.start_height >> request.stop_hash;
    if (!PrepareBlockFilterRequest(node, peer, request, MAX_GETCFILTERS_SIZE)) return;

    std::vector<BlockFilter> filters;
    // If the lookup fails, the request is dropped without an answer and the peer stays connected.
    // Nothing is sent before the whole range has been found.
    if (!request.source->LookupFilterRange(static_cast<int>(request.start_height), *request.stop, filters)) {
        LogDebug(QZLog::NET, "Failed to find block filter in index: filter_type=%s, start_height=%d, stop_hash=%s",
                 request.TypeName(), request.start_height, request.stop_hash.ToString());
        return;
    }
    for (const BlockFilter& filter : filters)
        Send(node, NetMsgType::CFILTER, filter);
}

void PeerManagerImpl::ProcessGetCFHeaders(CNode& node, Peer& peer, ReceivedMessage& message)
{
    FilterRequest request;
    message.payload >> request.type >> request.start_height >> request.stop_hash;
    if (!PrepareBlockFilterRequest(node, peer, request, MAX_GETCFHEADERS_SIZE)) return;

    const auto start_height{static_cast<int>(request.start_height)};
    uint256 previous_header;
    // The header just before the range lets the client chain the hashes onto it. Height 0 has no
    // predecessor, so `previous_header` then goes out with its initial value.
    if (start_height > 0 && !request.FetchHeaderAt(start_height - 1, previous_header)) return;

    std::vector<uint256> hashes;
    if (!request.source->LookupFilterHashRange(start_height, *request.stop, hashes)) {
        LogDebug(QZLog::NET,
                 "Failed to find block filter hashes in index: filter_type=%s, start_height=%d, stop_hash=%s",
                 request.TypeName(), start_height, request.stop_hash.ToString());
        return;
    }
    Send(node, NetMsgType::CFHEADERS, request.type, request.stop_hash, previous_header, hashes);
}

void PeerManagerImpl::ProcessGetCFCheckPt(CNode& node, Peer& peer, ReceivedMessage& message)
{
    FilterRequest request;
    message.payload >> request.type >> request.stop_hash;
    // This message carries no start height, so it stays 0 and the count is the stop height plus 1.
    // The limit is the largest `uint32_t`, so it never refuses a request here.
    if (!PrepareBlockFilterRequest(node, peer, request, std::numeric_limits<uint32_t>::max())) return;

    // Highest first: if the index is behind, that is the one missing.
    const int count{request.stop->nHeight / CHECKPOINT_INTERVAL};
    // For a stop height of 2500 the count is 2: `headers[1]` is filled from height 2000, then
    // `headers[0]` from height 1000. Below height 1000 the list is empty and is sent that way.
    std::vector<uint256> headers(count);
    for (int checkpoint{count}; checkpoint > 0; --checkpoint) {
        if (!request.FetchHeaderAt(checkpoint * CHECKPOINT_INTERVAL, headers[checkpoint - 1])) return;
    }
    Send(node, NetMsgType::CFCHECKPT, request.type, request.stop_hash, headers);
}
