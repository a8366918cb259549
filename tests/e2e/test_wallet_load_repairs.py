"""The repairs that a load makes on its own (coinbase transactions abandoned, the best block lowered below the blocks
that the node left, the version stamp, the order of the transactions, the descriptor caches, stray master keys) wait
until nothing can refuse the wallet any more: a refused load leaves the file and its journal byte for byte as they were,
and an accepted one makes them, all of them or none. An old file, which takes no writes, has those that its migration
reads made in memory."""

import hashlib
import re
import shutil
import struct

import pytest
from harness.address import private_key
from harness.block import build_chain, fetch_block, submit_blocks
from harness.disk import small_disk
from harness.rpc import CONNECTION_LOST, RpcError, rpc_error
from harness.transaction import Transaction
from harness.wait import wait_until
from harness.wallet import reindexed_with_wallet
from harness.write_stops import WriteStops
from test_crashes import flush
from test_wallet_damaged_records import read_records, text, wallet_file, write_records
from test_wallet_lifecycle import address_of, one_key_records, write_old_wallet
from test_wallet_pruned_crashes import MIN_BLOCKS_TO_KEEP, equals_its_rescanned_copy, view
from test_wallet_tool import serialized_text

PASSPHRASE = "secret"
# The blocks that a node shares with its peer, and those of its own branch, which it prunes below the last ones.
SHARED, BRANCH = 100, 400
VERSION, FLAGS, MASTER_KEY, TX = text("version"), text("flags"), text("mkey"), text("tx")
LAST_HARDENED_CACHE = text("walletdescriptorlhcache")
LAST_HARDENED_CACHED = 1 << 2
DISABLE_PRIVATE_KEYS = 1 << 32
BEST_BLOCK = text("bestblock_nomerkle")
# The state of an abandoned transaction: the block hash one, and the position -1.
ABANDONED = bytes([1]) + bytes(31) + bytes([0]) + struct.pack("<i", -1)
# The order position among the texts of a transaction record, which follow the one of "fromaccount".
FROM_ACCOUNT, ORDER_POSITION = text("fromaccount") + text(""), text("n")


def directory_state(path):
    """The size and SHA-256 of each file beside the wallet's, the journal's among them."""
    return {
        item.name: (item.stat().st_size, hashlib.sha256(item.read_bytes()).hexdigest())
        for item in sorted(path.parent.iterdir())
    }


def the_transaction(records):
    (key,) = [key for key in records if key.startswith(TX)]
    return key, records[key]


def inactive_coinbase(node, records):
    """The wallet's coinbase as in no block: a state that only a version before abandoning them at once stored."""
    key, value = the_transaction(records)
    block = bytes.fromhex(node.rpc.getbestblockhash())[::-1]
    assert value.count(block) == 1
    return [], {key: value.replace(block, bytes(32))}


def coinbase_abandoned(before, after):
    _, value = the_transaction(after)
    return ABANDONED in value


def old_version(node, records):
    return [], {VERSION: struct.pack("<i", 10000)}


def version_stamped(before, after):
    return after[VERSION] == before[VERSION]


def unordered_transaction(node, records):
    """The wallet's transaction as a version from before order positions stored it."""
    key, value = the_transaction(records)
    at = value.index(FROM_ACCOUNT)
    start = at + len(FROM_ACCOUNT)
    assert value[start : start + len(ORDER_POSITION)] == ORDER_POSITION
    end = start + len(ORDER_POSITION) + 1 + value[start + len(ORDER_POSITION)]
    return [], {key: value[: at - 1] + bytes([value[at - 1] - 1]) + value[at:start] + value[end:]}


def transactions_ordered(before, after):
    return {key: value for key, value in after.items() if key.startswith(TX)} == {
        key: value for key, value in before.items() if key.startswith(TX)
    }


def cache_without_last_hardened_keys(node, records):
    """Descriptors as a version from before the cache of the last hardened keys wrote them."""
    (flags,) = struct.unpack("<Q", records[FLAGS])
    removed = [key for key in records if key.startswith(LAST_HARDENED_CACHE)]
    assert removed and flags & LAST_HARDENED_CACHED
    return removed, {FLAGS: struct.pack("<Q", flags & ~LAST_HARDENED_CACHED)}


def cache_upgraded(before, after):
    cached = {key: value for key, value in after.items() if key.startswith(LAST_HARDENED_CACHE)}
    return after[FLAGS] == before[FLAGS] and cached == {
        key: value for key, value in before.items() if key.startswith(LAST_HARDENED_CACHE)
    }


def stray_master_key(node, records):
    """The master key of an encrypted wallet in one without private keys, which has no key to encrypt."""
    node.rpc.createwallet("encrypted", passphrase=PASSPHRASE)
    node.rpc.unloadwallet("encrypted")
    encrypted = read_records(wallet_file(node, "encrypted"))
    return [], {key: value for key, value in encrypted.items() if key.startswith(MASTER_KEY)}


def master_key_removed(before, after):
    return not any(key.startswith(MASTER_KEY) for key in after)


REPAIRS = {
    "coinbase in no block": ({}, inactive_coinbase, coinbase_abandoned),
    "old version": ({}, old_version, version_stamped),
    "unordered transaction": ({}, unordered_transaction, transactions_ordered),
    "cache from before the last hardened keys": ({}, cache_without_last_hardened_keys, cache_upgraded),
    "stray master key": ({"disable_private_keys": True}, stray_master_key, master_key_removed),
}


def wallet_needing(node, name, repair):
    """A wallet `name` that has seen a block and paid itself, unloaded, whose file calls for one repair: the records
    as they were made, and those of the file."""
    options, damage, _ = REPAIRS[repair]
    wallet = node.create_wallet(name, **options)
    if options.get("disable_private_keys"):
        node.mine()
    else:
        node.rpc.generatetoaddress(1, wallet.getnewaddress())
    # The block reaches the wallet through the node's queue of events, which an unload does not wait for.
    node.rpc.syncwithvalidationinterfacequeue()
    node.rpc.unloadwallet(name)
    path = wallet_file(node, name)
    made = read_records(path)
    write_records(path, *damage(node, made))
    return made, read_records(path)


