"""Wallet files that a disk, a copy or a careless hand damaged: each is refused for what it is, the file is left as it
was, and the node can still be stopped."""

import shutil
import signal
import sqlite3
import struct
import subprocess
import time

import pytest
from harness.keys import public_key
from harness.programs import run
from harness.rpc import RpcError, in_background
from harness.wait import FACTOR, TIMEOUT, wait_until
from harness.work import Progress, processor_seconds
from harness.wire import sha256, sha256d
from test_psbt_rpc import ripemd160
from test_wallet_lifecycle import der_private_key, write_old_wallet
from test_wallet_tool import serialized_text

# The highest index a descriptor's range can reach.
LAST_INDEX = 2**31 - 1
# A range end that a full key pool past a next index of 0 may reach, with only the parent keys cached: the load derives
# every key up to it, which takes some twenty seconds here.
LONG_RANGE = 400_000
# The processor seconds that a node asked to stop in the midst of a long step may spend before it ends: some tenths
# here, far less than the step would still take.
STOPPING = 10 * FACTOR


def wallet_file(node, name):
    return node.chain_dir / "wallets" / name / "wallet.dat"


def text(name):
    """A text as the records store it: its length, then its bytes."""
    return bytes([len(name)]) + name.encode()


def set_range_end(path, end):
    """Sets the stored range end, the last four bytes of the record, of the wallet's first descriptor."""
    with sqlite3.connect(path) as db:
        key, value = db.execute(
            "SELECT key, value FROM main WHERE substr(key, 1, ?) = ? ORDER BY key",
            (len(text("walletdescriptor")), text("walletdescriptor")),
        ).fetchone()
        db.execute("UPDATE main SET value = ? WHERE key = ?", (value[:-4] + struct.pack("<i", end), key))
    db.close()


@pytest.mark.parametrize("options", [{}, {"passphrase": "secret"}], ids=["plain", "encrypted"])
def test_a_stored_range_that_no_top_up_could_have_written_is_refused_at_once(node, options):
    node.rpc.createwallet("w", **options)
    node.rpc.unloadwallet("w")
    set_range_end(wallet_file(node, "w"), LAST_INDEX)
    before = wallet_file(node, "w").read_bytes()

    # Refused before the range is derived, which would take hours.
    with pytest.raises(RpcError, match="Wallet corrupted"):
        node.rpc.prompt().loadwallet("w")
    assert node.rpc.listwallets() == []
    assert wallet_file(node, "w").read_bytes() == before
    info = run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", "-wallet=w", "info")
    assert info.returncode == 1 and "Wallet corrupted" in info.stderr, info


def test_a_range_grown_as_far_as_one_refill_reaches_still_loads(node):
    wallet = node.create_wallet("w")
    wallet.keypoolrefill(5000)
    node.rpc.unloadwallet("w")
    node.rpc.loadwallet("w")
    assert wallet.getwalletinfo()["keypoolsize"] >= 5000


def test_a_watch_only_range_that_an_earlier_version_refilled_past_a_million_keys_loads_and_refills_on(node):
    xpub = next(entry["desc"] for entry in node.create_wallet("keys").listdescriptors()["descriptors"]
                if entry["desc"].startswith("wpkh(") and not entry["internal"])
    watching = node.create_wallet("w", disable_private_keys=True, blank=True)
    result = watching.importdescriptors([{"desc": xpub, "timestamp": "now", "active": True, "range": [0, 0]}])
    assert result[0]["success"], result
    node.rpc.unloadwallet("w")
    # As `keypoolrefill 1000001` of an earlier version left it: only the parent key is cached, the end is the record's.
    set_range_end(wallet_file(node, "w"), 1_000_001)

    # Its million keys take minutes to derive on a busy machine, which the call waits through while the node works.
    node.rpc.loadwallet("w")
    assert watching.getwalletinfo()["keypoolsize"] == 1_000_001
    # What was asked is filled, or refused at once with the most that one call fills.
    watching.keypoolrefill(1_000_005)
    assert watching.getwalletinfo()["keypoolsize"] == 1_000_005
    with pytest.raises(RpcError) as refused:
        watching.prompt().keypoolrefill(2**30 + 1)
    assert (refused.value.code, refused.value.message) == (-4, "Error refreshing keypool. One call fills at most "
                                                                "1073741824 keys.")
    assert watching.getwalletinfo()["keypoolsize"] == 1_000_005


