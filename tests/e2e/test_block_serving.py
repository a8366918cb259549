"""Announcing blocks to peers, and answering their requests for them."""

import contextlib
from pathlib import Path

from harness import messages
from harness.block import build_chain, fetch_block, submit_blocks
from harness.compact import CompactBlock, blocktxn, getblocktxn, sendcmpct
from harness.messages import MSG_BLOCK, MSG_CMPCT_BLOCK, MSG_WITNESS_FLAG, Inv
from harness.rpc import in_background
from harness.wait import wait_until
from harness.wallet import Wallet
from harness.write_stops import NODE_FILES, WriteStops

MSG_WITNESS_BLOCK = MSG_BLOCK | MSG_WITNESS_FLAG
# The network's start bytes and the record's length, before each block in a block file.
STORAGE_HEADER_SIZE = 8


def follower(cluster, node, *requests):
    """A peer that is known to have the node's tip, and has sent these messages."""
    peer = cluster.inbound_peer(node)
    for request in requests:
        peer.send(*request)
    peer.send_and_sync("headers", messages.headers([fetch_block(node)]))
    return peer


def answers(peer, kind, payload):
    """The blocks, in whatever form, that one request brings."""
    before = len(peer.received)
    peer.send_and_sync(kind, payload)
    return [message for message in peer.received[before:] if "block" in message[0]]


def getdata(inventory_type, block):
    return "getdata", messages.inventory([Inv(inventory_type, block.hash)])


@contextlib.contextmanager
def unreadable_blocks(node):
    """Meanwhile the blocks stored so far cannot be read back: their file is empty."""
    path = node.chain_dir / "blocks" / "blk00000.dat"
    saved = path.rename(path.with_suffix(".saved"))
    path.write_bytes(b"")
    try:
        yield
    finally:
        saved.replace(path)


@contextlib.contextmanager
def stored_and_then_unreadable(stops, block):
    """Hands `block` over, and writes zeros over its record in the block file once it is stored and before it is
    connected, while the write of its undo data waits, held; the record is put back when the block ends. What reads
    the block after its connection, as its announcement may, finds it unreadable."""
    node = stops.node
    submitted = []
    with stops.held(node.chain_dir / "blocks" / "rev"):
        in_background(lambda: node.rpc.submitblock(block.hex()), submitted)
        wait_until(lambda: submitted or stops.waiting(), "the write of the block's undo data to be held")
        assert not submitted, submitted
        # The write of a record is logged at the record's start, with no length.
        record = [change for change in stops.changes()
                  if change.kind == "write" and change.length == 0 and Path(change.path).name.startswith("blk")][-1]
        path = Path(record.path)
        with path.open("r+b") as file:
            file.seek(record.offset)
            saved = file.read(STORAGE_HEADER_SIZE + len(bytes(block)))
            key = (path.parent / "xor.dat").read_bytes()
            stored = bytes(byte ^ key[(record.offset + index) % len(key)] for index, byte in enumerate(saved))
            assert stored[STORAGE_HEADER_SIZE:] == bytes(block), record
            file.seek(record.offset)
            file.write(bytes(len(saved)))
    wait_until(lambda: submitted, "the block to be connected")
    assert submitted == [None], submitted
    try:
        yield
    finally:
        with path.open("r+b") as file:
            file.seek(record.offset)
            file.write(saved)


def test_each_peer_hears_of_a_block_in_the_form_that_it_asked_for(cluster, node):
    wallet = Wallet(node)
    node.rpc.syncwithvalidationinterfacequeue()
    plain = follower(cluster, node)
    by_headers = follower(cluster, node, ("sendheaders",))
    by_compact = follower(cluster, node, ("sendcmpct", sendcmpct(True)))
    block = fetch_block(node).child([wallet.create()]).merge_mine()
    submit_blocks(node, [block])

    plain.wait_for("inv", lambda entries: entries == [Inv(MSG_BLOCK, block.hash)])
    assert [header.header() for header in by_headers.wait_for("headers")] == [block.header()]
    payload = by_compact.wait_for("cmpctblock")
    assert payload == bytes(CompactBlock.of(block, CompactBlock.parse(payload).nonce))
    assert not by_headers.announced() and not by_compact.announced()

    # The peer cannot connect the newest eight headers of a deeper reorganisation.
    fork = fetch_block(node, node.rpc.getblockhash(block.height - 8))
    rival = build_chain(fork, 9, tag=b"rival")
    submit_blocks(node, rival)
    by_headers.wait_for("inv", lambda entries: entries == [Inv(MSG_BLOCK, rival[-1].hash)])


