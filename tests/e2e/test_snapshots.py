"""Starting from a UTXO snapshot, and validating its history afterwards."""

import shutil
import struct
import threading

import pytest
from harness.block import build_chain, submit_blocks
from harness.cluster import Cluster
from harness.rpc import RpcError, rpc_error
from harness.script import ANYONE_CAN_SPEND
from harness.snapshot import SNAPSHOT_HEIGHTS, snapshot_chain, snapshot_row, submit_headers, utxo_set_hash
from harness.wait import wait_until
from harness.wallet import coins_of, spend
from harness.wire import compact_size, hash_bytes, sized, vector

BLOCKS = snapshot_chain()
COIN_COUNT_OFFSET, BODY_OFFSET = 43, 51
LOAD_RACE_ROUNDS = 10


@pytest.fixture(scope="module")
def snapshots(tmp_path_factory):
    """The snapshot files by height. All but the last are made by rolling back from the tip."""
    cluster = Cluster(tmp_path_factory.mktemp("source"))
    try:
        node = cluster.start_node("-checkblockindex=0")
        submit_blocks(node, BLOCKS[:200])
        node.rpc.dumptxoutset("earlier.dat", "latest")
        submit_blocks(node, BLOCKS[200:])
        for height in SNAPSHOT_HEIGHTS:
            assert node.rpc.dumptxoutset(f"{height}.dat", rollback=height).items() >= snapshot_row(height).items()
    finally:
        cluster.close()
    assert (node.chain_dir / "200.dat").read_bytes() == (node.chain_dir / "earlier.dat").read_bytes()
    return {height: node.chain_dir / f"{height}.dat" for height in SNAPSHOT_HEIGHTS}


def load(node, snapshots, height):
    submit_headers(node, BLOCKS[:height])
    loaded = node.rpc.loadtxoutset(str(snapshots[height]))
    assert (loaded["base_height"], loaded["tip_hash"]) == (height, BLOCKS[height - 1].hash)


def chainstates(node):
    """The height of each, and whether it is validated."""
    return [(state["blocks"], state["validated"]) for state in node.rpc.getchainstates()["chainstates"]]


def directories(node):
    return sorted(path.name for path in node.chain_dir.glob("chainstate*"))


def set_hash(node):
    return node.rpc.gettxoutsetinfo()["hash_serialized_3"]


@pytest.mark.parametrize("arguments", [(), ("-prune=1", "-fastprune")], ids=["full", "pruned"])
def test_snapshot_is_used_at_once_validated_from_a_peer_and_swapped_in(cluster, snapshots, arguments):
    node, peer = cluster.start_node(*arguments), cluster.start_node("-checkblockindex=0")
    submit_blocks(node, BLOCKS[:5])
    load(node, snapshots, 299)
    assert chainstates(node) == [(5, True), (299, False)] and set_hash(node) == utxo_set_hash(BLOCKS)
    background = node.rpc.getblockchaininfo()["backgroundvalidation"]
    assert list(background) == "snapshotheight blocks bestblockhash mediantime chainwork verificationprogress".split()
    assert (background["snapshotheight"], background["blocks"], background["bestblockhash"]) == (299, 5, BLOCKS[4].hash)
    assert int(background["chainwork"], 16) == int(node.rpc.getblockheader(BLOCKS[4].hash)["chainwork"], 16)

    # A coin from a block that the node has never seen can be spent.
    tx = spend(*coins_of(BLOCKS[100].transactions[0]))
    node.rpc.sendrawtransaction(tx.hex())
    later = [BLOCKS[-1].child([tx])]
    submit_blocks(node, later)
    node.restart()
    assert chainstates(node) == [(5, True), (300, False)] and node.rpc.getrawmempool() == []
    with rpc_error(-32603, "more than once"):
        node.rpc.loadtxoutset(str(snapshots[299]))

    later += build_chain(later[-1], 5)
    submit_blocks(peer, [*BLOCKS, *later])
    # Neither node serves or fetches history while it believes itself far behind.
    for each in (node, peer):
        each.rpc.setmocktime(later[-1].time)
    later.append(later[-1].child())
    submit_blocks(peer, later[-1:])
    cluster.connect(node, peer)
    wait_until(lambda: chainstates(node) == [(306, True)], "the history to be validated")
    assert "backgroundvalidation" not in node.rpc.getblockchaininfo()
    assert directories(node) == ["chainstate", "chainstate_snapshot"]

    with node.expect_log("deleted background chainstate directory"):
        node.restart("-checklevel=4", "-checkblocks=0")
    assert directories(node) == ["chainstate"] and chainstates(node) == [(306, True)]
    later.append(later[-1].child())
    submit_blocks(node, later[-1:])
    assert set_hash(node.restart()) == utxo_set_hash([*BLOCKS, *later])
    assert node.rpc.getchaintxstats()["txcount"] == snapshot_row(299)["nchaintx"] + len(later) + 1


