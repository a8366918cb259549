#pragma once

#include "netbase/network.h"
#include "platform/socket_address.h"
#include "serialize/serialize.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t ADDR_IPV4_SIZE{4};
inline constexpr size_t ADDR_IPV6_SIZE{16};
/// The public key of the onion service.
inline constexpr size_t ADDR_TORV3_SIZE{32};
/// The SHA-256 of the I2P destination.
inline constexpr size_t ADDR_I2P_SIZE{32};
inline constexpr size_t ADDR_CJDNS_SIZE{16};
/// The start of the SHA-256 of the name.
inline constexpr size_t ADDR_INTERNAL_SIZE{10};

/// The longest address, of any network present or future, that the address-v2 encoding may carry.
inline constexpr size_t ADDRV2_MAX_ADDR_SIZE{512};

/// The first byte of every CJDNS address.
inline constexpr uint8_t CJDNS_PREFIX{0xFC};

/// The only port of an I2P address; SAM 3.1 has no ports.
inline constexpr uint16_t I2P_SAM_PORT{0};

enum class AddressEncoding {
    /// Sixteen bytes. Onion, I2P and CJDNS addresses do not fit and are written as zeros.
    V1,
    /// ZQP155: a network identifier, a length and the bytes.
    V2,
};

/// One address of any network, without a port.
///
/// The default value, `::`, is not valid. The readers give it for addresses that this node does not support,
/// so that the rest of a message or file can still be read.
class CNetAddr
{
public:
    using LegacyBytes = std::array<uint8_t, ADDR_IPV6_SIZE>;

    /// Serialized as `WithParams(CNetAddr::V2, address)`.
    struct SerParams {
        AddressEncoding enc;
    };
    static constexpr SerParams V1{AddressEncoding::V1};
    static constexpr SerParams V2{AddressEncoding::V2};

    CNetAddr() = default;
    static CNetAddr FromIPv4(const std::array<uint8_t, ADDR_IPV4_SIZE>& bytes);
    /// Reads the bytes as `SetLegacyIPv6` does, so an IPv4-mapped address gives an IPv4 one.
    static CNetAddr FromIPv6(const LegacyBytes& bytes, uint32_t scope_id = 0);

    /// Takes the network and bytes of `other`, but keeps its own scope.
    void SetIP(const CNetAddr& other);
    /// Sets the address from the 16 bytes of the V1 encoding.
    void SetLegacyIPv6(std::span<const uint8_t> ipv6);

    /// Becomes the internal address that stands for `name`. Like the three below, it changes nothing when it fails.
    bool SetInternal(std::string_view name);
    /// Parses an onion or an I2P name.
    bool SetSpecial(std::string_view name);
    bool SetTor(std::string_view name);
    bool SetI2P(std::string_view name);

    /// Relabels an IPv6 address in fc00::/8 as CJDNS; any other address stays as it is.
    void RelabelAsCJDNS();

    bool IsIPv4() const { return m_net == NET_IPV4; }
    bool IsIPv6() const { return m_net == NET_IPV6; }
    bool IsOnion() const { return m_net == NET_ONION; }
    bool IsI2P() const { return m_net == NET_I2P; }
    bool IsCJDNS() const { return m_net == NET_CJDNS; }
    bool IsInternal() const { return m_net == NET_INTERNAL; }
    /// Whether the V1 encoding can express this address.
    bool IsAddrV1Compatible() const { return IsIPv4() || IsIPv6() || IsInternal(); }

    bool IsRFC1918() const;      ///< Private: 10/8, 172.16/12, 192.168/16.
    bool IsRFC2544() const;      ///< Benchmarking: 198.18/15.
    bool IsRFC3927() const;      ///< Link-local: 169.254/16.
    bool IsRFC5737() const;      ///< Documentation: 192.0.2/24, 198.51.100/24, 203.0.113/24.
    bool IsRFC6598() const;      ///< Carrier-grade NAT: 100.64/10.
    bool IsRFC3849() const;      ///< Documentation: 2001:db8::/32.
    bool IsRFC9637() const;      ///< Documentation: 3fff::/20.
    bool IsRFC3964() const;      ///< 6to4: 2002::/16.
    bool IsRFC4193() const;      ///< Unique local: fc00::/7.
    bool IsRFC4380() const;      ///< Teredo: 2001::/32.
    bool IsRFC4843() const;      ///< ORCHID: 2001:10::/28.
    bool IsRFC7343() const;      ///< ORCHIDv2: 2001:20::/28.
    bool IsRFC4862() const;      ///< Link-local: fe80::/64.
    bool IsRFC6052() const;      ///< NAT64: 64:ff9b::/96.
    bool IsRFC6145() const;      ///< IPv4-translated: ::ffff:0:0:0/96.
    bool IsTunnelBroker() const; ///< 2001:470::/32.

    /// 0.0.0.0 or `::`.
    bool IsBindAny() const;
    /// 0/8, 127/8 or ::1.
    bool IsLocal() const;
    /// Whether the address could name a host at all.
    bool IsValid() const;
    /// Whether the address is valid and outside every private and reserved range.
    bool IsRoutable() const;

    /// Whether the address is routable and is an IPv4 address or carries one inside.
    bool HasLinkedIPv4() const;
    /// That IPv4 address, first byte most significant. Requires `HasLinkedIPv4`.
    uint32_t GetLinkedIPv4() const;

