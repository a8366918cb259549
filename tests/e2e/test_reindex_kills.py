"""A node killed at any moment of a reindex starts again with its chain.

A reindex rebuilds the block index from the block files and then the coins from the blocks. A node killed during the
scan takes the reindex up again at its next start; one killed after it opens with the index that the reindex wrote and
goes on rebuilding its coins. Either way it comes back alone, with no peer to give it a block, to every block that its
files hold, and it has written over none of them. Each sweep stops the node at every change to its files up to the
first undo data of the rebuild, and at the changes that QUORVANE_WRITE_STOPS picks from the rest, or makes that change
fail; it runs in parts, so that each part stays short.
"""

import shutil

import pytest
from harness.rpc import RpcError
from harness.wait import wait_until
from harness.write_stops import NODE_FILES, STOPPED, WriteStops, chosen
from test_crashes import CONNECTION_LOST, log_follower, signal_at

HEIGHT = 300
PARTS = 2
# What the log says half-way through the rebuild of the coins.
REBUILDING = f"height={HEIGHT // 2} version"
ARGUMENTS = {"plain": (), "fastprune txindex": ("-fastprune", "-txindex"), "pruned": ("-prune=1", "-fastprune")}
MOMENTS = {
    "at the end": ("-reindex", "Reindexing finished", 0),
    "a second after the end": ("-reindex", "Reindexing finished", 1),
    "in the rebuild": ("-reindex", REBUILDING, 0),
    "in the rebuild of the coins alone": ("-reindex-chainstate", REBUILDING, 0),
}


class Stored:
    """A stopped node with `HEIGHT` blocks, what it holds, and copies of it."""

    def __init__(self, cluster, *arguments):
        self.cluster = cluster
        self.node = cluster.start_node(*arguments)
        self.node.mine(HEIGHT)
        self.tip, self.coins = self.node.rpc.getbestblockhash(), coins(self.node)
        self.node.stop()
        self.files = block_files(self.node)

    def copy_to(self, node):
        """Gives the stopped `node` the data directory that this one has, and returns it."""
        shutil.rmtree(node.chain_dir, ignore_errors=True)
        shutil.copytree(self.node.chain_dir, node.chain_dir)
        return node

    def assert_whole(self, node):
        """Starts `node` alone and checks that it comes back to every block and the same coins, its block files
        written over nowhere. Returns what the start logged."""
        offset = log_size(node)
        # The start has connected what the node has before it loads its mempool.
        info = node.start().rpc.getblockchaininfo()
        assert (info["blocks"], info["headers"], info["bestblockhash"]) == (HEIGHT, HEIGHT, self.tip), info
        assert coins(node) == self.coins
        assert node.rpc.getconnectioncount() == 0
        now = block_files(node)
        for name, contents in self.files.items():
            assert now[name][: len(contents)] == contents, f"{name} was written over"
        node.stop()
        return node.log(offset)


def coins(node):
    return node.rpc.gettxoutsetinfo()["hash_serialized_3"]


def log_size(node):
    path = node.chain_dir / "debug.log"
    return path.stat().st_size if path.exists() else 0


def block_files(node):
    return {path.name: path.read_bytes() for path in sorted((node.chain_dir / "blocks").glob("blk*.dat"))}


@pytest.mark.parametrize(
    "arguments, option, moment, delay",
    [
        pytest.param(arguments, *moment, id=f"{when}-{kind}")
        for kind, arguments in ARGUMENTS.items()
        for when, moment in MOMENTS.items()
        # A pruned node cannot rebuild its coins alone.
        if not (kind == "pruned" and moment[0] == "-reindex-chainstate")
    ],
)
def test_a_kill_after_the_scan_keeps_the_chain(cluster, arguments, option, moment, delay):
    stored = Stored(cluster, *arguments)
    with log_follower(stored.node) as log:
        stored.node.launch(option)
        signal_at(stored.node, log, moment, delay=delay)
    # It opens with the index that the reindex wrote.
    assert "Reindexing" not in stored.assert_whole(stored.node)


