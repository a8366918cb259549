"""A block that arrives while the node loads blocks, from whatever source, is written over nothing that stood in its
block files before, or is refused in words: every byte of the old files where they held blocks is as it was, every
block of the chain reads afterwards, and a new block that was taken reads too.

The loads are a -reindex, pruned or not, held just after it has taken a block from the middle of its first, a middle or
its last block file; a -reindex-chainstate, held after it has connected a block; a -loadblock of an outside file, held
after a block taken from it; and a plain start that connects the blocks stored beyond its tip, held after one of them.
The import is held by the test option import_hold, whose file names the height to hold at.
A -reindex killed at a change that the new block makes, or that the reindex makes after it, leaves files from
which the next start, and a -reindex after that, read every block that stood before and the new block that was taken.
"""

import hashlib
import itertools
import shutil
import struct
import threading

import pytest
from harness.address import witness_address
from harness.block import AuxPow, fetch_block
from harness.cluster import Cluster
from harness.compact import CompactBlock, sendcmpct
from harness.messages import REGTEST_START
from harness.script import ANYONE_CAN_SPEND, OP_NOP, OP_TRUE, p2wsh
from harness.wait import wait_until
from harness.write_stops import NODE_FILES, WriteStops, chosen
from harness.wire import hash_of

ADDRESS = witness_address(ANYONE_CAN_SPEND)
# Where the new blocks pay, so that none of them is a block of the stored chain made again.
NEW_ADDRESS = witness_address(p2wsh(OP_NOP + OP_TRUE))
BLOCKS = 600
# Where the stored node of the last load is stopped, and the outside file of -loadblock begins.
BEHIND = 300
IMPORT_HOLD = "import_hold"
IMPORT_HELD = "The import holds at height"
# Tell apart the blocks that the same tip gets from the same source.
TAGS = itertools.count()


def records(path, key):
    """The blocks of a block file read with its key: for each, the hash and the range of its record."""
    data = bytes(byte ^ key[at % 8] for at, byte in enumerate(path.read_bytes()))
    found, at = [], 0
    while data[at : at + 4] == REGTEST_START and at + 8 <= len(data):
        (size,) = struct.unpack_from("<I", data, at + 4)
        found.append((hash_of(data[at + 8 : at + 88]), at, at + 8 + size))
        at += 8 + size
    return found


def block_bytes(blocks):
    """The hash of the bytes of every record in each block file, as they lie on disk."""
    key = (blocks / "xor.dat").read_bytes()
    held = {}
    for path in sorted(blocks.glob("blk?????.dat")):
        data = path.read_bytes()
        held[path.name] = [(start, end, hashlib.sha256(data[start:end]).hexdigest()) for _, start, end in records(path, key)]
    return held


def loaded(node):
    assert node.process.poll() is None, f"{node} ended with {node.process.returncode}: {node.stderr()}"
    return node.rpc.getmempoolinfo()["loaded"]


def take_while_held(node, take):
    """Has the node take a block while the load holds, and then ends the hold. A block that the load's own connection
    of blocks waits for, as one held in its connection of blocks does, is stored before the hold ends, and taken
    after."""
    tips = len(node.rpc.getchaintips())
    outcome = []
    call = threading.Thread(target=lambda: outcome.append(take()), daemon=True)
    call.start()
    wait_until(lambda: not call.is_alive() or len(node.rpc.getchaintips()) > tips, "the new block", working=node.spent)
    (node.chain_dir / IMPORT_HOLD).unlink()
    call.join()
    assert outcome, "the block's source failed"
    return outcome[0]


