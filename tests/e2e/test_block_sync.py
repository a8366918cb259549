"""Fetching headers and blocks from peers, the slow and the hostile among them."""

import contextlib
import errno
import os
import re
import time
from pathlib import Path

import pytest

from harness import messages
from harness.block import MAX_PAYLOAD_SIZE, OVERSIZED_SHAPES, build_chain, fetch_block, submit_blocks
from harness.compact import oversized_messages
from harness.messages import MSG_BLOCK, MSG_WITNESS_FLAG, Inv
from harness.peer import Peer
from harness.programs import sanitized
from harness.rpc import rpc_error
from harness.wait import wait_until

# Checking the whole index after every block takes quadratic time, and logging everything is not much better.
LONG_CHAIN = ("-checkblockindex=0", "-debugexclude=validation", "-debugexclude=bench")
WORK_PER_BLOCK = 2
DOWNLOAD_WINDOW = 1024
REDOWNLOAD_WINDOW = 7017
FULL_HEADERS_SIZE = 4 << 20


def work_up_to(height):
    return f"-minimumchainwork={WORK_PER_BLOCK * (height + 1):x}"


@contextlib.contextmanager
def import_held_open(node):
    """Starts `node` with a block import that lasts until the block ends: it reads a pipe that nothing writes to."""
    pipe = node.datadir / "import.pipe"
    os.mkfifo(pipe)
    node.launch(f"-loadblock={pipe}")
    try:
        node.wait_for_rpc()
        yield
    finally:
        wait_until(lambda: end_of_pipe(pipe), f"{node} to open {pipe.name}")
    wait_until(lambda: node.rpc.getmempoolinfo()["loaded"], f"{node} to load")


def end_of_pipe(pipe):
    """Opens and closes the writing end of a pipe that is being read, so that the reader comes to its end."""
    try:
        os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
    except OSError as error:
        if error.errno != errno.ENXIO:
            raise
        return False
    return True


def wait_for_tip(node, block):
    wait_until(lambda: node.rpc.getbestblockhash() == block.hash, f"{node} to reach height {block.height}")


def announce(peer, blocks):
    for start in range(0, len(blocks), 2000):
        peer.send("headers", messages.headers(blocks[start : start + 2000]))


def recent_chain(node, count, **options):
    first = fetch_block(node).child(time=int(time.time()) - count)
    return [first, *build_chain(first, count - 1, **options)]


@pytest.mark.parametrize("presync", [False, True])
def test_a_fresh_node_syncs_from_two_peers_and_follows_a_reorganisation(cluster, presync):
    sources = [cluster.start_node(*LONG_CHAIN) for _ in range(2)]
    blocks = recent_chain(sources[0], 2100, merge_mine_every=7)
    # The first is dialled first and the second has more, so each is sure to supply some.
    chains = [blocks[:2060], blocks]
    for source, chain in zip(sources, chains):
        feeder = cluster.inbound_peer(source)
        feeder.offer(chain)
        announce(feeder, chain)
    for source, chain in zip(sources, chains):
        wait_for_tip(source, chain[-1])

    node = cluster.start_node(*LONG_CHAIN, *([work_up_to(2050)] if presync else []))
    for source in sources:
        node.rpc.addconnection(source.address, "outbound-full-relay", True)
        wait_until(node.rpc.getblockcount, "the first block")
    wait_for_tip(node, blocks[-1])
    assert ("reached sufficient work at height=2060" in node.log()) == presync
    assert [peer["bytesrecv_per_msg"].get("block", 0) > 0 for peer in node.rpc.getpeerinfo()] == [True, True]
    assert blocks[7].auxpow and node.rpc.getblock(blocks[7].hash, 0) == blocks[7].hex()

    # The first source has the rival's parent only once it has caught up with the node, which runs on its own time.
    wait_for_tip(sources[0], blocks[-1])
    rival = build_chain(blocks[-21], 21, merge_mine_every=2, tag=b"rival")
    submit_blocks(sources[0], rival)
    wait_for_tip(node, rival[-1])
    wait_for_tip(sources[1], rival[-1])


