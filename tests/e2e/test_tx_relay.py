"""How transactions are fetched from peers and announced to them."""

import struct

import pytest

from harness.block import fetch_block
from harness.clock import TRICKLE_DUE, Clock
from harness.messages import MSG_TX, MSG_WTX, Inv, inventory
from harness.transaction import COIN
from harness.wait import wait_until
from harness.wallet import Wallet, coins_of, spend

INBOUND_DELAY = TXID_DELAY = 2
REQUEST_TIMEOUT = 60


@pytest.fixture
def wallet(node, clock):
    return Wallet(node, count=50)


def by_wtxid(*transactions):
    return inventory([Inv(MSG_WTX, tx.wtxid) for tx in transactions])


def pool(node):
    return set(node.rpc.getrawmempool())


def test_a_transaction_crosses_three_nodes_in_both_directions(cluster, node, wallet):
    middle, far = cluster.start_node(), cluster.start_node()
    clock = Clock(node, middle, far)
    cluster.connect(middle, node)
    cluster.connect(far, middle)
    cluster.sync_blocks()
    ours, theirs = wallet.send(), wallet.create()
    far.rpc.sendrawtransaction(theirs.hex())
    assert node.rpc.getmempoolinfo()["unbroadcastcount"] == 1

    def spread():
        clock.advance(1)
        return all(pool(each) == {ours.txid, theirs.txid} for each in cluster.nodes)

    wait_until(spread, "both transactions to reach every node")
    assert node.rpc.getmempoolinfo()["unbroadcastcount"] == 0


def test_a_transaction_is_neither_announced_nor_served_before_its_time(cluster, node, clock, wallet):
    sender, modern, legacy, deaf = (
        cluster.inbound_peer(node, **options) for options in ({}, {}, {"features": ()}, {"relay": False})
    )
    tx = wallet.create()
    sender.send_and_sync("tx", tx)
    modern.send_and_sync("getdata", by_wtxid(tx))
    assert modern.all("notfound") == [[Inv(MSG_WTX, tx.wtxid)]] and not modern.all("inv")

    clock.advance(TRICKLE_DUE, sender, modern, legacy, deaf)
    assert (modern.all("inv"), legacy.all("inv")) == ([[Inv(MSG_WTX, tx.wtxid)]], [[Inv(MSG_TX, tx.txid)]])
    assert not sender.all("inv") and not deaf.all("inv")
    modern.send_and_sync("getdata", by_wtxid(tx))
    legacy.send_and_sync("getdata", inventory([Inv(MSG_TX, tx.txid)]))
    assert (bytes(*modern.all("tx")), bytes(*legacy.all("tx"))) == (bytes(tx), tx.serialize(with_witness=False))


@pytest.mark.parametrize("failure", ["silence", "notfound", "departure"])
def test_an_announcer_that_does_not_deliver_yields_to_the_next(cluster, node, clock, wallet, failure):
    second, first = cluster.inbound_peer(node), cluster.outbound_peer(node)
    tx = wallet.create()
    second.offer(transactions=[tx])
    for peer in (second, first):
        peer.send_and_sync("inv", by_wtxid(tx))
    clock.advance(REQUEST_TIMEOUT - 1, first, second)
    assert (first.requested(), second.requested()) == ({tx.wtxid: MSG_WTX}, {})

    if failure == "silence":
        clock.advance(1)
    elif failure == "notfound":
        first.send("notfound", by_wtxid(tx))
    else:
        first.close()
    wait_until(lambda: pool(node) == {tx.txid}, "the second announcer to be asked")


def test_a_peer_cannot_have_more_than_its_share_of_announcements_tracked(cluster, node, clock, wallet):
    peer = cluster.inbound_peer(node)
    hashes = [f"{number:064x}" for number in range(1, 5002)]
    peer.send_and_sync("inv", inventory([Inv(MSG_WTX, wtxid) for wtxid in hashes]))
    clock.advance(INBOUND_DELAY, peer)
    assert list(peer.requested()) == hashes[:5000]


def test_the_missing_parent_of_an_orphan_is_fetched(cluster, node, clock, wallet):
    sender, helper, listener = (cluster.inbound_peer(node) for _ in range(3))
    known, missing = wallet.send(), wallet.create()
    orphan = spend(*coins_of(known), *coins_of(missing))
    sender.send_and_sync("tx", orphan)
    clock.advance(INBOUND_DELAY + TXID_DELAY - 1, sender)
    assert node.rpc.getorphantxs() == [orphan.txid] and sender.requested() == {}
    clock.advance(1, sender)
    assert sender.requested() == {missing.txid: MSG_TX}

    # Whoever announces the orphan is good for its parent too, and keeps it alive when the sender leaves.
    helper.offer(transactions=[missing])
    helper.send_and_sync("inv", by_wtxid(orphan))
    sender.close()
    clock.advance(INBOUND_DELAY + TXID_DELAY)
    wait_until(lambda: pool(node) == {known.txid, missing.txid, orphan.txid}, "the orphan to be accepted")
    assert helper.requested() == {missing.txid: MSG_TX} and node.rpc.getorphantxs() == []
    clock.advance(TRICKLE_DUE, listener)
    assert listener.announced() == {known.wtxid, missing.wtxid, orphan.wtxid}


def test_an_orphan_enters_when_its_parent_is_mined(cluster, node, wallet):
    parent = wallet.create()
    orphan = spend(*coins_of(parent))
    peer = cluster.inbound_peer(node)
    peer.send_and_sync("tx", orphan)
    peer.send("block", fetch_block(node).child([parent]))
    wait_until(lambda: pool(node) == {orphan.txid}, "the orphan to be accepted")


