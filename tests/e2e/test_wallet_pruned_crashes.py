"""A pruned node whose wallet follows a reorganisation to a fork just above the pruned blocks, and which is ended at
any change of the wallet's files on the way or killed just after, starts again with that wallet, and the wallet then
shows what a copy of it rescanned over the blocks that the node still has shows.

The node writes its block index only now and then, so a kill loses the fork's blocks from it: what the wallet stored
must still lead the next start to where the two chains part, not to a block below the pruned ones.

QUORVANE_CRASH_ROUNDS sets how many changes of the reorganisation are tried (all of them with a large number).
"""

import os
import shutil

import pytest
from harness.block import build_chain, fetch_block, submit_blocks
from harness.wait import wait_until
from harness.rpc import RpcError
from harness.write_stops import WriteStops
from test_wallet_damaged_records import read_records, text, wallet_file, write_records

ROUNDS = int(os.environ.get("QUORVANE_CRASH_ROUNDS", 2))
POINTS_PER_ROUND = 4
# Above this many blocks, the chain may prune a block.
MIN_BLOCKS_TO_KEEP = 288
# High enough that the locator of the branch's tip names a block of the shared chain other than the genesis block.
CHAIN_HEIGHT = 560
BEST_BLOCK = text("bestblock_nomerkle")


def view(wallet):
    """What the wallet answers about its coins and transactions."""
    unspent = sorted((coin["txid"], coin["vout"], coin["amount"], coin["confirmations"]) for coin in
                     wallet.listunspent(0))
    transactions = sorted((entry["txid"], entry["category"], entry.get("blockhash"), entry["confirmations"],
                           entry.get("abandoned", False)) for entry in wallet.listtransactions("*", 100_000, 0, True))
    return wallet.getbalances()["mine"], unspent, transactions


def synced(node, wallet):
    return wallet.getwalletinfo()["lastprocessedblock"]["hash"] == node.rpc.getbestblockhash()


