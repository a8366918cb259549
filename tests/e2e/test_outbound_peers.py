"""Whom the node dials. Every routable address is played by a scripted peer behind the proxy."""

import datetime
import socket
import time

import pytest
from harness import messages
from harness.block import fetch_block
from harness.peer import Peer
from harness.socks import SocksProxy
from harness.wait import wait_until

PORT = 18444
HOUR = 60 * 60
# So many times the mean interval between feelers that one is sure to be due.
FEELER_DUE = 39 * 60


@pytest.fixture
def proxy():
    with SocksProxy(lambda request: Peer()) as proxy:
        yield proxy


def dialling_node(cluster, proxy, *arguments):
    """A node that chooses its own peers, not yet started. Its clock stands still, so no timer fires unasked."""
    fixed = (f"-proxy={proxy.address}", "-v2transport=0", f"-mocktime={int(time.time())}", "-test=addrman")
    return cluster.add_node(*fixed, *arguments, config={"connect": None})


def teach(node, *hosts):
    for host in hosts:
        assert node.rpc.addpeeraddress(host, PORT)["success"]


def connected(node, connection_type):
    """The addresses of the peers of one type that have finished the handshake."""
    peers = [peer for peer in node.rpc.getpeerinfo() if "pong" in peer["bytesrecv_per_msg"]]
    return {peer["addr"] for peer in peers if peer["connection_type"] == connection_type}


def tried(node):
    return {entry["address"] for entry in node.rpc.getrawaddrman()["tried"].values()}


def fill_slots(cluster, node, full_relay, block_relay):
    """Takes outbound slots with peers that know the tip, and so are not dropped when the clock jumps."""
    tip = fetch_block(node, node.mine()[0])
    for connection_type in ["outbound-full-relay"] * full_relay + ["block-relay-only"] * block_relay:
        cluster.outbound_peer(node, connection_type).send_and_sync("headers", messages.headers([tip]))


def test_connect_keeps_to_its_destinations_and_redials_them(cluster, proxy):
    destinations = {"11.1.0.1:1000", "name.invalid:2000"}
    node = dialling_node(cluster, proxy, *(f"-connect={address}" for address in destinations)).start()
    teach(node, "12.1.0.1")
    wait_until(lambda: connected(node, "manual") == destinations, "both connections")
    proxy.wait_for("11.1.0.1:1000").peer.close()
    wait_until(lambda: len(proxy.requests) == 3 and connected(node, "manual") == destinations, "the redial")
    assert set(proxy.addresses()) == destinations


def test_added_nodes_are_recognised_as_connected(cluster, proxy):
    entries = [f"11.1.0.1:{PORT}", f"[fc00::1]:{PORT}", f"name.invalid:{PORT}"]
    node = dialling_node(cluster, proxy, "-cjdnsreachable", *(f"-addnode={entry}" for entry in entries)).start()
    wait_until(lambda: connected(node, "manual") == set(entries), "the added nodes")
    assert [info["connected"] for info in node.rpc.getaddednodeinfo()] == [True] * 3
    assert proxy.addresses() == entries


class Seed(Peer):
    HOSTS = ["11.1.0.1", "12.1.0.1"]

    def on_ping(self, nonce):
        """The request comes during the handshake, when an answer would be ignored; the first ping comes after it."""
        if self.all("getaddr"):
            self.send("addr", messages.addr(self.HOSTS))


def test_a_seed_node_is_asked_for_addresses_and_then_left(cluster, proxy):
    proxy.answer = lambda request: Peer() if request.host in Seed.HOSTS else Seed()
    node = dialling_node(cluster, proxy, "-seednode=seed.invalid").start()
    expected = {f"{host}:{PORT}" for host in Seed.HOSTS}
    wait_until(lambda: connected(node, "outbound-full-relay") == expected, "the seed's peers")
    assert proxy.requests[0].address == f"seed.invalid:{PORT}"
    proxy.requests[0].peer.wait_for_disconnect()


def test_each_network_group_gets_one_connection(cluster, proxy):
    node = dialling_node(cluster, proxy).start()
    teach(node, *(f"11.{group}.{host}.1" for group in (1, 2) for host in range(3)))
    wait_until(lambda: len(connected(node, "outbound-full-relay")) == 2, "two peers")
    teach(node, "11.3.0.1")
    proxy.wait_for(f"11.3.0.1:{PORT}")
    assert sorted(request.host.split(".")[1] for request in proxy.requests) == ["1", "2", "3"]


