// Sends the transactions and blocks that a peer asks for.

#include "mempool/mempool.h"
#include "peer/bloom.h"
#include "peer/peer_manager_impl.h"
#include "primitives/partial_merkle_tree.h"

namespace {

constexpr int64_t HISTORICAL_BLOCK_AGE{Ticks<std::chrono::seconds>(7 * 24h)};
/// A node that promises only recent blocks serves no deeper, or it would reveal how far it has pruned. The margin
/// allows for blocks that the peer has not heard of yet.
constexpr int LIMITED_SERVING_DEPTH{MIN_BLOCKS_TO_KEEP + 2};
/// The transactions of deeper blocks have left the peer's mempool, so it gets those blocks in full.
constexpr int MAX_COMPACT_BLOCK_DEPTH{5};
/// Asking about a deeper block costs the peer the whole block, so that it cannot make us read the disk for free.
constexpr int MAX_BLOCKTXN_DEPTH{10};

// True for a block that has arrived along with all its ancestors, but whose scripts are not
// checked yet. A null entry, from a failed lookup, gives false, so the caller need not test for it
// first.
bool AwaitsConnection(const CBlockIndex* entry)
{
    return entry && entry->HaveNumChainTxs() && entry->IsValid(BLOCK_VALID_TREE) &&
           !entry->IsValid(BLOCK_VALID_SCRIPTS);
}

uint32_t TotalSize(std::span<const CTransactionRef> transactions)
{
    uint32_t size{0};
    for (const CTransactionRef& tx : transactions)
        size += tx->ComputeTotalSize();
    return size;
}

} // namespace

/// A block that may be served, with what the answer needs to know from under `cs_main`.
struct PeerManagerImpl::ServableBlock {
    const CBlockIndex* entry;
    // Copied under `cs_main` so that the disk can be read after the lock is released. Pruning may
    // delete the file in between, which `DisconnectForUnreadableBlock` allows for.
    FlatFilePos position;
    const CBlockIndex* tip;
    bool compact_form_useful;
};

void PeerManagerImpl::HandleGetData(CNode& node, Peer& peer, ReceivedMessage& message)
{
    std::vector<CInv> requests;
    message.payload >> requests;
    if (requests.size() > MAX_INV_SIZE) {
        return Misbehaving(peer, strprintf("getdata message size = %u", requests.size()));
    }

    LogDebug(QZLog::NET, "received getdata (%u invsz) peer=%d\n", requests.size(), node.m_id);
    if (!requests.empty()) {
        LogDebug(QZLog::NET, "received getdata for: %s peer=%d\n", requests.front().ToString(), node.m_id);
    }
    if (node.IsPrivateBroadcast()) return HandlePrivateBroadcastGetData(node, peer, requests);

    // Appending keeps the answers in the order of the requests. What is not served now waits for
    // later passes of `ProcessMessages`. The mutex stays held, as `ServeGetDataQueue` uses the
    // queue without locking it.
    LOCK(peer.m_getdata_mutex);
    peer.m_getdata_queue.insert(peer.m_getdata_queue.end(), requests.begin(), requests.end());
    ServeGetDataQueue(node, peer, message.interrupt);
}

// Needs `m_getdata_mutex` held. One call answers transactions from the front up to the first other
// request, then at most one block. With tx, tx, block, tx queued, it answers the first two, erases
// three entries and serves the block; the last transaction waits for the next call.
void PeerManagerImpl::ServeGetDataQueue(CNode& node, Peer& peer, const std::atomic<bool>& interrupt)
{
    std::deque<CInv>& queue{peer.m_getdata_queue};
    if (queue.empty()) return;
    const PeerTxRelay* const relay{peer.RelayState()};
    std::vector<CInv> not_found;

    auto next{queue.begin()};
    for (; next != queue.end() && next->IsGenTxMsg(); ++next) {
        if (interrupt) return;
        if (node.m_pause_send) break;
        if (const CTransactionRef tx{relay ? FindTxForPeer(*relay, ToGenTxid(*next)) : nullptr}) {
            Send(node, NetMsgType::TX, (next->type == INV_TX ? WITHOUT_WITNESS : WITH_WITNESS)(*tx));
            m_pool.RemoveUnbroadcastTx(tx->GetHash());
        } else {
            not_found.push_back(*next);
        }
    }

    // Blocks are costly, so other peers get a turn after each. The socket thread may have lifted the pause meanwhile,
    // with a transaction still at the front.
    std::optional<CInv> request;
    // The request is copied out, since the erase below destroys the queue's own element. One that
    // is neither a transaction nor a block is taken out too and dropped without an answer, so it
    // cannot hold up those behind it.
    if (next != queue.end() && !next->IsGenTxMsg() && !node.m_pause_send) request = *next++;
    queue.erase(queue.begin(), next);
    if (request && request->IsGenBlkMsg()) ProcessGetBlockData(node, peer, *request);

    if (!not_found.empty()) Send(node, NetMsgType::NOTFOUND, not_found);
}

