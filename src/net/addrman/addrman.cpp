/*
 * Passes each operation on to AddrManImpl under its mutex. Table operations go through a temporary
 * CheckedAccess, which holds the lock and runs the checks, while reading and writing the stored
 * form takes the lock alone.
 */
#include "net/addrman/addrman.h"

#include "crypto/hash_writer.h"
#include "net/addrman/addrman_impl.h"
#include "serialize/file_streams.h"

#include <mutex>

namespace {

/// Access to the tables for one operation: under their lock, with a chance of a full check before and after.
class CheckedAccess
{
public:
    // Members are initialised in the order of their declaration, so the lock is held when the body
    // runs the check. The destructor's body likewise runs before the lock is released.
    explicit CheckedAccess(AddrManImpl& tables) : m_tables{tables}, m_lock{tables.mutex} { m_tables.Check(); }
    ~CheckedAccess() { m_tables.Check(); }

    // The temporary lives to the end of the full expression, so a call through this pointer and
    // the making of its return value both happen under the lock.
    AddrManImpl* operator->() const { return &m_tables; }

private:
    AddrManImpl& m_tables;
    const std::lock_guard<Mutex> m_lock;
};

} // namespace

AddrMan::AddrMan(const NetGroupManager& groups, bool deterministic, int32_t check_ratio)
    : m_impl{std::make_unique<AddrManImpl>(groups, deterministic, check_ratio)}
{}

// Defined here because destroying the `unique_ptr` needs the complete type, which the header only
// declares.
AddrMan::~AddrMan() = default;

size_t AddrMan::Count(std::optional<Network> network, std::optional<bool> in_new) const
{
    return CheckedAccess(*m_impl)->Count(network, in_new);
}

bool AddrMan::AddAddresses(const std::vector<CAddress>& addresses, const CNetAddr& source,
                           std::chrono::seconds time_penalty)
{
    return CheckedAccess(*m_impl)->AddAddresses(addresses, source, time_penalty);
}

bool AddrMan::MarkGood(const CService& address, NodeSeconds time)
{
    return CheckedAccess(*m_impl)->MarkGood(address, /*test_before_evict=*/true, time);
}

void AddrMan::MarkAttempt(const CService& address, bool count_failure, NodeSeconds time)
{
    CheckedAccess(*m_impl)->MarkAttempt(address, count_failure, time);
}

void AddrMan::MarkConnected(const CService& address, NodeSeconds time)
{
    CheckedAccess(*m_impl)->MarkConnected(address, time);
}

void AddrMan::UpdateServices(const CService& address, ServiceFlags services)
{
    CheckedAccess(*m_impl)->UpdateServices(address, services);
}

void AddrMan::ResolveTriedCollisions()
{
    CheckedAccess(*m_impl)->ResolveTriedCollisions();
}

AddrMan::Selection AddrMan::PickTriedCollision()
{
    return CheckedAccess(*m_impl)->PickTriedCollision();
}

AddrMan::Selection AddrMan::SelectAddress(bool new_only, const std::vector<Network>& networks) const
{
    // The constness of this member does not extend to what `m_impl` points at, so a non-const
    // member can be called.
    return CheckedAccess(*m_impl)->SelectAddress(new_only, networks);
}

std::vector<CAddress> AddrMan::GetAddresses(size_t max_addresses, size_t max_percent, std::optional<Network> network,
                                            bool filtered) const
{
    return CheckedAccess(*m_impl)->GetAddresses(max_addresses, max_percent, network, filtered);
}

std::vector<std::pair<AddrInfo, AddrTablePosition>> AddrMan::GetAllEntries(bool from_tried) const
{
    return CheckedAccess(*m_impl)->GetAllEntries(from_tried);
}

std::optional<AddrTablePosition> AddrMan::FindEntry(const CAddress& address) const
{
    return CheckedAccess(*m_impl)->FindEntry(address);
}

DataStream AddrMan::SerializedTables() const
{
    DataStream stream;
    LOCK(m_impl->mutex);
    m_impl->Serialize(stream);
    return stream;
}

template <typename Stream>
void AddrMan::Unserialize(Stream& s)
{
    // CheckedAccess could also run its check when an exception leaves half-read tables behind, and
    // a failed check stops the process.
    LOCK(m_impl->mutex);
    m_impl->Unserialize(s);
}

// The template's body is visible only here, so a stream type that is not listed does not link.
template void AddrMan::Unserialize(DataStream&);
template void AddrMan::Unserialize(HashVerifier<AutoFile>&);
