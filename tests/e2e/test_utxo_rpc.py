"""The commands that read, scan and dump the unspent outputs."""

import os
import struct
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager

import pytest
from harness.block import build_chain, fetch_block, submit_blocks, subsidy
from harness.disk import small_disk
from harness.rpc import in_background, rpc_error
from harness.script import OP_NOP, OP_TRUE, p2wsh
from harness.transaction import Transaction, TxIn, TxOut, coins
from harness.wait import wait_until
from harness.wallet import coins_of, spend
from harness.wire import hash_bytes, hash_of, sha256d
from harness.write_stops import NODE_FILES, WriteStops

WATCHED_WITNESS = OP_NOP + OP_TRUE
WATCHED = p2wsh(WATCHED_WITNESS)
DESCRIPTORS = [f"raw({WATCHED.hex()})"]


class Chain:
    """Blocks built here and handed to a node, the first of whose rewards are mature."""

    def __init__(self, node):
        self.node = node
        self.blocks = build_chain(fetch_block(node), 104, merge_mine_every=3)
        self.rewards = [coins_of(block.transactions[0])[0] for block in self.blocks[:4]]
        submit_blocks(node, self.blocks)

    def mine(self, *transactions):
        """The fees go unclaimed."""
        self.blocks.append(self.blocks[-1].child(transactions))
        submit_blocks(self.node, self.blocks[-1:])
        return self.blocks[-1]

    def pay(self, value):
        """A transaction whose output 1 pays the watched script."""
        return spend(self.rewards.pop(), pay=[TxOut(value, WATCHED)])


def spend_watched(tx):
    change = TxOut(tx.outputs[1].value - 1000, tx.outputs[0].script)
    return Transaction([TxIn(tx.txid, 1, witness=[WATCHED_WITNESS])], [change])


def start_indexed(cluster, *arguments):
    node = cluster.start_node(*arguments)
    wait_until(lambda: all(index["synced"] for index in node.rpc.getindexinfo().values()))
    return node


def test_gettxout_with_and_without_the_mempool(node):
    chain = Chain(node)
    tx = chain.pay(70_000)
    spent = tx.inputs[0]
    node.rpc.sendrawtransaction(tx.hex())

    assert node.rpc.gettxout(spent.txid, 0) is None and node.rpc.gettxout(tx.txid, 1, False) is None
    reward = node.rpc.gettxout(spent.txid, 0, False)
    assert (reward["confirmations"], reward["value"], reward["coinbase"]) == (101, 50, True)
    assert node.rpc.gettxout(tx.txid, 1)["confirmations"] == 0 and node.rpc.gettxout(tx.txid, 2) is None

    block = chain.mine(tx)
    output = node.rpc.gettxout(tx.txid, 1)
    assert (output["bestblock"], output["confirmations"], output["value"]) == (block.hash, 1, coins(70_000))
    assert output["scriptPubKey"]["hex"] == WATCHED.hex()


def test_set_statistics_from_the_index_agree_with_the_walk(cluster):
    node = start_indexed(cluster, "-coinstatsindex")
    chain = Chain(node)
    earlier = node.rpc.gettxoutsetinfo("muhash", use_index=False)
    chain.mine(spend(chain.rewards[0], fee=500, outputs=3))

    walked, indexed = (node.rpc.gettxoutsetinfo("muhash", use_index=use) for use in (False, True))
    assert (walked["txouts"], walked["transactions"]) == (107, 105)
    assert walked["total_amount"] == coins(105 * subsidy(1) - 500)
    assert walked.keys() - indexed.keys() == {"transactions", "disk_size"}
    assert all(walked[key] == indexed[key] for key in walked.keys() & indexed.keys())
    assert indexed["block_info"] == {
        "prevout_spent": 50,
        "coinbase": 50,
        "new_outputs_ex_coinbase": 50 - coins(500),
        "unspendable": coins(500),
        "unspendables": {"genesis_block": 0, "zqp30": 0, "scripts": 0, "unclaimed_rewards": coins(500)},
    }
    assert node.rpc.gettxoutsetinfo("muhash", 104)["muhash"] == earlier["muhash"]
    assert node.rpc.gettxoutsetinfo("none", 0)["block_info"]["unspendables"]["genesis_block"] == 50

    for text, *arguments in [
        ("'MUHASH' is not a valid hash_type", "MUHASH"),
        ("cannot be queried for a specific block", "hash_serialized_3", 1),
        ("Cannot set use_index to false", "none", 1, False),
    ]:
        with rpc_error(-8, text):
            node.rpc.gettxoutsetinfo(*arguments)