class Stored:
    """A chain of small block files, kept as the data directories that the loads begin from."""

    def __init__(self, cluster):
        node = cluster.start_node("-fastprune")
        node.rpc.generatetoaddress(BEHIND, ADDRESS)
        node.stop()
        self.behind = cluster.directory / "behind"
        shutil.copytree(node.chain_dir, self.behind)
        node.start()
        node.rpc.generatetoaddress(BLOCKS - BEHIND, ADDRESS)
        self.hashes = [node.rpc.getblockhash(height) for height in range(BLOCKS + 1)]
        node.stop()
        self.full = cluster.directory / "full"
        shutil.copytree(node.chain_dir, self.full)

        blocks = self.full / "blocks"
        key = (blocks / "xor.dat").read_bytes()
        heights = {block: height for height, block in enumerate(self.hashes)}
        self.files = [[heights[block] for block, _, _ in records(path, key)] for path in sorted(blocks.glob("blk?????.dat"))]
        assert len(self.files) >= 4, self.files
        # The outside file of -loadblock: the blocks past BEHIND, as a node's block file without a key holds them.
        raw = [bytes.fromhex(node_block) for node_block in self.raw_blocks(node, range(BEHIND + 1, BLOCKS + 1))]
        self.outside = cluster.directory / "outside.dat"
        self.outside.write_bytes(b"".join(REGTEST_START + struct.pack("<I", len(data)) + data for data in raw))

        # A node whose coins stop at BEHIND while its index holds the whole chain: a -reindex-chainstate held there and
        # stopped.
        node.start()
        node.stop()
        (node.chain_dir / IMPORT_HOLD).write_text(f"{BEHIND}\n")
        node.launch("-reindex-chainstate", f"-test={IMPORT_HOLD}")
        wait_until(lambda: f"{IMPORT_HELD} {BEHIND} " in node.log(), "the rebuild to hold", working=node.spent)
        node.wait_for_rpc()
        node.stop()
        (node.chain_dir / IMPORT_HOLD).unlink()
        self.beyond = cluster.directory / "beyond"
        shutil.copytree(node.chain_dir, self.beyond)

    def raw_blocks(self, node, heights):
        node.start()
        try:
            return [node.rpc.getblock(self.hashes[height], 0) for height in heights]
        finally:
            node.stop()

    def middle_of(self, file_number):
        """A height whose block is neither the first nor the last of the file."""
        heights = self.files[file_number]
        return heights[len(heights) // 2]


@pytest.fixture(scope="module")
def stored(tmp_path_factory):
    with Cluster(tmp_path_factory.mktemp("stored")) as cluster:
        yield Stored(cluster)




def generatetoaddress(node, cluster):
    return node.rpc.generatetoaddress(1, NEW_ADDRESS)[0]


def generateblock(node, cluster):
    return node.rpc.generateblock(NEW_ADDRESS, [])["hash"]


def submitblock(node, cluster):
    block = fetch_block(node).child(tag=b"submitted %d" % next(TAGS))
    assert node.rpc.submitblock(block.hex()) in (None, "inconclusive")
    return block.hash


def submitauxblock(node, cluster):
    work = node.rpc.createauxblock(NEW_ADDRESS)
    assert node.rpc.submitauxblock(work["hash"], AuxPow.build(work["hash"]).hex()) is True
    return work["hash"]


def block_message(node, cluster):
    peer = cluster.inbound_peer(node)
    peer.send_and_sync("block", fetch_block(node).child(tag=b"from a peer %d" % next(TAGS)))
    return peer


def compact_block(node, cluster):
    peer = cluster.inbound_peer(node)
    peer.send_and_sync("sendcmpct", sendcmpct(False))
    peer.send_and_sync("cmpctblock", CompactBlock.of(fetch_block(node).child(tag=b"compact %d" % next(TAGS))))
    return peer


# What the node says of a block that a peer sends while it loads blocks, which it drops without blaming the peer.
REFUSALS = {
    block_message: "Unexpected block message received from peer",
    compact_block: "sent us a compact block even though we are still loading blocks!",
}
SOURCES = (generatetoaddress, generateblock, submitblock, submitauxblock, block_message, compact_block)
REINDEXES = {"-reindex": ("-reindex",), "-reindex, pruned": ("-reindex", "-prune=1")}
WHERE = ("first", "middle", "last")
LOADS = [(f"{name} in its {where} file", options, where) for name, options in REINDEXES.items() for where in WHERE]
LOADS += [("-reindex-chainstate", ("-reindex-chainstate",), None), ("-loadblock", (), None),
          ("stored blocks beyond the tip", (), None)]


class Load:
    """One load of the table, from the data directory that it begins with to the start after it."""

    def __init__(self, stored, cluster, name, options, where):
        self.stored, self.cluster = stored, cluster
        self.node = cluster.add_node("-fastprune")
        if name == "-loadblock":
            source, options, self.hold = stored.behind, (f"-loadblock={stored.outside}",), (BEHIND + BLOCKS) // 2
        elif name.startswith("stored blocks"):
            source, self.hold = stored.beyond, (BEHIND + BLOCKS) // 2
        elif where is None:
            source, self.hold = stored.full, BLOCKS // 2
        else:
            file_number = {"first": 0, "middle": len(stored.files) // 2, "last": len(stored.files) - 1}[where]
            source, self.hold = stored.full, stored.middle_of(file_number)
        shutil.copytree(source, self.node.chain_dir, ignore=shutil.ignore_patterns("debug.log", ".cookie", ".lock"))
        self.options = options
        self.blocks = self.node.chain_dir / "blocks"
        self.before = block_bytes(self.blocks)

    def run(self, source):
        """Holds the load, has the block arrive from `source`, and lets the load end. Returns the hash of a block that
        the node took, or the peer whose block it refused."""
        node = self.node
        (node.chain_dir / IMPORT_HOLD).write_text(f"{self.hold}\n")
        node.launch(*self.options, f"-test={IMPORT_HOLD}")
        wait_until(lambda: IMPORT_HELD in node.log(), "the load to hold", working=node.spent)
        node.wait_for_rpc()
        arrived = take_while_held(node, lambda: source(node, self.cluster))
        wait_until(lambda: loaded(node), "the load to end", working=node.spent)
        if source in REFUSALS:
            # Dropped in words, and the peer is not blamed for it.
            assert REFUSALS[source] in node.log()
            assert arrived.connected and len(node.rpc.getpeerinfo()) == 1
            assert node.rpc.listbanned() == []
        return arrived

    def check(self, arrived):
        """After a restart: what stood in the block files where they held blocks is as it was, the whole chain reads,
        and so does a new block that the node took."""
        node = self.node
        node.stop()
        node.start()
        assert node.rpc.getbestblockhash() == self.stored.hashes[-1]
        for height, block in enumerate(self.stored.hashes):
            assert node.rpc.getblockhash(height) == block
            node.rpc.getblock(block, 0)
        after = {}
        for name, held in self.before.items():
            data = (self.blocks / name).read_bytes()
            after[name] = [(start, end, hashlib.sha256(data[start:end]).hexdigest()) for start, end, _ in held]
        assert after == self.before
        if isinstance(arrived, str):
            assert arrived not in self.stored.hashes
            assert node.rpc.getblockheader(arrived)["hash"] == arrived
            node.rpc.getblock(arrived, 0)


@pytest.mark.parametrize("source", SOURCES, ids=[source.__name__ for source in SOURCES])
@pytest.mark.parametrize("name, options, where", LOADS, ids=[load[0] for load in LOADS])
def test_a_block_that_arrives_during_a_load_is_written_over_nothing_that_stood_before(
        stored, cluster, name, options, where, source):
    load = Load(stored, cluster, name, options, where)
    arrived = load.run(source)
    load.check(arrived)


def release_and_wait(node):
    """Lets the held load go on, and waits for it to end, or for the daemon to."""
    (node.chain_dir / IMPORT_HOLD).unlink()
    wait_until(lambda: node.process.poll() is not None or loaded(node), "the load to end", working=node.spent)


@pytest.mark.parametrize("pruned", [False, True], ids=["unpruned", "pruned"])
@pytest.mark.parametrize("phase", ["the new block", "the rest of the reindex"])
def test_a_kill_while_a_block_arrives_during_a_reindex_loses_no_block_that_stood_before(
        stored, cluster, tmp_path, pruned, phase):
    """Killed at a change of the new block's storage, or of the reindex after it, the node finds at its next start,
    and at a -reindex after that, every block that stood in its files, which are as they were where they held blocks;
    a new block that the node said it took reads too."""
    options = ("-reindex", *(("-prune=1",) if pruned else ()))
    hold = stored.middle_of(len(stored.files) // 2)

    def held_start(node, stops, **stop):
        shutil.rmtree(node.chain_dir, ignore_errors=True)
        shutil.copytree(stored.full, node.chain_dir, ignore=shutil.ignore_patterns("debug.log", ".cookie", ".lock"))
        (node.chain_dir / IMPORT_HOLD).write_text(f"{hold}\n")
        stops.launch(*options, f"-test={IMPORT_HOLD}", **stop)
        wait_until(lambda: IMPORT_HELD in node.log(), "the reindex to hold", working=node.spent)
        node.wait_for_rpc()

    node = cluster.add_node("-fastprune")
    stops = WriteStops(node, tmp_path / "writes", NODE_FILES)
    held_start(node, stops)
    before = block_bytes(node.chain_dir / "blocks")
    arrived = []
    commands = {
        "the new block": lambda: arrived.append(generatetoaddress(node, cluster)),
        "the rest of the reindex": lambda: release_and_wait(node),
    }
    if phase == "the rest of the reindex":
        commands["the new block"]()
    count = len(stops.count(commands[phase]))
    assert count > 0
    node.stop()

    for point in chosen(count):
        arrived.clear()
        held_start(node, stops)
        if phase == "the rest of the reindex":
            commands["the new block"]()
        stops.stop_at(point, commands[phase])
        (node.chain_dir / IMPORT_HOLD).unlink(missing_ok=True)
        for restart in ((), ("-reindex",)):
            node.start(*restart)
            wait_until(lambda: loaded(node), "the load to end", working=node.spent)
            assert node.rpc.getbestblockhash() == stored.hashes[-1], (point, restart)
            for block in stored.hashes:
                node.rpc.getblock(block, 0)
            for block in arrived:
                node.rpc.getblock(block, 0)
            blocks = node.chain_dir / "blocks"
            after = {}
            for name, held in before.items():
                data = (blocks / name).read_bytes()
                after[name] = [(start, end, hashlib.sha256(data[start:end]).hexdigest()) for start, end, _ in held]
            assert after == before, (point, restart)
            node.stop()
