/*
 * Plays a gateway that answers PCP and NAT-PMP requests over UDP, with the datagrams written as
 * hex. The client runs on another thread while the test alternates Receive and Send. Receive
 * stores the sender's address in client and Send replies to it, so a Send needs a Receive before
 * it. The last two tests need no gateway and check the renewal delay and the machine's own
 * interfaces.
 */
#include "netbase/port_mapping.h"
#include "unit/support/debug_log.h"
#include "unit/support/loopback.h"
#include "util/encodings.h"
#include "util/random.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <future>

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

const PCPMappingNonce NONCE{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const std::string NONCE_HEX{"0102030405060708090a0b0c"};
const std::string MAPPED_PREFIX{"00000000000000000000ffff"};

/// Maps port 9733 to 203.0.113.5:9734 for 600 seconds.
std::string PcpResponse(const std::string& result, const std::string& nonce)
{
    // The ports 2605 and 2606 are hex for 9733 and 9734, 258 is 600 seconds and cb007105 is
    // 203.0.113.5. The whole reply is 60 bytes, or 120 hex digits.
    return "028100" + result + "00000258" + std::string(32, '0') + nonce + "06000000" + "2605" + "2606" +
           MAPPED_PREFIX + "cb007105";
}

/// A gateway on a loopback address of its own, so that tests can run side by side on the one well-known port.
struct Gateway : testing::Test {
    DebugLog log{QZLog::NET};
    CThreadInterrupt interrupt;
    CNetAddr address;
    const platform::SocketHandle handle{platform::OpenSocket(platform::AddressFamily::IPv4, platform::SocketType::Udp)};
    const Sock sock{handle};
    sockaddr_in client{};

    void SetUp() override
    {
        std::array<uint8_t, 2> random;
        GetRandomBytes(random);
        address = CNetAddr::FromIPv4({127, random[0], random[1], 53});
        ASSERT_TRUE(sock.Bind(*CService(address, PCP_SERVER_PORT).GetSockAddr()));
    }

    std::string Receive()
    {
        EXPECT_TRUE(sock.Wait(TEST_PATIENCE, Sock::RECV));
        std::array<uint8_t, 100> datagram;
        socklen_t length{sizeof(client)};
        // MSG_DONTWAIT makes a request that never came an error after the wait above, where a
        // blocking call would hang.
        const auto size{recvfrom(handle, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&client), &length)};
        if (size < 0) throw std::runtime_error{"no request arrived"};
        return HexStr(std::span{datagram}.first(size));
    }

    void Send(const std::string& hex)
    {
        const auto bytes{ParseHex(hex)};
        EXPECT_GT(sendto(handle, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof(client)),
                  0);
    }

    std::future<MappingOutcome> StartPcp(std::chrono::milliseconds timeout = TEST_PATIENCE)
    {
        return std::async(std::launch::async, [this, timeout] {
            return PCPRequestPortMap(NONCE, address, CNetAddr::FromIPv4({}), 9733, 2400, interrupt, 3, timeout);
        });
    }
};

TEST_F(Gateway, GrantsAPcpMappingAfterRepliesThatAreIgnored)
{
    auto request{StartPcp()};
    EXPECT_EQ(Receive(), "0201000000000960" + MAPPED_PREFIX + "7f000001" + NONCE_HEX + "0600000026052605" +
                             MAPPED_PREFIX + "00000000");
    // Both bad replies carry the refusal 08, so accepting either would end the request with an
    // error. The second is cut to 118 digits, which is 59 bytes and one too few.
    Send(PcpResponse("08", std::string(24, 'f')));
    Send(PcpResponse("08", NONCE_HEX).substr(0, 118));
    Send(PcpResponse("00", NONCE_HEX));

    EXPECT_EQ(request.get().value().ToString(), "pcp:127.0.0.1:9733 -> 203.0.113.5:9734 (for 600s)");
    EXPECT_THAT(log.Text(), HasSubstr("pcp: Mapping nonce mismatch"));
    EXPECT_THAT(log.Text(), HasSubstr("pcp: Response too small"));
}

