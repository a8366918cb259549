/*
 * Syncs headers from one peer in two passes, so that a chain of too little work costs hardly any
 * memory. The first pass keeps only its tip and one bit at every commitment height. Once the
 * claimed work reaches the minimum, the same headers are requested again from the chain start,
 * compared with those bits and buffered until enough others lie on top of them. Messages enter
 * through ProcessNextHeaders, and a processed message that asks for no more ends the sync for
 * good. Work is counted from nBits; no hash is compared with its target in the steps here.
 */
#include "validation/headers_presync.h"

#include "consensus/block_index.h"
#include "consensus/limits.h"
#include "consensus/pow.h"
#include "logging/log.h"
#include "primitives/transaction_memory.h"
#include "support/memory_usage.h"
#include "util/check.h"
#include "util/format.h"
#include "util/random.h"
#include "util/time.h"

#include <utility>

namespace {

/// A block must be later than the median of the eleven before it, which lets this many share each second.
constexpr uint64_t MAX_BLOCKS_PER_SECOND{6};

/// A merged-mining proof is outside the block hash, so a peer can mine huge ones for the easy headers of an honest
/// chain without failing a commitment. This leaves some 16 KiB for each buffered header.
constexpr size_t MAX_BUFFERED_PROOF_BYTES{256 << 20};

// The buffer total adds this figure when a header is stored and subtracts it on release. Both must
// agree, which holds because the released header shares the same proof object.
size_t MemoryUsage(const CAuxPow* proof)
{
    if (!proof) return 0;
    return (proof->m_parent_coinbase ? TransactionMemoryUsage(*proof->m_parent_coinbase) : 0) +
           memusage::DynamicUsage(proof->m_merkle_branch) + memusage::DynamicUsage(proof->m_chain_merkle_branch);
}

// The offset is random, from 0 to the period less one, so a peer cannot tell in advance which
// heights will be committed to. A period of zero would leave no such range, and IsCommitmentHeight
// would divide by zero.
uint64_t DrawCommitOffset(const HeadersSyncParams& params)
{
    Assert(params.commitment_period > 0);
    return FastRandomContext{}.UniformBelow(params.commitment_period);
}

uint64_t MaxCommitments(const CBlockIndex& chain_start, const HeadersSyncParams& params)
{
    const NodeClock::time_point now{NodeClock::now()};
    const NodeSeconds start{std::chrono::seconds{chain_start.GetMedianTimePast()}};
    const int64_t seconds{Ticks<std::chrono::seconds>(now - start) + MAX_FUTURE_BLOCK_TIME};
    // Cast to unsigned below, a negative span would become a huge number and lift the limit.
    if (seconds < 0) {
        throw HeadersSyncState::SystemClockError{
            strprintf("System clock is more than %d minutes behind chain start MTP (%s vs %s).",
                      MAX_FUTURE_BLOCK_TIME / 60, FormatIsoDateTime(TicksSinceEpoch<std::chrono::seconds>(now)),
                      FormatIsoDateTime(chain_start.GetMedianTimePast()))};
    }
    // With a span of 1,000,000 seconds and a period of 600, the limit is 6 * 1,000,000 / 600 =
    // 10,000 commitments.
    return MAX_BLOCKS_PER_SECOND * static_cast<uint64_t>(seconds) / params.commitment_period;
}

/// Nothing commits to the witness of the parent's coinbase, and no check reads it. Kept, it would let any peer fill the
/// buffer with a message's worth of padding for each header of the honest chain.
std::shared_ptr<CAuxPow> WithoutParentWitness(const std::shared_ptr<CAuxPow>& proof)
{
    if (!proof || !proof->m_parent_coinbase || !proof->m_parent_coinbase->HasWitness()) return proof;
    CMutableTransaction coinbase{*proof->m_parent_coinbase};
    for (CTxIn& input : coinbase.vin)
        input.scriptWitness = {};
    // The proof is shared with the header that came in, so the change is made on a copy.
    auto stripped{std::make_shared<CAuxPow>(*proof)};
    stripped->m_parent_coinbase = MakeTransactionRef(std::move(coinbase));
    return stripped;
}

/// Logs why a sync ends early, and returns false.
bool Abort(int64_t peer_id, HeadersSyncState::State phase, const char* reason, int64_t height)
{
    // This only logs. The state is freed later, when ProcessNextHeaders sees a result that asks
    // for no more.
    LogDebug(QZLog::NET, "Initial headers sync aborted with peer=%d: %s at height=%i (%s phase)\n", peer_id, reason,
             height, phase == HeadersSyncState::State::PRESYNC ? "presync" : "redownload");
    return false;
}

} // namespace

HeadersSyncState::PassTip::PassTip(const CBlockIndex& entry)
    : hash{entry.GetBlockHash()}, height{entry.nHeight}, time{entry.nTime}, bits{entry.nBits}, work{entry.nChainWork}
{}

