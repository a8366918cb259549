/*
 * Holds for each peer a variant that is first our salt and then, once the peer's offer is
 * accepted, the agreed state. PreRegisterPeer has to come before RegisterPeer, which swaps the one
 * for the other, and ForgetPeer drops whichever is there. Each public method takes m_mutex for its
 * whole length.
 */
#include "peer/reconciliation.h"

#include "crypto/hash_writer.h"
#include "logging/log.h"
#include "util/random.h"

#include <algorithm>

namespace {

/// The same whichever of the salts is ours.
uint256 CombineSalts(uint64_t a, uint64_t b)
{
    // The tag is hashed once; each call works on a copy, so this one stays as it was.
    static const HashWriter tagged{TaggedHash("Tx Relay Salting")};
    HashWriter hasher{tagged};
    hasher << std::min(a, b) << std::max(a, b);
    return hasher.GetSHA256();
}

} // namespace

uint64_t TxReconciliationTracker::PreRegisterPeer(NodeId peer)
{
    LOCK(m_mutex);
    LogDebug(QZLog::TXRECONCILIATION, "Pre-register peer=%d\n", peer);
    const LocalSalt salt{FastRandomContext{}.NextUInt64()};
    m_states.try_emplace(peer, salt);
    return salt;
}

ReconciliationRegisterResult TxReconciliationTracker::RegisterPeer(NodeId peer, bool peer_inbound,
                                                                   uint32_t peer_version, uint64_t remote_salt)
{
    LOCK(m_mutex);
    const auto state{m_states.find(peer)};
    if (state == m_states.end()) return ReconciliationRegisterResult::NotFound;
    const LocalSalt* const local_salt{std::get_if<LocalSalt>(&state->second)};
    if (!local_salt) return ReconciliationRegisterResult::AlreadyRegistered;
    // A version of 0 on either side leaves nothing in common. A peer's 2 against our 1 gives 1 and
    // passes.
    if (std::min(peer_version, m_recon_version) == 0) return ReconciliationRegisterResult::ProtocolViolation;

    LogDebug(QZLog::TXRECONCILIATION, "Register peer=%d (inbound=%i)\n", peer, int{peer_inbound});
    // Computed before the assignment below, which destroys the salt that local_salt points to.
    const uint256 key{CombineSalts(*local_salt, remote_salt)};
    state->second = PeerReconciliationState{!peer_inbound, key.GetUint64(0), key.GetUint64(1)};
    return ReconciliationRegisterResult::Success;
}

void TxReconciliationTracker::ForgetPeer(NodeId peer)
{
    LOCK(m_mutex);
    if (m_states.erase(peer) != 0)
        LogDebug(QZLog::TXRECONCILIATION, "Forget txreconciliation state of peer=%d\n", peer);
}

bool TxReconciliationTracker::IsRegistered(NodeId peer) const
{
    LOCK(m_mutex);
    const auto state{m_states.find(peer)};
    return state != m_states.end() && std::holds_alternative<PeerReconciliationState>(state->second);
}
