#include "net/net_group.h"

#include "crypto/endian.h"
#include "logging/log.h"
#include "support/bytes.h"
#include "util/asmap.h"

#include <array>
#include <cassert>
#include <unordered_set>
#include <utility>

namespace {

/// The bytes of the linked IPv4 address, most significant first.
std::array<uint8_t, ADDR_IPV4_SIZE> LinkedIPv4Bytes(const CNetAddr& address)
{
    std::array<uint8_t, ADDR_IPV4_SIZE> bytes;
    WriteBE32(bytes.data(), address.GetLinkedIPv4());
    return bytes;
}

/// Appends the first `bits` of `bytes`, filling an incomplete last byte with ones.
void AppendPrefix(NetworkGroup& group, std::span<const uint8_t> bytes, size_t bits)
{
    const size_t whole{bits / 8};
    group.insert(group.end(), bytes.begin(), bytes.begin() + whole);
    if (bits % 8 == 0) return;
    assert(whole < bytes.size());
    group.push_back(bytes[whole] | (0xFF >> bits % 8));
}

/// How many leading bits of a routable address without a linked IPv4 one make its group.
size_t GroupPrefixBits(const CNetAddr& address)
{
    // These addresses are derived from keys and cost nothing, so only a few groups are granted to each network.
    constexpr size_t KEY_DERIVED_BITS{4};
    constexpr size_t IPV6_BITS{32};
    // The broker hands out /48 networks to anyone, out of one /32.
    constexpr size_t TUNNEL_BROKER_BITS{36};

    if (address.IsOnion() || address.IsI2P()) return KEY_DERIVED_BITS;
    if (address.IsCJDNS()) return 8 * sizeof(CJDNS_PREFIX) + KEY_DERIVED_BITS;
    return address.IsTunnelBroker() ? TUNNEL_BROKER_BITS : IPV6_BITS;
}

} // namespace

NetGroupManager::NetGroupManager(std::span<const std::byte> embedded_asmap)
    : m_asmap{embedded_asmap}, m_version{AsmapVersionHash(m_asmap)}
{}

NetGroupManager::NetGroupManager(std::vector<std::byte>&& loaded_asmap)
    : m_loaded_asmap{std::move(loaded_asmap)}, m_asmap{m_loaded_asmap}, m_version{AsmapVersionHash(m_asmap)}
{}

uint32_t NetGroupManager::MappedAS(const CNetAddr& address) const
{
    const Network net_class{address.GetNetClass()};
    if (!HasAsmap() || (net_class != NET_IPV4 && net_class != NET_IPV6)) return 0;

    const CNetAddr key{address.HasLinkedIPv4() ? CNetAddr::FromIPv4(LinkedIPv4Bytes(address)) : address};
    return InterpretAsmap(m_asmap, AsBytes(key.ToLegacyBytes()));
}

NetworkGroup NetGroupManager::NetworkGroupOf(const CNetAddr& address) const
{
    constexpr size_t IPV4_BITS{16};

    if (const uint32_t as_number{MappedAS(address)}) {
        // One class for both, so that the IPv4 and the IPv6 addresses of a system share a group.
        NetworkGroup group(1 + sizeof(as_number), NET_IPV6);
        WriteLE32(&group[1], as_number);
        return group;
    }

    NetworkGroup group{static_cast<uint8_t>(address.GetNetClass())};
    if (address.IsInternal()) {
        AppendPrefix(group, address.Bytes(), 8 * ADDR_INTERNAL_SIZE);
    } else if (address.HasLinkedIPv4()) {
        AppendPrefix(group, LinkedIPv4Bytes(address), IPV4_BITS);
    } else if (address.IsRoutable()) {
        AppendPrefix(group, address.Bytes(), GroupPrefixBits(address));
    }
    return group;
}

void NetGroupManager::ASMapHealthCheck(const std::vector<CNetAddr>& clearnet_addresses) const
{
    std::unordered_set<uint32_t> as_numbers;
    size_t unmapped{0};
    for (const CNetAddr& address : clearnet_addresses) {
        if (const uint32_t as_number{MappedAS(address)}) {
            as_numbers.insert(as_number);
        } else {
            ++unmapped;
        }
    }
    LogInfo("ASMap Health Check: %i clearnet peers are mapped to %i ASNs with %i peers being unmapped\n",
            clearnet_addresses.size(), as_numbers.size(), unmapped);
}
