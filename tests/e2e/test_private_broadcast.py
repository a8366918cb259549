"""Own transactions that leave through anonymous connections. Scripted peers behind the proxy play the recipients."""

import base64
import hashlib

import pytest

from harness.clock import TRICKLE_DUE
from harness.messages import MSG_TX, MSG_WTX, Inv, inventory
from harness.peer import Peer
from harness.socks import SocksProxy
from harness.wait import wait_until
from harness.wallet import Wallet, spend

RETRY_DUE = 3 * 60


class Mute(Peer):
    """Finishes the handshake and no more."""

    def sync(self):
        """The node answers no ping on such a connection."""


class Recipient(Mute):
    """Pries a little, and then fetches what it is offered."""

    def on_inv(self, entries):
        for kind, payload in (("getaddr", b""), ("mempool", b""), ("ping", bytes(8))):
            self.send(kind, payload)
        self.send("getdata", inventory(entries))


class Greedy(Mute):
    def on_inv(self, entries):
        self.send("getdata", inventory([Inv(MSG_WTX, entries[0].hash)]))


def onion_host(number):
    key, version = hashlib.sha256(bytes([number])).digest(), b"\x03"
    checksum = hashlib.sha3_256(b".onion checksum" + key + version).digest()[:2]
    return base64.b32encode(key + checksum + version).decode().lower() + ".onion"


@pytest.fixture
def proxy():
    with SocksProxy(lambda request: Recipient()) as proxy:
        yield proxy


@pytest.fixture
def node(cluster, proxy):
    """Knows some onion addresses, and dials them for nothing but private broadcasts."""
    arguments = ("-privatebroadcast", f"-onion={proxy.address}", "-maxconnections=0", "-v2transport=0")
    node = cluster.start_node(*arguments, config={"connect": None})
    for number in range(20):
        node.rpc.addpeeraddress(onion_host(number), 18444)
    return node


@pytest.fixture
def wallet(node, clock):
    return Wallet(node)


def ordinary_peer(cluster, node):
    cluster.peers.append(Peer())
    return cluster.peers[-1].be_dialled(lambda address: node.rpc.addnode(address, "onetry"))


def queue(node):
    return node.rpc.getprivatebroadcastinfo()["transactions"]


def wait_for_sends(node, count, stage):
    """The only entry of the queue, once `count` of its sends have reached this stage."""
    wait_until(lambda: sum(stage in send for send in queue(node)[0]["peers"]) == count, f"{count} times {stage}")
    return queue(node)[0]


def wait_for_hang_ups(node):
    wait_until(lambda: not node.rpc.getpeerinfo(), "the connections to end")


def test_a_transaction_leaves_only_through_the_proxy_until_it_comes_back(cluster, node, proxy, clock, wallet):
    neighbour = ordinary_peer(cluster, node)
    tx = wallet.send()
    entry = wait_for_sends(node, 3, "received")
    assert (entry["wtxid"], entry["time_added"], entry["attempts_remaining"]) == (tx.wtxid, clock.now, 997)
    assert sorted(entry["peers"], key=lambda send: send["address"]) == [
        {"address": address, "sent": clock.now, "received": clock.now} for address in sorted(proxy.addresses())
    ]
    assert len({request.credentials for request in proxy.requests}) == 3
    for request in proxy.requests:
        peer = request.peer
        peer.wait_for_disconnect()
        assert [kind for kind, _ in peer.received] == ["version", "verack", "inv", "tx", "ping"]
        assert (peer.all("inv"), bytes(*peer.all("tx"))) == ([[Inv(MSG_TX, tx.txid)]], bytes(tx))
        # Neither services, time nor addresses; not the node's name, and not its height.
        [version] = peer.all("version")
        assert version[4:72] == bytes(68) and str(node).encode() not in version and version[-5:] == bytes(5)

    with node.expect_log("already scheduled transaction"):
        node.rpc.sendrawtransaction(tx.hex())
    clock.advance(TRICKLE_DUE, neighbour)
    neighbour.send_and_sync("getdata", inventory([Inv(MSG_WTX, tx.wtxid)]))
    assert node.rpc.getrawmempool() == [] and not neighbour.all("inv") and not neighbour.all("tx")

    neighbour.send_and_sync("tx", tx)
    assert node.rpc.getrawmempool() == [tx.txid] and queue(node) == [] and len(proxy.requests) == 3


def test_a_stale_transaction_is_sent_again_until_it_is_no_longer_valid(node, clock, wallet):
    coin = wallet.coin()
    wallet.send(coin)
    wait_for_sends(node, 3, "received")
    clock.advance(61)
    node.rpc.mockscheduler(RETRY_DUE)
    assert wait_for_sends(node, 4, "received")["peers"][-1]["sent"] == clock.now

    node.rpc.generateblock("raw(51)", [spend(coin, fee=1).hex()])
    clock.advance(61)
    with node.expect_log("Giving up broadcast attempts"):
        node.rpc.mockscheduler(RETRY_DUE)
    wait_until(lambda: queue(node) == [], "the entry to be done")


def test_a_peer_that_relays_nothing_is_replaced_and_told_nothing(node, proxy, wallet):
    useless = Mute(relay=False)
    waiting = [useless]
    proxy.answer = lambda request: waiting.pop() if waiting else Recipient()
    wallet.send()
    wait_for_sends(node, 3, "received")
    useless.wait_for_disconnect()
    assert [kind for kind, _ in useless.received] == ["version"] and len(proxy.requests) == 4


@pytest.mark.parametrize(
    "peer_class, wait, reason",
    [(Greedy, 0, "got an unexpected GETDATA"), (Mute, 181, "did not complete the transaction send within 180")],
)
def test_a_peer_that_does_not_take_the_offer_is_dropped(node, proxy, clock, wallet, peer_class, wait, reason):
    proxy.answer = lambda request: peer_class()
    with node.expect_log(reason):
        wallet.send()
        wait_for_sends(node, 3, "sent")
        clock.advance(wait)
    wait_for_hang_ups(node)
    assert not any(request.peer.all("tx") for request in proxy.requests)
    assert not any("received" in send for send in queue(node)[0]["peers"])