def test_a_key_pool_option_above_what_one_top_up_derives_is_bounded_with_a_warning_at_start_up(cluster):
    node = cluster.start_node("-keypool=1073741825")
    warning = "-keypool=1073741825 is more keys than one top-up derives; the key pool size is 1073741824."
    assert f"[warning] {warning}" in node.log() and f"Warning: {warning}" in node.stderr()


def test_a_huge_refill_leaves_the_wallet_answering_and_the_node_stoppable(node):
    wallet = node.create_wallet("w")
    offset = (node.chain_dir / "debug.log").stat().st_size
    outcome = []
    in_background(lambda: wallet.waiting(None).keypoolrefill(2**30), outcome, catching=Exception)
    # The refill gives up the wallet between its batches, so another call gets its turn.
    wait_until(lambda: outcome or "method=keypoolrefill" in node.log(offset), "the refill to begin")
    # Answered while the refill goes on.
    wallet.prompt().getwalletinfo()
    assert not outcome

    node.rpc.stop()
    assert exit_status_within(node, 3 * STOPPING) == 0, node.stderr()


def test_a_migration_of_an_old_chain_counted_far_ahead_ends_when_the_node_stops(node):
    seed = bytes.fromhex(public_key(node, 1001))
    privkey = der_private_key(1001, seed)
    # A chain of the split version whose counters claim a million keys that no key row backs: deriving them all
    # takes minutes.
    counter = 2**20
    chain = struct.pack("<iI", 2, counter) + ripemd160(sha256(seed)) + struct.pack("<I", counter)
    before = write_old_wallet(node.chain_dir / "wallets" / "old", {
        serialized_text(b"flags"): (0).to_bytes(8, "little"),
        serialized_text(b"key") + serialized_text(seed): serialized_text(privkey) + sha256d(seed + privkey),
        serialized_text(b"hdchain"): chain,
    })
    offset = (node.chain_dir / "debug.log").stat().st_size
    outcome = []
    in_background(lambda: node.rpc.waiting(None).migratewallet("old"), outcome, catching=Exception)
    wait_until(lambda: outcome or "Migrating wallet storage database" in node.log(offset), "the migration to begin")
    assert not outcome, outcome

    node.rpc.stop()
    assert exit_status_within(node, 3 * STOPPING) == 0, node.stderr()
    # The migration gave up and put the old wallet back.
    assert wallet_file(node, "old").read_bytes() == before


def exit_status_within(node, work):
    """The node's exit status, once it exits having spent at most `work` processor seconds after it was asked to stop:
    the work of a stop, far less than what the step that it cuts short would still have taken. Otherwise, or once it
    has done no work for a whole patience, the node is killed and the test fails. Processor time, unlike the time on
    the clock, does not stretch with a busy machine."""
    asked = processor_seconds(node.process.pid)
    progress, looked = Progress(node.spent, TIMEOUT), time.monotonic()
    failure = None
    while failure is None:
        try:
            status = node.process.wait(0.25)
            node.process = None
            return status
        except subprocess.TimeoutExpired:
            pass
        spent = processor_seconds(node.process.pid)
        if spent is not None and spent - asked > work:
            failure = f"{node} still ran after {spent - asked:.1f} processor seconds since it was asked to stop"
        elif time.monotonic() - looked > TIMEOUT:
            if not progress.moved():
                failure = f"{node} still ran, and did no work for {TIMEOUT:g} s, after it was asked to stop"
            looked = time.monotonic()
    node.process.kill()
    node.process.wait()
    node.process = None
    pytest.fail(failure)


def long_load_fixture(node, tmp_path):
    """A wallet "w", not loaded, whose first descriptor has the long range, its file's hash and a copy of it."""
    node.rpc.createwallet("w")
    node.rpc.unloadwallet("w")
    set_range_end(wallet_file(node, "w"), LONG_RANGE)
    backup = tmp_path / "backup.dat"
    shutil.copy(wallet_file(node, "w"), backup)
    return sha256(backup.read_bytes()), backup


def wait_for_the_load(node, offset):
    wait_until(lambda: "Last client version" in node.log(offset), "the load to begin")


