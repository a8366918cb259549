"""A pruned node reindexed takes its chain again from its peers, and no longer knows the blocks of a branch that it
left before. A wallet whose records name such blocks, whether it was unloaded as the node left the branch, loaded
throughout, or restored from a backup taken after the reindex, loads and holds those records in no block, as a
disconnected block would have left them: none of them is damage, and no rescan over the pruned blocks is asked for."""

import shutil

import pytest

from harness.block import COINBASE_MATURITY, fetch_block, submit_blocks
from harness.rpc import RpcError, rpc_error
from harness.script import OP_RETURN
from harness.transaction import Transaction, TxOut
from harness.wait import wait_until
from harness.wallet import reindexed_with_wallet, spent_on
from test_wallet_damaged_records import read_records, text, wallet_file, write_records
from test_wallet_pruned_crashes import BEST_BLOCK, view

# The blocks that pay the wallet, the height where the reference's rival branch forks off, and how far the node prunes.
PAID, FORK, PRUNE_TO = 600, 580, 300


def twin_of(node, wallet):
    """Makes "twin", a wallet that the start loads and that holds the keys of `wallet`."""
    twin = node.create_wallet("twin", blank=True, load_on_startup=True)
    imported = twin.importdescriptors([
        {key: entry[key] for key in ("desc", "active", "internal", "range", "next_index") if key in entry}
        | {"timestamp": "now"} for entry in wallet.listdescriptors(True)["descriptors"]])
    assert all(entry["success"] for entry in imported), imported


def test_wallets_with_records_of_a_branch_that_a_pruned_reindex_forgot_load(cluster, tmp_path):
    """Wallet "w" is unloaded before its node follows the reference to a rival branch, and loads again as the reindex
    starts; "twin", which holds the same keys, is loaded throughout. Both load at the start after, and so does a copy
    of "w" restored from its backup: each shows what the twin shows, with the coinbases of the branch left given up."""
    node = cluster.start_node("-prune=1", "-fastprune")
    reference = cluster.start_node()
    wallet = node.create_wallet("w", load_on_startup=True)
    twin_of(node, wallet)
    cluster.connect(node, reference)
    # A pruned node serves only its last blocks: the reference mines them.
    reference.rpc.generatetoaddress(PAID, wallet.getnewaddress())
    cluster.sync_blocks(node, reference)
    node.rpc.unloadwallet("w")
    cluster.disconnect(node, reference)
    reference.rpc.invalidateblock(reference.rpc.getblockhash(FORK + 1))
    reference.mine(PAID - FORK + 5)
    cluster.connect(node, reference)
    cluster.sync_blocks(node, reference)
    assert node.rpc.pruneblockchain(PRUNE_TO) > 0

    offset = (node.chain_dir / "debug.log").stat().st_size
    node.restart("-reindex")
    cluster.connect(node, reference)
    cluster.sync_blocks(node, reference)
    assert node.rpc.pruneblockchain(PRUNE_TO) > 0
    backup = tmp_path / "w.backup"
    node.wallet("w").backupwallet(str(backup))
    assert node.rpc.restorewallet("restored", str(backup)) == {"name": "restored"}
    node.restart()
    log = node.log(offset)
    assert "Rescanning wallet" not in log and "goes beyond pruned data" not in log
    assert "which the chain does not have" not in log
    expected = view(node.wallet("twin"))
    _, _, transactions = expected
    assert len(transactions) == PAID
    assert sum(abandoned for *_, abandoned in transactions) == PAID - FORK
    assert view(node.wallet("w")) == expected
    node.rpc.loadwallet("restored")
    assert view(node.wallet("restored")) == expected


def test_a_wallet_loaded_as_a_reindex_starts_shows_the_same_once_the_blocks_are_read_again(cluster):
    """A node that is not pruned reads its blocks again from its files: the records that the wallet kept as in none as
    the reindex started, a spent coinbase, a payment and the change among them, are placed again as their blocks come,
    and a start after has nothing to keep."""
    node = cluster.start_node()
    wallet = node.create_wallet("w", load_on_startup=True)
    node.rpc.generatetoaddress(110, wallet.getnewaddress())
    wallet.sendtoaddress(node.create_wallet("other").getnewaddress(), 10, fee_rate=5)
    node.mine()
    node.rpc.syncwithvalidationinterfacequeue()
    seen = view(wallet)

    offset = (node.chain_dir / "debug.log").stat().st_size
    node.restart("-reindex")
    wait_until(lambda: node.rpc.getblockcount() == 111 and "Reindexing finished" in node.log(offset))
    node.rpc.syncwithvalidationinterfacequeue()
    assert "holds no block yet: 111 transactions" in node.log(offset)
    assert view(node.wallet("w")) == seen
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.restart()
    assert "kept as in none" not in node.log(offset)
    assert view(node.wallet("w")) == seen


