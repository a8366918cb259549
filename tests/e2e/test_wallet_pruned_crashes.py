"""A pruned node whose wallet follows a reorganisation to a fork just above the pruned blocks, and which is ended at
any change of the wallet's files on the way or killed just after, starts again with that wallet, and the wallet then
shows what a copy of it rescanned over the blocks that the node still has shows.

The node writes its block index only now and then, so a kill loses the fork's blocks from it: what the wallet stored
must still lead the next start to where the two chains part, not to a block below the pruned ones. The same holds for
a single block from a peer that pays the wallet, which is ended at each of the changes that the block makes.

QUORVANE_CRASH_ROUNDS sets how many changes of the reorganisation are tried (all of them with a large number).
"""

import os
import shutil
import sqlite3

import pytest
from harness.block import build_chain, fetch_block, submit_blocks
from harness.wait import wait_until
from harness.rpc import RpcError
from harness.write_stops import WriteStops, chosen
from test_wallet_damaged_records import read_records, text, wallet_file, write_records

ROUNDS = int(os.environ.get("QUORVANE_CRASH_ROUNDS", 2))
POINTS_PER_ROUND = 4
# Above this many blocks, the chain may prune a block.
MIN_BLOCKS_TO_KEEP = 288
# High enough that the locator of the branch's tip names a block of the shared chain other than the genesis block.
CHAIN_HEIGHT = 560
BEST_BLOCK = text("bestblock_nomerkle")
# The peer's block that pays the wallet holds this many payments, each a record of its own.
PAYMENTS = 3
# A block's connection, or its disconnection with the rival's connections, with up to this many changes of the
# wallet's files is ended at each of them, else at a sample.
EVERY_CHANGE_UP_TO = 300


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


def stopped_with_template(node, tmp_path):
    """Stops `node` and keeps a copy of its data directory; returns what puts that copy back in its place."""
    node.stop()
    template = tmp_path / "template"
    shutil.copytree(node.datadir, template)

    def restore():
        shutil.rmtree(node.datadir)
        shutil.copytree(template, node.datadir)

    return restore


def test_a_pruned_node_ended_during_a_reorganisation_just_above_its_pruned_blocks_starts_with_its_wallet(
        cluster, tmp_path):
    node, _, _, rival = pruned_node_and_rival(cluster)
    restore = stopped_with_template(node, tmp_path)

    def reorganise():
        submit_blocks(node, rival)
        wait_until(lambda: synced(node, node.wallet("w")))

    def starts_again_with_the_wallet(why):
        node.start()
        wallet = node.wallet("w")
        assert node.rpc.listwallets() == ["w"], why
        wait_until(lambda: synced(node, wallet))
        equals_its_rescanned_copy(node, wallet, tmp_path, why)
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


# The changes of the longer sweep are dealt out between two parts, which run side by side.
@pytest.mark.parametrize("leaves, part, parts", [(False, 0, 1), (True, 0, 2), (True, 1, 2)],
                         ids=["connected", "then-left-1-of-2", "then-left-2-of-2"])
