"""Compact blocks, from the side that receives them."""

import re

import pytest

from harness import messages
from harness.block import TINY_TRANSACTION, fetch_block
from harness.compact import CompactBlock, blocktxn, getblocktxn, sendcmpct
from harness.messages import MSG_BLOCK, MSG_CMPCT_BLOCK, MSG_WITNESS_FLAG, Inv
from harness.transaction import Transaction
from harness.wait import wait_until
from harness.wire import Reader


def compact_peer(cluster, node, connect=None):
    peer = (connect or cluster.inbound_peer)(node)
    peer.send_and_sync("sendcmpct", sendcmpct(False))
    return peer


def promote(node, peer):
    """Has `peer` bring a new tip, for which the node asks it to send compact blocks unasked."""
    peer.send_and_sync("block", fetch_block(node).child())
    assert peer.all("sendcmpct")[-1] == sendcmpct(True)
    return peer


def test_a_block_crosses_three_nodes_with_a_round_trip_only_for_what_is_missing(cluster, node, wallet):
    # The permission spares the test the random delay of transaction announcements.
    middle, far = (cluster.start_node("-whitelist=noban,in,out@127.0.0.1") for _ in range(2))
    node.restart("-whitelist=noban,in,out@127.0.0.1")
    cluster.connect(middle, node)
    cluster.connect(far, middle)
    cluster.sync_blocks()
    node.mine()
    cluster.sync_blocks()

    wallet.send()
    cluster.sync_mempools()
    # The far node may have asked for a transaction of a block that it synced before: the fixture's last block holds
    # one, which a middle node still syncing announces to it as a compact block.
    asked = far.rpc.getpeerinfo()[0]["bytessent_per_msg"].get("getblocktxn", 0)
    with far.expect_log("1 txn from mempool (incl at least 0 from extra pool) and 0 txn"):
        node.mine()
    cluster.sync_blocks()
    assert far.rpc.getpeerinfo()[0]["bytessent_per_msg"].get("getblocktxn", 0) == asked

    known, secret = wallet.send(), wallet.create()
    cluster.sync_mempools()
    with far.expect_log("1 txn from mempool (incl at least 0 from extra pool) and 1 txn", f"required tx {secret.txid}"):
        node.rpc.generateblock("raw(51)", [known.txid, secret.hex()])
    cluster.sync_blocks()


def test_an_announced_block_is_fetched_in_compact_form(cluster, node, wallet):
    peer = compact_peer(cluster, node)
    transactions = [wallet.create(), wallet.send(), wallet.create(), wallet.create()]
    block = fetch_block(node).child(transactions).merge_mine()
    peer.send_and_sync("headers", messages.headers([block]))
    assert peer.requested() == {block.hash: MSG_CMPCT_BLOCK}
    peer.send_and_sync("cmpctblock", CompactBlock.of(block))
    assert peer.all("getblocktxn") == [getblocktxn(block, [1, 3, 4])]
    peer.send_and_sync("blocktxn", blocktxn(block, [transactions[0], *transactions[2:]]))
    assert node.rpc.getblock(node.rpc.getbestblockhash(), 0) == block.hex()


def test_refused_transactions_are_remembered_however_large_the_ring(cluster, node, wallet):
    node.restart("-blockreconstructionextratxn=4294967295")
    peer = promote(node, compact_peer(cluster, node))
    free = wallet.create(fee=0)
    peer.send_and_sync("tx", free)
    assert node.rpc.getrawmempool() == []
    block = fetch_block(node).child([free])
    peer.send_and_sync("cmpctblock", CompactBlock.of(block))
    assert node.rpc.getbestblockhash() == block.hash and not peer.all("getblocktxn")


def test_an_unsolicited_compact_block_only_announces_its_header(cluster, node):
    node.mine()
    block = fetch_block(node).child()
    peer = cluster.inbound_peer(node)
    with node.expect_log("never having sent us a SENDCMPCT", "sent us an unsolicited compact block"):
        peer.send("cmpctblock", CompactBlock.of(block))
        peer.send("sendcmpct", sendcmpct(False))
        peer.send_and_sync("cmpctblock", CompactBlock.of(block))
    assert (node.rpc.getblockcount(), peer.requested()) == (1, {block.hash: MSG_BLOCK})


