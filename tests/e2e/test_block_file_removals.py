"""What a start, a reindex and pruning remove or write over in the blocks directory: only files that the node
recorded as its own, or read whole and found to hold nothing that it lacks."""

import hashlib
import random
import re
import shutil
import time
from functools import partial

import pytest
from harness.block import keeps_what_it_says
from harness.write_stops import NODE_FILES, WriteStops

from test_block_storage import MIN_BLOCKS_TO_KEEP, extend, grow_large, refused_as_a_start

PRUNED = ("-prune=1", "-fastprune")
UNPRUNED = ("-fastprune",)
KEPT_UNRECORDED = "The block index has no record of the data in"
PRUNED_TO_THE_TARGET = "their blocks were pruned to keep the block and undo files under the prune target of 550 MiB"
# Blocks of about a megabyte, each in a file of its own, that take the files past the smallest target.
PAST_THE_TARGET = 600
HELD_ONLY_KNOWN = "they held only blocks that the block index has in other files or has pruned"


def numbered(blocks):
    return sorted(path.name for path in blocks.glob("[br][le][kv]?????.dat"))


def hashes(blocks):
    return {name: hashlib.sha256((blocks / name).read_bytes()).hexdigest() for name in numbered(blocks)}


def name(prefix, number):
    return f"{prefix}{number:05d}.dat"


def removed_names(said, blocks):
    """The files that the log's lines of removals from `blocks` name, as often as they name each, a run
    "blk00001.dat to blk00004.dat" as each of its files. Each line gives its reason."""
    names = []
    for line in said.splitlines():
        found = re.search(r"Removed ((?:blk|rev)\d{5}\.dat.*?) from (.+?): (.*)$", line)
        if not found or found.group(2) != str(blocks):
            continue
        assert found.group(3), line
        for first, last in re.findall(r"((?:blk|rev)\d{5}\.dat)(?: to ((?:blk|rev)\d{5}\.dat))?", found.group(1)):
            end = int((last or first)[3:8])
            names += [name(first[:3], number) for number in range(int(first[3:8]), end + 1)]
    return names


def assert_each_removal_named_once(said, blocks, before, after, stays=(), named=()):
    """Every file that went, and every one in `named`, is named in one line of removals, once; none that stayed."""
    names = removed_names(said, blocks)
    twice = sorted({entry for entry in names if names.count(entry) > 1})
    assert not twice, f"named more than once: {twice}"
    unnamed = ((set(before) - set(after)) | set(named)) - set(names)
    assert not unnamed, f"removed without a word: {sorted(unnamed)}"
    assert not set(names) & set(stays), f"named but kept: {sorted(set(names) & set(stays))}"


def every_block_reads(node):
    """Every block of the active chain above the pruned ones reads, with its undo data."""
    keeps_what_it_says(node)
    if not node.rpc.getblockchaininfo()["pruned"]:
        for height in range(1, node.rpc.getblockcount() + 1):
            node.rpc.getblockstats(height, ["height"])


def last_file(blocks):
    return max(int(entry[3:8]) for entry in numbered(blocks))


def own_node(cluster, arguments, count=150):
    """A stopped node whose blocks lie in some six small file pairs of its own."""
    node = cluster.start_node(*arguments)
    extend(node, count)
    node.stop()
    return node


def copy_pair(blocks, number, to):
    for prefix in ("blk", "rev"):
        shutil.copy(blocks / name(prefix, number), blocks / name(prefix, to))


def damage_middle(path):
    data = bytearray(path.read_bytes())
    middle = len(data.rstrip(b"\0")) // 2
    data[middle : middle + 300] = random.Random(7).randbytes(300)
    path.write_bytes(bytes(data))


class Case:
    """A blocks directory made ready for `options` to be started on. `stays` are the files that must come out of the
    start byte for byte as they went in; `goes` those that the start removes, each of them named in `logged`."""

    def __init__(self, node, options=(), stays=(), goes=(), logged=(), height=150, recovers=None, named=(), refused=None):
        self.node, self.options, self.height = node, options, height
        # The words of a start that is refused, which leaves every file as it was and stores no key.
        self.refused = refused
        self.stays, self.goes, self.logged = set(stays), set(goes), list(logged)
        # Removed and named, and then made again by the start.
        self.named = set(named) | self.goes
        # The options of a later start after which every block reads again, where the start itself cannot mend the
        # damage that the case made.
        self.recovers = recovers