def test_a_pruned_node_ended_at_any_change_of_its_wallet_for_a_block_from_a_peer_starts_with_that_wallet(
        cluster, tmp_path, leaves, part, parts):
    """A peer's block pays the wallet of a pruned node several times, its coinbase among them, and the node ends at one
    of the wallet's changes that the block makes, or, once the wallet has followed the block, at one of those that a
    longer rival then makes by leaving it, before the node has written its block index: the next start knows the
    blocks up to the one before, as the wallet's best block stored before the block does. What the wallet stored of the
    block must then neither read as damage, which would ask for a rescan of every block, nor make the pruned node
    refuse the wallet: the block's records go with the best block that names it, or that names the block below it
    once they are out of the block."""
    peer = cluster.start_node()
    payer = peer.create_wallet("payer")
    peer.rpc.generatetoaddress(CHAIN_HEIGHT, payer.getnewaddress())
    node = cluster.start_node("-prune=1", "-fastprune", "-keypool=10")
    wallet = node.create_wallet("w", load_on_startup=True)
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    assert node.rpc.pruneblockchain(CHAIN_HEIGHT - MIN_BLOCKS_TO_KEEP - 10) > 0
    addresses = [wallet.getnewaddress() for _ in range(PAYMENTS + 1)]
    # The stop writes the node's block index and the wallet's best block at the tip before the paying block.
    restore = stopped_with_template(node, tmp_path)
    for address in addresses[1:]:
        payer.sendtoaddress(address, 1, fee_rate=10)
    rival = build_chain(fetch_block(peer, peer.rpc.getbestblockhash()), 2, tag=b"rival")
    paying = peer.rpc.generatetoaddress(1, addresses[0])[0]
    assert len(peer.rpc.getblock(paying)["tx"]) == PAYMENTS + 1

    def follow():
        cluster.connect(node, peer)
        wait_until(lambda: node.rpc.getbestblockhash() == paying and synced(node, node.wallet("w")))

    def leave():
        # The peer keeps the paying block as its tip, for the next start to take from it again.
        cluster.disconnect(node, peer)
        submit_blocks(node, rival)
        wait_until(lambda: node.rpc.getbestblockhash() == rival[-1].hash and synced(node, node.wallet("w")))

    before, counted = (follow, leave) if leaves else ((lambda: None), follow)
    stops = WriteStops(node, tmp_path / "writes")
    stops.start()
    before()
    total = len(stops.count(counted))
    node.stop()
    assert total >= PAYMENTS, total

    def starts_with_the_wallet():
        """What is wrong with the next start and its wallet, or None."""
        offset = (node.chain_dir / "debug.log").stat().st_size
        try:
            node.start()
        except AssertionError:
            node.wait_for_exit()
            return f"the start failed: {node.stderr().strip()}"
        said = [line for line in node.log(offset).splitlines()
                if any(text in line for text in ("Error reading", "Rescanning wallet", "Prune: last wallet"))]
        if said:
            node.stop()
            return f"the start said: {said}"
        # The node lost the paying block with its unwritten index, else the wallet's records would name a known block.
        assert node.rpc.getblockcount() == CHAIN_HEIGHT, "the node wrote its block index with the paying block"
        if node.rpc.listwallets() != ["w"]:
            node.stop()
            return "the start went on without the wallet"
        before()
        counted()
        equals_its_rescanned_copy(node, node.wallet("w"), tmp_path, "after the start")
        node.stop()
        return None

    # Each change is tried, so that the failure shows which of them lie between the records' and the best block's.
    failures = {}
    points = list(range(1, total + 1) if total <= EVERY_CHANGE_UP_TO else chosen(total))
    for point in points[part::parts]:
        restore()
        stops.start()
        before()
        change = stops.stop_at(point, counted)
        if failure := starts_with_the_wallet():
            failures[point] = f"before change {point} ({change.kind} {os.path.basename(change.path)}): {failure}"
    assert not failures, f"{len(failures)} of the {total} stops failed, at changes {spans(failures)}; " + " ... ".join(
        failures[point] for point in (min(failures), max(failures)))


def spans(points):
    """The numbers of `points` as runs of consecutive ones, "3-7, 9"."""
    runs = []
    for point in sorted(points):
        if runs and runs[-1][1] == point - 1:
            runs[-1][1] = point
        else:
            runs.append([point, point])
    return ", ".join(f"{first}-{last}" if first < last else f"{first}" for first, last in runs)


def equals_its_rescanned_copy(node, wallet, tmp_path, why, passphrase=None):
    """Compares the wallet with a copy of it rescanned over every block that the node still has; an encrypted copy is
    unlocked with `passphrase` for the scan."""
    backup = tmp_path / "copy.dat"
    backup.unlink(missing_ok=True)
    wallet.backupwallet(str(backup))
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.rpc.restorewallet("copy", str(backup))
    # The records of the blocks that the node lost are placed again, and that is said once, as no error.
    assert "Error: the transaction" not in node.log(offset), why
    assert node.log(offset).count("which the chain does not have though it has") <= 1, why
    copy = node.wallet("copy")
    if passphrase and "unlocked_until" in copy.getwalletinfo():
        copy.walletpassphrase(passphrase, 100_000)
    copy.rescanblockchain(node.rpc.getblockchaininfo().get("pruneheight", 0))
    # The copy's load hands the wallet's own payments to the mempool again, as after a reindex, when the mempool may
    # hold none of them; the wallet hears of that through its queue of events, which must be through first.
    node.rpc.syncwithvalidationinterfacequeue()
    assert view(wallet) == view(copy), why
    node.rpc.unloadwallet("copy")
    shutil.rmtree(node.chain_dir / "wallets" / "copy")