def test_presync_starts_on_a_message_that_is_full_by_size(cluster, node):
    blocks = [fetch_block(node)]
    for _ in range(20):
        blocks.append(blocks[-1].child().merge_mine(padding=500_000))
    submit_blocks(node, blocks[1:])

    fresh = cluster.start_node(work_up_to(20))
    with fresh.expect_log("Initial headers sync started", "more getheaders (from " + blocks[9].hash):
        fresh.rpc.addconnection(node.address, "outbound-full-relay", False)
    wait_for_tip(fresh, blocks[-1])


def test_an_outbound_peer_is_kept_while_presync_releases_its_early_headers(cluster):
    node = cluster.start_node(*LONG_CHAIN, work_up_to(REDOWNLOAD_WINDOW + 20))
    blocks = build_chain(fetch_block(node), REDOWNLOAD_WINDOW)
    for _ in range(20):
        blocks.append(blocks[-1].child().merge_mine(padding=500_000))
    heights = {block.hash: block.height for block in blocks}

    class Source(Peer):
        def on_getheaders(self, request):
            batch, size = [], 0
            for block in blocks[heights.get(request[0][0], 0) :][:2000]:
                if size < FULL_HEADERS_SIZE:
                    batch.append(block)
                    size += len(block.header())
            self.send("headers", messages.headers(batch))

    peer = cluster.outbound_peer(node, peer_class=Source)
    peer.wait_for("getdata")
    assert node.rpc.getblockchaininfo()["headers"] == len(blocks)


def test_a_chain_with_too_little_work_is_never_stored(cluster):
    node = cluster.start_node(work_up_to(5000))
    blocks = build_chain(fetch_block(node), 2010)
    peer = cluster.inbound_peer(node)
    with node.expect_log("Ignoring low-work chain (height=1999)"):
        announce(peer, blocks[:1999])

    peer.send_and_sync("headers", messages.headers(blocks[:2000]))
    peer.wait_for("getheaders", lambda request: request[0][0] == blocks[1999].hash)
    assert node.rpc.getpeerinfo()[0]["presynced_headers"] == 2000
    peer.send_and_sync("headers", messages.headers(blocks[2000:]))
    assert node.rpc.getpeerinfo()[0]["presynced_headers"] == -1

    peer.send_and_sync("block", blocks[0])
    assert len(node.rpc.getchaintips()) == 1 and node.rpc.getblockcount() == 0


def test_a_spoilt_proof_costs_its_sender_and_not_the_block(cluster, node):
    block = recent_chain(node, 1)[0].merge_mine()
    honest = cluster.inbound_peer(node)
    honest.send_and_sync("headers", messages.headers([block]))

    padded, broken = (type(block).from_hex(block.hex()) for _ in range(2))
    padded.auxpow.coinbase.inputs[0].witness = [bytes(1_000_000)]
    broken.auxpow.chain_index ^= 1
    for spoilt in (padded, broken):
        hostile = cluster.inbound_peer(node)
        hostile.send("block", spoilt)
        hostile.wait_for_disconnect()
    honest.send("block", block)
    wait_for_tip(node, block)


def resident_memory(node, field="VmRSS"):
    """In bytes; "VmHWM" gives the peak since it was last reset."""
    return int(re.search(rf"{field}:\s*(\d+) kB", Path(f"/proc/{node.process.pid}/status").read_text())[1]) << 10


def send_side_by_side(node, peers, kind, payloads, turn=1 << 20):
    """Sends each of `payloads` as a message of `kind` from its peer in `peers`, `turn` bytes of each in their turn, once
    the node has read the turn before, and the last byte of each once the node has read all the rest of all of them.
    What the node collects them in then lies side by side, and the node has them all before it can act on any."""
    frames = [messages.frame(kind, bytes(payload)) for payload in payloads]

    def read():
        counts = {info["addr"]: info["bytesrecv"] for info in node.rpc.getpeerinfo()}
        return [counts[peer.address] for peer in peers]

    already, sent = read(), [0] * len(frames)
    while sent != [len(frame) - 1 for frame in frames]:
        for n, (peer, frame) in enumerate(zip(peers, frames)):
            end = min(sent[n] + turn, len(frame) - 1)
            peer.send_raw(frame[sent[n] : end])
            sent[n] = end
        wanted = [before + count for before, count in zip(already, sent)]
        wait_until(lambda: all(count >= due for count, due in zip(read(), wanted)), "the node to read the turn")
    for peer, frame in zip(peers, frames):
        peer.send_raw(frame[-1:])