@pytest.mark.parametrize("repair", REPAIRS)
def test_a_wallet_of_another_chain_is_refused_unrepaired_and_repaired_on_its_own(node, repair):
    made, damaged = wallet_needing(node, "w", repair)
    path = wallet_file(node, "w")
    locator = damaged[BEST_BLOCK]
    write_records(path, [], {BEST_BLOCK: locator[:-1] + bytes([locator[-1] ^ 1])})
    before = directory_state(path)

    with pytest.raises(RpcError, match="reused across chains"):
        node.rpc.loadwallet("w")
    assert directory_state(path) == before

    write_records(path, [], {BEST_BLOCK: locator})
    node.rpc.loadwallet("w")
    node.rpc.unloadwallet("w")
    _, _, repaired = REPAIRS[repair]
    assert repaired(made, read_records(path))


def test_a_wallet_whose_scan_needs_pruned_blocks_is_refused_unrepaired(cluster):
    node = cluster.start_node("-prune=1", "-fastprune")
    made, _ = wallet_needing(node, "w", "old version")
    node.mine(700)
    # Blocks below the last 288 go, and with them those that the wallet has not seen.
    assert node.rpc.pruneblockchain(700) > 1
    path = wallet_file(node, "w")
    before = directory_state(path)

    with pytest.raises(RpcError, match="goes beyond pruned data"):
        node.rpc.loadwallet("w")
    assert directory_state(path) == before
    assert read_records(path)[VERSION] != made[VERSION]


def followed_to_an_unwritten_branch(node, length):
    """A wallet "w" that 30 blocks paid, and that has followed its node to a branch of `length` blocks paying it, which
    forks off at block 10 and which the node has not written yet."""
    wallet = node.create_wallet("w", load_on_startup=True)
    address = wallet.getnewaddress()
    script = bytes.fromhex(wallet.getaddressinfo(address)["scriptPubKey"])
    node.rpc.generatetoaddress(30, address)
    branch = build_chain(fetch_block(node, node.rpc.getblockhash(10)), length, script=script, tag=b"branch")
    node.restart()
    submit_blocks(node, branch)
    wallet = node.wallet("w")
    wait_until(lambda: wallet.getwalletinfo()["lastprocessedblock"]["hash"] == branch[-1].hash)
    return wallet, branch


def test_records_of_blocks_that_a_kill_made_the_node_forget_are_placed_again_and_told_once(node):
    """The node is killed once the wallet has followed it to a branch that it had not written: it starts without the
    branch's blocks, and the many records that name them are placed again with a line that says so, not an error for
    each of them, at this load and at the next."""
    wallet, branch = followed_to_an_unwritten_branch(node, 25)
    node.kill()

    offset = (node.chain_dir / "debug.log").stat().st_size
    node.start()
    node.rpc.unloadwallet("w")
    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    log = node.log(offset)
    assert "Error: the transaction" not in log
    # The wallet's last block lies on the lost branch, so no record is taken for damaged: the rescan from where the
    # branch parts places them all, and says so once, at the start's load; the reload finds them placed.
    assert "which the chain does not have though it has" not in log
    assert log.count(f"The rescan did not find {len(branch)} transactions in a block") == 1
    assert log.count("kept as in none") == 1
    # Each coinbase of the lost branch is given up, as when a block is disconnected, and the others are as they were.
    listed = wallet.listtransactions("*", 1000)
    assert sorted(entry["confirmations"] for entry in listed if not entry.get("abandoned")) == list(range(1, 31))
    assert len(listed) == 30 + len(branch)


def pruned_node_on_a_branch_of_its_own(cluster, load_on_startup, paid_at=None):
    """A pruned node and its peer share SHARED blocks, which come from the peer since a pruned node serves no old
    blocks; then the node mines a branch of BRANCH blocks of its own, every block paying its wallet "w", and prunes the
    shared ones. With `paid_at`, the block of that height holds a payment of "w" to itself from the coinbase of the
    first block, which the peer's chain may take too. Gives the node, the peer and that payment's hexadecimal form."""
    node = cluster.start_node("-prune=1", "-fastprune")
    peer = cluster.start_node()
    wallet = node.create_wallet("w", load_on_startup=load_on_startup)
    address = wallet.getnewaddress()
    peer.rpc.generatetoaddress(SHARED, address)
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    cluster.disconnect(node, peer)
    payment = None
    if paid_at is not None:
        node.rpc.generatetoaddress(paid_at - SHARED - 1, address)
        first = node.rpc.getblock(node.rpc.getblockhash(1))["tx"][0]
        (coin,) = [coin for coin in wallet.listunspent() if coin["txid"] == first]
        unsigned = wallet.createrawtransaction([{"txid": first, "vout": coin["vout"]}],
                                               [{wallet.getnewaddress(): round(float(coin["amount"]) - 0.001, 8)}])
        payment = wallet.signrawtransactionwithwallet(unsigned)["hex"]
        node.rpc.sendrawtransaction(payment)
    node.rpc.generatetoaddress(SHARED + BRANCH - node.rpc.getblockcount(), address)
    node.rpc.syncwithvalidationinterfacequeue()
    assert node.rpc.pruneblockchain(SHARED + BRANCH - MIN_BLOCKS_TO_KEEP) > SHARED
    return node, peer, payment


def test_records_of_a_branch_that_a_pruned_reindex_dropped_are_placed_again_and_told_once(cluster):
    """A pruned node stays on a branch of its own, which the chain with more work forks off below the blocks that it
    keeps. Reindexed, it finds no first block file to read, takes that chain from its peer and has none of its own
    branch's blocks any more. The wallet loads before the node holds a block: its many records are kept as in none with
    a line that says so, not an error for each of them, and placed again as the blocks come, so that those of the
    dropped branch stay in none, nothing is taken for damaged at the start after, and the wallet then shows what a copy
    rescanned from nothing shows."""
    node, peer, _ = pruned_node_on_a_branch_of_its_own(cluster, load_on_startup=True)
    assert not (node.chain_dir / "blocks" / "blk00000.dat").exists()
    peer.mine(BRANCH + 10)

    # The wallet loads before the reindex has read a block, and then follows the peer's chain from its start.
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.restart("-reindex")
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    node.restart()
    log = node.log(offset)
    assert "Error: the transaction" not in log
    assert "which the chain does not have though it has" not in log
    kept = [line for line in log.splitlines() if "kept as in none" in line]
    assert len(kept) == 1 and f"holds no block yet: {SHARED + BRANCH} transactions" in kept[0], kept
    # A repair that the wallet makes as it should is told as the wallet tells its other steps, not as a fault.
    assert not [line for line in kept if " [warning] " in line or " [error] " in line], kept

    # The repair was stored: the next load has nothing to tell.
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.rpc.unloadwallet("w")
    node.rpc.loadwallet("w")
    assert "which the chain does not have" not in node.log(offset)
    assert "kept as in none" not in node.log(offset)

    wallet = node.wallet("w")
    copy = node.create_wallet("copy", blank=True)
    imported = copy.importdescriptors([
        {key: entry[key] for key in ("desc", "active", "internal", "range", "next_index") if key in entry}
        | {"timestamp": 0} for entry in wallet.listdescriptors(True)["descriptors"]])
    assert all(entry["success"] for entry in imported), imported
    # The coinbase transactions of the dropped branch are given up; all else is what the copy found.
    balances, unspent, transactions = view(wallet)
    assert len(unspent) == SHARED
    assert sum(abandoned for *_, abandoned in transactions) == BRANCH
    assert (balances, unspent, [entry for entry in transactions if not entry[-1]]) == view(copy)