def paid_script(wallet):
    """The output script of an address of the wallet's."""
    return bytes.fromhex(wallet.getaddressinfo(wallet.getnewaddress())["scriptPubKey"])


def pruned_after_paying_its_wallet(cluster):
    """A pruned node whose wallet "w" every one of CHAIN_HEIGHT blocks paid, the blocks as they were before the node
    pruned as much as it may, and the last pruned block's height."""
    node = cluster.start_node("-prune=1", "-fastprune", "-keypool=10")
    wallet = node.create_wallet("w", load_on_startup=True)
    node.rpc.generatetoaddress(CHAIN_HEIGHT, wallet.getnewaddress())
    chain = [fetch_block(node, node.rpc.getblockhash(height)) for height in range(CHAIN_HEIGHT + 1)]
    return node, wallet, chain, node.rpc.pruneblockchain(CHAIN_HEIGHT - MIN_BLOCKS_TO_KEEP - 10)


@pytest.mark.parametrize("offset", [-1, 0, 1], ids=["one-below", "at", "one-above"])
def test_a_pruned_node_killed_after_a_fork_at_its_last_pruned_block_starts_with_its_wallet(cluster, tmp_path, offset):
    """The two chains share the fork block, which the wallet has seen: catching up from it needs only the blocks above
    it, which the node keeps, though the fork block itself is pruned. A fork one block lower is one that the node
    cannot follow, and one block higher the first whose shared block it still has."""
    node, wallet, chain, last_pruned = pruned_after_paying_its_wallet(cluster)
    assert node.rpc.getblockchaininfo()["pruneheight"] == last_pruned + 1
    fork = chain[last_pruned + offset]
    rival = build_chain(fork, CHAIN_HEIGHT - fork.height + 1, script=paid_script(wallet), tag=b"rival")
    submit_blocks(node, rival)
    followed = rival[-1].hash if offset >= 0 else chain[-1].hash
    wait_until(lambda: node.rpc.getbestblockhash() == followed and synced(node, wallet))
    node.kill()

    node.start()
    assert node.rpc.listwallets() == ["w"]
    wallet = node.wallet("w")
    wait_until(lambda: synced(node, wallet))
    equals_its_rescanned_copy(node, wallet, tmp_path, f"fork at {offset} from the last pruned block")
    # The wallet follows the fork when the node hears of it again.
    submit_blocks(node, rival)
    wait_until(lambda: node.rpc.getbestblockhash() == followed and synced(node, wallet))
    equals_its_rescanned_copy(node, wallet, tmp_path, f"fork at {offset} from the last pruned block, followed again")
    node.restart()
    assert node.rpc.listwallets() == ["w"]


@pytest.mark.parametrize("pruned", [True, False], ids=["pruned", "unpruned"])
def test_a_wallet_whose_branch_parts_from_the_chain_far_below_its_best_block_catches_up_from_where_they_part(
        cluster, tmp_path, pruned):
    """The wallet is unloaded at the tip, and the node then follows a branch that parts from its chain 12 blocks above
    the pruned ones, far enough below the wallet's best block that its stored locator names no block between the two:
    the first entry that the node's chain holds lies among the pruned blocks. The wallet has seen every block of its
    chain up to its best block, those under the parting among them, so catching up needs only the branch's blocks,
    each of which pays the wallet."""
    if pruned:
        node, last_pruned, fork, rival = pruned_node_and_rival(cluster)
    else:
        node = cluster.start_node("-keypool=10")
        wallet = node.create_wallet("w", load_on_startup=True)
        address = wallet.getnewaddress()
        script = bytes.fromhex(wallet.getaddressinfo(address)["scriptPubKey"])
        node.rpc.generatetoaddress(CHAIN_HEIGHT, address)
        fork = fetch_block(node, node.rpc.getblockhash(148))
        rival = build_chain(fork, CHAIN_HEIGHT - fork.height + 1, script=script, tag=b"rival")
    node.rpc.unloadwallet("w")
    submit_blocks(node, rival)
    wait_until(lambda: node.rpc.getbestblockhash() == rival[-1].hash)

    offset = (node.chain_dir / "debug.log").stat().st_size
    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    wait_until(lambda: synced(node, wallet))
    # The catching up starts at the block where the two chains part, not at the locator's lower entry.
    scans = [line.split("] ")[-1] for line in node.log(offset).splitlines() if "Rescanning last" in line]
    assert scans == [f"Rescanning last {len(rival)} blocks (from block {fork.height})..."], scans
    assert sorted(entry["confirmations"] for entry in wallet.listtransactions("*", 100_000)
                  if entry["confirmations"] > 0) == list(range(1, CHAIN_HEIGHT + 2))
    if pruned:
        equals_its_rescanned_copy(node, wallet, tmp_path, "after a branch that parts far below the best block")
    node.restart()
    assert node.rpc.listwallets() == ["w"]