@pytest.mark.parametrize("load", ["loadwallet", "restorewallet"])
def test_a_long_load_ends_when_the_node_stops_and_leaves_the_wallet_as_it_was(node, tmp_path, load):
    before, backup = long_load_fixture(node, tmp_path)
    settings = (node.chain_dir / "settings.json").read_text()
    offset = (node.chain_dir / "debug.log").stat().st_size
    outcome = []
    if load == "loadwallet":
        call = lambda: node.rpc.loadwallet("w", load_on_startup=True)  # noqa: E731
    else:
        call = lambda: node.rpc.restorewallet("r", str(backup), load_on_startup=True)  # noqa: E731
    in_background(call, outcome, catching=Exception)
    wait_for_the_load(node, offset)
    node.rpc.stop()

    assert exit_status_within(node, STOPPING) == 0, node.stderr()
    wait_until(lambda: outcome, "the call to end")
    assert isinstance(outcome[0], RpcError) and (outcome[0].code, outcome[0].message) == (-9, "Shutting down")
    assert "Wallet corrupted" not in node.log(offset)
    assert sha256(wallet_file(node, "w").read_bytes()) == before
    assert (node.chain_dir / "settings.json").read_text() == settings
    # What a failed restore does: the copy it made goes, and the backup stays.
    assert not (node.chain_dir / "wallets" / "r").exists()
    assert sha256(backup.read_bytes()) == before


def test_a_migration_of_a_wallet_that_is_being_loaded_says_that_it_is_being_loaded(node, tmp_path):
    long_load_fixture(node, tmp_path)
    offset = (node.chain_dir / "debug.log").stat().st_size
    outcome = []
    in_background(lambda: node.rpc.loadwallet("w"), outcome, catching=Exception)
    wait_for_the_load(node, offset)
    with pytest.raises(RpcError) as refused:
        node.rpc.migratewallet("w")
    assert refused.value.message == "Error: This wallet is being loaded. Try again when it is loaded."
    node.rpc.stop()
    assert exit_status_within(node, STOPPING) == 0, node.stderr()


def test_a_long_load_at_start_up_ends_with_the_ordinary_shutdown_and_loads_whole_at_the_next_start(node, tmp_path):
    before, _ = long_load_fixture(node, tmp_path)
    node.stop()
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.launch("-wallet=w")
    wait_for_the_load(node, offset)
    # The RPC server refuses every call until start-up ends, so a signal asks for the stop there.
    node.process.send_signal(signal.SIGTERM)
    assert exit_status_within(node, STOPPING) == 0, node.stderr()
    log = node.log(offset)
    assert "Shutdown done" in log and "Wallet corrupted" not in log
    assert "Error" not in node.stderr(), node.stderr()
    assert sha256(wallet_file(node, "w").read_bytes()) == before

    # A shorter range, so that the whole load stays quick.
    end = 20_000
    set_range_end(wallet_file(node, "w"), end)
    node.start("-wallet=w")
    wallet = node.wallet("w")
    [grown] = [entry for entry in wallet.listdescriptors()["descriptors"] if entry["range"] != [0, 999]]
    assert grown["range"] == [0, end - 1]
    # A load that stopped short would not know the range's last address.
    [last] = node.rpc.deriveaddresses(grown["desc"], [end - 1, end - 1])
    assert wallet.getaddressinfo(last)["ismine"]


def test_a_migration_whose_new_wallet_the_node_stops_loading_rolls_back_to_the_old_wallet(node):
    # A large key pool, so that the migration writes ranges whose reload derives for some seconds.
    node.restart("-keypool=30000")
    secret = 1001
    key = bytes.fromhex(public_key(node, secret))
    privkey = der_private_key(secret, key)
    before = write_old_wallet(node.chain_dir / "wallets" / "old", {
        serialized_text(b"flags"): (0).to_bytes(8, "little"),
        serialized_text(b"key") + serialized_text(key): serialized_text(privkey) + sha256d(key + privkey),
    })
    settings = (node.chain_dir / "settings.json").read_text()
    offset = (node.chain_dir / "debug.log").stat().st_size
    outcome = []
    # The test waits for the call in its own way: the migration's many keys take long on a busy machine.
    in_background(lambda: node.rpc.waiting(None).migratewallet("old"), outcome, catching=Exception)
    wait_until(lambda: outcome or "Loading new wallets after migration" in node.log(offset), "the reload",
               working=node.spent)
    assert not outcome, outcome
    node.rpc.stop()

    assert exit_status_within(node, STOPPING) == 0, node.stderr()
    wait_until(lambda: outcome, "the call to end")
    assert isinstance(outcome[0], RpcError) and "Shutting down" in outcome[0].message, outcome
    log = node.log(offset)
    assert "Rolling back migration" in log and "Wallet corrupted" not in log
    assert wallet_file(node, "old").read_bytes() == before
    assert (node.chain_dir / "settings.json").read_text() == settings
    # Only the backup that every migration makes stays beside the old wallet.
    assert [path.name for path in (node.chain_dir / "wallets").iterdir() if not path.name.endswith(".legacy.bak")] == [
        "old"
    ]