def test_anchors_are_written_dialled_first_and_removed(cluster, proxy):
    node = dialling_node(cluster, proxy).start()
    fill_slots(cluster, node, full_relay=8, block_relay=0)
    teach(node, "11.1.0.1", "2a01::1")
    anchors = {f"11.1.0.1:{PORT}", f"[2a01::1]:{PORT}"}
    wait_until(lambda: connected(node, "block-relay-only") == anchors, "the block-relay-only peers")
    teach(node, *(f"12.{group}.0.1" for group in range(10)))
    node.stop()
    assert (node.chain_dir / "anchors.dat").exists()

    node.start()
    assert not (node.chain_dir / "anchors.dat").exists()
    wait_until(lambda: connected(node, "outbound-full-relay"), "an ordinary peer")
    assert set(proxy.addresses()[2:4]) == connected(node, "block-relay-only") == anchors


def test_a_network_without_a_peer_gets_an_extra_one(cluster, proxy):
    node = dialling_node(cluster, proxy).start()
    fill_slots(cluster, node, full_relay=8, block_relay=2)
    # Feelers leave a tried address alone.
    assert node.rpc.addpeeraddress("2a01::1", PORT, True)["success"]
    with node.expect_log(f"Making network specific connection to [2a01::1]:{PORT} on ipv6"):
        node.rpc.setmocktime(int(time.time()) + 2 * HOUR)
    proxy.wait_for(f"[2a01::1]:{PORT}")


def test_a_feeler_proves_a_new_address_and_hangs_up(cluster, proxy):
    node = dialling_node(cluster, proxy).start()
    fill_slots(cluster, node, full_relay=8, block_relay=2)
    teach(node, "11.1.0.1")
    with node.expect_log(f"Making feeler connection to 11.1.0.1:{PORT}"):
        node.rpc.setmocktime(int(time.time()) + FEELER_DUE)
    wait_until(lambda: tried(node) == {"11.1.0.1"}, "the address to be tried")
    wait_until(lambda: node.rpc.getconnectioncount() == 10, "the feeler to end")


def test_a_tried_address_loses_its_place_only_after_failing_a_feeler(cluster, proxy):
    proxy.answer = lambda request: None
    node = dialling_node(cluster, proxy).start()
    fill_slots(cluster, node, full_relay=8, block_relay=2)
    # Under the fixed key of -test=addrman these two belong in the same tried position.
    occupant, contender = "11.1.9.1", "11.1.11.1"
    assert node.rpc.addpeeraddress(occupant, PORT, True)["success"]

    # By then the occupant's success is too old to protect it.
    now = int(time.time()) + 5 * HOUR
    node.rpc.setmocktime(now)
    assert node.rpc.addpeeraddress(contender, PORT, True)["error"] == "failed-adding-to-tried"
    assert tried(node) == {occupant}

    while tried(node) != {contender}:
        dials = len(proxy.requests)
        now += FEELER_DUE
        node.rpc.setmocktime(now)
        wait_until(lambda: len(proxy.requests) > dials or tried(node) == {contender}, "a feeler or its verdict")
    assert proxy.requests[0].host == occupant
    assert f"Replacing {occupant}:{PORT} with {contender}:{PORT}" in node.log()


def logged_at(line):
    """The moment at which the node logged the line, to the microsecond that `-logtimemicros` shows."""
    return datetime.datetime.fromisoformat(line.split(" ", 1)[0])


def test_stop_ends_every_thread_while_they_wait_on_a_mute_proxy(cluster):
    with socket.create_server(("127.0.0.1", 0)) as mute:
        address = "%s:%d" % mute.getsockname()
        node = cluster.start_node(
            *(f"-{option}={address}" for option in ("proxy", "i2psam")),
            *("-addnode=11.1.0.1", "-seednode=12.1.0.1", "-privatebroadcast", "-logtimemicros"),
            config={"connect": None},
        )
        waits = ("(manual) to 11.1.0.1", "(addr-fetch) to 12.1.0.1", "Creating persistent I2P SAM session")
        wait_until(lambda: all(text in node.log() for text in waits), "the threads to block")
        cluster.inbound_peer(node)
        node.stop()
    # The shortest of those waits lasts 20 seconds: by the node's own clock, the stop ended before the last of them to
    # begin would have run out.
    lines = node.log().splitlines()
    began = max(logged_at(next(line for line in lines if text in line)) for text in waits)
    ended = logged_at(next(line for line in lines if "Shutdown done" in line))
    assert ended - began < datetime.timedelta(seconds=20), (began, ended)
    for thread in ("net", "addcon", "opencon", "msghand", "i2paccept", "privbcast"):
        assert f"{thread} thread exit" in node.log()