TEST_F(Gateway, RefusalsSilenceAndInterruptionAreToldApart)
{
    for (const auto& [result, error] :
         {std::pair{"08", MappingError::NO_RESOURCES}, {"63", MappingError::PROTOCOL_ERROR}}) {
        auto request{StartPcp()};
        Receive();
        Send(PcpResponse(result, NONCE_HEX));
        EXPECT_EQ(request.get().error(), error);
    }
    EXPECT_THAT(log.Text(), HasSubstr("failed with result (unknown) (code 99)"));

    // The request is over before anything is read. Its three tries wait in the socket's buffer and
    // must be identical, nonce included.
    EXPECT_EQ(StartPcp(10ms).get().error(), MappingError::NETWORK_ERROR);
    const std::string first_try{Receive()};
    EXPECT_EQ(Receive(), first_try);
    EXPECT_EQ(Receive(), first_try);

    auto request{StartPcp()};
    Receive();
    interrupt.Interrupt();
    // Three tries would last three times TEST_PATIENCE, so being ready within a quarter of it
    // shows that the interrupt ended the wait. The error is the same as for silence.
    EXPECT_EQ(request.wait_for(TEST_PATIENCE / 4), std::future_status::ready);
    EXPECT_EQ(request.get().error(), MappingError::NETWORK_ERROR);
}

TEST_F(Gateway, ThatSpeaksOnlyNatPmpIsAskedInThatProtocolEachTimeMappingIsEnabled)
{
    // A promise can be fulfilled only once, so add_local swaps in a new one for the next round. It
    // does so before set_value, so the new promise is in place when the test sees the result.
    std::promise<CService> mapped;
    PortMapper mapper{{
        .listen_port = [] { return uint16_t{9733}; },
        .add_local = [&](const CService& service) { std::exchange(mapped, {}).set_value(service); },
        .default_gateway = [&](Network net) { return net == NET_IPV4 ? std::optional{address} : std::nullopt; },
    }};
    for (int round = 0; round < 2; ++round) {
        auto external{mapped.get_future()};
        mapper.SetPortMappingEnabled(true);
        EXPECT_TRUE(Receive().starts_with("0201"));
        // Result 1 in a version 0 reply turns down PCP's version, and the client falls back to
        // NAT-PMP. The second round opens with 0201 again, so the fallback is not remembered.
        Send("0080000100000000");
        EXPECT_EQ(Receive(), "0000");
        Send("0080000000000000cb007105");
        EXPECT_EQ(Receive(), "000200002605260500000960");
        // This reply is for internal port 1 and not 9733, so it must be ignored. If it were taken,
        // the mapping would end in port 1 and not 9734.
        Send("00820000000000000001000100000258");
        Send("00820000000000002605260600000258");

        ASSERT_EQ(external.wait_for(TEST_PATIENCE), std::future_status::ready);
        EXPECT_EQ(external.get().ToStringAddrPort(), "203.0.113.5:9734");
        mapper.SetPortMappingEnabled(false);
    }
    EXPECT_THAT(log.Text(), HasSubstr("Added mapping natpmp:127.0.0.1:9733 -> 203.0.113.5:9734 (for 600s)"));
}

TEST(PortMapping, RenewsBetweenHalfAndFiveEighthsOfTheLifetime)
{
    for (int draw = 0; draw < 200; ++draw) {
        // Half of 30 seconds is 15, and an eighth in whole seconds is 3, which gives the bounds 15
        // and 18.
        EXPECT_THAT(MappingRenewalDelay(30s), testing::AllOf(testing::Ge(15s), testing::Lt(18s)));
    }
}

TEST(Interfaces, ReportNeitherLoopbackNorAGatewayOfAnotherFamily)
{
    for (const CNetAddr& address : GetLocalAddresses()) {
        EXPECT_FALSE(address.IsLocal()) << address.ToStringAddr();
    }
    for (const Network net : {NET_IPV4, NET_IPV6}) {
        if (const auto gateway{QueryDefaultGatewayImpl(net)}) {
            EXPECT_EQ(gateway->IsIPv4(), net == NET_IPV4);
            EXPECT_FALSE(gateway->IsBindAny());
        }
    }
    EXPECT_FALSE(QueryDefaultGatewayImpl(NET_ONION));
}

} // namespace