    /// The address's network, except that a non-internal address that is not routable gives `NET_UNROUTABLE`.
    Network GetNetwork() const;
    /// Like `GetNetwork`, but an IPv6 address that carries an IPv4 one counts as IPv4.
    Network GetNetClass() const;
    /// How well `partner` could reach this address of ours, from 0 (not at all) to 6.
    int GetReachabilityFrom(const CNetAddr& partner) const;

    /// The address in network byte order, as long as its network requires. The view lives as long as this object.
    std::span<const uint8_t> Bytes() const { return std::span{m_addr}.first(ADDRESS_SIZES[m_net]); }
    /// The V1 encoding.
    LegacyBytes ToLegacyBytes() const;
    /// The V1 encoding where there is one, otherwise `Bytes()`.
    std::vector<uint8_t> GetAddrBytes() const;
    std::string ToStringAddr() const;

    /// The scope takes no part in comparisons.
    friend bool operator==(const CNetAddr& a, const CNetAddr& b) { return a.m_net == b.m_net && a.m_addr == b.m_addr; }
    friend std::strong_ordering operator<=>(const CNetAddr& a, const CNetAddr& b)
    {
        return a.m_net != b.m_net ? a.m_net <=> b.m_net : a.m_addr <=> b.m_addr;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (s.template GetParams<SerParams>().enc == AddressEncoding::V2) {
            SerializeV2(s);
        } else {
            s << ToLegacyBytes();
        }
    }

    /// Throws the stream's failure for an address that is too long, or of the wrong length for its network.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        if (s.template GetParams<SerParams>().enc == AddressEncoding::V2) {
            UnserializeV2(s);
        } else {
            LegacyBytes bytes;
            s >> bytes;
            SetLegacyIPv6(bytes);
        }
    }

protected:
    static constexpr std::array<uint8_t, NET_MAX> ADDRESS_SIZES{
        0, ADDR_IPV4_SIZE, ADDR_IPV6_SIZE, ADDR_TORV3_SIZE, ADDR_I2P_SIZE, ADDR_CJDNS_SIZE, ADDR_INTERNAL_SIZE,
    };

    /// Zero beyond the length that `m_net` requires, so that whole arrays can be compared.
    std::array<uint8_t, ADDR_TORV3_SIZE> m_addr{};
    /// Never `NET_UNROUTABLE` or `NET_MAX`.
    Network m_net{NET_IPV6};
    /// The IPv6 zone, or 0. Never serialized.
    uint32_t m_scope_id{0};

private:
    friend class CSubNet;
    friend class SaltedServiceHasher;

    /// `bytes` must have the length of `net` and lie outside this object.
    void Assign(Network net, std::span<const uint8_t> bytes);

    /// An internal address has no identifier of its own and travels as IPv6.
    uint8_t GetAddrV2NetworkId() const;
    /// Sets the network for a known identifier and returns false for any other. Throws if `length` cannot be right.
    bool SetNetFromAddrV2Id(uint8_t id, uint64_t length);
    /// Recognises an internal address inside IPv6, and discards other wrapped forms, which V2 does not allow.
    void UnwrapAddrV2IPv6();

    template <typename Stream>
    void SerializeV2(Stream& s) const
    {
        s << GetAddrV2NetworkId();
        if (IsInternal()) {
            WriteCompactSize(s, ADDR_IPV6_SIZE);
            s << ToLegacyBytes();
        } else {
            WriteCompactSize(s, Bytes().size());
            s.write(std::as_bytes(Bytes()));
        }
    }

    template <typename Stream>
    void UnserializeV2(Stream& s)
    {
        uint8_t id;
        s >> id;
        const uint64_t length{ReadCompactSize(s)};

        *this = CNetAddr{};
        if (!SetNetFromAddrV2Id(id, length)) {
            s.ignore(length);
            return;
        }
        s.read(std::as_writable_bytes(std::span{m_addr}.first(length)));
        if (IsIPv6()) UnwrapAddrV2IPv6();
    }
};

/// The name of the onion service with this public key, ".onion" included.
std::string OnionToString(std::span<const uint8_t> public_key);

/// An address with a port.
class CService : public CNetAddr
{
public:
    CService() = default;
    CService(const CNetAddr& address, uint16_t port) : CNetAddr{address}, m_port{port} {}
    /// An unspecified family gives the default, invalid service.
    explicit CService(const platform::SocketAddress& address) { SetSockAddr(address); }

    uint16_t GetPort() const { return m_port; }

    /// Unspecified for the networks that no socket reaches directly: onion, I2P and internal.
    platform::AddressFamily GetSAFamily() const;
    /// Nothing for those same networks.
    std::optional<platform::SocketAddress> GetSockAddr() const;
    /// Fails, changing nothing, for an unspecified family.
    bool SetSockAddr(const platform::SocketAddress& address);

    /// `GetAddrBytes` followed by the port, high byte first.
    std::vector<uint8_t> GetKey() const;
    /// "address:port", with IPv6 and CJDNS addresses in brackets.
    std::string ToStringAddrPort() const;

    friend bool operator==(const CService&, const CService&) = default;
    friend std::strong_ordering operator<=>(const CService&, const CService&) = default;

    SERIALIZE_FIELDS(AsBase<CNetAddr>(*this), WithFormatter<BigEndianFormatter<2>>(m_port))

private:
    uint16_t m_port{0};
};