def test_the_scans_and_descriptor_activity_agree(cluster):
    node = start_indexed(cluster, "-blockfilterindex")
    chain = Chain(node)
    spent, kept, pending = (chain.pay(value) for value in (50_000, 60_000, 70_000))
    paying = chain.mine(spent, kept)
    chain.mine()
    spending = chain.mine(spend_watched(spent))

    scan = node.rpc.scantxoutset("start", DESCRIPTORS)
    [unspent] = scan["unspents"]
    assert (scan["success"], scan["txouts"]) == (True, node.rpc.gettxoutsetinfo()["txouts"])
    assert (unspent["txid"], unspent["vout"], unspent["blockhash"]) == (kept.txid, 1, paying.hash)
    assert unspent["confirmations"] == 3

    found = node.rpc.scanblocks("start", DESCRIPTORS, filter_false_positives=True)
    relevant = [paying.hash, spending.hash]
    assert found == {"from_height": 0, "to_height": 107, "relevant_blocks": relevant, "completed": True}
    assert node.rpc.scanblocks("start", DESCRIPTORS, 107, 107)["relevant_blocks"] == [spending.hash]

    def activity(include_mempool):
        events = node.rpc.getdescriptoractivity(relevant[::-1] + relevant, DESCRIPTORS, include_mempool)["activity"]
        signs = {"receive": 1, "spend": -1}
        return [(signs[event["type"]] * event["amount"], event.get("height")) for event in events]

    confirmed = [(coins(50_000), 105), (coins(60_000), 105), (-coins(50_000), 107)]
    assert sum(amount for amount, _ in confirmed) == scan["total_amount"]
    for tx in (pending, spend_watched(pending)):
        node.rpc.sendrawtransaction(tx.hex())
    assert activity(False) == confirmed
    assert activity(True) == confirmed + [(coins(70_000), None), (-coins(70_000), None)]

    previous, last = (node.rpc.getblockfilter(block) for block in (spending.previous, spending.hash))
    assert last["header"] == hash_of(sha256d(bytes.fromhex(last["filter"])) + hash_bytes(previous["header"]))
    node.rpc.submitheader(spending.child().header().hex())
    with rpc_error(-5, "Filter not found. Block was not connected"):
        node.rpc.getblockfilter(spending.child().hash)
    with rpc_error(-1, "Invalid stop_height"):
        node.rpc.scanblocks("start", DESCRIPTORS, 5, 4)


def test_filter_commands_check_the_type_and_the_options_before_the_index(node):
    for code, text, arguments in [
        (-5, "Unknown filtertype", ("start", DESCRIPTORS, 0, None, "extended")),
        (-3, "not of expected type bool", ("start", DESCRIPTORS, 0, None, "basic", {"filter_false_positives": 1})),
        (-1, "Index is not enabled for filtertype basic", ("start", DESCRIPTORS)),
    ]:
        with rpc_error(code, text):
            node.rpc.scanblocks(*arguments)
    with rpc_error(-1, "Index is not enabled for filtertype basic"):
        node.rpc.getblockfilter(node.rpc.getbestblockhash())


def test_filter_scan_that_cannot_read_its_filters_is_not_completed(cluster):
    node = start_indexed(cluster, "-blockfilterindex")
    Chain(node)
    assert node.rpc.scanblocks("start", DESCRIPTORS)["completed"]
    [filters] = node.chain_dir.glob("indexes/blockfilter/basic/fltr*.dat")
    filters.write_bytes(bytes(filters.stat().st_size))

    scan = node.rpc.scanblocks("start", DESCRIPTORS, 1)
    assert scan == {"from_height": 1, "to_height": 1, "relevant_blocks": [], "completed": False}


@contextmanager
def chain_locked(stops):
    """Holds the chain's lock until the block ends: a block handed over in the background waits, with the lock taken,
    at its write into a block file."""
    node = stops.node
    block = fetch_block(node).child()
    stored = []
    with stops.held(node.chain_dir / "blocks" / "blk"):
        in_background(lambda: node.rpc.submitblock(block.hex()), stored)
        wait_until(lambda: stored or stops.waiting(), "the block's write to be held")
        assert not stored, stored
        yield
    wait_until(lambda: stored, "the block to be stored")
    assert stored == [None], stored


