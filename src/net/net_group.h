#pragma once

#include "netbase/net_address.h"
#include "util/uint256.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/// Names a set of addresses that one operator could cheaply hold together. Opaque, but stored tables depend on it.
using NetworkGroup = std::vector<uint8_t>;

/// Sorts addresses into network groups, the unit over which the node spreads its peers: by autonomous system where an
/// AS map knows the address, otherwise by prefix. Immutable, so any thread may use it.
class NetGroupManager
{
public:
    /// Without a map.
    NetGroupManager() = default;
    /// Over a checked map that outlives the manager.
    explicit NetGroupManager(std::span<const std::byte> embedded_asmap);
    /// Over a checked map that it keeps.
    explicit NetGroupManager(std::vector<std::byte>&& loaded_asmap);
    NetGroupManager(const NetGroupManager&) = delete;
    NetGroupManager& operator=(const NetGroupManager&) = delete;

    bool HasAsmap() const { return !m_asmap.empty(); }
    /// The hash of the map; zero without one.
    const uint256& AsmapVersion() const { return m_version; }

    /// The autonomous system that announces `address`, or 0 if that is not known.
    uint32_t MappedAS(const CNetAddr& address) const;
    NetworkGroup NetworkGroupOf(const CNetAddr& address) const;

    /// Logs how well the map covers `clearnet_addresses`.
    void ASMapHealthCheck(const std::vector<CNetAddr>& clearnet_addresses) const;

private:
    /// Empty unless `m_asmap` points into it.
    const std::vector<std::byte> m_loaded_asmap{};
    const std::span<const std::byte> m_asmap{};
    const uint256 m_version{};
};
