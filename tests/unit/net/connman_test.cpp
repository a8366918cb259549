/*
 * Runs a real connection manager on loopback sockets. An endpoint either dials its own listening
 * address, so that its message handler serves both ends of one connection, or dials a bare
 * listener that lets the test see the raw bytes. The manager's threads call the handler while the
 * test thread waits on counters and log lines. Message capture, which needs no connection, is
 * checked at the end.
 */
#include "consensus/chain_params.h"
#include "net/addrman/addrman.h"
#include "net/connman/connman.h"
#include "net/message_capture.h"
#include "net/net_events.h"
#include "net/net_group.h"
#include "netbase/connect.h"
#include "unit/net/net_fixture.h"
#include "unit/support/debug_log.h"
#include "util/fs_helpers.h"
#include "util/scheduler.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ConnmanTest = NetTest;

constexpr size_t BLOCK_SIZE{4'000'000};

/// A node on loopback that greets its peers, sends them as many blocks as it is told to, and counts those it gets.
/// A process has room for one message handler at a time, so to be both ends it dials itself.
struct Endpoint final : NetEventsInterface {
    /// The `added_nodes` are in the list before the manager starts, so its first pass over the list sees them all.
    explicit Endpoint(ServiceFlags services, uint64_t upload_target = 0,
                      const std::vector<std::string>& added_nodes = {})
    {
        for (const std::string& node_text : added_nodes) {
            EXPECT_TRUE(connman.AddAddedNode({node_text}));
        }
        CConnman::Options options;
        options.services = services;
        options.message_handler = this;
        // One block of 4'000'000 bytes exceeds this limit by itself, and two waiting blocks exceed
        // the receive limit below, so both kinds of pause occur during a transfer.
        options.send_buffer_limit = 1'000'000;
        options.receive_flood_size = 5'000'000;
        options.upload_target = upload_target;
        options.binds = {address};
        options.use_addrman = false;
        EXPECT_TRUE(connman.Start(scheduler, options));
    }

    void InitializeNode(const CNode&, ServiceFlags) override {}
    void FinalizeNode(const CNode&) override {}
    bool HasAllDesirableServiceFlags(ServiceFlags) const override { return true; }

    bool ProcessMessages(CNode& node, std::atomic<bool>&) override
    {
        if (const auto next{node.TakeNextMessage()}) {
            // Any first message will do as the greeting; blocks are held back until it has
            // arrived.
            node.m_handshake_done = true;
            if (next->first.m_payload.size() == BLOCK_SIZE) ++blocks_received;
            return true;
        }
        // True asks for another call without waiting for new traffic, which keeps blocks going out
        // on an otherwise idle connection.
        return node.m_handshake_done && blocks_to_send > 0;
    }

    void SendMessages(CNode& node) override
    {
        // The exchange yields 0 just once per node, so repeated calls send a single greeting.
        if (node.m_version.exchange(1) == 0) connman.PushMessage(node, CSerializedNetMsg{"version"});
        // While the send buffer is over its limit nothing more is queued; a later call carries on
        // once it has drained.
        if (!node.m_handshake_done || node.m_pause_send || blocks_to_send == 0) return;
        // Both ends of a connection to itself draw on this one counter, so the blocks of the two
        // directions together make up the number asked for.
        --blocks_to_send;
        connman.PushMessage(node, CSerializedNetMsg{"block", std::vector<unsigned char>(BLOCK_SIZE)});
    }

    bool Dial(const CService& peer, bool use_v2)
    {
        return connman.OpenOutboundConnection({}, false, {}, peer.ToStringAddrPort(), ConnectionType::MANUAL, use_v2);
    }

    // Atomic because the test thread sets and reads the counters while the manager's threads
    // change them.
    std::atomic<int> blocks_to_send{0};
    std::atomic<int> blocks_received{0};
    // Held until the manager listens on it.
    const HeldPort held_port;
    const CService address{held_port.Address()};
    NetGroupManager groups;
    AddrMan addrman{groups, /*deterministic=*/true, /*check_ratio=*/0};
    CScheduler scheduler;
    // Declared last and so destroyed first, while the scheduler, address manager and groups it
    // works with still exist.
    CConnman connman{1, 2, addrman, groups, Params()};
};

TEST_F(ConnmanTest, FullBlocksFlowThroughBothBufferLimitsOnEitherTransport)
{
    constexpr int BLOCKS{25};
    for (const bool use_v2 : {false, true}) {
        Endpoint node{NODE_P2P_V2};
        node.blocks_to_send = BLOCKS;
        const auto start{SteadyClock::now()};
        ASSERT_TRUE(node.Dial(node.address, use_v2));
        // 25 blocks are 100'000'000 bytes, far beyond both buffers, so the count is reached only
        // if paused sending and receiving start again.
        ASSERT_TRUE(Eventually([&] { return node.blocks_received == BLOCKS; }));
        RecordProperty(use_v2 ? "v2_ms" : "v1_ms", Ticks<std::chrono::milliseconds>(SteadyClock::now() - start));

        std::vector<CNodeStats> ends;
        node.connman.CollectNodeStats(ends);
        ASSERT_EQ(ends.size(), 2U);
        // An encrypted connection has a session id of 32 bytes, 64 hex digits, and both ends must
        // agree on it. Plaintext has none.
        EXPECT_EQ(ends[0].m_session_id.size(), use_v2 ? 64U : 0U);
        EXPECT_EQ(ends[0].m_session_id, ends[1].m_session_id);
    }
}

