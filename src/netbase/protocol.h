#pragma once

#include "consensus/message_start.h"
#include "netbase/net_address.h"
#include "primitives/txid.h"
#include "serialize/serialize.h"
#include "util/time.h"
#include "util/uint256.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <string>
#include <string_view>
#include <vector>

/// The 24 bytes in front of every message of the plain transport.
struct CMessageHeader {
    static constexpr size_t MESSAGE_START_SIZE{std::tuple_size_v<MessageStartChars>};
    static constexpr size_t MESSAGE_TYPE_SIZE{12};
    static constexpr size_t CHECKSUM_SIZE{4};
    static constexpr size_t HEADER_SIZE{MESSAGE_START_SIZE + MESSAGE_TYPE_SIZE + sizeof(uint32_t) + CHECKSUM_SIZE};

    CMessageHeader() = default;
    /// `type` must not be longer than `MESSAGE_TYPE_SIZE`. The checksum is left for the transport to fill in.
    CMessageHeader(const MessageStartChars& message_start, std::string_view type, uint32_t payload_size);

    /// The type field up to its first zero.
    std::string GetMessageType() const;
    /// Whether the type field is printable ASCII followed by nothing but zeros.
    bool IsMessageTypeValid() const;

    SERIALIZE_FIELDS(m_message_start, m_message_type, m_payload_size, m_checksum)

    /// The magic of the network.
    MessageStartChars m_message_start{};
    std::array<uint8_t, MESSAGE_TYPE_SIZE> m_message_type{};
    uint32_t m_payload_size{0};
    /// The start of the payload's double SHA-256.
    std::array<uint8_t, CHECKSUM_SIZE> m_checksum{};
};

/// The types of the peer-to-peer messages.
namespace NetMsgType {
inline constexpr const char* VERSION{"version"};
inline constexpr const char* VERACK{"verack"};
inline constexpr const char* ADDR{"addr"};
inline constexpr const char* ADDRV2{"addrv2"};
inline constexpr const char* SENDADDRV2{"sendaddrv2"};
inline constexpr const char* INV{"inv"};
inline constexpr const char* GETDATA{"getdata"};
inline constexpr const char* MERKLEBLOCK{"merkleblock"};
inline constexpr const char* GETBLOCKS{"getblocks"};
inline constexpr const char* GETHEADERS{"getheaders"};
inline constexpr const char* TX{"tx"};
inline constexpr const char* HEADERS{"headers"};
inline constexpr const char* BLOCK{"block"};
inline constexpr const char* GETADDR{"getaddr"};
inline constexpr const char* MEMPOOL{"mempool"};
inline constexpr const char* PING{"ping"};
inline constexpr const char* PONG{"pong"};
inline constexpr const char* NOTFOUND{"notfound"};
inline constexpr const char* FILTERLOAD{"filterload"};
inline constexpr const char* FILTERADD{"filteradd"};
inline constexpr const char* FILTERCLEAR{"filterclear"};
inline constexpr const char* SENDHEADERS{"sendheaders"};
inline constexpr const char* FEEFILTER{"feefilter"};
inline constexpr const char* SENDCMPCT{"sendcmpct"};
inline constexpr const char* CMPCTBLOCK{"cmpctblock"};
inline constexpr const char* GETBLOCKTXN{"getblocktxn"};
inline constexpr const char* BLOCKTXN{"blocktxn"};
inline constexpr const char* GETCFILTERS{"getcfilters"};
inline constexpr const char* CFILTER{"cfilter"};
inline constexpr const char* GETCFHEADERS{"getcfheaders"};
inline constexpr const char* CFHEADERS{"cfheaders"};
inline constexpr const char* GETCFCHECKPT{"getcfcheckpt"};
inline constexpr const char* CFCHECKPT{"cfcheckpt"};
inline constexpr const char* WTXIDRELAY{"wtxidrelay"};
inline constexpr const char* SENDTXRCNCL{"sendtxrcncl"};
inline constexpr const char* FEATURE{"feature"};
} // namespace NetMsgType

inline constexpr std::array ALL_NET_MESSAGE_TYPES{
    NetMsgType::VERSION,     NetMsgType::VERACK,       NetMsgType::ADDR,        NetMsgType::ADDRV2,
    NetMsgType::SENDADDRV2,  NetMsgType::INV,          NetMsgType::GETDATA,     NetMsgType::MERKLEBLOCK,
    NetMsgType::GETBLOCKS,   NetMsgType::GETHEADERS,   NetMsgType::TX,          NetMsgType::HEADERS,
    NetMsgType::BLOCK,       NetMsgType::GETADDR,      NetMsgType::MEMPOOL,     NetMsgType::PING,
    NetMsgType::PONG,        NetMsgType::NOTFOUND,     NetMsgType::FILTERLOAD,  NetMsgType::FILTERADD,
    NetMsgType::FILTERCLEAR, NetMsgType::SENDHEADERS,  NetMsgType::FEEFILTER,   NetMsgType::SENDCMPCT,
    NetMsgType::CMPCTBLOCK,  NetMsgType::GETBLOCKTXN,  NetMsgType::BLOCKTXN,    NetMsgType::GETCFILTERS,
    NetMsgType::CFILTER,     NetMsgType::GETCFHEADERS, NetMsgType::CFHEADERS,   NetMsgType::GETCFCHECKPT,
    NetMsgType::CFCHECKPT,   NetMsgType::WTXIDRELAY,   NetMsgType::SENDTXRCNCL, NetMsgType::FEATURE,
};

