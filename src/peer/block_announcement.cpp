// Tells peers of our new blocks: as a compact block, by headers or, failing those, by inventory.

#include "peer/peer_manager_impl.h"

namespace {

/// The log names the send cycle as the origin of its announcements.
constexpr const char* SEND_CYCLE{"SendMessages"};

std::map<GenTxid, CTransactionRef> IndexTransactions(const CBlock& block)
{
    std::map<GenTxid, CTransactionRef> transactions;
    for (const CTransactionRef& tx : block.vtx) {
        transactions.emplace(tx->GetHash(), tx);
        transactions.emplace(tx->GetWitnessHash(), tx);
    }
    return transactions;
}

} // namespace

void PeerManagerImpl::NewPoWValidBlock(const CBlockIndex* entry, const std::shared_ptr<const CBlock>& block)
{
    LOCK(cs_main);
    if (entry->nHeight <= m_fast_announce_height) return;
    m_fast_announce_height = entry->nHeight;
    if (!SegwitActiveAt(*entry)) return;

    const auto recent{std::make_shared<const RecentBlock>(RecentBlock{
        entry->GetBlockHash(), block, {*block, FastRandomContext{}.NextUInt64()}, IndexTransactions(*block)})};
    WITH_LOCK(m_recent_block_mutex, m_recent_block = recent);

    std::optional<CSerializedNetMsg> announcement;
    m_connections.ForEachConnectedPeer([&](CNode& node) {
        AssertLockHeld(cs_main);
        if (node.m_common_version < EARLY_COMPACT_BLOCK_VERSION) return;
        PeerSyncState& state{StateOf(node.m_id)};
        ResolveUnknownAnnouncement(state);
        if (!state.m_wants_hb_compact || state.PeerKnowsHeader(*entry) || !state.PeerKnowsHeader(*entry->pprev)) return;

        LogDebug(QZLog::NET, "%s sending header-and-ids %s to peer=%d", "PeerManager::NewPoWValidBlock",
                 recent->hash.ToString(), node.m_id);
        if (!announcement) announcement = MakeMessage(NetMsgType::CMPCTBLOCK, recent->compact);
        m_connections.PushMessage(node, announcement->Copy());
        state.m_best_header_announced = entry;
    });
}

void PeerManagerImpl::AnnounceBlocks(CNode& node, Peer& peer, PeerSyncState& state, InventoryBatch& inventory)
{
    ResolveUnknownAnnouncement(state);

    LOCK(peer.m_block_announce_mutex);
    std::vector<uint256>& pending{peer.m_block_headers_pending};
    if (!pending.empty() && !AnnounceRun(node, peer, state, pending)) AnnounceByInventory(peer, state, pending.back());
    pending.clear();

    for (const uint256& hash : peer.m_block_invs_pending)
        inventory.Add({INV_BLOCK, hash});
    peer.m_block_invs_pending.clear();
}

bool PeerManagerImpl::AnnounceRun(CNode& node, const Peer& peer, PeerSyncState& state, std::span<const uint256> hashes)
{
    const size_t limit{peer.m_announce_by_headers ? MAX_BLOCKS_TO_ANNOUNCE : state.m_wants_hb_compact ? 1 : 0};
    if (hashes.size() > limit) return false;

    const std::optional<BlockList> run{FindUnannouncedRun(state, hashes)};
    if (!run) return false;
    if (run->empty()) return true;

    const bool compact{run->size() == 1 && state.m_wants_hb_compact};
    if (compact ? !AnnounceByCompactBlock(node, *run->back()) : !AnnounceByHeaders(node, *run)) return false;
    state.m_best_header_announced = run->back();
    return true;
}

std::optional<PeerManagerImpl::BlockList> PeerManagerImpl::FindUnannouncedRun(const PeerSyncState& state,
                                                                              std::span<const uint256> hashes) const
{
    BlockList run;
    const CBlockIndex* previous{nullptr};
    for (const uint256& hash : hashes) {
        const CBlockIndex* const entry{Assert(LookupBlock(hash))};
        if (!m_chainstates.ActiveChain().Contains(entry) || (previous && entry->pprev != previous)) return std::nullopt;
        previous = entry;
        if (run.empty()) {
            if (state.PeerKnowsHeader(*entry)) continue;
            if (entry->pprev && !state.PeerKnowsHeader(*entry->pprev)) return std::nullopt;
        }
        run.push_back(entry);
    }
    return run;
}

bool PeerManagerImpl::AnnounceByCompactBlock(CNode& node, const CBlockIndex& entry)
{
    const uint256 hash{entry.GetBlockHash()};
    LogDebug(QZLog::NET, "%s sending header-and-ids %s to peer=%d\n", SEND_CYCLE, hash.ToString(), node.m_id);
    if (const auto recent{MostRecentBlock()}; recent && recent->hash == hash) {
        Send(node, NetMsgType::CMPCTBLOCK, recent->compact);
        return true;
    }

    CBlock block;
    if (!m_chainstates.m_blockman.ReadBlock(block, entry)) return false;
    Send(node, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs{block, m_random.NextUInt64()});
    return true;
}

bool PeerManagerImpl::AnnounceByHeaders(CNode& node, const BlockList& run)
{
    std::vector<CBlockHeader> headers;
    for (const CBlockIndex* const entry : run) {
        auto header{entry->GetBlockHeader(m_chainstates.m_blockman)};
        if (!header) return false;
        headers.push_back(std::move(*header));
    }

    if (run.size() > 1) {
        LogDebug(QZLog::NET, "%s: %u headers, range (%s, %s), to peer=%d\n", SEND_CYCLE, run.size(),
                 run.front()->GetBlockHash().ToString(), run.back()->GetBlockHash().ToString(), node.m_id);
    } else {
        LogDebug(QZLog::NET, "%s: sending header %s to peer=%d\n", SEND_CYCLE, run.front()->GetBlockHash().ToString(),
                 node.m_id);
    }
    m_connections.PushMessage(node, MakeHeadersMessage(headers));
    return true;
}

void PeerManagerImpl::AnnounceByInventory(Peer& peer, const PeerSyncState& state, const uint256& hash)
{
    const CBlockIndex* const entry{Assert(LookupBlock(hash))};
    const CChain& chain{m_chainstates.ActiveChain()};
    if (!chain.Contains(entry)) {
        LogDebug(QZLog::NET, "Announcing block %s not on main chain (tip=%s)\n", hash.ToString(),
                 chain.Tip()->GetBlockHash().ToString());
    }
    if (state.PeerKnowsHeader(*entry)) return;
    peer.m_block_invs_pending.push_back(hash);
    LogDebug(QZLog::NET, "%s: sending inv peer=%d hash=%s\n", SEND_CYCLE, peer.m_id, hash.ToString());
}