// Checks nothing. Difficulty must be judged against the tip as it was before this call, since
// `bits`, `time` and `height` are overwritten.
void HeadersSyncState::PassTip::Advance(const CPureBlockHeader& header)
{
    hash = header.GetHash();
    ++height;
    time = header.nTime;
    bits = header.nBits;
    work += GetBitsProof(bits);
}

HeadersSyncState::CompressedHeader::CompressedHeader(const CBlockHeader& header)
    : version{header.nVersion},
      merkle_root{header.hashMerkleRoot},
      time{header.nTime},
      bits{header.nBits},
      nonce{header.nNonce},
      auxpow{WithoutParentWitness(header.auxpow)}
{}

// The previous hash is not stored, because it is the hash of the header before. Headers must
// therefore be expanded in order, from the front.
CBlockHeader HeadersSyncState::CompressedHeader::Expand(const uint256& prev_hash) const
{
    return {{version, prev_hash, merkle_root, time, bits, nonce}, auxpow};
}

HeadersSyncState::HeadersSyncState(int64_t peer_id, const Consensus::Params& consensus, const HeadersSyncParams& params,
                                   const CBlockIndex& chain_start, const arith_uint256& minimum_required_work)
    : m_peer_id{peer_id},
      m_consensus{consensus},
      m_params{params},
      m_chain_start{chain_start},
      m_minimum_required_work{minimum_required_work},
      m_commit_offset{DrawCommitOffset(params)},
      m_max_commitments{MaxCommitments(chain_start, params)},
      m_presync{chain_start}
{
    LogDebug(QZLog::NET, "Initial headers sync started with peer=%d: height=%i, max_commitments=%i, min_work=%s\n",
             m_peer_id, m_presync.height, m_max_commitments, m_minimum_required_work.GetHex());
}

HeadersSyncState::ProcessingResult HeadersSyncState::ProcessNextHeaders(std::span<const CBlockHeader> headers,
                                                                        bool full_headers_message)
{
    // An empty message changes nothing and does not end the sync. The steps below rely on at least
    // one header being there.
    if (headers.empty() || m_state == State::FINISHED) return {};
    ProcessingResult result{m_state == State::PRESYNC ? ProcessPresync(headers, full_headers_message)
                                                      : ProcessRedownload(headers, full_headers_message)};
    if (!result.request_more) EndSync();
    return result;
}

HeadersSyncState::ProcessingResult HeadersSyncState::ProcessPresync(std::span<const CBlockHeader> headers,
                                                                    bool full_headers_message)
{
    ProcessingResult result;
    result.success = ValidateAndStoreHeadersCommitments(headers);
    if (!result.success) return result;

    // If this message completed the first pass, more is needed even when it was not full, because
    // the second pass starts over. Otherwise a short message means that the peer's chain ended
    // with too little work; that ends the sync, but `success` stays true.
    result.request_more = full_headers_message || m_state == State::REDOWNLOAD;
    if (!result.request_more) Abort(m_peer_id, m_state, "incomplete headers message", m_presync.height);
    return result;
}

bool HeadersSyncState::ValidateAndStoreHeadersCommitments(std::span<const CBlockHeader> headers)
{
    if (headers.front().hashPrevBlock != m_presync.hash) {
        return Abort(m_peer_id, m_state, "non-continuous headers", m_presync.height);
    }
    for (const CBlockHeader& header : headers) {
        if (!ValidateAndProcessSingleHeader(header)) return false;
    }
    // Looked at once per message, so the first pass may run beyond the height where the minimum
    // was met. The first header to be released will take the chain start as its parent through
    // `m_first_prev_hash`.
    if (m_presync.work >= m_minimum_required_work) {
        m_redownload = PassTip{m_chain_start};
        m_first_prev_hash = m_redownload.hash;
        m_state = State::REDOWNLOAD;
        LogDebug(QZLog::NET,
                 "Initial headers sync transition with peer=%d: reached sufficient work at height=%i, redownloading "
                 "from height=%i\n",
                 m_peer_id, m_presync.height, m_redownload.height);
    }
    return true;
}

bool HeadersSyncState::ValidateAndProcessSingleHeader(const CPureBlockHeader& header)
{
    // The new tip is built on a copy: the difficulty test still needs the old one, and a refused
    // header leaves `m_presync` as it was.
    PassTip next{m_presync};
    next.Advance(header);
    if (!IsDifficultyPermitted(m_presync, header.nBits)) {
        return Abort(m_peer_id, m_state, "invalid difficulty transition", next.height);
    }
    if (IsCommitmentHeight(next.height)) {
        m_commitments.push_back(CommitmentOf(next.hash));
        if (m_commitments.size() > m_max_commitments) {
            return Abort(m_peer_id, m_state, "exceeded max commitments", next.height);
        }
    }
    m_presync = next;
    return true;
}