CTransactionRef PeerManagerImpl::FindTxForPeer(const PeerTxRelay& relay, const GenTxid& id) const
{
    const uint64_t announced_up_to{WITH_LOCK(relay.m_inventory_mutex, return relay.m_mempool_sequence_at_inv)};
    {
        LOCK(m_pool.cs);
        const CTxMemPoolEntry* const entry{id.IsWtxid() ? m_pool.GetEntry(Wtxid::FromUint256(id.ToUint256()))
                                                        : m_pool.GetEntry(Txid::FromUint256(id.ToUint256()))};
        // An entry that joined the pool after the last announcement is passed over, or a peer
        // could learn of it by asking. With a mark of 50, an entry with sequence 49 is served here
        // and one with 50 is not.
        if (entry && entry->GetSequence() < announced_up_to) return entry->GetSharedTx();
    }

    // It may have been confirmed since we announced it.
    const auto recent{MostRecentBlock()};
    if (!recent) return nullptr;
    const auto found{recent->transactions.find(id)};
    return found == recent->transactions.end() ? nullptr : found->second;
}

void PeerManagerImpl::ProcessGetBlockData(CNode& node, Peer& peer, const CInv& request)
{
    if (request.type == INV_FILTERED_BLOCK && !(peer.m_local_services & NODE_BLOOM)) {
        DisconnectWithReason(node, "filtered block request received when NODE_BLOOM service disabled, %s");
        return;
    }
    // `cs_main` is released before the activation, which does its own locking. If that goes well,
    // the block may be fully checked by the time `AdmitBlockRequest` judges it below.
    if (WITH_LOCK(cs_main, return AwaitsConnection(LookupBlock(request.hash)))) ActivateRecentBlock();

    const std::optional<ServableBlock> servable{WITH_LOCK(cs_main, return AdmitBlockRequest(node, peer, request))};
    if (!servable) return;
    if (!SendRequestedBlock(node, peer, request, *servable))
        return DisconnectForUnreadableBlock(node, *servable->entry);

    LOCK(peer.m_block_announce_mutex);
    // The peer has now asked for the block marked as the end of a batch of announcements.
    // Announcing the tip prompts it to ask for the next batch, and clearing the mark keeps this
    // from being repeated for the same batch.
    if (request.hash == peer.m_inv_continuation_hash) {
        Send(node, NetMsgType::INV, std::vector<CInv>{{INV_BLOCK, servable->tip->GetBlockHash()}});
        peer.m_inv_continuation_hash.SetNull();
    }
}

void PeerManagerImpl::ActivateRecentBlock()
{
    const auto recent{MostRecentBlock()};
    BlockValidationState state;
    if (!m_chainstates.ActiveChainstate().ActivateBestChain(state, recent ? recent->block : nullptr)) {
        LogDebug(QZLog::NET, "failed to activate chain (%s)\n", state.ToString());
    }
}

