// How the peer manager follows what validation does.

#include "peer/peer_manager_impl.h"
#include "peer/tx_download.h"

#include <algorithm>

namespace {

// Each connected block multiplies the stalling timeout by this, rounded down to whole seconds: 10
// s becomes 8 s and then 6 s, unless MIN_STALL_TIMEOUT is higher.
constexpr double STALL_TIMEOUT_DECAY{0.85};

} // namespace

void PeerManagerImpl::UpdatedBlockTip(const CBlockIndex* new_tip, const CBlockIndex* fork, bool initial_download)
{
    RecordBestBlock(new_tip->nHeight, std::chrono::seconds{new_tip->GetBlockTime()});
    if (initial_download) return;

    // Walks back from the tip and stops short of `fork`. With the fork at height 100 and the tip
    // at 103 it gathers 103, 102, 101, and the reversed insert below queues 101, 102, 103. If the
    // run is longer than the limit, the oldest blocks are the ones left out.
    std::vector<uint256> newest_first;
    for (const CBlockIndex* entry{new_tip}; entry != fork && newest_first.size() < MAX_BLOCKS_TO_ANNOUNCE;
         entry = entry->pprev) {
        newest_first.push_back(entry->GetBlockHash());
    }
    {
        LOCK(m_peers_mutex);
        for (const auto& [id, peer] : m_peers) {
            LOCK(peer->m_block_announce_mutex);
            std::vector<uint256>& pending{peer->m_block_headers_pending};
            pending.insert(pending.end(), newest_first.rbegin(), newest_first.rend());
        }
    }
    m_connections.NotifyMessageHandler();
}

void PeerManagerImpl::ActiveTipChange(const CBlockIndex&, bool initial_download)
{
    if (initial_download) return;
    LOCK(m_download_mutex);
    m_tx_downloads->OnActiveTipChange();
}

void PeerManagerImpl::BlockConnected(const kernel::ChainstateRole& role, const std::shared_ptr<const CBlock>& block,
                                     const CBlockIndex*)
{
    m_tip_updated_at = NowSeconds().time_since_epoch();

    if (std::chrono::seconds timeout{m_stall_timeout.load()}; timeout != MIN_STALL_TIMEOUT) {
        const std::chrono::seconds lowered{std::max(
            std::chrono::duration_cast<std::chrono::seconds>(timeout * STALL_TIMEOUT_DECAY), MIN_STALL_TIMEOUT)};
        // If another thread changed the timeout after it was read, the exchange fails and this
        // step is skipped, so the other thread's value is not overwritten.
        if (m_stall_timeout.compare_exchange_strong(timeout, lowered)) {
            LogDebug(QZLog::NET, "Decreased stalling timeout to %d seconds\n", lowered.count());
        }
    }

    if (role.historical || m_chainstates.IsInitialBlockDownload()) return;
    LOCK(m_download_mutex);
    m_tx_downloads->OnBlockConnected(block);
}

void PeerManagerImpl::BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex*)
{
    LOCK(m_download_mutex);
    m_tx_downloads->OnBlockDisconnected();
}

void PeerManagerImpl::BlockChecked(const std::shared_ptr<const CBlock>& block, const BlockValidationState& state)
{
    LOCK(cs_main);
    const uint256 hash{block->GetHash()};
    // Taking the record out, whatever the verdict, means that it is acted on at most once.
    // `sender` refers into the extracted node, which lives until the method ends.
    const auto record{m_block_senders.extract(hash)};
    if (!record) return;
    const BlockSender& sender{record.mapped()};

    if (state.IsInvalid()) {
        MaybePunishNodeForBlock(sender.id, state, /*via_compact_block=*/!sender.full_block);
    } else if (state.IsValid() && !m_chainstates.IsInitialBlockDownload() &&
               mapBlocksInFlight.count(hash) == mapBlocksInFlight.size()) {
        // With no other block on its way this is the network's newest, and its sender was the quickest to bring it.
        MaybeSetPeerAsAnnouncingHeaderAndIDs(sender.id);
    }
}