@pytest.mark.parametrize("kind", ["block", "blocktxn", "cmpctblock"])
def test_blocks_beyond_the_limits_cost_their_senders_and_little_memory(cluster, node, kind):
    """Payloads of the largest size that the transport takes, of tiny transactions or of one large one, whole or cut
    short, are refused as soon as they show that no block within the limits begins so, whether they carry a block, the
    transactions that it lacks, or its compact form. The sender of a block or of missing transactions answers for its
    own, but as many missing transactions as the block lacks, past its limits, fail to fill it as the wrong ones would:
    the block is asked for whole, and the sender pays nothing. The sender of a compact block, as of one whose block
    fails its checks, does not pay, and one whose count breaks the positions is malformed. The header that they carry
    is not held against the block, which a peer then brings."""
    # Every shape, twice.
    shapes = list(OVERSIZED_SHAPES) * 2
    peers = [cluster.inbound_peer(node) for _ in shapes]
    payloads, tip = oversized_messages(kind, fetch_block(node), peers, shapes, int(time.time()))
    # The block lacks one transaction.
    asked_whole = [kind == "blocktxn" and "large" in shape for shape in shapes]
    faults = [kind != "cmpctblock" and not whole for whole in asked_whole]
    overflows = sum(kind == "cmpctblock" and "large" not in shape for shape in shapes)
    senders = list(zip(peers, payloads, faults))
    # Each peer of "blocktxn" was already asked for its block when it announced it.
    asked = [len(peer.all("getdata")) for peer in peers]
    before = resident_memory(node)
    Path(f"/proc/{node.process.pid}/clear_refs").write_text("5")

    # Their pieces mingle, and they are all there to be joined at once: the moment that costs the most memory.
    send_side_by_side(node, peers, kind, payloads)
    for peer, _, dropped in senders:
        peer.wait_for_disconnect() if dropped else peer.sync()
    for peer, whole, earlier in zip(peers, asked_whole, asked):
        if whole:
            # Asked again, once its transactions came: the request went before the answer to the ping.
            [own] = peer.requested()
            assert peer.all("getdata")[earlier:] == [[Inv(MSG_BLOCK | MSG_WITNESS_FLAG, own)]]
    log = node.log()
    dropped = sum(sender[2] for sender in senders)
    # Punished as for a whole block that fails its checks, with no reason of its own; or as for missing transactions
    # that do not fit the block.
    reason = {"block": "", "blocktxn": ": invalid compact block/non-matching block transactions"}.get(kind, "")
    assert len(re.findall(rf"Misbehaving: peer=\d+{re.escape(reason)}$", log, re.M)) == dropped
    assert "Misbehaving" not in log or dropped
    assert log.count("Exception") == log.count("Exception 'indexes overflowed 16 bits") == overflows
    peak = resident_memory(node, "VmHWM")
    for peer, _, _ in senders:
        peer.close()
    if not sanitized("quorvaned"):
        # What the transport takes in, and a little more; and once the peers are gone the node lets it go.
        assert peak - before < len(senders) * MAX_PAYLOAD_SIZE + (150 << 20)
        wait_until(lambda: resident_memory(node) < before + (50 << 20), "the node to give the memory back")

    honest = cluster.inbound_peer(node)
    if kind == "block":
        # Within the limits, a payload that ends early fails once, as it always did, and costs its sender nothing.
        honest.send_and_sync("block", bytes(tip)[:-1])
        assert node.log().count("Exception 'SpanReader::read(): end of data") == 1
    honest.send("block", tip)
    wait_for_tip(node, tip)


