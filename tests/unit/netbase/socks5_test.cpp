/*
 * Runs the SOCKS5 client against a proxy that the test plays byte by byte on a loopback socket,
 * and once against a microsocks process. The client blocks during the handshake, so the fixture
 * starts it on another thread while the test body accepts, reads and writes in handshake order.
 * The connecting thread shares the fixture's failure flag, which is therefore read only after the
 * future has given its result. Two further tests cover the drawing of credentials by racing
 * threads and the table of proxies.
 */
#include "netbase/connect.h"
#include "netbase/resolve.h"
#include "netbase/socks5.h"
#include "unit/support/debug_log.h"
#include "unit/support/loopback.h"
#include "unit/support/patience.h"
#include "util/subprocess.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

using namespace std::string_literals;
using testing::HasSubstr;

namespace {

struct Socks5Client : testing::Test {
    DebugLog log{QZLog::NET};
    LoopbackListener listener;
    bool proxy_failed{false};

    std::future<std::unique_ptr<Sock>> StartConnecting(bool stream_isolation)
    {
        return std::async(std::launch::async, [this, stream_isolation] {
            return ConnectThroughProxy(Proxy{listener.Address(), stream_isolation}, "peer.invalid", 9733, proxy_failed);
        });
    }
};

// Version 5, command 1, a reserved zero, address type 3 for a name, and 0x0c for the 12 characters
// of the name. The port is in network order: 0x26 * 256 + 0x05 = 9733. The s suffix keeps the zero
// byte, where a plain C string would end.
const std::string CONNECT_REQUEST{"\5\1\0\3\x0c"
                                  "peer.invalid"
                                  "\x26\x05"s};

TEST_F(Socks5Client, ConnectsByNameWithFreshCredentialsAndLeavesThePeersBytesUnread)
{
    std::set<std::string> names;
    // The proxy's bound address comes as type 1 with 4 bytes, type 4 with 16, and type 3 with a
    // length of 2 and of 0. The client must skip exactly that much and the port.
    for (const std::string& bound : {"\1" + std::string(4, 'a'), "\4" + std::string(16, 'a'), "\3\2ab"s, "\3\0"s}) {
        auto connecting{StartConnecting(/*stream_isolation=*/true)};
        const ScriptedPeer proxy{listener.Accept()};
        ASSERT_EQ(proxy.Read(4), "\5\2\0\2"s);
        proxy.Write("\5\2");
        ASSERT_EQ(proxy.Read(1), "\1");
        // The inner read takes the length byte, the outer one that many characters.
        const std::string name{proxy.Read(proxy.Read(1)[0])};
        EXPECT_EQ(proxy.Read(proxy.Read(1)[0]), name);
        EXPECT_THAT(name, testing::MatchesRegex("[0-9a-f]{16}-[0-9]+"));
        EXPECT_TRUE(names.insert(name).second);
        proxy.Write("\1\0"s);
        ASSERT_EQ(proxy.Read(CONNECT_REQUEST.size()), CONNECT_REQUEST);
        // The greeting follows the bound port in the same write, so it may already wait in the
        // socket while the client parses the reply. A client that read too far would swallow part
        // of the line checked below.
        proxy.Write("\5\0\0"s + bound + "\0\1hello\n"s);

        auto sock{connecting.get()};
        ASSERT_TRUE(sock);
        EXPECT_EQ(ScriptedPeer{std::move(sock)}.ReadLine(), "hello");
    }
}

TEST_F(Socks5Client, FailsOnEveryBadReplyWithoutBlamingTheProxysReachability)
{
    // Each row holds all that the proxy says, written at once without reading the requests. Method
    // 2 leads to a login, which the third row refuses with status 1; method 0 goes straight to the
    // reply for the connect request.
    for (const auto& [replies, message] : std::vector<std::pair<std::string, std::string>>{
             {"\4\0"s, "Proxy failed to initialize"},
             {"\5\xff"s, "wrong authentication method ff"},
             {"\5\2\1\1"s, "Proxy authentication unsuccessful"},
             {"\5\0\4\0\0\1"s, "Proxy failed to accept request"},
             {"\5\0\5\xf2\0\1"s, "failed: onion service introduction failed"},
             {"\5\0\5\x5a\0\1"s, "failed: unknown (0x5a)"},
             {"\5\0\5\0\0\2"s, "malformed proxy response"},
         }) {
        auto connecting{StartConnecting(/*stream_isolation=*/true)};
        const ScriptedPeer proxy{listener.Accept()};
        proxy.Write(replies);
        EXPECT_FALSE(connecting.get());
        EXPECT_THAT(log.Text(), HasSubstr(message));
    }
    EXPECT_FALSE(proxy_failed);

    // A length byte holds at most 255, so this name cannot be encoded. The client closes without
    // sending anything, and the call needs no second thread.
    EXPECT_FALSE(ConnectThroughProxy(Proxy{listener.Address()}, std::string(256, 'a'), 1, proxy_failed));
    EXPECT_EQ(listener.Accept().ReadToEnd(), "");
    EXPECT_FALSE(proxy_failed);

    const HeldPort held;
    const Proxy gone{held.Address()};
    EXPECT_FALSE(ConnectThroughProxy(gone, "peer.invalid", 1, proxy_failed));
    EXPECT_TRUE(proxy_failed);
}

TEST_F(Socks5Client, CanBeInterruptedMidHandshake)
{
    const auto timeout{g_proxy_timeout};
    g_proxy_timeout = 10 * TEST_PATIENCE;
    auto connecting{StartConnecting(/*stream_isolation=*/false)};
    const ScriptedPeer proxy{listener.Accept()};
    EXPECT_EQ(proxy.Read(3), "\5\1\0"s);
    proxy.Write("\5\0"s);
    EXPECT_EQ(proxy.Read(CONNECT_REQUEST.size()), CONNECT_REQUEST);

    g_proxy_interrupt.Interrupt();
    // The proxy's timeout is far longer than the test's patience, so only the interrupt can end the wait in time.
    EXPECT_EQ(connecting.wait_for(TEST_PATIENCE), std::future_status::ready);
    EXPECT_FALSE(connecting.get());
    // The interrupt is shared with later tests and stays set until it is reset.
    g_proxy_interrupt.Reset();
    g_proxy_timeout = timeout;
}

TEST_F(Socks5Client, AuthenticatesAndRelaysThroughMicrosocks)
{
    // The port stays held while the proxy runs, so that nothing else can take it before the proxy binds it.
    const HeldPort held;
    const Proxy proxy{held.Address()};
    // The shell ends the server as soon as its own input is closed.
    const childproc::Popen server{{"sh", "-c", R"(microsocks -i 127.0.0.1 -p "$0" -u name -P secret & read _; kill $!)",
                                   std::to_string(proxy.m_endpoint.GetPort())}};
    std::unique_ptr<Sock> sock;
    // The server needs time to bind, so connecting is retried; the socket that succeeds stays in
    // sock for the handshake.
    ASSERT_TRUE(Eventually([&] { return (sock = proxy.Connect()) != nullptr; })) << "microsocks did not start";

    const ProxyCredentials right{"name", "secret"};
    ASSERT_TRUE(Socks5("127.0.0.1", listener.Address().GetPort(), &right, *sock));
    const ScriptedPeer near{std::move(sock)};
    const ScriptedPeer far{listener.Accept()};
    near.Write("ping\n");
    EXPECT_EQ(far.ReadLine(), "ping");
    far.Write("pong\n");
    EXPECT_EQ(near.ReadLine(), "pong");

    const ProxyCredentials wrong{"name", "guess"};
    EXPECT_FALSE(Socks5("127.0.0.1", listener.Address().GetPort(), &wrong, *proxy.Connect()));
}

TEST(IsolationCredentials, AreNeverDrawnTwiceByRacingThreads)
{
    constexpr size_t DRAWS{5000};
    const auto draw = [] {
        std::set<std::string> names;
        for (size_t i = 0; i < DRAWS; ++i) {
            names.insert(NextIsolationCredentials().username);
        }
        return names;
    };
    auto other{std::async(std::launch::async, draw)};
    std::set<std::string> names{draw()};
    // merge leaves behind the names already present, so one drawn by both threads would make the
    // total less than 10000.
    names.merge(other.get());
    EXPECT_EQ(names.size(), 2 * DRAWS);
}

TEST(ProxyTable, KeepsOnlyValidProxies)
{
    const CService endpoint{LookupNumeric("127.0.0.7:9050")};
    EXPECT_TRUE(SetProxy(NET_CJDNS, Proxy{endpoint}));
    // A refused proxy must leave the earlier entry in place, as the lookup below shows.
    EXPECT_FALSE(SetProxy(NET_CJDNS, Proxy{}));
    EXPECT_FALSE(SetProxy(NET_CJDNS, Proxy{"unix:/run/tor/socks"}));
    EXPECT_EQ(GetProxy(NET_CJDNS).value().m_endpoint, endpoint);
    EXPECT_FALSE(GetProxy(NET_IPV6));
    // Port 1 differs from the endpoint's 9050, so the match is by address alone.
    EXPECT_TRUE(IsProxy(CService{endpoint, 1}));
}

} // namespace
