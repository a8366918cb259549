"""What the wallet's commands say when the disk under the wallets is full: the command's own message, then that the
disk is full and what was left as it was."""

import re
import shutil
import struct
import tempfile
import time
from pathlib import Path

import pytest
from harness.disk import small_disk
from harness.keys import public_key
from harness.rpc import RpcError
from harness.wallet import listed_ranges, stored_ranges
from test_wallet_crashes import OUTSIDE, descsum, wallet_hardened_at_every_index
from test_wallet_lifecycle import old_wallet_records, one_key_records, write_old_wallet
from test_wallet_damaged_records import read_records, write_records
from test_wallet_load_repairs import FLAGS, LAST_HARDENED_CACHED, cache_without_last_hardened_keys, directory_state

FULL_DISK = "The disk is full"


@pytest.fixture
def disk(tmp_path):
    with small_disk(tmp_path / "disk", 16 << 20) as disk:
        yield disk


@pytest.fixture
def node(cluster, disk):
    return cluster.add_node("-fallbackfee=0.0001", "-deprecatedrpc=removeprunedfunds",
                            f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)


def assert_load_refused(node, name, message):
    """A load of the wallet `name` fails with exactly `message`, and leaves no wallet loaded."""
    with pytest.raises(RpcError) as failure:
        node.rpc.loadwallet(name)
    assert (failure.value.code, failure.value.message) == (-4, message), failure.value
    assert node.rpc.listwallets() == []


def test_a_load_onto_a_full_disk_changes_nothing_and_names_the_disk(node, disk):
    node.create_wallet("full")
    node.rpc.unloadwallet("full")
    # An address handed out leaves the pool one short, which the next load fills.
    node.create_wallet("short").getnewaddress()
    node.rpc.unloadwallet("short")
    before = {name: directory_state(disk.path / name / "wallet.dat") for name in ("full", "short")}
    disk.fill()

    # A wallet whose pool is full has nothing to write at its load.
    for _ in range(3):
        node.rpc.loadwallet("full")
        node.rpc.unloadwallet("full")
    for _ in range(3):
        assert_load_refused(node, "short", "TopUpWithDB: writing the descriptor failed. The disk is full: the wallet "
                                           "was not loaded, and its file was left as it was.")
    assert {name: directory_state(disk.path / name / "wallet.dat") for name in ("full", "short")} == before
    disk.make_room()
    assert node.rpc.loadwallet("short")["name"] == "short"


EARLIER_WALLETS = Path(__file__).parent / "data" / "earlier_wallets"


def test_the_first_load_of_an_earlier_versions_file_on_a_full_disk_names_the_disk_and_changes_nothing(node, disk):
    """The first load of a file that an earlier version wrote starts its count of commits, which is a write of its
    own: on a full disk it fails before anything else, and the file is left byte for byte as it was."""
    path = disk.path / "old" / "wallet.dat"
    path.parent.mkdir()
    shutil.copyfile(EARLIER_WALLETS / "default.dat", path)
    before = directory_state(path)
    disk.fill()

    assert_load_refused(node, "old", "Wallet file verification failed. SQLiteDatabase: Failed to count the commits of "
                                     "the wallet file: database or disk is full. The disk is full: the wallet was not "
                                     "opened, and its file was left as it was.")
    assert directory_state(path) == before
    disk.make_room()
    assert node.rpc.loadwallet("old")["name"] == "old"


@pytest.mark.parametrize("paid", ["an address handed out", "an address of the pool"])
def test_a_load_that_must_catch_up_on_a_full_disk_changes_nothing_and_names_the_disk(cluster, disk, paid):
    node = cluster.add_node("-fallbackfee=0.0001", "-keypool=10", f"-walletdir={disk.mount_point}").start(
        preexec_fn=disk.enter)
    miner = node.create_wallet("miner")
    node.rpc.generatetoaddress(101, miner.getnewaddress())
    wallet = node.create_wallet("w")
    if paid == "an address handed out":
        # Its pool is full again once the address is handed out, so the catching up has only the payment to write.
        address = wallet.getnewaddress()
        wallet.keypoolrefill()
    else:
        # A payment to the pool's sixth address moves the pool along, which the catching up writes first.
        receiving = next(entry["desc"] for entry in wallet.listdescriptors()["descriptors"]
                         if entry["desc"].startswith("wpkh(") and not entry["internal"])
        [address] = node.rpc.deriveaddresses(receiving, [5, 5])
    node.rpc.unloadwallet("w")
    miner.sendtoaddress(address, 1)
    node.rpc.generatetoaddress(1, miner.getnewaddress())
    before = directory_state(disk.path / "w" / "wallet.dat")
    disk.fill()

    with pytest.raises(RpcError) as failure:
        node.rpc.loadwallet("w")
    assert failure.value.code == -4, failure.value
    # The step that failed says what it is, and the load once what the full disk left.
    load_refused = ". The disk is full: the wallet was not loaded, and its file was left as it was."
    assert failure.value.message.endswith(load_refused), failure.value
    assert failure.value.message.count(FULL_DISK) == 1, failure.value
    assert directory_state(disk.path / "w" / "wallet.dat") == before
    # A start told to load it refuses in the same words, followed by how to start without it.
    node.stop()
    # The stop gave back room that the node's other wallets held.
    disk.fill()
    node.launch("-wallet=w", preexec_fn=disk.enter)
    assert node.wait_for_exit() == 1
    [refusal] = [line for line in node.stderr().splitlines() if line.startswith('Error: Wallet "w": ')]
    assert refusal.startswith(f'Error: Wallet "w": {failure.value.message} Its file is '), refusal
    assert refusal.count(FULL_DISK) == 1, refusal
    assert directory_state(disk.path / "w" / "wallet.dat") == before
    disk.make_room()
    node.start("-wallet=w", preexec_fn=disk.enter)
    assert node.wallet("w").getbalances()["mine"]["trusted"] == 1


@pytest.mark.parametrize("leave", [0, 4096, 12 << 10])
def test_a_restore_onto_a_full_disk_says_so_in_its_own_words_and_leaves_nothing(node, disk, tmp_path, leave):
    backup = tmp_path / "w.bak"
    node.create_wallet("w").backupwallet(str(backup))
    # Each level leaves less room than the copy needs.
    assert backup.stat().st_size > leave
    disk.fill(leave=leave)
    with pytest.raises(RpcError) as failure:
        node.rpc.restorewallet("restored", str(backup))
    assert (failure.value.code, failure.value.message) == (
        -4, f"Failed to restore wallet. The backup file '{backup}' could not be copied to "
            f"'{disk.mount_point / 'restored' / 'wallet.dat'}'{NOT_RESTORED}"), failure.value
    assert sorted(path.name for path in disk.path.iterdir()) == ["filler", "w"]
    disk.make_room()
    assert node.rpc.restorewallet("restored", str(backup))["name"] == "restored"


def test_a_restore_whose_copy_the_disk_holds_but_not_its_opening_says_that_nothing_of_it_was_left(node, disk,
                                                                                                    tmp_path):
    """Past the copy, each step of a restore that finds the disk full (the opening of the copy, its load) says that
    the wallet was not restored and nothing of it was left, which is so; none says that the copy's file was left as
    it was, as the clean-up removes it. More room then restores the wallet."""
    backup = tmp_path / "w.bak"
    node.create_wallet("w").backupwallet(str(backup))
    before = sorted(path.name for path in disk.path.iterdir())
    refusals = set()
    for number, leave in enumerate(range(backup.stat().st_size, backup.stat().st_size + (64 << 10), 512)):
        disk.fill(leave=leave)
        try:
            node.rpc.restorewallet(f"r{number}", str(backup))
            break
        except RpcError as error:
            assert error.code == -4 and error.message.endswith(NOT_RESTORED), error
            assert error.message.count(FULL_DISK) == 1, error
            assert "left as it was" not in error.message, error
            if "could not be copied" not in error.message:
                refusals.add(error.message.split(": ", 1)[0])
        finally:
            disk.make_room()
        assert sorted(path.name for path in disk.path.iterdir()) == before
    else:
        raise AssertionError("no room let the wallet be restored")
    assert refusals, "no room failed the restore once its copy was made"
    assert node.wallet(f"r{number}").getwalletinfo()["walletname"] == f"r{number}"