def grow_past_the_target(node):
    grow_large(node, PAST_THE_TARGET, first_time=int(time.time()) - 2 * PAST_THE_TARGET)


def past_the_prune_target(cluster, tmp_path):
    """An unpruned node whose files hold more than the target, started with -prune=550: the start prunes the oldest
    pairs, those of the genesis block and of the first blocks among them."""
    node = cluster.start_node(*UNPRUNED)
    grow_past_the_target(node)
    node.stop()
    node.arguments.append("-prune=550")
    blocks = node.chain_dir / "blocks"
    kept = [entry for entry in numbered(blocks) if int(entry[3:8]) > PAST_THE_TARGET - MIN_BLOCKS_TO_KEEP]
    goes = ["blk00000.dat", "rev00000.dat", "blk00001.dat", "rev00001.dat"]
    return Case(node, stays=kept, goes=goes, logged=[PRUNED_TO_THE_TARGET], height=PAST_THE_TARGET)


def copy_beside_a_spoilt_original(spoil, named, cluster, tmp_path):
    """A copy of one of the node's own pairs after its last file, and then the original spoilt: only the copy holds
    all that the pair held, and a reindex reads it."""
    node = own_node(cluster, PRUNED)
    blocks = node.chain_dir / "blocks"
    copy = last_file(blocks) + 1
    copy_pair(blocks, 2, copy)
    spoil(blocks)
    return Case(
        node,
        stays=[name("blk", copy), name("rev", copy)],
        logged=[KEPT_UNRECORDED, name(named, copy)],
        recovers=("-reindex",),
    )


def whole_copy(cluster, tmp_path):
    node = own_node(cluster, PRUNED)
    blocks = node.chain_dir / "blocks"
    copy = last_file(blocks) + 1
    copy_pair(blocks, 2, copy)
    return Case(
        node,
        stays=[entry for entry in numbered(blocks) if int(entry[3:8]) != copy],
        goes=[name("blk", copy), name("rev", copy)],
        logged=[HELD_ONLY_KNOWN],
    )


def pruned_files_in_a_new_directory(cluster, tmp_path):
    source = own_node(cluster, PRUNED, count=400)
    source.start()
    assert 0 < source.rpc.pruneblockchain(40) < 60
    source.stop()
    node = cluster.add_node(*PRUNED)
    blocks = node.chain_dir / "blocks"
    blocks.mkdir(parents=True)
    for path in (source.chain_dir / "blocks").glob("*.dat"):
        shutil.copy(path, blocks / path.name)
    copied = numbered(blocks)
    assert "blk00000.dat" not in copied
    # The start names what it found, and what a -reindex with -prune would remove of it: every file, as they all lie
    # past the missing first one.
    return Case(node, stays=copied, logged=[KEPT_UNRECORDED, "-reindex with -prune would remove", copied[-1]], height=0)


def pruned_reindex_past_a_gap(cluster, tmp_path):
    node = own_node(cluster, PRUNED)
    blocks = node.chain_dir / "blocks"
    last = last_file(blocks)
    copy_pair(blocks, 2, last + 2)
    run = [name("blk", number) for number in range(last + 1)]
    # Every undo file goes, and the reindex writes those of the run again.
    undo = [entry for entry in numbered(blocks) if entry.startswith("rev")]
    return Case(
        node,
        ("-reindex",),
        stays=run,
        goes=[name("blk", last + 2), name("rev", last + 2)],
        named=undo,
        logged=["for -reindex with -prune"],
    )


def bytes_at_a_pruned_number(cluster, tmp_path):
    node = own_node(cluster, PRUNED, count=400)
    node.start()
    assert 0 < node.rpc.pruneblockchain(40) < 60
    node.stop()
    blocks = node.chain_dir / "blocks"
    assert not (blocks / "blk00000.dat").exists()
    kept = numbered(blocks)
    (blocks / "blk00000.dat").write_bytes(random.Random(3).randbytes(5000))
    return Case(
        node,
        stays=kept,
        goes=["blk00000.dat"],
        logged=["the block index records their blocks as pruned"],
        height=400,
    )


