"""A node stopped at any one of the changes that a command makes to its own files starts again whole.

The daemon runs with QUORVANE_TEST_NODE_WRITES naming a directory: it numbers there every change to its block index,
its coins databases and its indexes (each file that their store creates, writes, syncs, renames or removes), to its
block and undo files (each creation, record, preallocation, truncation, sync and removal), to a snapshot's base block
file and to its settings, and ends at once, as a power cut would end it, before the change whose number the file
"stop" there holds. Each command first runs on a node of its own to count its changes; then, for each point chosen, it
runs again on a new node and is stopped there. That node must start again without an abort and without asking for a
reindex, its wallets must open, a pruned node must read every block and its undo data from its `pruneheight` up and
not the block below it, and once it has caught up with a reference node its tip and its coins, by both of their hashes, must be
the reference's.

The load of a snapshot is also swept with each chosen change failing instead, as on a failing disk: the node must
refuse the load, or stop on an error where its own block index cannot be written, and then connect its next block,
start again whole and load the snapshot at a second try. The start that swaps in a second validated snapshot is
stopped, and in turn failed, at each of its changes to the directory that it sets aside for deletion; the next start
leaves that directory gone.

By default each command is stopped at three of its changes: the first, the middle one and the last.
QUORVANE_WRITE_STOPS=all stops each command at every one of its changes, and a number at that many spread evenly over
it. Each test prints its command's count of changes and how many of the chosen points its stopped runs reached: a
change that the node makes on its own, such as a compaction of a store, can add a point to one run that another lacks.
"""

import shutil

import pytest
from harness.block import build_chain, fetch_block, keeps_what_it_says, submit_blocks
from harness.rpc import CONNECTION_LOST, RpcError
from harness.snapshot import snapshot_chain, submit_headers, utxo_set_hash
from harness.wait import wait_until
from harness.write_stops import NODE_FILES, STOPPED, WriteStops, chosen
from test_snapshots import chainstates, directories, load, set_hash, snapshots  # noqa: F401 (a fixture)

BLOCKS = snapshot_chain()
# Enough blocks above the snapshots for a pruned node to have files to give up.
LATER = build_chain(BLOCKS[-1], 300)
CHAIN = (*BLOCKS, *LATER)
# The reference's best chain leaves the last few blocks of `CHAIN`, so each node that catches up reorganises.
FORK = build_chain(CHAIN[-6], 7, tag=b"fork")
PRUNING = ("-prune=1", "-fastprune")
FATAL_ERROR = "A fatal internal error occurred"
BLOCK_NOT_FOUND = -5


@pytest.fixture
def reference(cluster):
    node = cluster.start_node("-checkblockindex=0")
    submit_blocks(node, [*CHAIN, *FORK])
    assert node.rpc.getbestblockhash() == FORK[-1].hash
    return node


def coins(node):
    return {kind: node.rpc.gettxoutsetinfo(kind)[kind] for kind in ("hash_serialized_3", "muhash")}


def catch_up(cluster, node, reference):
    """Has `node` fetch what it lacks from `reference`, and checks that it then holds what the reference holds."""
    # A node whose tip is old fetches nothing from a peer that it believes just as far behind.
    for each in (node, reference):
        each.rpc.setmocktime(FORK[-1].time)
    cluster.connect(node, reference)
    wait_until(lambda: node.rpc.getbestblockhash() == reference.rpc.getbestblockhash(), f"{node} to catch up")
    assert coins(node) == coins(reference)
    cluster.disconnect(node, reference)


def sweep(cluster, tmp_path, reference, arguments, prepare, recover=None, caught_up=None, also=None, failed=None):
    """Counts the changes of the command that `prepare` readies on a new node, and stops it at the chosen ones and at
    those that `also` picks from the counted changes. After each stop the node starts again, `recover` does what its
    user would, and once the node has caught up, `caught_up` checks what else it must hold.

    With `failed`, each chosen change fails instead. A node that stops on the failure starts again; then `failed` gets
    the node, what the command returned or raised and whether the node stopped, and the node restarts before it
    catches up."""

    def fresh():
        node = cluster.add_node("-checkblockindex=1", *arguments)
        stops = WriteStops(node, tmp_path / node.datadir.name, NODE_FILES)
        stops.start()
        return node, stops, prepare(node)

    node, stops, command = fresh()
    changes = stops.count(command)
    node.stop()
    count = len(changes)
    assert count > 0, "the command changed no file"

    reached = 0
    points = sorted({*chosen(count), *(also(changes) if also else ())})
    for point in points:
        node, stops, command = fresh()
        made = len(stops.changes())
        (stops.current / ("fail" if failed else "stop")).write_text(f"{made + point}\n")
        try:
            outcome = command()
        except TimeoutError:
            raise
        except (*CONNECTION_LOST, RpcError) as error:
            outcome = error
        if failed:
            changes = stops.changes()
            reached += len(changes) >= made + point
            print(f"failed {changes[made + point - 1] if len(changes) >= made + point else 'nothing'}: {outcome}")
            (stops.current / "fail").unlink()
            # The error is reported before the command returns, and the node then shuts down.
            stopped = FATAL_ERROR in node.stderr()
            if stopped:
                assert node.wait_for_exit() == 1
                node.start()
            failed(node, outcome, stopped)
            node.stop()
        elif node.process.poll() is None and len(stops.changes()) < made + point:
            # This run made fewer changes than the counted one.
            (stops.current / "stop").unlink()
            node.stop()
        else:
            assert node.wait_for_exit() == STOPPED
            reached += 1
        node.start()
        keeps_what_it_says(node)
        if recover:
            recover(node)
        catch_up(cluster, node, reference)
        keeps_what_it_says(node)
        if caught_up:
            caught_up(node)
        node.stop()
    print(f"{count} changes, {'failed' if failed else 'stopped'} at {reached} of {len(points)} points")
    assert reached > 0


