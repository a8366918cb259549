"""A pruned node whose wallet follows a reorganisation to a fork just above the pruned blocks, and which is ended at
any change of the wallet's files on the way or killed just after, starts again with that wallet, and the wallet then
shows what a copy of it rescanned over the blocks that the node still has shows.

The node writes its block index only now and then, so a kill loses the fork's blocks from it: what the wallet stored
must still lead the next start to where the two chains part, not to a block below the pruned ones.

QUORVANE_CRASH_ROUNDS sets how many changes of the reorganisation are tried (all of them with a large number).
"""

import os
import shutil

from harness.block import build_chain, fetch_block, submit_blocks
from harness.wait import wait_until
from harness.write_stops import WriteStops

ROUNDS = int(os.environ.get("QUORVANE_CRASH_ROUNDS", 2))
POINTS_PER_ROUND = 4
# Above this many blocks, the chain may prune a block.
MIN_BLOCKS_TO_KEEP = 288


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


def test_a_pruned_node_ended_during_a_reorganisation_just_above_its_pruned_blocks_starts_with_its_wallet(
        cluster, tmp_path):
    node = cluster.start_node("-prune=1", "-fastprune", "-keypool=10")
    wallet = node.create_wallet("w", load_on_startup=True)
    address = wallet.getnewaddress()
    script = bytes.fromhex(wallet.getaddressinfo(address)["scriptPubKey"])
    # Every block pays the wallet, so that every block changes it, on either branch.
    node.rpc.generatetoaddress(700, address)
    last_pruned = node.rpc.pruneblockchain(700 - MIN_BLOCKS_TO_KEEP - 100)
    assert last_pruned > 0
    fork = fetch_block(node, node.rpc.getblockhash(last_pruned + 12))
    rival = build_chain(fork, 700 - fork.height + 1, script=script, tag=b"rival")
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
