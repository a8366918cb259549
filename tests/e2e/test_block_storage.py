"""Importing block files, recovering from crashes and damage, and pruning."""

import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
from harness.block import build_chain, fetch_block, keeps_what_it_says, submit_blocks
from harness import messages
from harness.messages import REGTEST_START
from harness.programs import ROOT
from harness.rpc import RpcError, rpc_error
from harness.script import OP_NOP, OP_RETURN
from harness.snapshot import GENESIS_HASH, snapshot_chain, submit_headers, utxo_set_hash
from harness.transaction import TxOut
from harness.wait import wait_until
from harness.wallet import coins_of, spend
from harness.write_stops import NODE_FILES, WriteStops

MIN_BLOCKS_TO_KEEP = 288
MIN_PRUNE_TARGET = 550 << 20
PRUNE_LOCK_MARGIN = 10


def record(block):
    """A block as the block files hold it."""
    return REGTEST_START + struct.pack("<I", len(bytes(block))) + bytes(block)


def coins_state(node):
    info = node.rpc.gettxoutsetinfo()
    return info["bestblock"], info["hash_serialized_3"]


def state_after(blocks):
    return blocks[-1].hash, utxo_set_hash(blocks)


def test_import_skips_garbage_between_the_blocks(cluster, tmp_path):
    blocks = snapshot_chain()[:24]
    garbage = [
        random.Random(1).randbytes(5000),
        REGTEST_START[:3],
        REGTEST_START,
        REGTEST_START + struct.pack("<I", 79) + bytes(79),
        REGTEST_START + struct.pack("<I", 4_000_001),
        REGTEST_START + struct.pack("<I", 200) + b"\xff" * 200,
    ]
    contents = b"".join(garbage[block.height % len(garbage)] + record(block) for block in blocks)
    (path := tmp_path / "blocks.dat").write_bytes(contents + record(snapshot_chain()[24])[:-1])

    node = cluster.start_node(f"-loadblock={tmp_path / 'missing.dat'}", f"-loadblock={path}")
    assert coins_state(node) == state_after(blocks)
    assert "Could not open blocks file" in node.log() and "Loaded 24 blocks from external file" in node.log()
    with node.expect_log("Loaded 0 blocks from external file"):
        node.restart()


# Far longer than any stop of an import takes; an import that holds a stop up holds it for ever, or for many minutes.
STOP_PATIENCE = 30
SPARSE_SIZE = 1 << 40


def import_source(kind, tmp_path):
    """A file to import that holds no block and may never end, or, "blocks", a file of real blocks."""
    if kind == "/dev/zero":
        return "/dev/zero"
    path = tmp_path / "import.dat"
    if kind == "a FIFO that nothing writes to":
        os.mkfifo(path)
    elif kind == "a sparse file of a terabyte":
        with open(path, "wb") as file:
            file.truncate(SPARSE_SIZE)
    else:
        path.write_bytes(b"".join(map(record, snapshot_chain())))
    return path


def ends_when_stopped(node):
    """The status of a node that was told to stop, which it must not keep waiting; one that does is killed."""
    try:
        status = node.process.wait(STOP_PATIENCE)
    except subprocess.TimeoutExpired:
        node.process.kill()
        node.wait_for_exit()
        raise AssertionError(f"{node} was still running {STOP_PATIENCE} s after it was told to stop") from None
    node.wait_for_exit()
    return status


@pytest.mark.parametrize("kind", ["/dev/zero", "a FIFO that nothing writes to", "a sparse file of a terabyte", "blocks"])
def test_a_stop_during_an_import_ends_it_and_the_node(cluster, tmp_path, kind):
    node = cluster.add_node()
    path = import_source(kind, tmp_path)
    with node.expect_log(f"Importing blocks file {path}..."):
        node.launch(f"-loadblock={path}")
        node.wait_for_rpc()
    assert node.rpc.stop() == "Quorvane Core stopping"
    assert ends_when_stopped(node) == 0, node.stderr()
    if kind != "blocks":
        assert "Interrupt requested. Exit block importing." in node.log()
    # The blocks that it took in before the stop are the start of the chain.
    node.start()
    height = node.rpc.getblockcount()
    assert node.rpc.getbestblockhash() == ([GENESIS_HASH] + [block.hash for block in snapshot_chain()])[height]


def test_import_passes_over_a_child_before_its_parent_and_takes_it_the_next_time(cluster, tmp_path):
    first, second, third = snapshot_chain()[:3]
    (path := tmp_path / "blocks.dat").write_bytes(record(first) + record(third) + record(second))

    node = cluster.start_node(f"-loadblock={path}")
    assert node.rpc.getbestblockhash() == second.hash and f"Out of order block {third.hash}" in node.log()
    assert node.restart().rpc.getbestblockhash() == third.hash


def test_reindex_finds_children_stored_before_their_parents(node):
    blocks = snapshot_chain()[:12]
    for block in blocks:
        node.rpc.submitheader(block.header().hex())
    submit_blocks(node, blocks[::-1])

    with node.expect_log("Processing out of order child", "Reindexing finished"):
        node.restart("-reindex")
    assert coins_state(node) == state_after(blocks)


def test_interrupted_flush_of_a_reorganisation_is_replayed(cluster):
    node = cluster.start_node()
    common, abandoned = snapshot_chain()[:205], snapshot_chain()[205:210]
    submit_blocks(node, [*common, *abandoned])
    # The rival spends a coin that the abandoned branch has spent too, and one that it has not.
    rewards = [coins_of(common[height].transactions[0])[0] for height in (6, 50)]
    split = spend(*rewards, outputs=400)
    rival = [common[-1].child([split], tag=b"rival")]
    rival.append(rival[-1].child([spend(*coins_of(split)[:100])]))
    rival += build_chain(rival[-1], 4)

    # Each start writes a few more coins and dies: first in a flush, then in the replay of that flush.
    crashing = ("-dbbatchsize=2000", "-dbcrashratio=1")
    node.restart(*crashing)
    submit_blocks(node, rival)
    with node.expect_log("Simulating a crash"):
        node.stop()
    with node.expect_log("Replaying blocks", "Simulating a crash"):
        node.launch(*crashing)
        node.wait_for_exit()

    with node.expect_log(f"Rolled back to {common[-1].hash}", f"Rolled forward to {rival[-1].hash}"):
        node.start("-checklevel=4", "-checkblocks=20")
    assert coins_state(node) == state_after([*common, *rival])


def test_a_block_file_that_cannot_be_opened_leaves_the_reindex_to_be_finished(cluster, tmp_path):
    node = cluster.start_node()
    blocks = snapshot_chain()[:12]
    submit_blocks(node, blocks)
    node.stop()
    path = node.chain_dir / "blocks" / "blk00000.dat"
    kept = path.rename(tmp_path / path.name)
    # No user, root included, can open a link that leads to itself, and nothing tells that it is no block file.
    path.symlink_to(path.name)

    with node.expect_log("Failed to open block file"):
        node.launch("-reindex")
        node.wait_for_exit()
    assert "Reindexing finished" not in node.log()
    path.unlink()
    kept.rename(path)
    with node.expect_log("Reindexing block file blk00000.dat", "Reindexing finished"):
        node.start()
    assert coins_state(node) == state_after(blocks)


@pytest.mark.parametrize("damaged, complaint", [("rev00000.dat", "bad undo data"), ("blk00000.dat", "ReadBlock failed")])
def test_damage_is_found_at_start_up_and_mended_by_a_reindex(cluster, damaged, complaint):
    node = cluster.start_node("-blocksxor=0")
    blocks = snapshot_chain()[:202]
    submit_blocks(node, blocks)
    node.stop()
    path = node.chain_dir / "blocks" / damaged
    contents = bytearray(path.read_bytes())
    # In the last record: the amount of the first spent coin, or the hash of the previous block.
    contents[contents.rindex(REGTEST_START) + 12] ^= 1
    path.write_bytes(contents)

    with node.expect_log(complaint):
        node.start_fails("Corrupted block database detected")
    node.start("-reindex")
    submit_blocks(node, blocks[node.rpc.getblockcount() :])
    assert coins_state(node) == state_after(blocks)
    node.restart("-checklevel=4")