def test_a_staller_is_dropped_and_its_blocks_go_to_another_peer(cluster):
    node = cluster.start_node(*LONG_CHAIN)
    now = int(time.time())
    node.rpc.setmocktime(now)
    blocks = build_chain(fetch_block(node), DOWNLOAD_WINDOW + 1)
    staller, helper = cluster.outbound_peer(node), cluster.outbound_peer(node)
    announce(staller, blocks)
    staller.sync()
    assert list(staller.requested()) == [block.hash for block in blocks[:16]]

    helper.offer(blocks)
    with node.expect_log("Stall started peer=0"):
        announce(helper, blocks)
    assert list(helper.requested()) == [block.hash for block in blocks[16:DOWNLOAD_WINDOW]]
    node.rpc.setmocktime(now + 2)
    staller.sync()
    with node.expect_log("Increased stalling timeout temporarily to 4 seconds", "Decreased stalling timeout to 2"):
        node.rpc.setmocktime(now + 3)
        staller.wait_for_disconnect()
        wait_for_tip(node, blocks[-1])


def test_a_block_that_never_comes_times_out(cluster, node):
    now = int(time.time())
    node.rpc.setmocktime(now)
    peer = cluster.inbound_peer(node)
    peer.send_and_sync("headers", messages.headers(recent_chain(node, 1)))
    node.rpc.setmocktime(now + 600)
    peer.sync()
    with node.expect_log("Timeout downloading block"):
        node.rpc.setmocktime(now + 601)
    peer.wait_for_disconnect()


def test_headers_that_never_come_are_asked_of_another_peer(cluster, node):
    now = fetch_block(node).time + 600_000
    node.rpc.setmocktime(now)
    silent, spare = cluster.outbound_peer(node), cluster.outbound_peer(node)
    assert silent.all("getheaders") and not spare.all("getheaders")
    # A quarter of an hour, and a millisecond for each of the thousand headers that are due.
    node.rpc.setmocktime(now + 901)
    silent.sync()
    with node.expect_log("Timeout downloading headers"):
        node.rpc.setmocktime(now + 902)
    silent.wait_for_disconnect()
    spare.wait_for("getheaders")


def test_a_fetch_that_fails_leaves_nothing_in_flight(cluster, node):
    block = fetch_block(node).child()
    node.rpc.submitheader(block.header().hex())
    peer = cluster.inbound_peer(node, handshake=False)
    peer.send("version", messages.version())
    peer.wait_for("verack")
    with rpc_error(-1, "Peer not fully connected"):
        node.rpc.getblockfrompeer(block.hash, 0)
    assert node.rpc.getpeerinfo()[0]["inflight"] == []

    peer.send_and_sync("verack")
    node.rpc.getblockfrompeer(block.hash, 0)
    assert peer.wait_for("getdata") == [Inv(MSG_BLOCK | MSG_WITNESS_FLAG, block.hash)]
    assert node.rpc.getpeerinfo()[0]["inflight"] == [1]


def test_blocks_announced_during_the_import_are_fetched_once_it_ends(cluster):
    node = cluster.start_node()
    blocks = build_chain(fetch_block(node), 3)
    for block in blocks:
        node.rpc.submitheader(block.header().hex())
    node.stop()

    with import_held_open(node):
        peer = cluster.inbound_peer(node)
        peer.offer(blocks)
        # The header is known, so the announcement alone tells the node that this peer has the blocks.
        peer.send_and_sync("inv", messages.inventory([Inv(MSG_BLOCK, blocks[-1].hash)]))
        requested_while_importing = peer.requested()
    # A block that arrived while the import ran would be dropped, and its request would stay open until the download timed out.
    wait_for_tip(node, blocks[-1])
    assert requested_while_importing == {}


def test_a_peer_that_asked_for_headers_during_the_import_hears_of_the_next_block(cluster):
    source = cluster.start_node()
    source.mine(3)
    node = cluster.add_node()
    with import_held_open(node), node.expect_log("Ignoring getheaders from peer=0 while importing"):
        source.rpc.addnode(node.address, "onetry")
    cluster.sync_blocks(node, source)

    # Unanswered, that request would keep the peer from asking for the new block's header for two minutes.
    block = fetch_block(node, node.mine()[-1])
    wait_for_tip(source, block)
