"""A load whose own writes find the disk full fails alone, at every level of room: a `loadwallet`, a `restorewallet`,
an `importdescriptors` whose rescan records payments, and a start with `-wallet=`. Each either finishes whole
before it answers, or refuses in its own words; the node and its other wallets go on, and no wallet is left loaded
half way, while a start refused for its wallet says how to start without it. The wallet's payments lie in blocks and in the mempool, to addresses ahead of those handed out, so that the
load records them, with the keys that each needs derived and stored, after its scan of the blocks."""

import shutil

import pytest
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
            node.launch(f"-wallet={wallet}", f"-startupnotify=touch {started}", preexec_fn=disk.enter)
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
