"""A wallet that was not loaded while blocks came catches up with them when it is loaded again: through compact block
filters when the node keeps them, never before its first key, and not at all when the blocks are pruned or have not
been downloaded yet behind a UTXO snapshot."""

import re
import shutil
import time

import pytest
from harness.address import witness_address
from harness.block import build_block, submit_blocks
from harness.indexes import wait_for_indexes
from harness.rpc import rpc_error
from harness.script import ANYONE_CAN_SPEND
from harness.snapshot import (
    GENESIS_HASH,
    GENESIS_TIME,
    SNAPSHOT_HEIGHTS,
    SPENDING_HEIGHTS,
    snapshot_chain,
    submit_headers,
)
from harness.wait import wait_until
from harness.write_stops import WriteStops, chosen

WALLET_ERROR = -4
GENERAL_ERROR = -1
INVALID_PARAMETER = -8


def unloaded_wallet(node, name):
    """A new wallet that is no longer loaded, and a receiving address of it."""
    address = node.create_wallet(name).getnewaddress()
    node.rpc.unloadwallet(name)
    return address


@pytest.mark.parametrize("filters", [True, False], ids=["with block filters", "reading every block"])
def test_a_wallet_loaded_late_catches_up(cluster, filters):
    node = cluster.start_node(f"-blockfilterindex={int(filters)}", "-debug=scan", "-keypool=10")
    address = unloaded_wallet(node, "late")
    node.rpc.generatetoaddress(3, address)
    node.mine(20)
    if filters:
        wait_for_indexes(node)

    variant = "fast variant using block filters" if filters else "slow variant inspecting all blocks"
    offset = (node.chain_dir / "debug.log").stat().st_size
    with node.expect_log(variant, "Rescan completed"):
        node.rpc.loadwallet("late")
    # Filters tell most blocks that cannot pay the wallet from those that may; a rare false match is read as well.
    matched = node.log(offset).count("(filter matched)")
    assert 3 <= matched <= 5 if filters else matched == 0
    wallet = node.wallet("late")
    assert [tx["confirmations"] for tx in wallet.listtransactions()] == [23, 22, 21]
    assert wallet.getwalletinfo()["lastprocessedblock"]["height"] == node.rpc.getblockcount()


def test_blocks_from_long_before_the_first_key_are_not_scanned(node):
    now = int(time.time())
    node.mine(10)
    # The wallet's keys are made a day later than the blocks below.
    node.rpc.setmocktime(now + 86400)
    address = unloaded_wallet(node, "young")
    node.rpc.setmocktime(now + 100)
    node.rpc.generatetoaddress(1, address)
    node.mine(1)
    node.rpc.setmocktime(now + 86400)

    with node.expect_log("Rescanning last 0 blocks"):
        node.rpc.loadwallet("young")
    assert node.wallet("young").listtransactions() == []


def test_a_wallet_whose_blocks_are_pruned_is_refused(cluster):
    node = cluster.start_node("-prune=1", "-fastprune")
    unloaded_wallet(node, "old")
    node.mine(700)
    assert node.rpc.pruneblockchain(700) > 0

    with rpc_error(WALLET_ERROR, "Prune: last wallet synchronisation goes beyond pruned data"):
        node.rpc.loadwallet("old")


def test_a_wallet_made_before_a_snapshot_loads_unless_it_needs_blocks_behind_the_base_and_never_stops_a_start(cluster):
    history = snapshot_chain()[:110]
    source, node = cluster.start_node(), cluster.start_node()
    submit_blocks(source, history)
    submit_blocks(node, history[:109])
    # The keys of the first wallet are older than every block, those of the second a day younger.
    node.rpc.setmocktime(history[0].time)
    node.create_wallet("old", load_on_startup=True)
    node.rpc.setmocktime(history[-1].time + 86400)
    node.create_wallet("young", load_on_startup=True)
    for name in ("old", "young"):
        node.rpc.unloadwallet(name)
    submit_headers(node, history)
    node.rpc.loadtxoutset(source.rpc.dumptxoutset("utxo.dat", "latest")["path"])

    node.rpc.loadwallet("young")
    assert node.wallet("young").getwalletinfo()["lastprocessedblock"]["height"] == 110
    # The tip, which the old wallet must scan, is the base: the node has its coins, but not yet its block.
    waiting = "Wallet should be able to load successfully after node sync reaches height 110"
    with rpc_error(WALLET_ERROR, waiting):
        node.rpc.loadwallet("old")

    with node.expect_log(waiting):
        node.restart()
    assert node.rpc.listwallets() == ["young"]
    submit_blocks(node, history[109:])
    wait_until(lambda: len(node.rpc.getchainstates()["chainstates"]) == 1, "the background validation")
    node.rpc.loadwallet("old")
    assert node.wallet("old").getwalletinfo()["lastprocessedblock"]["height"] == 110
    assert sorted(node.restart().rpc.listwallets()) == ["old", "young"]


