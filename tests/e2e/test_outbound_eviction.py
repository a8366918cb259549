"""Outbound slots go to peers that answer and bring blocks. Time is mocked throughout."""

import time

from harness import messages
from harness.block import fetch_block
from harness.peer import Peer
from harness.socks import SocksProxy
from harness.wait import wait_until

CHECK_INTERVAL = 45
MINUTE = 60


def freeze_at_fresh_tip(node):
    now = int(time.time())
    node.rpc.setmocktime(now)
    node.mine(2)
    node.rpc.syncwithvalidationinterfacequeue()
    return now


def test_an_outbound_peer_that_stays_behind_is_warned_and_then_dropped(cluster, node):
    now = freeze_at_fresh_tip(node)
    lagging, catching_up, protected = (cluster.outbound_peer(node) for _ in range(3))
    inbound = cluster.inbound_peer(node)
    protected.send_and_sync("headers", messages.headers([fetch_block(node)]))
    node.mine()

    def advance_to(seconds, *peers):
        node.rpc.setmocktime(now + seconds)
        for peer in peers:
            peer.sync()
        return [len(peer.all("getheaders")) for peer in peers]

    assert advance_to(20 * MINUTE, lagging, catching_up, protected, inbound) == [1, 1, 1, 1]
    assert advance_to(20 * MINUTE + 1, lagging, catching_up, protected, inbound) == [2, 2, 1, 1]
    catching_up.send_and_sync("headers", messages.headers([fetch_block(node)]))
    advance_to(22 * MINUTE + 1, lagging)
    with node.expect_log("Outbound peer has old chain, best known block = <none>"):
        advance_to(22 * MINUTE + 2, catching_up, protected, inbound)
    lagging.wait_for_disconnect()


def test_a_stale_tip_brings_an_extra_peer_which_replaces_the_least_useful(cluster):
    with SocksProxy(lambda request: Peer()) as proxy:
        node = cluster.start_node(f"-proxy={proxy.address}", "-v2transport=0", config={"connect": None})
        now = freeze_at_fresh_tip(node)

        def peer_at(address):
            peer = proxy.wait_for(address).peer
            wait_until(lambda: peer.all("getheaders"), f"the handshake with {address}")
            return peer

        peers = []
        for number, kind in enumerate(["outbound-full-relay"] * 8 + ["block-relay-only"] * 2):
            node.rpc.addconnection(f"{20 + number}.0.0.1:18444", kind, False)
            peers.append(peer_at(f"{20 + number}.0.0.1:18444"))
        peers[7].send_and_sync("headers", messages.headers([fetch_block(node)]))

        now += 30 * MINUTE + 1
        node.rpc.setmocktime(now)
        with node.expect_log("Potential stale tip detected", "setting try another outbound peer=true"):
            node.rpc.mockscheduler(CHECK_INTERVAL)
        node.rpc.addpeeraddress("99.0.0.1", 18444)
        newcomer = peer_at("99.0.0.1:18444")
        with node.expect_log("keeping outbound peer=10 chosen for eviction"):
            node.rpc.mockscheduler(CHECK_INTERVAL)

        block = fetch_block(node).child(time=now)
        newcomer.offer([block])
        newcomer.send("headers", messages.headers([block]))
        wait_until(lambda: node.rpc.getbestblockhash() == block.hash, "the new block")

        # Of those that have announced nothing the youngest goes, unless it has shown a chain as good as ours.
        with node.expect_log("disconnecting extra outbound peer=6", "setting try another outbound peer=false"):
            node.rpc.mockscheduler(CHECK_INTERVAL)
        peers[6].wait_for_disconnect()
        assert [peer for peer in (*peers, newcomer) if not peer.connected] == [peers[6]]


def test_an_unanswered_ping_and_an_idle_address_fetch_time_out(cluster):
    class Mute(Peer):
        def on_ping(self, nonce):
            self.send("pong", bytes(byte ^ 1 for byte in nonce))

    node = cluster.start_node("-peertimeout=1")
    now = freeze_at_fresh_tip(node)
    mute, fetch = cluster.inbound_peer(node, Mute), cluster.outbound_peer(node, "addr-fetch")
    node.rpc.setmocktime(now + 5 * MINUTE)
    fetch.sync()
    with node.expect_log("addrfetch connection timeout"):
        node.rpc.setmocktime(now + 5 * MINUTE + 1)
    fetch.wait_for_disconnect()

    node.rpc.setmocktime(now + 20 * MINUTE)
    mute.sync()
    with node.expect_log("ping timeout: 1201"):
        node.rpc.setmocktime(now + 20 * MINUTE + 1)
    mute.wait_for_disconnect()