def unpruned_reindex_beside_a_copied_undo_file(cluster, tmp_path):
    node = own_node(cluster, UNPRUNED)
    blocks = node.chain_dir / "blocks"
    copy = last_file(blocks) + 2
    copy_pair(blocks, 2, copy)
    damage_middle(blocks / "blk00002.dat")
    # The blocks that the damage took are read from the copy, and their undo data is found in the copy beside it.
    return Case(node, ("-reindex",), stays=numbered(blocks))


def index_lost(arguments, cluster, tmp_path):
    """As a kill before the index was first written leaves it: the start reads the files again, by itself."""
    node = own_node(cluster, arguments)
    for directory in ("blocks/index", "chainstate"):
        shutil.rmtree(node.chain_dir / directory)
    # It takes every block and its undo data where they lie, and writes into none of the files.
    logged = ["reindexing the block files, which removes none of them"]
    return Case(node, stays=numbered(node.chain_dir / "blocks"), logged=logged + ["-prune would remove"] * (arguments == PRUNED))


def undo_file_left_without_its_pair(cluster, tmp_path):
    """As a kill between the two removals of a pair would leave it, but made by hand: the node recorded no removal,
    so what stands there is not its own to take."""
    node = own_node(cluster, PRUNED)
    blocks = node.chain_dir / "blocks"
    copy = last_file(blocks) + 1
    shutil.copy(blocks / "rev00002.dat", blocks / name("rev", copy))
    return Case(
        node,
        stays=numbered(blocks),
        logged=[KEPT_UNRECORDED, name("rev", copy), "left as they are", "A restart with -reindex would remove"],
    )


def kill_between_the_removals_of_a_pair(cluster, tmp_path, options=(), unpruned=False, replaced=False):
    """The node itself removes a copy's pair and is killed before the second removal; the undo file goes at the next
    start, as the block file did, for the node recorded what it was removing: a plain one, or a reindex or a rebuild of
    the chain state, which the user may ask for pruned or not. A file that the user put in the undo file's place since
    is not what the node recorded, and stays."""
    node = own_node(cluster, PRUNED)
    blocks = node.chain_dir / "blocks"
    copy = last_file(blocks) + 1
    copy_pair(blocks, 2, copy)
    before = tmp_path / "before"
    shutil.copytree(node.datadir, before)
    stops = WriteStops(node, tmp_path / "writes", NODE_FILES)
    stops.start()
    changes = stops.changes()
    node.stop()
    second = next(
        index for index, change in enumerate(changes, 1) if change.kind == "remove" and change.path.endswith(name("rev", copy))
    )
    shutil.rmtree(node.datadir)
    shutil.copytree(before, node.datadir)
    stops.launch(stop=second)
    node.wait_for_exit()
    undo = name("rev", copy)
    assert not (blocks / name("blk", copy)).exists() and (blocks / undo).exists()
    if unpruned:
        # The node never pruned a block, so it may go on without pruning.
        node.arguments.remove("-prune=1")
    stays = [entry for entry in numbered(blocks) if int(entry[3:8]) != copy]
    if "-reindex" in options and not unpruned:
        # The pruned reindex removes every undo file, and writes those of the run of block files again.
        return Case(node, options, stays=[entry for entry in stays if entry.startswith("blk")], goes=[undo])
    if replaced:
        (blocks / undo).write_bytes((blocks / "rev00001.dat").read_bytes())
        return Case(node, options, stays=[*stays, undo], logged=[f"{undo} in {blocks}", "left as it is"])
    return Case(node, options, stays=stays, goes=[undo], logged=[f"Removed {undo} from"])


def listed(names):
    """The names as a message lists them: the block files, then the undo files, a run of three or more as its ends."""
    parts = []
    for prefix in ("blk", "rev"):
        numbers = sorted(int(entry[3:8]) for entry in names if entry.startswith(prefix))
        runs = []
        for number in numbers:
            if runs and runs[-1][-1] == number - 1:
                runs[-1].append(number)
            else:
                runs.append([number])
        for run in runs:
            parts += [name(prefix, run[0]), name(prefix, run[1])] if len(run) == 2 else [name(prefix, run[0])]
            if len(run) > 2:
                parts[-1] += f" to {name(prefix, run[-1])}"
    return ", ".join(parts)