def test_repairs_that_the_full_disk_cannot_hold_fail_the_load_and_leave_the_file(cluster, tmp_path):
    with small_disk(tmp_path / "disk", 16 << 20) as disk:
        node = cluster.add_node(f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
        node.create_wallet("w")
        node.rpc.unloadwallet("w")
        # The disk is reached through a link that SQLite resolves, so the file is edited in a copy.
        copy = tmp_path / "wallet.dat"
        shutil.copy(disk.path / "w" / "wallet.dat", copy)
        made = read_records(copy)
        write_records(copy, *old_version(node, made))
        (disk.path / "w" / "wallet.dat").write_bytes(copy.read_bytes())
        before = directory_state(disk.path / "w" / "wallet.dat")

        disk.fill()
        with pytest.raises(RpcError, match=r"Unable to write .+\. The disk is full: the wallet was not loaded, and "
                                           r"its file was left as it was\."):
            node.rpc.loadwallet("w")
        assert directory_state(disk.path / "w" / "wallet.dat") == before
        assert node.rpc.listwallets() == []

        disk.make_room()
        node.rpc.loadwallet("w")
        node.rpc.unloadwallet("w")
        shutil.copy(disk.path / "w" / "wallet.dat", copy)
        assert read_records(copy)[VERSION] == made[VERSION]
        node.stop()


@pytest.mark.parametrize("repair", REPAIRS)
def test_a_refused_load_says_its_file_was_left_as_it_was_only_where_it_was(cluster, tmp_path, repair):
    """Each change of a load that repairs the file fails in turn, as on a failing disk, each time on the file as it was
    made to need the repair. Where the load's answer says that the file was left as it was, it was; where the commit of
    the repairs failed once the file had taken them, the answer says that the file holds them, and the next load,
    which finds them there, is whole."""
    node = cluster.start_node()
    _, damaged = wallet_needing(node, "w", repair)
    directory = wallet_file(node, "w").parent
    shutil.copytree(directory, tmp_path / "w.copy")
    node.stop()
    stops = WriteStops(node, tmp_path / "writes")
    stops.start("-nowallet")
    refusals = 0
    took_them = 0
    for point in range(1, 60):
        shutil.rmtree(directory)
        shutil.copytree(tmp_path / "w.copy", directory)
        fail = stops.current / "fail"
        fail.write_text(f"{len(stops.changes()) + point}\n")
        try:
            node.rpc.loadwallet("w")
            refused = None
        except RpcError as error:
            refused = error.message
        fail.unlink()
        if refused is None:
            break
        refusals += 1
        held = read_records(wallet_file(node, "w"))
        if "left as it was" in refused:
            assert held == damaged, f"change {point}: {refused}"
        if held != damaged and "stopped writing" in refused:
            took_them += 1
            assert "the file holds now" in refused, f"change {point}: {refused}"
    else:
        raise AssertionError("every load failed")
    print(f"{refusals} loads refused, {took_them} of them after the file took the repairs")
    assert took_them, "no commit of the repairs failed once the file had taken them"
    node.rpc.unloadwallet("w")
    shutil.rmtree(directory)
    shutil.copytree(tmp_path / "w.copy", directory)
    node.rpc.loadwallet("w")


def test_an_old_watch_only_wallet_with_a_stray_master_key_migrates_without_a_passphrase(node):
    """The old file takes no writes: the migration reads the wallet with the master key forgotten, and the new file
    loses it as it loads."""
    _, master_keys = stray_master_key(node, {})
    watched = bytes.fromhex("0014") + bytes(range(20))
    records = {
        serialized_text(b"flags"): DISABLE_PRIVATE_KEYS.to_bytes(8, "little"),
        serialized_text(b"watchs") + serialized_text(watched): b"1",
        **master_keys,
    }
    write_old_wallet(node.chain_dir / "wallets" / "old", records)

    assert node.rpc.migratewallet("old")["wallet_name"] == "old"
    node.rpc.unloadwallet("old")
    assert master_key_removed({}, read_records(wallet_file(node, "old")))


def test_a_locked_wallet_from_before_the_last_hardened_keys_lists_its_coins_and_gives_their_texts_once_unlocked(node):
    """A locked wallet cannot make the keys that its cache lacks, so until an unlock does, its descriptors have no
    public text: the lists leave them out of "parent_descs", and `gethdkeys` asks for the pass phrase. The unlock
    writes the keys, and with them come the texts."""
    wallet = node.create_wallet("w", passphrase=PASSPHRASE)
    address = wallet.getnewaddress("", "bech32")
    node.rpc.generatetoaddress(101, address)
    node.rpc.syncwithvalidationinterfacequeue()
    descriptor = wallet.getaddressinfo(address)["parent_desc"]
    node.rpc.unloadwallet("w")
    write_records(wallet_file(node, "w"), *cache_without_last_hardened_keys(node, read_records(wallet_file(node, "w"))))

    node.rpc.loadwallet("w")
    (coin,) = wallet.listunspent()
    entries = wallet.listtransactions() + wallet.listsinceblock()["transactions"]
    assert {str(entry["parent_descs"]) for entry in [coin, *entries]} == {"[]"}
    assert wallet.gettransaction(coin["txid"])["details"][0]["parent_descs"] == []
    with rpc_error(-13, "Error: Please enter the wallet passphrase with walletpassphrase first."):
        wallet.gethdkeys()

    wallet.walletpassphrase(PASSPHRASE, 600)
    wallet.walletlock()
    assert wallet.listunspent()[0]["parent_descs"] == [descriptor]
    assert any(entry["desc"] == descriptor for key in wallet.gethdkeys() for entry in key["descriptors"])
    node.rpc.unloadwallet("w")
    (flags,) = struct.unpack("<Q", read_records(wallet_file(node, "w"))[FLAGS])
    assert flags & LAST_HARDENED_CACHED


def test_a_payment_from_a_coinbase_of_blocks_that_a_kill_made_the_node_forget_reads_alike_at_every_load(node):
    """The wallet pays from a coinbase of a branch that the node then forgets in a kill. What the start's load makes of
    that coinbase and of its payment is what every later load of the same file makes of them."""
    wallet, branch = followed_to_an_unwritten_branch(node, 120)
    coinbase = node.rpc.getblock(branch[0].hash)["tx"][0]
    payment = wallet.send({wallet.getnewaddress(): 1}, options={"inputs": [{"txid": coinbase, "vout": 0}],
                                                               "add_inputs": False, "fee_rate": 5})["txid"]
    node.kill()

    node.start()
    wallet = node.wallet("w")
    after_start = view(wallet)
    # Only the user gives up a payment, at this load as at the next.
    assert [abandoned for txid, *_, abandoned in after_start[2] if txid == payment] == [False, False]
    for _ in range(2):
        node.rpc.unloadwallet("w")
        node.rpc.loadwallet("w")
        assert view(node.wallet("w")) == after_start, payment

    # Once the user gives the payment up, the coinbase reads as the wallet that stays loaded left it, at every load.
    node.wallet("w").abandontransaction(payment)
    after_abandon = view(node.wallet("w"))
    for _ in range(2):
        node.rpc.unloadwallet("w")
        node.rpc.loadwallet("w")
        assert view(node.wallet("w")) == after_abandon, payment

    # The branch that the peer gives back places the coinbase again; the payment stays given up.
    submit_blocks(node, branch)
    wallet = node.wallet("w")
    wait_until(lambda: wallet.getwalletinfo()["lastprocessedblock"]["hash"] == branch[-1].hash)
    assert wallet.gettransaction(coinbase)["confirmations"] == len(branch)
    assert wallet.gettransaction(payment)["details"][0].get("abandoned") is True


def test_a_payment_from_a_coinbase_of_a_block_the_node_left_is_abandoned_alike_by_a_load_and_by_a_loaded_wallet(node):
    """Two wallets each pay from two coinbases of theirs, one that stays in the chain and one of a block that the node
    then leaves for a longer chain that it knows, while one wallet is loaded and the other is not. The second coinbase
    can never confirm on this chain: the loaded wallet gives it up with its payment, which frees the first coin, and
    the load of the other wallet must read the same."""
    live, late, miner = node.create_wallet("live"), node.create_wallet("late"), node.create_wallet("miner")
    node.rpc.generatetoaddress(1, live.getnewaddress())
    node.rpc.generatetoaddress(1, late.getnewaddress())
    node.rpc.generatetoaddress(100, miner.getnewaddress())
    node.rpc.generatetoaddress(1, live.getnewaddress())
    node.rpc.generatetoaddress(1, late.getnewaddress())
    node.rpc.generatetoaddress(101, miner.getnewaddress())
    payments = {}
    for name, wallet, kept_height, left_height in (("live", live, 1, 103), ("late", late, 2, 104)):
        kept, left = (node.rpc.getblock(node.rpc.getblockhash(height))["tx"][0] for height in (kept_height, left_height))
        payment = wallet.send({wallet.getnewaddress(): 1},
                              options={"inputs": [{"txid": kept, "vout": 0}, {"txid": left, "vout": 0}],
                                       "add_inputs": False, "fee_rate": 5})["txid"]
        payments[name] = (kept, left, payment)
    node.rpc.syncwithvalidationinterfacequeue()
    node.rpc.unloadwallet("late")

    rival = build_chain(fetch_block(node, node.rpc.getblockhash(102)), 110, tag=b"rival")
    submit_blocks(node, rival)
    assert node.rpc.getbestblockhash() == rival[-1].hash
    wait_until(lambda: live.getwalletinfo()["lastprocessedblock"]["hash"] == rival[-1].hash)
    node.rpc.loadwallet("late")
    late = node.wallet("late")

    def read(wallet, kept, left, payment):
        entries = wallet.listtransactions("*", 100_000, 0, True)
        abandoned = [entry.get("abandoned", False) for txid in (left, payment) for entry in entries
                     if entry["txid"] == txid]
        unspent = [coin["txid"] for coin in wallet.listunspent(0)]
        balances = wallet.getbalances()["mine"]
        return abandoned, unspent == [kept], balances["trusted"], balances["nonmempool"]

    through, after = read(live, *payments["live"]), read(late, *payments["late"])
    assert len(through[0]) >= 2 and all(through[0]) and through[1], f"loaded through the reorganisation: {through}"
    assert after == through, f"loaded after it: {after}"


@pytest.mark.parametrize("back", ["unloaded", "killed"])
def test_records_that_a_load_takes_out_of_blocks_that_the_node_left_are_confirmed_again_when_the_blocks_return(
        node, tmp_path, back):
    """The wallet is unloaded at its tip and the node leaves its last 12 blocks, which hold coinbases of the wallet and
    a payment to itself: the load gives the coinbases up and keeps the payment in no block, as a disconnection does.
    The blocks return while the wallet is unloaded, or the node is killed before it wrote that it left them and starts
    on them again with the wallet: each record is confirmed again, as in the copy rescanned. The load that took the
    records out of the blocks left the best block of the file on them, which the start found in the chain again, and
    it scanned nothing: the coinbases stayed given up, missing from the immature balance, until a rescan."""
    wallet = node.create_wallet("w", load_on_startup=True)
    address = wallet.getnewaddress()
    node.rpc.generatetoaddress(110, address)
    payment = wallet.sendtoaddress(wallet.getnewaddress(), 1, fee_rate=5)
    node.rpc.generatetoaddress(6, address)
    coinbases = [node.rpc.getblock(node.rpc.getblockhash(height))["tx"][0] for height in range(105, 117)]
    # The coins at the tip are on disk, where a kill takes the node back.
    flush(node)
    node.rpc.syncwithvalidationinterfacequeue()
    node.rpc.unloadwallet("w")
    left = node.rpc.getblockhash(105)
    node.rpc.invalidateblock(left)

    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    assert all(wallet.gettransaction(txid)["details"][0].get("abandoned") for txid in coinbases)
    assert wallet.gettransaction(payment)["confirmations"] == 0
    if back == "unloaded":
        node.rpc.unloadwallet("w")
        node.rpc.reconsiderblock(left)
        node.rpc.loadwallet("w")
    else:
        node.kill()
        node.start()
    assert node.rpc.getblockcount() == 116
    wallet = node.wallet("w")
    wait_until(lambda: wallet.getwalletinfo()["lastprocessedblock"]["height"] == 116)
    assert [wallet.gettransaction(txid)["confirmations"] for txid in coinbases] == list(range(12, 0, -1))
    assert wallet.gettransaction(payment)["blockheight"] == 111
    equals_its_rescanned_copy(node, wallet, tmp_path, back)


def test_an_old_wallet_that_holds_a_spent_coinbase_in_no_block_migrates_with_both_given_up(node):
    """An old wallet's file holds a coinbase in no block, as its writer left the coinbase of a block that its node
    disconnected, and the payment that spends it. Only a descriptor wallet's load keeps such a coinbase for its
    payment, so the migration gives both up, as the load of a descriptor wallet that found them in a left block does."""
    spendable, key_records = one_key_records(node, 1001)
    address = address_of(node, f"pkh({spendable.hex()})")
    # A wallet of today's, of the same key, makes the records that the old wallet's file then holds.
    secret = f"pkh({private_key(1001)})"
    donor = node.create_wallet("donor", blank=True)
    donor.importdescriptors([{"desc": f"{secret}#{node.rpc.getdescriptorinfo(secret)['checksum']}", "timestamp": "now"}])
    left = node.rpc.generatetoaddress(1, address)[0]
    elsewhere = node.create_wallet("miner").getnewaddress()
    node.rpc.generatetoaddress(100, elsewhere)
    coinbase = node.rpc.getblock(left)["tx"][0]
    payment = donor.send({elsewhere: 1}, options={"inputs": [{"txid": coinbase, "vout": 0}], "add_inputs": False,
                                                "fee_rate": 5, "change_address": address})["txid"]
    node.rpc.syncwithvalidationinterfacequeue()
    node.rpc.unloadwallet("donor")
    node.rpc.invalidateblock(left)

    records = {key: value for key, value in read_records(wallet_file(node, "donor")).items() if key.startswith(TX)}
    coinbase_key, block = TX + bytes.fromhex(coinbase)[::-1], bytes.fromhex(left)[::-1]
    assert len(records) == 2 and records[coinbase_key].count(block) == 1
    records[coinbase_key] = records[coinbase_key].replace(block, bytes(32))
    write_old_wallet(node.chain_dir / "wallets" / "old", {**key_records, **records})

    node.rpc.migratewallet("old")
    for _ in range(2):
        wallet = node.wallet("old")
        entries = wallet.listtransactions("*", 1000, 0, True)
        assert {(entry["txid"], entry.get("abandoned", False)) for entry in entries} == {(coinbase, True),
                                                                                          (payment, True)}
        node.rpc.unloadwallet("old")
        node.rpc.loadwallet("old")


DESCRIPTOR_CACHE = text("walletdescriptorcache")
# The receiving range of the wallets below: the first addresses handed out, the one a block pays, and the end of the
# range that the payment's top-up reaches with a key pool of 10.
HANDED_OUT, PAID, RANGE_END = 3, 5, 16


def cache_rows(records):
    return {key: value for key, value in records.items() if key.startswith(DESCRIPTOR_CACHE)}


def without_keys_in_range(records, lacking):
    """The cache rows to remove: those of the indexes `lacking` of a hardened last step, each of which caches its own
    key, or, where `lacking` is None, the parent key, from which a plain last step derives every index."""
    removed = []
    for key in cache_rows(records):
        suffix = key[len(DESCRIPTOR_CACHE) + 32 :]
        if lacking and len(suffix) == 8 and struct.unpack("<I", suffix[4:])[0] & 0x7FFFFFFF in lacking:
            removed.append(key)
        elif not lacking and len(suffix) == 4:
            removed.append(key)
    assert len(removed) == (len(lacking) if lacking else 1), removed
    return removed


def wallet_lacking_keys(node, lacking, encrypted):
    """Wallet "w" on `node` (started with -keypool=10), whose one active range, hardened at its last step unless
    `lacking` is None, handed out HANDED_OUT addresses and was paid at PAID; the node is stopped and the file lacks the
    cache rows of `without_keys_in_range`. Returns the range's addresses from index 0 to RANGE_END + 1, and the records
    as they were made."""
    hardened = lacking is not None
    descriptors = node.create_wallet("keys").listdescriptors(True)["descriptors"]
    (tprv,) = {re.search(r"tprv\w+", entry["desc"])[0] for entry in descriptors}
    desc = f"wpkh({tprv}/7h/0/*{'h' if hardened else ''})"
    desc += "#" + node.rpc.getdescriptorinfo(desc)["checksum"]
    addresses = node.rpc.deriveaddresses(desc, [0, RANGE_END + 1])
    options = {"passphrase": PASSPHRASE} if encrypted else {}
    wallet = node.create_wallet("w", blank=True, load_on_startup=True, **options)
    if encrypted:
        wallet.walletpassphrase(PASSPHRASE, 600)
    (imported,) = wallet.importdescriptors([{"desc": desc, "timestamp": "now", "active": True}])
    assert imported["success"], imported
    assert [wallet.getnewaddress() for _ in range(HANDED_OUT)] == addresses[:HANDED_OUT]
    node.rpc.generatetoaddress(1, addresses[PAID])
    node.rpc.syncwithvalidationinterfacequeue()
    assert wallet.getwalletinfo()["keypoolsize"] == RANGE_END - PAID - 1
    node.stop()
    path = wallet_file(node, "w")
    made = read_records(path)
    write_records(path, without_keys_in_range(made, lacking), {})
    return addresses, made


@pytest.mark.parametrize("encrypted", [False, True], ids=["plain keys", "encrypted"])
@pytest.mark.parametrize(
    "lacking",
    [range(4, 10), range(RANGE_END - 1, RANGE_END), None],
    ids=["hardened last step", "hardened last step, the range's last index", "plain last step"],
)
def test_a_range_whose_cache_lacks_keys_loads_and_derives_them_again(cluster, lacking, encrypted):
    """Earlier versions could leave a range on disk whose cache lacked the keys of some of its indexes (a failed
    transaction kept them in memory only, and a later top-up wrote the range beyond them). Such a file loads, at
    start-up too: the load derives the missing keys again, as a top-up would, and writes them, and where only the
    private keys of a locked wallet reach them, the next unlock does. The wallet then watches every address of the range
    and goes on handing out where it stood, none of them twice."""
    node = cluster.start_node("-keypool=10")
    addresses, made = wallet_lacking_keys(node, lacking, encrypted)
    in_range = addresses[:RANGE_END]
    hardened = lacking is not None
    path = wallet_file(node, "w")
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.start()
    wallet = node.wallet("w")
    log = node.log(offset)
    assert "lacks the keys of index" in log
    locked_out = hardened and encrypted
    assert ("are derived once the wallet is unlocked" in log) == locked_out
    next_index = PAID + 1
    if locked_out:
        # Below the first missing index and above the last the cache holds the keys, and the wallet watches them.
        outside = [address for index, address in enumerate(in_range) if index not in lacking]
        assert all(wallet.getaddressinfo(address)["ismine"] for address in outside)
        if next_index in lacking:
            with rpc_error(-12, "Keypool ran out, please call keypoolrefill first"):
                wallet.getnewaddress()
        else:
            assert wallet.getnewaddress() == addresses[next_index]
            next_index += 1
        wallet.walletpassphrase(PASSPHRASE, 600)
    assert all(wallet.getaddressinfo(address)["ismine"] for address in in_range)
    assert wallet.getbalances()["mine"]["immature"] > 0
    assert wallet.getnewaddress() == addresses[next_index]
    # The loaded wallet holds its file: what the repair wrote is read once it is unloaded. The hand-out's top-up may
    # have cached one index more.
    node.rpc.unloadwallet("w")
    assert cache_rows(made).items() <= cache_rows(read_records(path)).items()
    node.rpc.loadwallet("w")
    if encrypted:
        wallet.walletpassphrase(PASSPHRASE, 600)

    # A payment to an address that the cache lacked reaches the wallet, and the file needs nothing more.
    last_lacking = lacking[-1] if lacking else RANGE_END - 1
    node.rpc.generatetoaddress(1, addresses[last_lacking])
    node.rpc.syncwithvalidationinterfacequeue()
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.restart()
    wallet = node.wallet("w")
    assert "lacks the keys" not in node.log(offset)
    assert len(wallet.listtransactions()) == 2
    assert wallet.getnewaddress() == addresses[last_lacking + 1]


def test_a_payment_above_the_keys_that_a_locked_wallet_lacks_passes_over_them_as_used(cluster):
    """A block pays an address above the indexes whose keys a locked wallet could not derive yet: the wallet takes the
    payment, passes over those indexes as used, as it passes over any below a paid address, and never hands one of
    them out, before the unlock or after it, nor after a restart."""
    node = cluster.start_node("-keypool=10")
    addresses, _ = wallet_lacking_keys(node, range(4, 10), encrypted=True)
    node.start()
    wallet = node.wallet("w")
    paid = 12
    node.rpc.generatetoaddress(1, addresses[paid])
    node.rpc.syncwithvalidationinterfacequeue()
    assert [entry["address"] for entry in wallet.listtransactions()] == [addresses[paid]]
    assert wallet.getnewaddress() == addresses[paid + 1]
    wallet.walletpassphrase(PASSPHRASE, 600)
    assert all(wallet.getaddressinfo(address)["ismine"] for address in addresses[:RANGE_END])
    assert wallet.getnewaddress() == addresses[paid + 2]
    node.restart()
    wallet = node.wallet("w")
    assert wallet.getnewaddress() == addresses[paid + 3]
    assert len(wallet.listtransactions()) == 2


@pytest.mark.parametrize("encrypted", [False, True], ids=["by the load", "by the unlock"])
def test_keys_that_a_failed_write_kept_from_the_file_are_derived_again_at_the_next_try(cluster, tmp_path, encrypted):
    """The write of the keys that a load derives again, or of those that an unlock derives, fails as on a failing
    disk, twice: the load fails and leaves the file as it was, the unlock fails and leaves the wallet locked with memory
    as its file holds it, and the next try derives them and writes them."""
    node = cluster.start_node("-keypool=10")
    addresses, made = wallet_lacking_keys(node, range(4, 10), encrypted)
    path = wallet_file(node, "w")
    stops = WriteStops(node, tmp_path / "writes")
    stops.start("-nowallet")
    wallet = node.wallet("w")
    if not encrypted:
        before = directory_state(path)
        # The load opens the file and its journal before its repairs write: each change in turn is failed until the
        # repair's is, and then that one once more.
        failed = 0
        for point in range(1, 40):
            (stops.current / "fail").write_text(f"{len(stops.changes()) + (point if not failed else failed)}\n")
            with pytest.raises(RpcError) as refused:
                node.rpc.loadwallet("w")
            (stops.current / "fail").unlink()
            assert directory_state(path) == before, point
            if "Unable to write the keys that the descriptor caches lacked" in refused.value.message:
                if failed:
                    break
                failed = point
        else:
            raise AssertionError("no change of the load was the repair's")
        node.rpc.loadwallet("w")
    else:
        node.rpc.loadwallet("w")
        for _ in range(2):
            (stops.current / "fail").write_text(f"{len(stops.changes()) + 1}\n")
            with pytest.raises(RpcError) as refused:
                wallet.walletpassphrase(PASSPHRASE, 600)
            (stops.current / "fail").unlink()
            assert "writing cache items failed" in refused.value.message
            assert wallet.getwalletinfo()["unlocked_until"] == 0
            assert not wallet.getaddressinfo(addresses[PAID])["ismine"]
        wallet.walletpassphrase(PASSPHRASE, 600)
    assert all(wallet.getaddressinfo(address)["ismine"] for address in addresses[:RANGE_END])
    assert wallet.getbalances()["mine"]["immature"] > 0
    node.rpc.unloadwallet("w")
    assert cache_rows(made).items() <= cache_rows(read_records(path)).items()


@pytest.mark.parametrize("restarted", [False, True], ids=["unlocked at once", "unlocked after a restart"])
def test_a_payment_to_a_key_that_a_locked_wallet_lacks_is_found_once_it_is_unlocked(cluster, restarted):
    """Blocks pay an address whose key the cache lacked while the wallet, locked, cannot derive it: the wallet cannot
    see the payments yet, nor list the earlier one, but its stored best block stays below the block, and the unlock, which derives the key,
    scans the blocks since, so that the payment is found then, and after a restart while still locked too."""
    node = cluster.start_node("-keypool=10")
    addresses, _ = wallet_lacking_keys(node, range(4, 10), encrypted=True)
    node.start()
    wallet = node.wallet("w")
    node.rpc.generatetoaddress(1, addresses[PAID])
    node.rpc.generatetoaddress(1, addresses[4])
    node.rpc.syncwithvalidationinterfacequeue()
    assert wallet.listtransactions() == []
    if restarted:
        node.restart()
        wallet = node.wallet("w")
        node.rpc.generatetoaddress(1, addresses[PAID + 1])
        node.rpc.syncwithvalidationinterfacequeue()
        assert wallet.listtransactions() == []
    wallet.walletpassphrase(PASSPHRASE, 600)
    found = [entry["address"] for entry in wallet.listtransactions()]
    paid = [addresses[PAID], addresses[PAID], addresses[4]] + ([addresses[PAID + 1]] if restarted else [])
    assert sorted(found) == sorted(paid)
    node.restart()
    wallet = node.wallet("w")
    assert sorted(entry["address"] for entry in wallet.listtransactions()) == sorted(paid)
    # Every index up to the last paid one counts as used.
    assert wallet.getnewaddress() == addresses[PAID + 2 if restarted else PAID + 1]


def test_an_unlock_whose_derivation_or_scan_fails_stays_locked_and_the_next_one_finds_the_payment(cluster, tmp_path):
    """Each change of an unlock that derives the keys the cache lacked and scans the blocks taken without them fails in
    turn, as on a failing disk: the unlock says so and leaves the wallet locked, or, where a commit failed once the
    file had taken it, the wallet stops writing and the node stops, and the next one finds the payment that those
    blocks made, which a restart finds again."""
    node = cluster.start_node("-keypool=10")
    addresses, _ = wallet_lacking_keys(node, range(4, 10), encrypted=True)
    directory = wallet_file(node, "w").parent
    shutil.copytree(directory, tmp_path / "w.copy")
    stops = WriteStops(node, tmp_path / "writes")
    stops.start()
    wallet = node.wallet("w")
    node.rpc.generatetoaddress(1, addresses[4])
    node.rpc.syncwithvalidationinterfacequeue()
    failures = []
    stopped = []
    for point in range(1, 40):
        offset = (node.chain_dir / "debug.log").stat().st_size
        fail = stops.current / "fail"
        fail.write_text(f"{len(stops.changes()) + point}\n")
        try:
            wallet.walletpassphrase(PASSPHRASE, 600)
            refused = None
        except TimeoutError:
            raise
        except (RpcError, *CONNECTION_LOST) as error:
            refused = error
        fail.unlink()
        if refused is None:
            break
        failures.append(getattr(refused, "message", str(refused)))
        if "stopped writing" in node.log(offset):
            # A commit that failed once the file had taken it stops the wallet's writes and the node, which would
            # start again from what the file holds. The next point starts again from the wallet as it was, so that
            # each change of the unlock fails in turn.
            assert node.wait_for_exit() == 1, point
            stopped.append(point)
            shutil.rmtree(directory)
            shutil.copytree(tmp_path / "w.copy", directory)
            stops.start()
            wallet = node.wallet("w")
            node.rpc.syncwithvalidationinterfacequeue()
            continue
        assert wallet.getwalletinfo()["unlocked_until"] == 0, point
    else:
        raise AssertionError("every unlock failed")
    print(f"{len(failures)} unlocks failed, {len(stopped)} of them stopping the node, at points {stopped}")
    # The derivation's writes and its commit fail first, the scan's block last.
    assert failures and "adding transaction to wallet" in failures[-1], failures
    paid = sorted([addresses[PAID], addresses[4]])
    assert sorted(entry["address"] for entry in wallet.listtransactions()) == paid, failures
    node.restart()
    wallet = node.wallet("w")
    assert sorted(entry["address"] for entry in wallet.listtransactions()) == paid


def missed_the_reindex_under_a_best_block_of_the_new_chain(cluster, node, peer):
    """The node, its wallet "w" unloaded, is reindexed and takes the peer's chain, which has BRANCH + 10 blocks above
    the shared ones; a wallet that followed the new chain lends its best block to the file of "w", as the files that
    earlier versions left hold it after a reindex that kept their records naming the blocks of the dropped branch.
    Then the node prunes the shared blocks."""
    node.restart("-reindex")
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    node.create_wallet("follower")
    node.rpc.syncwithvalidationinterfacequeue()
    node.rpc.unloadwallet("follower")
    follower = read_records(wallet_file(node, "follower"))
    best = {key: follower[key] for key in (text("bestblock"), text("bestblock_nomerkle")) if key in follower}
    assert best
    write_records(wallet_file(node, "w"), [], best)
    assert node.rpc.pruneblockchain(SHARED + BRANCH - MIN_BLOCKS_TO_KEEP) > SHARED


def test_a_file_whose_best_block_the_node_has_and_whose_records_name_a_dropped_branch_loads_with_them_in_none(cluster):
    """Such a file was refused on a pruned node with a request for a rescan over pruned blocks: a record whose block
    the node lacks below the wallet's best block reads as a damaged one would. No coin of theirs is in the node's
    chain, where a transaction that the chain holds would have left its unspent ones, and the coin that the payment
    of the branch spent is unspent there: the file loads at once, with the records of the dropped branch in none and
    told in one line, as no warning, which says what was found."""
    node, peer, payment = pruned_node_on_a_branch_of_its_own(cluster, load_on_startup=False, paid_at=SHARED + 150)
    node.rpc.unloadwallet("w")
    peer.mine(BRANCH + 10)
    missed_the_reindex_under_a_best_block_of_the_new_chain(cluster, node, peer)

    offset = (node.chain_dir / "debug.log").stat().st_size
    assert node.rpc.loadwallet("w") == {"name": "w"}
    log = node.log(offset)
    assert "Rescanning wallet" not in log and "which the chain does not have" not in log
    kept = [line for line in log.splitlines() if "kept as in none" in line]
    assert len(kept) == 1 and f"{BRANCH + 1} transactions" in kept[0] and " [warning] " not in kept[0], kept
    assert "its chain holds neither them nor an unspent coin of theirs" in kept[0], kept
    balances, unspent, transactions = view(node.wallet("w"))
    assert len(unspent) == SHARED
    assert sum(abandoned for *_, abandoned in transactions) == BRANCH
    txid = Transaction.from_hex(payment).txid
    assert node.wallet("w").gettransaction(txid)["confirmations"] == 0
    # They were stored so: the next load has nothing to tell.
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.rpc.unloadwallet("w")
    assert node.rpc.loadwallet("w") == {"name": "w"}
    assert "kept as in none" not in node.log(offset)
    assert view(node.wallet("w")) == (balances, unspent, transactions)


@pytest.mark.parametrize("in_pruned_block", [False, True], ids=["kept", "pruned"])
def test_a_payment_of_a_dropped_branch_that_the_node_s_chain_holds_too_is_placed_where_the_chain_holds_it(
        cluster, in_pruned_block):
    """Among the file's records of the dropped branch, a payment that the peer's chain took too, whose coins are in
    the node's chain: the load scans from the block that holds it, which places it there, and keeps the others in
    none, as no damage. Where that block is pruned, the load is refused with a request for a -reindex, which loads
    the wallet so."""
    node, peer, payment = pruned_node_on_a_branch_of_its_own(cluster, load_on_startup=False, paid_at=SHARED + 150)
    node.rpc.unloadwallet("w")
    before = 5 if in_pruned_block else BRANCH - 20
    peer.mine(before)
    txid = peer.rpc.sendrawtransaction(payment)
    peer.mine(BRANCH + 10 - before)
    height = SHARED + before + 1
    assert txid in peer.rpc.getblock(peer.rpc.getblockhash(height))["tx"]
    missed_the_reindex_under_a_best_block_of_the_new_chain(cluster, node, peer)
    assert (height < node.rpc.getblockchaininfo()["pruneheight"]) == in_pruned_block

    offset = (node.chain_dir / "debug.log").stat().st_size
    if in_pruned_block:
        with rpc_error(-4, "Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex"):
            node.rpc.loadwallet("w")
        reindexed_with_wallet(cluster, node, peer, "w")
    else:
        assert node.rpc.loadwallet("w") == {"name": "w"}
    log = node.log(offset)
    assert "Rescanning wallet" not in log and "which the chain does not have" not in log
    wallet = node.wallet("w")
    assert wallet.gettransaction(txid)["blockhash"] == peer.rpc.getblockhash(height)
    balances, unspent, transactions = view(wallet)
    # The shared coinbases but the one that the payment spent, and the payment's output.
    assert sorted(coin[0] for coin in unspent if coin[0] == txid) == [txid]
    assert len(unspent) == SHARED
    assert sum(abandoned for *_, abandoned in transactions) == BRANCH
    node.rpc.unloadwallet("w")
    node.rpc.loadwallet("w")
    assert view(node.wallet("w")) == (balances, unspent, transactions)


@pytest.mark.parametrize("at_best", [False, True], ids=["above", "at"])
@pytest.mark.parametrize("taken", ["conflict", "payment"])
def test_a_payment_of_a_dropped_branch_whose_coin_the_chain_spends_above_the_best_block_loads_without_a_rescan(
        cluster, taken, at_best):
    """The payment of the dropped branch left no coin in the node's chain, and the coin that it spent is spent there,
    as for a payment that the chain holds below the wallet's best block: but above that block, which the load scans,
    the peer's chain took either another payment of the same coin, or the payment itself with a spend of its coin.
    The file loads without a rescan, as no damage, with the payment conflicted or placed where the chain holds it; so
    too where the block that takes them is the wallet's best block and the node's tip, which no other scan reads."""
    node, peer, payment = pruned_node_on_a_branch_of_its_own(cluster, load_on_startup=False, paid_at=SHARED + 150)
    wallet = node.wallet("w")
    paid = Transaction.from_hex(payment)
    (spent,) = paid.inputs
    (output,) = paid.outputs
    # Another payment of the coin that the payment spent, or a spend of the payment's own coin.
    txid, vout = (spent.txid, spent.vout) if taken == "conflict" else (paid.txid, 0)
    outsider = peer.create_wallet("outsider").getnewaddress()
    unsigned = wallet.createrawtransaction([{"txid": txid, "vout": vout}],
                                           [{outsider: round((output.value - 200_000) / 1e8, 8)}])
    # The wallet signs for a coin that it holds spent only where it is told of the coin.
    coin = wallet.gettransaction(txid, True, True)["decoded"]["vout"][vout]
    signed = wallet.signrawtransactionwithwallet(unsigned, [{
        "txid": txid, "vout": vout, "scriptPubKey": coin["scriptPubKey"]["hex"], "amount": coin["value"]}])["hex"]
    taken_by_peer = [signed] if taken == "conflict" else [payment, signed]
    node.rpc.unloadwallet("w")
    if at_best:
        # The block that takes them is the wallet's best block, and the node's tip: the load scans no block.
        peer.mine(BRANCH + 9)
        txids = [peer.rpc.sendrawtransaction(tx) for tx in taken_by_peer]
        peer.mine(1)
        missed_the_reindex_under_a_best_block_of_the_new_chain(cluster, node, peer)
        best = node.rpc.getblockcount() - 1
    else:
        peer.mine(BRANCH + 10)
        missed_the_reindex_under_a_best_block_of_the_new_chain(cluster, node, peer)
        best = node.rpc.getblockcount()
        txids = [peer.rpc.sendrawtransaction(tx) for tx in taken_by_peer]
        peer.mine(5)
        cluster.sync_blocks(node, peer)

    offset = (node.chain_dir / "debug.log").stat().st_size
    assert node.rpc.loadwallet("w") == {"name": "w"}
    log = node.log(offset)
    assert "Rescanning wallet" not in log and "which the chain does not have" not in log
    wallet = node.wallet("w")
    if taken == "conflict":
        assert wallet.gettransaction(paid.txid)["confirmations"] < 0
        assert wallet.gettransaction(txids[0])["blockheight"] == best + 1
    else:
        assert wallet.gettransaction(paid.txid)["blockheight"] == best + 1
        assert wallet.gettransaction(txids[1])["blockheight"] == best + 1
    assert not [coin for coin in wallet.listunspent(0) if coin["txid"] in (paid.txid, spent.txid)]
    balances, unspent, transactions = view(wallet)
    node.rpc.unloadwallet("w")
    assert node.rpc.loadwallet("w") == {"name": "w"}
    assert view(node.wallet("w")) == (balances, unspent, transactions)