@pytest.mark.parametrize("option", ["-reindex", "-reindex-chainstate"])
def test_a_payment_that_the_user_gave_up_stays_given_up_through_a_reindex(cluster, option):
    """A wallet loaded as a reindex starts keeps as in none the records whose blocks the node has yet to read again:
    a payment that the user abandoned stays abandoned through it, and after the plain start that follows, while the
    coinbases and the payment that blocks hold are placed again."""
    node = cluster.start_node("-walletbroadcast=0")
    wallet = node.create_wallet("w", load_on_startup=True)
    node.rpc.generatetoaddress(110, wallet.getnewaddress())
    paid = wallet.sendtoaddress(node.create_wallet("other").getnewaddress(), 10, fee_rate=5)
    node.rpc.sendrawtransaction(wallet.gettransaction(paid)["hex"])
    node.mine()
    stuck = wallet.sendtoaddress(wallet.getnewaddress(), 5, fee_rate=5)
    wallet.abandontransaction(stuck)
    node.rpc.syncwithvalidationinterfacequeue()
    seen = view(wallet)
    assert all(detail["abandoned"] for detail in wallet.gettransaction(stuck)["details"])

    offset = (node.chain_dir / "debug.log").stat().st_size
    node.restart(option, "-walletbroadcast=0")
    read_again = option == "-reindex-chainstate" or "Reindexing finished" in node.log(offset)
    wait_until(lambda: node.rpc.getblockcount() == 111 and read_again)
    node.rpc.syncwithvalidationinterfacequeue()
    assert view(node.wallet("w")) == seen
    node.restart("-walletbroadcast=0")
    assert view(node.wallet("w")) == seen
    assert all(detail["abandoned"] for detail in node.wallet("w").gettransaction(stuck)["details"])


# Where a rival forks off so far below the wallet's best block that the entries of its stored locator, which thin out
# below the first few, meet the node's chain only below the pruned blocks, though the rival parts above them.
DEEP_FORK = 320


# In a wallet paid by payments, the height of the block that the reference pads, which fills a block file of its own:
# the node prunes the blocks up to it and keeps those above.
PADDED = 250


def padded_block(node, transactions=()):
    """Mines on `node` a block with `transactions`, whose coinbase is padded beyond the size of a block file."""
    block = fetch_block(node).child(transactions=transactions)
    block.transactions[0].outputs += [TxOut(0, OP_RETURN + bytes(9000)) for _ in range(8)]
    submit_blocks(node, [block.seal()])


