"""The gossip of peer addresses."""

import ipaddress

from harness import messages
from harness.clock import ADDRESSES_DUE
from harness.wire import Reader

DAY = 24 * 60 * 60


def hosts(count, first=11):
    return [f"{first}.{number % 250}.{number // 250}.1" for number in range(count)]


def told(peer):
    """The hosts of every "addr" message that the peer has received."""

    def read_host(reader):
        return str(ipaddress.ip_address(reader.take(30)[24:28]))

    return [host for payload in peer.all("addr") for host in Reader(payload).vector(read_host)]


def listener(cluster, node, **options):
    """An inbound peer that has shown an interest in addresses."""
    peer = cluster.inbound_peer(node, **options)
    peer.send_and_sync("addr", messages.addr([]))
    return peer


def counts(node):
    newest = node.rpc.getpeerinfo()[-1]
    return newest["addr_processed"], newest["addr_rate_limited"]


def test_a_fresh_address_goes_to_two_peers_and_no_further_when_repeated(cluster, node, clock):
    listeners = [listener(cluster, node) for _ in range(5)]
    uninterested, source = cluster.inbound_peer(node), cluster.inbound_peer(node)
    clock.advance(100)
    for _ in range(5):
        source.send_and_sync("addr", messages.addr(["11.0.0.1"], now=clock.now))
    clock.advance(ADDRESSES_DUE, source, uninterested, *listeners)
    assert sorted(told(peer) for peer in listeners) == [[]] * 3 + [["11.0.0.1"]] * 2
    assert not told(source) and not told(uninterested)
    [stored] = node.rpc.getnodeaddresses(0)
    assert (stored["address"], stored["time"]) == ("11.0.0.1", clock.now - ADDRESSES_DUE - 2 * 60 * 60)


def test_only_news_is_relayed(cluster, node, clock):
    peer, source = listener(cluster, node), cluster.inbound_peer(node)
    node.rpc.setban("15.0.0.1", "add")
    clock.advance(1000)
    news = hosts(10, first=16)
    for payload in (
        messages.addr(hosts(11), now=clock.now),
        messages.addr(["12.0.0.1"], now=clock.now - 600),
        messages.addr(["13.0.0.1"], now=clock.now + 601),
        messages.addr(["14.0.0.1"], now=clock.now, services=0),
        messages.addr(["15.0.0.1", "10.0.0.1"], now=clock.now),
        messages.addr(news, now=clock.now - 599),
    ):
        source.send_and_sync("addr", payload)
    clock.advance(ADDRESSES_DUE, peer)
    assert sorted(told(peer)) == news


def test_addresses_are_taken_at_a_limited_rate(cluster, node, clock):
    peer = cluster.inbound_peer(node)
    for wait, sent, totals in ((0, 10, (1, 9)), (100, 20, (11, 19)), (DAY, 1000, (1011, 19)), (0, 5, (1011, 24))):
        clock.advance(wait)
        peer.send_and_sync("addr", messages.addr(hosts(sent), now=clock.now))
        assert counts(node) == totals
    with node.expect_log("addr message size = 1001"):
        peer.send("addr", messages.addr(hosts(1001)))
    peer.wait_for_disconnect()

    node.restart("-whitelist=addr@127.0.0.1")
    cluster.inbound_peer(node).send_and_sync("addr", messages.addr(hosts(1000)))
    assert counts(node) == (1000, 0)


def test_the_answer_to_our_request_is_neither_limited_nor_relayed(cluster, node, clock):
    peer, outbound = listener(cluster, node), cluster.outbound_peer(node)
    assert outbound.all("getaddr") and not peer.all("getaddr")
    for answer in (hosts(1000), ["12.0.0.1"]):
        outbound.send_and_sync("addr", messages.addr(answer, now=clock.now))
    assert counts(node) == (1001, 0)
    clock.advance(10)
    outbound.send_and_sync("addr", messages.addr(["13.0.0.1"], now=clock.now))
    clock.advance(ADDRESSES_DUE, peer)
    assert told(peer) == ["13.0.0.1"]


def test_only_the_first_request_of_an_inbound_peer_is_answered(cluster, node, clock):
    for host in hosts(100):
        node.rpc.addpeeraddress(host, 18444)
    known = len(node.rpc.getnodeaddresses(0))
    inbound, outbound = cluster.inbound_peer(node), cluster.outbound_peer(node)
    with node.expect_log('Ignoring "getaddr" from outbound-full-relay', 'Ignoring repeated "getaddr"'):
        for peer in (inbound, outbound, inbound):
            peer.send_and_sync("getaddr")
    clock.advance(ADDRESSES_DUE, inbound, outbound)
    assert len(told(inbound)) == known * 23 // 100 and not told(outbound)


def test_connections_with_a_single_purpose_do_not_gossip(cluster, node):
    block_relay = cluster.outbound_peer(node, "block-relay-only")
    block_relay.send_and_sync("addr", messages.addr(hosts(1)))
    assert not block_relay.all("getaddr") and node.rpc.getnodeaddresses(0) == []

    seed = cluster.outbound_peer(node, "addr-fetch")
    seed.send_and_sync("addr", messages.addr(hosts(1)))
    seed.send("addr", messages.addr(hosts(2)))
    seed.wait_for_disconnect()


def test_our_own_address_is_advertised_once_the_node_has_caught_up(cluster):
    node = cluster.start_node("-externalip=11.2.3.4")
    plain, extended = listener(cluster, node), listener(cluster, node, features=("sendaddrv2",))
    assert not told(plain)
    node.mine()
    plain.wait_for("addr")
    assert told(plain) == ["11.2.3.4"]
    assert bytes([1, 4, 11, 2, 3, 4]) in extended.wait_for("addrv2")