def no_key_refusal(names, blocks):
    return (
        f"The files {listed(names)} in {blocks} hold data that reads as no block or undo record of this network "
        "without the key that it was written with, and xor.dat, which keeps that key, is missing."
    )


def without_the_key(arguments, options, cluster, tmp_path):
    """xor.dat gone, and each block file beginning with zeros, as if its first bytes were room never written: no key is
    stored in the lost one's place, and on a pruned node whose first file went, a -reindex removes nothing."""
    pruned = "-prune=1" in arguments
    node = own_node(cluster, arguments, count=400 if pruned else 150)
    blocks = node.chain_dir / "blocks"
    if pruned:
        node.start()
        assert 0 < node.rpc.pruneblockchain(40) < 60
        node.stop()
    (blocks / "xor.dat").unlink()
    block_files = [entry for entry in numbered(blocks) if entry.startswith("blk")]
    for entry in block_files:
        data = bytearray((blocks / entry).read_bytes())
        data[:8] = bytes(8)
        (blocks / entry).write_bytes(bytes(data))
    return Case(node, options, stays=numbered(blocks), refused=no_key_refusal(numbered(blocks), blocks))


def without_the_key_and_the_block_files(options, cluster, tmp_path):
    """The undo files left alone: no key of zeros is stored beside data obfuscated under the lost one."""
    node = own_node(cluster, UNPRUNED)
    blocks = node.chain_dir / "blocks"
    (blocks / "xor.dat").unlink()
    for entry in numbered(blocks):
        if entry.startswith("blk"):
            (blocks / entry).unlink()
    return Case(node, options, stays=numbered(blocks), refused=no_key_refusal(numbered(blocks), blocks))


CASES = {
    "a pruned start past its target": past_the_prune_target,
    "a plain start beside a copy of its file, the original damaged": partial(
        copy_beside_a_spoilt_original, lambda blocks: damage_middle(blocks / "blk00002.dat"), "blk"
    ),
    "a plain start beside a copy of its file, the original's undo file gone": partial(
        copy_beside_a_spoilt_original, lambda blocks: (blocks / "rev00002.dat").unlink(), "rev"
    ),
    "a plain start beside a whole copy of its file": whole_copy,
    "a plain start on a pruned node's files in a new directory": pruned_files_in_a_new_directory,
    "a pruned reindex beside a copy past a gap": pruned_reindex_past_a_gap,
    "a plain start beside bytes put in at a pruned number": bytes_at_a_pruned_number,
    "an unpruned reindex beside a copied undo file": unpruned_reindex_beside_a_copied_undo_file,
    "a plain start of an unpruned node whose index was lost": partial(index_lost, UNPRUNED),
    "a plain start of a pruned node whose index was lost": partial(index_lost, PRUNED),
    "a plain start beside an undo file left without its pair": undo_file_left_without_its_pair,
    "a plain start after a kill between the removals of a pair": kill_between_the_removals_of_a_pair,
    "a pruned reindex after a kill between the removals of a pair": partial(
        kill_between_the_removals_of_a_pair, options=("-reindex",)
    ),
    "an unpruned reindex after a kill between the removals of a pair": partial(
        kill_between_the_removals_of_a_pair, options=("-reindex",), unpruned=True
    ),
    "a rebuild of the chain state after a kill between the removals of a pair": partial(
        kill_between_the_removals_of_a_pair, options=("-reindex-chainstate",), unpruned=True
    ),
    "an unpruned reindex after a kill between the removals of a pair, another file put in the undo file's place": partial(
        kill_between_the_removals_of_a_pair, options=("-reindex",), unpruned=True, replaced=True
    ),
    "a plain start without the key": partial(without_the_key, ("-fastprune",), ()),
    "a reindex without the key": partial(without_the_key, ("-fastprune",), ("-reindex",)),
    "a pruned start without the key": partial(without_the_key, PRUNED, ()),
    "a pruned reindex without the key": partial(without_the_key, PRUNED, ("-reindex",)),
    "a plain start without the key and the block files": partial(without_the_key_and_the_block_files, ()),
    "a reindex without the key and the block files": partial(without_the_key_and_the_block_files, ("-reindex",)),
}