NOT_KEPT_FOR_START = ("Wallet load on startup setting could not be updated, so wallet may not be loaded next node "
                      "startup.")
KEPT_FOR_START = ("Wallet load on startup setting could not be updated, so wallet may still be loaded next node "
                  "startup.")


def warnings_of(answer):
    return answer.get("warnings", [])


@pytest.mark.parametrize("first", ["loadwallet", "unloadwallet", "createwallet"])
@pytest.mark.parametrize("load_on_startup", [True, False])
def test_each_call_whose_start_up_setting_the_full_disk_did_not_take_says_so(cluster, disk, first, load_on_startup):
    """The start-up list lies on the full disk, the wallets elsewhere: every call that asks for a change that the file
    lacks warns, although an earlier call made that change in memory, until a call writes it; a restart loads what
    the file holds."""
    node = cluster.add_node(f"-settings={disk.mount_point / 'settings.json'}").start(preexec_fn=disk.enter)
    name = "w"
    if first == "createwallet":
        if not load_on_startup:
            # The file lists a wallet of that name, which is gone.
            node.rpc.createwallet(name, load_on_startup=True)
            node.rpc.unloadwallet(name)
            shutil.rmtree(node.chain_dir / "wallets" / name)
    else:
        node.rpc.createwallet(name, load_on_startup=not load_on_startup)
        if first == "loadwallet":
            node.rpc.unloadwallet(name)
    disk.fill()

    warning = NOT_KEPT_FOR_START if load_on_startup else KEPT_FOR_START
    calls = {
        "createwallet": lambda: node.rpc.createwallet(name, load_on_startup=load_on_startup),
        "loadwallet": lambda: node.rpc.loadwallet(name, load_on_startup),
        "unloadwallet": lambda: node.rpc.unloadwallet(name, load_on_startup),
    }
    order = [first] + ["unloadwallet", "loadwallet"] * 2 if first != "unloadwallet" else \
        [first] + ["loadwallet", "unloadwallet"] * 2
    for call in order[:-1]:
        assert warnings_of(calls[call]()) == [warning], call
    disk.make_room()
    assert warnings_of(calls[order[-1]]()) == [], order[-1]
    # With the file written, a call finds nothing to change and nothing to warn of, however full the disk.
    disk.fill()
    assert warnings_of(calls[order[-2]]()) == [], order[-2]
    assert warnings_of(calls[order[-1]]()) == [], order[-1]
    disk.make_room()
    node.stop()
    node.start(preexec_fn=disk.enter)
    assert node.rpc.listwallets() == ([name] if load_on_startup else [])



def test_a_send_onto_a_full_disk_says_the_disk_is_full_and_nothing_was_sent(node, disk):
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    balances = wallet.getbalances()
    disk.fill()
    with pytest.raises(RpcError) as failure:
        for _ in range(100):
            wallet.sendtoaddress(OUTSIDE, 1)
    assert failure.value.code == -1, failure.value
    message = failure.value.message
    assert message.startswith("CommitTransaction: Wallet db error, transaction commit failed"), failure.value
    assert FULL_DISK in message and "the payment was not made" in message, failure.value
    unconfirmed = [entry["txid"] for entry in wallet.listtransactions("*", 1000) if entry["confirmations"] == 0]
    assert sorted(node.rpc.getrawmempool()) == sorted(unconfirmed)
    if not unconfirmed:
        assert wallet.getbalances() == balances


def test_a_send_onto_a_full_disk_hands_out_no_change_address_that_its_file_lacks(node, disk):
    """A send from a full pool reserves its change address without a write of its own, for the commit of the payment
    to write it; the full disk fails that commit, and then, as the room left decides, the write that catches the
    address up too. Memory then holds the next index that the file holds, and after room is made and the wallet loaded
    again, the change addresses that it hands out are new ones that the file has."""
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    node.rpc.syncwithvalidationinterfacequeue()
    # A load fills the pool, so that the send's change comes from a full one.
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    disk.fill()
    for _ in range(3):
        with pytest.raises(RpcError) as failure:
            wallet.sendtoaddress(OUTSIDE, 1)
        assert FULL_DISK in failure.value.message, failure.value
        held = listed_ranges(wallet)
        assert stored_ranges(disk.path / "w" / "wallet.dat") == held

    disk.make_room()
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert listed_ranges(wallet) == held
    # The change of each kind that a send may take.
    kinds = ("bech32", "bech32m")
    given = set()
    for kind in kinds:
        for _ in range(3):
            address = wallet.getrawchangeaddress(kind)
            assert address not in given, address
            given.add(address)
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert all(wallet.getaddressinfo(address)["ismine"] for address in given)
    assert not {wallet.getrawchangeaddress(kind) for kind in kinds} & given


def refused_encryption(wallet, secrets):
    """Asks `wallet` to encrypt itself on a full disk, and gives the refusal's message, once it said that the disk is
    full and the wallet, its keys `secrets` among them, is as it was."""
    with pytest.raises(RpcError) as failure:
        wallet.encryptwallet("passphrase")
    assert failure.value.code == -16, failure.value
    message = failure.value.message
    assert message.startswith("Error: Failed to encrypt the wallet. "), failure.value
    assert message.endswith(". The disk is full: the wallet was not encrypted, and is as it was."), failure.value
    assert message.count(FULL_DISK) == 1, failure.value
    assert "unlocked_until" not in wallet.getwalletinfo()
    assert wallet.listdescriptors(True) == secrets
    return message


def test_an_encryption_onto_a_full_disk_says_the_disk_is_full_and_the_node_goes_on_with_the_wallet_as_it_was(
        node, disk):
    wallet = node.create_wallet("w")
    secrets = wallet.listdescriptors(True)
    disk.fill()
    refused_encryption(wallet, secrets)

    disk.make_room()
    wallet.getnewaddress()
    assert wallet.encryptwallet("passphrase").startswith("wallet encrypted;")
    assert wallet.getwalletinfo()["unlocked_until"] == 0


ROOM_NEEDED = re.compile(r"The encryption needs about ([0-9.]+) MB free on the disk of the wallet file, where "
                         r"([0-9.]+) MB are free\.")