@pytest.mark.parametrize("offset", [0, 2, 30], ids=["at", "two-above", "thirty-above"])
def test_a_wallet_whose_best_block_lies_on_a_branch_that_the_node_left_above_its_pruned_blocks_loads(
    cluster, tmp_path, offset
):
    """The wallet's locator thins out with depth, so that the first of its blocks on the node's new chain may lie far
    below where the branches part, below the pruned blocks; the node knows the wallet's best block, and with it the
    block where the wallet's branch leaves its chain, which the wallet has seen."""
    node, wallet, chain, last_pruned = pruned_after_paying_its_wallet(cluster)
    fork = chain[last_pruned + offset]
    rival = build_chain(fork, CHAIN_HEIGHT - fork.height + 1, script=paid_script(wallet), tag=b"rival")
    wait_until(lambda: synced(node, wallet))
    node.rpc.unloadwallet("w")
    submit_blocks(node, rival)
    wait_until(lambda: node.rpc.getbestblockhash() == rival[-1].hash)

    node.rpc.loadwallet("w")
    wait_until(lambda: synced(node, wallet))
    equals_its_rescanned_copy(node, wallet, tmp_path, f"branch left {offset} above the last pruned block")
    node.restart()
    assert node.rpc.listwallets() == ["w"]
    wallet = node.wallet("w")
    wait_until(lambda: synced(node, wallet))
    equals_its_rescanned_copy(node, wallet, tmp_path, f"branch left {offset} above the last pruned block, restarted")


def test_records_of_blocks_that_a_kill_lost_above_the_tip_that_the_node_kept_ask_no_pruned_block_at_later_starts(
        cluster, tmp_path):
    """The node is killed once the wallet has followed blocks on top of the chain that the node last wrote: it starts
    at that chain's tip, where the wallet's chain parts from it, and the wallet has nothing to catch up. Its records of
    the lost blocks are out of the chain from then on, as after a disconnection, so that a later start, once the
    wallet has stored a best block that the node keeps, does not take them for damaged and ask for a rescan of every
    block, which a pruned node cannot make."""
    node = cluster.start_node("-prune=1", "-fastprune", "-keypool=10")
    wallet = node.create_wallet("w", load_on_startup=True)
    address = wallet.getnewaddress()
    node.rpc.generatetoaddress(CHAIN_HEIGHT, address)
    assert node.rpc.pruneblockchain(CHAIN_HEIGHT - MIN_BLOCKS_TO_KEEP - 10) > 0
    # The stop writes the block index, which the node then leaves unwritten for a few blocks.
    node.restart()
    wallet = node.wallet("w")
    lost = [fetch_block(node, block_hash) for block_hash in node.rpc.generatetoaddress(5, address)]
    wait_until(lambda: synced(node, wallet))
    node.kill()

    node.start()
    assert node.rpc.getblockcount() == CHAIN_HEIGHT
    assert node.rpc.listwallets() == ["w"]
    wallet = node.wallet("w")
    # A block that pays the wallet, other than the lost one at its height, makes it store that block, which the node
    # has, as its best one.
    node.rpc.generatetoaddress(1, wallet.getnewaddress())
    wait_until(lambda: synced(node, wallet))
    for stop in (node.restart, lambda: (node.kill(), node.start())):
        stop()
        assert node.rpc.listwallets() == ["w"]
        wallet = node.wallet("w")
        wait_until(lambda: synced(node, wallet))
        equals_its_rescanned_copy(node, wallet, tmp_path, "after the best block moved onto the node's chain")

    # The lost blocks come back, with more work, and confirm their records again.
    submit_blocks(node, lost)
    wait_until(lambda: node.rpc.getbestblockhash() == lost[-1].hash and synced(node, wallet))
    assert sorted(entry["confirmations"] for entry in wallet.listtransactions("*", 100_000)
                  if not entry.get("abandoned")) == list(range(1, CHAIN_HEIGHT + 6))
    equals_its_rescanned_copy(node, wallet, tmp_path, "after the lost blocks came back")
    node.restart()
    assert node.rpc.listwallets() == ["w"]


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