// Needs `cs_main` held. An empty result ends the request. If the block is unknown, may not be
// served or has no data here, the peer is told nothing and stays connected; exceeding the upload
// or depth limit disconnects it.
std::optional<PeerManagerImpl::ServableBlock> PeerManagerImpl::AdmitBlockRequest(CNode& node, const Peer& peer,
                                                                                 const CInv& request)
{
    const CBlockIndex* const entry{LookupBlock(request.hash)};
    if (!entry) return std::nullopt;
    if (!MayServeBlock(*entry)) {
        LogDebug(QZLog::NET, "%s: ignoring request from peer=%i for old block that isn't in the main chain\n",
                 "ProcessGetBlockData", node.m_id);
        return std::nullopt;
    }

    const CBlockIndex* const best{m_chainstates.m_best_header};
    // Age is measured against the best known header, not the clock. A gap of exactly 604800
    // seconds (7 days) is not historical yet, and without a best header no block is.
    const bool historical{best && best->GetBlockTime() - entry->GetBlockTime() > HISTORICAL_BLOCK_AGE};
    if ((historical || request.type == INV_FILTERED_BLOCK) && !node.HasPermission(NetPermissionFlags::Download) &&
        m_connections.IsUploadTargetReached(/*historical=*/true)) {
        DisconnectWithReason(node, "historical block serving limit reached, %s");
        return std::nullopt;
    }

    const CBlockIndex* const tip{m_chainstates.ActiveChain().Tip()};
    // Only heights are compared, so a block on another branch gets a depth too. One higher than
    // the tip has a negative depth and passes as recent.
    const int depth{tip->nHeight - entry->nHeight};
    const bool limited{(peer.m_local_services & NODE_NETWORK_LIMITED) && !(peer.m_local_services & NODE_NETWORK)};
    if (limited && depth > LIMITED_SERVING_DEPTH && !node.HasPermission(NetPermissionFlags::NoBan)) {
        DisconnectWithReason(node, "Ignore block request below NODE_NETWORK_LIMITED threshold, %s");
        return std::nullopt;
    }

    if (!(entry->nStatus & BLOCK_HAVE_DATA)) return std::nullopt;
    return ServableBlock{entry, node::BlockPosition(*entry), tip, depth <= MAX_COMPACT_BLOCK_DEPTH && TipIsRecent()};
}

bool PeerManagerImpl::SendRequestedBlock(CNode& node, const Peer& peer, const CInv& request,
                                         const ServableBlock& servable)
{
    auto recent{MostRecentBlock()};
    if (recent && recent->hash != request.hash) recent.reset();
    const bool compact{request.type == INV_CMPCT_BLOCK && servable.compact_form_useful};
    // Plain and filtered requests use the form without witness data. A compact request that cannot
    // be met in compact form falls back to the full block with witnesses: at depth 6, `compact` is
    // false and `with_witness` is true.
    const bool with_witness{request.type == INV_WITNESS_BLOCK || (request.type == INV_CMPCT_BLOCK && !compact)};

    if (with_witness && !recent) {
        // The stored form is the one that travels, so there is nothing to parse.
        const auto bytes{m_chainstates.m_blockman.ReadRawBlock(servable.position)};
        if (bytes) Send(node, NetMsgType::BLOCK, std::span{*bytes});
        return bytes.has_value();
    }

    CBlock stored;
    if (!recent && !m_chainstates.m_blockman.ReadBlock(stored, servable.position, request.hash)) return false;
    // Binds to one of the two without copying the block. Both `recent` and `stored` live until the
    // method returns, so the block outlasts the sending.
    const CBlock& block{recent ? *recent->block : stored};

    if (request.type == INV_FILTERED_BLOCK) {
        SendFilteredBlock(node, peer, block);
    } else if (!compact) {
        Send(node, NetMsgType::BLOCK, (with_witness ? WITH_WITNESS : WITHOUT_WITNESS)(block));
    } else if (recent) {
        Send(node, NetMsgType::CMPCTBLOCK, recent->compact);
    } else {
        Send(node, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs{block, m_random.NextUInt64()});
    }
    return true;
}

