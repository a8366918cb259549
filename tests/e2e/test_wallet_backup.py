"""Backing a wallet up, restoring it, and moving its descriptors to another wallet."""

import fcntl
import itertools
import os
import re
import shutil
import stat
import threading
import time

import pytest
from harness import programs
from harness.address import private_key
from harness.disk import small_disk
from harness.keys import public_key
from harness.rpc import RpcError, at_once, rpc_error
from harness.wallet import copy_descriptors
from harness.write_stops import WriteStops

NO_WALLET, ALREADY_EXISTS, WALLET_ERROR = -18, -36, -4
# A master key of the test networks, from which the tests import ranges of their own.
MASTER = "tprv8ZgxMBicQKsPeDyVxcJs9n46DTuZeFMxUmftMwFkm9LTA4Y3DjM2ko8gES8ZN1tSaFdSGCm7rmSsRXyrT4yvjj3Ggoyt9c5ZXLbkgsM1QYC"


def descriptors(wallet, private=False):
    return [(entry["desc"], entry["active"], entry.get("internal")) for entry in wallet.listdescriptors(private)["descriptors"]]


def test_a_restored_backup_has_the_same_descriptors(node, tmp_path):
    wallet = node.create_wallet("w")
    wallet.getnewaddress()
    backup = tmp_path / "backup.dat"
    wallet.backupwallet(str(backup))
    for refused in ("", str(tmp_path)):
        with rpc_error(WALLET_ERROR, "Error: Wallet backup failed! "):
            wallet.backupwallet(refused)

    assert node.rpc.restorewallet("copy", str(backup)) == {"name": "copy"}
    assert descriptors(node.wallet("copy"), True) == descriptors(wallet, True)
    with rpc_error(ALREADY_EXISTS, "Database file exists"):
        node.rpc.restorewallet("copy", str(backup))

    junk = tmp_path / "junk.dat"
    junk.write_bytes(b"not a wallet" * 100)
    with rpc_error(NO_WALLET, "Wallet file verification failed."):
        node.rpc.restorewallet("junk", str(junk))
    assert not (node.chain_dir / "wallets" / "junk").exists()
    with rpc_error(-8, "Backup file does not exist"):
        node.rpc.restorewallet("missing", str(tmp_path / "nonesuch"))
    with rpc_error(-8, "Wallet name cannot be empty"):
        node.rpc.restorewallet("", str(backup))


def test_listed_descriptors_are_sorted_and_shaped(node):
    wallet = node.create_wallet("w")
    listed = wallet.listdescriptors()
    assert listed["wallet_name"] == "w" and len(listed["descriptors"]) == 8
    texts = [entry["desc"] for entry in listed["descriptors"]]
    assert texts == sorted(texts)
    for entry in listed["descriptors"]:
        assert entry["active"] and entry["range"] == [0, 999] and entry["next"] == entry["next_index"] == 0
    assert sum(entry["internal"] for entry in listed["descriptors"]) == 4

    watch_only = node.create_wallet("watch", disable_private_keys=True)
    assert watch_only.listdescriptors()["descriptors"] == []
    with rpc_error(WALLET_ERROR, "Can't get private descriptor string for watch-only wallets"):
        watch_only.listdescriptors(True)


def test_imported_descriptors_find_old_payments_on_another_node(cluster):
    first, second = cluster.start_node(), cluster.start_node()
    cluster.connect(first, second)
    source = first.create_wallet("source")
    first.rpc.generatetoaddress(3, source.getnewaddress())
    cluster.sync_blocks()
    assert source.getwalletinfo()["txcount"] == 3

    target = second.create_wallet("target", blank=True)
    copy_descriptors(source, target)
    assert target.getwalletinfo()["txcount"] == 3
    assert descriptors(target) == descriptors(source)


def test_a_copy_by_the_descriptors_of_a_wallet_that_replaced_them_takes_a_payment_to_an_old_address_for_change(
    node, tmp_path
):
    """The listing says receiving or change of the active descriptors alone, so that a copy that imports those of a
    wallet whose receiving descriptor was replaced, as encryption replaces it, cannot tell an old receiving address
    from change, and holds no entry for the wallet's payment to itself there; a backup keeps that payment."""
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    old = wallet.getnewaddress()
    txid = wallet.sendtoaddress(old, 3, fee_rate=2)
    node.rpc.generatetoaddress(1, wallet.getnewaddress())
    wallet.encryptwallet("passphrase")
    wallet.walletpassphrase("passphrase", 600)
    backup = tmp_path / "backup.dat"
    wallet.backupwallet(str(backup))
    node.rpc.restorewallet("restored", str(backup))

    listed = wallet.listdescriptors(True)["descriptors"]
    assert {(entry["active"], "internal" in entry) for entry in listed} == {(True, True), (False, False)}
    copy = node.create_wallet("copy", blank=True)
    fields = ("desc", "active", "internal", "range", "next_index")
    imports = [{"timestamp": 0, **{key: entry[key] for key in fields if key in entry}} for entry in listed]
    assert all(result["success"] for result in copy.importdescriptors(imports))

    def entries(of):
        return sorted((entry["category"], entry["amount"]) for entry in of.gettransaction(txid)["details"])

    assert entries(wallet) == entries(node.wallet("restored")) == [("receive", 3), ("send", -3)]
    assert entries(copy) == []
    assert [of.getaddressinfo(old)["ischange"] for of in (wallet, node.wallet("restored"), copy)] == [False, False, True]


def test_a_bad_request_fails_alone_and_multipath_gives_receive_and_change(node):
    source = node.create_wallet("source")
    xprv = next(desc for desc, _, internal in descriptors(source, True) if desc.startswith("wpkh") and not internal)
    key = xprv[len("wpkh("):xprv.index("/")]
    multipath = node.rpc.getdescriptorinfo(f"wpkh({key}/84h/1h/0h/<0;1>/*)")["checksum"]

    target = node.create_wallet("target", blank=True)
    results = target.importdescriptors([
        {"timestamp": "now"},
        {"desc": f"wpkh({key}/84h/1h/0h/<0;1>/*)#{multipath}", "timestamp": "now", "active": True},
        {"desc": "wpkh(nonsense)", "timestamp": "now"},
        {"desc": f"wpkh({key}/84h/1h/0h/<0;1>/*)#{multipath}", "timestamp": "now", "range": [2147483600, 2147483647]},
    ])
    assert results[0] == {"success": False, "error": {"code": -8, "message": "Descriptor not found."}}
    assert results[1]["success"] and results[1]["warnings"] == ["Range not given, using default keypool range"]
    assert results[2]["error"]["code"] == -5
    assert results[3]["error"] == {"code": -8, "message": "End of range is too high"}
    assert sorted(internal for _, active, internal in descriptors(target) if active) == [False, True]
    assert target.getnewaddress() and target.getrawchangeaddress()

    with rpc_error(-3, "Missing required timestamp field for key"):
        target.importdescriptors([{"desc": "x"}])


