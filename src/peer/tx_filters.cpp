// The messages by which either side narrows or widens what it hears of transactions.

#include "fees/fee_filter.h"
#include "mempool/mempool.h"
#include "peer/bloom.h"
#include "peer/peer_manager_impl.h"
#include "policy/fee_rate.h"
#include "script/script.h"

#include <algorithm>

namespace {

// These handlers take a peer's fee filter, its bloom filter messages and its mempool request, and
// send our own fee filter in return. What a peer asks for is stored in its relay state, where it
// exists, each part under its own mutex where one is taken. Loading and clearing a bloom filter
// share one path, which also turns transaction relay on and may cost the node its connection. The
// sending side keeps per peer the last filter sent and the time of the next, so it can be called
// often and sends seldom.
constexpr std::chrono::microseconds MEAN_FEEFILTER_INTERVAL{10min};
/// A filter that has changed a lot is sent within this time.
constexpr std::chrono::microseconds MAX_FEEFILTER_CHANGE_DELAY{5min};

bool OffersBloom(const Peer& peer)
{
    return (peer.m_local_services & NODE_BLOOM) != 0;
}

/// False if the peer could have a filter, but has not loaded one.
bool AddToBloomFilter(const Peer& peer, std::span<const unsigned char> element)
{
    PeerTxRelay* const relay{peer.RelayState()};
    // The element is dropped but counts as added, so `HandleFilterAdd` does not punish a peer that
    // has no relay state.
    if (!relay) return true;
    LOCK(relay->m_filter_mutex);
    if (!relay->m_bloom) return false;
    relay->m_bloom->insert(element);
    return true;
}

// Integer division sets the bounds: with 1000 before, 749 and 1334 are large changes, while 750
// and 1333 are not. From 0, any positive value is large.
bool IsLargeChange(CAmount before, CAmount after)
{
    return after < 3 * before / 4 || after > 4 * before / 3;
}

} // namespace

void PeerManagerImpl::HandleFeeFilter(CNode& node, Peer& peer, ReceivedMessage& message)
{
    CAmount fee_per_kvb;
    message.payload >> fee_per_kvb;
    // An amount out of range is ignored without penalty, and the earlier minimum stays in force.
    if (!MoneyRange(fee_per_kvb)) return;
    if (PeerTxRelay* const relay{peer.RelayState()}) relay->m_peer_min_feerate = fee_per_kvb;
    LogDebug(QZLog::NET, "received: feefilter of %s from peer=%d\n", CFeeRate{fee_per_kvb}.ToString(), node.m_id);
}

void PeerManagerImpl::HandleFilterLoad(CNode& node, Peer& peer, ReceivedMessage& message)
{
    if (!OffersBloom(peer)) {
        DisconnectWithReason(node, "filterload received despite not offering bloom services, %s");
        return;
    }
    auto filter{std::make_unique<CBloomFilter>()};
    message.payload >> *filter;
    // The size can be tested only once the filter is read, but an oversized one is turned away
    // before it replaces the current one.
    if (!filter->IsWithinSizeConstraints()) return Misbehaving(peer, "too-large bloom filter");
    ReplaceBloomFilter(node, peer, std::move(filter), message.type);
}

void PeerManagerImpl::HandleFilterAdd(CNode& node, Peer& peer, ReceivedMessage& message)
{
    if (!OffersBloom(peer)) {
        DisconnectWithReason(node, "filteradd received despite not offering bloom services, %s");
        return;
    }
    std::vector<unsigned char> element;
    message.payload >> element;
    // The size test comes first, so an oversized element never reaches the filter.
    if (element.size() > MAX_SCRIPT_ELEMENT_SIZE || !AddToBloomFilter(peer, element)) {
        Misbehaving(peer, "bad filteradd message");
    }
}

void PeerManagerImpl::HandleFilterClear(CNode& node, Peer& peer, ReceivedMessage& message)
{
    if (!OffersBloom(peer)) {
        DisconnectWithReason(node, "filterclear received despite not offering bloom services, %s");
        return;
    }
    ReplaceBloomFilter(node, peer, nullptr, message.type);
}

void PeerManagerImpl::ReplaceBloomFilter(CNode& node, Peer& peer, std::unique_ptr<CBloomFilter> filter,
                                         const std::string& type)
{
    PeerTxRelay* const relay{peer.RelayState()};
    if (!relay) return;
    // This must precede the move below, which leaves `filter` null.
    node.m_bloom_filter_loaded = filter != nullptr;
    {
        LOCK(relay->m_filter_mutex);
        relay->m_bloom = std::move(filter);
        relay->m_relay_wanted = true;
    }
    node.m_relays_txs = true;
    // Called after `m_relays_txs` is set, since a node without that flag is passed over there.
    MaybeDisconnectForTxRelayCapacity(node, type, /*protected_peer=*/std::nullopt);
}

void PeerManagerImpl::HandleMempool(CNode& node, Peer& peer, ReceivedMessage&)
{
    if (!node.HasPermission(NetPermissionFlags::Mempool)) {
        // Sparing a node saves only its connection; the request is dropped all the same.
        const bool spared{node.HasPermission(NetPermissionFlags::NoBan)};
        if (!OffersBloom(peer)) {
            if (!spared) DisconnectWithReason(node, "mempool request with bloom filters disabled, %s");
            return;
        }
        if (m_connections.IsUploadTargetReached(/*historical=*/false)) {
            if (!spared) DisconnectWithReason(node, "mempool request with bandwidth limit reached, %s");
            return;
        }
    }
    if (PeerTxRelay* const relay{peer.RelayState()}) {
        LOCK(relay->m_inventory_mutex);
        relay->m_mempool_requested = true;
    }
}

void PeerManagerImpl::MaybeSendFeeFilter(CNode& node, Peer& peer, Microseconds now)
{
    if (m_config.blocks_only || node.m_common_version < FEEFILTER_VERSION || node.IsBlockRelayOnly() ||
        node.HasPermission(NetPermissionFlags::ForceRelay)) {
        return;
    }

    // We could not use transactions during initial download, so the filter shuts them all out until that is over.
    const bool catching_up{m_chainstates.IsInitialBlockDownload()};
    // While catching up, `current` is `MAX_MONEY`; afterwards a peer that was last sent that
    // ceiling has its timer zeroed, so the real minimum goes out in this same call.
    const CAmount current{catching_up ? MAX_MONEY : m_pool.GetMinFee().GetFeePerK()};
    if (!catching_up && peer.m_feefilter_last_sent == m_feefilter_rounding->Quantize(MAX_MONEY)) {
        peer.m_feefilter_next_time = 0us;
    }

    if (now > peer.m_feefilter_next_time) {
        const CAmount filter{
            std::max(m_feefilter_rounding->Quantize(current), m_pool.m_opts.min_relay_fee_rate.GetFeePerK())};
        // An unchanged filter is not sent again, yet the next time is still drawn anew.
        if (filter != peer.m_feefilter_last_sent) Send(node, NetMsgType::FEEFILTER, filter);
        peer.m_feefilter_last_sent = filter;
        peer.m_feefilter_next_time = now + m_random.DrawExponentialDuration(MEAN_FEEFILTER_INTERVAL);
    } else if (peer.m_feefilter_next_time > now + MAX_FEEFILTER_CHANGE_DELAY &&
               IsLargeChange(peer.m_feefilter_last_sent, current)) {
        // This only ever brings the time forward: a sending due in 8 minutes moves to within 5,
        // one due in 3 is left alone.
        peer.m_feefilter_next_time = now + m_random.UniformBelow(MAX_FEEFILTER_CHANGE_DELAY);
    }
}
