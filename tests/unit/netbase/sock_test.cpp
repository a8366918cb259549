/*
 * Exercises Sock and the connect functions on loopback connections. The fixture holds both ends of
 * one connection, so a test scripts the peer and checks what the socket under test returns or
 * throws. Failures are matched by a part of the message. A test that needs more sockets opens them
 * beside the fixture's own.
 */
#include "netbase/connect.h"
#include "netbase/resolve.h"
#include "unit/support/log_capture.h"
#include "unit/support/loopback.h"
#include "util/fs_helpers.h"
#include "util/thread_interrupt.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing::ThrowsMessage;

namespace {

auto Fails(const std::string& message)
{
    return ThrowsMessage<std::runtime_error>(HasSubstr(message));
}

struct ConnectedSock : testing::Test {
    // The order of these members matters: sock needs the listener's address, and peer accepts the
    // connection that sock has made. The system completes the connection before Accept, so one
    // thread is enough.
    LoopbackListener listener;
    std::shared_ptr<Sock> sock{ConnectDirectly(listener.Address(), /*manual_connection=*/true, TEST_PATIENCE)};
    ScriptedPeer peer{listener.Accept()};
    CThreadInterrupt interrupt;

    std::string ReadLine(size_t max_data, std::chrono::milliseconds timeout = TEST_PATIENCE)
    {
        return sock->RecvUntilTerminator('\n', timeout, interrupt, max_data);
    }
};

TEST_F(ConnectedSock, ReadsOneLineAtATimeWithinTheLimit)
{
    const std::string long_line(1500, 'x');
    peer.Write("one\n\n" + long_line + "\nfour\n");
    // The limit counts the newline, so three letters need 4 and an empty line needs 1. The last
    // line needs 5 and fails with 4. Each read must leave the following lines in the socket.
    EXPECT_EQ(ReadLine(4), "one");
    EXPECT_EQ(ReadLine(1), "");
    EXPECT_EQ(ReadLine(1501), long_line);
    EXPECT_THAT([&] { ReadLine(4); }, Fails("Received too many bytes without a terminator (4)"));
}

TEST_F(ConnectedSock, GivesUpReadingOnATimeoutAnInterruptOrAClose)
{
    std::string reason;
    EXPECT_THAT([&] { ReadLine(9, 20ms); }, Fails("Receive timeout (received 0 bytes"));
    interrupt.Interrupt();
    EXPECT_THAT([&] { ReadLine(9); }, Fails("Receive interrupted"));
    // An interrupt stays set until it is reset, and the reads below would fail on it.
    interrupt.Reset();
    EXPECT_TRUE(sock->IsConnected(reason));

    peer.Write("half");
    peer.Close();
    EXPECT_THAT([&] { ReadLine(9); }, Fails("Connection unexpectedly closed by peer"));
    EXPECT_FALSE(sock->IsConnected(reason));
    EXPECT_EQ(reason, "closed");
}

TEST_F(ConnectedSock, GivesUpSendingToAPeerThatStallsOrIsGone)
{
    // 64 MiB is more than the socket buffers take, so sending stalls while the peer reads nothing.
    const std::string flood(64 << 20, 'x');
    EXPECT_THAT([&] { sock->SendComplete(flood, 20ms, interrupt); }, Fails("Send timeout"));
    peer.Close();
    EXPECT_THAT([&] { sock->SendComplete(flood, TEST_PATIENCE, interrupt); }, Fails("send(): "));
}

TEST_F(ConnectedSock, WatchesSocketsBeyondTheFirst1024)
{
    constexpr int IDLE_SOCKETS{1100};
    if (RaiseFileDescriptorLimit(2 * IDLE_SOCKETS) < 2 * IDLE_SOCKETS) GTEST_SKIP() << "too few descriptors allowed";

    Sock::EventsPerSock events;
    for (int i = 0; i < IDLE_SOCKETS; ++i) {
        // The map keeps these sockets open, so the connection made after them gets a descriptor
        // above 1024, more than select() can watch.
        events[CreateSockOS(platform::AddressFamily::IPv4, platform::SocketType::Udp)] = {Sock::RECV};
    }
    const std::shared_ptr<Sock> last{ConnectDirectly(listener.Address(), true, TEST_PATIENCE)};
    events[last] = {Sock::RECV};
    // Nothing is requested for this socket, so the wait must clear the old SEND and not report the
    // peer's close.
    events[sock] = {.requested = 0, .occurred = Sock::SEND};
    peer.Close();
    listener.Accept().Write("x");

    ASSERT_TRUE(sock->WaitMany(TEST_PATIENCE, events));
    for (const auto& [watched, result] : events) {
        EXPECT_EQ(result.occurred, watched == last ? Sock::RECV : 0);
    }
}

TEST(Connect, FailsWithoutALiveListenerAndSaysSoOnlyForManualConnections)
{
    const HeldPort held;
    const CService closed{held.Address()};
    const LogCapture log;
    // The quiet attempt comes first, because the log keeps its text and the manual attempt would
    // leave the message there.
    EXPECT_FALSE(ConnectDirectlyDefaultTimeout(closed, /*manual_connection=*/false));
    EXPECT_THAT(log.Text(), Not(HasSubstr("connect() to")));
    EXPECT_FALSE(ConnectDirectlyDefaultTimeout(closed, /*manual_connection=*/true));
    EXPECT_THAT(log.Text(), HasSubstr("connect() to " + closed.ToStringAddrPort() + " failed"));

    // The system refuses a link-local address without a scope outright, before anything is sent.
    EXPECT_FALSE(ConnectDirectlyDefaultTimeout(LookupNumeric("[fe80::1]:1"), /*manual_connection=*/false));
}

} // namespace