def imported_from_the_start(wallet):
    """The error of an import whose scan starts at the first block."""
    descriptor = "raw(51)"
    descriptor += "#" + wallet.getdescriptorinfo(descriptor)["checksum"]
    (result,) = wallet.importdescriptors([{"desc": descriptor, "timestamp": 0}])
    assert not result["success"]
    return result["error"]["message"]


def test_a_pruned_snapshot_node_tells_blocks_it_never_had_from_pruned_ones(cluster):
    history = snapshot_chain()
    source, node = cluster.start_node(), cluster.start_node("-prune=1", "-fastprune")
    submit_blocks(source, history)
    # A rival of block 1 too large to share a block file lies in one of its own, low enough to be pruned at once.
    rival = build_block(GENESIS_HASH, 1, GENESIS_TIME + 1, tag=b"rival").merge_mine(padding=70_000)
    submit_blocks(node, [*history[:20], rival, *history[20:-1]])
    node.rpc.setmocktime(history[0].time)
    node.create_wallet("old", load_on_startup=True)
    node.create_wallet("watching", load_on_startup=True, disable_private_keys=True)
    for name in ("old", "watching"):
        node.rpc.unloadwallet(name)
    node.rpc.pruneblockchain(10)
    with rpc_error(GENERAL_ERROR, "Block not available (pruned data)"):
        node.rpc.getblock(rival.hash)
    submit_headers(node, history)
    node.rpc.loadtxoutset(source.rpc.dumptxoutset("utxo.dat", "latest")["path"])

    # The old wallet needs the base, which the node never had: waiting for it is all the wallet has to do, as it is
    # for a rescan of the base.
    waiting = "Wallet should be able to load successfully after node sync reaches height 299"
    with rpc_error(WALLET_ERROR, waiting):
        node.rpc.loadwallet("old")
    node.rpc.loadwallet("watching")
    syncing = "Failed to rescan unavailable blocks likely due to an in-progress assumeutxo background sync"
    with rpc_error(GENERAL_ERROR, syncing):
        node.wallet("watching").rescanblockchain(298)
    assert "in-progress assumeutxo background sync" in imported_from_the_start(node.wallet("watching"))
    with node.expect_log(waiting):
        node.restart()
    assert node.rpc.listwallets() == ["watching"]

    # Once blocks that it needs above the base are pruned as well, no download can help it.
    node.mine(900)
    node.rpc.pruneblockchain(node.rpc.getblockcount() - 288)
    with rpc_error(GENERAL_ERROR, "Block not available (pruned data)"):
        node.rpc.getblock(node.rpc.getblockhash(301))
    pruned = "Prune: last wallet synchronisation goes beyond pruned data"
    with rpc_error(WALLET_ERROR, pruned):
        node.rpc.loadwallet("old")
    with rpc_error(GENERAL_ERROR, "Can't rescan beyond pruned data"):
        node.wallet("watching").rescanblockchain(298)
    assert "could be caused by pruning" in imported_from_the_start(node.wallet("watching"))
    node.stop()
    node.start_fails(pruned)


def watching_every_reward(node, name):
    """A new wallet without keys that watches the script that every reward of the snapshot chain pays, and has
    scanned the blocks that the node has."""
    wallet = node.create_wallet(name, disable_private_keys=True, blank=True, load_on_startup=True)
    descriptor = f"addr({witness_address(ANYONE_CAN_SPEND)})"
    descriptor += "#" + wallet.getdescriptorinfo(descriptor)["checksum"]
    return wallet, descriptor


