#pragma once

#include "net/node_id.h"
#include "util/sync.h"

#include <cstdint>
#include <unordered_map>
#include <variant>

enum class ReconciliationRegisterResult {
    /// We have made the peer no offer.
    NotFound,
    Success,
    AlreadyRegistered,
    /// The peer's version is not one that exists.
    ProtocolViolation,
};

/// What we have agreed with a peer that reconciles.
struct PeerReconciliationState {
    /// The side that opened the connection starts each round.
    bool m_initiator;
    /// The key for short ids, which both sides derive alike from their two salts.
    uint64_t m_salt_k0;
    uint64_t m_salt_k1;
};

/// Follows the negotiation of set reconciliation with each peer: first our offer, then the peer's. It reconciles
/// nothing itself. Any thread may use it.
class TxReconciliationTracker
{
public:
    /// `recon_version` is the highest that we speak.
    explicit TxReconciliationTracker(uint32_t recon_version) : m_recon_version{recon_version} {}

    /// Returns the salt for our offer. Call it once for a peer: only the first salt is kept.
    uint64_t PreRegisterPeer(NodeId peer) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Takes the peer's offer. Nothing changes unless it succeeds.
    ReconciliationRegisterResult RegisterPeer(NodeId peer, bool peer_inbound, uint32_t peer_version,
                                              uint64_t remote_salt) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    void ForgetPeer(NodeId peer) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Whether both offers have been made.
    bool IsRegistered(NodeId peer) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    using LocalSalt = uint64_t;

    mutable Mutex m_mutex;
    const uint32_t m_recon_version;
    std::unordered_map<NodeId, std::variant<LocalSalt, PeerReconciliationState>> m_states GUARDED_BY(m_mutex);
};