@pytest.mark.parametrize("room", ["none", "half the file", "the file"])
def test_an_encryption_that_its_disk_cannot_hold_says_how_much_room_it_needs_and_leaves_the_file_as_it_was(
        node, disk, room):
    """The encryption writes every page of the file again in one transaction, whose journal keeps a copy of each of
    them, while the file grows by the new pages: it needs free room somewhat above the file's size, and a disk with
    less is refused before anything is written. The room that the refusal asks for is enough."""
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(400, wallet.getnewaddress())
    node.rpc.syncwithvalidationinterfacequeue()
    secrets = wallet.listdescriptors(True)
    path = disk.path / "w" / "wallet.dat"
    size = path.stat().st_size
    assert size > 300_000, size
    leave = {"none": 0, "half the file": size // 2, "the file": size}[room]
    before = directory_state(path)
    disk.fill(leave=leave)

    message = refused_encryption(wallet, secrets)
    assert message.startswith("Error: Failed to encrypt the wallet. The encryption needs about "), message
    needed, free = (float(figure) * 1e6 for figure in ROOM_NEEDED.search(message).groups())
    # A copy of each page, and the new pages that the file takes before the old ones are freed.
    assert size <= needed <= 1.5 * size + (1 << 20), (size, needed)
    assert abs(free - leave) <= 0.1e6, (free, leave)
    assert directory_state(path) == before

    # What the message gives is rounded to a tenth of a megabyte.
    disk.fill(leave=int(needed) + 100_000)
    assert wallet.encryptwallet("passphrase").startswith("wallet encrypted;")
    assert wallet.getwalletinfo()["unlocked_until"] == 0


def edit_records(path, edit):
    """Changes the records of the unloaded wallet file at `path` as `edit` gives them, from what it holds. SQLite finds
    the small disk only from within its namespace, so the change is made on a copy that then takes the file's place."""
    with tempfile.TemporaryDirectory() as directory:
        copy = Path(directory) / "wallet.dat"
        shutil.copyfile(path, copy)
        write_records(copy, *edit(read_records(copy)))
        shutil.copyfile(copy, path)


def last_indexes_removed(records):
    """The cached keys of the last index of each range that takes a hardened step at each index, taken out."""
    prefix = bytes([len("walletdescriptorcache")]) + b"walletdescriptorcache"
    derived = [key for key in records if key.startswith(prefix) and len(key) == len(prefix) + 40]
    last = {}
    for key in derived:
        last[key[:-4]] = max(last.get(key[:-4], 0), int.from_bytes(key[-4:], "little"))
    assert derived
    return [key for key in derived if int.from_bytes(key[-4:], "little") == last[key[:-4]]], {}


def unmarked(records):
    """The flag that says that the caches hold the last hardened keys, cleared, with those keys kept."""
    (flags,) = struct.unpack("<Q", records[FLAGS])
    assert flags & LAST_HARDENED_CACHED
    return [], {FLAGS: struct.pack("<Q", flags & ~LAST_HARDENED_CACHED)}


def lacking_addresses(node, wallet):
    """The addresses at the last index of each active range of the unlocked `wallet` that takes a hardened step at
    each index, which the edits below take out of its file."""
    return sorted(address for entry in wallet.listdescriptors(True)["descriptors"]
                  if entry["active"] and "/*h)" in entry["desc"]
                  for address in node.rpc.deriveaddresses(entry["desc"], [entry["range"][1]] * 2))


def seeds_own_beside_hardened_ranges(node, name):
    """An encrypted wallet, left unlocked, whose own descriptors derive past their last hardened step, and whose active
    ones, from the same seed, take a hardened step at each index instead."""
    wallet = node.create_wallet(name, passphrase="pass")
    wallet.walletpassphrase("pass", 600)
    requests = [{"desc": descsum(node, entry["desc"].split("#")[0].replace("/*)", "/*h)")), "timestamp": "now",
                 "active": True, "internal": entry["internal"], "range": [0, 0]}
                for entry in wallet.listdescriptors(True)["descriptors"]]
    assert all(result["success"] for result in wallet.importdescriptors(requests))
    return wallet


def caches_from_before_the_last_hardened_keys(node, name):
    wallet = node.create_wallet(name, passphrase="pass")
    wallet.walletpassphrase("pass", 600)
    return wallet, lambda records: cache_without_last_hardened_keys(node, records)


def a_key_cache_short_of_its_range(node, name):
    return wallet_hardened_at_every_index(node, name, passphrase="pass"), last_indexes_removed


def caches_and_keys_from_before(node, name):
    def edit(records):
        removed, changed = cache_without_last_hardened_keys(node, records)
        return removed + last_indexes_removed(records)[0], changed

    return seeds_own_beside_hardened_ranges(node, name), edit


def keys_beside_caches_not_marked(node, name):
    def edit(records):
        return last_indexes_removed(records)[0], unmarked(records)[1]

    return seeds_own_beside_hardened_ranges(node, name), edit


# Encrypted wallets whose files an earlier version wrote, and whose first unlock writes what they lack: the caches of
# the last hardened keys with the flag that marks them, the keys at the end of the active ranges, both, or the keys and
# the flag alone. Each makes the wallet `name` on `node`, unlocked, and gives it with what to take out of its file.
EARLIER_FILES = {
    "caches": caches_from_before_the_last_hardened_keys,
    "keys": a_key_cache_short_of_its_range,
    "caches and keys": caches_and_keys_from_before,
    "keys beside caches not marked": keys_beside_caches_not_marked,
}


def write_earlier_file(node, name, file, make):
    """Makes the wallet `name` as `make` does, whose file is at `file`, and leaves it unloaded; the addresses that its
    file then lacks."""
    wallet, edit = make(node, name)
    lacking = lacking_addresses(node, wallet)
    wallet.walletlock()
    node.rpc.unloadwallet(name)
    edit_records(file, edit)
    return lacking


def unlocked_whole(wallet, lacking):
    """Whether the wallet holds the flag of the upgraded caches and owns every address that its file lacked."""
    return ("last_hardened_xpub_cached" in wallet.getwalletinfo()["flags"]
            and all(wallet.getaddressinfo(address)["ismine"] for address in lacking))


@pytest.mark.parametrize("earlier", EARLIER_FILES)
def test_an_unlock_that_the_disk_has_room_for_only_in_part_leaves_the_wallet_locked_and_as_it_was(
        cluster, disk, earlier):
    """The first unlock of a file from an earlier version writes what it lacks in one transaction. With the disk filled
    to one level after another, from no room to enough, each unlock of a fresh copy is refused, saying that the disk is
    full and that the wallet is as it was, which its file then is, byte for byte, and which memory shows as the file
    does once loaded again; or it succeeds with all of it written. Each refused copy unlocks once there is room."""
    node = cluster.add_node("-keypool=10", f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
    lacking = write_earlier_file(node, "e", disk.path / "e" / "wallet.dat", EARLIER_FILES[earlier])
    outcomes = []
    for leave in range(0, 28 << 10, 1 << 10):
        name = f"e{leave}"
        shutil.copytree(disk.path / "e", disk.path / name)
        file = disk.path / name / "wallet.dat"
        node.rpc.loadwallet(name)
        wallet = node.wallet(name)
        before = file.read_bytes()
        flags = wallet.getwalletinfo()["flags"]
        disk.fill(leave=leave)
        try:
            wallet.walletpassphrase("pass", 600)
            refusal = None
        except RpcError as error:
            refusal = error
        disk.make_room()
        said = f"with {leave} bytes left: {refusal}"
        if refusal is None:
            outcomes.append("unlocked")
            assert unlocked_whole(wallet, lacking), said
        else:
            outcomes.append("refused")
            assert refusal.code == -1, said
            assert refusal.message.endswith(". The disk is full: the wallet stayed locked, and is as it was."), said
            assert refusal.message.count(FULL_DISK) == 1, said
            assert wallet.getwalletinfo()["unlocked_until"] == 0, said
            assert wallet.getwalletinfo()["flags"] == flags, said
            assert not any(wallet.getaddressinfo(address)["ismine"] for address in lacking), said
            assert file.read_bytes() == before, said
            node.rpc.unloadwallet(name)
            node.rpc.loadwallet(name)
            assert wallet.getwalletinfo()["flags"] == flags, said
            wallet.walletpassphrase("pass", 600)
            assert unlocked_whole(wallet, lacking), said
        wallet.walletlock()
        node.rpc.unloadwallet(name)
        node.rpc.loadwallet(name)
        assert unlocked_whole(wallet, lacking), said
        node.rpc.unloadwallet(name)
        shutil.rmtree(disk.path / name)
    assert outcomes[0] == "refused" and outcomes[-1] == "unlocked", outcomes


@pytest.mark.parametrize("leave", [0, 4096, 16 << 10])
def test_a_refill_onto_a_full_disk_says_the_disk_is_full_and_leaves_the_pool_as_it_was(node, disk, leave):
    # Each index of these descriptors writes a record of its own.
    wallet = wallet_hardened_at_every_index(node, "w")
    pool = wallet.getwalletinfo()["keypoolsize"]
    disk.fill(leave=leave)
    with pytest.raises(RpcError) as failure:
        wallet.keypoolrefill(2000)
    assert failure.value.code == -1, failure.value
    assert failure.value.message.endswith(
        ". The disk is full: the key pool was not refilled, and the wallet is as it was."), failure.value
    assert wallet.getwalletinfo()["keypoolsize"] == pool
    disk.make_room()
    wallet.keypoolrefill(2000)
    assert wallet.getwalletinfo()["keypoolsize"] == 8000


def test_a_transaction_whose_change_address_cannot_be_written_says_the_disk_is_full(node, disk):
    # A funded PSBT reserves its change address at once, which tops the change range up, one record for each index.
    wallet = wallet_hardened_at_every_index(node, "w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    # The wallet records those blocks on a thread of its own; the disk fills once it has, or the node stops for it.
    node.rpc.syncwithvalidationinterfacequeue()
    disk.fill()
    with pytest.raises(RpcError) as failure:
        for _ in range(1000):
            pool = wallet.getwalletinfo()["keypoolsize_hd_internal"]
            wallet.walletcreatefundedpsbt([], {OUTSIDE: 1})
    assert failure.value.code == -1, failure.value
    assert failure.value.message.endswith(
        ". The disk is full: the transaction was not made, and the wallet is as it was."), failure.value
    assert wallet.getwalletinfo()["keypoolsize_hd_internal"] == pool


def test_a_block_to_merge_mine_whose_address_cannot_be_written_says_the_disk_is_full(node, disk):
    """The block pays an address that the wallet hands out for it, whose top-up writes a record for each index: the
    full disk refuses it as it refuses any other address, and the wallet hands out the same index once there is room."""
    wallet = wallet_hardened_at_every_index(node, "w")
    node.rpc.generatetoaddress(1, OUTSIDE)
    disk.fill()
    # Addresses handed out until the file has no free page left for the next one's record.
    with pytest.raises(RpcError) as failure:
        for _ in range(1000):
            wallet.getnewaddress()
    assert FULL_DISK in failure.value.message, failure.value
    ranges = listed_ranges(wallet)
    for _ in range(3):
        with pytest.raises(RpcError) as failure:
            wallet.getauxblock()
        assert failure.value.code in (-12, -1), failure.value
        assert failure.value.message.endswith(
            ". The disk is full: no address was handed out, and the wallet is as it was."), failure.value
        assert failure.value.message.count(FULL_DISK) == 1, failure.value
        assert listed_ranges(wallet) == ranges
    disk.make_room()
    wallet.getauxblock()
    # One address handed out, the one that the refused calls would have given.
    taken = listed_ranges(wallet)
    assert sum(entry[3] for entry in taken) == sum(entry[3] for entry in ranges) + 1, (ranges, taken)
    # The next block pays the same address, as the first one was not mined.
    wallet.getauxblock()
    assert listed_ranges(wallet) == taken


def state(wallet):
    """What a wallet holds, as its commands show it."""
    info = wallet.getwalletinfo()
    return (wallet.listdescriptors(True), wallet.listlabels(), wallet.getbalances(), info["keypoolsize"],
            info["keypoolsize_hd_internal"], info["txcount"], info["flags"] if "flags" in info else None)


def an_import(node, disk, wallet):
    """Imports a descriptor of another wallet's, hardened at each index, so that each index is a record of its own."""
    keys = node.create_wallet("other")
    [text] = [entry["desc"].split("#")[0] for entry in keys.listdescriptors(True)["descriptors"]
              if entry["desc"].startswith("wpkh(") and not entry["internal"]]
    request = {"desc": descsum(node, text.replace("/*)", "/*h)")), "timestamp": "now", "range": [0, 999]}
    keys.unloadwallet()
    return lambda: wallet.importdescriptors([request])


def a_restore(node, disk, wallet):
    backup = node.datadir / "w.bak"
    wallet.backupwallet(str(backup))
    return lambda: node.rpc.restorewallet("restored", str(backup))


def a_migration(node, disk, wallet):
    _, records = one_key_records(node, 7)
    write_old_wallet(disk.path / "old", records)
    return lambda: node.rpc.migratewallet("old")


def a_new_key(node, disk, wallet):
    return wallet.addhdkey


def a_long_label(node, disk, wallet):
    address = wallet.getnewaddress()
    return lambda: wallet.setlabel(address, "l" * (64 << 10))


def locks_of_every_coin(node, disk, wallet):
    """Persistent locks of 400 coins, a record each."""
    wallet.sendmany("", {wallet.getnewaddress(): 0.01 for _ in range(400)})
    node.rpc.generatetoaddress(1, OUTSIDE)
    node.rpc.syncwithvalidationinterfacequeue()
    coins = [{"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent()]
    return lambda: wallet.lockunspent(False, coins, True)


def a_flag_turned_on(node, disk, wallet):
    return lambda: wallet.setwalletflag("avoid_reuse", True)


def descriptors_of_a_new_key(node, disk, wallet):
    xpub = wallet.addhdkey()["xpub"]
    return lambda: wallet.createwalletdescriptor("bech32m", {"hdkey": xpub})


def a_change_address(node, disk, wallet):
    return wallet.getrawchangeaddress


def a_confirmed_payment(node, wallet):
    """A payment of the wallet's to itself that a block holds, with its raw form and its proof."""
    txid = wallet.sendtoaddress(wallet.getnewaddress(), 0.4)
    [block] = node.rpc.generatetoaddress(1, OUTSIDE)
    node.rpc.syncwithvalidationinterfacequeue()
    return txid, node.rpc.getrawtransaction(txid, False, block), node.rpc.gettxoutproof([txid], block)


def a_pruned_payment(node, disk, wallet):
    txid, raw, proof = a_confirmed_payment(node, wallet)
    wallet.removeprunedfunds(txid)
    return lambda: wallet.importprunedfunds(raw, proof)


def a_removal_of_a_payment(node, disk, wallet):
    txid, _, _ = a_confirmed_payment(node, wallet)
    return lambda: wallet.removeprunedfunds(txid)


def a_backup(node, disk, wallet):
    return lambda: wallet.backupwallet(str(disk.mount_point / "w.bak"))


def an_export(node, disk, wallet):
    return lambda: wallet.exportwatchonlywallet(str(disk.mount_point / "watch"))


DESCRIPTOR_NOT_ADDED = ". The disk is full: the descriptor was not added, and nothing of it was kept."
FLAG_NOT_CHANGED = ". The disk is full: the flag was not changed, and the wallet is as it was."
NO_DESCRIPTOR_CREATED = ". The disk is full: no descriptor was created, and the wallet is as it was."
LOCK_NOT_KEPT = ". The disk is full: no output was locked, and the wallet is as it was."
BACKUP_NOT_MADE = ". The disk is full: no backup was made, and the wallet is as it was."
NOT_EXPORTED = ". The disk is full: nothing was exported, and the wallet is as it was."
NOT_RESTORED = ". The disk is full: the wallet was not restored, and nothing of it was left."
NOT_MIGRATED = ". The disk is full: the wallet was not migrated, and is as it was."
# A write of the hand-out refuses the address; a commit that fails throws.
CHANGE_NOT_HANDED_OUT = [(code, ". The disk is full: no address was handed out, and the wallet is as it was.")
                         for code in (-12, -1)]
IMPORT_REFUSED = [(-4, "Nothing was imported. The disk is full: the wallet is as it was."), (-1, DESCRIPTOR_NOT_ADDED)]

# A command on a wallet with history, how it is made ready, the room left on the disk, and the answers that it may give
# there: an error code and what the message ends with, or begins with where the text ends in a space. Which write
# finds the disk full depends on the room: an import first holds the best block back, then writes its descriptor, and
# either may find a free page in the file; a migration first copies the old wallet, then writes its journal.
WRITING_COMMANDS = [
    ("importdescriptors", an_import, 0, IMPORT_REFUSED),
    ("importdescriptors", an_import, 4096, IMPORT_REFUSED),
    ("importdescriptors", an_import, 16 << 10, IMPORT_REFUSED),
    # A new HD key is a record or two, which 16 KiB may hold.
    ("addhdkey", a_new_key, 0, [(-1, DESCRIPTOR_NOT_ADDED)]),
    ("addhdkey", a_new_key, 4096, [(-1, DESCRIPTOR_NOT_ADDED)]),
    ("setlabel", a_long_label, 0, [(-4, ". The disk is full: the label was not changed.")]),
    ("setlabel", a_long_label, 4096, [(-4, ". The disk is full: the label was not changed.")]),
    ("setlabel", a_long_label, 16 << 10, [(-4, ". The disk is full: the label was not changed.")]),
    ("setwalletflag", a_flag_turned_on, 0, [(-1, FLAG_NOT_CHANGED)]),
    ("createwalletdescriptor", descriptors_of_a_new_key, 0, [(-1, NO_DESCRIPTOR_CREATED)]),
    ("getrawchangeaddress", a_change_address, 0, CHANGE_NOT_HANDED_OUT),
    ("importprunedfunds", a_pruned_payment, 0, [(-4, "Error: the transaction could not be written to the wallet file. "
                                                     "The disk is full: the transaction was not added, and the wallet "
                                                     "is as it was.")]),
    ("removeprunedfunds", a_removal_of_a_payment, 0, [(-4, ". The disk is full: the transaction was not removed, "
                                                           "and the wallet is as it was.")]),
    ("lockunspent", locks_of_every_coin, 0, [(-4, LOCK_NOT_KEPT)]),
    ("lockunspent", locks_of_every_coin, 4096, [(-4, LOCK_NOT_KEPT)]),
    ("lockunspent", locks_of_every_coin, 16 << 10, [(-4, LOCK_NOT_KEPT)]),
    ("backupwallet", a_backup, 0, [(-4, BACKUP_NOT_MADE)]),
    ("backupwallet", a_backup, 4096, [(-4, BACKUP_NOT_MADE)]),
    ("backupwallet", a_backup, 16 << 10, [(-4, BACKUP_NOT_MADE)]),
    ("exportwatchonlywallet", an_export, 0, [(-4, NOT_EXPORTED)]),
    ("exportwatchonlywallet", an_export, 4096, [(-4, NOT_EXPORTED)]),
    ("exportwatchonlywallet", an_export, 16 << 10, [(-4, NOT_EXPORTED)]),
    # A copy that the disk takes in part fails as one that it takes nothing of, which the test above shows.
    ("restorewallet", a_restore, 4096, [(-4, NOT_RESTORED)]),
    ("restorewallet", a_restore, 16 << 10, [(-4, NOT_RESTORED)]),
    ("migratewallet", a_migration, 0, [(-4, NOT_MIGRATED)]),
    ("migratewallet", a_migration, 4096, [(-4, NOT_MIGRATED)]),
    ("migratewallet", a_migration, 16 << 10, [(-4, NOT_MIGRATED)]),
]


def told(failure, answers):
    """Whether the failure is one of the answers."""
    for code, text in answers:
        message = failure.message
        if failure.code == code and (message.startswith(text) if text.endswith(" ") else message.endswith(text)):
            return True
    return False


@pytest.mark.parametrize("prepare, leave, answers", [row[1:] for row in WRITING_COMMANDS],
                         ids=[f"{row[0]}-{row[2]}" for row in WRITING_COMMANDS])
def test_a_command_that_writes_onto_a_full_disk_says_so_and_changes_nothing(node, disk, prepare, leave, answers):
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    wallet.setlabel(wallet.getnewaddress(), "kept")
    node.rpc.syncwithvalidationinterfacequeue()
    call = prepare(node, disk, wallet)
    # A load tops the pool up, which a reload below must not take for a change.
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    before = state(wallet)
    # A lock of several coins locks them all or none.
    locks = wallet.listlockunspent()
    files = sorted(path.name for path in disk.path.iterdir())
    disk.fill(leave=leave)

    with pytest.raises(RpcError) as failure:
        call()
    assert told(failure.value, answers), failure.value
    assert state(wallet) == before
    assert wallet.listlockunspent() == locks
    assert sorted(path.name for path in disk.path.iterdir() if path.name != "filler") == files
    disk.make_room()
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert state(wallet) == before
    assert wallet.listlockunspent() == locks
    call()


def test_a_refusal_that_comes_of_no_write_keeps_its_words_after_a_write_found_the_disk_full(cluster, disk):
    """The database notes a write that found the disk full until a change reaches the file again. A command that the
    wallet refuses before it writes anything, a change address of a kind that it has no descriptor for, the removal
    of a transaction that it does not hold, or an address of a locked wallet whose range it cannot derive further,
    says only why, and nothing of the disk, both before room is made and after."""
    node = cluster.add_node("-fallbackfee=0.0001", "-deprecatedrpc=removeprunedfunds", "-keypool=1",
                            f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
    keys = node.create_wallet("keys")
    [change] = [entry["desc"] for entry in keys.listdescriptors(True)["descriptors"]
                if entry["desc"].startswith("wpkh(") and entry["internal"]]
    keys.unloadwallet()
    wallet = node.create_wallet("w", blank=True)
    [imported] = wallet.importdescriptors([{"desc": change, "active": True, "internal": True, "timestamp": "now"}])
    assert imported["success"], imported
    # Each index of its range needs the private keys, so once locked it hands out what it derived and then no more.
    locked = wallet_hardened_at_every_index(node, "locked", passphrase="pass")
    locked.walletlock()
    ran_out = "Error: Keypool ran out, please call keypoolrefill first"
    for hand_out in (locked.getnewaddress, locked.getrawchangeaddress):
        with pytest.raises(RpcError) as failure:
            for _ in range(10):
                hand_out()
        assert (failure.value.code, failure.value.message) == (-12, ran_out), failure.value
    # A range that leaves out what the wallet's own covers replaces nothing.
    narrowed = {"desc": change, "active": True, "internal": True, "timestamp": "now", "range": [1, 1]}
    [refused] = wallet.importdescriptors([narrowed])
    assert not refused["success"] and FULL_DISK not in str(refused), refused
    unknown = "ab" * 32
    refusals = [
        (lambda: wallet.getrawchangeaddress("bech32m"), -12, "Error: No bech32m addresses available."),
        (lambda: wallet.removeprunedfunds(unknown), -4, f"Transaction {unknown} does not belong to this wallet"),
        (locked.getnewaddress, -12, ran_out),
        (locked.getrawchangeaddress, -12, ran_out),
    ]
    disk.fill()
    for written in (wallet, locked):
        with pytest.raises(RpcError) as failure:
            written.setlabel(OUTSIDE, "l" * (64 << 10))
        assert FULL_DISK in failure.value.message, failure.value
    for _ in range(2):
        for call, code, message in refusals:
            with pytest.raises(RpcError) as failure:
                call()
            assert (failure.value.code, failure.value.message) == (code, message), failure.value
        assert wallet.importdescriptors([narrowed]) == [refused]
        disk.make_room()
    assert wallet.getrawchangeaddress("bech32")
    locked.walletpassphrase("pass", 600)
    assert locked.getnewaddress() and locked.getrawchangeaddress()


DAY = 24 * 60 * 60


def a_wallet_paid_before_its_birth(cluster, disk, paid):
    """A blank wallet whose active receiving descriptor takes a hardened last step, so that each index of its range is
    a record of its own, and one of whose addresses, at index `paid`, a block three days back pays. The wallet was made
    after that block, so only a scan from before the block finds the payment, and the address's place in the pool
    with it. The node's clock stands at the returned time."""
    node = cluster.add_node("-fallbackfee=0.0001", "-keypool=300", f"-walletdir={disk.mount_point}").start(
        preexec_fn=disk.enter)
    now = int(time.time())
    node.rpc.setmocktime(now - 5 * DAY)
    miner = node.create_wallet("miner")
    node.rpc.generatetoaddress(101, miner.getnewaddress())
    [key] = {re.search(r"tprv\w+", entry["desc"])[0] for entry in miner.listdescriptors(True)["descriptors"]
             if entry["desc"].startswith("wpkh(")}
    receiving = descsum(node, f"wpkh({key}/7h/0/*h)")
    [address] = node.rpc.deriveaddresses(receiving, [paid, paid])
    node.rpc.setmocktime(now - 3 * DAY)
    miner.sendtoaddress(address, 1)
    node.rpc.generatetoaddress(1, miner.getnewaddress())
    # Enough blocks of today that the median time of the tip, which "now" stands for, is today's.
    node.rpc.setmocktime(now)
    node.rpc.generatetoaddress(12, miner.getnewaddress())
    wallet = node.create_wallet("w", blank=True)
    [result] = wallet.importdescriptors([{"desc": receiving, "active": True, "internal": False, "timestamp": "now"}])
    assert result["success"], result
    node.rpc.syncwithvalidationinterfacequeue()
    assert wallet.getbalances()["mine"]["trusted"] == 0
    return node, wallet, key, now


def an_older_descriptor(node, key, number, now):
    """A request to import another descriptor of `key`, made four days back, whose scan passes the payment's block."""
    return {"desc": descsum(node, f"wpkh({key}/8h/{number}/*)"), "timestamp": now - 4 * DAY}


def assert_loads_whole(node, wallet, disk):
    """After room is made, the wallet loads again, at a reload and after a restart, holding what it held before."""
    disk.make_room()
    before = state(wallet)
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert state(wallet) == before
    node.stop()
    node.start("-wallet=w", preexec_fn=disk.enter)
    assert state(wallet) == before


# The payment's index against the range of 300 keys that the pool holds: the block moves the pool along by all but one
# of its keys, and by all of them.
@pytest.mark.parametrize("paid", [298, 299])
def test_a_scan_whose_block_fails_for_a_full_disk_says_so_and_leaves_the_wallet_as_its_file(cluster, disk, paid):
    """An import with a timestamp scans from before a payment to the active descriptor, whose block moves the pool
    along: the top-up's writes join the block's transaction, which the full disk refuses. Each failure says that the
    disk is full. One that leaves no record of the block in memory leaves there only what the file holds, keys and
    range included, and the wallet goes on; one whose block left the payment's record in memory stops the wallet's
    writes, not the node, and says so. The wallet then loads again, finds the payment, and takes a second import."""
    node, wallet, key, now = a_wallet_paid_before_its_birth(cluster, disk, paid)
    node.rpc.unloadwallet("miner")
    pool = wallet.getwalletinfo()["keypoolsize"]
    # The room grows a page at a time: too little refuses the import's descriptor, a little more fails a write of the
    # scan's block, and more still lets the block's writes in and fails only its commit.
    failures = []
    for number, leave in enumerate(range(0, 256 << 10, 4 << 10)):
        disk.fill(leave=leave)
        try:
            wallet.importdescriptors([an_older_descriptor(node, key, number, now)])
        except RpcError as error:
            failures.append(error)
            if "committing the records of block " in error.message or "commit the records of block " in error.message:
                break
            # The range is the file's, whose pool the payment has not moved.
            assert wallet.getwalletinfo()["keypoolsize"] == pool
            continue
        finally:
            disk.make_room()
        raise AssertionError(f"the import with {leave} bytes free succeeded, and no room failed the block's commit")
    for failure in failures:
        assert (failure.code, FULL_DISK in failure.message) == (-1, True), failure
        # A scan that the full disk ended names the block that it ended before.
        assert "the scan ended before that block" not in failure.message, failure
    told = failures[-1].message
    assert told.startswith("could not commit the records of block "), told
    assert told.endswith(". The scan stopped at that block: the wallet takes no more writes until it is loaded again, "
                         "which scans the block again. The descriptors of request 1 of the 1 are in the wallet, and "
                         "the scan of the chain for their payments did not finish: they show once the wallet is "
                         "loaded again."), told
    assert "Wallet w stopped writing: could not commit the records of block " in node.log(0)
    with pytest.raises(RpcError, match="The wallet stopped writing: a scan could not record a block"):
        wallet.getnewaddress()
    node.rpc.syncwithvalidationinterfacequeue()

    # The held best block makes the load scan the block again.
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert wallet.getbalances()["mine"]["trusted"] == 1
    addresses = {wallet.getnewaddress() for _ in range(3)}
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert wallet.getbalances()["mine"]["trusted"] == 1
    assert not addresses & {wallet.getnewaddress() for _ in range(3)}
    [result] = wallet.importdescriptors([an_older_descriptor(node, key, 1000, now)])
    assert result["success"], result
    assert wallet.getbalances()["mine"]["trusted"] == 1


def a_rescan_from_the_payment_on_a_full_disk(node, wallet, disk, key, now, height):
    """With no room left, the first write of the rescan is the paying block's."""
    disk.fill()
    try:
        wallet.rescanblockchain(height)
    finally:
        disk.make_room()


def an_import_scanning_the_payment_on_a_disk_with_room_for_the_descriptor_alone(node, wallet, disk, key, now, height):
    """The room grows a page at a time until the import's descriptor goes in: the scan's first write after it is the
    paying block's."""
    for number, leave in enumerate(range(0, 64 << 10, 4 << 10)):
        disk.fill(leave=leave)
        try:
            wallet.importdescriptors([an_older_descriptor(node, key, number, now)])
        except RpcError as error:
            if "the descriptor was not added" not in error.message:
                raise
        finally:
            disk.make_room()
    raise AssertionError("no room let the descriptor in and failed the scan")


SCANS_OF_THE_PAYMENT = {"rescanblockchain": a_rescan_from_the_payment_on_a_full_disk,
                        "importdescriptors": an_import_scanning_the_payment_on_a_disk_with_room_for_the_descriptor_alone}


@pytest.mark.parametrize("scan", SCANS_OF_THE_PAYMENT.values(), ids=SCANS_OF_THE_PAYMENT.keys())
def test_a_scan_that_the_disk_has_no_room_for_names_the_block_that_it_ended_before(cluster, disk, scan):
    """The payment that the scan finds moves the pool along by hundreds of records, which the full disk refuses: the
    answer names that block and says that nothing of it was recorded, whichever command scanned, and the wallet holds
    what its file holds. Once there is room, what the answer promises finds the payment."""
    node, wallet, key, now = a_wallet_paid_before_its_birth(cluster, disk, 298)
    node.rpc.unloadwallet("miner")
    [paying] = [block for block in (node.rpc.getblockhash(height) for height in range(1, 115))
                if len(node.rpc.getblock(block)["tx"]) > 1]
    height = node.rpc.getblock(paying)["height"]
    pool = wallet.getwalletinfo()["keypoolsize"]
    with pytest.raises(RpcError) as failure:
        scan(node, wallet, disk, key, now, height)
    told = failure.value.message
    assert failure.value.code == -1, failure.value
    assert f"The disk is full: the scan ended before block {paying}, of which the wallet recorded nothing." in told, \
        told
    if told.endswith(" they show once the wallet is loaded again."):
        # The block's records stood in memory when its commit failed: the wallet took no more writes.
        wallet.unloadwallet()
        node.rpc.loadwallet("w")
    else:
        assert wallet.getwalletinfo()["keypoolsize"] == pool
        assert wallet.rescanblockchain(height)["start_height"] == height
    assert wallet.getbalances()["mine"]["trusted"] == 1
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert wallet.getbalances()["mine"]["trusted"] == 1



MEMPOOL_SCAN_ENDED = ("The disk is full: the scan read every block, and ended among the payments of the mempool: the "
                      "wallet recorded those before the one whose write failed, not the rest.")


def test_a_scan_that_the_disk_fills_among_the_mempools_payments_says_so_and_finds_them_once_there_is_room(cluster, disk):
    """The mempool holds a payment to an index of a descriptor far into its range, and the scan that ends an import of
    that descriptor moves the pool along by hundreds of records, which the full disk refuses: the import, and a
    rescanblockchain after it, say that the disk is full and that the scan ended among the mempool's payments; the
    wallet holds what its file holds. With room on the disk a rescanblockchain, or a load, finds the payment."""
    node = cluster.add_node("-fallbackfee=0.0001", "-keypool=300", f"-walletdir={disk.mount_point}").start(
        preexec_fn=disk.enter)
    miner = node.create_wallet("miner")
    node.rpc.generatetoaddress(101, miner.getnewaddress())
    [key] = {re.search(r"tprv\w+", entry["desc"])[0] for entry in miner.listdescriptors(True)["descriptors"]
             if entry["desc"].startswith("wpkh(")}
    receiving = descsum(node, f"wpkh({key}/7h/0/*h)")
    [address] = node.rpc.deriveaddresses(receiving, [298, 298])
    miner.sendtoaddress(address, 1)
    node.rpc.unloadwallet("miner")
    wallet = node.create_wallet("w", blank=True)
    # The room grows a page at a time until the descriptor goes in; the mempool's payment then finds the disk full.
    for leave in range(0, 256 << 10, 4 << 10):
        disk.fill(leave=leave)
        try:
            wallet.importdescriptors([{"desc": receiving, "active": True, "internal": False, "timestamp": "now"}])
        except RpcError as error:
            if "the descriptor was not added" in error.message:
                continue
            told = error
            break
        finally:
            disk.make_room()
        raise AssertionError("the import went in whole, and no room failed its scan of the mempool")
    assert told.code == -1 and MEMPOOL_SCAN_ENDED in told.message, told
    assert told.message.endswith(" The descriptors of request 1 of the 1 are in the wallet, and the scan of the chain "
                                 "for their payments did not finish: they show once the wallet is loaded again, or "
                                 "after rescanblockchain."), told
    pool = wallet.getwalletinfo()["keypoolsize"]
    assert wallet.getbalances()["mine"]["untrusted_pending"] == 0

    disk.fill()
    try:
        with pytest.raises(RpcError) as failure:
            wallet.rescanblockchain()
    finally:
        disk.make_room()
    assert failure.value.code == -1 and failure.value.message.endswith(". " + MEMPOOL_SCAN_ENDED), failure.value
    assert (wallet.getwalletinfo()["keypoolsize"], wallet.getbalances()["mine"]["untrusted_pending"]) == (pool, 0)

    assert wallet.rescanblockchain()["start_height"] == 0
    assert wallet.getbalances()["mine"]["untrusted_pending"] == 1
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert wallet.getbalances()["mine"]["untrusted_pending"] == 1


def an_import_of_eight(node, miner, key, number):
    """Eight requests for descriptors of `key`, the first paid 1.5 in a block below the tip and made active, each
    index of their ranges a record of its own, so that eight of them take more room than a few pages."""
    requests = []
    for index in range(8):
        request = {"desc": descsum(node, f"wpkh({key}/60h/{number}/{index}/*h)"), "timestamp": 0, "range": [0, 9]}
        if index % 2 == 0:
            request.update(active=True, internal=index % 4 == 2)
        requests.append(request)
    [paid] = node.rpc.deriveaddresses(requests[0]["desc"], [3, 3])
    miner.sendtoaddress(paid, 1.5)
    node.rpc.generatetoaddress(1, miner.getnewaddress())
    node.rpc.syncwithvalidationinterfacequeue()
    return requests, paid


def test_an_import_that_the_disk_fills_part_way_names_the_requests_that_it_kept_and_scans_them_at_the_next_load(
        cluster, disk):
    """The disk fills after some of the requests of an import: the write that found it full ends the call, which
    says that the disk is full, that nothing of that descriptor was kept, which requests before it were imported and
    that the chain was not scanned for them. Those stand in the wallet, memory and file, the active ones in the place
    of the wallet's own, and their payments come in at the next load of the wallet."""
    # A pool as small as the imported ranges, so that an active descriptor's top-up is no larger than another's.
    node = cluster.add_node("-fallbackfee=0.0001", "-keypool=10", f"-walletdir={disk.mount_point}").start(
        preexec_fn=disk.enter)
    miner = node.create_wallet("miner")
    node.rpc.generatetoaddress(101, miner.getnewaddress())
    [key] = {re.search(r"tprv\w+", entry["desc"])[0] for entry in miner.listdescriptors(True)["descriptors"]}
    ended_part_way = set()
    for number, leave in enumerate(range(0, 64 << 10, 2 << 10)):
        name = f"w{number}"
        wallet = node.create_wallet(name)
        miner.sendtoaddress(wallet.getnewaddress(), 3)
        requests, paid = an_import_of_eight(node, miner, key, number)
        held = {entry["desc"] for entry in wallet.listdescriptors(True)["descriptors"]}
        disk.fill(leave=leave)
        try:
            results = wallet.importdescriptors(requests)
            assert all(result["success"] for result in results), results
            break
        except RpcError as error:
            failure = error
        finally:
            disk.make_room()
        if re.search(r"The disk is full: the scan ended (?:before|part way through) block [0-9a-f]{64}[,:] ",
                     failure.message):
            # Every request went in, and the scan's block then found the disk full, as any scan's may: the next load,
            # or the next start where the scan stopped the node, scans it again.
            if failure.message.endswith(" the node stops; the next start scans the block again."):
                assert node.wait_for_exit() == 1
                node.start("-wallet=miner", f"-wallet={name}", preexec_fn=disk.enter)
                wallet = node.wallet(name)
            else:
                wallet.unloadwallet()
                node.rpc.loadwallet(name)
            assert {entry["desc"] for entry in wallet.listdescriptors(True)["descriptors"]} == held | {
                request["desc"] for request in requests}
            assert wallet.getbalances()["mine"]["trusted"] == 4.5
            break
        if failure.code == -4:
            # Too little room for the best block that the import holds back before it imports anything.
            assert failure.message == "Nothing was imported. The disk is full: the wallet is as it was.", failure
            assert {entry["desc"] for entry in wallet.listdescriptors(True)["descriptors"]} == held
            continue
        # The step whose write found the disk full comes first: the descriptor's own, or its activation.
        told = re.fullmatch(r"\w+: [\w ]+\. The disk is full: (?:the descriptor was not added, and nothing of it was "
                            r"kept|the descriptor was not made active)\."
                            r"(?: The descriptors of requests? ([\d, ]+) of the 8 are in the wallet(, of request \d+ "
                            r"those that it added before the failure)?, and the chain was not scanned for them: their "
                            r"payments show once the wallet is loaded again, or after rescanblockchain\.)?"
                            r"( The requests after it were not imported\.)?", failure.message)
        assert failure.code == -1 and told, failure
        kept = [requests[int(place) - 1] for place in told[1].split(", ")] if told[1] else []
        assert [request["desc"] for request in kept] == [request["desc"] for request in requests[:len(kept)]]
        # The request that failed is the last of those kept where it added its descriptor before its failure.
        imported = kept[:-1] if told[2] else kept
        assert bool(told[3]) == (len(imported) < 7), failure
        ended_part_way.add(len(imported))
        listed = {entry["desc"]: entry for entry in wallet.listdescriptors(True)["descriptors"]}
        assert set(listed) == held | {request["desc"] for request in kept}
        # The last active one imported of each chain replaced the wallet's own.
        for internal in (False, True):
            made_active = [request["desc"] for request in imported
                           if request.get("active") and request["internal"] == internal]
            if made_active:
                assert (listed[made_active[-1]]["active"], listed[made_active[-1]]["internal"]) == (True, internal)
        assert wallet.getbalances()["mine"]["trusted"] == 3
        # The payments come in by either way that the failure names.
        if number % 2:
            wallet.rescanblockchain()
            assert wallet.getbalances()["mine"]["trusted"] == (4.5 if kept else 3)
        wallet.unloadwallet()
        node.rpc.loadwallet(name)
        # Memory was what the file holds; the payment found moves the first descriptor's next index alone.
        roles = {desc: (entry["active"], entry.get("internal")) for desc, entry in listed.items()}
        assert {entry["desc"]: (entry["active"], entry.get("internal"))
                for entry in wallet.listdescriptors(True)["descriptors"]} == roles
        assert wallet.getbalances()["mine"]["trusted"] == (4.5 if kept else 3)
        if kept:
            assert wallet.getreceivedbyaddress(paid) == 1.5
        wallet.unloadwallet()
    else:
        raise AssertionError("no room let the whole import in")
    assert ended_part_way - {0}, f"no room kept some of the requests and refused the others: {ended_part_way}"


WALLET_KINDS = {"plain": {}, "blank": {"blank": True}, "encrypted": {"passphrase": "pass"},
                "watch-only": {"disable_private_keys": True}}


@pytest.mark.parametrize("options", WALLET_KINDS.values(), ids=WALLET_KINDS.keys())
def test_a_creation_that_the_disk_has_no_room_for_says_so_and_leaves_nothing(node, disk, options):
    """Whichever step of a creation finds the disk full, the opening of its database among them, the answer says in
    one form that no wallet came of it and that the disk is full, and nothing of the wallet is left; more room then
    makes the wallet."""
    before = sorted(path.name for path in disk.path.iterdir())
    refusals = 0
    for number, leave in enumerate(range(0, 96 << 10, 2 << 10)):
        disk.fill(leave=leave)
        try:
            node.rpc.createwallet(f"w{number}", **options)
            break
        except RpcError as error:
            refusals += 1
            assert error.code == -4, error
            assert error.message.startswith("Wallet creation failed. "), error
            assert error.message.endswith(". The disk is full: no wallet was made, and nothing of it was left."), error
            assert error.message.count(FULL_DISK) == 1, error
        finally:
            disk.make_room()
        assert sorted(path.name for path in disk.path.iterdir()) == before
    else:
        raise AssertionError("no room let the wallet be made")
    assert refusals, "no room refused the wallet"
    assert node.wallet(f"w{number}").getwalletinfo()["walletname"] == f"w{number}"


def an_old_wallet_of_one_key(node):
    return one_key_records(node, 7)[1]


def an_old_wallet_that_watches_and_solves(node):
    """What migrates into three wallets: the wallet itself, one that watches and one that solves."""
    spendable, watched, solvable = (bytes.fromhex(public_key(node, secret)) for secret in (1001, 1002, 1003))
    return old_wallet_records(node, 1001, spendable, f"wpkh({watched.hex()})", solvable,
                              f"sh(multi(1,{solvable.hex()}))")


def wallets_on(disk):
    """What the disk holds but the copies of old files that migrations keep, also those that they gave up."""
    return sorted(path.name for path in disk.path.iterdir() if not path.name.endswith(".legacy.bak"))


@pytest.mark.parametrize("records", [an_old_wallet_of_one_key, an_old_wallet_that_watches_and_solves])
def test_a_migration_that_the_disk_has_no_room_for_says_so_and_leaves_the_wallet_as_it_was(node, disk, records):
    """Whichever step of a migration finds the disk full (the backup, the journal, the new database, the records, the
    wallets made beside it), the answer says that it is and that the old wallet is as it was, which it is; more room
    then migrates it."""
    refusals = set()
    for number, leave in enumerate(range(0, 320 << 10, 4 << 10)):
        name = f"old{number}"
        old = write_old_wallet(disk.path / name, records(node))
        listed = wallets_on(disk)
        disk.fill(leave=leave)
        try:
            node.rpc.migratewallet(name)
            break
        except RpcError as error:
            assert error.code == -4 and error.message.endswith(NOT_MIGRATED), error
            refusals.add(error.message)
        finally:
            disk.make_room()
        assert (disk.path / name / "wallet.dat").read_bytes() == old
        assert wallets_on(disk) == listed
    else:
        raise AssertionError("no room let the wallet migrate")
    assert len(refusals) > 1, refusals
    assert node.wallet(name).getwalletinfo()["descriptors"]


def a_payment(node, wallet):
    return wallet.sendtoaddress(OUTSIDE, 1)


def an_address_with_a_long_label(node, wallet):
    return wallet.getnewaddress("l" * (64 << 10))


@pytest.mark.parametrize("hand_out", [a_payment, an_address_with_a_long_label])
def test_a_refusal_for_a_full_disk_gives_back_the_index_that_it_took(node, disk, hand_out):
    """A payment whose change address, or an address whose label, the disk refuses says that the wallet is as it
    was, and so it is: the index that it took goes back in memory and in the file, at every room left."""
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    node.rpc.syncwithvalidationinterfacequeue()
    # A load fills the pool, so that a payment's change comes from a full one.
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    file = disk.path / "w" / "wallet.dat"
    refusals = 0
    for leave in range(0, 96 << 10, 4 << 10):
        disk.fill(leave=leave)
        try:
            for _ in range(3):
                # A payment made reaches the wallet again from the mempool, on the wallet's own thread, and its change
                # then tops the pool up: the ranges are read once the wallet has done so.
                node.rpc.syncwithvalidationinterfacequeue()
                before = listed_ranges(wallet)
                hand_out(node, wallet)
        except RpcError as error:
            refusals += 1
            assert (listed_ranges(wallet), stored_ranges(file)) == (before, before), error
            assert FULL_DISK in error.message and error.message.endswith(" the wallet is as it was."), error
        finally:
            disk.make_room()
        node.rpc.generatetoaddress(1, OUTSIDE)
        node.rpc.syncwithvalidationinterfacequeue()
    assert refusals, "no room refused it"
