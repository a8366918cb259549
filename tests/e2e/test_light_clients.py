"""Bloom filters and compact block filters, as served to peers."""

import struct

from harness.block import fetch_block
from harness.clock import TRICKLE_DUE, Clock
from harness.messages import MSG_FILTERED_BLOCK, Inv, inventory
from harness.script import ANYONE_CAN_SPEND, OP_RETURN, push
from harness.transaction import TxOut
from harness.wait import wait_until
from harness.wallet import Wallet, coins_of, spend
from harness.wire import NULL_HASH, Reader, hash_bytes, hash_of, sized, vector

UPDATE_NONE, UPDATE_ALL = 0, 1
BASIC = b"\0"


def blank_filter(size=1000, hash_functions=10, mode=UPDATE_NONE):
    return sized(bytes(size)) + struct.pack("<IIB", hash_functions, 7, mode)


def watcher(cluster, node, element, mode=UPDATE_NONE):
    peer = cluster.inbound_peer(node, relay=False)
    peer.send("filterload", blank_filter(mode=mode))
    peer.send_and_sync("filteradd", sized(element))
    return peer


def assert_dropped(cluster, node, reason, *messages):
    peer = cluster.inbound_peer(node)
    with node.expect_log(reason):
        for message in messages:
            peer.send(*message)
    peer.wait_for_disconnect()


def test_a_bloom_filter_selects_announcements_and_the_contents_of_blocks(cluster):
    node = cluster.start_node("-peerbloomfilters")
    clock, wallet = Clock(node), Wallet(node)
    peer = watcher(cluster, node, b"watched")
    wanted, other = wallet.send(pay=[TxOut(0, OP_RETURN + push(b"watched"))]), wallet.send()
    clock.advance(TRICKLE_DUE, peer)
    assert peer.announced() == {wanted.wtxid}

    peer.send_and_sync("mempool")
    clock.advance(TRICKLE_DUE, peer)
    assert [[inv.hash for inv in entries] for entries in peer.all("inv")] == [[wanted.wtxid]] * 2

    block = fetch_block(node, node.mine()[0])
    peer.send_and_sync("getdata", inventory([Inv(MSG_FILTERED_BLOCK, block.hash)]))
    [proof] = peer.all("merkleblock")
    assert node.rpc.verifytxoutproof(proof.hex()) == [wanted.txid] == [tx.txid for tx in peer.all("tx")]

    peer.send_and_sync("filterclear")
    unrelated = wallet.send(*coins_of(other))
    clock.advance(TRICKLE_DUE, peer)
    assert unrelated.wtxid in peer.announced()


def test_a_bloom_filter_follows_spends_only_if_asked_to(cluster):
    node = cluster.start_node("-peerbloomfilters")
    clock, wallet = Clock(node), Wallet(node)
    following, fixed = (watcher(cluster, node, ANYONE_CAN_SPEND[2:], mode) for mode in (UPDATE_ALL, UPDATE_NONE))
    payment = wallet.send()
    onward = spend(*coins_of(payment))
    onward.outputs[0].script = ANYONE_CAN_SPEND[:2] + bytes(range(32))
    node.rpc.sendrawtransaction(onward.hex())
    clock.advance(TRICKLE_DUE, following, fixed)
    assert (following.announced(), fixed.announced()) == ({payment.wtxid, onward.wtxid}, {payment.wtxid})


def test_bloom_messages_beyond_the_limits_end_the_connection(cluster):
    node = cluster.start_node("-peerbloomfilters")
    peer = cluster.inbound_peer(node)
    for payload in (blank_filter(36_000, 50), blank_filter(size=0)):
        peer.send("filterload", payload)
        peer.send_and_sync("filteradd", sized(bytes(520)))
    assert_dropped(cluster, node, "too-large bloom filter", ("filterload", blank_filter(size=36_001)))
    assert_dropped(cluster, node, "too-large bloom filter", ("filterload", blank_filter(hash_functions=51)))
    assert_dropped(cluster, node, "bad filteradd", ("filteradd", sized(b"no filter")))
    assert_dropped(cluster, node, "bad filteradd", ("filterload", blank_filter()), ("filteradd", sized(bytes(521))))


def test_neither_kind_of_filter_is_served_unless_it_is_offered(cluster, node):
    for message in (("filterload", blank_filter()), ("filteradd", sized(b"x")), ("filterclear",)):
        assert_dropped(cluster, node, "despite not offering bloom services", message)
    assert_dropped(cluster, node, "mempool request with bloom filters disabled", ("mempool",))
    tip = hash_bytes(node.rpc.getbestblockhash())
    assert_dropped(cluster, node, "unsupported block filter type: 0", ("getcfcheckpt", BASIC + tip))


def test_compact_filters_their_headers_and_checkpoints_are_served(cluster):
    node = cluster.start_node("-blockfilterindex", "-peerblockfilters", config={"debug": "net"})
    hashes = [node.rpc.getbestblockhash(), *node.mine(1000), *node.mine(1000)]
    wait_until(lambda: node.rpc.getindexinfo()["basic block filter index"]["best_block_height"] == 2000, "the index")

    def span(start, stop):
        return BASIC + struct.pack("<I", start) + hash_bytes(hashes[stop])

    def header_at(height):
        return node.rpc.getblockfilter(hashes[height])["header"]

    peer = cluster.inbound_peer(node)
    peer.send_and_sync("getcfilters", span(1, 1000))
    filters = [Reader(payload[33:]).sized() for payload in peer.all("cfilter")]
    assert [payload[:33] for payload in peer.all("cfilter")] == [BASIC + hash_bytes(each) for each in hashes[1:1001]]
    assert filters[-1].hex() == node.rpc.getblockfilter(hashes[1000])["filter"]

    for start, stop, previous in ((0, 0, NULL_HASH), (1, 2000, header_at(0))):
        peer.send_and_sync("getcfheaders", span(start, stop))
        answer = Reader(peer.all("cfheaders")[-1])
        assert (answer.take(1), answer.hash(), answer.hash()) == (BASIC, hashes[stop], previous)
        filter_hashes = answer.vector(Reader.hash)
        for filter_hash in filter_hashes:
            previous = hash_of(hash_bytes(filter_hash) + hash_bytes(previous))
        assert previous == header_at(stop)
    assert filter_hashes[:1000] == [hash_of(encoded) for encoded in filters]

    for stop, heights in ((999, []), (2000, [1000, 2000])):
        request = BASIC + hash_bytes(hashes[stop])
        peer.send_and_sync("getcfcheckpt", request)
        assert peer.all("cfcheckpt")[-1] == request + vector([header_at(height) for height in heights], hash_bytes)

    for reason, message in (
        ("too many cfilters/cfheaders: 1001 / 1000", ("getcfilters", span(0, 1000))),
        ("too many cfilters/cfheaders: 2001 / 2000", ("getcfheaders", span(0, 2000))),
        ("start height 4294967295 and stop height 5", ("getcfilters", span(0xFFFFFFFF, 5))),
        ("invalid block hash", ("getcfcheckpt", BASIC + bytes(32))),
        ("unsupported block filter type: 255", ("getcfilters", b"\xff" + span(0, 0)[1:])),
    ):
        assert_dropped(cluster, node, reason, message)