def unknown_block(block_hash):
    """The start of the refusal of a wallet whose best block the node does not know."""
    return f"The wallet last synchronised with block {block_hash}, which this node does not know"


def test_a_wallet_whose_stored_best_block_names_a_branch_that_a_kill_lost_waits_for_the_node_to_get_it_back(
        cluster, tmp_path):
    """Versions before this one stored the locator of the branch itself, which meets the node's chain after such a
    kill only below the pruned blocks, and cannot tell a fork just above them from one up to a step of it lower. The
    coinbases of "w" in the blocks that the two chains share tell where they part, above the pruned blocks: "w" loads
    at once, and follows the branch when the peer gives it back. "v", without a transaction, has nothing to tell
    where its chain parts, and its best block is one that the node does not know, not one that it pruned: the start
    goes on without it, with a warning that says so, and a wallet whose block never comes keeps waiting."""
    node, last_pruned, fork, rival = pruned_node_and_rival(cluster)
    # A wallet without a transaction, whose file says that it followed a branch parting from the node's chain 10
    # blocks below the last pruned one, as one brought from another node may.
    node.create_wallet("v", load_on_startup=True)
    shared = [node.rpc.getblockhash(height) for height in range(fork.height + 1)]
    hashes = shared + [block.hash for block in rival]
    other_branch = shared[: last_pruned - 9] + [os.urandom(32).hex() for _ in range(len(hashes) - last_pruned + 9)]
    submit_blocks(node, rival)
    wait_until(lambda: synced(node, node.wallet("w")))
    node.kill()

    heights = locator_entries(list(range(len(hashes))))
    for name, branch in {"w": hashes, "v": other_branch}.items():
        write_branch_locator(wallet_file(node, name), branch)
        # The locator meets the chain below the pruned blocks, at a block other than the genesis block, and the
        # lowest entry that the node lacks stands above them: the branch may part from the chain above them or below.
        entries = locator_entries(branch)
        first_known = next(index for index, entry in enumerate(entries) if entry in shared)
        assert 0 < heights[first_known] <= last_pruned and heights[first_known - 1] > last_pruned + 1, name
    stored = read_records(wallet_file(node, "v"))
    waiting = unknown_block(other_branch[-1])
    with node.expect_log(waiting):
        node.start()
    assert node.rpc.listwallets() == ["w"]
    # The kill lost the branch.
    with pytest.raises(RpcError):
        node.rpc.getblockheader(rival[0].hash)
    wallet = node.wallet("w")
    equals_its_rescanned_copy(node, wallet, tmp_path, "on the chain that the node kept")
    with pytest.raises(RpcError, match=waiting):
        node.rpc.loadwallet("v")
    assert read_records(wallet_file(node, "v")) == stored

    # The peer gives back the blocks that the kill made the node forget.
    submit_blocks(node, rival)
    wait_until(lambda: synced(node, wallet))
    assert wallet.getwalletinfo()["lastprocessedblock"]["hash"] == rival[-1].hash
    equals_its_rescanned_copy(node, wallet, tmp_path, "once the node has the wallet's best block again")
    with pytest.raises(RpcError, match=waiting):
        node.rpc.loadwallet("v")
    with node.expect_log(waiting):
        node.restart()
    assert node.rpc.listwallets() == ["w"]


def write_branch_locator(path, branch):
    """Stores in the wallet file at `path` the locator of the last of `branch`'s block hashes, as earlier versions
    stored the best block."""
    entries = locator_entries(branch)
    # The file of a node that was killed may hold a transaction's journal, which only a connection that may write
    # can roll back before it reads.
    with sqlite3.connect(path) as db:
        [(stored,)] = db.execute("SELECT value FROM main WHERE key = ?", (BEST_BLOCK,)).fetchall()
    db.close()
    write_records(path, [], {BEST_BLOCK: stored[:4] + bytes([len(entries)]) +
                             b"".join(bytes.fromhex(entry)[::-1] for entry in entries)})


