/*
 * Checks the wire and disk formats of addresses, message headers and inventory entries against
 * bytes written out in hex. Encode and Decode convert between a value and its hex form, with the
 * format chosen by the parameters that go with the value. Most tables pair a format or a network
 * with its bytes, and malformed input is matched by the text of its exception.
 */
#include "netbase/protocol.h"
#include "netbase/resolve.h"
#include "serialize/streams.h"
#include "util/encodings.h"

#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::ThrowsMessage;

namespace {

std::string Encode(const auto& value)
{
    DataStream stream;
    stream << value;
    return HexStr(stream);
}

template <typename T>
T Decode(const auto& params, const std::string& hex)
{
    DataStream stream{ParseHex(hex)};
    T value;
    stream >> WithParams(params, value);
    // Bytes left over mean that a length was misread, so a decode that consumes too little fails
    // even if the value looks right.
    EXPECT_TRUE(stream.empty()) << hex;
    return value;
}

TEST(AddressRecord, HasTheSameBytesInEveryFormat)
{
    // The time is wider than the 32 bits that the formats hold, so 0x180000001 is written as
    // 0x80000001 and reads back as that, not as a negative number. The services are 0x401, eight
    // bytes in v1 and fd0104 in v2.
    const CAddress address{LookupNumeric("1.2.3.4:443"), ServiceFlags(NODE_NETWORK | NODE_NETWORK_LIMITED),
                           NodeSeconds{std::chrono::seconds{0x1'8000'0001}}};
    const std::string v1{"01000080"
                         "0104000000000000"
                         "00000000000000000000ffff01020304"
                         "01bb"};
    const std::string v2{"01000080"
                         "fd0104"
                         "010401020304"
                         "01bb"};

    for (const auto& [params, hex] : std::vector<std::pair<CAddress::SerParams, std::string>>{
             {CAddress::V1_NETWORK, v1},
             {CAddress::V2_NETWORK, v2},
             {CAddress::V1_DISK, "605b0300" + v1},
             {CAddress::V2_DISK, "605b0320" + v2},
         }) {
        EXPECT_EQ(Encode(WithParams(params, address)), hex);
        const auto read{Decode<CAddress>(params, hex)};
        EXPECT_EQ(read.ToStringAddrPort(), "1.2.3.4:443");
        EXPECT_EQ(read.m_services, address.m_services);
        EXPECT_EQ(read.m_time.time_since_epoch().count(), 0x8000'0001);
    }

    // Only the bits above the low 19 say how a stored record is encoded.
    EXPECT_EQ(Decode<CAddress>(CAddress::V2_DISK, "ffff0700" + v1).ToStringAddrPort(), "1.2.3.4:443");
    EXPECT_EQ(Decode<CAddress>(CAddress::V2_DISK, "ffff0720" + v2).ToStringAddrPort(), "1.2.3.4:443");
    // Read as little-endian numbers, the first is 0x20035b60, whose bit 29 marks v2, which V1_DISK
    // does not take. The others have bit 19 or bit 30 set, and no format matches those.
    for (const auto& [params, hex] : std::vector<std::pair<CAddress::SerParams, std::string>>{
             {CAddress::V1_DISK, "605b0320" + v2},
             {CAddress::V2_DISK, "00000820" + v2},
             {CAddress::V2_DISK, "00000040" + v2},
         }) {
        EXPECT_THAT([&] { Decode<CAddress>(params, hex); },
                    ThrowsMessage<std::ios_base::failure>(HasSubstr("Unsupported CAddress disk format version")))
            << hex;
    }
    // Here ff announces eight bytes of services. The highest bit has to survive, so the field
    // takes the full 64-bit range.
    EXPECT_EQ(Decode<CAddress>(CAddress::V2_NETWORK, "00000000ff00000000000000800104010203040000").m_services,
              uint64_t{1} << 63);
}

TEST(AddressRecord, CarriesEveryNetworkInV2AndZerosForThoseThatV1Lacks)
{
    const std::string zeros(32, '0');
    const std::string internal{"fd6b88c087241187ed9f5d51448d986b"};
    // V1 has room for 16 bytes and no network id. A CJDNS address would fit but is still written
    // as zeros. The internal address travels as network 02, like IPv6, and is recognised by its
    // bytes on reading.
    for (const auto& [net, v2, v1] : std::vector<std::tuple<Network, std::string, std::string>>{
             {NET_IPV6, "0210" + std::string(32, '2'), std::string(32, '2')},
             {NET_ONION, "0420" + std::string(64, 'a'), zeros},
             {NET_I2P, "0520" + std::string(64, 'b'), zeros},
             {NET_CJDNS, "0610fc" + std::string(30, '1'), zeros},
             {NET_INTERNAL, "0210" + internal, internal},
         }) {
        const auto address{Decode<CNetAddr>(CNetAddr::V2, v2)};
        EXPECT_EQ(address.GetNetwork(), net);
        EXPECT_EQ(Encode(WithParams(CNetAddr::V2, address)), v2);
        EXPECT_EQ(Encode(WithParams(CNetAddr::V1, address)), v1);
    }
}

TEST(AddressRecord, SkipsUnsupportedAddressesAndRefusesImpossibleLengths)
{
    // The second entry has length 0x200, which is 512 and the largest allowed. The last two are
    // IPv6 entries that embed an address of another network. Each is read as [::], and the port 7
    // behind it shows that exactly the address's bytes were skipped.
    for (const std::string& hex :
         {"030a" + std::string(20, '1'), "09fd0002" + std::string(1024, '1'),
          std::string{"021000000000000000000000ffff01020304"}, "0210fd87d87eeb43" + std::string(20, '1')}) {
        EXPECT_EQ(Decode<CService>(CNetAddr::V2, hex + "0007").ToStringAddrPort(), "[::]:7");
    }
    // The length limit comes before any check of the network's own length.
    for (const std::string hex : {"09fd0102", "04fd0102"}) {
        EXPECT_THAT([&] { Decode<CNetAddr>(CNetAddr::V2, hex); },
                    ThrowsMessage<std::ios_base::failure>(HasSubstr("Address too long: 513 > 512")))
            << hex;
    }
    EXPECT_THAT([] { Decode<CNetAddr>(CNetAddr::V2, "0421" + std::string(66, '1')); },
                ThrowsMessage<std::ios_base::failure>(HasSubstr("ZQP155 TORv3 address with length 33 (should be 32)")));
}

TEST(MessageHeader, PadsItsTypeAndAcceptsOnlyPrintableText)
{
    CMessageHeader header{{1, 2, 3, 4}, NetMsgType::PING, 0x0108};
    EXPECT_EQ(Encode(header), "01020304"
                              "70696e670000000000000000"
                              "08010000"
                              "00000000");
    EXPECT_TRUE(header.IsMessageTypeValid());
    // The text ends at index 4 with a zero, and after that only zeros are valid padding.
    header.m_message_type[5] = 'x';
    EXPECT_FALSE(header.IsMessageTypeValid());

    // This name fills all 12 bytes and leaves no terminator, so the length must be bounded by the
    // field. Below, 0x7f and 0x1f lie just outside the printable range on either side.
    EXPECT_EQ(CMessageHeader({}, NetMsgType::GETCFCHECKPT, 0).GetMessageType(), "getcfcheckpt");
    EXPECT_TRUE(CMessageHeader({}, "", 0).IsMessageTypeValid());
    EXPECT_FALSE(CMessageHeader({}, "a\x7f", 0).IsMessageTypeValid());
    EXPECT_FALSE(CMessageHeader({}, "\x1f", 0).IsMessageTypeValid());
}

TEST(Inventory, NamesKnownTypesAndNumbersTheRest)
{
    const std::string hash(64, '0');
    // ToString falls back to the number for an unknown type, while GetMessageType throws for one.
    EXPECT_EQ(CInv(0x40000003, {}).ToString(), "witness-merkleblock " + hash);
    EXPECT_EQ(CInv(6, {}).ToString(), "0x00000006 " + hash);
    EXPECT_THROW(CInv{}.GetMessageType(), std::out_of_range);
    EXPECT_TRUE(ToGenTxid({INV_WTX, {}}).IsWtxid());
    // A witness transaction is still requested by its txid, so only INV_WTX gives a wtxid.
    EXPECT_FALSE(ToGenTxid({INV_WITNESS_TX, {}}).IsWtxid());
    EXPECT_EQ(serviceFlagsToStr(0x8000'0000'0000'0409),
              (std::vector<std::string>{"NETWORK", "WITNESS", "NETWORK_LIMITED", "UNKNOWN[2^63]"}));
}

} // namespace