@pytest.mark.parametrize("height", SNAPSHOT_HEIGHTS)
def test_headers_asked_for_beyond_the_blocks_on_disk_are_not_read_from_it(cluster, snapshots, height):
    # Every tenth block is merged-mined, and its header's proof lies only in the stored block, which a node that began
    # from a snapshot has not got below the base.
    node = cluster.start_node()
    load(node, snapshots, height)
    with node.expect_log("ignoring getheaders request that we do not have on disk yet"):
        cluster.connect(cluster.start_node(), node)
    assert "[error]" not in node.log()


def test_rolled_back_snapshot_loads_into_a_node_that_already_has_blocks_around_its_base(node, snapshots):
    submit_headers(node, BLOCKS[:202])
    submit_blocks(node, BLOCKS[199:202])
    load(node, snapshots, 200)
    assert set_hash(node) == utxo_set_hash(BLOCKS[:200])

    submit_blocks(node, BLOCKS[:199])
    assert chainstates(node) == [(202, True)] and set_hash(node) == utxo_set_hash(BLOCKS[:202])
    assert chainstates(node.restart()) == [(202, True)]


def test_a_base_that_does_not_descend_from_the_tip_is_refused_and_the_node_starts_again(node, snapshots):
    submit_blocks(node, BLOCKS[:10])
    own = node.mine(2)
    submit_headers(node, BLOCKS[:110])
    with rpc_error(-32603, f"does not descend from the tip of the active chain ({own[-1]})"):
        node.rpc.loadtxoutset(str(snapshots[110]))
    assert chainstates(node) == [(12, True)] and directories(node) == ["chainstate"]
    assert chainstates(node.restart()) == [(12, True)] and chainstates(node.restart()) == [(12, True)]


def test_blocks_mined_beside_a_load_come_before_its_refusal_or_after_its_base(cluster, snapshots):
    for round in range(LOAD_RACE_ROUNDS):
        node = cluster.start_node()
        submit_blocks(node, BLOCKS[:10])
        submit_headers(node, BLOCKS[:110])
        mine = node.mine if round % 2 else lambda: node.rpc.generateblock(f"raw({ANYONE_CAN_SPEND.hex()})", [])
        stop = threading.Event()

        def mine_until_stopped():
            while not stop.is_set():
                mine()

        # The first block comes at a different step of the load each round.
        miner = threading.Timer(0.002 * round, mine_until_stopped)
        miner.start()
        try:
            outcome = node.rpc.loadtxoutset(str(snapshots[110]))
        except RpcError as error:
            outcome = error
        finally:
            stop.set()
            miner.join()

        tip = node.rpc.getblockcount()
        if isinstance(outcome, RpcError):
            assert "does not descend from the tip of the active chain" in outcome.message, (round, outcome)
            assert chainstates(node) == [(tip, True)] and tip > 10
        else:
            assert node.rpc.getblockhash(110) == BLOCKS[109].hash and chainstates(node) == [(10, True), (tip, False)]
        assert chainstates(node.restart()) == chainstates(node), round
        node.stop()


def test_a_preferred_base_stays_the_tip_that_new_blocks_and_the_history_build_on(node, snapshots):
    load(node, snapshots, 110)
    node.rpc.preciousblock(BLOCKS[109].hash)
    assert node.rpc.getbestblockhash() == BLOCKS[109].hash

    submit_blocks(node, BLOCKS[110:112])
    submit_blocks(node, BLOCKS[:110])
    assert chainstates(node) == [(112, True)] and set_hash(node) == utxo_set_hash(BLOCKS[:112])