def test_a_failed_reconstruction_falls_back_to_the_full_block_once(cluster, node, wallet):
    peer = promote(node, compact_peer(cluster, node))
    block = fetch_block(node).child([wallet.create(), wallet.create()])
    colliding = CompactBlock.of(block)
    colliding.short_ids[1] = colliding.short_ids[0]
    peer.offer([block])
    peer.send_and_sync("cmpctblock", colliding)
    peer.sync()
    assert node.rpc.getbestblockhash() == block.hash

    block = block.child([wallet.create()])
    wrong = blocktxn(block, [wallet.create()])
    peer.send("cmpctblock", CompactBlock.of(block))
    peer.send_and_sync("blocktxn", wrong)
    assert peer.requested()[block.hash] == MSG_BLOCK
    with node.expect_log("previous compact block reconstruction attempt failed"):
        peer.send("blocktxn", wrong)
    peer.wait_for_disconnect()


def past_the_limits():
    """One transaction, more than a block may hold."""
    tx = Transaction.read(Reader(TINY_TRANSACTION))
    tx.inputs[0].witness = [bytes(4_000_000)]
    return [tx]


@pytest.mark.parametrize("answer", ["the wrong transaction", "as many as are missing, past the limits"])
def test_transactions_that_fail_to_fill_the_block_bring_it_whole_from_its_first_requester_alone(
    cluster, node, wallet, answer
):
    """Transactions that cannot fill the block, whether the wrong ones or as many as it lacks but more than it holds,
    cost nobody anything: the first peer asked is asked for the block whole and may not answer again, and a later one's
    request goes."""
    first, later = (promote(node, compact_peer(cluster, node)) for _ in range(2))
    ids = {info["addr"]: info["id"] for info in node.rpc.getpeerinfo()}
    first_id, later_id = ids[first.address], ids[later.address]
    block = fetch_block(node).child([wallet.create()])
    for peer in (first, later):
        peer.send_and_sync("cmpctblock", CompactBlock.of(block))
        assert peer.all("getblocktxn") == [getblocktxn(block, [1])]
    payload = blocktxn(block, [wallet.create()] if answer == "the wrong transaction" else past_the_limits())

    with node.expect_log(f"Peer {later_id} sent us a compact block but it failed to reconstruct, waiting on first"):
        later.send_and_sync("blocktxn", payload)
    assert [peer["inflight"] for peer in node.rpc.getpeerinfo() if peer["id"] == later_id] == [[]]
    with node.expect_log(f"Peer {later_id} sent us block transactions for block we weren't expecting"):
        later.send_and_sync("blocktxn", payload)

    first.send_and_sync("blocktxn", payload)
    assert first.wait_for("getdata") == [Inv(MSG_BLOCK | MSG_WITNESS_FLAG, block.hash)]
    assert "Misbehaving" not in node.log()
    with node.expect_log(f"Peer {first_id} sent compact block transactions multiple times"):
        first.send("blocktxn", payload)
    first.wait_for_disconnect()
    assert re.findall(r"Misbehaving: peer=(\d+)", node.log()) == [str(first_id)]
    later.send("block", block)
    wait_until(lambda: node.rpc.getbestblockhash() == block.hash, "the block")


def test_a_malformed_compact_block_is_punished_but_an_invalid_block_is_not(cluster, node, wallet):
    peer = promote(node, compact_peer(cluster, node))
    tip = fetch_block(node)
    greedy = tip.child(fees=1)
    with node.expect_log("bad-cb-amount"):
        peer.send_and_sync("cmpctblock", CompactBlock.of(greedy))

    misplaced = CompactBlock.of(tip.child())
    misplaced.prefilled = [(1, misplaced.prefilled[0][1])]
    with node.expect_log("invalid compact block"):
        peer.send("cmpctblock", misplaced)
    peer.wait_for_disconnect()


def test_inbound_peers_cannot_take_every_place(cluster, node, wallet):
    outbound = promote(node, compact_peer(cluster, node, cluster.outbound_peer))
    inbound = [promote(node, compact_peer(cluster, node)) for _ in range(3)]
    for peer in (outbound, *inbound):
        peer.sync()
    assert [peer.all("sendcmpct")[-1][0] for peer in (outbound, *inbound)] == [1, 0, 1, 1]

    # Two peers sit on their round trips, and the third download is still open to the outbound one.
    missing = wallet.create()
    block = fetch_block(node).child([missing])
    for peer in (*inbound[1:], outbound):
        peer.send_and_sync("cmpctblock", CompactBlock.of(block))
        assert peer.all("getblocktxn") == [getblocktxn(block, [1])]
    outbound.send_and_sync("blocktxn", blocktxn(block, [missing]))
    assert node.rpc.getbestblockhash() == block.hash
    assert all(peer["inflight"] == [] for peer in node.rpc.getpeerinfo())