def record_heights(blocks):
    """The byte ranges of the records in blk00000.dat of a node that mined its chain in order: the record at index i
    holds the block at height i. The file is read with the key in xor.dat."""
    key = (blocks / "xor.dat").read_bytes()
    data = bytes(byte ^ key[index % 8] for index, byte in enumerate((blocks / "blk00000.dat").read_bytes()))
    ranges, offset = [], 0
    while data[offset : offset + 4] == REGTEST_START:
        size = struct.unpack_from("<I", data, offset + 4)[0]
        ranges.append(range(offset, offset + 8 + size))
        offset += 8 + size
    return ranges


def first_record_hit(ranges, start, end):
    """The height of the first block whose record holds a byte of [start, end)."""
    return next(height for height, held in enumerate(ranges) if held.start < end and start < held.stop)


def damage_block_files(damage, blocks):
    """Damages the block files of a node that mined 20 blocks, and returns the height of the first block that can no
    longer be read, or None."""
    ranges = record_heights(blocks)
    first = blocks / "blk00000.dat"
    contents = bytearray(first.read_bytes())
    used = ranges[-1].stop
    if damage == "none":
        return None
    if damage == "no xor.dat":
        (blocks / "xor.dat").unlink()
        return 0
    if damage == "a key of zeros":
        (blocks / "xor.dat").write_bytes(bytes(8))
        return 0
    if damage == "no first block file":
        first.unlink()
        return 0
    start, end = {
        "no genesis block": (0, ranges[0].stop),
        "the first 4 KiB overwritten": (0, 4096),
        "damage in the middle": (used // 2, used // 2 + 64),
        "a truncated first file": (used // 2, len(contents)),
    }[damage]
    if damage == "a truncated first file":
        del contents[start:]
    else:
        contents[start:end] = b"\x55" * (end - start)
    first.write_bytes(contents)
    return first_record_hit(ranges, start, end)


REBUILD_DAMAGE = [
    "none",
    "no xor.dat",
    "a key of zeros",
    "no first block file",
    "no genesis block",
    "the first 4 KiB overwritten",
    "damage in the middle",
    "a truncated first file",
]


NO_KEY = (
    "The files blk00000.dat, rev00000.dat in {blocks} hold data that reads as no block or undo record of this network "
    "without the key"
)
KEY_ADVICE = "Put the xor.dat of the data directory that wrote them in place of {blocks}/xor.dat and start again"


@pytest.mark.parametrize("damage", REBUILD_DAMAGE)
@pytest.mark.parametrize(
    "option, arguments",
    [
        (None, ()),
        ("-reindex-chainstate", ()),
        ("-reindex-chainstate", ("-txindex",)),
        ("-reindex", ()),
        ("-reindex", ("-prune=1",)),
    ],
    ids=["plain start", "reindex-chainstate", "reindex-chainstate indexed", "reindex", "reindex pruned"],
)
def test_a_rebuild_of_damaged_block_files_ends_with_what_it_could_not_read_and_never_aborts(
    cluster, damage, option, arguments
):
    node = cluster.start_node(*arguments)
    hashes = [node.rpc.getblockhash(0), *node.mine(20)]
    node.stop()
    blocks = node.chain_dir / "blocks"
    key = (blocks / "xor.dat").read_bytes()
    lost = damage_block_files(damage, blocks)
    options = [option] if option else []

    if damage == "no xor.dat":
        # No other key is stored in its place, and none of the block files is written into.
        before = file_hashes(blocks)
        refused_as_a_start(node, options, NO_KEY.format(blocks=blocks))
        assert KEY_ADVICE.format(blocks=blocks) in node.stderr()
        assert not (blocks / "xor.dat").exists()
        assert file_hashes(blocks) == before
        (blocks / "xor.dat").write_bytes(key)
        node.start(*options)
        assert node.rpc.getbestblockhash() == hashes[20]
    elif option == "-reindex" and damage == "a key of zeros":
        # The files hold data, of which the reindex could read no block.
        refused_as_a_start(node, options, "The reindex found no block of this network in the block files blk00000.dat")
    elif damage == "no first block file" and option != "-reindex":
        # Only a reindex can start without the blocks: a rebuild of the chain state would read them.
        node.start_fails("Error loading block database.\nPlease restart with -reindex to recover.", *options)
        assert "-reindex-chainstate" not in node.stderr()
    elif option == "-reindex-chainstate" and lost is not None:
        # The data's fault, told once: the file, and the way out.
        unreadable = f"Failed to read block {hashes[lost]} at height {lost} from {blocks / 'blk00000.dat'}."
        node.start_fails(unreadable, option)
        said = node.stderr()
        assert said.count(unreadable) == 1 and "Failed to connect best block" not in said, said
        assert "restart with -reindex, which rebuilds the block index" in said.split(unreadable)[1], said
        assert "Assertion" not in said
    elif option is None and damage in ("a key of zeros", "a truncated first file"):
        # The check at start-up reads the newest blocks.
        node.start_fails("Corrupted block database detected.\nPlease restart with -reindex", *options)
    elif option is None:
        node.start()
        assert node.rpc.getbestblockhash() == hashes[20]
    else:
        # What the reindex could not read is downloaded again, from the first block that it lacks.
        node.start(option)
        assert node.rpc.getbestblockhash() == hashes[20 if lost is None else max(lost - 1, 0)]


def refused_as_a_start(node, options, refusal):
    """Expects a start to be refused in the refusal's own words, as a start is whose options are wrong, and to have
    written nothing beside the chain after the refusal: no mempool, no index."""
    (node.chain_dir / "mempool.dat").unlink(missing_ok=True)
    had_indexes = (node.chain_dir / "indexes").exists()
    node.launch(*options)
    assert node.wait_for_exit() == 1
    said = node.stderr()
    assert said.startswith(f"Error: {refusal}"), said
    assert "internal error" not in said
    assert "mempool" not in node.log().split(refusal, 1)[1]
    assert not (node.chain_dir / "mempool.dat").exists()
    assert had_indexes or not (node.chain_dir / "indexes").exists()


def extend(node, count, padding=2000):
    """Adds blocks that each add about `padding` bytes to the block files and to the unspent outputs."""
    block = fetch_block(node)
    for _ in range(count):
        block = block.child()
        block.transactions[0].outputs.append(TxOut(0, OP_NOP * padding))
        submit_blocks(node, [block.seal()])


def file_numbers(node, prefix):
    return sorted(int(path.stem[3:]) for path in node.chain_dir.glob(f"blocks/{prefix}*.dat"))


def start_pruning_node(cluster, *arguments):
    """With -fastprune a file holds some 28 of the blocks that `extend` makes."""
    return cluster.start_node("-prune=1", "-fastprune", "-checkblockindex=50", *arguments)


def test_pruning_deletes_whole_file_pairs_and_keeps_the_newest_blocks(cluster):
    node = start_pruning_node(cluster)
    extend(node, 400)
    files, state = file_numbers(node, "blk"), coins_state(node)
    first_file = (node.chain_dir / "blocks" / "blk00000.dat").read_bytes()

    last_pruned = node.rpc.pruneblockchain(400)
    assert 400 - MIN_BLOCKS_TO_KEEP - 30 < last_pruned <= 400 - MIN_BLOCKS_TO_KEEP
    kept = file_numbers(node, "blk")
    assert kept[0] > 0 and kept == files[kept[0] :] == file_numbers(node, "rev")

    # As if the node had died between recording the pruning and deleting the files.
    node.stop()
    (node.chain_dir / "blocks" / "blk00000.dat").write_bytes(first_file)
    node.start("-checkblocks=0", "-checklevel=4")
    assert file_numbers(node, "blk") == kept and coins_state(node) == state
    assert node.rpc.getblock(node.rpc.getblockhash(last_pruned + 1), 3)
    with rpc_error(-1, "pruned data"):
        node.rpc.getblock(node.rpc.getblockhash(last_pruned))

    node.stop()
    # Started without -prune, the node refuses -reindex-chainstate too, so the advice names -reindex alone.
    refusal = (
        "You need to rebuild the database using -reindex to go back to unpruned mode.  This will redownload the "
        "entire blockchain.\nPlease restart with -reindex to recover."
    )
    for arguments in [("-prune=0",), ("-prune=0", "-reindex-chainstate")]:
        node.start_fails(refusal, *arguments)
    node.start("-reindex")
    assert node.rpc.getblockcount() == 0 and file_numbers(node, "blk") == [0]



def test_regtest_prunes_nothing_below_the_heights_that_the_configuration_guide_gives(cluster):
    guide = " ".join((ROOT / "doc" / "configuration.md").read_text().split())
    told = re.search(r"(\d+) on the test networks and on regtest, and (\d+) on regtest with `-fastprune`\. Below it "
                     r"`pruneblockchain` answers \"([^\"]+)\"", guide)
    assert told, "doc/configuration.md does not give the heights below which regtest prunes nothing"
    for arguments, lowest in (((), int(told[1])), (("-fastprune",), int(told[2]))):
        node = cluster.start_node("-prune=1", *arguments)
        node.mine(lowest - 1)
        with rpc_error(-1, told[3]):
            node.rpc.pruneblockchain(lowest - 1)
        node.mine(1)
        assert node.rpc.pruneblockchain(lowest) >= -1
        node.stop()

def test_pruning_honours_the_locks_of_an_index_and_of_a_dump(cluster):
    node = start_pruning_node(cluster, "-blockfilterindex")
    extend(node, 420)
    wait_until(lambda: node.rpc.getindexinfo()["basic block filter index"]["best_block_height"] == 420)
    with node.expect_log("basic block filter index limited pruning to height 409"):
        assert node.rpc.pruneblockchain(1) == -1

    # This dump is larger than a pipe, so it cannot finish and release its lock until it is read.
    os.mkfifo(pipe := node.chain_dir / "pipe")
    with ThreadPoolExecutor(1) as pool:
        dump = pool.submit(node.rpc.dumptxoutset, "pipe", rollback=100)
        with open(pipe, "rb") as reader:
            reader.peek(1)
            last_pruned = node.rpc.pruneblockchain(420)
            reader.read()
    assert dump.result()["base_height"] == 100
    assert 0 < last_pruned < 100 - PRUNE_LOCK_MARGIN
    assert node.rpc.pruneblockchain(420) > 100


def test_a_fork_below_the_pruned_blocks_is_not_followed_and_the_node_starts_again(cluster):
    node = cluster.start_node("-prune=1", "-fastprune", "-checkblockindex=1")
    extend(node, 3)
    fork, base = fetch_block(node), [fetch_block(node, node.rpc.getblockhash(height)) for height in (1, 2, 3)]
    extend(node, 330)
    tip, coins = node.rpc.getbestblockhash(), coins_state(node)
    assert fork.height < node.rpc.pruneblockchain(333)

    rival = build_chain(fork, 331)
    with node.expect_log(f"Not switching to the chain of block {rival[-1].hash}", "-reindex"):
        submit_blocks(node, rival)
    assert node.rpc.getbestblockhash() == tip and coins_state(node) == coins
    # The user sees it where the node's other warnings are, once.
    assert unfollowable_warnings(node) == [unfollowable_warning(rival[-1].hash, fork.height)]

    with node.expect_log(f"Not switching to the chain of block {rival[-1].hash}"):
        node.restart()
    assert node.rpc.getbestblockhash() == tip and coins_state(node) == coins
    assert unfollowable_warnings(node) == [unfollowable_warning(rival[-1].hash, fork.height)]

    # As the message says, a reindex lets the node follow the better chain from a peer that has it.
    peer = cluster.start_node()
    submit_blocks(peer, base + rival)
    node.restart("-reindex")
    cluster.connect(node, peer)
    wait_until(lambda: node.rpc.getbestblockhash() == rival[-1].hash)
    assert unfollowable_warnings(node) == []


def test_a_better_chain_known_by_its_headers_keeps_the_blocks_that_switching_to_it_undoes(cluster):
    """A kill can put a node back on the chain that it had left for a better one far below its tip: until it has the
    better chain's blocks again, pruning leaves the blocks that switching undoes. One that forks off below the pruned
    blocks holds nothing back."""
    node = start_pruning_node(cluster)
    extend(node, 60)
    early, fork = fetch_block(node, node.rpc.getblockhash(10)), fetch_block(node)
    extend(node, 340)
    rival = padded(build_chain(fork, 341, tag=b"rival"))
    submit_headers(node, rival)
    assert node.rpc.getblockchaininfo()["headers"] == rival[-1].height

    # The rival leaves at 60, below the 112 that pruning would reach, and the node keeps every block above it.
    assert node.rpc.pruneblockchain(400) <= fork.height
    keeps_what_it_says(node)
    submit_blocks(node, rival)
    assert node.rpc.getbestblockhash() == rival[-1].hash

    # On the better chain, pruning goes on up to where it may; a chain that leaves below the pruned blocks is no
    # reason to keep any.
    last_pruned = node.rpc.pruneblockchain(rival[-1].height)
    assert rival[-1].height - MIN_BLOCKS_TO_KEEP - 30 < last_pruned <= rival[-1].height - MIN_BLOCKS_TO_KEEP
    below = build_chain(early, rival[-1].height + 50, tag=b"below")
    submit_headers(node, below)
    extend(node, 40)
    assert node.rpc.getblockchaininfo()["headers"] == below[-1].height
    assert node.rpc.pruneblockchain(node.rpc.getblockcount()) > last_pruned
    keeps_what_it_says(node)


def unfollowable_warning(block_hash, fork_height):
    return (f"Warning: The chain of block {block_hash} has more work than this node's, but it forks off at height "
            f"{fork_height}, below the blocks that this pruned node keeps, so the node does not switch to it. Restart "
            "with -reindex to download what following that chain needs.")


def unfollowable_warnings(node):
    """The warning of a better chain that the node cannot follow, as both calls give it."""
    warnings = node.rpc.getblockchaininfo()["warnings"]
    assert node.rpc.getnetworkinfo()["warnings"] == warnings
    return [text for text in warnings if "this pruned node keeps" in text]


def padded(blocks, padding=2000):
    """The same chain with blocks about `padding` bytes larger."""
    for block in blocks:
        block.transactions[0].outputs.append(TxOut(0, OP_NOP * padding))
    for parent, block in zip(blocks, blocks[1:]):
        block.previous = parent.seal().hash
    blocks[-1].seal()
    return blocks


def test_a_better_branch_whose_own_blocks_were_pruned_before_it_led_is_told_and_withdrawn(cluster):
    """The branch's first blocks came while it had less work, and were pruned with those of the active chain: it
    never becomes a candidate, yet the node cannot follow it, and says so once until it is on the best chain."""
    node = cluster.start_node("-prune=1", "-fastprune", "-checkblockindex=1")
    extend(node, 3)
    fork = fetch_block(node)
    extend(node, 60)
    early = padded(build_chain(fork, 50, tag=b"branch"))
    submit_blocks(node, early)
    extend(node, 300)
    tip = node.rpc.getbestblockhash()
    assert node.rpc.pruneblockchain(node.rpc.getblockcount()) > early[-1].height
    with rpc_error(-1, "pruned data"):
        node.rpc.getblock(early[0].hash)
    assert unfollowable_warnings(node) == []

    # The later blocks give the branch the most work from height 364 on, with no block under them to connect them.
    late = build_chain(early[-1], 350, tag=b"branch")
    leader = next(block for block in late if block.height == node.rpc.getblockcount() + 1)
    with node.expect_log(f"Warning: The chain of block {leader.hash} has more work"):
        submit_blocks(node, late)
    assert node.rpc.getbestblockhash() == tip
    assert unfollowable_warnings(node) == [unfollowable_warning(leader.hash, fork.height)]

    node.rpc.invalidateblock(late[0].hash)
    assert unfollowable_warnings(node) == []
    assert node.rpc.getbestblockhash() == tip



def send_rival_headers(cluster, node, fork_height, count):
    """A peer sends the headers of a chain with more work that leaves the node's at `fork_height`, and serves none of
    its blocks yet."""
    rival = padded(build_chain(fetch_block(node, node.rpc.getblockhash(fork_height)), count, tag=b"rival"))
    peer = cluster.inbound_peer(node)
    peer.send_and_sync("headers", messages.headers(rival))
    assert node.rpc.getblockchaininfo()["headers"] == rival[-1].height
    return rival, peer


def has_block(node, block_hash):
    try:
        node.rpc.getblock(block_hash, 0)
    except RpcError:
        return False
    return True


def prune_after_each(node, rounds, blocks=150):
    """Grows the node's chain by `blocks` a round, and gives what `pruneblockchain` to its tip returns after each."""
    pruned = []
    for _ in range(rounds):
        extend(node, blocks)
        pruned.append(node.rpc.pruneblockchain(node.rpc.getblockcount()))
    return pruned


@pytest.mark.parametrize("peer_stays", [False, True], ids=["peer gone", "peer connected"])
def test_a_better_chain_whose_blocks_never_come_holds_pruning_back_until_the_node_has_grown_by_288_blocks(
    cluster, peer_stays
):
    """Headers cost a peer nothing to send without their blocks: they hold pruning back only while the node's own chain
    grows by the blocks that pruning always keeps, here from 30 to 318."""
    alone = start_pruning_node(cluster)
    extend(alone, 30)
    expected = prune_after_each(alone, 3)
    assert expected == [-1, 28, 168]

    node = start_pruning_node(cluster)
    extend(node, 30)
    rival, peer = send_rival_headers(cluster, node, 20, 600)
    if not peer_stays:
        peer.close()
    assert prune_after_each(node, 3) == expected
    assert node.rpc.getblockchaininfo()["headers"] == rival[-1].height
    assert (f"Pruning keeps the blocks above height 20, which switching to the chain of block {rival[-1].hash}, with "
            "more work than the active one, would undo, until that chain's blocks come or the active chain reaches "
            "height 318") in node.log()
    assert (f"Pruning no longer keeps the blocks above height 20 for the chain of block {rival[-1].hash}: none of its "
            "blocks came while the active chain grew from height 30 to 318") in node.log()
    keeps_what_it_says(node)
    assert unfollowable_warnings(node) == [unfollowable_warning(rival[-1].hash, 20)]

    # More headers of the same chain, and a restart, bring nothing back.
    more = build_chain(rival[-1], 300, tag=b"rival")
    (peer if peer_stays else cluster.inbound_peer(node)).send_and_sync("headers", messages.headers(more))
    assert node.rpc.getblockchaininfo()["headers"] == more[-1].height
    node.restart()
    assert prune_after_each(node, 1)[0] > expected[-1]
    keeps_what_it_says(node)


def test_a_kill_that_takes_the_headers_before_they_are_written_leaves_the_hold_where_it_stood(cluster):
    """Nothing writes the headers of a better chain at once, so a kill soon after them takes them. The next better
    chain known by its headers alone takes the hold over where it stood, from 30 to 318, and does not begin it again
    at 130: else kills and free headers would keep pruning off for good."""
    node = start_pruning_node(cluster)
    extend(node, 30)
    send_rival_headers(cluster, node, 20, 600)[1].close()
    node.kill()
    node.start()
    assert node.rpc.getblockchaininfo()["headers"] == 30

    extend(node, 100)
    rival = padded(build_chain(fetch_block(node, node.rpc.getblockhash(20)), 700, tag=b"second rival"))
    cluster.inbound_peer(node).send_and_sync("headers", messages.headers(rival))
    assert node.rpc.getblockchaininfo()["headers"] == rival[-1].height
    assert set(hold_ends(node)) == {30 + MIN_BLOCKS_TO_KEEP}, hold_ends(node)

    extend(node, 200)
    assert node.rpc.pruneblockchain(330) > 20
    keeps_what_it_says(node)


def test_a_better_chain_whose_peer_comes_back_with_its_blocks_within_the_hold_is_followed(cluster):
    node = start_pruning_node(cluster)
    extend(node, 30)
    rival, peer = send_rival_headers(cluster, node, 20, 600)
    peer.close()
    assert prune_after_each(node, 1, blocks=280) == [-1]
    node.restart()

    back = cluster.inbound_peer(node)
    back.offer(rival)
    back.send("headers", messages.headers(rival[-1:]))
    wait_until(lambda: node.rpc.getbestblockhash() == rival[-1].hash)
    last_pruned = node.rpc.pruneblockchain(rival[-1].height)
    assert rival[-1].height - MIN_BLOCKS_TO_KEEP - 30 < last_pruned <= rival[-1].height - MIN_BLOCKS_TO_KEEP
    keeps_what_it_says(node)
    assert node.rpc.getblockchaininfo()["warnings"] == []


@pytest.mark.parametrize("comes_back", [False, True], ids=["peer gone", "peer back with one block"])
def test_the_hold_ends_when_the_node_has_grown_by_288_blocks_since_the_headers_or_the_last_block_that_came(
    cluster, comes_back
):
    """One block before the end pruning keeps every block above the fork, at the end it goes past it; restarts on the
    way neither end the hold nor start it again. A block of the chain that comes starts the count again."""
    node = start_pruning_node(cluster)
    extend(node, 60)
    rival, peer = send_rival_headers(cluster, node, 20, 600)
    peer.close()
    since = 60
    extend(node, 100)
    if comes_back:
        back = cluster.inbound_peer(node)
        back.offer(rival[:1])
        back.send("headers", messages.headers(rival[-1:]))
        wait_until(lambda: has_block(node, rival[0].hash))
        back.close()
        since = node.rpc.getblockcount()
    node.restart()
    extend(node, since + MIN_BLOCKS_TO_KEEP - 1 - node.rpc.getblockcount())
    assert node.rpc.pruneblockchain(node.rpc.getblockcount()) <= 20
    node.restart()
    assert node.rpc.pruneblockchain(node.rpc.getblockcount()) <= 20
    keeps_what_it_says(node)

    extend(node, 1)
    assert node.rpc.getblockcount() == since + MIN_BLOCKS_TO_KEEP
    assert 20 < node.rpc.pruneblockchain(node.rpc.getblockcount()) <= since
    node.restart()
    assert unfollowable_warnings(node) == [unfollowable_warning(rival[-1].hash, 20)]
    assert node.rpc.pruneblockchain(node.rpc.getblockcount()) > 20
    keeps_what_it_says(node)


def renewed(chain, tag):
    """`chain` with its last header replaced by two others: a chain with one header more, which costs its sender the
    work of two headers."""
    return chain[:-1] + build_chain(chain[-2], 2, tag=tag)


def hold_ends(node):
    """The heights at which the node has said that a hold of pruning for a better chain ends."""
    return [int(line.rsplit(" ", 1)[1]) for line in node.log().splitlines()
            if "until that chain's blocks come or the active chain reaches height" in line]


@pytest.mark.parametrize("renewal", ["a new pair", "a new whole rival", "a new pair from another peer"])
def test_headers_that_a_peer_renews_as_the_node_grows_hold_pruning_back_for_288_blocks_in_all(cluster, renewal):
    """Before each round of the node's growth, the better chain is replaced by one a header longer, or by a whole new
    rival, or from a peer not seen before: pruning still goes past the fork once the node has grown from 30 to 318,
    and no later headers begin the hold again."""
    node = start_pruning_node(cluster)
    extend(node, 30)
    fork = fetch_block(node, node.rpc.getblockhash(20))
    rival = build_chain(fork, 1900, tag=b"rival")
    peer = cluster.inbound_peer(node)
    peer.send_and_sync("headers", messages.headers(rival))

    pruned = []
    for number in range(4):
        if renewal == "a new whole rival":
            rival = build_chain(fork, 1910 + number, tag=bytes([number]))
        else:
            rival = renewed(rival, tag=bytes([number]))
        if renewal == "a new pair from another peer":
            peer.close()
            peer = cluster.inbound_peer(node)
        peer.send_and_sync("headers", messages.headers(rival if renewal == "a new whole rival" else rival[-2:]))
        assert node.rpc.getblockchaininfo()["headers"] == rival[-1].height
        extend(node, 200)
        tip = node.rpc.getblockcount()
        pruned.append(node.rpc.pruneblockchain(tip))
        if number > 0:
            # What a node that had never heard of the better chain would prune.
            assert tip - MIN_BLOCKS_TO_KEEP - 30 < pruned[-1] <= tip - MIN_BLOCKS_TO_KEEP, pruned
        keeps_what_it_says(node)
    assert pruned[0] == -1, pruned
    assert node.rpc.getblockchaininfo()["pruneheight"] == pruned[-1] + 1

    # Nor do headers after a restart.
    node.restart()
    rival = renewed(rival, tag=b"after")
    cluster.inbound_peer(node).send_and_sync("headers", messages.headers(rival[-2:]))
    extend(node, 50)
    assert node.rpc.pruneblockchain(node.rpc.getblockcount()) > pruned[-1]
    keeps_what_it_says(node)
    assert set(hold_ends(node)) == {30 + MIN_BLOCKS_TO_KEEP}, hold_ends(node)
    assert "while the active chain grew from height 30 to 318" in node.log()


def test_the_last_block_of_each_new_stretch_of_headers_begins_no_hold_again_without_the_blocks_below_it(cluster):
    """A block that the node cannot connect, its parent missing, brings the switch no nearer than its header: a peer
    that ends each stretch of the better chain with a block, 200 above the node's tip where the node takes one
    unasked, holds pruning back no longer than headers alone."""
    node = start_pruning_node(cluster)
    extend(node, 30)
    rival = [fetch_block(node, node.rpc.getblockhash(20))]
    peer = cluster.inbound_peer(node)
    pruned = []
    for number in range(5):
        stretch = build_chain(rival[-1], node.rpc.getblockcount() + 200 - rival[-1].height, tag=bytes([number]))
        rival += stretch
        peer.send_and_sync("headers", messages.headers(stretch[:-1]))
        peer.send_and_sync("block", stretch[-1])
        assert has_block(node, stretch[-1].hash)
        extend(node, 100)
        pruned.append(node.rpc.pruneblockchain(node.rpc.getblockcount()))
    # From 330 on pruning goes past the fork, and on up, though more slowly than the node grows: a block file that
    # took one of the blocks from ahead is kept until the node's tip is 288 above that block.
    assert pruned[:2] == [-1, -1] and 20 < pruned[2] < pruned[3] < pruned[4], pruned
    keeps_what_it_says(node)


def grow_large(node, count, first_time=None):
    """Adds blocks of about a megabyte, as large as blocks without witnesses get, a second apart from `first_time` or
    from the tip's time. Recent times take the node out of initial download, whose pruning makes room ahead."""
    block = fetch_block(node)
    for number in range(count):
        block = block.child(time=first_time + number if first_time else block.time + 1)
        block.transactions[0].outputs += [TxOut(0, OP_RETURN + bytes(99_000)) for _ in range(10)]
        submit_blocks(node, [block.seal()])


def test_automatic_pruning_passes_its_target_for_a_better_chain_only_with_a_warning_and_only_while_the_hold_lasts(
    cluster,
):
    """The blocks above the fork at 20 take some 320 MiB when the headers come at 340; the hold keeps them while the
    chain grows by 288 more, past the 550 MiB target."""
    node = cluster.start_node("-prune=550", "-fastprune")
    grow_large(node, 340, first_time=int(time.time()) - 2000)
    rival, peer = send_rival_headers(cluster, node, 20, 650)
    peer.close()
    end = 340 + MIN_BLOCKS_TO_KEEP

    def warning():
        return (f"Warning: The block files may grow past the -prune target: pruning keeps the blocks above height 20, "
                f"which switching to the chain of block {rival[-1].hash} would undo. That chain has more work than "
                "this node's and its blocks have not come; pruning goes on once they come, or once this node's chain "
                f"reaches height {end}.")

    def held():
        warnings = node.rpc.getblockchaininfo()["warnings"]
        assert node.rpc.getnetworkinfo()["warnings"] == warnings
        return [text for text in warnings if "past the -prune target" in text]

    warned_at, over = [], []
    while node.rpc.getblockcount() < end - 1:
        grow_large(node, 1)
        info = node.rpc.getblockchaininfo()
        assert held() in ([], [warning()]) and info["pruneheight"] <= 21, info
        assert held() or info["size_on_disk"] <= MIN_PRUNE_TARGET, info
        if held():
            warned_at.append(info["blocks"])
        if info["size_on_disk"] > MIN_PRUNE_TARGET:
            over.append(info["blocks"])
        if len(over) in (1, 100) and over[-1] == info["blocks"]:
            # A chain a header longer, from another peer, changes the chain that the warning names and nothing else.
            rival = renewed(rival, tag=bytes([len(over)]))
            cluster.inbound_peer(node).send_and_sync("headers", messages.headers(rival[-2:]))
            assert held() == [warning()], node.rpc.getblockchaininfo()
    assert info["size_on_disk"] > MIN_PRUNE_TARGET
    assert warned_at == list(range(warned_at[0], end))
    assert warning() in node.log()
    keeps_what_it_says(node)

    grow_large(node, 1)
    info = node.rpc.getblockchaininfo()
    assert info["size_on_disk"] <= MIN_PRUNE_TARGET and info["pruneheight"] > 21
    assert info["warnings"] == [unfollowable_warning(rival[-1].hash, 20)]
    keeps_what_it_says(node)


class RivalAhead:
    """A peer that puts a chain forking off the node's at `fork_height` ahead of the node's again and again, sending
    only the headers that it has not sent yet."""

    def __init__(self, cluster, node, fork_height, count=600):
        self.cluster, self.node, self.fork_height = cluster, node, fork_height
        self.chain = build_chain(fetch_block(node, node.rpc.getblockhash(fork_height)), count, tag=b"rival")
        self.sent = 0
        self.peers = [cluster.inbound_peer(node)]

    def renew(self, by=1, peer=0):
        """Sends headers, from the peer numbered `peer`, up to `by` above the node's tip."""
        top = self.node.rpc.getblockcount() + by - self.fork_height
        if top > self.sent:
            self.peers[peer].send_and_sync("headers", messages.headers(self.chain[self.sent : top]))
            self.sent = top
        assert self.node.rpc.getblockchaininfo()["headers"] == self.fork_height + self.sent

    def rejoin(self, peers=1):
        """New peers for a node started again."""
        self.peers = [self.cluster.inbound_peer(self.node) for _ in range(peers)]


def stop_between_stretches(node, number):
    """A stop by turns and a kill after the node has written what it knows."""
    tip = node.rpc.getbestblockhash()
    if number % 2:
        node.restart()
    else:
        node.rpc.gettxoutsetinfo("none", use_index=False)
        node.kill()
        node.start()
    assert node.rpc.getbestblockhash() == tip


# How a peer keeps the rival in front of the node as it grows by a stretch: "ties" by one header after each block of
# the node's that ties it; "overtaken" by a batch of headers once the node has passed it; "several peers" by ties from
# two peers in turn, and by a lead that the node does not catch up with in the next stretch.
RENEWALS = ["ties", "overtaken", "several peers"]


def grow_in_stretches(node, rival, renewal, stretches, grow, look=lambda: None):
    """Grows the node by `stretches` stretches of 41 blocks, each block by `grow`, while the rival is renewed as
    `renewal` says, and stops or kills the node between two stretches. Looks at the node after each block and each
    renewal, and yields the tip at the end of each stretch."""
    for number in range(stretches):
        if renewal == "several peers" and number % 2:
            rival.renew(by=45, peer=1)
            look()
        for block in range(41):
            grow(node, 1)
            look()
            if renewal == "ties" or (renewal == "several peers" and not number % 2):
                rival.renew(peer=block % len(rival.peers))
                look()
        if renewal == "overtaken":
            assert node.rpc.getblockchaininfo()["headers"] == node.rpc.getblockcount()
            rival.renew()
            look()
        yield node.rpc.getblockcount()
        stop_between_stretches(node, number)
        rival.rejoin(peers=2 if renewal == "several peers" else 1)


@pytest.mark.parametrize("renewal", RENEWALS)
def test_a_rival_that_the_node_ties_or_passes_and_a_peer_puts_ahead_again_holds_pruning_back_for_288_blocks_in_all(
    cluster, renewal
):
    """The hold for the rival begins at 30 and ends at 318 whatever the node's chain does beside it, through restarts
    and kills between the stretches: at 317 pruning keeps every block above the fork, at 358 it goes on as if the
    node had never heard of the rival."""
    node = start_pruning_node(cluster)
    extend(node, 30)
    rival = RivalAhead(cluster, node, 20)
    rival.renew()
    for tip in grow_in_stretches(node, rival, renewal, 8, extend):
        # Below 309 the prune range ends under the fork, hold or no hold.
        if tip > 20 + MIN_BLOCKS_TO_KEEP:
            pruned = node.rpc.pruneblockchain(tip)
            if tip < 30 + MIN_BLOCKS_TO_KEEP:
                assert pruned <= 20, (tip, pruned)
            else:
                assert tip - MIN_BLOCKS_TO_KEEP - 30 < pruned <= tip - MIN_BLOCKS_TO_KEEP, (tip, pruned)
            keeps_what_it_says(node)
    assert set(hold_ends(node)) == {30 + MIN_BLOCKS_TO_KEEP}, hold_ends(node)
    assert "while the active chain grew from height 30 to 318" in node.log()


@pytest.mark.parametrize("renewal", RENEWALS)
def test_a_rival_that_the_node_ties_or_passes_keeps_the_files_past_the_target_only_while_the_hold_lasts(
    cluster, renewal
):
    """Blocks of about a megabyte; the rival's headers come at 340, one ahead, and the peers renew it as the node
    grows. The files pass the 550 MiB target at most while the hold lasts, by no more than the 288 blocks that it
    keeps and a chunk of each file, with the warning all the while, and are back under it at 628 for good."""
    node = cluster.start_node("-prune=550", "-fastprune")
    grow_large(node, 340, first_time=int(time.time()) - 2000)
    block_size = node.rpc.getblock(node.rpc.getbestblockhash())["size"]
    rival = RivalAhead(cluster, node, 20, count=700)
    rival.renew()
    end = 340 + MIN_BLOCKS_TO_KEEP
    bound = MIN_PRUNE_TARGET + MIN_BLOCKS_TO_KEEP * block_size + (17 << 20)
    warned_at = set()

    def look():
        info = node.rpc.getblockchaininfo()
        held = [text for text in info["warnings"] if "past the -prune target" in text]
        assert info["size_on_disk"] <= bound, info
        if info["blocks"] < end:
            assert held == [] or (len(held) == 1 and f"reaches height {end}." in held[0]), info
            assert held or info["size_on_disk"] <= MIN_PRUNE_TARGET, info
        else:
            assert held == [] and info["size_on_disk"] <= MIN_PRUNE_TARGET and info["pruneheight"] > 21, info
        if held:
            warned_at.add(info["blocks"])

    for _ in grow_in_stretches(node, rival, renewal, 8, grow_large, look):
        keeps_what_it_says(node)
    if renewal != "overtaken":
        # A rival that never falls behind holds the files from where they reach the target to the end of the hold.
        assert warned_at and sorted(warned_at) == list(range(min(warned_at), end)), sorted(warned_at)
    assert set(hold_ends(node)) <= {end}, hold_ends(node)


@pytest.mark.parametrize("pruned_first", [False, True], ids=["nothing pruned yet", "pruned before the headers"])
def test_a_pruned_node_reindexed_while_the_hold_lasts_is_whole_and_prunes_after_a_plain_start(cluster, pruned_first):
    """A reindex wipes the block index, and with it the hold's record and the headers that it is for; the files that
    the reindex keeps are read again, and pruning takes what it may."""
    node = start_pruning_node(cluster)
    extend(node, 400 if pruned_first else 30)
    if pruned_first:
        assert node.rpc.pruneblockchain(400) > 0
    fork = node.rpc.getblockcount() - 100 if pruned_first else 20
    rival, peer = send_rival_headers(cluster, node, fork, 400 if pruned_first else 600)
    peer.close()
    extend(node, 200)
    assert node.rpc.pruneblockchain(node.rpc.getblockcount()) <= fork
    keeps_what_it_says(node)
    height = node.rpc.getblockcount()

    node.restart("-reindex")
    wait_until(lambda: "Reindexing finished" in node.log())
    # Blocks past a gap in the files cannot be read again: a node that had pruned starts over from its first block.
    assert node.rpc.getblockcount() == (0 if pruned_first else height)
    info = node.rpc.getblockchaininfo()
    assert info["headers"] == info["blocks"] and info["warnings"] == []
    keeps_what_it_says(node)

    node.restart()
    extend(node, 400 if pruned_first else 200)
    top = node.rpc.getblockcount()
    last_pruned = node.rpc.pruneblockchain(top)
    assert top - MIN_BLOCKS_TO_KEEP - 30 < last_pruned <= top - MIN_BLOCKS_TO_KEEP
    keeps_what_it_says(node)
    node.restart()
    assert node.rpc.getblockchaininfo()["pruneheight"] == last_pruned + 1
    keeps_what_it_says(node)



@pytest.mark.parametrize("where", ["in its data directory", "copied elsewhere"])
def test_import_of_an_obfuscated_block_file_says_why_it_imports_nothing(cluster, tmp_path, where):
    source = cluster.start_node()
    source.mine(20)
    source.stop()
    path = source.chain_dir / "blocks" / "blk00000.dat"
    # A new data directory obfuscates its block files.
    assert (source.chain_dir / "blocks" / "xor.dat").read_bytes() != bytes(8)
    if where == "copied elsewhere":
        path = tmp_path / "copied.dat"
        path.write_bytes((source.chain_dir / "blocks" / "blk00000.dat").read_bytes())
    plain = cluster.start_node("-blocksxor=0")
    plain.mine(20)
    plain.stop()

    node = cluster.start_node(f"-loadblock={path}", f"-loadblock={plain.chain_dir / 'blocks' / 'blk00000.dat'}")
    # The plain file is imported beside it.
    assert node.rpc.getblockcount() == 20
    if where == "copied elsewhere":
        why = f"No block of this network was found in blocks file {path}. -loadblock cannot read a block file that"
    else:
        why = f"Blocks file {path} was not imported: its data directory obfuscates its block files, with the key in"
    assert f"Warning: {why}" in node.stderr()
    assert f"[warning] {why}" in node.log()


def obfuscated(data, key):
    return bytes(byte ^ key[offset % len(key)] for offset, byte in enumerate(data))


def source_to_import(kind, tmp_path, blocks):
    """A source for -loadblock, and for a pipe the writer that comes and goes without writing."""
    path = tmp_path / "source.dat"
    if kind == "/dev/null":
        return "/dev/null", None
    if kind == "an empty pipe":
        os.mkfifo(path)
        # Opening a pipe to write waits for its reader: the node, which then reads the end of it.
        return path, ThreadPoolExecutor(1).submit(lambda: open(path, "wb").close())
    if kind == "a directory":
        path.mkdir()
    elif kind == "an obfuscated block file":
        key = bytes.fromhex("5ae1c3d2004f8b17")
        (tmp_path / "xor.dat").write_bytes(key)
        path.write_bytes(obfuscated(b"".join(map(record, blocks)), key))
    else:
        path.write_bytes(
            {
                "an empty file": b"",
                "a file of zeros": bytes(3 << 20),
                "data without a block": random.Random(2).randbytes(100_000),
                "a block file": b"".join(map(record, blocks)),
            }[kind]
        )
    return path, None


HELD_NO_DATA = "Blocks file {} held no data: no block was imported from it."
NO_BLOCK_FOUND = "No block of this network was found in blocks file {}. -loadblock cannot read a block file that"
OBFUSCATED = "Blocks file {} was not imported: its data directory obfuscates its block files, with the key in"
UNREADABLE = "Blocks file {} could not be read to its end: Is a directory"


# What the import of each kind of source warns of; of a block file, nothing.
IMPORT_WARNINGS = {
    "an empty file": HELD_NO_DATA,
    "a file of zeros": HELD_NO_DATA,
    "/dev/null": HELD_NO_DATA,
    "an empty pipe": HELD_NO_DATA,
    "data without a block": NO_BLOCK_FOUND,
    "an obfuscated block file": OBFUSCATED,
    "a directory": UNREADABLE,
    "a block file": None,
}


@pytest.mark.parametrize("kind", IMPORT_WARNINGS)
def test_import_of_a_source_says_what_it_found_in_it(cluster, tmp_path, kind):
    blocks = snapshot_chain()[:20]
    path, writer = source_to_import(kind, tmp_path, blocks[:10])
    (later := tmp_path / "later.dat").write_bytes(b"".join(map(record, blocks[10:])))

    node = cluster.start_node(f"-loadblock={path}", f"-loadblock={later}")
    if writer:
        writer.result()
    # The later file's blocks follow the source's, and wait for them.
    assert node.rpc.getblockcount() == (20 if kind == "a block file" else 0)
    for text in (HELD_NO_DATA, NO_BLOCK_FOUND, OBFUSCATED, UNREADABLE):
        said = text.format(path)
        expected = text == IMPORT_WARNINGS[kind]
        assert (f"Warning: {said}" in node.stderr(), f"[warning] {said}" in node.log()) == (expected, expected), said


def file_hashes(directory):
    return {path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in sorted(directory.glob("*.dat"))}


@pytest.mark.parametrize(
    "own_key, options",
    [(False, ()), (False, ("-reindex",)), (True, ("-reindex",))],
    ids=["a new data directory", "a new data directory reindexed", "a data directory with a key of its own reindexed"],
)
def test_block_files_copied_without_their_key_are_refused_and_read_once_it_is_back(cluster, own_key, options):
    source = cluster.start_node()
    source.mine(20)
    tip = source.rpc.getbestblockhash()
    source.stop()
    node = cluster.add_node()
    blocks = node.chain_dir / "blocks"
    if own_key:
        node.start().stop()
        shutil.rmtree(node.chain_dir / "chainstate")
        for path in blocks.glob("*.dat"):
            if path.name != "xor.dat":
                path.unlink()
    blocks.mkdir(parents=True, exist_ok=True)
    for path in (source.chain_dir / "blocks").glob("*.dat"):
        if path.name != "xor.dat":
            shutil.copy(path, blocks / path.name)
    copied = file_hashes(blocks)

    # Without a key of its own the directory is refused before it is read, and is given none.
    refusal = "The reindex found no block of this network in the block files blk00000.dat" if own_key else NO_KEY
    refused_as_a_start(node, options, refusal.format(blocks=blocks))
    assert "Reindexing finished" not in node.log()
    assert f"{blocks / 'xor.dat'}" in node.stderr()
    assert own_key or not (blocks / "xor.dat").exists()
    now = file_hashes(blocks)
    assert {name: now[name] for name in copied if name != "xor.dat"} == {
        name: digest for name, digest in copied.items() if name != "xor.dat"
    }

    shutil.copy(source.chain_dir / "blocks" / "xor.dat", blocks / "xor.dat")
    with node.expect_log("Reindexing finished"):
        node.start()
    assert node.rpc.getbestblockhash() == tip
    # Written over nowhere: what each file held before the room set aside at its end is still there.
    for path in (source.chain_dir / "blocks").glob("blk*.dat"):
        held = path.read_bytes().rstrip(b"\0")
        assert (blocks / path.name).read_bytes()[: len(held)] == held, f"{path.name} was written over"


def node_with_blocks(cluster, count, *arguments):
    """A stopped node with `count` blocks of its own, in a few small block files."""
    node = cluster.start_node("-fastprune", *arguments)
    extend(node, count)
    node.stop()
    return node


def last_number(blocks):
    return max((int(path.name[3:8]) for path in blocks.glob("[br][le][kv]?????.dat")), default=-1)


def copy_numbered(source, blocks, first):
    """Copies the block and undo files of `source` into `blocks`, numbered from `first` on; returns their names."""
    names = []
    for path in sorted(source.glob("[br][le][kv]?????.dat")):
        name = f"{path.name[:3]}{first + int(path.name[3:8]):05d}.dat"
        shutil.copy(path, blocks / name)
        names.append(name)
    return names


def files_the_index_does_not_know(cluster, tmp_path, kind, arguments):
    """Makes a node whose blocks directory holds files of which its block index, or the reindex to come, can take no
    block. Returns the node, the height that it opens at, and the names of those files."""
    if kind in ("another key's files after its last one", "another key's files past a gap after its last one"):
        node = node_with_blocks(cluster, 100, *arguments)
        other = node_with_blocks(cluster, 60)
        first = last_number(node.chain_dir / "blocks") + (1 if kind.startswith("another key's files after") else 2)
        return node, 100, copy_numbered(other.chain_dir / "blocks", node.chain_dir / "blocks", first)
    if kind == "a later copy's files after its last one":
        node = node_with_blocks(cluster, 100, *arguments)
        earlier = tmp_path / "earlier"
        shutil.copytree(node.chain_dir, earlier)
        last = last_number(node.chain_dir / "blocks")
        node.start()
        # Other blocks than those that the test adds once the earlier copy is back, which a pruned node would remove
        # once it had them.
        extend(node, 100, padding=2001)
        node.stop()
        later = tmp_path / "later"
        later.mkdir()
        for path in (node.chain_dir / "blocks").glob("[br][le][kv]?????.dat"):
            if int(path.name[3:8]) > last:
                shutil.copy(path, later / path.name)
        shutil.rmtree(node.chain_dir)
        shutil.copytree(earlier, node.chain_dir)
        return node, 100, copy_numbered(later, node.chain_dir / "blocks", 0)
    if kind == "a pruned node's files":
        source = node_with_blocks(cluster, 400, "-prune=1")
        source.start("-prune=1")
        # Only the first file goes.
        assert 0 < source.rpc.pruneblockchain(40) < 60
        source.stop()
        assert not (source.chain_dir / "blocks" / "blk00000.dat").exists()
        node = cluster.add_node("-fastprune", *arguments)
        blocks = node.chain_dir / "blocks"
        blocks.mkdir(parents=True)
        shutil.copy(source.chain_dir / "blocks" / "xor.dat", blocks / "xor.dat")
        return node, 0, copy_numbered(source.chain_dir / "blocks", blocks, 0)
    if kind == "its own files after a gap":
        node = node_with_blocks(cluster, 150, *arguments)
        gap = 2
    else:
        assert kind == "its own files after a gap, a block of a fork among them"
        # The fork's block, whose parent lies before the gap, is read, and so is its file, up to that block.
        node = node_with_blocks(cluster, 80, *arguments)
        node.start()
        fork = fetch_block(node, node.rpc.getblockhash(10)).child().seal()
        submit_blocks(node, [fork])
        extend(node, 70)
        node.stop()
        gap = file_holding(node, fork) - 1
        assert gap > 0
    blocks = node.chain_dir / "blocks"
    assert last_number(blocks) >= gap + 2
    for name in (f"blk{gap:05d}.dat", f"rev{gap:05d}.dat"):
        (blocks / name).unlink()
    after = [path.name for path in sorted(blocks.glob("[br][le][kv]?????.dat")) if int(path.name[3:8]) > gap]
    return node, None, after


def file_holding(node, block):
    """The number of the block file that holds `block`."""
    blocks = node.chain_dir / "blocks"
    key = (blocks / "xor.dat").read_bytes()[-8:]
    for path in sorted(blocks.glob("blk?????.dat")):
        data = path.read_bytes()
        plain = bytes(byte ^ key[offset % 8] for offset, byte in enumerate(data))
        if bytes(block) in plain:
            return int(path.name[3:8])
    raise AssertionError(f"no block file holds {block.hash}")


UNRECORDED = "The block index has no record of the data in blk"
UNREAD = "The reindex found no block of this network in the block files blk"
UNLINKED = "The reindex took no block of the block files blk"
AFTER, PAST_A_GAP = "another key's files after its last one", "another key's files past a gap after its last one"


@pytest.mark.parametrize(
    "kind, arguments, options, warning",
    [
        (AFTER, (), (), UNRECORDED),
        (AFTER, (), ("-reindex",), UNREAD),
        (AFTER, ("-prune=1",), (), UNRECORDED),
        (AFTER, ("-prune=1",), ("-reindex",), UNREAD),
        (PAST_A_GAP, (), (), UNRECORDED),
        (PAST_A_GAP, (), ("-reindex",), UNREAD),
        (PAST_A_GAP, ("-prune=1",), (), UNRECORDED),
        ("a later copy's files after its last one", (), (), UNRECORDED),
        ("a later copy's files after its last one", ("-prune=1",), (), UNRECORDED),
        ("a pruned node's files", (), (), UNLINKED),
        ("a pruned node's files", (), ("-reindex",), UNLINKED),
        ("its own files after a gap", (), ("-reindex",), UNLINKED),
        ("its own files after a gap, a block of a fork among them", (), ("-reindex",), UNLINKED),
    ],
    ids=lambda value: (" ".join(value) or "plain") if isinstance(value, tuple) else value[:30],
)
def test_no_block_file_that_holds_data_the_index_does_not_know_is_written_into(
    cluster, tmp_path, kind, arguments, options, warning
):
    node, height, unknown = files_the_index_does_not_know(cluster, tmp_path, kind, arguments)
    blocks = node.chain_dir / "blocks"
    if "-prune=1" in arguments and "-reindex" in options:
        # A pruned reindex removes every undo file, to write them again.
        unknown = [name for name in unknown if name.startswith("blk")]
    held = {name: hashlib.sha256((blocks / name).read_bytes()).hexdigest() for name in unknown}
    last = last_number(blocks)

    node.start(*options)
    if height is None:
        # Up to the gap.
        height = node.rpc.getblockcount()
        assert 0 < height < 150
    assert node.rpc.getblockcount() == height
    said = node.log()
    assert warning in said and "they are left as they are" in said
    assert re.search(r"blk\d{5}\.dat", said[said.index(warning) :])[0] in unknown
    if "-reindex" in options:
        assert f"Warning: {warning}" in node.stderr()

    extend(node, 60)
    assert node.rpc.getblockcount() == height + 60
    node.restart()
    assert node.rpc.getblockcount() == height + 60
    keeps_what_it_says(node)
    assert {name: hashlib.sha256((blocks / name).read_bytes()).hexdigest() for name in unknown} == held
    # The new blocks went past every file that was there.
    assert last_number(blocks) > last
    assert any(int(path.name[3:8]) > last for path in blocks.glob("blk?????.dat"))


def numbered_files_below(blocks, number):
    return {path.name: path.read_bytes() for path in blocks.glob("[br][le][kv]?????.dat") if int(path.name[3:8]) < number}


# What the new file that a reindex turned to holds at the next start: blocks that the node wrote there before a kill
# took them from its index, one or enough to fill it and go on to the next; or a file copied in.
AFTER_A_REINDEX = {"one block of its own": 1, "two files of its own": 40, "a copied file": 0}


@pytest.mark.parametrize("left", AFTER_A_REINDEX)
@pytest.mark.parametrize("arguments", [(), ("-prune=1",)], ids=["unpruned", "pruned"])
def test_a_start_after_a_reindex_that_left_its_last_file_opens_at_what_it_recorded(cluster, arguments, left):
    """The index of a reindex that turned from a file holding data past the blocks it took names a new, empty file as
    its last; what is found there at the next start is not taken for blocks that a wiped index lost."""
    # The blocks come from an unpruned peer, which also tells what the coins must be.
    peer = cluster.start_node("-fastprune")
    extend(peer, 100)
    node = cluster.start_node("-fastprune", *arguments)
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    cluster.disconnect(node, peer)
    node.stop()
    blocks = node.chain_dir / "blocks"
    last = last_number(blocks)
    with open(blocks / f"blk{last:05d}.dat", "ab") as file:
        file.write(random.Random(1).randbytes(3000))
    with node.expect_log(f"Leaving block file {last:05d}"):
        node.start("-reindex")
    new = last + 1
    # It writes the coins and the index at 100.
    assert coins_state(node)[0] == node.rpc.getblockhash(100)

    if count := AFTER_A_REINDEX[left]:
        extend(peer, count)
        cluster.connect(node, peer)
        cluster.sync_blocks(node, peer)
        cluster.disconnect(node, peer)
        assert (blocks / f"blk{new:05d}.dat").read_bytes().strip(b"\0")
        node.kill()
    else:
        node.stop()
        (blocks / f"blk{new:05d}.dat").write_bytes(random.Random(2).randbytes(20_000))
    held = numbered_files_below(blocks, new)
    copied = (blocks / f"blk{new:05d}.dat").read_bytes()
    extend(peer, 5)

    offset = (node.chain_dir / "debug.log").stat().st_size
    node.start()
    assert node.rpc.getblockcount() == 100
    said = node.log(offset)
    assert "reindexing the block files" not in said and "Reindexing block file" not in said
    # New blocks go past what the file holds, which is named as any other file that the index does not know.
    assert re.search(rf"The block index has no record of the data in [^\n]*blk{new:05d}\.dat", said)
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    assert coins_state(node) == coins_state(peer)
    node.restart()
    assert coins_state(node) == coins_state(peer)
    keeps_what_it_says(node)
    now = numbered_files_below(blocks, new)
    for name, contents in held.items():
        assert now[name][: len(contents)] == contents, f"{name} was written over"
    if not count:
        assert (blocks / f"blk{new:05d}.dat").read_bytes() == copied


@pytest.mark.parametrize("options", [(), ("-reindex",)], ids=["a plain start", "a reindex"])
def test_block_files_copied_whole_with_their_key_are_read_and_grown(cluster, options):
    source = node_with_blocks(cluster, 100)
    node = cluster.add_node("-fastprune")
    blocks = node.chain_dir / "blocks"
    blocks.mkdir(parents=True)
    for path in (source.chain_dir / "blocks").glob("*.dat"):
        shutil.copy(path, blocks / path.name)

    with node.expect_log("Reindexing finished"):
        node.start(*options)
    assert node.rpc.getblockcount() == 100
    assert "left as they are" not in node.log() + node.stderr()
    extend(node, 60)
    node.restart()
    assert node.rpc.getblockcount() == 160
    keeps_what_it_says(node)
    for path in (source.chain_dir / "blocks").glob("blk*.dat"):
        kept = path.read_bytes().rstrip(b"\0")
        assert (blocks / path.name).read_bytes()[: len(kept)] == kept, f"{path.name} was written over"


def padded_chain(node, count):
    """`count` blocks on the node's tip that each add about 2,000 bytes to the block files, a new small file every
    thirty or so."""
    blocks, block = [], fetch_block(node)
    for _ in range(count):
        block = block.child()
        block.transactions[0].outputs.append(TxOut(0, OP_NOP * 2000))
        blocks.append(block.seal())
    return blocks


def numbered_sizes(blocks):
    return {path.name: path.stat().st_size for path in blocks.glob("[br][le][kv]?????.dat")}


def log_size(node):
    path = node.chain_dir / "debug.log"
    return path.stat().st_size if path.exists() else 0


def digests(blocks, names):
    return {name: hashlib.sha256((blocks / name).read_bytes()).hexdigest() for name in names if (blocks / name).exists()}


@pytest.mark.parametrize("pruned", [True, False], ids=["pruned", "unpruned"])
def test_files_that_a_kill_left_beyond_the_index_go_on_a_pruned_node_once_it_has_their_blocks(
    cluster, tmp_path, pruned
):
    """A node fed a chain, as by a peer, is killed before one of its writes soon after it opened a new block file; its
    next start knows nothing of that file, and is fed again what it lost, which goes to files past it. The start after
    that finds the file holding only blocks that it has."""
    node = cluster.add_node("-fastprune", *(("-prune=1",) if pruned else ()))
    stops = WriteStops(node, tmp_path / "writes", NODE_FILES)
    stops.start()
    chain = padded_chain(node, 240)
    submit_blocks(node, chain[:10])
    node.stop()
    stops.start()
    blocks = node.chain_dir / "blocks"
    for kill in range(3):
        last = max(file_numbers(node, "blk"))
        while max(file_numbers(node, "blk")) == last:
            submit_blocks(node, [chain[node.rpc.getblockcount()]])
        reached = node.rpc.getblockcount()
        # Before the next block is written, or after it is and before its undo data is.
        stops.stop_at(1 + kill % 2, lambda: submit_blocks(node, [chain[reached]]))
        offset = log_size(node)
        stops.start()
        said = node.log(offset)
        assert UNRECORDED in said, said
        warning = said[said.index(UNRECORDED) :].splitlines()[0]
        # A pruned node names what of them a -reindex would remove, as one that removes every undo file.
        assert ("A restart with -reindex reads them." in warning) or pruned, warning
        assert not pruned or re.search(r"A restart with -reindex (?:reads them|would remove)", warning), warning
        unrecorded = re.findall(r"(?:blk|rev)\d{5}\.dat", warning.split(": new blocks")[0])
        held = digests(blocks, unrecorded)
        assert len(held) == len(unrecorded)
        # All that it lost, and a little more.
        submit_blocks(node, chain[node.rpc.getblockcount() : reached + 5])
        height = node.rpc.getblockcount()

        node.stop()
        offset = log_size(node)
        stops.start()
        said = node.log(offset)
        assert node.rpc.getblockcount() == height
        keeps_what_it_says(node)
        assert "no record of the data" not in said, said
        if not pruned:
            assert digests(blocks, unrecorded) == held
            continue
        assert digests(blocks, unrecorded) == {}
        assert "they held only blocks that the block index has in other files or has pruned" in said
        # What is left is what the node counts, but for the room set aside in its current pair of files.
        on_disk = sum(path.stat().st_size for path in blocks.glob("[br][le][kv]?????.dat"))
        assert on_disk <= node.rpc.getblockchaininfo()["size_on_disk"] + (1 << 20) + (64 << 10)