def test_a_background_chain_state_left_on_a_fork_below_the_base_starts_and_goes_back_to_the_base(node, snapshots):
    # Earlier versions took a snapshot whose base does not descend from the tip. What they left is made here: the coins
    # of a tip on blocks of the node's own are kept aside while those blocks are set aside for the load.
    submit_blocks(node, BLOCKS[:10])
    own = node.mine(2)
    kept = node.datadir / "kept_coins"
    node.stop()
    shutil.copytree(node.chain_dir / "chainstate", kept)
    node.start().rpc.invalidateblock(own[0])
    load(node, snapshots, 110)
    node.rpc.reconsiderblock(own[0])
    node.stop()
    shutil.rmtree(node.chain_dir / "chainstate")
    kept.rename(node.chain_dir / "chainstate")

    node.start()
    assert chainstates(node) == [(12, True), (110, False)] and node.rpc.getbestblockhash() == BLOCKS[109].hash
    assert chainstates(node.restart()) == [(12, True), (110, False)]
    submit_blocks(node, BLOCKS[10:110])
    wait_until(lambda: chainstates(node) == [(110, True)], "the history to be validated")
    assert chainstates(node.restart()) == [(110, True)] and directories(node) == ["chainstate"]
    assert set_hash(node) == utxo_set_hash(BLOCKS[:110])


def test_bad_snapshots_leave_nothing_behind(node, snapshots):
    good = snapshots[110].read_bytes()

    def with_count(count):
        return good[:COIN_COUNT_OFFSET] + struct.pack("<Q", count) + good[BODY_OFFSET:]

    def refused(contents, text):
        (node.chain_dir / "bad.dat").write_bytes(contents)
        with rpc_error(-32603, text):
            node.rpc.loadtxoutset("bad.dat")
        assert node.rpc.getchainstates() == before and directories(node) == ["chainstate"]

    node.rpc.setmocktime(BLOCKS[-1].time)
    before = node.rpc.getchainstates()
    refused(good, "must appear in the headers chain")
    submit_headers(node, BLOCKS[:110])
    before = node.rpc.getchainstates()
    refused(good[:11] + bytes(32) + good[COIN_COUNT_OFFSET:], "heights are available: 110, 200, 299")
    refused(good[:-1], "truncated snapshot after deserializing 109 coins")
    refused(good + b"\0", "coins left over after deserializing 110 coins")
    refused(with_count(109), "coins left over")
    refused(with_count(2**64 - 1), "truncated snapshot after deserializing 110 coins")
    refused(good[:-1] + bytes([good[-1] ^ 1]), "Bad snapshot content hash")
    refused(good[:BODY_OFFSET] + snapshots[299].read_bytes()[BODY_OFFSET:], "Bad snapshot data")

    assert chainstates(node.restart()) == [(0, True)]
    load(node, snapshots, 110)


def test_remains_of_an_unfinished_load_do_not_spoil_the_next(node, snapshots):
    load(node, snapshots, 200)
    node.stop()
    (node.chain_dir / "chainstate_snapshot" / "base_blockhash").unlink()

    assert chainstates(node.start()) == [(0, True)]
    load(node, snapshots, 110)
    assert set_hash(node) == utxo_set_hash(BLOCKS[:110])


def test_a_load_whose_block_index_marks_were_left_unwritten_is_finished_at_the_next_start(cluster, snapshots):
    loaded, left = cluster.start_node(), cluster.start_node()
    for node in (loaded, left):
        submit_blocks(node, BLOCKS[:5])
        submit_headers(node, BLOCKS)
    load(loaded, snapshots, 299)
    for node in (loaded, left):
        node.stop()
    # What an earlier version left when it was stopped right after writing the snapshot's base block file.
    shutil.copytree(loaded.chain_dir / "chainstate_snapshot", left.chain_dir / "chainstate_snapshot")

    assert chainstates(left.start()) == [(5, True), (299, False)] and set_hash(left) == utxo_set_hash(BLOCKS)
    submit_blocks(left, BLOCKS[5:])
    assert chainstates(left.restart()) == [(299, True)] and set_hash(left) == utxo_set_hash(BLOCKS)


def test_a_load_refused_for_its_base_block_file_leaves_the_block_index_as_it_was(cluster, snapshots):
    node = cluster.start_node("-checkblockindex=1")
    submit_blocks(node, BLOCKS[:5])
    submit_headers(node, BLOCKS)
    # A directory in the file's place makes its creation fail.
    (node.chain_dir / "chainstate_snapshot" / "base_blockhash").mkdir(parents=True)
    with rpc_error(-32603, "Unable to load UTXO snapshot: could not write base blockhash."):
        node.rpc.loadtxoutset(str(snapshots[299]))
    assert chainstates(node) == [(5, True)] and directories(node) == ["chainstate"]

    submit_blocks(node, BLOCKS[5:6])
    assert chainstates(node) == [(6, True)] and chainstates(node.restart()) == [(6, True)]
    load(node, snapshots, 299)
    submit_blocks(node, BLOCKS[6:])
    assert chainstates(node.restart()) == [(299, True)] and set_hash(node) == utxo_set_hash(BLOCKS)