def test_a_wallet_that_followed_a_branch_below_the_pruned_blocks_after_a_record_above_them_went_stale_is_refused(
        cluster):
    """A payment whose block a node had left while the wallet was away is stored as in none by the load there, as the
    block's disconnection would have stored it: back on the pruned node's chain, the record would tell a parting of
    the wallet's own chain and the node's above the true one. Here the wallet went on to follow a branch parting
    below the pruned blocks, which gave up the coinbases above that parting, and the load must refuse it; so too with
    the file that earlier versions left, which kept the payment naming its block, since the node's chain holds the
    coins of those coinbases in blocks that are gone."""
    pruned = cluster.start_node("-prune=1", "-fastprune", "-keypool=10")
    wallet = pruned.create_wallet("w")
    address = wallet.getnewaddress()
    pruned.rpc.generatetoaddress(200, address)
    # A payment above the pruned blocks, in a block that then leaves the other node's chain.
    payment = wallet.sendtoaddress(wallet.getnewaddress(), 1, fee_rate=10)
    payment_key = text("tx") + bytes.fromhex(payment)[::-1]
    pruned.rpc.generatetoaddress(CHAIN_HEIGHT - 200, address)
    chain = [fetch_block(pruned, pruned.rpc.getblockhash(height)) for height in range(CHAIN_HEIGHT + 1)]
    last_pruned = pruned.rpc.pruneblockchain(CHAIN_HEIGHT - MIN_BLOCKS_TO_KEEP - 10)
    lowest_kept = pruned.rpc.getblockchaininfo()["pruneheight"]
    assert last_pruned > 20
    pruned.rpc.unloadwallet("w")
    path = wallet_file(pruned, "w")
    placed = read_records(path)[payment_key]

    # Not offered to the other node's mempool, the payment keeps the block that its record names.
    other = cluster.start_node("-walletbroadcast=0")
    # The other node has the blocks up to where it leaves the chain, and only the headers of those above.
    submit_blocks(other, chain[1:lowest_kept + 6])
    for block in chain[lowest_kept + 6:]:
        other.rpc.submitheader(block.header().hex())
    # The other node leaves the chain above the pruned blocks while the wallet is away, and loads it there.
    upper = build_chain(chain[lowest_kept + 5], CHAIN_HEIGHT - lowest_kept - 4, tag=b"upper")
    submit_blocks(other, upper)
    assert other.rpc.getbestblockhash() == upper[-1].hash
    moved = wallet_file(other, "w")
    moved.parent.mkdir(parents=True)
    shutil.copy(path, moved)
    other.rpc.loadwallet("w")
    wait_until(lambda: synced(other, other.wallet("w")))
    assert other.wallet("w").gettransaction(payment)["confirmations"] == 0
    # Then it follows a branch parting below the pruned blocks.
    lower_fork = last_pruned - 10
    lower = build_chain(chain[lower_fork], upper[-1].height - lower_fork + 1, tag=b"lower")
    submit_blocks(other, lower)
    assert other.rpc.getbestblockhash() == lower[-1].hash
    wait_until(lambda: synced(other, other.wallet("w")))
    given_up = [entry for entry in other.wallet("w").listtransactions("*", 100_000, 0, True)
                if entry.get("abandoned")]
    assert given_up
    other.rpc.unloadwallet("w")
    block = bytes.fromhex(chain[201].hash)[::-1]
    assert block in placed and block not in read_records(moved)[payment_key]

    # The best block of that branch, as earlier versions stored it.
    write_branch_locator(moved, [block.hash for block in chain[: lower_fork + 1]] + [block.hash for block in lower])
    shutil.copy(moved, path)
    # The pruned node does not know the lower branch yet.
    with pytest.raises(RpcError, match=unknown_block(lower[-1].hash)):
        pruned.rpc.loadwallet("w")
    # Nor with the payment naming its block, as earlier versions left it: the coinbases that the wallet gave up are in
    # the node's chain, in blocks that are gone.
    write_records(path, [], {payment_key: placed})
    with pytest.raises(RpcError, match=unknown_block(lower[-1].hash)):
        pruned.rpc.loadwallet("w")
    # Once it does, it knows where the wallet's chain parts from its own. The payment's block is on the pruned node's
    # chain, above its pruned blocks, but the wallet gave up the coinbases of the blocks between the lower branch's
    # parting and the lowest block kept: it needs blocks that are gone.
    for block in lower:
        pruned.rpc.submitheader(block.header().hex())
    with pytest.raises(RpcError, match="Prune: last wallet synchronisation goes beyond pruned data"):
        pruned.rpc.loadwallet("w")