HeadersSyncState::ProcessingResult HeadersSyncState::ProcessRedownload(std::span<const CBlockHeader> headers,
                                                                       bool full_headers_message)
{
    for (const CBlockHeader& header : headers) {
        if (!ValidateAndStoreRedownloadedHeader(header)) return {};
    }
    // Headers are released even if the message was short and the sync ends here. They are moved
    // into the result before EndSync empties the buffer.
    ProcessingResult result{.ready_headers = PopReadyHeaders(), .success = true};
    if (m_process_all_remaining) {
        LogDebug(QZLog::NET,
                 "Initial headers sync complete with peer=%d: releasing all at height=%i (redownload phase)\n",
                 m_peer_id, m_redownload.height);
    } else if (full_headers_message) {
        result.request_more = true;
    } else {
        Abort(m_peer_id, m_state, "incomplete headers message", m_redownload.height);
    }
    return result;
}

bool HeadersSyncState::ValidateAndStoreRedownloadedHeader(const CBlockHeader& header)
{
    const int64_t height{m_redownload.height + 1};
    if (header.hashPrevBlock != m_redownload.hash) return Abort(m_peer_id, m_state, "non-continuous headers", height);
    if (!IsDifficultyPermitted(m_redownload, header.nBits)) {
        return Abort(m_peer_id, m_state, "invalid difficulty transition", height);
    }

    m_redownload.Advance(header);
    // Set before the commitment test, so neither the header that reaches the minimum nor those
    // after it are compared. Once set, it stays set until the sync ends.
    if (m_redownload.work >= m_minimum_required_work) m_process_all_remaining = true;
    if (!m_process_all_remaining && IsCommitmentHeight(height)) {
        // The first pass stored no bit for this height, so the peer is now sending a different
        // chain.
        if (m_commitments_checked == m_commitments.size()) {
            return Abort(m_peer_id, m_state, "commitment overrun", height);
        }
        if (m_commitments[m_commitments_checked++] != CommitmentOf(m_redownload.hash)) {
            return Abort(m_peer_id, m_state, "commitment mismatch", height);
        }
    }
    m_redownloaded_headers.emplace_back(header);
    // Measured on the stored copy, so a witness that was stripped is not counted.
    m_buffered_proof_bytes += MemoryUsage(m_redownloaded_headers.back().auxpow.get());
    if (m_buffered_proof_bytes > MAX_BUFFERED_PROOF_BYTES) {
        return Abort(m_peer_id, m_state, "oversized merged-mining proofs", height);
    }
    return true;
}

std::vector<CBlockHeader> HeadersSyncState::PopReadyHeaders()
{
    // One matching bit proves little, so a header waits for more. With a window of 6000 and a
    // period of 600, ten commitment heights lie above a header before it is released. When the
    // work has been reached, nothing is held back.
    const size_t held_back{m_process_all_remaining ? 0 : m_params.redownload_window};
    std::vector<CBlockHeader> ready;
    for (; m_redownloaded_headers.size() > held_back; m_redownloaded_headers.pop_front()) {
        ready.push_back(m_redownloaded_headers.front().Expand(m_first_prev_hash));
        // Each rebuilt header supplies the parent hash of the next. The value outlives the call,
        // so the next batch continues where this one stopped.
        m_first_prev_hash = ready.back().GetHash();
        m_buffered_proof_bytes -= MemoryUsage(ready.back().auxpow.get());
    }
    return ready;
}

bool HeadersSyncState::IsDifficultyPermitted(const PassTip& prev, uint32_t bits) const
{
    // The two rules need different things: the first takes the new header's height and the
    // parent's bits, the other the parent's height and time, with the block at height 0 as
    // reference. PassTip carries all of these, so no earlier header has to be kept.
    if (!m_consensus.fASERT) return PermittedDifficultyTransition(m_consensus, prev.height + 1, prev.bits, bits);
    return CheckASERTTarget(m_consensus, prev.height, prev.time, *Assert(m_chain_start.GetAncestor(0)), bits);
}

bool HeadersSyncState::IsCommitmentHeight(int64_t height) const
{
    // With a period of 600 and an offset of 17, the heights are 17, 617, 1217 and so on. Both
    // passes use the same offset, which is what lets the bits be matched in order.
    return static_cast<uint64_t>(height) % m_params.commitment_period == m_commit_offset;
}

void HeadersSyncState::EndSync()
{
    // Assigning fresh containers gives the memory back, which clearing would not.
    m_commitments = std::vector<bool>{};
    m_redownloaded_headers = std::deque<CompressedHeader>{};
    m_buffered_proof_bytes = 0;
    // Saved across the reset, so that the work claimed in the first pass can still be read after
    // the sync has finished.
    const arith_uint256 work{m_presync.work};
    m_presync = m_redownload = {};
    m_presync.work = work;
    m_first_prev_hash.SetNull();
    m_process_all_remaining = false;
    m_state = State::FINISHED;
}

CBlockLocator HeadersSyncState::NextRequestLocator() const
{
    if (m_state == State::FINISHED) return {};
    std::vector<uint256> hashes{LocatorEntries(&m_chain_start)};
    // The tip of the current pass goes first, so the peer continues from there if it knows that
    // header. The entries from the chain start give it something to fall back on.
    hashes.insert(hashes.begin(), m_state == State::PRESYNC ? m_presync.hash : m_redownload.hash);
    return CBlockLocator{std::move(hashes)};
}