DESCRIPTOR_CHARSET = "0123456789()[],'/*abcdefgh@:$%{}IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~ijklmnopqrstuvwxyzABCDEFGH`#\"\\ "
CHECKSUM_CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def descriptor_checksum(text):
    """The published descriptor checksum, worked out here for texts that the node will not give one for."""
    def polymod(state, value):
        top, state = state >> 35, (state & 0x7FFFFFFFF) << 5 ^ value
        for bit, generator in enumerate((0xF5DEE51989, 0xA9FDCA3312, 0x1BAB10E32D, 0x3706B1677A, 0x644D626FFD)):
            state ^= generator if top >> bit & 1 else 0
        return state

    state, group, count = 1, 0, 0
    for character in text:
        position = DESCRIPTOR_CHARSET.index(character)
        state = polymod(state, position & 31)
        group, count = group * 3 + (position >> 5), count + 1
        if count == 3:
            state, group, count = polymod(state, group), 0, 0
    if count:
        state = polymod(state, group)
    for _ in range(8):
        state = polymod(state, 0)
    state ^= 1
    return "".join(CHECKSUM_CHARSET[state >> 5 * (7 - i) & 31] for i in range(8))


def test_a_tapscript_that_names_one_key_twice_is_refused_however_it_is_written(node):
    """Once as x-only hex and once as the private key of the same point with an odd Y: the key is there twice."""
    odd = next(secret for secret in range(1, 100) if public_key(node, secret).startswith("03"))
    internal = public_key(node, 1)[2:]
    x_only = public_key(node, odd)[2:]
    accepted = f"tr({internal},and_v(v:pk({x_only}),pk({public_key(node, 2)[2:]})))"
    assert node.rpc.getdescriptorinfo(accepted)["checksum"] == descriptor_checksum(accepted)

    wallet = node.create_wallet("w", blank=True)
    for text in (f"tr({internal},and_v(v:pk({x_only}),pk({private_key(odd)})))",
                 f"tr({internal},and_v(v:pk({private_key(odd)}),pk({x_only})))"):
        with rpc_error(-5, "is not sane: contains duplicate public keys"):
            node.rpc.getdescriptorinfo(text)
        [result] = wallet.importdescriptors([{"desc": f"{text}#{descriptor_checksum(text)}", "timestamp": "now"}])
        assert not result["success"] and "contains duplicate public keys" in result["error"]["message"], result
    assert wallet.listdescriptors()["descriptors"] == []
    wallet.unloadwallet()
    node.rpc.loadwallet("w")


def own_descriptor(node, source, chain):
    """A ranged wpkh descriptor with its checksum on the master private key of the wallet `source`, at m/84h/1h/0h
    and then `chain`."""
    xprv = next(desc for desc, _, internal in descriptors(source, True) if desc.startswith("wpkh") and not internal)
    text = f"wpkh({xprv[len('wpkh('):xprv.index('/')]}/84h/1h/0h/{chain}/*)"
    return text + "#" + node.rpc.getdescriptorinfo(text)["checksum"]


def test_a_reimported_range_is_owned_from_its_new_start_and_stays_so_after_a_reload(node):
    source = node.create_wallet("source")
    text = own_descriptor(node, source, 7)
    indexes = (0, 2, 3, 5, 1100, 1101)
    addresses = [node.rpc.deriveaddresses(text, [index, index])[0] for index in indexes]

    # The first import tops the range up to a pool's length past its start; the second must cover that.
    target = node.create_wallet("target", blank=True)
    for first, last, shown in ((5, 9, [5, 1004]), (3, 1100, [3, 1100])):
        [result] = target.importdescriptors([{"desc": text, "timestamp": "now", "range": [first, last]}])
        assert result["success"], result
        [entry] = target.listdescriptors()["descriptors"]
        # The wider range keeps the next index of the first, where nothing was handed out yet.
        assert entry["range"] == shown and entry["next_index"] == 5

    owned = [False, False, True, True, True, False]
    assert [target.getaddressinfo(address)["ismine"] for address in addresses] == owned
    node.rpc.unloadwallet("target")
    node.rpc.loadwallet("target")
    assert [target.getaddressinfo(address)["ismine"] for address in addresses] == owned


def test_a_range_at_the_top_of_the_index_space_hands_out_only_what_the_wallet_watches(node):
    top = 2**31 - 1
    text = own_descriptor(node, node.create_wallet("source"), 9)
    target = node.create_wallet("target", blank=True)
    [result] = target.importdescriptors([{"desc": text, "timestamp": "now", "active": True, "range": [top - 3, top - 1]}])
    assert result["success"], result
    handed_out = [target.getnewaddress("", "bech32") for _ in range(3)]
    assert handed_out == node.rpc.deriveaddresses(text, [top - 3, top - 1])

    # Used up, before and after a reload; the listing re-imports as it stands.
    for step in ("used up", "reloaded", "re-imported"):
        if step == "reloaded":
            node.rpc.unloadwallet("target")
            node.rpc.loadwallet("target")
        if step == "re-imported":
            [entry] = target.listdescriptors(True)["descriptors"]
            request = {key: entry[key] for key in ("desc", "timestamp", "active", "range", "next_index")}
            [result] = target.importdescriptors([request])
            assert result["success"], result
        with rpc_error(-12, "the descriptor's range has reached its last index, so keypoolrefill cannot add keys"):
            target.getnewaddress("", "bech32")
        [entry] = target.listdescriptors()["descriptors"]
        assert entry["range"] == [top - 3, top - 1] and entry["next_index"] == top, step
        assert all(target.getaddressinfo(address)["ismine"] for address in handed_out), step
        assert target.getwalletinfo()["keypoolsize"] == 0, step

    [result] = target.importdescriptors([request | {"next_index": top + 1}])
    assert result["error"] == {"code": -8, "message": "next_index is out of range"}


def test_a_reimport_without_next_index_hands_out_no_address_again(node):
    wallet = node.create_wallet("w")
    given = [wallet.getnewaddress("", "bech32") for _ in range(6)]

    def request():
        [entry] = [entry for entry in wallet.listdescriptors(True)["descriptors"]
                   if entry["desc"].startswith("wpkh(") and not entry["internal"]]
        return {"desc": entry["desc"], "timestamp": "now", "active": True, "range": entry["range"]}

    [result] = wallet.importdescriptors([request()])
    assert result["success"], result
    assert wallet.getnewaddress("", "bech32") not in given
    # A next index that the caller gives is still taken as it is.
    [result] = wallet.importdescriptors([request() | {"next_index": 2}])
    assert result["success"], result
    assert wallet.getnewaddress("", "bech32") == given[2]


def test_signed_messages_verify_and_only_key_hash_addresses_sign(node):
    wallet = node.create_wallet("w")
    address = wallet.getnewaddress("", "legacy")
    signature = wallet.signmessage(address, "hello")
    assert node.rpc.verifymessage(address, signature, "hello")
    assert not node.rpc.verifymessage(address, signature, "hullo")
    assert node.rpc.verifymessage(address, wallet.signmessage(address, ""), "")
    with rpc_error(-3, "Address does not refer to key"):
        wallet.signmessage(wallet.getnewaddress(), "hello")
    with rpc_error(-5, "Invalid address"):
        wallet.signmessage("nonsense", "hello")
    other = node.create_wallet("other").getnewaddress("", "legacy")
    with rpc_error(WALLET_ERROR, "Private key not available"):
        wallet.signmessage(other, "hello")

    wallet.encryptwallet("secret")
    with rpc_error(-13, "walletpassphrase"):
        wallet.signmessage("nonsense", "hello")