def test_the_depth_of_a_block_decides_the_form_of_the_answer(cluster, node):
    node.mine()
    blocks = build_chain(fetch_block(node), 12, merge_mine_every=2)[::-1]
    submit_blocks(node, blocks[::-1])
    peer = cluster.inbound_peer(node)

    assert answers(peer, *getdata(MSG_CMPCT_BLOCK, blocks[5]))[0][0] == "cmpctblock"
    assert answers(peer, *getdata(MSG_CMPCT_BLOCK, blocks[6])) == [("block", blocks[6])]
    assert answers(peer, "getblocktxn", getblocktxn(blocks[10], [0])) == [
        ("blocktxn", blocktxn(blocks[10], blocks[10].transactions))
    ]
    assert answers(peer, "getblocktxn", getblocktxn(blocks[11], [0])) == [("block", blocks[11])]
    for block in blocks[:2]:
        assert answers(peer, *getdata(MSG_WITNESS_BLOCK, block)) == [("block", block)]
        ((_, stripped),) = answers(peer, *getdata(MSG_BLOCK, block))
        assert stripped.header() == block.header() and not stripped.transactions[0].inputs[0].witness

    with node.expect_log("getblocktxn with out-of-bounds tx indices"):
        peer.send("getblocktxn", getblocktxn(blocks[0], [1]))
    peer.wait_for_disconnect()


def test_a_long_inventory_is_continued_and_a_pruning_node_hides_its_depth(cluster):
    node = cluster.start_node("-prune=1", "-checkblockindex=0")
    blocks = build_chain(fetch_block(node), 502)
    submit_blocks(node, blocks)
    peer = cluster.inbound_peer(node)
    assert answers(peer, *getdata(MSG_WITNESS_BLOCK, blocks[-291])) == [("block", blocks[-291])]
    peer.send(*getdata(MSG_WITNESS_BLOCK, blocks[-292]))
    peer.wait_for_disconnect()

    node.restart("-prune=0")
    peer = cluster.inbound_peer(node)
    peer.send("getblocks", messages.locator([blocks[0].previous]))
    assert [inv.hash for inv in peer.wait_for("inv")] == [block.hash for block in blocks[:500]]
    peer.send_and_sync(*getdata(MSG_WITNESS_BLOCK, blocks[499]))
    assert peer.all("inv")[1:] == [[Inv(MSG_BLOCK, blocks[-1].hash)]]


def test_a_locator_longer_than_an_honest_one_ends_the_connection(cluster, node):
    tip = fetch_block(node).hash
    for command in ("getheaders", "getblocks"):
        peer = cluster.inbound_peer(node)
        peer.send_and_sync(command, messages.locator([tip] * 101))
        assert peer.connected
        with node.expect_log(f"{command} locator size 102 > 101"):
            peer.send(command, messages.locator([tip] * 102))
        peer.wait_for_disconnect()

def test_a_block_that_cannot_be_read_ends_the_connection_and_not_the_node(cluster, node):
    node.mine(2)
    block = fetch_block(node, node.rpc.getblockhash(1))
    with unreadable_blocks(node):
        for request in (("getblocktxn", getblocktxn(block, [0])), getdata(MSG_WITNESS_BLOCK, block)):
            peer = cluster.inbound_peer(node)
            with node.expect_log("Cannot load block from disk"):
                peer.send(*request)
            peer.wait_for_disconnect()


def test_a_block_that_cannot_be_read_is_announced_by_inventory(cluster, tmp_path):
    stops = WriteStops(cluster.add_node(), tmp_path / "writes", NODE_FILES)
    stops.start()
    node = stops.node
    # Only the first block at each height is kept in memory for its announcement.
    node.rpc.invalidateblock(node.mine(2)[-1])
    node.rpc.syncwithvalidationinterfacequeue()
    peers = [follower(cluster, node, request) for request in (("sendcmpct", sendcmpct(True)), ("sendheaders",))]
    block = fetch_block(node).child(tag=b"second").merge_mine()
    with stored_and_then_unreadable(stops, block):
        wait_until(lambda: all(block.hash in peer.announced() for peer in peers), "the announcements")
