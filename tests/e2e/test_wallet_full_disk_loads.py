"""A load whose own writes find the disk full fails alone, at every level of room: a `loadwallet`, a `restorewallet`,
an `importdescriptors` whose rescan records payments, and a start with `-wallet=`. Each either finishes whole
before it answers, or refuses in its own words; the node and its other wallets go on, and no wallet is left loaded
half way, while a start refused for its wallet says how to start without it. The wallet's payments lie in blocks and in the mempool, to addresses ahead of those handed out, so that the
load records them, with the keys that each needs derived and stored, after its scan of the blocks."""

import re
import shlex
import shutil
import struct
import time

import pytest
from harness import programs
from harness.disk import small_disk
from harness.rpc import CONNECTION_LOST, RpcError
from harness.transaction import TxOut
from harness.wallet import Wallet as Coins
from harness.wallet import spend
from harness.wait import wait_until

FULL_DISK = "The disk is full"
CONFIRMED, IN_MEMPOOL = 25, 12
PAID = 1_000_000
# Four kilobytes a level, the size of the disk's pages, from no room up to beyond the room that each load needs.
STEP = 4096
# What the commands answered, for the message of a failed check.
REFUSALS = []


@pytest.fixture
def disk(tmp_path):
    with small_disk(tmp_path / "disk", 16 << 20) as disk:
        yield disk