def prepare_load(snapshots):  # noqa: F811
    def prepare(node):
        submit_blocks(node, BLOCKS[:5])
        submit_headers(node, BLOCKS)
        return lambda: node.rpc.loadtxoutset(str(snapshots[299]))

    return prepare


def around_the_base_file(changes):
    """The changes to the file that makes the snapshot's chain state exist at the next start, and the next one."""
    made = [number for number, change in enumerate(changes, 1) if change.path.endswith("base_blockhash")]
    assert made, "the load wrote no base block file"
    return [point for number in made for point in (number, number + 1) if point <= len(changes)]


def test_a_snapshot_load_stopped_at_any_change(cluster, tmp_path, reference, snapshots):  # noqa: F811
    sweep(cluster, tmp_path, reference, (), prepare_load(snapshots), also=around_the_base_file)


def test_a_snapshot_load_refused_for_a_change_that_failed_leaves_the_node_as_it_was(
    cluster, tmp_path, reference, snapshots  # noqa: F811
):
    def failed(node, outcome, stopped):
        if not isinstance(outcome, Exception) and chainstates(node) == [(5, True), (299, False)]:
            return
        # The load was refused. A node that stopped may not have written the blocks and headers that it had before.
        assert stopped or chainstates(node) == [(5, True)], outcome
        assert len(chainstates(node)) == 1
        submit_blocks(node, BLOCKS[node.rpc.getblockcount() : 6])
        submit_headers(node, BLOCKS)
        assert chainstates(node) == [(6, True)] and chainstates(node.restart()) == [(6, True)]
        node.rpc.loadtxoutset(str(snapshots[299]))
        assert chainstates(node) == [(6, True), (299, False)]

    def around_the_base_file_and_a_reopened_store(changes):
        """Those around the base file, and the first file that a store creates after it: a chain state's coins are
        opened again with their new share of the cache."""
        last = max(around_the_base_file(changes))
        created = [number for number, change in enumerate(changes, 1) if number > last and change.kind == "create"]
        return [*around_the_base_file(changes), *created[:1]]

    around = around_the_base_file_and_a_reopened_store
    sweep(cluster, tmp_path, reference, (), prepare_load(snapshots), also=around, failed=failed)


@pytest.mark.parametrize("outcome", ["stopped", "failed"])
def test_the_swap_of_a_second_validated_snapshot_stopped_or_failed_at_any_change(cluster, tmp_path, snapshots, outcome):
    # The chain state directory that the start sets aside holds the first snapshot's base block file.
    template = cluster.start_node()
    for height, below in ((110, 0), (200, 110)):
        load(template, snapshots, height)
        submit_blocks(template, BLOCKS[below:height])
        wait_until(lambda: chainstates(template) == [(height, True)], "the history to be validated")
        if height == 110:
            template.restart()
    template.stop()

    def start(point=None):
        """Starts a copy of the template, its changes numbered and the one at `point` stopped or failed; returns the
        node and its changes once it runs, or once it has ended at that change."""
        node = cluster.add_node("-checkblockindex=1")
        shutil.copytree(template.chain_dir, node.chain_dir)
        stops = WriteStops(node, tmp_path / node.datadir.name, NODE_FILES)
        stops.launch(**({"stop" if outcome == "stopped" else "fail": point} if point else {}))
        if point:
            wait_until(lambda: len(stops.changes()) >= point, f"{node} to reach change {point}")
            # A directory that the swap cannot rename stops the start.
            if outcome == "stopped" or stops.changes()[point - 1].kind == "rename":
                assert node.wait_for_exit() == (STOPPED if outcome == "stopped" else 1)
                return node, stops.changes()
        node.wait_for_rpc()
        wait_until(lambda: node.rpc.getmempoolinfo()["loaded"], f"{node} to load")
        return node, stops.changes()

    node, changes = start()
    node.stop()
    aside = str(node.chain_dir / "chainstate_todelete")
    swap = [number for number, change in enumerate(changes, 1) if change.path.startswith(aside)]
    assert swap, "the start set no directory aside"
    points = [*range(swap[0], swap[-1] + 1), swap[-1] + 1]
    for point in points:
        node, _ = start(point)
        if node.process is None:
            node.start()
        # A start stopped between the two renames puts back the chain state that it had set aside, and swaps again.
        wait_until(lambda: chainstates(node) == [(200, True)], "the history to be validated")
        # The directory set aside goes at the next start however far its deletion got, not only at the next swap.
        assert chainstates(node.restart()) == [(200, True)] and directories(node) == ["chainstate"]
        load(node, snapshots, 299)
        submit_blocks(node, BLOCKS[200:])
        wait_until(lambda: chainstates(node) == [(299, True)], "the history to be validated")
        assert chainstates(node.restart()) == [(299, True)] and directories(node) == ["chainstate"]
        assert set_hash(node) == utxo_set_hash(BLOCKS)
        node.stop()
    print(f"{len(changes)} changes at the start, {outcome} at {len(points)} of them")