def running_at(node, height):
    """Whether the node has ended, or answers at `height`."""
    if node.process.poll() is not None:
        return True
    try:
        node.wait_for_rpc()
        return node.rpc.getblockcount() == height
    except (AssertionError, RpcError, *CONNECTION_LOST):
        # It ends on the way, or turns calls away while it shuts down after an error.
        return False


@pytest.mark.parametrize("outcome", ["stopped", "failed"])
@pytest.mark.parametrize("option", ["-reindex", "-reindex-chainstate"])
@pytest.mark.parametrize("part", range(PARTS))
def test_a_reindex_stopped_or_failed_at_any_change_keeps_the_chain(cluster, tmp_path, outcome, option, part):
    """A change that fails, as on a failing disk, stops the node with an error or leaves it to go on."""
    stored = Stored(cluster)
    counted = stored.copy_to(cluster.add_node())
    stops = WriteStops(counted, tmp_path / "counted", NODE_FILES)
    stops.start(option)
    wait_until(lambda: counted.rpc.getblockcount() == HEIGHT, "the rebuild", working=counted.spent)
    changes = stops.changes()
    counted.stop()
    # From the first undo record on, the rebuild writes one for each block.
    first_undo = next(
        (number for number, change in enumerate(changes, 1) if "/rev" in change.path and change.offset), len(changes)
    )
    rest = range(first_undo + 1, len(changes) + 1)
    points = [*range(1, first_undo + 1), *(rest[index - 1] for index in chosen(len(rest)))]

    reached = []
    node = counted
    for point in points[part::PARTS]:
        stops = WriteStops(stored.copy_to(node), tmp_path / f"point{point}", NODE_FILES)
        stops.launch(option, **{"stop" if outcome == "stopped" else "fail": point})
        wait_until(lambda: running_at(node, HEIGHT), f"{node} to reach change {point}", working=node.spent)
        # This run may come to the change later than the counted one did, as late as its shutdown.
        if node.process.poll() is None:
            node.rpc.stop()
        status = node.wait_for_exit()
        assert status in (0, STOPPED if outcome == "stopped" else 1), node.stderr()
        if len(stops.changes()) >= point:
            reached.append(point)
        stored.assert_whole(node)
    print(f"{len(changes)} changes, the first undo record at {first_undo}; {outcome} at {reached}")
    assert reached


def test_a_kill_outside_a_reindex_loses_only_the_blocks_since_the_last_flush(cluster):
    node, peer = cluster.start_node(), cluster.start_node()
    node.mine(HEIGHT)
    flushed = node.rpc.gettxoutsetinfo()["bestblock"]
    node.mine(20)
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    cluster.disconnect(node, peer)
    node.kill()

    offset = log_size(node)
    node.start()
    assert node.rpc.getbestblockhash() == flushed
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    assert "Reindexing" not in node.log(offset)


@pytest.mark.parametrize("lost", ["killed before its first flush", "its index and coins removed"])
def test_block_files_that_the_index_does_not_record_are_reindexed_not_written_over(cluster, lost):
    if lost == "killed before its first flush":
        node = cluster.start_node()
        node.mine(HEIGHT)
        tip, files = node.rpc.getbestblockhash(), block_files(node)
        node.kill()
    else:
        stored = Stored(cluster)
        node, tip, files = stored.node, stored.tip, stored.files
        # What a kill after the end of a reindex once left.
        for name in ("blocks/index", "chainstate"):
            shutil.rmtree(node.chain_dir / name)

    with node.expect_log("The block index has no record of the data in", "Reindexing finished"):
        node.start()
    assert node.rpc.getbestblockhash() == tip
    now = block_files(node)
    for name, contents in files.items():
        assert now[name][: len(contents)] == contents, f"{name} was written over"


PRUNED_HEIGHT = 600
# The lines of a pruned -reindex up to the end of its scan, in order, each with the time that the kill follows it by:
# the wipe of the block index, the removal of the block files that the reindex cannot read, the wipe of the coins.
PRUNED_MOMENTS = {
    "at the wipe of the index": ("Wiping LevelDB", 1, 0),
    "20 ms after the wipe of the index": ("Wiping LevelDB", 1, 0.02),
    "at the removal of the files": ("Removing unusable blk", 1, 0),
    "at the wipe of the coins": ("Wiping LevelDB", 2, 0),
    "at the end": ("Reindexing finished", 1, 0),
}