def point_sample(total, count):
    """`count` changes spread evenly over the `total` ones, the first and the last among them."""
    if count >= total:
        return list(range(1, total + 1))
    return sorted({1 + (total - 1) * number // (count - 1) for number in range(count)})


def pruned_node_and_rival(cluster):
    """A pruned node with a wallet "w" on CHAIN_HEIGHT blocks, the last pruned block's height, and a branch with more
    work that forks off 12 blocks above it."""
    node = cluster.start_node("-prune=1", "-fastprune", "-keypool=10")
    wallet = node.create_wallet("w", load_on_startup=True)
    address = wallet.getnewaddress()
    script = bytes.fromhex(wallet.getaddressinfo(address)["scriptPubKey"])
    # Every block pays the wallet, so that every block changes it, on either branch.
    node.rpc.generatetoaddress(CHAIN_HEIGHT, address)
    # Pruned as high as the node allows, so that the reorganisation is no deeper than it must be.
    last_pruned = node.rpc.pruneblockchain(CHAIN_HEIGHT - MIN_BLOCKS_TO_KEEP - 10)
    assert last_pruned > 0
    fork = fetch_block(node, node.rpc.getblockhash(last_pruned + 12))
    return node, last_pruned, fork, build_chain(fork, CHAIN_HEIGHT - fork.height + 1, script=script, tag=b"rival")


def test_a_pruned_node_ended_during_a_reorganisation_just_above_its_pruned_blocks_starts_with_its_wallet(
        cluster, tmp_path):
    node, _, _, rival = pruned_node_and_rival(cluster)
    node.stop()
    template = tmp_path / "template"
    shutil.copytree(node.datadir, template)

    def restore():
        shutil.rmtree(node.datadir)
        shutil.copytree(template, node.datadir)

    def reorganise():
        submit_blocks(node, rival)
        wait_until(lambda: synced(node, node.wallet("w")))

    def starts_again_with_the_wallet(why):
        node.start()
        wallet = node.wallet("w")
        assert node.rpc.listwallets() == ["w"], why
        wait_until(lambda: synced(node, wallet))
        # Its copy, rescanned over every block that the node still has, is the reference.
        backup = tmp_path / "copy.dat"
        backup.unlink(missing_ok=True)
        wallet.backupwallet(str(backup))
        offset = (node.chain_dir / "debug.log").stat().st_size
        node.rpc.restorewallet("copy", str(backup))
        # The records of the blocks that the node lost are placed again, and that is said once, as no error.
        assert "Error: the transaction" not in node.log(offset), why
        assert node.log(offset).count("which the chain does not have though it has") <= 1, why
        copy = node.wallet("copy")
        copy.rescanblockchain(node.rpc.getblockchaininfo()["pruneheight"])
        assert view(wallet) == view(copy), why
        node.rpc.unloadwallet("copy")
        # The wallet follows the fork when the node hears of it again.
        submit_blocks(node, rival)
        wait_until(lambda: synced(node, wallet))
        assert wallet.getwalletinfo()["lastprocessedblock"]["hash"] == rival[-1].hash, why
        node.stop()

    stops = WriteStops(node, tmp_path / "writes")
    stops.start()
    total = len(stops.count(reorganise))
    node.stop()
    assert total > len(rival), total

    for point in point_sample(total, POINTS_PER_ROUND * ROUNDS):
        restore()
        stops.start()
        stops.stop_at(point, reorganise)
        starts_again_with_the_wallet(f"ended before change {point} of {total}")

    # Killed once the wallet has followed the whole reorganisation, before the node wrote its block index.
    restore()
    node.start()
    reorganise()
    node.kill()
    starts_again_with_the_wallet("killed after the reorganisation")


def locator_entries(hashes):
    """The entries of the locator of the last of `hashes`, the chain's block hashes by height, as the node spaces
    them."""
    entries, height, step = [], len(hashes) - 1, 1
    while True:
        entries.append(hashes[height])
        if height == 0:
            return entries
        height = max(height - step, 0)
        if len(entries) > 10:
            step *= 2


def test_a_wallet_whose_stored_best_block_names_a_branch_that_a_kill_lost_loads_on_a_pruned_node(cluster):
    """Versions before this one stored the locator of the branch itself, which meets the node's chain after such a
    kill only below the pruned blocks. That locator cannot tell a fork just above the pruned blocks from one up to a
    step of it lower, so the load takes a transaction of the wallet in a kept block, or just below, for the proof that
    the wallet needs no pruned block; a wallet that has none is refused as before."""
    node, last_pruned, fork, rival = pruned_node_and_rival(cluster)
    # A wallet without a transaction, whose file says that it followed a branch parting from the node's chain 10
    # blocks below the last pruned one, as one brought from another node may: it needs blocks that the node no longer
    # has.
    node.create_wallet("v")
    node.rpc.unloadwallet("v")
    shared = [node.rpc.getblockhash(height) for height in range(fork.height + 1)]
    hashes = shared + [block.hash for block in rival]
    other_branch = shared[: last_pruned - 9] + [os.urandom(32).hex() for _ in range(len(hashes) - last_pruned + 9)]
    submit_blocks(node, rival)
    wait_until(lambda: synced(node, node.wallet("w")))
    node.kill()

    heights = locator_entries(list(range(len(hashes))))
    for name, branch in {"w": hashes, "v": other_branch}.items():
        entries = locator_entries(branch)
        path = wallet_file(node, name)
        stored = read_records(path)[BEST_BLOCK]
        write_records(path, [], {BEST_BLOCK: stored[:4] + bytes([len(entries)]) +
                                 b"".join(bytes.fromhex(entry)[::-1] for entry in entries)})
        # The locator meets the chain below the pruned blocks, at a block other than the genesis block, and the
        # lowest entry that the node lacks stands above them: the branch may part from the chain above them or below.
        first_known = next(index for index, entry in enumerate(entries) if entry in shared)
        assert 0 < heights[first_known] <= last_pruned and heights[first_known - 1] > last_pruned + 1, name
    node.start("-nowallet")
    # The kill lost the branch.
    with pytest.raises(RpcError):
        node.rpc.getblockheader(rival[0].hash)

    with pytest.raises(RpcError, match="Prune: last wallet synchronisation goes beyond pruned data"):
        node.rpc.loadwallet("v")

    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    wait_until(lambda: synced(node, wallet))
    backup = node.datadir / "copy.dat"
    wallet.backupwallet(str(backup))
    node.rpc.restorewallet("copy", str(backup))
    copy = node.wallet("copy")
    copy.rescanblockchain(node.rpc.getblockchaininfo()["pruneheight"])
    assert view(wallet) == view(copy)
    submit_blocks(node, rival)
    wait_until(lambda: synced(node, wallet))
    assert wallet.getwalletinfo()["lastprocessedblock"]["hash"] == rival[-1].hash
    node.restart()
    assert node.rpc.listwallets() == ["w"]