@pytest.fixture
def paid(cluster, disk, tmp_path):
    """A node whose wallets lie on the small disk: "other", loaded, and "w", unloaded, with a backup from before it was
    paid; then payments to its receiving addresses, in blocks and in the mempool, that neither holds yet."""
    node = cluster.add_node("-fallbackfee=0.0001", f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
    coins = Coins(node, count=CONFIRMED + IN_MEMPOOL)
    node.create_wallet("other")
    w = node.create_wallet("w")
    backup = tmp_path / "w.bak"
    w.backupwallet(str(backup))
    receiving = next(entry for entry in w.listdescriptors()["descriptors"]
                     if entry["desc"].startswith("wpkh(") and not entry["internal"] and entry["active"])
    node.rpc.unloadwallet("w")
    # Spread over the pool, so that each payment moves the range along and the load derives and stores keys for it.
    addresses = node.rpc.deriveaddresses(receiving["desc"], [0, 3 * (CONFIRMED + IN_MEMPOOL)])[::3][:CONFIRMED + IN_MEMPOOL]
    scripts = [bytes.fromhex(node.rpc.validateaddress(address)["scriptPubKey"]) for address in addresses]
    payments = [spend(coins.coin(), pay=[TxOut(PAID, script)]) for script in scripts]
    for payment in payments[:CONFIRMED]:
        node.rpc.sendrawtransaction(payment.hex())
    node.mine()
    for payment in payments[CONFIRMED:]:
        node.rpc.sendrawtransaction(payment.hex())
    node.rpc.syncwithvalidationinterfacequeue()
    public = next(entry["desc"] for entry in node.wallet("other").listdescriptors()["descriptors"])
    return node, backup, receiving, public


def assert_whole(node, name):
    """The wallet `name` holds every payment, confirmed and in the mempool."""
    balances = node.wallet(name).getbalances()
    key = "watchonly" if "watchonly" in balances else "mine"
    assert balances[key]["trusted"] * 10**8 == CONFIRMED * PAID, balances
    assert balances[key]["untrusted_pending"] * 10**8 == IN_MEMPOOL * PAID, balances


def assert_goes_on(node, other=True):
    """The node has taken every event that the command's work queued, and still runs, with its other wallet."""
    try:
        node.rpc.syncwithvalidationinterfacequeue()
        if other:
            node.wallet("other").getwalletinfo()
    except (RpcError, *CONNECTION_LOST) as failure:
        raise AssertionError(f"the node stopped: {node.log_tail()}") from failure
    assert node.process.poll() is None


def levels(top):
    return range(0, top, STEP)


def outcome(call, refusal):
    """"done" when `call` succeeds, "refused" when it fails with code -4 in the words that `refusal` checks."""
    try:
        call()
    except RpcError as failure:
        REFUSALS.append(failure.message)
        assert failure.code == -4, failure
        assert refusal(failure.message), failure.message
        assert failure.message.count(FULL_DISK) == 1, failure.message
        return "refused"
    return "done"


def sweep(node, disk, top, prepare, command, refusal, name):
    """Runs `command` at each level of room below `top`, after `prepare`, and checks what it leaves; the outcomes."""
    seen = []
    for number, leave in enumerate(levels(top)):
        wallet = name(number)
        prepare(wallet)
        disk.fill(leave=leave)
        try:
            result = outcome(lambda: command(wallet), refusal)
            assert_goes_on(node)
            if result == "done":
                assert_whole(node, wallet)
            else:
                assert wallet not in node.rpc.listwallets()
        finally:
            disk.make_room()
        seen.append(result)
        if result == "done" and wallet in node.rpc.listwallets():
            node.rpc.unloadwallet(wallet)
    return seen


def test_a_restore_whose_load_finds_the_disk_full_refuses_alone(paid, disk):
    node, backup, _, _ = paid
    seen = sweep(node, disk, 160 << 10, prepare=lambda wallet: None,
                 command=lambda wallet: node.rpc.restorewallet(wallet, str(backup)),
                 refusal=lambda message: message.endswith(
                     "The disk is full: the wallet was not restored, and nothing of it was left."),
                 name=lambda number: f"r{number}")
    assert "refused" in seen and seen[-1] == "done", (seen, REFUSALS[-1:])


def copy_of_w(disk):
    def prepare(wallet):
        (disk.path / wallet).mkdir()
        shutil.copyfile(disk.path / "w" / "wallet.dat", disk.path / wallet / "wallet.dat")
    return prepare


def test_a_load_that_takes_payments_of_the_mempool_onto_a_full_disk_refuses_alone(paid, disk):
    node, _, _, _ = paid
    seen = sweep(node, disk, 256 << 10, prepare=copy_of_w(disk), command=node.rpc.loadwallet,
                 refusal=lambda message: "the wallet was not loaded" in message, name=lambda number: f"l{number}")
    assert "refused" in seen and seen[-1] == "done", (seen, REFUSALS[-1:])


def test_an_import_whose_rescan_finds_the_disk_full_refuses_alone(paid, disk):
    node, _, receiving, _ = paid

    def prepare(wallet):
        node.rpc.createwallet(wallet, disable_private_keys=True, blank=True)

    def command(wallet):
        [result] = node.wallet(wallet).importdescriptors(
            [{"desc": receiving["desc"], "timestamp": 0, "range": receiving["range"]}])
        assert result["success"], result

    seen = []
    for number, leave in enumerate(levels(96 << 10)):
        wallet = f"i{number}"
        prepare(wallet)
        disk.fill(leave=leave)
        try:
            try:
                command(wallet)
                result = "done"
            except RpcError as failure:
                assert failure.code in (-1, -4), failure
                assert "Shutting down" not in failure.message and FULL_DISK in failure.message, failure.message
                result = "refused"
            assert_goes_on(node)
        finally:
            disk.make_room()
        if result == "done":
            assert_whole(node, wallet)
        seen.append(result)
        node.rpc.unloadwallet(wallet)
    assert "refused" in seen and seen[-1] == "done", (seen, REFUSALS[-1:])


def test_a_start_whose_wallet_cannot_record_the_payments_of_the_mempools_file_is_refused_for_it(paid, disk, tmp_path):
    """The mempool's file holds payments to the wallet, which the start brings back on a thread of its own while it
    loads the wallet: what the wallet cannot write of them refuses the start, never stopping it as a fatal error."""
    node, _, _, _ = paid
    node.stop()
    seen = []
    for number, leave in enumerate(levels(160 << 10)):
        wallet = f"s{number}"
        copy_of_w(disk)(wallet)
        started = tmp_path / f"started-{number}"
        disk.fill(leave=leave)
        try:
            node.launch(f"-wallet={wallet}", f"-startupnotify=touch {shlex.quote(str(started))}", preexec_fn=disk.enter)
            wait_until(lambda: node.process.poll() is not None or started.exists(), f"the start at {leave} bytes",
                       working=node.spent)
            if started.exists():
                node.wait_for_rpc()
                node.rpc.syncwithvalidationinterfacequeue()
                assert_whole(node, wallet)
                node.stop()
                seen.append("started")
                continue
            status, stderr = node.wait_for_exit(), node.stderr()
        finally:
            disk.make_room()
        REFUSALS.append(stderr)
        assert status == 1 and "fatal internal error" not in stderr, (leave, stderr)
        assert stderr.startswith(f'Error: Wallet "{wallet}": '), (leave, stderr)
        assert stderr.count(FULL_DISK) == 1, (leave, stderr)
        assert f"To start without this wallet, leave out -wallet={wallet}" in stderr, (leave, stderr)
        seen.append("refused")
    assert "refused" in seen and seen[-1] == "started", (seen, REFUSALS[-1:])


def stored_records(node, disk, name, dump):
    """The txids and the ranges of the descriptors (range start, end and next index) that the file of the unloaded
    wallet `name` holds, as the wallet tool dumps them."""
    tool = programs.run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", f"-wallet={disk.mount_point / name}",
                        f"-dumpfile={dump}", "dump", preexec_fn=disk.enter)
    assert tool.returncode == 0, tool
    txids, ranges = set(), set()
    for line in dump.read_text().splitlines():
        key, _, value = line.partition(",")
        key = bytes.fromhex(key) if all(c in "0123456789abcdef" for c in key) else b""
        if key[:3] == b"\x02tx" and len(key) == 35:
            txids.add(key[3:][::-1].hex())
        elif key[:17] == b"\x10walletdescriptor" and len(key) == 49:
            value = bytes.fromhex(value)
            text_end = 1 + value[0]
            _, next_index, start, end = struct.unpack_from("<qiii", value, text_end)
            ranges.add((start, end - 1, next_index))
    return txids, ranges