def pruned_with_a_gap(cluster):
    """A stopped pruned node whose block files no longer begin with the first, and its peer, which has its chain."""
    peer = cluster.start_node()
    node = cluster.start_node("-prune=1", "-fastprune")
    cluster.connect(node, peer)
    peer.mine(PRUNED_HEIGHT)
    cluster.sync_blocks(node, peer)
    cluster.disconnect(node, peer)
    node.rpc.pruneblockchain(302)
    node.stop()
    # Half of the blocks are still there, in files that do not begin at the first.
    assert not (node.chain_dir / "blocks" / "blk00000.dat").exists() and block_files(node)
    return node, peer


@pytest.mark.parametrize("text, count, delay", PRUNED_MOMENTS.values(), ids=PRUNED_MOMENTS.keys())
def test_a_pruned_reindex_killed_before_the_end_of_its_scan_starts_again_and_reaches_its_tip(
    cluster, text, count, delay
):
    node, peer = pruned_with_a_gap(cluster)
    with log_follower(node) as log:
        node.launch("-reindex")
        signal_at(node, log, text, count, delay=delay)
    node.start()
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    assert node.rpc.getblockcount() == PRUNED_HEIGHT
    assert "-reindex-chainstate" not in node.stderr() + node.log()


@pytest.mark.parametrize("delay", [0, 0.02])
def test_a_reindex_killed_at_the_wipe_of_its_index_starts_again_with_its_chain(cluster, delay):
    """The kill may come before the index has moved aside, which leaves it whole, or after, which has the start take
    the reindex up again."""
    stored = Stored(cluster)
    with log_follower(stored.node) as log:
        stored.node.launch("-reindex")
        signal_at(stored.node, log, "Wiping LevelDB", delay=delay)
    stored.assert_whole(stored.node)


# Each stop is followed by a start and a download of the whole chain.
REMOVAL_PARTS = 3


def block_and_undo_files(chain_dir):
    return sorted(path.name for path in (chain_dir / "blocks").glob("*.dat") if path.name != "xor.dat")


def is_unusable_file_removal(change):
    name = change.path.rsplit("/", 1)[-1]
    return change.kind == "remove" and "/blocks/" in change.path and name[:3] in ("blk", "rev") and "index" not in name


@pytest.mark.parametrize("part", range(REMOVAL_PARTS))
def test_a_pruned_reindex_stopped_before_in_or_after_its_removal_of_unusable_files_leaves_none(
    cluster, tmp_path, part
):
    """The files after the gap cannot be read by a reindex, which begins at the first: the removal that it begins with
    is finished by the start after a stop, whether the stop came before any file went, between two, or after the last."""
    stored, peer = pruned_with_a_gap(cluster)
    kept = shutil.copytree(stored.chain_dir, tmp_path / "kept")
    counting = WriteStops(stored, tmp_path / "counted", NODE_FILES)
    counting.start("-reindex")
    changes = counting.changes()
    stored.stop()
    removals = [number for number, change in enumerate(changes, 1) if is_unusable_file_removal(change)]
    assert len(removals) == len(block_and_undo_files(kept)), changes
    # Before the first removal, before each of the others, and at the change that follows the last.
    points = [*removals, removals[-1] + 1]
    print(f"{len(changes)} changes, the removals at {removals}")

    for point in points[part::REMOVAL_PARTS]:
        shutil.rmtree(stored.chain_dir)
        shutil.copytree(kept, stored.chain_dir)
        stops = WriteStops(stored, tmp_path / f"point{point}", NODE_FILES)
        stops.launch("-reindex", stop=point)
        assert stored.wait_for_exit() == STOPPED, stored.stderr()
        stored.start()
        # Nothing is left of the files before the gap but what the reindex itself writes: the genesis block.
        left = block_and_undo_files(stored.chain_dir)
        assert set(left) <= {"blk00000.dat", "rev00000.dat"}, (point, left)
        cluster.connect(stored, peer)
        cluster.sync_blocks(stored, peer)
        assert stored.rpc.getblockcount() == PRUNED_HEIGHT
        stored.stop()