/// What a node says it offers. Peers may set any other bit too.
enum ServiceFlags : uint64_t {
    NODE_NONE = 0,
    /// Serves the whole chain.
    NODE_NETWORK = 1 << 0,
    /// Accepts bloom filters.
    NODE_BLOOM = 1 << 2,
    /// Serves blocks and transactions with their witnesses.
    NODE_WITNESS = 1 << 3,
    /// Serves compact block filters.
    NODE_COMPACT_FILTERS = 1 << 6,
    /// Serves at least the recent blocks.
    NODE_NETWORK_LIMITED = 1 << 10,
    /// Speaks the encrypted transport.
    NODE_P2P_V2 = 1 << 11,
};

/// A name for each set bit, lowest first.
std::vector<std::string> serviceFlagsToStr(uint64_t flags);

/// The address of a peer as it is gossiped and stored: where it is, what it offers and when it was last seen.
class CAddress : public CService
{
public:
    static constexpr NodeSeconds ADDR_TIME_DEFAULT{std::chrono::seconds{100'000'000}};

    enum class Format {
        /// Each record starts with a version that names its encoding, so a V2 stream also reads V1 records.
        Disk,
        Network,
    };
    /// Serialized as `WithParams(CAddress::V2_NETWORK, addresses)`.
    struct SerParams : CNetAddr::SerParams {
        Format fmt;
    };
    static constexpr SerParams V1_NETWORK{{AddressEncoding::V1}, Format::Network};
    static constexpr SerParams V2_NETWORK{{AddressEncoding::V2}, Format::Network};
    static constexpr SerParams V1_DISK{{AddressEncoding::V1}, Format::Disk};
    static constexpr SerParams V2_DISK{{AddressEncoding::V2}, Format::Disk};

    CAddress() = default;
    CAddress(const CService& service, ServiceFlags services, NodeSeconds time = ADDR_TIME_DEFAULT)
        : CService{service}, m_time{time}, m_services{services}
    {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const SerParams& params{s.template GetParams<SerParams>()};
        if (params.fmt == Format::Disk) s << DiskVersionOf(params.enc);

        s << static_cast<uint32_t>(m_time.time_since_epoch().count());
        if (params.enc == AddressEncoding::V2) {
            WriteCompactSize(s, m_services);
        } else {
            s << uint64_t{m_services};
        }
        s << AsBase<CService>(*this);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const SerParams& params{s.template GetParams<SerParams>()};
        CNetAddr::SerParams layout{params.enc};
        if (params.fmt == Format::Disk) {
            uint32_t version;
            s >> version;
            layout.enc = EncodingOfDiskVersion(version, params.enc);
        }

        uint32_t time;
        s >> time;
        m_time = NodeSeconds{std::chrono::seconds{time}};

        uint64_t services;
        if (layout.enc == AddressEncoding::V2) {
            services = ReadCompactSize(s, /*range_check=*/false);
        } else {
            s >> services;
        }
        m_services = static_cast<ServiceFlags>(services);

        s >> WithParams(layout, AsBase<CService>(*this));
    }

    /// Only the low 32 bits are serialized.
    NodeSeconds m_time{ADDR_TIME_DEFAULT};
    ServiceFlags m_services{NODE_NONE};

private:
    static uint32_t DiskVersionOf(AddressEncoding encoding);
    /// Throws the stream's failure for a version that is unknown, or newer than `allowed`.
    static AddressEncoding EncodingOfDiskVersion(uint32_t version, AddressEncoding allowed);
};

/// Asks for an object together with its witness data.
inline constexpr uint32_t INV_WITNESS_FLAG{1 << 30};
inline constexpr uint32_t INV_TYPE_MASK{INV_WITNESS_FLAG - 1};

enum InvType : uint32_t {
    INV_TX = 1,
    INV_BLOCK = 2,
    INV_FILTERED_BLOCK = 3,
    INV_CMPCT_BLOCK = 4,
    /// A transaction named by its witness id.
    INV_WTX = 5,
    INV_WITNESS_TX = INV_TX | INV_WITNESS_FLAG,
    INV_WITNESS_BLOCK = INV_BLOCK | INV_WITNESS_FLAG,
};

/// Names a block or a transaction in announcements and requests.
struct CInv {
    CInv() = default;
    CInv(uint32_t type_in, const uint256& hash_in) : type{type_in}, hash{hash_in} {}

    /// Whether the entry names a transaction, by either of its ids.
    bool IsGenTxMsg() const { return type == INV_TX || type == INV_WTX || type == INV_WITNESS_TX; }
    /// Whether the entry names a block, in any of its forms.
    bool IsGenBlkMsg() const
    {
        return type == INV_BLOCK || type == INV_FILTERED_BLOCK || type == INV_CMPCT_BLOCK || type == INV_WITNESS_BLOCK;
    }

    /// The name of the type. Throws `std::out_of_range` for an unknown one.
    std::string GetMessageType() const;
    /// The type, by name or else by number, and the hash.
    std::string ToString() const;

    friend std::strong_ordering operator<=>(const CInv&, const CInv&) = default;

    SERIALIZE_FIELDS(type, hash)

    /// An `InvType`, or whatever else a peer sent.
    uint32_t type{0};
    uint256 hash;
};

/// The transaction id that `inv` names. Requires `inv.IsGenTxMsg()`.
GenTxid ToGenTxid(const CInv& inv);