def test_a_key_pool_beyond_the_index_space_is_clamped_to_it(cluster):
    top = 2**31 - 1
    # 2^32, which cut to 32 bits would be no pool at all. A wallet made with keys would derive the whole index space,
    # so only blank and watch-only wallets are made here.
    node = cluster.start_node("-keypool=4294967296")
    text = f"wpkh({MASTER}/84h/1h/0h/0/*)"
    text += "#" + node.rpc.getdescriptorinfo(text)["checksum"]
    target = node.create_wallet("target", blank=True)
    [result] = target.importdescriptors([{"desc": text, "timestamp": "now", "active": True, "range": [top - 7, top - 7]}])
    assert result["success"], result
    [entry] = target.listdescriptors()["descriptors"]
    assert entry["range"] == [top - 7, top - 1]
    assert target.getwalletinfo()["keypoolsize"] == 7

    # The default range of an import ends at the last index, so an index past it is refused before anything is
    # derived. A hardened step without its key makes the import fail right after the range is read.
    watch_only = node.create_wallet("watch", disable_private_keys=True)
    public = node.rpc.getdescriptorinfo(f"wpkh({MASTER}/84h/1h/0h/*h)")["descriptor"]
    [result] = watch_only.importdescriptors([{"desc": public, "timestamp": "now", "next_index": top + 1}])
    assert result["error"] == {"code": -8, "message": "next_index is out of range"}, result


def test_backups_of_two_wallets_to_one_file_at_once_leave_one_of_them_whole(cluster, tmp_path):
    # Two wallets kept by one schedule in one file: the calls meet while the first is still copying.
    node = cluster.start_node("-rpcthreads=8")
    wallets = [node.create_wallet(name) for name in ("w", "v")]
    for wallet in wallets:
        for _ in range(200):
            wallet.getnewaddress()
    expected = [descriptors(wallet, True) for wallet in wallets]
    backup = tmp_path / "backup.dat"
    turns = itertools.cycle(wallets)
    for round_number in range(8):
        outcomes = at_once(lambda: next(turns).backupwallet(str(backup)), callers=6)
        assert outcomes == [None] * 6, outcomes
        assert not list(tmp_path.glob("backup.dat?*")), list(tmp_path.iterdir())
        node.rpc.restorewallet(f"copy{round_number}", str(backup))
        assert descriptors(node.wallet(f"copy{round_number}"), True) in expected
        node.rpc.unloadwallet(f"copy{round_number}")


BACKUP_FAILED = "Error: Wallet backup failed! "