@pytest.mark.parametrize("parent_first", [False, True])
def test_a_parent_that_pays_too_little_enters_with_its_child(cluster, node, clock, wallet, parent_first):
    peer = cluster.inbound_peer(node)
    parent = wallet.create(fee=0)
    child = spend(*coins_of(parent))
    peer.offer(transactions=[parent])
    if parent_first:
        peer.send_and_sync("tx", parent)
    peer.send_and_sync("tx", child)
    assert pool(node) == set()
    with node.expect_log("package accepted"):
        clock.advance(INBOUND_DELAY + TXID_DELAY, peer)
    peer.sync()
    assert pool(node) == {parent.txid, child.txid} and node.rpc.getorphantxs() == []


def test_a_bad_witness_goes_unpunished_and_does_not_shut_out_the_real_one(cluster, node, clock, wallet):
    forger, honest = cluster.inbound_peer(node), cluster.inbound_peer(node, features=())
    coin = wallet.coin()
    tx, forged = spend(coin), spend(coin)
    forged.inputs[0].witness = [b"\x52"]
    forger.send("tx", forged)
    forger.send("tx", tx.serialize(with_witness=False))
    forger.send("tx", b"\x02\x00")
    forger.send_and_sync("inv", by_wtxid(forged))
    honest.offer(transactions=[tx])
    honest.send_and_sync("inv", inventory([Inv(MSG_TX, tx.txid)]))
    clock.advance(INBOUND_DELAY + TXID_DELAY, forger, honest)
    wait_until(lambda: pool(node) == {tx.txid}, "the real transaction")
    assert forger.requested() == {}


def test_the_send_rate_holds_back_the_transactions_that_pay_least(cluster):
    node = cluster.start_node("-txsendrate=1", "-whitelist=noban@127.0.0.1")
    clock, wallet = Clock(node), Wallet(node, count=40)
    peer = cluster.inbound_peer(node)
    sent = [wallet.send(fee=1000 + number) for number in range(40)]
    peer.sync()
    assert peer.announced() == {tx.wtxid for tx in sent[:30]}
    # One second earns one token, and a batch may overdraw by five.
    clock.advance(1, peer)
    assert peer.announced() == {tx.wtxid for tx in sent[:30] + sent[34:]}
    clock.advance(6, peer)
    assert peer.announced() == {tx.wtxid for tx in sent}


def test_the_fee_filter_of_a_peer_is_heeded(cluster, node, clock, wallet):
    peer = cluster.inbound_peer(node)
    size = wallet.create().vsize
    for rate in (10_000, -1):
        peer.send_and_sync("feefilter", struct.pack("<q", rate))
    wallet.send(fee=10 * size - 1)
    enough = wallet.send(fee=10 * size)
    clock.advance(TRICKLE_DUE, peer)
    assert peer.announced() == {enough.wtxid}


def test_our_fee_filter_shuts_everything_out_until_the_node_has_caught_up(cluster, node):
    peer, block_relay = cluster.inbound_peer(node), cluster.outbound_peer(node, "block-relay-only")
    floor = node.rpc.getmempoolinfo()["minrelaytxfee"] * COIN
    assert peer.wait_for("feefilter") > 1000 * floor
    peer.send_and_sync("inv", inventory([Inv(MSG_WTX, "11" * 32)]))
    node.mine()
    peer.wait_for("feefilter", lambda rate: rate == floor)
    Clock(node).advance(2 * INBOUND_DELAY, peer, block_relay)
    assert not peer.requested() and not block_relay.all("feefilter")


def test_blocksonly_takes_transactions_only_from_its_user_and_permitted_peers(cluster, node, wallet):
    node.restart("-blocksonly")
    clock, tx = Clock(node), wallet.create()
    for message in (("tx", tx), ("inv", by_wtxid(tx))):
        peer = cluster.inbound_peer(node)
        assert peer.wait_for("version")[-1] == 0
        with node.expect_log("sent in violation of protocol"):
            peer.send(*message)
        peer.wait_for_disconnect()
    listener, own = cluster.inbound_peer(node), wallet.send()
    clock.advance(TRICKLE_DUE, listener)
    assert pool(node) == {own.txid} and listener.announced() == {own.wtxid} and not listener.all("feefilter")

    node.restart("-blocksonly", "-whitelist=relay@127.0.0.1")
    cluster.inbound_peer(node).send_and_sync("tx", tx)
    assert tx.txid in pool(node)


def test_a_block_relay_connection_carries_no_transactions(cluster, node, clock, wallet):
    peer = cluster.outbound_peer(node, "block-relay-only")
    tx = wallet.send()
    clock.advance(TRICKLE_DUE, peer)
    peer.send_and_sync("getdata", by_wtxid(tx))
    assert not peer.all("inv") and not peer.all("tx")
    peer.send("tx", wallet.create())
    peer.wait_for_disconnect()


def test_a_forcerelay_peer_has_a_pooled_transaction_announced_again(cluster):
    node = cluster.start_node("-whitelist=forcerelay,noban@127.0.0.1")
    tx = Wallet(node).send()
    gateway, latecomer = cluster.inbound_peer(node), cluster.inbound_peer(node)
    assert not latecomer.all("inv")
    gateway.send_and_sync("tx", tx)
    latecomer.wait_for("inv", lambda entries: entries == [Inv(MSG_WTX, tx.wtxid)])


def test_a_transaction_that_nobody_fetched_is_announced_again(cluster, node, clock, wallet):
    tx = wallet.send()
    peer = cluster.inbound_peer(node)
    node.rpc.mockscheduler(15 * 60)

    def announced():
        clock.advance(TRICKLE_DUE, peer)
        return peer.announced()

    assert wait_until(announced, "the rebroadcast") == {tx.wtxid}