@pytest.mark.parametrize("option", ["-reindex", "-reindex-chainstate"])
def test_reindexing_drops_the_snapshot(node, snapshots, option):
    submit_blocks(node, BLOCKS[:5])
    load(node, snapshots, 110)
    submit_blocks(node, BLOCKS[110:112])

    assert chainstates(node.restart(option)) == [(5, True)] and directories(node) == ["chainstate"]
    submit_blocks(node, BLOCKS[5:110])
    # A full reindex passes over the blocks whose ancestors it cannot find.
    assert chainstates(node.restart()) == [(110 if option == "-reindex" else 112, True)]


def test_load_larger_than_the_cache_is_flushed_on_the_way_and_still_cleaned_up(cluster, snapshots):
    node = cluster.start_node("-dbcache=4")
    submit_headers(node, BLOCKS[:110])
    count, empty_coin = 121_000, b"\x02\x00\x06"
    body = bytes(32) + vector(range(count), lambda index: compact_size(index) + empty_coin)
    header = snapshots[110].read_bytes()[:COIN_COUNT_OFFSET] + struct.pack("<Q", count)
    (node.chain_dir / "large.dat").write_bytes(header + body)

    with node.expect_log("flushing coins cache"), rpc_error(-32603, "Bad snapshot content hash"):
        node.rpc.loadtxoutset("large.dat")
    assert directories(node) == ["chainstate"]


def erase_coin(node, txid):
    """Deletes a transaction's first output from a stopped node's coins, by a record in the database's own log."""
    batch = struct.pack("<QIB", 1 << 40, 1, 0) + sized(b"C" + hash_bytes(txid) + b"\x00")
    crc = 0xFFFFFFFF
    for byte in b"\x01" + batch:
        crc ^= byte
        for _ in range(8):
            crc = crc >> 1 ^ 0x82F63B78 * (crc & 1)
    crc ^= 0xFFFFFFFF
    masked = ((crc >> 15 | crc << 17) + 0xA282EAD8) & 0xFFFFFFFF
    with open(max(node.chain_dir.glob("chainstate/*.log")), "ab") as log:
        log.write(struct.pack("<IHB", masked, len(batch), 1) + batch)


def test_snapshot_that_the_history_contradicts_is_set_aside_and_stops_the_node(node, snapshots):
    submit_blocks(node, BLOCKS[:109])
    load(node, snapshots, 110)
    node.stop()
    erase_coin(node, BLOCKS[0].transactions[0].txid)
    node.start()

    submit_blocks(node, BLOCKS[109:110])
    assert node.wait_for_exit() == 1 and "failed to validate the -assumeutxo snapshot state" in node.stderr()
    assert directories(node) == ["chainstate", "chainstate_snapshot_INVALID"]
    assert chainstates(node.start()) == [(110, True)]


@pytest.mark.parametrize("arguments", [(), ("-prune=1", "-fastprune")], ids=["full", "pruned"])
def test_each_snapshot_in_turn_is_loaded_validated_and_swapped_in(cluster, snapshots, arguments):
    # The chain state directory that a swap leaves holds the swapped snapshot's base block file, and each later swap
    # sets that directory aside to be deleted.
    node = cluster.start_node(*arguments)
    validated = 0
    for height in SNAPSHOT_HEIGHTS:
        load(node, snapshots, height)
        submit_blocks(node, BLOCKS[validated:height])
        wait_until(lambda: chainstates(node) == [(height, True)], "the history to be validated")
        validated = height
        assert chainstates(node.restart()) == [(height, True)] and directories(node) == ["chainstate"]
    assert set_hash(node.restart()) == utxo_set_hash(BLOCKS)


def test_a_directory_that_an_earlier_clean_up_left_to_delete_goes_before_the_next(node, snapshots):
    load(node, snapshots, 110)
    submit_blocks(node, BLOCKS[:110])
    wait_until(lambda: chainstates(node) == [(110, True)], "the history to be validated")
    node.stop()
    # What an earlier version left when it could not delete the directory: all but another snapshot's base block file.
    left = node.chain_dir / "chainstate_todelete"
    left.mkdir()
    (left / "base_blockhash").write_bytes(hash_bytes(BLOCKS[109].hash))

    assert chainstates(node.start()) == [(110, True)] and directories(node) == ["chainstate"]
    assert set_hash(node) == utxo_set_hash(BLOCKS[:110])
