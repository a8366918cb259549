/*
 * Creates and reads the records kept for one peer. Relay state is made during the handshake and
 * then reached through a plain pointer: one mutex covers that pointer, and the record's own
 * mutexes guard its contents.
 */
#include "peer/peer.h"

#include "consensus/block_index.h"
#include "peer/bloom.h"
#include "validation/headers_presync.h"

// Defined here because the header only declares `CBloomFilter`, and a `unique_ptr` needs the whole
// type to destroy it.
PeerTxRelay::PeerTxRelay() = default;
PeerTxRelay::~PeerTxRelay() = default;

Peer::Peer(NodeId id, ServiceFlags local_services, bool inbound)
    : m_id{id}, m_local_services{local_services}, m_inbound{inbound}
{}

Peer::~Peer() = default;

PeerTxRelay& Peer::CreateRelayState()
{
    LOCK(m_relay_state_mutex);
    // A second call would destroy a record to which `RelayState` may have handed out pointers.
    m_relay_state = std::make_unique<PeerTxRelay>();
    return *m_relay_state;
}

PeerTxRelay* Peer::RelayState() const
{
    LOCK(m_relay_state_mutex);
    return m_relay_state.get();
}

bool Peer::WantsTransactions() const
{
    const PeerTxRelay* const relay{RelayState()};
    return relay && WITH_LOCK(relay->m_filter_mutex, return relay->m_relay_wanted);
}

void Peer::MarkTxKnown(const uint256& id)
{
    PeerTxRelay* const relay{RelayState()};
    if (!relay) return;
    LOCK(relay->m_inventory_mutex);
    relay->m_inventory_known.insert(id);
}

bool Peer::MarkAddrKnown(const CService& address)
{
    const auto key{address.GetKey()};
    if (m_addr_known->contains(key)) return true;
    m_addr_known->insert(key);
    return false;
}

bool PeerSyncState::PeerKnowsHeader(const CBlockIndex& block) const
{
    // A block at height 100 counts only if the tip's ancestor at height 100 is this very entry,
    // not a rival.
    const auto leads_to{[&](const CBlockIndex* tip) { return tip && tip->GetAncestor(block.nHeight) == &block; }};
    return leads_to(m_best_known_block) || leads_to(m_best_header_announced);
}