def missed_a_pruned_reindex(cluster, tmp_path, fork, payments=False, conflicted=False):
    """Wallet "w", paid in each of PAID blocks by its coinbase or, with `payments`, by a payment in each block from the
    first one whose coinbase its payer can spend, is unloaded and kept out of the start-up list, with a backup and a
    copy "copy" of its file; the node follows a rival forking at `fork`, prunes, is reindexed, syncs with the rival
    and prunes again, to PRUNE_TO or, with `payments`, to the PADDED block. "twin", with the same keys, is loaded
    throughout. With `conflicted`, the block above the PAID ones holds a payment of "w" from a coin that it got below
    `fork`, and the rival's first block another payment of that coin, signed by "w" too. Gives the node, the
    reference, the backup and the height of the highest entry of the file's locator that the node knows."""
    node = cluster.start_node("-prune=1", "-fastprune")
    reference = cluster.start_node()
    wallet = node.create_wallet("w")
    twin_of(node, wallet)
    cluster.connect(node, reference)
    if payments:
        payer = reference.create_wallet("payer")
        reference.rpc.generatetoaddress(COINBASE_MATURITY + 1, payer.getnewaddress())
        address = wallet.getnewaddress()
        while reference.rpc.getblockcount() < PAID:
            paid = payer.sendtoaddress(address, 1, fee_rate=5)
            if reference.rpc.getblockcount() + 1 == PADDED:
                padded_block(reference, [Transaction.from_hex(reference.rpc.getrawtransaction(paid))])
            else:
                reference.mine()
    else:
        # A pruned node serves only its last blocks: the reference mines them.
        reference.rpc.generatetoaddress(PAID, wallet.getnewaddress())
    cluster.sync_blocks(node, reference)
    conflict = None
    if conflicted:
        (coin,) = [coin for coin in wallet.listunspent() if coin["confirmations"] == PAID - fork + 11]
        spent = [{"txid": coin["txid"], "vout": coin["vout"]}]
        signed = [wallet.signrawtransactionwithwallet(wallet.createrawtransaction(
            spent, [{payer.getnewaddress(): round(float(coin["amount"]) - fee, 8)}]))["hex"] for fee in (0.001, 0.002)]
        payment, conflict = signed
        reference.rpc.sendrawtransaction(payment)
        reference.mine()
        cluster.sync_blocks(node, reference)
    node.rpc.syncwithvalidationinterfacequeue()
    backup = tmp_path / "w.backup"
    wallet.backupwallet(str(backup))
    node.rpc.unloadwallet("w", False)
    shutil.copytree(wallet_file(node, "w").parent, wallet_file(node, "copy").parent)
    cluster.disconnect(node, reference)
    reference.rpc.invalidateblock(reference.rpc.getblockhash(fork + 1))
    if fork + 1 == PADDED:
        padded_block(reference)
    if conflict:
        submit_blocks(reference, [fetch_block(reference).child(transactions=[Transaction.from_hex(conflict)]).seal()])
    reference.mine(PAID - fork + 5)
    cluster.connect(node, reference)
    cluster.sync_blocks(node, reference)
    prune_to = PADDED if payments else PRUNE_TO
    assert node.rpc.pruneblockchain(prune_to) > 0
    node.restart("-reindex")
    cluster.connect(node, reference)
    cluster.sync_blocks(node, reference)
    assert node.rpc.pruneblockchain(prune_to) > 0
    if payments:
        assert node.rpc.getblockchaininfo()["pruneheight"] == PADDED + 1
    stored = read_records(wallet_file(node, "w"))[BEST_BLOCK]
    known = []
    for index in range(stored[4]):
        entry = stored[5 + 32 * index:5 + 32 * (index + 1)][::-1].hex()
        try:
            known.append(node.rpc.getblockheader(entry)["height"])
        except RpcError:
            pass
    return node, reference, backup, max(known)


def loaded_alike(node, backup, expected):
    """Loads "w" with `loadwallet`, a copy restored from `backup`, and "copy" at a start: each shows `expected`, as the
    twin does, and none is asked for a rescan or a -reindex."""
    offset = (node.chain_dir / "debug.log").stat().st_size
    assert node.rpc.loadwallet("w") == {"name": "w"}
    assert view(node.wallet("w")) == expected
    assert node.rpc.restorewallet("restored", str(backup)) == {"name": "restored"}
    assert view(node.wallet("restored")) == expected
    node.restart("-wallet=copy")
    assert view(node.wallet("copy")) == expected
    assert view(node.wallet("twin")) == expected
    log = node.log(offset)
    assert "goes beyond pruned data" not in log and "Rescanning wallet" not in log


def test_a_wallet_that_missed_a_pruned_reindex_loads_with_the_records_of_the_branch_left_in_none(cluster, tmp_path):
    """The file's locator meets the node's chain below the pruned blocks, but its records place the parting above
    them: loaded with `loadwallet`, at a start, or restored from the backup taken before, the wallet finds the
    rival's blocks above that parting and shows what the twin loaded throughout shows."""
    node, _, backup, highest_known = missed_a_pruned_reindex(cluster, tmp_path, DEEP_FORK)
    assert highest_known < node.rpc.getblockchaininfo()["pruneheight"] < DEEP_FORK
    expected = view(node.wallet("twin"))
    _, _, transactions = expected
    assert len(transactions) == PAID
    assert sum(abandoned for *_, abandoned in transactions) == PAID - DEEP_FORK
    loaded_alike(node, backup, expected)