@pytest.mark.parametrize("outcome", ["stopped", "failed"])
def test_a_pruned_node_whose_swap_of_a_validated_snapshot_ended_between_its_renames_swaps_at_the_next_start(
    cluster, tmp_path, snapshots, outcome  # noqa: F811
):
    """The blocks under the snapshot's base are pruned once the history is validated: the chain state set aside by the
    first rename is the node's only copy of what they built. The start after puts it back and swaps again; one whose
    putting back fails stops on the error, and leaves both directories for the start after it."""
    template = cluster.start_node(*PRUNING)
    submit_blocks(template, BLOCKS[:5])
    load(template, snapshots, 299)
    submit_blocks(template, [*LATER, *BLOCKS[5:]])
    tip = len(CHAIN)
    wait_until(lambda: chainstates(template) == [(tip, True)], "the history to be validated")
    template.rpc.pruneblockchain(299)
    pruned = template.rpc.getblockchaininfo()["pruneheight"]
    assert 100 < pruned < 299
    template.stop()

    def copy_of(source):
        node = cluster.add_node(*PRUNING)
        shutil.copytree(source.chain_dir, node.chain_dir)
        return node, WriteStops(node, tmp_path / node.datadir.name, NODE_FILES)

    def renamed_to_chainstate(source):
        """The numbers of a start's renames of a directory to the chain state's name, counted on a copy of
        `source`."""
        node, stops = copy_of(source)
        stops.start()
        node.stop()
        chainstate = str(node.chain_dir / "chainstate")
        return [number for number, change in enumerate(stops.changes(), 1)
                if change.kind == "rename" and change.path == chainstate]

    # The clean-up sets the chain state aside and then gives its name to the snapshot's.
    second = renamed_to_chainstate(template)[0]
    left, stops = copy_of(template)
    stops.launch(**{"stop" if outcome == "stopped" else "fail": second})
    assert left.wait_for_exit() == (STOPPED if outcome == "stopped" else 1)
    assert directories(left) == ["chainstate_snapshot", "chainstate_todelete"]

    # Putting back is the first rename to that name at the next start, and the swap's second rename the next.
    put_back, swapped = renamed_to_chainstate(left)
    assert put_back < swapped
    node, stops = copy_of(left)
    stops.launch(fail=put_back)
    assert node.wait_for_exit() == 1 and "Cannot put back the validated chainstate" in node.stderr()
    assert directories(node) == ["chainstate_snapshot", "chainstate_todelete"]

    offset = (node.chain_dir / "debug.log").stat().st_size
    node.start()
    assert chainstates(node) == [(tip, True)] and directories(node) == ["chainstate"]
    log = node.log(offset)
    assert "putting back" in log and "deleted background chainstate directory" in log
    info = node.rpc.getblockchaininfo()
    assert (info["blocks"], info["pruneheight"]) == (tip, pruned) and "backgroundvalidation" not in info
    assert set_hash(node) == utxo_set_hash(CHAIN)
    assert chainstates(node.restart()) == [(tip, True)] and set_hash(node) == utxo_set_hash(CHAIN)