def test_a_backup_refuses_the_files_of_loaded_wallets_and_what_is_no_file(node, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    first, second = node.create_wallet("first"), node.create_wallet("second")
    second_address = second.getnewaddress()
    second_descriptors = descriptors(second, True)
    wallets = node.chain_dir / "wallets"
    fifo = out / "fifo"
    os.mkfifo(fifo)
    (out / "room").mkdir()
    (out / "linked").symlink_to(wallets)
    refused = [
        (wallets / "second" / "wallet.dat", "is a file of a loaded wallet"),
        (wallets / "second" / "." / "wallet.dat-journal", "is a file of a loaded wallet"),
        (out / "linked" / "second" / "wallet.dat-journal", "is a file of a loaded wallet"),
        (wallets / "first" / "wallet.dat", "is a file of a loaded wallet"),
        (fifo, "is not a regular file"),
        (out / "room", "is a directory: name a file in it"),
        (out / "missing" / "backup.dat", "No such file or directory"),
        ("", "the destination is empty: name the file to write it to"),
    ]
    for destination, reason in refused:
        with pytest.raises(RpcError) as caught:
            first.backupwallet(str(destination))
        assert caught.value.code == WALLET_ERROR, caught.value
        assert caught.value.message.startswith(BACKUP_FAILED) and reason in caught.value.message, caught.value
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert sorted(path.name for path in out.iterdir()) == ["fifo", "linked", "room"]
    assert list((out / "room").iterdir()) == []

    node.rpc.unloadwallet("second")
    node.rpc.loadwallet("second")
    assert descriptors(second, True) == second_descriptors
    assert second.getaddressinfo(second_address)["ismine"]


def test_a_backup_writes_through_links_and_leaves_other_files_alone(node, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    wallet = node.create_wallet("w")
    (out / "kept.dat").write_bytes(b"an earlier backup")
    (out / "kept.dat.partial").write_bytes(b"someone else's file")
    (out / "link").symlink_to("kept.dat")
    (out / "dangling").symlink_to("made.dat")
    for destination in ("link", "dangling", "kept.dat"):
        wallet.backupwallet(str(out / destination))
    assert (out / "link").is_symlink() and (out / "dangling").is_symlink()
    assert (out / "kept.dat.partial").read_bytes() == b"someone else's file"
    assert sorted(path.name for path in out.iterdir()) == ["dangling", "kept.dat", "kept.dat.partial", "link",
                                                                "made.dat"]
    for number, backup in enumerate(("kept.dat", "made.dat")):
        node.rpc.restorewallet(f"copy{number}", str(out / backup))
        assert descriptors(node.wallet(f"copy{number}"), True) == descriptors(wallet, True)


def test_a_backup_refuses_a_destination_beside_which_a_journal_waits_and_names_it(node, tmp_path):
    """Whoever opens the backup where it lies would play the journal of the file that stood there into it, and damage
    it. The backup is refused, naming the journal, and the file and the journal are left as they were; once the
    journal is moved away, the backup is made."""
    from test_wallet_damaged_records import wallet_file
    from test_wallet_journals import digest, journal_of, kill_a_write, made_wallet

    made_wallet(node, "old")
    destination = tmp_path / "wallet.dat"
    shutil.copyfile(wallet_file(node, "old"), destination)
    kill_a_write(destination, every=9, added=40)
    before = {file: digest(file) for file in (destination, journal_of(destination))}
    wallet = node.create_wallet("w")
    wallet.getnewaddress()

    with rpc_error(WALLET_ERROR, f"the journal {journal_of(destination)}"):
        wallet.backupwallet(str(destination))

    assert {file: digest(file) for file in before} == before
    journal_of(destination).unlink()
    wallet.backupwallet(str(destination))
    node.rpc.restorewallet("copy", str(destination))
    assert descriptors(node.wallet("copy"), True) == descriptors(wallet, True)


def test_the_next_backup_to_a_destination_removes_what_killed_backups_to_it_left_and_nothing_else(node, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    wallet = node.create_wallet("w")
    # A backup writes into "<destination>.<16 hex digits>.partial", named by the copy's own identity, and holds that
    # file's lock until it is done; one killed midway leaves the file, and the journal of the copy beside it, with no
    # lock held. A file of that naming that is not what its name says stays, unless it holds nothing: killed before its
    # first page, a copy is empty.
    left = ["backup.dat.0123456789abcdef.partial", "backup.dat.0123456789abcdef.partial-journal",
            "backup.dat.fedcba9876543210.partial"]
    others = ["backup.dat.partial", "backup.dat.0123456789abcde.partial", "backup.dat.0123456789ABCDEF.partial",
              "backup.dat.0123456789abcdefa.partial", "other.dat.0123456789abcdef.partial", "backup.dat.0123.partial.x",
              "backup.dat.1111111111111111.partial", "backup.dat.2222222222222222.partial-journal"]
    live = "backup.dat.00112233445566aa.partial"
    for name in left:
        (out / name).write_bytes(b"")
    for name in others + [live]:
        (out / name).write_bytes(b"pages of a copy")
    (out / "backup.dat.aaaaaaaaaaaaaaaa.partial").symlink_to(live)
    with open(out / live) as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        wallet.backupwallet(str(out / "backup.dat"))
    assert sorted(path.name for path in out.iterdir()) == sorted(
        ["backup.dat", "backup.dat.aaaaaaaaaaaaaaaa.partial", live, *others])
    assert all((out / name).read_bytes() == b"pages of a copy" for name in [live, *others])
    node.rpc.restorewallet("copy", str(out / "backup.dat"))
    assert descriptors(node.wallet("copy"), True) == descriptors(wallet, True)


def copy_name(path):
    """The name of the file at `path`, where it is a copy's with the digits that make the name its own taken out."""
    return re.sub(r"\.[0-9a-f]{16}\.partial", ".partial", os.path.basename(path))


def numbers_of(changes, kind, name):
    """The numbers, from 1, of the changes of `kind` among `changes` to the file that `copy_name` calls `name`."""
    return [number for number, change in enumerate(changes, 1) if (change.kind, copy_name(change.path)) == (kind, name)]


def number_of(changes, kind, name, nth=1):
    """The number of the `nth` of those changes."""
    found = numbers_of(changes, kind, name)
    made = [(change.kind, copy_name(change.path)) for change in changes]
    assert len(found) >= nth, f"no {kind} {nth} of {name} among {made}"
    return found[nth - 1]


def test_a_backup_killed_midway_leaves_a_copy_that_the_next_backup_after_the_restart_removes(cluster, tmp_path):
    node = cluster.add_node()
    stops = WriteStops(node, tmp_path / "writes")
    stops.start()
    wallet = node.create_wallet("w", blank=True, load_on_startup=True)
    # Every key of a hardened range is stored, which makes a file that the backup copies in many pages.
    text = f"wpkh({MASTER}/84h/1h/0h/0/*h)"
    text += "#" + node.rpc.getdescriptorinfo(text)["checksum"]
    [result] = wallet.importdescriptors([{"desc": text, "timestamp": "now", "active": True, "range": [0, 300]}])
    assert result["success"], result
    out = tmp_path / "out"
    out.mkdir()

    def back_up(name):
        # A restart gives the node new credentials.
        node.wallet("w").backupwallet(str(out / name))

    changes = stops.count(lambda: back_up("counted.dat"))
    pages = numbers_of(changes, "write", "counted.dat.partial")
    assert len(pages) > 2, changes
    stopped = stops.stop_at(pages[len(pages) // 2], lambda: back_up("backup.dat"))
    assert copy_name(stopped.path) == "backup.dat.partial", stopped
    left = sorted(copy_name(path) for path in out.iterdir() if path.name != "counted.dat")
    assert left == ["backup.dat.partial", "backup.dat.partial-journal", "backup.dat.partial-record"]
    stops.start()
    back_up("backup.dat")
    assert sorted(path.name for path in out.iterdir()) == ["backup.dat", "counted.dat"]


def test_a_copy_whose_journal_could_not_be_removed_leaves_neither_behind_nor_does_an_earlier_one(cluster, tmp_path):
    """The commit of a backup's or an export's copy ends with the removal of the copy's journal. Where that fails, the
    call fails, and neither the copy nor its journal stays beside the destination. Where the wallet's own removal of
    the journal fails after it, the copy stays beside the journal: the error names both, and the next backup to that
    destination removes both. A journal that an earlier version left so, its copy gone, stays, as nothing shows it to
    be a copy's, and so does one of another name."""
    node, stops, wallet, out = counting_node(cluster, tmp_path)
    commands = {"backup": wallet.backupwallet, "export": wallet.exportwatchonlywallet}
    made = []
    for name, command in commands.items():
        # The first calls also store what the wallet had not stored yet, such as its best block, so the changes of a
        # call are counted once two calls in a row make the same ones, as the next call then does.
        command(str(out / f"{name}-first.dat"))
        made.append(f"{name}-first.dat")
        shapes = []
        for attempt in range(4):
            counted = out / f"{name}-counted-{attempt}.dat"
            changes = stops.count(lambda: command(str(counted)))
            made.append(counted.name)
            shapes.append([(change.kind, copy_name(change.path).replace(counted.name, "<dest>")) for change in changes])
            if len(shapes) >= 2 and shapes[-1] == shapes[-2]:
                break
        assert shapes[-1] == shapes[-2], shapes
        journal = f"{counted.name}.partial-journal"
        point = number_of(changes, "delete", journal)
        failed_at = len(stops.changes()) + point
        (stops.current / "fail").write_text(f"{failed_at}\n")
        with pytest.raises(RpcError) as refusal:
            command(str(out / f"{name}.dat"))
        (stops.current / "fail").unlink()
        assert refusal.value.code == WALLET_ERROR, refusal.value
        failed = stops.changes()[failed_at - 1]
        assert (failed.kind, copy_name(failed.path)) == ("delete", f"{name}.dat.partial-journal"), failed
        # The wallet's own removal of the journal, which took it away here, within the call's changes.
        removal = number_of(stops.changes()[failed_at - point:], "remove", f"{name}.dat.partial-journal")
        after_failure = sorted(path.name for path in out.iterdir())
        command(str(out / f"{name}.dat"))
        after_next = sorted(path.name for path in out.iterdir())
        assert (after_failure, after_next) == (sorted(made), sorted([*made, f"{name}.dat"])), name
        made.append(f"{name}.dat")

        kept = out / f"{name}-kept.dat"
        before = len(stops.changes())
        (stops.current / "fail").write_text(f"{before + point}\n{before + removal}\n")
        with pytest.raises(RpcError) as refusal:
            command(str(kept))
        (stops.current / "fail").unlink()
        assert refusal.value.code == WALLET_ERROR, refusal.value
        [copy] = [path for path in out.iterdir() if copy_name(path) == f"{kept.name}.partial"]
        assert sorted(path.name for path in out.iterdir()) == sorted(
            [*made, copy.name, f"{copy.name}-journal", f"{copy.name}-record"])
        assert refusal.value.message.endswith(
            f"; the journal {copy}-journal of the unfinished copy could not be removed: Input/output error, so the "
            f"copy {copy} stays beside it, with its record. The next backup to this destination removes the three"), \
            refusal.value
        command(str(kept))
        assert sorted(path.name for path in out.iterdir()) == sorted([*made, kept.name]), name
        made.append(kept.name)

    # Nothing shows such a journal to be a copy's, and it stays.
    left = out / "again.dat.0123456789abcdef.partial-journal"
    other = out / "other.dat.0123456789abcdef.partial-journal"
    for journal in (left, other):
        journal.write_bytes(b"the journal of a copy")
    wallet.backupwallet(str(out / "again.dat"))
    assert left.read_bytes() == b"the journal of a copy"
    assert other.read_bytes() == b"the journal of a copy"
    node.rpc.restorewallet("copy", str(out / "again.dat"))
    assert descriptors(node.wallet("copy"), True) == descriptors(wallet, True)


def counting_node(cluster, tmp_path):
    """A node that counts its changes, its wallet "w", and an empty directory to copy it into."""
    node = cluster.add_node()
    stops = WriteStops(node, tmp_path / "writes")
    stops.start()
    wallet = node.create_wallet("w")
    out = tmp_path / "out"
    out.mkdir()
    return node, stops, wallet, out


def counted_changes(stops, run, out):
    """The changes that `run` makes to copy the wallet to a new file in `out`, and that file. The first calls also
    store what the wallet had not stored yet, such as its best block, so the changes of a call are counted once two
    calls in a row make the same ones, as the next call then does."""
    shapes = []
    for attempt in range(4):
        counted = out / f"counted-{attempt}.dat"
        changes = stops.count(lambda: run(str(counted)))
        shapes.append([(change.kind, copy_name(change.path).replace(counted.name, "<dest>")) for change in changes])
        if len(shapes) >= 2 and shapes[-1] == shapes[-2]:
            break
    assert shapes[-1] == shapes[-2], shapes
    return changes, counted


# What each command that writes a copy of a wallet to a destination answers ahead of the reason of its failure. An
# export refuses a destination where a file stands, and takes away the file that it made there unless it succeeds.
COPIES = {"backupwallet": BACKUP_FAILED, "exportwatchonlywallet": "Error: Unable to write the exported wallet: "}
COPY_CASES = [("backupwallet", True), ("backupwallet", False), ("exportwatchonlywallet", False)]


@pytest.mark.parametrize(("command", "earlier"), COPY_CASES,
                         ids=[f"{command}, {'over an earlier file' if earlier else 'where none stood'}"
                              for command, earlier in COPY_CASES])
def test_a_copy_whose_directory_sync_fails_after_its_rename_says_that_it_stands_at_the_destination(cluster, tmp_path,
                                                                                                   command, earlier):
    """The last change of a backup or an export, the sync of the destination's directory once the copy has taken the
    destination's name, fails. The backup's copy is whole there, and has replaced the file that stood there, though the
    disk may not hold the new name yet: the answer says so, not only that the backup failed. The export takes its copy
    away, and says only why it failed."""
    node, stops, wallet, out = counting_node(cluster, tmp_path)
    run = getattr(wallet, command)
    changes, counted = counted_changes(stops, run, out)
    target = out / "w.dat"
    renamed = number_of(changes, "rename", counted.name)
    synced = renamed + number_of(changes[renamed:], "sync", "out")
    if earlier:
        run(str(target))
    before = target.stat().st_ino if earlier else None
    fail = stops.current / "fail"
    fail.write_text(f"{len(stops.changes()) + synced}\n")
    try:
        with pytest.raises(RpcError) as refusal:
            run(str(target))
    finally:
        fail.unlink()
    assert refusal.value.code == WALLET_ERROR, refusal.value
    told = f"{COPIES[command]}{out}: Input/output error"
    if command == "exportwatchonlywallet":
        assert refusal.value.message == told and not target.exists(), refusal.value.message
        return
    where = (f"{target}, where it replaced the file that stood there, but the disk may not hold its new name yet: a loss "
             f"of power could still bring that file back" if earlier else
             f"{target}, but the disk may not hold its name yet: a loss of power could still take it away")
    assert refusal.value.message == f"{told}. The copy is whole at {where}.", refusal.value.message
    assert target.stat().st_ino != before
    node.rpc.restorewallet("copy", str(target))
    assert descriptors(node.wallet("copy")) == descriptors(wallet)


# The changes after a backup's rename that it fails, as the kind and the file that `copy_name` calls them; the sync
# alone fails in the test above.
AFTER_THE_RENAME = {"the record's removal": [("remove", "<dest>.partial-record")],
                    "the record's removal and the directory's sync": [("remove", "<dest>.partial-record"),
                                                                      ("sync", "out")]}
AFTER_THE_RENAME_CASES = [(failed, earlier) for failed in AFTER_THE_RENAME for earlier in (True, False)]


@pytest.mark.parametrize(("failed", "earlier"), AFTER_THE_RENAME_CASES,
                         ids=[f"{failed}, {'over an earlier file' if earlier else 'where none stood'}"
                              for failed, earlier in AFTER_THE_RENAME_CASES])
def test_a_backup_whose_record_stays_after_its_rename_says_so_beside_what_stands(cluster, tmp_path, failed, earlier):
    """Once the copy has taken the destination's name, the backup removes the copy's record and syncs the directory.
    Where the removal fails, alone or with the sync, the answer says that the copy is whole at the destination, and
    that the record stays beside it, which the next backup there removes: no file that the user did not ask for stays
    untold."""
    node, stops, wallet, out = counting_node(cluster, tmp_path)
    changes, counted = counted_changes(stops, wallet.backupwallet, out)
    renamed = number_of(changes, "rename", counted.name)
    points = [renamed + number_of(changes[renamed:], kind, name.replace("<dest>", counted.name))
              for kind, name in AFTER_THE_RENAME[failed]]
    target = out / "w.dat"
    if earlier:
        wallet.backupwallet(str(target))
    fail = stops.current / "fail"
    fail.write_text("".join(f"{len(stops.changes()) + point}\n" for point in points))
    try:
        with pytest.raises(RpcError) as refusal:
            wallet.backupwallet(str(target))
    finally:
        fail.unlink()
    assert refusal.value.code == WALLET_ERROR, refusal.value
    left = [path for path in out.iterdir() if path.name.startswith("w.dat.")]
    records = [path for path in left if copy_name(path) == "w.dat.partial-record"]
    assert len(left) == len(records) == 1, sorted(left)
    whole = (f"The copy is whole at {target}, where it replaced the file that stood there" if earlier else
             f"The copy is whole at {target}")
    unsynced = (", but the disk may not hold its new name yet: a loss of power could still bring that file back." if
                earlier else ", but the disk may not hold its name yet: a loss of power could still take it away.")
    stays = (" Its record, which knows nothing that stands any more, stays beside it, and the next backup to this "
             "destination removes it.")
    told = (f"{records[0]}: Input/output error. {whole}.{stays}" if len(points) == 1 else
            f"{out}: Input/output error; the record {records[0]} of the copy could not be removed: Input/output "
            f"error. {whole}{unsynced}{stays}")
    assert refusal.value.message == f"{BACKUP_FAILED}{told}", refusal.value.message
    node.rpc.restorewallet("copy", str(target))
    assert descriptors(node.wallet("copy")) == descriptors(wallet)
    # The next backup there removes the record, and leaves nothing beside the destination.
    wallet.backupwallet(str(target))
    assert not [path for path in out.iterdir() if path.name.startswith("w.dat.")]


def test_a_backup_whose_copy_could_not_be_removed_after_its_failure_names_the_record_beside_it(cluster, tmp_path):
    """The copy's rename fails, and then its removal: the copy stays beside the destination, and so does its record,
    which the answer names beside the copy, saying that the two may be removed."""
    node, stops, wallet, out = counting_node(cluster, tmp_path)
    changes, counted = counted_changes(stops, wallet.backupwallet, out)
    renamed = number_of(changes, "rename", counted.name)
    target = out / "w.dat"
    fail = stops.current / "fail"
    first = len(stops.changes())
    # The copy's removal is the first change after the failed rename, numbered as it was counted.
    fail.write_text(f"{first + renamed}\n{first + renamed + 1}\n")
    try:
        with pytest.raises(RpcError) as refusal:
            wallet.backupwallet(str(target))
    finally:
        fail.unlink()
    made = stops.changes()[first:]
    assert [(change.kind, copy_name(change.path)) for change in made[renamed - 1:]] == [
        ("rename", "w.dat"), ("remove", "w.dat.partial")], made
    (copy,) = [path for path in out.iterdir() if copy_name(path) == "w.dat.partial"]
    record = out / f"{copy.name}-record"
    assert sorted(out.glob("w.dat*")) == [copy, record]
    assert refusal.value.message == (
        f"{BACKUP_FAILED}{target}: Input/output error; the unfinished copy {copy} could not be removed: Input/output "
        f"error. Its record {record} stays beside it; the two may be removed"), refusal.value.message
    # Whole and sealed, unchanged since, the two are the backup's own, and the next backup there removes them.
    wallet.backupwallet(str(target))
    assert sorted(out.glob("w.dat*")) == [target]


def test_a_backup_onto_a_full_disk_says_so_and_leaves_nothing(cluster, tmp_path):
    with small_disk(tmp_path / "disk", "4m") as disk:
        node = cluster.add_node().start(preexec_fn=disk.enter)
        wallet = node.create_wallet("w")
        disk.fill(leave=8192)
        with rpc_error(WALLET_ERROR, BACKUP_FAILED + "database or disk is full"):
            wallet.backupwallet(str(disk.mount_point / "backup.dat"))
        assert sorted(path.name for path in disk.path.iterdir()) == ["filler"]


def test_an_export_onto_a_full_disk_says_why(cluster, tmp_path):
    with small_disk(tmp_path / "disk", "4m") as disk:
        node = cluster.add_node().start(preexec_fn=disk.enter)
        wallet = node.create_wallet("w")
        disk.fill(leave=8192)
        with rpc_error(WALLET_ERROR, "Error: Unable to write the exported wallet: database or disk is full"):
            wallet.exportwatchonlywallet(str(disk.mount_point / "export.dat"))
        assert sorted(path.name for path in disk.path.iterdir()) == ["filler"]


def test_a_backup_refuses_the_file_of_a_wallet_being_created(node, tmp_path):
    source = node.create_wallet("source")
    for round_number in range(5):
        made = tmp_path / f"made{round_number}"
        created = []
        creation = threading.Thread(target=lambda: created.append(node.rpc.createwallet(str(made))))
        creation.start()
        while creation.is_alive() and not (made / "wallet.dat").exists():
            time.sleep(0.001)
        with pytest.raises(RpcError) as caught:
            source.backupwallet(str(made / "wallet.dat"))
        creation.join()
        assert created, "the creation failed"
        assert caught.value.message.startswith(BACKUP_FAILED + str(made / "wallet.dat")), caught.value
        # The creation's marker holds the place, and the wallet being made holds the file.
        assert caught.value.message.endswith(("is a file of a loaded wallet", ": back up to another place")), caught.value
        made_descriptors = descriptors(node.wallet(str(made)), True)
        node.rpc.unloadwallet(str(made))
        node.rpc.loadwallet(str(made))
        assert descriptors(node.wallet(str(made)), True) == made_descriptors



def test_exports_of_three_wallets_to_one_destination_at_once_leave_one_winner(node, tmp_path):
    wallets = [node.create_wallet(name) for name in ("a", "b", "c")]
    # About one round in twenty hit two winners before exclusive creation; forty rounds hit it in nearly every run.
    for round_number in range(40):
        destination = tmp_path / f"export{round_number}.dat"
        outcomes = []

        def export(wallet):
            try:
                outcomes.append(wallet.exportwatchonlywallet(str(destination)))
            except RpcError as error:
                outcomes.append(error)

        threads = [threading.Thread(target=export, args=(wallet,)) for wallet in wallets]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        lost = [outcome for outcome in outcomes if isinstance(outcome, RpcError)]
        assert [outcome for outcome in outcomes if outcome not in lost] == [{"exported_file": str(destination)}], outcomes
        assert all(error.code == WALLET_ERROR and "already exists" in error.message for error in lost), lost
        assert destination.is_file()
        assert not list(tmp_path.glob(f"export{round_number}.dat?*"))


def restored_in_pieces(cluster, tmp_path):
    """A node whose wallet changes are numbered, its wallet "w", loaded at each start, and a backup of it, which a
    restore copies in several pieces: each key of a hardened range of the wallet is stored."""
    node = cluster.add_node()
    stops = WriteStops(node, tmp_path / "writes")
    stops.start()
    wallet = node.create_wallet("w", load_on_startup=True)
    text = f"wpkh({MASTER}/84h/1h/0h/0/*h)"
    [result] = wallet.importdescriptors([{"desc": f"{text}#{descriptor_checksum(text)}", "timestamp": "now",
                                          "range": [0, 299]}])
    assert result["success"], result
    backup = tmp_path / "backup.dat"
    wallet.backupwallet(str(backup))
    return node, stops, wallet, backup


def test_a_restore_stopped_before_its_copy_took_the_wallet_files_name_is_told_as_such_and_asked_again(
    cluster, tmp_path
):
    """A restore marks its directory as a creation does, then copies its backup under a name of its own,
    "wallet.dat.<16 hex digits>.partial", piece by piece, and gives the copy the wallet file's name once it is whole.
    Stopped before that, it leaves the marker and an empty wallet file, and beside them that copy, whole or in part; a
    copy through the database, as a backup into the wallet's directory makes, leaves the copy and its journal alone;
    stopped after, before the marker went, the marker and the whole copy under the file's name. A load refuses each,
    where a copy stands saying that a restore of the name did not finish, elsewhere that a creation or a restore did,
    and the restore asked again makes the wallet."""
    node, stops, wallet, backup = restored_in_pieces(cluster, tmp_path)
    expected = descriptors(wallet, True)
    whole = backup.read_bytes()
    wallets = node.chain_dir / "wallets"

    def restore_as(name):
        node.rpc.restorewallet(name, str(backup))

    def back_up_into(name):
        (wallets / name).mkdir(exist_ok=True)
        # A restart gives the node new credentials.
        node.wallet("w").backupwallet(str(wallets / name / "wallet.dat"))

    # Each command runs once whole, under a name of its own, to find the changes at which the others are stopped.
    restore = stops.count(lambda: restore_as("counted"))
    node.rpc.unloadwallet("counted")
    backup_there = stops.count(lambda: back_up_into("counted-backup"))
    copy = "wallet.dat.partial"
    first_piece = restore[number_of(restore, "write", copy) - 1].length
    assert first_piece < len(whole), "the restore copied the backup in one piece"

    # The command and its changes, the change before which it is stopped, and the files that it leaves with the bytes
    # of each, where they are the backup's. The marker holds its record of what the restore made; a backup's copy has
    # its record beside it.
    record = f"{copy}-record"
    marked = {"wallet.dat.creating": None, "wallet.dat": b""}
    cases = {
        "empty": (restore_as, restore, number_of(restore, "create", copy), marked),
        "copying": (restore_as, restore, number_of(restore, "write", copy, nth=2),
                    {**marked, copy: whole[:first_piece]}),
        "copied": (restore_as, restore, number_of(restore, "rename", "wallet.dat"), {**marked, copy: whole}),
        "renamed": (restore_as, restore, number_of(restore, "remove", "wallet.dat.creating"),
                    {"wallet.dat.creating": None, "wallet.dat": whole}),
        "copying with its journal": (back_up_into, backup_there, number_of(backup_there, "write", copy, nth=2),
                                     {copy: None, f"{copy}-journal": None, record: None}),
    }
    for name, (command, changes, point, left) in cases.items():
        stopped = stops.stop_at(point, lambda: command(name))
        assert (stopped.kind, copy_name(stopped.path)) == (changes[point - 1].kind, copy_name(changes[point - 1].path))
        stops.start()
        files = {copy_name(path): path for path in (wallets / name).iterdir()}
        assert sorted(files) == sorted(left), name
        for file, content in left.items():
            assert content is None or files[file].read_bytes() == content, f"{name}: {file}"

        with pytest.raises(RpcError) as refusal:
            node.rpc.loadwallet(name)
        message = refusal.value.message
        if copy in left:
            assert "a restore of this wallet did not finish" in message, message
            assert "ask for the restore again under the same name" in message, message
            assert "create the wallet again" not in message, message
        else:
            # Nothing there tells a creation from a restore stopped as early.
            assert "a creation or a restore of this wallet did not finish" in message, message
            assert "Create the wallet again, or ask for the restore again, under the same name" in message, message
        assert sorted((wallets / name).iterdir()) == sorted(files.values()), name
        node.rpc.restorewallet(name, str(backup))
        assert descriptors(node.wallet(name), True) == expected, name
        node.rpc.unloadwallet(name)
        assert [path.name for path in (wallets / name).iterdir()] == ["wallet.dat"], name


def clear_wallet_place(place, named):
    """Removes what a case left of a wallet: its directory, or the unnamed wallet's files in the wallets directory."""
    if named:
        shutil.rmtree(place)
        return
    for file in place.iterdir():
        if file.name.startswith("wallet.dat"):
            file.unlink()


def test_what_an_unfinished_creation_or_restore_left_is_refused_in_words_that_name_only_ways_that_work(node, tmp_path):
    """What a creation or a restore stopped midway leaves, of a named wallet and of the unnamed one whose files lie in
    the wallets directory itself, is refused by the node and the wallet tool in words that tell a restore where a part
    of its copy stands, a creation or a restore where nothing tells them apart, and a creation where only a creation
    leaves what stands; and each command that the words name, given the name that they give, makes the wallet. The
    empty name is taken by no creation or restore, so the words give the unnamed wallet the wallets directory's path."""
    source = node.create_wallet("source")
    backup = tmp_path / "backup.dat"
    source.backupwallet(str(backup))
    expected = descriptors(source, True)
    node.rpc.unloadwallet("source")
    whole = backup.read_bytes()
    part = whole[:5000]
    wallets = node.chain_dir / "wallets"
    copy = "wallet.dat.0123456789abcdef.partial"
    marker = "wallet.dat.creating"

    def restore_words(place, under):
        return (f"Failed to load database path '{place}': a restore of this wallet did not finish, so it holds no "
                f"wallet. To make the wallet, ask for the restore again {under}, which clears what is left away.")

    def either_words(place, under):
        return (f"Error loading {place / 'wallet.dat'}: a creation or a restore of this wallet did not finish, so it "
                f"holds no wallet. Create the wallet again, or ask for the restore again, {under}, which removes what "
                "is left.")

    def creation_words(place, under):
        return (f"Error loading {place / 'wallet.dat'}: the creation of this wallet did not finish, so it holds no "
                f"wallet. Create the wallet again {under}, which removes what is left.")

    def only_a_part(place, under):
        if place == wallets:
            return NO_WALLET, f"Failed to load database path '{place}'. The wallets directory holds no unnamed wallet."
        return NO_WALLET, (f"Failed to load database path '{place}'. The directory holds no wallet file, only a part "
                           "of the copy of a backup: a restore of this wallet did not finish. To make the wallet, ask "
                           "for the restore again under the same name, which clears the part away.")

    def kept_words(place, under, kept, why):
        return (f"Error loading {place / 'wallet.dat'}: a creation or a restore of this wallet did not finish. Left "
                f"in the place of this wallet, and kept: {place / kept} ({why}). The clean-up "
                "removes only what a creation or a restore of this wallet made: move it away from the wallet's "
                f"directory, then ask again, {under}.")

    # What an earlier version left, beside a marker that records nothing or none: the clean-up cannot show a copy of
    # another name, or a whole wallet, to be what the stopped command made, and keeps it, as the words say.
    misnamed = "its name is not that of the file that a backup or a restore made there"
    unrecorded = ("it holds a wallet, and the mark beside it, which an earlier version wrote, records nothing of what "
                  "the creation or the restore made")

    def kept_told(code, kept, why):
        return (lambda place, under: (code, kept_words(place, under, kept, why)), ("create", "restore", "tool"), kept)

    restore_told = (lambda place, under: (WALLET_ERROR, restore_words(place, under)), ("restore",))
    either_told = (lambda place, under: (WALLET_ERROR, either_words(place, under)), ("create", "restore", "tool"))
    # The state, what it leaves, the words, and the commands that they name.
    cases = {
        "the marker": ({marker: b""}, *either_told, None),
        "the marker and an empty file": ({marker: b"", "wallet.dat": b""}, *either_told, None),
        "and an empty copy": ({marker: b"", "wallet.dat": b"", copy: b""}, *restore_told, None),
        "and a part of the copy": ({marker: b"", "wallet.dat": b"", copy: part}, *kept_told(WALLET_ERROR, copy, misnamed)),
        "and the whole copy": ({marker: b"", "wallet.dat": b"", copy: whole}, *kept_told(WALLET_ERROR, copy, misnamed)),
        "the marker and the copy under the file's name": ({marker: b"", "wallet.dat": whole},
                                                          *kept_told(WALLET_ERROR, "wallet.dat", unrecorded)),
        "a part of the copy alone": ({copy: part}, *kept_told(NO_WALLET, copy, misnamed)),
        "an empty file and a part of the copy": ({"wallet.dat": b"", copy: part},
                                                 *kept_told(WALLET_ERROR, copy, misnamed)),
        "an empty file alone": ({"wallet.dat": b""},
                                lambda place, under: (WALLET_ERROR, creation_words(place, under)), ("create", "tool"),
                                None),
    }
    # Every row is run, and every row that fails is named, since the rows of one state tell apart what they share.
    failed = []
    for (state, (files, words, ways, kept)), named in itertools.product(cases.items(), (True, False)):
        name = "w" if named else ""
        place = wallets / name if named else wallets
        # The name under which the words ask for the command again.
        given = name if named else str(wallets)
        under = "under the same name" if named else f"with the path of the wallets directory, '{wallets}', as the name"
        code, told = words(place, under)
        if not named and state == "a part of the copy alone":
            code, told = only_a_part(place, under)
        tool_told = told
        if not named and state == "a part of the copy alone":
            tool_told = (f"Error: -wallet names no wallet. Name the wallet with -wallet=<wallet-name>; the empty name "
                         f"is the unnamed wallet, and the wallets directory {wallets} holds none.")
        for way in ways:
            case = f"{state}, {'named' if named else 'unnamed'}, {way}"
            place.mkdir(exist_ok=True)
            for file, content in files.items():
                (place / file).write_bytes(content)
            try:
                assert name not in [entry["name"] for entry in node.rpc.listwalletdir()["wallets"]]
                with pytest.raises(RpcError) as refusal:
                    node.rpc.loadwallet(name)
                assert (refusal.value.code, refusal.value.message) == (code, "Wallet file verification failed. " + told)
                tool = programs.run("quorvane-wallet", f"-datadir={node.datadir}", f"-chain={node.chain}",
                                    f"-wallet={name}", "info")
                assert (tool.returncode, tool.stdout, tool.stderr) == (1, "", tool_told + "\n")

                if kept:
                    # Each way refuses, naming what it keeps and the way out, until that is moved away.
                    if way == "tool":
                        refused = programs.run("quorvane-wallet", f"-datadir={node.datadir}", f"-chain={node.chain}",
                                               f"-wallet={given}", "create").stderr
                    else:
                        with pytest.raises(RpcError) as refusal:
                            if way == "restore":
                                node.rpc.restorewallet(given, str(backup))
                            else:
                                node.rpc.createwallet(given)
                        refused = refusal.value.message
                    assert str(place / kept) in refused and "move it away" in refused, refused
                    assert (place / kept).read_bytes() == files[kept]
                    (place / kept).rename(tmp_path / "moved away")
                if way == "restore":
                    assert node.rpc.restorewallet(given, str(backup)) == {"name": given}
                    assert descriptors(node.wallet(given), True) == expected
                    node.rpc.unloadwallet(given)
                elif way == "create":
                    assert node.rpc.createwallet(given) == {"name": given}
                    node.rpc.unloadwallet(given)
                else:
                    made = programs.run("quorvane-wallet", f"-datadir={node.datadir}", f"-chain={node.chain}",
                                        f"-wallet={given}", "create")
                    assert made.returncode == 0, made.stderr
                # The wallet is whole under its own name, the empty one for the unnamed wallet, and nothing of what was
                # left stays beside it.
                assert node.rpc.loadwallet(name)["name"] == name
                assert node.wallet(name).getwalletinfo()["walletname"] == name
                node.rpc.unloadwallet(name)
                assert sorted(file.name for file in place.glob("wallet.dat*")) == ["wallet.dat"]
            except (AssertionError, RpcError) as error:
                failed.append(f"{case}: {str(error).splitlines()[0]}")
                for loaded in node.rpc.listwallets():
                    node.rpc.unloadwallet(loaded)
            clear_wallet_place(place, named)
    assert not failed, "\n".join(failed)


def history(wallet):
    """What the wallet lists of its transactions, without the labels that only the address book holds."""
    shown = ("txid", "category", "amount", "vout", "address", "fee", "confirmations", "abandoned")
    entries = ({key: entry[key] for key in shown if key in entry} for entry in wallet.listtransactions("*", 1000))
    return sorted(entries, key=lambda entry: (entry["txid"], entry["category"], entry["vout"]))


@pytest.mark.parametrize("way", ["descriptors-as-listed", "descriptors-alone", "backup"])
def test_a_wallet_restored_from_its_descriptors_shows_the_history_of_its_original(node, tmp_path, way):
    """A copy made from the descriptors, whose address book is empty, took every output that its original paid to
    itself for change, and showed neither the payment's receive nor its send."""
    original = node.create_wallet("original")
    other = node.create_wallet("other")
    node.rpc.generatetoaddress(1, other.getnewaddress())
    node.rpc.generatetoaddress(101, original.getnewaddress())
    labelled, plain = original.getnewaddress("savings"), original.getnewaddress()
    payments = [original.sendtoaddress(labelled, 3, fee_rate=5), original.sendtoaddress(plain, 2, fee_rate=5),
                original.sendtoaddress(other.getnewaddress(), 1, fee_rate=5)]
    # An address handed out after another one was paid, and paid after it: its index lies below the next one.
    handed_out_later = original.getnewaddress()
    payments.append(original.sendtoaddress(original.getnewaddress(), 4, fee_rate=5))
    payments.append(original.sendtoaddress(handed_out_later, 5, fee_rate=5))
    payments.append(other.sendtoaddress(original.getnewaddress(), 6, fee_rate=5))
    node.mine()
    expected = history(original)
    # Each payment to itself is listed as a send and a receive, and no change output of any of them.
    for txid in payments[:2] + payments[3:5]:
        assert sorted(entry["category"] for entry in expected if entry["txid"] == txid) == ["receive", "send"], txid
    for entry in expected:
        assert not original.getaddressinfo(entry["address"])["ischange"], entry

    if way == "backup":
        backup = tmp_path / "backup.dat"
        original.backupwallet(str(backup))
        node.rpc.restorewallet("copy", str(backup))
        copy = node.wallet("copy")
    else:
        copy = node.create_wallet("copy", blank=True)
        if way == "descriptors-as-listed":
            listed = original.listdescriptors(True)["descriptors"]
            kept = ("desc", "active", "internal", "range", "next_index")
            results = copy.importdescriptors([{key: entry[key] for key in kept if key in entry} | {"timestamp": 0}
                                              for entry in listed])
            assert all(result["success"] for result in results), results
        else:
            copy_descriptors(original, copy)

    assert copy.getbalances() == original.getbalances()
    assert history(copy) == expected
    assert copy.getreceivedbyaddress(plain) == original.getreceivedbyaddress(plain) == 2
    # Both keep it through a restart.
    node.restart()
    original, copy = (node.wallet(node.rpc.loadwallet(name)["name"]) for name in ("original", "copy"))
    assert history(original) == history(copy) == expected


def test_no_backup_lands_where_a_stopped_creation_is_marked_nor_does_a_restore_clear_away_its_own_backup(node, tmp_path):
    """A creation or a restore stopped midway leaves its marker beside the wallet's file, and the next creation or
    restore of the name clears away what stands there. A backup written there would be taken for that leftover, and a
    restore given such a file would clear away the very backup it was to restore from: each is refused, naming what
    stays and the way out, the files stay as they were, and the way out that the words name works."""
    source = node.create_wallet("source")
    expected = descriptors(source, True)
    kept = tmp_path / "kept.dat"
    source.backupwallet(str(kept))
    whole = kept.read_bytes()
    wallets = node.chain_dir / "wallets"
    failed = []
    for named, left in itertools.product((True, False), ({}, {"wallet.dat": b""}, {"wallet.dat": whole})):
        name = "c" if named else ""
        given = name if named else str(wallets)
        place = wallets / name if named else wallets
        place.mkdir(exist_ok=True)
        marker = place / "wallet.dat.creating"
        marker.write_bytes(b"")
        for file, content in left.items():
            (place / file).write_bytes(content)
        target = place / "wallet.dat"
        link = tmp_path / "link.dat"
        beside = "a whole wallet" if left.get("wallet.dat") else "an empty file" if left else "nothing"
        case = f"{'named' if named else 'unnamed'}, the marker and {beside}"
        before = {file.name: file.read_bytes() for file in place.glob("wallet.dat*")}
        try:
            with pytest.raises(RpcError) as refusal:
                source.backupwallet(str(target))
            # The refusal names the place and the marker that holds it.
            message = refusal.value.message
            assert message.startswith(f"{BACKUP_FAILED}{target} ") and str(marker) in message, message
            if left.get("wallet.dat"):
                for backup_file in (target, link):
                    if backup_file == link:
                        link.symlink_to(target)
                    with pytest.raises(RpcError) as refusal:
                        node.rpc.restorewallet(given, str(backup_file))
                    # The refusal names the file that stays, whichever way it was given.
                    assert f"kept: {target} " in refusal.value.message, refusal.value.message
            assert {file.name: file.read_bytes() for file in place.glob("wallet.dat*")} == before
            if left.get("wallet.dat"):
                # The way out that the refusal names.
                moved = tmp_path / "moved.dat"
                shutil.move(target, moved)
                assert node.rpc.restorewallet(given, str(moved)) == {"name": given}
                assert descriptors(node.wallet(given), True) == expected
                node.rpc.unloadwallet(given)
        except (AssertionError, RpcError, pytest.fail.Exception) as error:
            failed.append(f"{case}: {str(error).splitlines()[0]}")
            for loaded in node.rpc.listwallets():
                if loaded != "source":
                    node.rpc.unloadwallet(loaded)
        link.unlink(missing_ok=True)
        clear_wallet_place(place, named)
    assert not failed, "\n".join(failed)