def test_a_wallet_that_missed_a_pruned_reindex_below_its_pruned_blocks_is_asked_for_the_reindex_that_loads_it(
        cluster, tmp_path):
    """Where the rival parts below the pruned blocks, the blocks of the node's chain that the wallet missed are gone:
    the load is refused with a request for a -reindex with the wallet loaded, and that reindex loads it as the twin
    loaded throughout shows it."""
    fork = 200
    node, reference, _, _ = missed_a_pruned_reindex(cluster, tmp_path, fork)
    assert fork < node.rpc.getblockchaininfo()["pruneheight"]
    with rpc_error(-4, "you need to -reindex with the wallet loaded"):
        node.rpc.loadwallet("w")

    reindexed_with_wallet(cluster, node, reference, "w")
    expected = view(node.wallet("twin"))
    _, _, transactions = expected
    assert sum(abandoned for *_, abandoned in transactions) == PAID - fork
    assert view(node.wallet("w")) == expected


@pytest.mark.parametrize("fork", [DEEP_FORK, PADDED + 1, PADDED, PADDED - 1])
def test_a_wallet_of_payments_that_missed_a_pruned_reindex_is_placed_by_its_payments_in_the_node_s_chain(
        cluster, tmp_path, fork):
    """A wallet without a coinbase, paid in each block: its payments in the blocks that its chain shares with the
    node's tell where the two part. Where the first block of the rival is one that the node keeps, above the last
    pruned one or right above a parting in it, the wallet loads, at a start, with `loadwallet` or restored from its
    backup, as the twin loaded throughout shows it; where the last pruned block is the rival's first, the load is
    refused with a request for a -reindex, which loads it so."""
    node, reference, backup, highest_known = missed_a_pruned_reindex(cluster, tmp_path, fork, payments=True)
    assert highest_known < PADDED
    expected = view(node.wallet("twin"))
    _, unspent, transactions = expected
    assert len(transactions) == PAID - COINBASE_MATURITY - 1 and unspent
    if fork >= PADDED:
        loaded_alike(node, backup, expected)
        return
    with rpc_error(-4, "you need to -reindex with the wallet loaded"):
        node.rpc.loadwallet("w")
    reindexed_with_wallet(cluster, node, reference, "w")
    assert view(node.wallet("w")) == view(node.wallet("twin"))


def test_a_wallet_of_payments_that_missed_a_pruned_reindex_loads_with_a_payment_that_the_rival_conflicts(
        cluster, tmp_path):
    """A payment of the branch left spends a coin that a payment in the rival's first block spends too, which the
    wallet never saw: no coin of the one in the wallet is in the node's chain, and a coin that it spends is spent
    there, as for a payment that the chain holds, but the blocks above the parting that its payments tell show where
    that coin went. The wallet loads, at a start, with `loadwallet` or restored from its backup, with that payment
    conflicted, as the twin loaded throughout shows it, and is not asked for a -reindex."""
    node, reference, backup, highest_known = missed_a_pruned_reindex(cluster, tmp_path, DEEP_FORK, payments=True,
                                                                    conflicted=True)
    assert highest_known < PADDED
    expected = view(node.wallet("twin"))
    _, _, transactions = expected
    assert [entry for entry in transactions if entry[3] < 0], transactions
    loaded_alike(node, backup, expected)
    # What the load found is stored: a second pruned reindex leaves nothing to find again.
    pruned_reindex(cluster, node, reference)
    assert node.rpc.loadwallet("w") == {"name": "w"}
    assert view(node.wallet("w")) == view(node.wallet("twin")) == expected


# The chain that the node follows first pays the wallet at PAYMENT; at SPEND the wallet passes the whole payment on to
# an outsider, who spends it on in the next block; at LATER the wallet is paid again. The rival that the node then
# follows ends at RIVAL_TIP, and the first chain, back with more work, at RETURNED_TIP.
PAYMENT, SPEND, LATER, RIVAL_TIP, RETURNED_TIP = 590, 600, 650, 665, 680


def pruned_reindex(cluster, node, reference):
    """Prunes `node` to PRUNE_TO, reindexes it, syncs it with `reference` and prunes again: it knows only the chain
    that the reference follows."""
    assert node.rpc.pruneblockchain(PRUNE_TO) > 0
    node.restart("-reindex")
    cluster.connect(node, reference)
    cluster.sync_blocks(node, reference)
    assert node.rpc.pruneblockchain(PRUNE_TO) > 0


