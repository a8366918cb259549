/*
 * Stores addresses of several networks in one type and converts them to and from their wire and
 * socket forms. `m_net` decides how the bytes in `m_addr` are read, so the two must change
 * together. The legacy form squeezes an address into 16 bytes by means of prefixes, whereas the V2
 * form names the network by an identifier and a length. `CService` adds a port and the translation
 * to platform socket addresses.
 */
#include "netbase/net_address.h"

#include "crypto/sha256.h"
#include "support/bytes.h"
#include "util/format.h"

#include <algorithm>
#include <cassert>
#include <ios>

namespace {

/// The V1 encoding tucks other networks into IPv6 under these prefixes.
constexpr std::array<uint8_t, 12> IPV4_MAPPED_PREFIX{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
// Six bytes of prefix leave ten of the sixteen for the address itself.
constexpr std::array<uint8_t, 6> INTERNAL_PREFIX{0xFD, 0x6B, 0x88, 0xC0, 0x87, 0x24};
constexpr std::array<uint8_t, 6> ONION_V2_PREFIX{0xFD, 0x87, 0xD8, 0x7E, 0xEB, 0x43};

struct AddrV2Network {
    uint8_t id;
    Network net;
    std::string_view label;
};

/// Identifier 3 belonged to version 2 onion services and now counts as unknown.
constexpr std::array<AddrV2Network, 5> ADDRV2_NETWORKS{{
    {1, NET_IPV4, "IPv4"},
    {2, NET_IPV6, "IPv6"},
    {4, NET_ONION, "TORv3"},
    {5, NET_I2P, "I2P"},
    {6, NET_CJDNS, "CJDNS"},
}};

// Nothing checks the sizes here: both parts together must fit into 16 bytes, as 12 + 4 does for
// IPv4. Whatever they do not fill stays zero.
CNetAddr::LegacyBytes Concatenate(std::span<const uint8_t> prefix, std::span<const uint8_t> rest)
{
    CNetAddr::LegacyBytes bytes{};
    std::ranges::copy(rest, std::ranges::copy(prefix, bytes.begin()).out);
    return bytes;
}

} // namespace

CNetAddr CNetAddr::FromIPv4(const std::array<uint8_t, ADDR_IPV4_SIZE>& bytes)
{
    CNetAddr address;
    address.Assign(NET_IPV4, bytes);
    return address;
}

CNetAddr CNetAddr::FromIPv6(const LegacyBytes& bytes, uint32_t scope_id)
{
    CNetAddr address;
    address.SetLegacyIPv6(bytes);
    address.m_scope_id = scope_id;
    return address;
}

// The length must be exactly that of the network. Clearing first removes the tail of a longer
// address held before. The scope is left alone.
void CNetAddr::Assign(Network net, std::span<const uint8_t> bytes)
{
    assert(bytes.size() == ADDRESS_SIZES[net]);
    m_net = net;
    m_addr = {};
    std::ranges::copy(bytes, m_addr.begin());
}

void CNetAddr::SetIP(const CNetAddr& other)
{
    m_net = other.m_net;
    m_addr = other.m_addr;
}

// Recognises the prefixes that `ToLegacyBytes` writes. The retired onion prefix resets the network
// and bytes to those of a default address, and anything without a known prefix is plain IPv6.
void CNetAddr::SetLegacyIPv6(std::span<const uint8_t> ipv6)
{
    assert(ipv6.size() == ADDR_IPV6_SIZE);
    if (HasBytePrefix(ipv6, IPV4_MAPPED_PREFIX)) {
        Assign(NET_IPV4, ipv6.last(ADDR_IPV4_SIZE));
    } else if (HasBytePrefix(ipv6, ONION_V2_PREFIX)) {
        SetIP(CNetAddr{});
    } else if (HasBytePrefix(ipv6, INTERNAL_PREFIX)) {
        Assign(NET_INTERNAL, ipv6.last(ADDR_INTERNAL_SIZE));
    } else {
        Assign(NET_IPV6, ipv6);
    }
}

// The same name always gives the same address, as it is the start of the name's hash. An empty
// name changes nothing.
bool CNetAddr::SetInternal(std::string_view name)
{
    if (name.empty()) return false;
    std::array<uint8_t, CSHA256::OUTPUT_SIZE> hash;
    CSHA256{}.Write(UCharPointer(name.data()), name.size()).Finalize(hash.data());
    Assign(NET_INTERNAL, std::span{hash}.first(ADDR_INTERNAL_SIZE));
    return true;
}

// Only the label changes, not the bytes. An address that is not IPv6 or starts with another byte
// stays as it is.
void CNetAddr::RelabelAsCJDNS()
{
    if (IsIPv6() && m_addr[0] == CJDNS_PREFIX) m_net = NET_CJDNS;
}

CNetAddr::LegacyBytes CNetAddr::ToLegacyBytes() const
{
    switch (m_net) {
    case NET_IPV4: return Concatenate(IPV4_MAPPED_PREFIX, Bytes());
    case NET_IPV6: return Concatenate({}, Bytes());
    case NET_INTERNAL: return Concatenate(INTERNAL_PREFIX, Bytes());
    // The remaining networks have no legacy form and come out as all zeros.
    default: return {};
    }
}

std::vector<uint8_t> CNetAddr::GetAddrBytes() const
{
    if (!IsAddrV1Compatible()) return {Bytes().begin(), Bytes().end()};
    const LegacyBytes legacy{ToLegacyBytes()};
    return {legacy.begin(), legacy.end()};
}

// Internal addresses have no identifier of their own and are announced as IPv6, identifier 2. A
// network that is missing from the table trips the assertion.
uint8_t CNetAddr::GetAddrV2NetworkId() const
{
    const auto known{std::ranges::find(ADDRV2_NETWORKS, IsInternal() ? NET_IPV6 : m_net, &AddrV2Network::net)};
    assert(known != ADDRV2_NETWORKS.end());
    return known->id;
}

// The length limit applies even to unknown identifiers, for which false is returned without
// changing the address. A known identifier with the wrong length throws, such as 1 (IPv4) with
// length 5. Success sets the network only; the bytes must still be filled in.
bool CNetAddr::SetNetFromAddrV2Id(uint8_t id, uint64_t length)
{
    if (length > ADDRV2_MAX_ADDR_SIZE) {
        throw std::ios_base::failure{strprintf("Address too long: %u > %u", length, ADDRV2_MAX_ADDR_SIZE)};
    }
    const auto known{std::ranges::find(ADDRV2_NETWORKS, id, &AddrV2Network::id)};
    if (known == ADDRV2_NETWORKS.end()) return false;

    const size_t required{ADDRESS_SIZES[known->net]};
    if (length != required) {
        throw std::ios_base::failure{
            strprintf("ZQP155 %s address with length %u (should be %u)", known->label, length, required)};
    }
    m_net = known->net;
    return true;
}

// Call this only on an address labelled IPv6, since others such as I2P would come out of
// `ToLegacyBytes` as zeros. An embedded internal address is recognised, while embedded IPv4 and
// old onion addresses are reset to the default.
void CNetAddr::UnwrapAddrV2IPv6()
{
    SetLegacyIPv6(ToLegacyBytes());
    if (IsIPv4()) SetIP(CNetAddr{});
}

platform::AddressFamily CService::GetSAFamily() const
{
    if (IsIPv4()) return platform::AddressFamily::IPv4;
    // CJDNS addresses are used through ordinary IPv6 sockets.
    if (IsIPv6() || IsCJDNS()) return platform::AddressFamily::IPv6;
    return platform::AddressFamily::Unspecified;
}

// Gives nothing for networks that sockets cannot reach directly, such as onion and I2P. An IPv4
// address fills only the first four bytes.
std::optional<platform::SocketAddress> CService::GetSockAddr() const
{
    platform::SocketAddress address{.family = GetSAFamily(), .port = m_port, .scope_id = m_scope_id};
    if (address.family == platform::AddressFamily::Unspecified) return std::nullopt;
    std::ranges::copy(Bytes(), address.bytes.begin());
    return address;
}

// An unspecified family returns false and leaves the object unchanged.
bool CService::SetSockAddr(const platform::SocketAddress& address)
{
    const auto& bytes{address.bytes};
    switch (address.family) {
    case platform::AddressFamily::IPv4:
        *this = CService{FromIPv4({bytes[0], bytes[1], bytes[2], bytes[3]}), address.port};
        return true;
    case platform::AddressFamily::IPv6: *this = CService{FromIPv6(bytes, address.scope_id), address.port}; return true;
    case platform::AddressFamily::Unspecified: break;
    }
    return false;
}

// The port follows the address with its high byte first: 8333, which is 0x208D, adds 0x20 and then
// 0x8D.
std::vector<uint8_t> CService::GetKey() const
{
    std::vector<uint8_t> key{GetAddrBytes()};
    key.push_back(static_cast<uint8_t>(m_port >> 8));
    key.push_back(static_cast<uint8_t>(m_port));
    return key;
}