@pytest.mark.parametrize("case", CASES)
def test_a_start_removes_or_writes_over_only_files_that_it_recorded_or_read_whole(cluster, tmp_path, case):
    made = CASES[case](cluster, tmp_path)
    node = made.node
    blocks = node.chain_dir / "blocks"
    before = hashes(blocks)
    assert made.stays | made.named <= set(before), (made.stays, made.named, before)
    offset = (node.chain_dir / "debug.log").stat().st_size if (node.chain_dir / "debug.log").exists() else 0

    if made.refused:
        refused_as_a_start(node, made.options, made.refused)
        assert not (blocks / "xor.dat").exists()
        assert {entry: digest for entry, digest in hashes(blocks).items() if entry in made.stays} == before
        return
    # What the log says at its default level.
    node.config["debug"] = None
    node.write_config()
    node.start(*made.options)
    said = node.log(offset)
    after = hashes(blocks)
    changed = {entry for entry in made.stays if after.get(entry) != before[entry]}
    assert not changed, f"changed or removed: {sorted(changed)}"
    assert not made.goes & set(after), f"left: {sorted(made.goes & set(after))}"
    for text in made.logged:
        assert text in said, text
    assert_each_removal_named_once(said, blocks, before, after, made.stays, made.named)
    assert node.rpc.getblockcount() == made.height
    if not made.recovers:
        every_block_reads(node)

    # Nothing that stayed goes at the next start either, and what the start named it names again.
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.restart()
    again = hashes(blocks)
    assert {entry: again.get(entry) for entry in made.stays} == {entry: before[entry] for entry in made.stays}
    if KEPT_UNRECORDED in made.logged:
        assert KEPT_UNRECORDED in node.log(offset)
    if made.recovers:
        node.restart(*made.recovers)
        assert node.rpc.getblockcount() == made.height
        every_block_reads(node)


def pruned_on_request(node):
    assert 0 < node.rpc.pruneblockchain(40) < 60


# The options of the node, what it is given before, and what it is asked to do while the test reads its log.
RUNNING = {
    "automatic pruning as the chain grows": (("-prune=550", "-fastprune"), None, grow_past_the_target,
                                             PRUNED_TO_THE_TARGET),
    "pruneblockchain": (PRUNED, partial(extend, count=400), pruned_on_request,
                        "their blocks were pruned on request, up to height 40"),
}


@pytest.mark.parametrize("case", RUNNING)
def test_pruning_names_each_file_that_it_removes_once_at_the_default_level(cluster, case):
    arguments, prepare, act, reason = RUNNING[case]
    node = cluster.start_node(*arguments, config={"debug": None})
    if prepare:
        prepare(node)
    blocks = node.chain_dir / "blocks"
    before = numbered(blocks)
    offset = (node.chain_dir / "debug.log").stat().st_size
    act(node)
    said = node.log(offset)
    after = numbered(blocks)
    # The oldest pairs went, those that came and went while the chain grew among them. Only the genesis block, when it
    # has a file of its own, has no undo file.
    lowest = min(int(entry[3:8]) for entry in after)
    assert lowest > 0, after
    went = {name("blk", number) for number in range(lowest)} | {name("rev", number) for number in range(1, lowest)}
    went |= {"rev00000.dat"} & set(before)
    assert_each_removal_named_once(said, blocks, set(before) | went, after, stays=after)
    assert reason in said
    assert "[prune]" not in said and "[blockstorage]" not in said


def test_pruning_with_blockstorage_debugging_also_traces_each_pair_that_it_removes(cluster):
    node = cluster.start_node(*PRUNED, "-debug=blockstorage")
    extend(node, 400)
    blocks = node.chain_dir / "blocks"
    before = numbered(blocks)
    offset = (node.chain_dir / "debug.log").stat().st_size
    assert node.rpc.pruneblockchain(100) > 60
    said = node.log(offset)
    gone = sorted({int(entry[3:8]) for entry in set(before) - set(numbered(blocks))})
    traced = [int(number) for number in re.findall(r"Prune: UnlinkPrunedFiles deleted blk/rev \((\d{5})\)", said)]
    assert gone and traced == gone, (gone, traced)
    assert_each_removal_named_once(said, blocks, before, numbered(blocks))