@pytest.mark.parametrize("fork", [PAYMENT - 10, SPEND - 1, SPEND, SPEND + 1])
def test_a_spent_payment_below_a_payment_left_naming_a_block_off_the_wallet_s_chain_is_placed_after_a_reindex(
        cluster, fork):
    """An earlier version's load on the rival, which forks off at `fork`, found the later payment's block out of the
    chain and left its record naming that block, while the scan there placed the spent payment and its spend in the
    rival's blocks. Back on the first chain, a pruned reindex forgets the rival: the file's best block is unknown and
    the later payment's record names a block of the node's chain above where the wallet's chain truly parts from it.
    The spend, whose coins the outsider spent, and the payment that it spent are found where the node's chain holds
    them, as the twin loaded throughout holds them, once the reindex is done and again after a second one."""
    node = cluster.start_node("-prune=1", "-fastprune")
    reference = cluster.start_node()
    cluster.connect(node, reference)
    payer = reference.create_wallet("payer")
    outsider = reference.create_wallet("outsider")
    reference.rpc.generatetoaddress(COINBASE_MATURITY + 1, payer.getnewaddress())
    wallet = node.create_wallet("w")
    twin_of(node, wallet)
    address = wallet.getnewaddress()
    # The payment has no output but the wallet's, which the spend takes whole.
    giver = reference.create_wallet("giver")
    payer.sendtoaddress(giver.getnewaddress(), 5, fee_rate=5)
    reference.mine(PAYMENT - 1 - reference.rpc.getblockcount())
    giver.sendall([address], fee_rate=5)
    reference.mine(SPEND - PAYMENT)
    cluster.sync_blocks(node, reference)
    spend = spent_on(cluster, node, reference, wallet, outsider, payer.getnewaddress())
    reference.mine(LATER - SPEND - 1)
    later = payer.sendtoaddress(address, 2, fee_rate=5)
    reference.mine(5)
    cluster.sync_blocks(node, reference)
    assert wallet.gettransaction(spend)["blockheight"] == SPEND
    assert wallet.gettransaction(later)["blockheight"] == LATER
    assert [coin["txid"] for coin in wallet.listunspent(0)] == [later]
    node.rpc.unloadwallet("w")
    later_key = text("tx") + bytes.fromhex(later)[::-1]
    naming_its_block = read_records(wallet_file(node, "w"))[later_key]

    # The rival takes the first chain's transactions above the fork but the later payment.
    cluster.disconnect(node, reference)
    first_above = reference.rpc.getblockhash(fork + 1)
    reference.rpc.invalidateblock(first_above)
    reference.rpc.prioritisetransaction(later, 0, -10**8)
    # Paid elsewhere, the rival's blocks are not the first chain's.
    reference.rpc.generatetoaddress(RIVAL_TIP - fork, outsider.getnewaddress())
    rival_above = reference.rpc.getblockhash(fork + 1)
    cluster.connect(node, reference)
    cluster.sync_blocks(node, reference)
    node.rpc.loadwallet("w")
    assert node.wallet("w").gettransaction(later)["confirmations"] == 0
    node.rpc.unloadwallet("w")
    # As the earlier version left it.
    write_records(wallet_file(node, "w"), [], {later_key: naming_its_block})

    cluster.disconnect(node, reference)
    reference.rpc.invalidateblock(rival_above)
    reference.rpc.reconsiderblock(first_above)
    reference.mine(RETURNED_TIP - reference.rpc.getblockcount())
    cluster.connect(node, reference)
    cluster.sync_blocks(node, reference)
    pruned_reindex(cluster, node, reference)
    with pytest.raises(RpcError):
        node.rpc.getblockheader(rival_above)

    expected = view(node.wallet("twin"))
    assert node.wallet("twin").gettransaction(spend)["blockheight"] == SPEND
    assert node.rpc.loadwallet("w") == {"name": "w"}
    assert view(node.wallet("w")) == expected
    node.rpc.unloadwallet("w")
    pruned_reindex(cluster, node, reference)
    assert node.rpc.loadwallet("w") == {"name": "w"}
    assert view(node.wallet("w")) == view(node.wallet("twin")) == expected