def words_of_the_block_that_ended_the_scan(node, message, recorded):
    """What a refusal that names the block in which the scan ended must say of it, where the scan added the records
    `recorded` to the file: that part of the block is recorded, or none of it; none where the refusal names no block."""
    named = re.search(r"the scan ended [a-z ]+ block ([0-9a-f]{64})", message)
    if not named:
        return None, None
    block = named[1]
    if recorded & set(node.rpc.getblock(block)["tx"]):
        return "part", (f"The disk is full: the scan ended part way through block {block}: the wallet recorded some of "
                        "its transactions, not all.")
    return "none", f"The disk is full: the scan ended before block {block}, of which the wallet recorded nothing."


def records_in_memory(wallet):
    txids = {entry["txid"] for entry in wallet.listtransactions("*", 1000, 0, True)}
    ranges = {(*entry["range"], entry["next_index"]) for entry in wallet.listdescriptors()["descriptors"]}
    return txids, ranges


@pytest.fixture
def aged(paid):
    """The payments of `paid`, those of the mempool mined a day later, under blocks that leave them out of the scan of
    an import of "now"."""
    node, _, receiving, _ = paid
    node.rpc.setmocktime(int(time.time()) + 24 * 3600)
    node.mine(11)
    return node, receiving


SCANS = {
    # A wallet that holds the payments of the recent blocks alone, which the rescan of the whole chain completes.
    "rescanblockchain": (
        lambda node, receiving, wallet: node.wallet(wallet).importdescriptors(
            [{"desc": receiving["desc"], "timestamp": "now", "range": receiving["range"]}]),
        lambda node, receiving, wallet: node.wallet(wallet).rescanblockchain(),
        "The disk is full: the scan ended ",
        lambda node, wallet: node.wallet(wallet).rescanblockchain()),
    "importdescriptors": (
        lambda node, receiving, wallet: None,
        lambda node, receiving, wallet: node.wallet(wallet).importdescriptors(
            [{"desc": receiving["desc"], "timestamp": 0, "range": receiving["range"]}]),
        "the scan of the chain for their payments did not finish: they show once the wallet is loaded again.",
        lambda node, wallet: None),
}


@pytest.mark.parametrize("command", SCANS)
def test_a_scan_that_finds_the_disk_full_refuses_and_leaves_the_wallet_as_its_file_holds_it(aged, disk, tmp_path,
                                                                                            command):
    node, receiving = aged
    prepare, scan, refusal, again = SCANS[command]
    seen, ends = [], set()
    for number, leave in enumerate(levels(64 << 10)):
        wallet = f"{command[:1]}{number}"
        node.rpc.createwallet(wallet, disable_private_keys=True, blank=True)
        prepare(node, receiving, wallet)
        before = records_in_memory(node.wallet(wallet))[0]
        disk.fill(leave=leave)
        try:
            try:
                answer = scan(node, receiving, wallet)
                assert answer == [{"success": True}] or answer["stop_height"] == node.rpc.getblockcount(), answer
                result = "done"
            except RpcError as failure:
                REFUSALS.append(failure.message)
                assert failure.code == -1, failure
                assert failure.message.count(FULL_DISK) == 1 and refusal in failure.message, failure.message
                message = failure.message
                result = "refused"
            assert_goes_on(node)
            in_memory = records_in_memory(node.wallet(wallet))
        finally:
            disk.make_room()
        if result == "refused" and command == "importdescriptors":
            # Its writes stop, saying why in words that hold: memory lacks what the file lacks.
            with pytest.raises(RpcError, match="The wallet stopped writing: a scan could not record a block that "
                                               "paid the wallet, which it lacks until it is loaded again"):
                node.wallet(wallet).setlabel(node.rpc.deriveaddresses(receiving["desc"], [0, 0])[0], "paid")
        if result == "done":
            assert len(in_memory[0]) == CONFIRMED + IN_MEMPOOL, in_memory
        node.rpc.unloadwallet(wallet)
        stored = stored_records(node, disk, wallet, tmp_path / f"{wallet}.dump")
        assert stored == in_memory and stored[1], (command, leave, result, stored, in_memory)
        if result == "refused":
            # The words of the block that ended the scan tell what the file holds of it.
            end, words = words_of_the_block_that_ended_the_scan(node, message, stored[0] - before)
            assert end is None or words in message, (leave, stored[0] - before, message)
            ends.add(end)
            # With room on the disk, the load and the command's own second way find what the scan did not record.
            node.rpc.loadwallet(wallet)
            again(node, wallet)
            assert node.wallet(wallet).getwalletinfo()["txcount"] == CONFIRMED + IN_MEMPOOL, (command, leave)
            node.rpc.unloadwallet(wallet)
        seen.append(result)
    assert "refused" in seen and seen[-1] == "done", (seen, REFUSALS[-1:])
    # The levels reach a failure within the block of the payments after some of them were recorded, as the file's
    # free pages take the first records even with no room left on the disk.
    assert command != "rescanblockchain" or "part" in ends, ends