@pytest.mark.parametrize("command, verdict", [("scantxoutset", "success"), ("scanblocks", "completed")])
def test_one_scan_runs_at_a_time_and_can_be_aborted(cluster, tmp_path, command, verdict):
    stops = WriteStops(cluster.add_node("-blockfilterindex"), tmp_path / "writes", NODE_FILES)
    stops.start()
    node = stops.node
    wait_until(lambda: all(index["synced"] for index in node.rpc.getindexinfo().values()))
    chain = Chain(node)
    # More coins than a scan reads before it first looks for an abort.
    chain.mine(spend(chain.rewards[0], outputs=9000))
    scan = getattr(node.rpc, command)
    with rpc_error(-1, "scanobjects argument is required"):
        scan("start")
    with rpc_error(-8, "Invalid action 'Start'"):
        scan("Start")
    assert scan("status") is None and scan("abort") is False

    running = []
    with chain_locked(stops):
        in_background(lambda: scan("start", DESCRIPTORS), running)
        status = wait_until(lambda: running or scan("status"), "the scan to begin")
        assert not running and status["progress"] == 0, (running, status)
        with rpc_error(-8, "Scan already in progress"):
            scan("start", [])
        assert scan("abort") is True
    wait_until(lambda: running, "the aborted scan to answer")
    [aborted] = running
    assert aborted[verdict] is False, aborted
    if command == "scantxoutset":
        assert (aborted["txouts"], aborted["unspents"]) == (8192, []), aborted
    else:
        assert (aborted["to_height"], aborted["relevant_blocks"]) == (aborted["from_height"], []), aborted
    assert scan("status") is None and scan("start", [])[verdict] is True
    assert scan("status") is None and scan("abort") is False


def test_rolled_back_dump_equals_an_earlier_one_of_the_tip(node):
    chain = Chain(node)
    funding = chain.pay(50_000)
    base = chain.mine(funding)
    original = node.rpc.dumptxoutset("tip.dat", "latest")
    contents = (node.chain_dir / "tip.dat").read_bytes()
    assert original["txoutset_hash"] == node.rpc.gettxoutsetinfo()["hash_serialized_3"]
    assert (original["coins_written"], original["nchaintx"]) == (106, 107)
    assert contents[:7] == b"utxo\xff\x02\x00" and contents[11:51] == hash_bytes(base.hash) + struct.pack("<Q", 106)

    chain.mine(spend_watched(funding), chain.pay(60_000))
    tip = chain.mine()
    with ThreadPoolExecutor(4) as pool:
        options = [{"rollback": 105}] * 3 + [{"rollback": base.hash, "in_memory": True}]
        dumps = [pool.submit(node.rpc.dumptxoutset, f"{i}.dat", **option) for i, option in enumerate(options)]
    for number, dump in enumerate(dumps):
        path = node.chain_dir / f"{number}.dat"
        assert dump.result() == {**original, "path": str(path)}
        assert path.read_bytes() == contents
    assert node.rpc.getbestblockhash() == tip.hash
    assert not [*node.chain_dir.glob("temp_utxo_*"), *node.chain_dir.glob("*.incomplete")]

    os.mkfifo(pipe := node.chain_dir / "pipe")
    with ThreadPoolExecutor(1) as pool:
        dump = pool.submit(node.rpc.dumptxoutset, "pipe", rollback=105)
        assert pipe.read_bytes() == contents and dump.result()["base_height"] == 105


def test_dumps_and_loads_that_are_refused(node):
    genesis = fetch_block(node)
    stale = genesis.child(tag=b"stale")
    submit_blocks(node, [*build_chain(genesis, 2), stale])
    node.rpc.dumptxoutset("taken.dat", "latest")
    (node.chain_dir / "junk.dat").write_bytes(bytes(51))

    for code, text, command, *arguments in [
        (-8, 'Invalid snapshot type "" specified.', "dumptxoutset", "a.dat"),
        (-8, "specified with rollback option", "dumptxoutset", "a.dat", "latest", {"rollback": 1}),
        (-8, "after current tip", "dumptxoutset", "a.dat", "rollback"),
        (-8, "Block is not in main chain", "dumptxoutset", "a.dat", "", {"rollback": stale.hash}),
        (-8, "already exists", "dumptxoutset", "taken.dat", "latest"),
        (-8, "Couldn't open file", "dumptxoutset", "nowhere/a.dat", "latest"),
        (-8, "Couldn't open file", "loadtxoutset", "a.dat"),
        (-22, "Unable to parse metadata: Invalid UTXO set snapshot magic bytes", "loadtxoutset", "junk.dat"),
        (-32603, "Unable to load UTXO snapshot", "loadtxoutset", "taken.dat"),
    ]:
        with rpc_error(code, text):
            getattr(node.rpc, command)(*arguments)