@pytest.mark.parametrize("restart", [None, "stop", "kill"], ids=["loaded throughout", "stopped", "killed"])
def test_a_wallet_loaded_when_a_snapshot_loads_stands_at_the_base_and_scans_to_the_tip_or_waits_for_the_sync(
    cluster, restart
):
    history = snapshot_chain()
    source, node = cluster.start_node(), cluster.start_node()
    submit_blocks(source, history)
    submit_blocks(node, history[:5])
    old, descriptor = watching_every_reward(node, "old")
    (imported,) = old.importdescriptors([{"desc": descriptor, "timestamp": 0}])
    assert imported["success"]
    assert old.getwalletinfo()["txcount"] == 5
    submit_headers(node, history)
    node.rpc.loadtxoutset(source.rpc.dumptxoutset("utxo.dat", "latest")["path"])

    # The wallet has not seen blocks 6 to 299, which the node has yet to download: a scan that needs them waits for
    # them, as it does for a wallet made after the load.
    young, _ = watching_every_reward(node, "young")
    syncing = "Failed to rescan unavailable blocks likely due to an in-progress assumeutxo background sync"
    for wallet in (old, young):
        assert wallet.getwalletinfo()["lastprocessedblock"]["height"] == 299
        assert not wallet.getwalletinfo()["scanning"]
        for heights in [(), (0,), (0, 299), (0, 298), (5,), (6, 6), (299,), (299, 299)]:
            with rpc_error(GENERAL_ERROR, syncing):
                wallet.rescanblockchain(*heights)
        for heights, text in [((300,), "Invalid start_height"), ((0, 300), "Invalid stop_height")]:
            with rpc_error(INVALID_PARAMETER, text):
                wallet.rescanblockchain(*heights)
        (imported,) = wallet.importdescriptors([{"desc": descriptor, "timestamp": 0}])
        assert "in-progress assumeutxo background sync" in imported["error"]["message"]
    assert old.rescanblockchain(0, 5) == {"start_height": 0, "stop_height": 5}
    assert old.getwalletinfo()["txcount"] == 5

    node.mine(1)
    for wallet in (old, young):
        assert wallet.getwalletinfo()["lastprocessedblock"]["height"] == 300
        assert wallet.rescanblockchain(300) == {"start_height": 300, "stop_height": 300}
        with rpc_error(GENERAL_ERROR, syncing):
            wallet.rescanblockchain()
    if restart:
        # The old wallet must still scan the blocks under the base, so the start leaves it until they are there.
        node.stop() if restart == "stop" else node.kill()
        with node.expect_log("Wallet should be able to load successfully after node sync reaches height"):
            node.start()
        assert node.rpc.listwallets() == ["young"]
        with rpc_error(GENERAL_ERROR, syncing):
            node.wallet("young").rescanblockchain(0)

    submit_blocks(node, history[5:])
    wait_until(lambda: len(node.rpc.getchainstates()["chainstates"]) == 1, "the background validation")
    # The wallet's last block is the tip already, so its calls do not wait for the background's blocks to reach it.
    node.rpc.syncwithvalidationinterfacequeue()
    if restart:
        node.rpc.loadwallet("old")
    # The old wallet has seen every block now: the rewards of blocks 1 to 300 pay it, and those of blocks 1 to 34 are
    # spent.
    everything = 300 + len(SPENDING_HEIGHTS)
    old, young = node.wallet("old"), node.wallet("young")
    assert old.getwalletinfo()["txcount"] == everything
    assert old.getwalletinfo()["lastprocessedblock"]["height"] == 300
    for wallet in (old, young):
        assert wallet.rescanblockchain() == {"start_height": 0, "stop_height": 300}
        assert wallet.getwalletinfo()["txcount"] == everything
    assert sorted(node.restart().rpc.listwallets()) == ["old", "young"]
    assert node.wallet("old").getwalletinfo()["txcount"] == everything


