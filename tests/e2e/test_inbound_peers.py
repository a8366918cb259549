"""Who gets an inbound slot, who loses it, and what such peers are served."""

import socket
import time

from harness import messages
from harness.block import fetch_block
from harness.messages import MSG_BLOCK, Inv
from harness.peer import Peer
from harness.ports import free_port
from harness.wait import TIMEOUT, wait_until
from harness.wallet import Wallet

AUTOMATIC_OUTBOUND_SLOTS = 11
DAY = 24 * 60 * 60


class SlowPeer(Peer):
    def on_ping(self, nonce):
        pass


def start_with_inbound_slots(cluster, slots, *arguments):
    limit = AUTOMATIC_OUTBOUND_SLOTS + slots
    return cluster.start_node(f"-maxconnections={limit}", "-inboundrelaypercent=100", *arguments)


def peer_from(cluster, node, host, peer_class=Peer, **options):
    """An inbound peer from another loopback address."""
    cluster.peers.append(peer_class(**options))
    return cluster.peers[-1].attach(socket.create_connection(("127.0.0.1", node.port), TIMEOUT, (host, 0)))


def expect_refusal(cluster, node, host, reason):
    with node.expect_log(reason):
        peer_from(cluster, node, host, handshake=False).wait_for_disconnect()


def test_full_slots_cost_a_peer_without_merit_its_place(cluster):
    node = start_with_inbound_slots(cluster, 22, "-whitelist=noban@127.0.0.2")
    wallet = Wallet(node, 4)
    # The oldest, so that uptime cannot be what protects the others.
    ordinary = [cluster.inbound_peer(node, SlowPeer) for _ in range(5)]
    protected = [cluster.inbound_peer(node) for _ in range(8)]
    for _ in range(4):
        protected.append(cluster.inbound_peer(node, SlowPeer))
        protected[-1].send_and_sync("block", fetch_block(node).child())
    for _ in range(4):
        protected.append(cluster.inbound_peer(node, SlowPeer))
        protected[-1].send_and_sync("tx", wallet.create())
    protected.append(peer_from(cluster, node, "127.0.0.2", SlowPeer))
    assert (node.rpc.getblockcount(), len(node.rpc.getrawmempool())) == (105, 4)

    for evictions in range(1, 6):
        ordinary.append(cluster.inbound_peer(node, SlowPeer))
        wait_until(lambda: sum(not peer.connected for peer in ordinary + protected) == evictions, "an eviction")
        assert all(peer.connected for peer in protected)


def test_a_newcomer_is_refused_when_every_peer_is_protected(cluster):
    node = start_with_inbound_slots(cluster, 22, "-whitelist=127.0.0.2")
    for _ in range(22):
        peer_from(cluster, node, "127.0.0.2")
    assert set(node.rpc.getpeerinfo()[0]["permissions"]) == {"noban", "download", "mempool", "relay"}
    expect_refusal(cluster, node, "127.0.0.1", "failed to find an eviction candidate")
    assert node.rpc.getconnectioncount() == 22


def test_bans_survive_a_restart_spare_noban_peers_and_expire(cluster):
    now = int(time.time())
    node = cluster.start_node(f"-mocktime={now}", "-whitelist=noban@127.1.0.2")
    node.rpc.setban("127.1.0.0/16", "add", 100)
    node.kill()
    node.start()
    expect_refusal(cluster, node, "127.1.0.1", "dropped (banned)")
    peer_from(cluster, node, "127.1.0.2")
    peer_from(cluster, node, "127.2.0.1")

    node.rpc.setmocktime(now + 100)
    peer_from(cluster, node, "127.1.0.1")
    node.rpc.setmocktime(now + 101)
    assert node.rpc.listbanned() == []
    assert node.restart().rpc.listbanned() == []


def test_a_peer_of_the_onion_service_is_told_nothing_that_links_it_to_our_other_address(cluster):
    now, onion_port = int(time.time()), free_port()
    node = cluster.start_node(
        f"-bind=127.0.0.1:{onion_port}=onion", "-whitelist=noban@127.0.0.1", f"-mocktime={now}", "-externalip=11.2.3.4"
    )
    node.mine()
    for group in range(100):
        node.rpc.addpeeraddress(f"12.{group}.0.1", 18444)

    def addresses_told(port):
        """The hosts that a new peer hears of by asking, and whether ours is among them."""
        cluster.peers.append(peer := Peer())
        peer.attach(socket.create_connection(("127.0.0.1", port), TIMEOUT)).send_and_sync("getaddr")
        nonlocal now
        now += 10 * 60
        node.rpc.setmocktime(now)
        peer.wait_for("addr", lambda payload: payload[0] > 1)
        hosts = {payload[at : at + 4] for payload in peer.all("addr") for at in range(25, len(payload), 30)}
        ours = socket.inet_aton("11.2.3.4")
        return hosts - {ours}, ours in hosts

    sample, advertised = addresses_told(node.port)
    assert advertised and addresses_told(node.port)[0] == sample
    onion_sample, advertised = addresses_told(onion_port)
    assert not advertised and onion_sample != sample
    info = node.rpc.getpeerinfo()[-1]
    assert (info["network"], info["permissions"]) == ("onion", [])

    now += 27 * 60 * 60
    node.rpc.setmocktime(now)
    assert addresses_told(node.port)[0] != sample


def test_the_upload_target_withholds_only_old_blocks(cluster):
    now = int(time.time())
    node = cluster.start_node("-maxuploadtarget=500M", "-whitelist=download@127.0.0.2", f"-mocktime={now - 8 * DAY}")
    (old,) = node.mine()
    node.rpc.setmocktime(now)
    (recent,) = node.mine()

    def request(peer, block_hash):
        peer.send("getdata", messages.inventory([Inv(MSG_BLOCK, block_hash)]))

    def fetch(peer, block_hash):
        request(peer, block_hash)
        peer.wait_for("block", lambda block: block.hash == block_hash)

    # The reserve for a whole day's blocks is more than the target.
    peer = cluster.inbound_peer(node)
    fetch(peer, recent)
    request(peer, old)
    peer.wait_for_disconnect()
    fetch(peer_from(cluster, node, "127.0.0.2"), old)
    target = node.rpc.getnettotals()["uploadtarget"]
    assert (target["target_reached"], target["serve_historical_blocks"]) == (False, False)

    node.rpc.setmocktime(now + DAY // 2)
    fetch(cluster.inbound_peer(node), old)