def test_rollback_without_a_block_fails_on_a_network_without_snapshot_heights(cluster):
    node = cluster.start_node(chain="main")
    with rpc_error(-8, 'no snapshot height to roll back to. Please specify a block with the "rollback" option'):
        node.rpc.dumptxoutset("a.dat", "rollback")
    assert not [*node.chain_dir.glob("a.dat*")]


@pytest.mark.parametrize(
    "command, arguments",
    [("scantxoutset", ("start", DESCRIPTORS)), ("gettxoutsetinfo", ()), ("dumptxoutset", ("a.dat", "", {"rollback": 1}))],
)
def test_coins_that_cannot_be_flushed_are_not_reported(tmp_path, cluster, command, arguments):
    with small_disk(tmp_path / "disk", 128 << 20) as disk:
        node = cluster.add_node("-fastprune")
        node.chain_dir.symlink_to(disk.path)
        node.start()
        submit_blocks(node, build_chain(fetch_block(node), 3))
        disk.fill(leave=10 << 20)
        with rpc_error(-20, "Failed to force flush state"):
            getattr(node.rpc, command)(*arguments)
        assert node.wait_for_exit() == 1
        assert not [*node.chain_dir.glob("temp_utxo_*"), *node.chain_dir.glob("a.dat")]


def undo_records(path):
    """The offset and the body of each record of an undo file."""
    data, offset, records = path.read_bytes(), 0, []
    while offset + 8 <= len(data) and data[offset : offset + 4] != bytes(4):
        (size,) = struct.unpack_from("<I", data, offset + 4)
        records.append((offset, data[offset + 8 : offset + 8 + size]))
        offset += 8 + size + 32
    return records


def test_rollback_that_does_not_undo_cleanly_fails(cluster):
    node = cluster.start_node("-blocksxor=0")
    blocks = build_chain(fetch_block(node), 101)
    submit_blocks(node, blocks)
    created = spend(coins_of(blocks[0].transactions[0])[0])
    blocks.append(blocks[-1].child([created]))
    blocks.append(blocks[-1].child([spend(coins_of(created)[0])]))
    submit_blocks(node, blocks[-2:])

    # The last block's undo data, with a valid checksum, gives the coin that it spends a height of 101, not 102.
    # After the two counts comes the coin's origin, twice its height for an output that is not a coinbase's, as a
    # two-byte var-int.
    undo_file = node.chain_dir / "blocks" / "rev00000.dat"
    offset, body = undo_records(undo_file)[-1]
    assert body[2:4] == bytes([0x80, 102 * 2 - 128])
    body = body[:2] + bytes([0x80, 101 * 2 - 128]) + body[4:]
    with open(undo_file, "r+b") as file:
        file.seek(offset + 8)
        file.write(body + sha256d(hash_bytes(blocks[-2].hash) + body))

    # Undoing the last block alone restores the coin as its undo data says, without contradiction.
    assert node.rpc.dumptxoutset("one.dat", rollback=102)["base_height"] == 102
    # Undoing the block that created the coin then finds it at the wrong height.
    with rpc_error(-32603, "Failed to roll back block at height 102"):
        node.rpc.dumptxoutset("two.dat", rollback=101)
    # Nor is the part of the file that was written left under its temporary name.
    assert not [*node.chain_dir.glob("two.dat*"), *node.chain_dir.glob("temp_utxo_*")]


def test_rollback_over_damaged_undo_data_fails_and_leaves_no_snapshot(node):
    submit_blocks(node, blocks := build_chain(fetch_block(node), 3))
    undo_file = node.chain_dir / "blocks" / "rev00000.dat"
    undo_file.write_bytes(bytes(undo_file.stat().st_size))

    with rpc_error(-32603, "Failed to roll back block at height 3"):
        node.rpc.dumptxoutset("a.dat", rollback=1)
    assert not [*node.chain_dir.glob("a.dat*"), *node.chain_dir.glob("temp_utxo_*")]
    with rpc_error(-32603, "Undo data expected but can't be read"):
        node.rpc.getblock(blocks[-1].hash, 2)