// A peer without relay state or a loaded filter gets nothing. The caller still counts the request
// as served, so this does not end the connection as a failed read would.
void PeerManagerImpl::SendFilteredBlock(CNode& node, const Peer& peer, const CBlock& block)
{
    PeerTxRelay* const relay{peer.RelayState()};
    if (!relay) return;
    LOCK(relay->m_filter_mutex);
    if (!relay->m_bloom) return;

    const CMerkleBlock proof{block, relay->m_bloom.get(), /*txids=*/nullptr};
    Send(node, NetMsgType::MERKLEBLOCK, proof);
    // The peer has no way to ask for a confirmed transaction, so each match follows unasked.
    for (const auto& [position, txid] : proof.m_matched)
        Send(node, NetMsgType::TX, WITHOUT_WITNESS(*block.vtx[position]));
}

void PeerManagerImpl::DisconnectForUnreadableBlock(CNode& node, const CBlockIndex& entry)
{
    // Callers see the data flagged as present and then release `cs_main`, so pruning may get to
    // the file before the read does. That is no disk failure; anything else is logged as an error.
    // The connection ends either way.
    if (WITH_LOCK(cs_main, return m_chainstates.m_blockman.IsBlockPruned(entry))) {
        DisconnectWithReason(node, "Block was pruned before it could be read, %s");
    } else {
        LogError("Cannot load block from disk, %s", node.DisconnectMessage());
        node.m_disconnect = true;
    }
}

void PeerManagerImpl::HandleGetBlockTransactions(CNode& node, Peer& peer, ReceivedMessage& message)
{
    BlockTransactionsRequest request;
    message.payload >> request;
    if (request.m_indexes.empty()) {
        DisconnectWithReason(node, "getblocktxn received with no transaction indexes, %s");
        return;
    }
    // The block in memory needs neither `cs_main` nor the disk, so the depth limit is not applied
    // to it.
    if (const auto recent{MostRecentBlock()}; recent && recent->hash == request.m_block_hash) {
        return SendBlockTransactions(node, peer, *recent->block, request);
    }

    const CBlockIndex* entry;
    bool too_deep;
    {
        LOCK(cs_main);
        entry = LookupBlock(request.m_block_hash);
        if (!entry || !(entry->nStatus & BLOCK_HAVE_DATA)) {
            LogDebug(QZLog::NET, "Peer %d sent us a getblocktxn for a block we don't have\n", node.m_id);
            return;
        }
        too_deep = m_chainstates.ActiveHeight() - entry->nHeight > MAX_BLOCKTXN_DEPTH;
    }

    if (too_deep) {
        LogDebug(QZLog::NET, "Peer %d sent us a getblocktxn for a block > %i deep\n", node.m_id, MAX_BLOCKTXN_DEPTH);
        LOCK(peer.m_getdata_mutex);
        // Queued as if the peer had sent a "getdata" for the full block, so it goes through the
        // same checks in `AdmitBlockRequest`. `ProcessMessages` then finds the queue filled and
        // asks for another pass. The indexes are not used any further.
        peer.m_getdata_queue.emplace_back(INV_WITNESS_BLOCK, request.m_block_hash);
        return;
    }
    CBlock block;
    if (!m_chainstates.m_blockman.ReadBlock(block, *entry)) return DisconnectForUnreadableBlock(node, *entry);
    SendBlockTransactions(node, peer, block, request);
}

void PeerManagerImpl::SendBlockTransactions(CNode& node, Peer& peer, const CBlock& block,
                                            const BlockTransactionsRequest& request)
{
    BlockTransactions answer{request.m_block_hash, {}};
    answer.m_txn.reserve(request.m_indexes.size());
    for (const uint16_t index : request.m_indexes) {
        // One bad index voids the whole request: the transactions gathered so far are discarded
        // and no partial answer goes out.
        if (index >= block.vtx.size()) return Misbehaving(peer, "getblocktxn with out-of-bounds tx indices");
        answer.m_txn.push_back(block.vtx[index]);
    }
    LogDebug(QZLog::CMPCTBLOCK, "%s sent us a GETBLOCKTXN for block %s, sending a BLOCKTXN with %u txns. (%u bytes)",
             node.PeerLogLabel(), request.m_block_hash.ToString(), answer.m_txn.size(), TotalSize(answer.m_txn));
    Send(node, NetMsgType::BLOCKTXN, answer);
}