def test_an_invalidation_stopped_at_any_change(cluster, tmp_path, reference):
    def prepare(node):
        submit_blocks(node, CHAIN)

        def invalidate():
            node.rpc.invalidateblock(CHAIN[-40].hash)
            # Which writes what the invalidation left in memory.
            node.rpc.gettxoutsetinfo()

        return invalidate

    def recover(node):
        try:
            node.rpc.reconsiderblock(CHAIN[-40].hash)
        except RpcError as error:
            # A node stopped before its index held the block fetches it again.
            assert error.code == BLOCK_NOT_FOUND, error

    sweep(cluster, tmp_path, reference, (), prepare, recover)


def test_a_manual_prune_stopped_at_any_change(cluster, tmp_path, reference):
    def prepare(node):
        submit_blocks(node, CHAIN)
        return lambda: node.rpc.pruneblockchain(len(CHAIN) - 288)

    sweep(cluster, tmp_path, reference, PRUNING, prepare)


def test_a_rolled_back_dump_stopped_at_any_change(cluster, tmp_path, reference):
    def prepare(node):
        submit_blocks(node, CHAIN)
        return lambda: node.rpc.dumptxoutset("utxo.dat", rollback=200)

    sweep(cluster, tmp_path, reference, (), prepare)


def test_a_reorganisation_of_a_pruned_node_with_a_wallet_stopped_at_any_change(cluster, tmp_path, reference):
    def prepare(node):
        submit_blocks(node, CHAIN)
        node.rpc.createwallet("w", load_on_startup=True)
        node.rpc.pruneblockchain(len(CHAIN) - 288)
        return lambda: catch_up(cluster, node, reference)

    def caught_up(node):
        wallet = node.wallet("w")
        tip = node.rpc.getbestblockhash()
        wait_until(lambda: wallet.getwalletinfo()["lastprocessedblock"]["hash"] == tip, "the wallet to catch up")

    sweep(cluster, tmp_path, reference, PRUNING, prepare, caught_up=caught_up)


def test_a_wallet_made_to_load_at_start_stopped_at_any_change_to_the_settings(cluster, tmp_path, reference):
    def prepare(node):
        submit_blocks(node, CHAIN)
        return lambda: node.rpc.createwallet("w", load_on_startup=True)

    def recover(node):
        if "w" not in node.rpc.listwallets():
            node.rpc.loadwallet("w")

    sweep(cluster, tmp_path, reference, (), prepare, recover)


# Headers of a chain with more work than the reference's that leaves `CHAIN` at height 200, below what pruning takes:
# a pruned node that has them keeps the blocks above it, and stores that hold with its block index.
RIVAL = build_chain(CHAIN[199], 410, tag=b"rival")


@pytest.mark.parametrize("command", ["headers", "prune"])
def test_a_pruned_node_holding_blocks_for_a_better_chain_stopped_at_any_change(cluster, tmp_path, reference, command):
    """Stopped as the hold begins, or as a prune that it limits is written, the node starts again, still holds the
    blocks above the fork while its chain has not grown by 288 blocks, and prunes below it."""

    def prepare(node):
        submit_blocks(node, CHAIN)
        if command == "headers":
            # The flush that the call makes writes the headers and the hold together.
            return lambda: (submit_headers(node, RIVAL), node.rpc.gettxoutsetinfo())
        submit_headers(node, RIVAL)
        return lambda: node.rpc.pruneblockchain(len(CHAIN) - 288)

    def caught_up(node):
        # What the stop took, the peer sends again.
        submit_headers(node, RIVAL)
        assert node.rpc.getblockchaininfo()["headers"] == RIVAL[-1].height
        assert node.rpc.pruneblockchain(node.rpc.getblockcount()) <= 200
        keeps_what_it_says(node)
        node.stop()
        node.start()
        assert node.rpc.pruneblockchain(node.rpc.getblockcount()) <= 200
        keeps_what_it_says(node)

    sweep(cluster, tmp_path, reference, PRUNING, prepare, caught_up=caught_up)


def test_a_reorganisation_whose_undo_records_fail_writes_no_coins_of_a_block_left_unconnected(
    cluster, tmp_path, reference
):
    """The coins of a block go down into the coins cache before its undo record is written: where that write fails,
    none of them may reach the disk, whose coins must then still be those of a block that the node connected."""

    def prepare(node):
        submit_blocks(node, CHAIN)

        def reorganise():
            submit_blocks(node, FORK)
            # Which writes what the failure left in memory.
            node.rpc.gettxoutsetinfo()

        return reorganise

    def undo_records(changes):
        records = [number for number, change in enumerate(changes, 1) if "rev" in change.path and change.kind == "write"]
        assert records, "the reorganisation wrote no undo record"
        return [records[0], records[len(records) // 2], records[-1]]

    def failed(node, outcome, stopped):
        info = node.rpc.gettxoutsetinfo()
        assert info["bestblock"] == node.rpc.getbestblockhash(), outcome

    sweep(cluster, tmp_path, reference, (), prepare, also=undo_records, failed=failed)