def test_a_wallet_loaded_through_each_snapshot_in_turn_has_every_payment_once_each_is_validated(cluster, tmp_path):
    history = snapshot_chain()
    source, node = cluster.start_node(), cluster.start_node()
    submit_blocks(source, history)
    files = {
        height: source.rpc.dumptxoutset(str(tmp_path / f"{height}.dat"), rollback=height)["path"]
        for height in SNAPSHOT_HEIGHTS
    }
    submit_blocks(node, history[:5])
    wallet, descriptor = watching_every_reward(node, "old")
    (imported,) = wallet.importdescriptors([{"desc": descriptor, "timestamp": 0}])
    assert imported["success"]
    submit_headers(node, history)

    tip = 5
    for base in SNAPSHOT_HEIGHTS:
        node.rpc.loadtxoutset(files[base])
        wallet = node.wallet("old")
        assert wallet.getwalletinfo()["lastprocessedblock"]["height"] == base
        with rpc_error(GENERAL_ERROR, "in-progress assumeutxo background sync"):
            wallet.rescanblockchain(tip)
        submit_blocks(node, history[tip:base])
        wait_until(lambda: len(node.rpc.getchainstates()["chainstates"]) == 1, "the background validation")
        node.rpc.syncwithvalidationinterfacequeue()
        # The rewards of every block up to the base pay the wallet, and some of them are spent.
        payments = base + sum(height <= base for height in SPENDING_HEIGHTS)
        assert wallet.getwalletinfo()["txcount"] == payments, base
        assert node.restart().rpc.listwallets() == ["old"], base
        assert node.wallet("old").rescanblockchain() == {"start_height": 0, "stop_height": base}
        assert node.wallet("old").getwalletinfo()["txcount"] == payments, base
        tip = base

def test_a_node_ended_at_any_write_of_the_scan_of_the_blocks_under_a_snapshot_finishes_it_at_a_later_start(
    cluster, tmp_path
):
    history = snapshot_chain()
    source, node = cluster.start_node(), cluster.start_node()
    submit_blocks(source, history)
    snapshot = source.rpc.dumptxoutset(str(tmp_path / "utxo.dat"), "latest")["path"]
    submit_blocks(node, history[:5])
    old, descriptor = watching_every_reward(node, "old")
    (imported,) = old.importdescriptors([{"desc": descriptor, "timestamp": 0}])
    assert imported["success"]
    submit_headers(node, history)
    node.stop()
    template = tmp_path / "template"
    shutil.copytree(node.datadir, template)
    everything = len(history) + len(SPENDING_HEIGHTS)

    def loaded():
        shutil.rmtree(node.datadir)
        shutil.copytree(template, node.datadir)
        stops.start()
        node.rpc.loadtxoutset(snapshot)
        assert node.wallet("old").getwalletinfo()["lastprocessedblock"]["height"] == len(history)

    def validate():
        # After a stop the node has some of the blocks already.
        for block in history[5:]:
            assert node.rpc.submitblock(block.hex()) in (None, "inconclusive", "duplicate")
        wait_until(lambda: len(node.rpc.getchainstates()["chainstates"]) == 1, "the background validation")
        node.rpc.syncwithvalidationinterfacequeue()

    stops = WriteStops(node, tmp_path / "writes")
    loaded()
    total = len(stops.count(validate))
    assert node.wallet("old").getwalletinfo()["txcount"] == everything
    node.stop()
    assert total >= everything - 5, total

    starts = []
    for point in chosen(total):
        why = f"ended before change {point} of {total}"
        loaded()
        stops.stop_at(point, validate)
        # The wallet's stored best block is still below the blocks that it had not scanned: the start leaves it until
        # the node has them, or scans them.
        node.start()
        validate()
        if "old" not in node.rpc.listwallets():
            node.rpc.loadwallet("old")
        assert node.wallet("old").getwalletinfo()["txcount"] == everything, why
        # The stored best block followed the scan, so the wallet scans again only from the last block that it stored.
        rescans = re.findall(r"\[old\] Rescanning last \d+ blocks \(from block (\d+)\)", node.log())
        starts.append(int(rescans[-1]) if rescans else len(history))
        assert node.restart().rpc.listwallets() == ["old"], why
        node.stop()
    assert starts == sorted(starts) and starts[0] == 5 < starts[len(starts) // 2] < len(history), starts
