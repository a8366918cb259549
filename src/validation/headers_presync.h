#pragma once

#include "consensus/chain_params.h"
#include "primitives/block.h"
#include "primitives/hashers.h"
#include "util/arith_uint256.h"
#include "util/uint256.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

class CBlockIndex;

/// Downloads one peer's header chain twice, so that a chain of little work cannot fill our memory.
///
/// The first pass sums the work and keeps a single salted bit for one header in every period. If the work suffices, the
/// second pass compares the headers with those bits, and releases each once so many later ones have matched that the
/// peer cannot have switched chains by luck.
///
/// The caller checks the proofs of work, and that the headers of one message follow each other. For one thread only.
class HeadersSyncState
{
public:
    enum class State { PRESYNC, REDOWNLOAD, FINISHED };

    struct ProcessingResult {
        /// Headers of a chain that has proven its work, in order, to be accepted now.
        std::vector<CBlockHeader> ready_headers;
        bool success{false};
        /// Whether to ask with `NextRequestLocator`. When it is false the sync has finished.
        bool request_more{false};
    };

    /// Our clock is so far behind the start of the chain that no header could follow it.
    class SystemClockError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    /// The peer's chain continues from `chain_start`. That and `consensus` must outlive the sync.
    /// Throws `SystemClockError`.
    HeadersSyncState(int64_t peer_id, const Consensus::Params& consensus, const HeadersSyncParams& params,
                     const CBlockIndex& chain_start, const arith_uint256& minimum_required_work);

    /// Takes the next headers message; a full one suggests that the peer has more. An empty one changes nothing.
    ProcessingResult ProcessNextHeaders(std::span<const CBlockHeader> headers, bool full_headers_message);

    /// Empty once the sync has finished.
    CBlockLocator NextRequestLocator() const;

    State GetState() const { return m_state; }
    /// How far the first pass has come.
    const arith_uint256& GetPresyncWork() const { return m_presync.work; }
    int64_t GetPresyncHeight() const { return m_presync.height; }
    uint32_t GetPresyncTime() const { return m_presync.time; }

private:
    /// The newest header that a pass has accepted, and the work of the chain up to it.
    struct PassTip {
        PassTip() = default;
        explicit PassTip(const CBlockIndex& entry);
        void Advance(const CPureBlockHeader& header);

        uint256 hash;
        int64_t height{0};
        uint32_t time{0};
        uint32_t bits{0};
        arith_uint256 work;
    };

    /// A header without the hash of its predecessor, which its place in the buffer implies.
    struct CompressedHeader {
        explicit CompressedHeader(const CBlockHeader& header);
        CBlockHeader Expand(const uint256& prev_hash) const;

        int32_t version;
        uint256 merkle_root;
        uint32_t time;
        uint32_t bits;
        uint32_t nonce;
        std::shared_ptr<CAuxPow> auxpow;
    };

    ProcessingResult ProcessPresync(std::span<const CBlockHeader> headers, bool full_headers_message);
    bool ValidateAndStoreHeadersCommitments(std::span<const CBlockHeader> headers);
    bool ValidateAndProcessSingleHeader(const CPureBlockHeader& header);

    ProcessingResult ProcessRedownload(std::span<const CBlockHeader> headers, bool full_headers_message);
    bool ValidateAndStoreRedownloadedHeader(const CBlockHeader& header);
    std::vector<CBlockHeader> PopReadyHeaders();

    bool IsDifficultyPermitted(const PassTip& prev, uint32_t bits) const;
    bool IsCommitmentHeight(int64_t height) const;
    bool CommitmentOf(const uint256& hash) const { return m_hasher(hash) & 1; }
    void EndSync();

    const int64_t m_peer_id;
    const Consensus::Params& m_consensus;
    const HeadersSyncParams m_params;
    const CBlockIndex& m_chain_start;
    const arith_uint256 m_minimum_required_work;

    /// Secret from the peer: which header of each period is sampled, and how it is hashed.
    const uint64_t m_commit_offset;
    const SaltedUint256Hasher m_hasher;
    /// No chain that is valid by our clock can need more.
    const uint64_t m_max_commitments;
    /// By height. The second pass has used the first `m_commitments_checked` of them.
    std::vector<bool> m_commitments;
    size_t m_commitments_checked{0};

    PassTip m_presync;
    PassTip m_redownload;
    std::deque<CompressedHeader> m_redownloaded_headers;
    /// The memory that their merged-mining proofs take.
    size_t m_buffered_proof_bytes{0};
    /// The predecessor of the first of them.
    uint256 m_first_prev_hash;
    /// The second pass has itself shown enough work, so nothing need be held back any longer.
    bool m_process_all_remaining{false};
    State m_state{State::PRESYNC};
};