def entry_of(wallet, txid):
    """The wallet's list entry of `txid`, the payment's own where it pays the wallet too."""
    return next(entry for entry in wallet.listtransactions("*", 100_000, 0, True) if entry["txid"] == txid)


@pytest.mark.parametrize("prune", [False, True], ids=["unpruned", "pruned"])
def test_a_coinbase_that_a_disconnection_the_node_did_not_write_gave_up_is_confirmed_again_after_a_kill(
        cluster, tmp_path, prune):
    """The node disconnects its tip, whose coinbase pays the wallet, by `invalidateblock` or for a peer's longer
    branch, and ends at a change of the wallet's files on the way, or is killed once the wallet has followed, before
    it writes that disconnection: the next start has the block in its chain again. The wallet gave up the coinbase,
    which is not the user's decision: it is confirmed again, as in a copy of the wallet rescanned, while a payment
    that the user abandoned stays abandoned."""
    options = ("-prune=1", "-fastprune") if prune else ()
    node = cluster.start_node(*options, "-keypool=10", "-walletbroadcast=0")
    wallet = node.create_wallet("w", load_on_startup=True)
    address = wallet.getnewaddress()
    script = bytes.fromhex(wallet.getaddressinfo(address)["scriptPubKey"])
    height = CHAIN_HEIGHT if prune else 120
    node.rpc.generatetoaddress(height, address)
    if prune:
        assert node.rpc.pruneblockchain(CHAIN_HEIGHT - MIN_BLOCKS_TO_KEEP - 10) > 0
    # Never offered to the mempool, the payment is one that the user may abandon.
    abandoned = wallet.sendtoaddress(wallet.getnewaddress(), 1, fee_rate=10)
    wallet.abandontransaction(abandoned)
    tip = node.rpc.getbestblockhash()
    coinbase = node.rpc.getblock(tip)["tx"][0]
    rival = build_chain(fetch_block(node, node.rpc.getblockhash(height - 1)), 2, tag=b"rival")
    # The stop writes the node's files with the tip that pays the wallet.
    restore = stopped_with_template(node, tmp_path)

    def invalidate():
        node.rpc.invalidateblock(tip)
        wait_until(lambda: synced(node, node.wallet("w")))

    def reorganise():
        submit_blocks(node, rival)
        wait_until(lambda: synced(node, node.wallet("w")) and node.rpc.getbestblockhash() == rival[-1].hash)

    def agrees_with_the_chain(why):
        node.start()
        assert node.rpc.getbestblockhash() == tip, why
        assert node.rpc.listwallets() == ["w"], why
        wallet = node.wallet("w")
        wait_until(lambda: synced(node, wallet))
        found = entry_of(wallet, coinbase)
        assert (found["category"], found["confirmations"], found["abandoned"]) == ("immature", 1, False), why
        assert entry_of(wallet, abandoned)["abandoned"], why
        equals_its_rescanned_copy(node, wallet, tmp_path, why)
        node.stop()

    stops = WriteStops(node, tmp_path / "writes")
    for name, disconnect in (("invalidateblock", invalidate), ("reorganisation", reorganise)):
        restore()
        stops.start()
        total = len(stops.count(disconnect))
        node.stop()
        assert total > 0, name
        # The best block below the tip reaches the file with the records of the disconnection, in one transaction.
        for point in chosen(total):
            restore()
            stops.start()
            stops.stop_at(point, disconnect)
            agrees_with_the_chain(f"{name} ended before change {point} of {total}")
        restore()
        node.start()
        disconnect()
        node.kill()
        agrees_with_the_chain(f"killed after the {name}")
