"""A wallet that was not loaded while blocks came catches up with them when it is loaded again: through compact block
filters when the node keeps them, never before its first key, and not at all when the blocks are pruned."""

import time

import pytest
from harness.indexes import wait_for_indexes
from harness.rpc import rpc_error

WALLET_ERROR = -4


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