TEST_F(ConnmanTest, PlaintextPeerIsRedialledInPlaintext)
{
    Endpoint dialler{NODE_P2P_V2};
    const LoopbackListener silent;
    ASSERT_TRUE(dialler.Dial(silent.Address(), /*use_v2=*/true));
    // The accepted connection is a temporary, so it closes at the end of the statement, after 24
    // bytes were read and none answered. That is what leads to a second dial.
    silent.Accept().Read(24);
    // A plaintext header has 4 bytes of magic before the type, hence offset 4.
    EXPECT_EQ(silent.Accept().Read(24).substr(4, 7), "version");
}

TEST_F(ConnmanTest, SilentPeerTimesOutAndSendingCountsTowardsTheUploadTarget)
{
    const DebugLog log{QZLog::NET};
    SetMockTime(1'800'000'000);
    // The target is 576'000'000 plus the 24 bytes of one version message without payload. Sending
    // that message leaves exactly the amount reserved for recent blocks, which closes the door to
    // historical ones only.
    Endpoint node{NODE_NONE, /*upload_target=*/576'000'024};
    EXPECT_FALSE(node.connman.IsUploadTargetReached(/*historical=*/true));

    const LoopbackListener silent;
    ASSERT_TRUE(node.Dial(silent.Address(), /*use_v2=*/false));
    // The greeting must be out before the clock moves, since the limit checked next depends on
    // these 24 bytes.
    ASSERT_TRUE(Eventually([&] { return node.connman.TotalBytesSent() == 24; }));
    EXPECT_TRUE(node.connman.IsUploadTargetReached(/*historical=*/true));
    EXPECT_FALSE(node.connman.IsUploadTargetReached(/*historical=*/false));

    Advance(61s);
    EXPECT_TRUE(log.Await("socket no message in first 60 seconds, never received from peer, disconnecting peer=0"));
    EXPECT_TRUE(Eventually([&] { return node.connman.CountConnections(PeerDirection::Both) == 0; }));
    // The reserve covers the rest of the time window. With 61 seconds of it gone the reserve is
    // smaller, and the same 24 bytes no longer reach the limit.
    EXPECT_FALSE(node.connman.IsUploadTargetReached(/*historical=*/true));
}

TEST_F(ConnmanTest, FailingAddedNodeDoesNotStarveTheNextOfTheLastPermit)
{
    const std::vector<LoopbackListener> peers(MAX_ADDNODE_CONNECTIONS);
    // The port is taken but nobody listens on it, so dialling it fails.
    const HeldPort failing;
    std::vector<std::string> added_nodes;
    for (const LoopbackListener& peer : peers) {
        // The failing node comes just before the last listener. By then the others hold all
        // permits but one, so the failed attempt has to give its permit back for the last listener
        // to be reached.
        if (&peer == &peers.back()) added_nodes.push_back(failing.Address().ToStringAddrPort());
        added_nodes.push_back(peer.Address().ToStringAddrPort());
    }
    Endpoint node{NODE_NONE, /*upload_target=*/0, added_nodes};
    // The one node left without a connection is the failing one.
    EXPECT_TRUE(Eventually([&] { return node.connman.CollectAddedNodeInfo(/*include_connected=*/false).size() == 1; }));
    EXPECT_TRUE(Eventually([&] { return peers.back().HasPendingConnection(); }));
}

TEST_F(ConnmanTest, CaptureAppendsRecordsAndOnlyLogsAFailure)
{
    const LogCapture log;
    CaptureMessageToFile(Address("1.2.3.4"), "verack", {}, /*is_incoming=*/true);
    CaptureMessageToFile(Address("1.2.3.4"), "verack", {}, /*is_incoming=*/true);
    // Two records of 24 bytes each, as the payloads are empty; the second call appended to the
    // file of the first.
    EXPECT_EQ(fs::file_size(DataFile("message_capture/1.2.3.4_7000/msgs_recv.dat")), 48U);

    // A plain file where the peer's folder should go makes the capture fail. The call must still
    // return, leaving no more than a log line.
    ASSERT_TRUE(WriteBinaryFileContents(DataFile("message_capture/5.6.7.8_7000"), "not a folder"));
    CaptureMessageToFile(Address("5.6.7.8"), "verack", {}, /*is_incoming=*/false);
    EXPECT_THAT(log.Text(), testing::HasSubstr("Failed to capture"));
}

} // namespace
