"""A wallet whose daemon is killed at any moment of its work loads again with what the chain says it owns.

Each round starts the daemon, sets it to one kind of work, kills it at a random moment and starts it again. Then the
wallets it touched must load, show the balance, coins and transactions that a walk over the blocks finds for their
scripts, hand out no address a second time, and, once encrypted, hold no plain private key in any of their files.
The wallet tool, killed while it restores a dump, leaves the whole wallet or a file that the daemon will not load and
that a second restore will not replace.

QUORVANE_CRASH_ROUNDS sets the rounds of each kind of work, and QUORVANE_CRASH_SEED repeats a run's choices.
"""

import contextlib
import os
import random
import pathlib
import re
import sqlite3
import subprocess
import threading
import time
from collections import Counter
from decimal import Decimal

import pytest
from harness import programs, sanitizers
from harness.address import private_key, witness_address
from harness.disk import small_disk
from harness.keys import public_key, script_of
from harness.rpc import CONNECTION_LOST, RpcError, cut_off
from harness.script import ANYONE_CAN_SPEND
from harness.transaction import COIN, TxOut
from harness.wait import wait_until
from harness.wallet import Wallet as Coins
from harness.wallet import spend
from harness.wire import sha256d
from test_crashes import log_follower, signal_at
from test_wallet_encryption_crash import plain_secrets
from test_wallet_lifecycle import der_private_key, one_key_records
from test_wallet_tool import MESSAGE_START, old_wallet_file, serialized_text

ROUNDS = int(os.environ.get("QUORVANE_CRASH_ROUNDS", 2))
SEED = int(os.environ.get("QUORVANE_CRASH_SEED", random.randrange(1 << 32)))
PASSPHRASE = "a pass phrase"
OUTSIDE = witness_address(ANYONE_CAN_SPEND)
MIB = 1 << 20
ACTIVITIES = ("receive", "send", "topup", "rescan", "encrypt", "migrate", "restore", "backup", "create")


def tool(node, *arguments):
    return [programs.BIN / "quorvane-wallet", f"-datadir={node.datadir}", "-regtest", *map(str, arguments)]


def run_tool(node, *arguments):
    return programs.run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", *arguments)


def kill_tool_after(command, seconds):
    """Runs the wallet tool and kills it after `seconds`; whether it had ended by then, with success."""
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) as process:
        time.sleep(seconds)
        finished = process.poll() is not None
        process.kill()
        status = process.wait()
        complaint = process.stderr.read()
    sanitizers.check_status(status, complaint)
    if finished:
        assert status == 0, complaint
    return finished


class Reference:
    """What the blocks of the best chain say a set of addresses owns. The walk over them is kept between calls."""

    def __init__(self, node):
        self.node = node
        self.blocks = []
        self.transactions = []

    def _follow(self):
        """Reads the blocks that are new since the last call. A killed daemon may have lost its last blocks, which
        others replace."""
        height = self.node.rpc.getblockcount()
        while self.blocks and (len(self.blocks) > height + 1 or
                               self.node.rpc.getblockhash(len(self.blocks) - 1) != self.blocks[-1]):
            self.blocks.pop()
        while self.transactions and self.transactions[-1][1] >= len(self.blocks):
            self.transactions.pop()
        for number in range(len(self.blocks), height + 1):
            block = self.node.rpc.getblock(self.node.rpc.getblockhash(number), 2)
            self.blocks.append(block["hash"])
            for tx in block["tx"]:
                outputs = [(out["n"], out["scriptPubKey"].get("address"), out["value"]) for out in tx["vout"]]
                spent = [(vin["txid"], vin["vout"]) for vin in tx["vin"] if "txid" in vin]
                self.transactions.append((tx["txid"], number, "coinbase" in tx["vin"][0], outputs, spent))

    def owned(self, addresses):
        """The transactions that pay or spend `addresses`, their unspent coins, and the payments to each address."""
        self._follow()
        height = len(self.blocks) - 1
        coins, txids, payments = {}, set(), Counter()
        for txid, number, coinbase, outputs, spent in self.transactions:
            mine = False
            for outpoint in spent:
                if outpoint in coins:
                    del coins[outpoint]
                    mine = True
            for n, address, value in outputs:
                if address in addresses:
                    mature = not coinbase or height - number + 1 > 100
                    coins[(txid, n)] = (value, mature)
                    mine = True
                    if not coinbase:
                        payments[address] += 1
            if mine:
                txids.add(txid)
        return txids, coins, payments


def listed(wallet):
    """The wallet's list of transactions, less the coinbases of blocks that a killed daemon lost."""
    entries = wallet.listtransactions("*", 100_000, 0, True)
    return [entry for entry in entries if entry["category"] != "orphan"]


class Addresses:
    """The addresses of a wallet's descriptors, derived as far as each one's range goes."""

    def __init__(self, node):
        self.node = node
        self._derived = {}

    def of(self, wallet):
        addresses = set()
        for entry in wallet.listdescriptors()["descriptors"]:
            descriptor = entry["desc"]
            known = self._derived.setdefault(descriptor, [])
            if "range" not in entry:
                if not known:
                    known += self.node.rpc.deriveaddresses(descriptor)
            elif len(known) <= entry["range"][1]:
                known += self.node.rpc.deriveaddresses(descriptor, [len(known), entry["range"][1]])
            addresses.update(known)
        return addresses


class Tracked:
    """A wallet that the rounds follow: the addresses it has handed out, and its secrets once it is encrypted."""

    def __init__(self, name, hands_out=True):
        self.name = name
        self.hands_out = hands_out
        self.secrets = []
        self.texts = []
        self.encrypted = False


class Rounds:
    """One daemon and its wallets, killed at work round after round."""

    def __init__(self, cluster, activity):
        print(f"QUORVANE_CRASH_SEED={SEED}")
        self.random = random.Random(f"{SEED}/{activity}")
        self.node = cluster.start_node("-fallbackfee=0.0001", "-keypool=100")
        self.reference = Reference(self.node)
        self.addresses = Addresses(self.node)
        self.handed_out = set()
        # A coin for each import, which only the chain pays.
        self.coins = Coins(self.node, count=ROUNDS + 20)
        self.main = Tracked("main")
        self.node.create_wallet("main")
        for _ in range(20):
            self.mine_to(self.main)
        self.node.mine(100)
        self.durations = {}
        self.outcomes = Counter()
        self.next_secret = 1000

    def wallet(self, tracked):
        return self.node.wallet(tracked.name)

    def new_address(self, tracked, change=False):
        wallet = self.wallet(tracked)
        address = wallet.getrawchangeaddress() if change else wallet.getnewaddress()
        assert address not in self.handed_out, f"{tracked.name} handed out {address} again"
        self.handed_out.add(address)
        return address

    def mine_to(self, tracked):
        return self.node.rpc.generatetoaddress(1, self.new_address(tracked))

    def unlock(self, tracked):
        if tracked.encrypted:
            self.wallet(tracked).walletpassphrase(PASSPHRASE, 100_000)

    def secret(self):
        self.next_secret += 1
        return self.next_secret

    def kill_during(self, activity, work):
        """Runs `work` in a thread and kills the daemon at a random moment of it, or soon after it ended."""
        result = {}

        def call():
            start = time.monotonic()
            try:
                work()
                result["duration"] = time.monotonic() - start
            except (*CONNECTION_LOST, RpcError) as error:
                result["error"] = error

        thread = threading.Thread(target=call)
        thread.start()
        # Until the work has been seen whole, the moment is drawn from a guess of its length.
        time.sleep(self.durations.get(activity, 0.5) * self.random.random())
        finished = not thread.is_alive()
        self.node.kill()
        thread.join()
        if "duration" in result:
            self.durations[activity] = max(self.durations.get(activity, 0), result["duration"])
        self.outcomes[f"{activity}: {'after the work' if finished else 'during the work'}"] += 1
        self.node.start()

    def kill_at(self, text, work):
        """Runs `work` in a thread and kills the daemon as soon as it logs `text`."""
        def call():
            with cut_off(RpcError):
                work()

        thread = threading.Thread(target=call)
        with log_follower(self.node) as log:
            thread.start()
            signal_at(self.node, log, text, work_is_done=lambda: not thread.is_alive())
        thread.join()
        self.node.start()

    def load(self, tracked):
        with contextlib.suppress(RpcError):
            self.node.rpc.loadwallet(tracked.name)
        assert tracked.name in self.node.rpc.listwallets(), f"{tracked.name} did not load"
        self.unlock(tracked)
        return self.wallet(tracked)

    def settle(self, *wallets):
        """Has the wallets' unconfirmed transactions mined, and waits until they have seen the block."""
        for tracked in wallets:
            wallet = self.wallet(tracked)
            pending = {entry["txid"] for entry in listed(wallet) if entry["confirmations"] == 0}
            wait_until(lambda: pending <= set(self.node.rpc.getrawmempool()), f"{tracked.name} to resubmit")
        self.node.mine()
        self.node.rpc.syncwithvalidationinterfacequeue()

    def check(self, tracked, expected_total=None):
        """The loaded wallet shows what the chain says it owns."""
        wallet = self.wallet(tracked)
        txids, coins, payments = self.reference.owned(self.addresses.of(wallet))
        entries = listed(wallet)
        assert {entry["txid"] for entry in entries} == txids, tracked.name
        assert all(entry["confirmations"] > 0 for entry in entries), tracked.name
        unspent = {(coin["txid"], coin["vout"]) for coin in wallet.listunspent(1, 9_999_999, [], True)}
        assert unspent == {outpoint for outpoint, (_, mature) in coins.items() if mature}, tracked.name
        balances = wallet.getbalances()["mine"]
        assert balances["untrusted_pending"] == 0
        assert balances["trusted"] == sum(value for value, mature in coins.values() if mature), tracked.name
        assert balances["immature"] == sum(value for value, mature in coins.values() if not mature), tracked.name
        if expected_total is not None:
            assert balances["trusted"] + balances["immature"] == expected_total, tracked.name
        if tracked.hands_out:
            reused = [address for address, count in payments.items() if count > 1]
            assert not reused, f"{tracked.name} was paid twice at {reused}"
            self.new_address(tracked)
            self.new_address(tracked, change=True)
        if tracked.encrypted:
            assert wallet.getwalletinfo()["unlocked_until"] > 0
            self.assert_no_plain_key(tracked)

    def assert_no_plain_key(self, tracked):
        directory = self.node.chain_dir / "wallets" / tracked.name
        # Pages the daemon has not yet written back would hide from a scan of the files, so the wallet is closed.
        self.node.rpc.unloadwallet(tracked.name)
        for path in directory.iterdir():
            content = path.read_bytes()
            assert not [secret for secret in tracked.secrets if secret in content], f"a plain key in {path}"
            assert not [text for text in tracked.texts if text.encode() in content], f"a private key text in {path}"
        self.load(tracked)

    def learn_secrets(self, tracked):
        """Reads the plain keys of a wallet that is about to be encrypted, and its private descriptors; returns the
        keys that its file holds."""
        wallet = self.wallet(tracked)
        tracked.texts += [entry["desc"].split("#")[0] for entry in wallet.listdescriptors(True)["descriptors"]]
        self.node.rpc.unloadwallet(tracked.name)
        held = plain_secrets(self.node.chain_dir / "wallets" / tracked.name / "wallet.dat")
        tracked.secrets += held
        self.load(tracked)
        return held

    def flush(self):
        """Has the daemon write out its chain, so that a kill takes away only what the work after this did."""
        self.node.rpc.gettxoutsetinfo("none", use_index=False)

    def round(self, activity, number):
        self.flush()
        getattr(self, activity)(number)
        self.outcomes[activity] += 1
        if self.random.random() < 0.2:
            # Loading catches the wallet up with the blocks it missed, which is work of its own to be killed at.
            self.kill_during("load", lambda: self.node.rpc.loadwallet(self.main.name))
        self.load(self.main)
        self.settle(self.main)
        self.check(self.main)

    def receive(self, number):
        def work():
            for _ in range(20):
                self.mine_to(self.main)

        self.kill_during("receive", work)

    def send(self, number):
        self.unlock(self.main)
        wallet = self.wallet(self.main)

        def work():
            for _ in range(20):
                wallet.sendtoaddress(OUTSIDE, Decimal("0.1"))
                wallet.sendtoaddress(self.new_address(self.main), Decimal("0.2"))

        self.kill_during("send", work)

    def topup(self, number):
        self.unlock(self.main)
        wallet = self.wallet(self.main)
        size = wallet.getwalletinfo()["keypoolsize"] // 4

        def work():
            wallet.keypoolrefill(size + 1000)
            for _ in range(50):
                self.new_address(self.main)

        self.kill_during("topup", work)

    def rescan(self, number):
        self.unlock(self.main)
        wallet = self.wallet(self.main)
        if self.random.random() < 0.5:
            # A key that only the chain has paid, so that the import's rescan is what finds the coin.
            secret = self.secret()
            descriptor = f"wpkh({private_key(secret)})"
            checksum = self.node.rpc.getdescriptorinfo(descriptor)["checksum"]
            payment = spend(self.coins.coin(), pay=[TxOut(COIN // 100, script_of(self.node, descriptor))])
            self.node.rpc.sendrawtransaction(payment.hex())
            self.node.mine()
            self.flush()
            self.main.secrets.append(secret.to_bytes(32, "big"))
            self.main.texts.append(private_key(secret))

            def work():
                result = wallet.importdescriptors([{"desc": f"{descriptor}#{checksum}", "timestamp": 0}])
                assert result[0]["success"], result
        else:

            def work():
                wallet.rescanblockchain(0)

        self.kill_during("rescan", work)

    def encrypt(self, number):
        if self.main.encrypted:
            # The main wallet is encrypted once; the later rounds encrypt a new wallet with a coin of its own.
            tracked = Tracked(f"encrypted{number}")
            self.node.create_wallet(tracked.name)
            self.unlock(self.main)
            self.wallet(self.main).sendtoaddress(self.new_address(tracked), Decimal("0.05"))
            self.node.mine()
            self.flush()
        else:
            tracked = self.main
        held = self.learn_secrets(tracked)
        wallet = self.wallet(tracked)
        self.kill_during("encrypt", lambda: wallet.encryptwallet(PASSPHRASE))
        with contextlib.suppress(RpcError):
            self.node.rpc.loadwallet(tracked.name)
        tracked.encrypted = "unlocked_until" in self.wallet(tracked).getwalletinfo()
        self.outcomes[f"encrypt: {'encrypted' if tracked.encrypted else 'still plain'}"] += 1
        if not tracked.encrypted:
            # The plain wallet is still whole: its keys are those that its file held just before. The secrets kept
            # for the later checks also name keys that an import cut short by a kill never stored.
            self.node.rpc.unloadwallet(tracked.name)
            path = self.node.chain_dir / "wallets" / tracked.name / "wallet.dat"
            assert set(plain_secrets(path)) == set(held)
        if tracked is not self.main:
            self.load(tracked)
            self.settle(tracked)
            self.check(tracked)
            self.node.rpc.unloadwallet(tracked.name)

    def migrate(self, number, moment=None):
        """Kills the daemon while it migrates an old wallet, at a random moment or right after it logs `moment`."""
        name = f"old{number}"
        spendable, watched = (bytes.fromhex(public_key(self.node, self.secret())) for _ in range(2))
        descriptors = {"": f"pkh({spendable.hex()})", "_watchonly": f"wpkh({watched.hex()})"}
        amounts = {"": Decimal("0.3"), "_watchonly": Decimal("0.2")}
        self.unlock(self.main)
        for suffix, descriptor in descriptors.items():
            address = self.node.rpc.deriveaddresses(self.node.rpc.getdescriptorinfo(descriptor)["descriptor"])[0]
            self.wallet(self.main).sendtoaddress(address, amounts[suffix])
        self.node.mine()
        self.flush()
        privkey = der_private_key(self.next_secret - 1, spendable)
        records = {
            serialized_text(b"flags"): (0).to_bytes(8, "little"),
            serialized_text(b"key") + serialized_text(spendable):
                serialized_text(privkey) + sha256d(spendable + privkey),
            serialized_text(b"watchs") + serialized_text(script_of(self.node, descriptors["_watchonly"])): b"1",
        }
        path = self.node.chain_dir / "wallets" / name
        path.mkdir(parents=True)
        (path / "wallet.dat").write_bytes(old_wallet_file(records))

        if moment:
            self.kill_at(moment, lambda: self.node.rpc.migratewallet(name))
        else:
            self.kill_during("migrate", lambda: self.node.rpc.migratewallet(name))
        try:
            self.node.rpc.loadwallet(name)
            self.outcomes["migrate: migrated"] += 1
            # Asked again, the migration keeps what it had finished.
            self.node.rpc.unloadwallet(name)
            with pytest.raises(RpcError, match="already a descriptor wallet"):
                self.node.rpc.migratewallet(name)
        except RpcError:
            # Refused as an old wallet, or as no wallet at all while the old file was being replaced: the migration
            # runs again from the start.
            self.outcomes["migrate: still old"] += 1
            self.node.rpc.migratewallet(name)
        assert not list((self.node.chain_dir / "wallets").glob("**/*.migrating"))
        for suffix, amount in amounts.items():
            tracked = Tracked(name + suffix, hands_out=not suffix)
            self.load(tracked)
            self.settle(tracked)
            self.check(tracked, expected_total=amount)
            self.node.rpc.unloadwallet(tracked.name)

    def create(self, number):
        """Kills the daemon while it creates a wallet: the name then holds the whole wallet, or nothing that loads and
        nothing that keeps a second creation of the name from making it."""
        name = f"created{number}"
        encrypted = self.random.random() < 0.5
        options = {"passphrase": PASSPHRASE} if encrypted else {}
        self.kill_during("create", lambda: self.node.rpc.createwallet(name, **options))
        try:
            self.node.rpc.loadwallet(name)
            self.outcomes["create: whole"] += 1
        except RpcError:
            self.outcomes["create: made again"] += 1
            self.node.rpc.createwallet(name, **options)
        tracked = Tracked(name)
        tracked.encrypted = encrypted
        wallet = self.wallet(tracked)
        assert ("unlocked_until" in wallet.getwalletinfo()) == encrypted, name
        self.unlock(tracked)
        # Every kind of address, and change, comes from an active descriptor.
        for kind in ("legacy", "p2sh-segwit", "bech32", "bech32m"):
            for address in (wallet.getnewaddress("", kind), wallet.getrawchangeaddress(kind)):
                assert address not in self.handed_out
                self.handed_out.add(address)
        self.node.rpc.unloadwallet(name)

    def backup(self, number):
        """Kills the daemon while it replaces an earlier backup: the file then holds the one backup or the other."""
        destination = self.node.datadir / "main.backup"
        wallet = self.wallet(self.main)
        if not destination.exists():
            # Enough pages that a kill meets the copy part-way.
            wallet.keypoolrefill(3000)
            wallet.backupwallet(str(destination))
        self.new_address(self.main)
        self.kill_during("backup", lambda: wallet.backupwallet(str(destination)))
        # A file that needs a journal beside it to be whole is no backup: it is copied and moved alone.
        assert not destination.with_name("main.backup-journal").exists(), "the backup was left part-way"
        name = f"backup{number}"
        self.node.rpc.restorewallet(name, str(destination))
        tracked = Tracked(name, hands_out=False)
        self.settle(tracked)
        self.check(tracked)
        self.node.rpc.unloadwallet(name)

    def restore(self, number):
        self.node.rpc.unloadwallet(self.main.name)
        dump = self.node.datadir / f"dump{number}"
        dumped = run_tool(self.node, f"-wallet={self.main.name}", f"-dumpfile={dump}", "dump")
        assert dumped.returncode == 0, dumped.stderr
        self.load(self.main)

        name = f"restored{number}"
        command = tool(self.node, f"-wallet={name}", f"-dumpfile={dump}", "createfromdump")
        start = time.monotonic()
        finished = kill_tool_after(command, self.durations.get("restore", 0.3) * self.random.random())
        if finished:
            self.durations["restore"] = max(self.durations.get("restore", 0), time.monotonic() - start)
        self.outcomes[f"restore: {'after the work' if finished else 'during the work'}"] += 1

        again = dump.with_name(f"again{number}")
        copy = run_tool(self.node, f"-wallet={name}", f"-dumpfile={again}", "dump")
        if copy.returncode == 0 and again.read_text() == dump.read_text():
            self.outcomes["restore: whole"] += 1
            tracked = Tracked(name, hands_out=False)
            self.load(tracked)
            self.settle(tracked)
            self.check(tracked)
            self.node.rpc.unloadwallet(name)
        elif not (self.node.chain_dir / "wallets" / name / "wallet.dat").exists():
            # Killed before it made anything: there is nothing to refuse, and the restore can simply run again.
            self.outcomes["restore: nothing made"] += 1
            self.restore_again(name, dump)
        else:
            with pytest.raises(RpcError) as refusal:
                self.node.rpc.loadwallet(name)
            header = (self.node.chain_dir / "wallets" / name / "wallet.dat").read_bytes()[:72]
            # A database whose header says it is a regtest wallet's.
            if header[:16] == b"SQLite format 3\0" and header[68:72] == MESSAGE_START:
                # Killed before its records were committed: what is left is an unfinished creation, which a second
                # restore replaces.
                self.outcomes["restore: refused"] += 1
                assert "did not finish" in refusal.value.message, refusal.value.message
                self.restore_again(name, dump)
            else:
                # Killed before the database was made: the file holds no wallet's database, and a second restore
                # makes the whole wallet in it.
                self.outcomes["restore: empty file"] += 1
                self.restore_again(name, dump)

    def restore_again(self, name, dump):
        restored = run_tool(self.node, f"-wallet={name}", f"-dumpfile={dump}", "createfromdump")
        assert restored.returncode == 0, restored.stderr
        again = dump.with_name(f"{name}.again")
        assert run_tool(self.node, f"-wallet={name}", f"-dumpfile={again}", "dump").returncode == 0
        assert again.read_text() == dump.read_text()


@pytest.mark.parametrize("activity", ACTIVITIES)
def test_a_killed_wallet_loads_with_what_the_chain_says_it_owns(cluster, activity):
    rounds = Rounds(cluster, activity)
    # The other kinds of work come between, so that each round meets a wallet that others have shaped.
    others = [other for other in ("receive", "send", "topup", "rescan") if other != activity]
    for number in range(ROUNDS):
        rounds.round(activity, number)
        if rounds.random.random() < 0.3:
            rounds.round(rounds.random.choice(others), number)
    print("outcomes:", dict(sorted(rounds.outcomes.items())))


@pytest.mark.parametrize(
    "moment", ["Migrating wallet storage database", "Making a new watchonly wallet", "Loading new wallets after migration"]
)
def test_a_migration_killed_at_any_step_leaves_the_old_wallet_or_the_new_ones(cluster, moment):
    rounds = Rounds(cluster, moment)
    rounds.migrate(0, moment)
    print("outcomes:", dict(rounds.outcomes))


@pytest.fixture
def disk(tmp_path):
    with small_disk(tmp_path / "disk", 16 * MIB) as disk:
        yield disk


@pytest.mark.parametrize("leave", [0, 4096, 64 << 10])
def test_a_send_onto_a_full_disk_fails_clearly_and_loses_nothing(cluster, disk, leave):
    node = cluster.add_node("-fallbackfee=0.0001", f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
    # Confirmed coins enough for every send, so that none waits on the change of another.
    node.rpc.generatetoaddress(200, node.create_wallet("w").getnewaddress())
    # The wallet records those blocks on a thread of its own; the disk fills once it has, or the node stops for it.
    node.rpc.syncwithvalidationinterfacequeue()

    def state():
        wallet = node.wallet("w")
        transactions = sorted(entry["txid"] for entry in wallet.listtransactions("*", 1000))
        unspent = sorted((coin["txid"], coin["vout"]) for coin in wallet.listunspent(0))
        return transactions, wallet.getbalances()["mine"], unspent

    disk.fill(leave=leave)
    with pytest.raises(RpcError) as failure:
        for _ in range(100):
            node.wallet("w").sendtoaddress(OUTSIDE, 1)
    assert failure.value.message == (
        "CommitTransaction: Wallet db error, transaction commit failed. "
        "The disk is full: the payment was not made, and the wallet is as it was."
    ), failure.value
    told = state()
    unconfirmed = [entry["txid"] for entry in node.wallet("w").listtransactions("*", 1000) if entry["confirmations"] == 0]
    assert sorted(node.rpc.getrawmempool()) == sorted(unconfirmed)

    disk.make_room()
    assert state() == told
    node.stop()
    node.start(preexec_fn=disk.enter)
    node.rpc.loadwallet("w")
    assert state() == told
    node.mine()
    node.rpc.syncwithvalidationinterfacequeue()
    assert state()[0] == told[0]
    # Every coin is still there to spend, the one that the failed send had chosen among them.
    wallet = node.wallet("w")
    unspent = {(coin["txid"], coin["vout"]) for coin in wallet.listunspent()}
    assert unspent >= set(told[2])
    txid = wallet.sendtoaddress(OUTSIDE, wallet.getbalances()["mine"]["trusted"], subtractfeefromamount=True)
    spent = {(vin["txid"], vin["vout"]) for vin in node.rpc.getrawtransaction(txid, 1)["vin"]}
    assert spent == unspent


def test_an_abandonment_onto_a_full_disk_fails_clearly_and_a_restart_agrees(cluster, disk):
    node = cluster.add_node(f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
    wallet = node.create_wallet("w", load_on_startup=True)
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    # A chain of payments, each spending the change of the one before, which a restart drops from the mempool. Its
    # records are many, so that giving it up writes more than the room that the wallet file keeps for its journal.
    chain = [wallet.sendtoaddress(wallet.getnewaddress(), 1, fee_rate=5) for _ in range(20)]
    node.stop()
    node.start("-walletbroadcast=0", "-persistmempool=0", preexec_fn=disk.enter)
    assert node.rpc.getrawmempool() == []

    def state():
        wallet = node.wallet("w")
        return [wallet.gettransaction(txid)["details"][0]["abandoned"] for txid in chain], wallet.getbalance()

    told = state()
    assert told[0] == [False] * len(chain)
    disk.fill()
    with pytest.raises(RpcError) as failure:
        node.wallet("w").abandontransaction(chain[0])
    assert failure.value.code == -4, failure.value
    assert failure.value.message == ("Error: the abandonment could not be written to the wallet file. The disk is full: "
                                     "nothing was abandoned, and the wallet is as it was."), failure.value
    assert state() == told

    disk.make_room()
    node.stop()
    node.start("-walletbroadcast=0", "-persistmempool=0", preexec_fn=disk.enter)
    assert state() == told
    # With room again the chain is given up, and stays so.
    node.wallet("w").abandontransaction(chain[0])
    assert state() == ([True] * len(chain), Decimal(50))
    node.stop()
    node.start("-walletbroadcast=0", "-persistmempool=0", preexec_fn=disk.enter)
    assert state() == ([True] * len(chain), Decimal(50))


def wallet_hardened_at_every_index(node, name, passphrase=None):
    """A wallet like a new one whose descriptors take a hardened step into their range. Each index that a top-up adds
    then writes a record of its own, where a new wallet's descriptors write only their range, and needs the private
    keys. With `passphrase` the wallet is encrypted, and left unlocked."""
    keys = node.create_wallet(f"{name}-keys")
    if passphrase:
        wallet = node.create_wallet(name, blank=True, passphrase=passphrase)
        wallet.walletpassphrase(passphrase, 600)
    else:
        wallet = node.create_wallet(name, blank=True)
    requests = []
    for entry in keys.listdescriptors(True)["descriptors"]:
        text = entry["desc"].split("#")[0]
        assert text.count("/*)") == 1, text
        requests.append({
            "desc": descsum(node, text.replace("/*)", "/*h)")),
            "timestamp": "now",
            "active": True,
            "internal": entry["internal"],
            "range": [0, 0],
        })
    assert all(result["success"] for result in wallet.importdescriptors(requests))
    keys.unloadwallet()
    return wallet


def key_pools(wallet):
    info = wallet.getwalletinfo()
    return info["keypoolsize"], info["keypoolsize_hd_internal"]


# A new wallet's refill rewrites only its descriptors' records. With a hardened step into the range each index is a
# record of its own, and `leave` counts in the room that one descriptor's refill takes, measured on a twin: room for
# the first descriptor's records and not the second's, for all but the last one's, and for all of them.
@pytest.mark.parametrize(
    "steps, leave",
    [*(("unhardened", leave) for leave in (0, 4096, 16 << 10, 64 << 10)),
     *(("hardened", descriptors) for descriptors in (0, 1.5, 7.5, 9))],
)
def test_a_refill_onto_a_full_disk_either_fails_and_changes_nothing_or_succeeds(cluster, disk, steps, leave):
    node = cluster.add_node("-keypool=100", f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
    refill, descriptors = 3000, 8
    if steps == "hardened":
        twin = wallet_hardened_at_every_index(node, "twin")
        room = disk.room()
        twin.keypoolrefill(refill)
        one_descriptor = (room - disk.room()) / descriptors
        wallet = wallet_hardened_at_every_index(node, "w")
        disk.fill(leave=int(leave * one_descriptor))
    else:
        wallet = node.create_wallet("w")
        disk.fill(leave=leave)
    assert key_pools(wallet) == (400, 400)

    try:
        wallet.keypoolrefill(refill)
        refilled = True
    except RpcError as failure:
        assert "Cannot commit changes" in failure.message or "writing" in failure.message, failure
        refilled = False
    if steps == "hardened":
        assert refilled == (leave > descriptors)
    expected = (4 * refill, 4 * refill) if refilled else (400, 400)
    assert key_pools(wallet) == expected

    disk.make_room()
    node.stop()
    node.start(preexec_fn=disk.enter)
    node.rpc.loadwallet("w")
    assert key_pools(node.wallet("w")) == expected


@pytest.mark.parametrize("seen", ["mempool", "block"])
def test_a_payment_that_cannot_be_recorded_stops_the_node_in_order_and_is_found_again(cluster, disk, seen):
    node = cluster.add_node(f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
    coins = Coins(node, count=200)
    wallet = node.create_wallet("w")
    scripts = [bytes.fromhex(wallet.getaddressinfo(wallet.getnewaddress())["scriptPubKey"]) for _ in range(200)]
    payments = [spend(coins.coin(), pay=[TxOut(COIN // 100, script)]) for script in scripts]

    start = node.rpc.getblockcount() + 1
    disk.fill()
    # Payments until one of them needs room that the disk does not have.
    if seen == "mempool":
        for payment in payments:
            # A node that is stopping refuses the call, or drops it.
            with cut_off(RpcError):
                node.rpc.sendrawtransaction(payment.hex())
            if node.process.poll() is not None:
                break
    else:
        with cut_off(RpcError):
            node.rpc.generateblock(f"raw({ANYONE_CAN_SPEND.hex()})", [payment.hex() for payment in payments])
    wait_until(lambda: node.process.poll() is not None, "the node to stop")
    assert node.wait_for_exit() == 1
    # The stop names the disk as the cause, and tells the user that nothing of the event is lost, whichever of the
    # event's writes found the disk full: a block's records and keys go in one transaction.
    cause = ("The disk is full: the wallet did not record the event, and catches up from its last block recorded "
             "whole when the node starts again with room on the disk.")
    stderr = node.stderr()
    said = stderr.find("Wallet w could not record an event of the chain: ")
    reason = stderr[said:].splitlines()[0] if said >= 0 else ""
    assert reason.endswith(cause) and "A fatal internal error occurred" in stderr, stderr
    assert reason in node.log() and "Shutdown done" in node.log()

    disk.make_room()
    node.start(preexec_fn=disk.enter)
    node.rpc.loadwallet("w")
    node.mine()
    node.rpc.syncwithvalidationinterfacequeue()
    # Every payment that the chain holds is the wallet's, the one whose record failed among them.
    in_chain = set()
    for height in range(start, node.rpc.getblockcount() + 1):
        in_chain.update(node.rpc.getblock(node.rpc.getblockhash(height))["tx"])
    paid = {payment.txid for payment in payments} & in_chain
    assert paid
    wallet = node.wallet("w")
    assert {entry["txid"] for entry in wallet.listtransactions("*", 1000)} == paid
    assert wallet.getbalances()["mine"]["trusted"] == Decimal(len(paid)) / 100



def test_an_import_killed_during_its_rescan_is_finished_by_the_next_load(cluster):
    """The daemon is killed while an import rescans for the keys it has just stored, and while a block that pays the
    wallet comes in: the next load scans what the import had not, so the import's old payments are the wallet's."""
    dice = random.Random(f"{SEED}/import")
    print(f"QUORVANE_CRASH_SEED={SEED}")
    node = cluster.start_node("-keypool=10")
    coins = Coins(node, count=2 * ROUNDS + 1)
    wallet = node.create_wallet("main")
    # Every block of a test is younger than the window before a key's time, so each import scans the whole chain,
    # and a long one keeps it busy long enough to be killed at any point of it.
    node.mine(1500)
    with node.expect_log("Rescan completed in"):
        wallet.importdescriptors([{"desc": descsum(node, f"wpkh({private_key(1999)})"), "timestamp": 0}])
    scan_seconds = int(re.findall(r"Rescan completed in +(\d+)ms", node.log())[-1]) / 1000
    outcomes = Counter()
    for number in range(ROUNDS):
        # One import of one or two keys, paid just below the tip, where the rescan comes last.
        descriptors = [f"wpkh({private_key(2000 + 2 * number + offset)})" for offset in range(dice.choice([1, 2]))]
        payments = [spend(coins.coin(), pay=[TxOut(COIN // 100, script_of(node, text))]) for text in descriptors]
        for payment in payments:
            node.rpc.sendrawtransaction(payment.hex())
        node.mine(dice.randint(1, 20))
        node.rpc.gettxoutsetinfo("none", use_index=False)
        requests = [{"desc": descsum(node, text), "timestamp": 0} for text in descriptors]

        def work(wallet=wallet):
            with cut_off(RpcError):
                wallet.importdescriptors(requests)

        def pay_the_wallet(address=wallet.getnewaddress()):
            # Its record would move the wallet's best block past what the import has scanned.
            with cut_off(RpcError):
                node.rpc.generatetoaddress(1, address)

        payer = threading.Thread(target=pay_the_wallet)
        with while_rescanning(node, work):
            payer.start()
            time.sleep(dice.random() * scan_seconds)
            node.kill()
        payer.join()
        node.start()
        node.rpc.loadwallet("main")
        wallet = node.wallet("main")
        imported = {entry["desc"] for entry in wallet.listdescriptors()["descriptors"]}
        public = [node.rpc.getdescriptorinfo(text)["descriptor"] for text in descriptors]
        stored = [payment for payment, text in zip(payments, public) if text in imported]
        outcomes["stored" if stored else "not stored"] += 1
        found = {entry["txid"] for entry in wallet.listtransactions("*", 10_000, 0, True)}
        missing = [payment.txid for payment in stored if payment.txid not in found]
        outcomes["payment missing" if missing else "whole"] += 1
        if not stored:
            assert all(result["success"] for result in wallet.importdescriptors(requests))
    print("outcomes:", dict(sorted(outcomes.items())))
    assert outcomes["payment missing"] == 0, dict(outcomes)


def test_an_import_killed_during_its_rescan_on_a_pruned_node_leaves_a_wallet_that_loads(cluster):
    """On a pruned node an import rescans from before the pruned blocks, and is killed while it scans: the best block
    it stored meanwhile is one whose successors are all on disk, so the next load takes the wallet."""
    node = cluster.start_node("-prune=1", "-fastprune", "-keypool=10")
    wallet = node.create_wallet("main")
    node.mine(1500)
    assert node.rpc.pruneblockchain(300) > 0
    for number in range(ROUNDS):
        requests = [{"desc": descsum(node, f"wpkh({private_key(3000 + number)})"), "timestamp": 0}]

        def work(wallet=wallet, requests=requests):
            with cut_off(RpcError):
                wallet.importdescriptors(requests)

        with while_rescanning(node, work):
            node.kill()
        node.start()
        node.rpc.loadwallet("main")
        wallet = node.wallet("main")


def test_an_aborted_import_is_finished_by_the_next_load_whatever_imports_come_between(cluster):
    """An import's rescan is aborted before it reaches the block that pays its key, and a later import, which fails,
    ends without a rescan of its own: the daemon is then killed, and the next load still finishes the first scan."""
    node = cluster.start_node("-keypool=10")
    coins = Coins(node, count=1)
    wallet = node.create_wallet("main")
    node.mine(1500)
    text = f"wpkh({private_key(4000)})"
    payment = spend(coins.coin(), pay=[TxOut(COIN // 100, script_of(node, text))])
    node.rpc.sendrawtransaction(payment.hex())
    node.mine(1)
    node.rpc.gettxoutsetinfo("none", use_index=False)

    def found():
        return payment.txid in {entry["txid"] for entry in wallet.listtransactions("*", 10_000, 0, True)}

    def work():
        with contextlib.suppress(RpcError):
            wallet.importdescriptors([{"desc": descsum(node, text), "timestamp": 0}])

    with while_rescanning(node, work):
        wallet.abortrescan()
    assert not found(), "the rescan ended before it was aborted"
    (failed,) = wallet.importdescriptors([{"desc": "wpkh(not a key)", "timestamp": "now"}])
    assert not failed["success"]
    node.kill()
    node.start()
    node.rpc.loadwallet("main")
    wallet = node.wallet("main")
    assert found()


@contextlib.contextmanager
def while_rescanning(node, work):
    """Runs `work` in a thread of its own, enters once the node has begun a rescan, and leaves once `work` has ended."""
    thread = threading.Thread(target=work)
    with log_follower(node) as log:
        thread.start()
        while thread.is_alive() and not log.count("Rescan started from block"):
            time.sleep(0.0002)
        yield
    thread.join()


def descsum(node, text):
    return f"{text}#{node.rpc.getdescriptorinfo(text)['checksum']}"


def test_a_wallet_tool_create_killed_midway_leaves_the_whole_wallet_or_a_name_to_make_again(cluster):
    """The wallet tool is killed at a random moment of `create`. The name then holds a whole wallet, or what the node
    refuses to load and what a second creation, by the tool or by the node, replaces with a whole wallet."""
    dice = random.Random(f"{SEED}/tool create")
    print(f"QUORVANE_CRASH_SEED={SEED}")
    node = cluster.start_node()
    # A run that is not killed shows how long the work takes.
    start = time.monotonic()
    assert run_tool(node, "-wallet=measured", "create").returncode == 0
    duration = time.monotonic() - start
    outcomes = Counter()
    for number in range(ROUNDS):
        name = f"tool{number}"
        kill_tool_after(tool(node, f"-wallet={name}", "create"), duration * dice.random())
        try:
            node.rpc.loadwallet(name)
            whole = len(node.wallet(name).listdescriptors()["descriptors"]) == 8
            outcomes["whole" if whole else "loaded unfinished"] += 1
            if not whole:
                node.rpc.unloadwallet(name)
                again = run_tool(node, f"-wallet={name}", "create")
                outcomes["made again" if "Database already exists" not in again.stderr else "not made again"] += 1
                continue
        except RpcError as refusal:
            outcomes["refused"] += 1
            assert "did not finish" in refusal.message or "does not exist" in refusal.message, refusal.message
            # The tool refuses what the node refuses, with the node's words.
            info = run_tool(node, f"-wallet={name}", "info")
            assert (info.returncode, info.stdout) == (1, ""), info.stdout
            # However far the creation went, the node refuses the file in one way.
            said = refusal.message.removeprefix("Wallet file verification failed. ")
            assert info.stderr == f"{said}\n" or "does not exist" in info.stderr, info.stderr
            if dice.random() < 0.5:
                made = run_tool(node, f"-wallet={name}", "create")
                assert made.returncode == 0 and "Database already exists" not in made.stderr, made.stderr
                node.rpc.loadwallet(name)
            else:
                node.rpc.createwallet(name)
        wallet = node.wallet(name)
        # Every kind of address, and change, comes from an active descriptor.
        assert len(wallet.listdescriptors()["descriptors"]) == 8, name
        for kind in ("legacy", "p2sh-segwit", "bech32", "bech32m"):
            wallet.getnewaddress("", kind)
            wallet.getrawchangeaddress(kind)
        node.rpc.unloadwallet(name)
    print("outcomes:", dict(sorted(outcomes.items())))
    assert not outcomes["loaded unfinished"], dict(outcomes)


def first_page_alone(file):
    """The database's first page, which a creation's first write commits on its own, before the wallet's table."""
    with contextlib.closing(sqlite3.connect(file, isolation_level=None)) as db:
        db.execute("BEGIN EXCLUSIVE")
        db.execute("COMMIT")


def first_page_and_its_journal(file):
    """The first page as it stands once written, with the journal of that write, which the kill left before it was
    removed: a header that records an empty file and holds no page."""
    first_page_alone(file)
    header = bytes.fromhex("d9d505f920a163d7") + (0).to_bytes(4, "big") + bytes.fromhex("9e410c41")
    header += (0).to_bytes(4, "big") + (512).to_bytes(4, "big") + (4096).to_bytes(4, "big")
    file.with_name(file.name + "-journal").write_bytes(header.ljust(512, b"\0"))


# What a creation leaves when it is killed before the commit that makes the wallet's table.
LEFT_BY_A_KILLED_CREATION = {
    "the wallet's directory alone": lambda file: None,
    "the file of the directory's check": lambda file: (file.parent / ".tmp_7164308114572813417").touch(),
    "an empty file": pathlib.Path.touch,
    "the first page alone": first_page_alone,
    "the first page and its journal": first_page_and_its_journal,
}


@pytest.mark.parametrize("maker", ["tool", "node"])
@pytest.mark.parametrize("left", LEFT_BY_A_KILLED_CREATION)
def test_what_a_creation_killed_before_its_table_left_is_refused_as_unfinished_and_made_again(cluster, left, maker):
    """A creation killed after it made the wallet's directory and before the commit that makes its table leaves no
    wallet: every load refuses it as an unfinished creation without writing into it or its journal, a
    restore refuses a copy of it, and a new creation replaces it."""
    node = cluster.start_node()
    name = f"left-{maker}"
    file = node.chain_dir / "wallets" / name / "wallet.dat"
    file.parent.mkdir(parents=True)
    LEFT_BY_A_KILLED_CREATION[left](file)
    before = {path.name: path.read_bytes() for path in file.parent.iterdir()}
    with pytest.raises(RpcError) as refusal:
        node.rpc.loadwallet(name)
    assert "did not finish" in refusal.value.message, refusal.value.message
    info = run_tool(node, f"-wallet={name}", "info")
    assert (info.returncode, info.stdout) == (1, ""), info.stdout
    assert "did not finish" in info.stderr, info.stderr
    assert info.stderr == f"{refusal.value.message.removeprefix('Wallet file verification failed. ')}\n"
    if file.exists():
        # A copy of it holds no wallet either, whatever name it is restored to.
        with pytest.raises(RpcError) as refusal:
            node.rpc.restorewallet("restored", str(file))
        assert "holds no wallet to restore" in refusal.value.message, refusal.value.message
        assert not (node.chain_dir / "wallets" / "restored").exists()
    assert {path.name: path.read_bytes() for path in file.parent.iterdir()} == before

    if maker == "tool":
        made = run_tool(node, f"-wallet={name}", "create")
        assert made.returncode == 0, made.stderr
        node.rpc.loadwallet(name)
    else:
        node.rpc.createwallet(name)
    assert len(node.wallet(name).listdescriptors()["descriptors"]) == 8
    assert not list(file.parent.glob(".tmp_*"))


@pytest.mark.parametrize("left", ["an empty file", "the first page alone", "the first page and its journal",
                                  "the table's commit with its journal"])
def test_a_migration_killed_before_its_records_were_committed_is_rolled_back_by_the_next_one(cluster, left):
    """Killed while the conversion of the storage made the new file, before the commit of its records, a migration
    leaves the copy of the old wallet, the journal that names it, and in place of the old file what a killed creation
    leaves. The next migration finds that no wallet stands there yet, rolls back to the copy and migrates it, at its
    first attempt."""
    node = cluster.start_node()
    spendable, records = one_key_records(node, 7)
    wallets = node.chain_dir / "wallets"
    file = wallets / "old" / "wallet.dat"
    file.parent.mkdir(parents=True)
    backup = wallets / "old_1700000000.legacy.bak"
    backup.write_bytes(old_wallet_file(records))
    file.with_name("wallet.dat.migrating").write_text(str(backup).encode().hex() + "\n")
    if left == "the table's commit with its journal":
        the_tables_commit_before_its_journal_went(file)
    else:
        LEFT_BY_A_KILLED_CREATION[left](file)

    assert node.rpc.migratewallet("old")["wallet_name"] == "old"
    address = node.rpc.deriveaddresses(node.rpc.getdescriptorinfo(f"pkh({spendable.hex()})")["descriptor"])[0]
    assert node.wallet("old").getaddressinfo(address)["ismine"]
    assert not file.with_name("wallet.dat.migrating").exists()


def the_tables_commit_before_its_journal_went(file):
    """The commit that makes the wallet's table and stamps the file, killed once it had written the file and before
    it removed its journal, which holds the blank first page as it was. Gives that page."""
    first_page_alone(file)
    blank = file.read_bytes()
    with contextlib.closing(sqlite3.connect(file, isolation_level=None)) as db:
        db.execute("BEGIN")
        db.execute("CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
        db.execute(f"PRAGMA application_id = {int.from_bytes(MESSAGE_START, 'big', signed=True)}")
        db.execute("COMMIT")
    nonce = 0x9E410C41
    # A page's check sum adds the nonce to every 200th byte, counted back from 200 before the page's end.
    check = (nonce + sum(blank[offset] for offset in range(len(blank) - 200, 0, -200))) & 0xFFFFFFFF
    header = bytes.fromhex("d9d505f920a163d7") + b"".join(n.to_bytes(4, "big") for n in (1, nonce, 1, 512, len(blank)))
    record = (1).to_bytes(4, "big") + blank + check.to_bytes(4, "big")
    file.with_name(file.name + "-journal").write_bytes(header.ljust(512, b"\0") + record)
    return blank


def test_a_creation_killed_as_it_committed_its_table_is_rolled_back_and_refused_without_a_table_made(cluster):
    """The file's own journal is played back, which leaves the blank first page: the load refuses that as an
    unfinished creation and makes no table in it, and a new creation replaces it."""
    node = cluster.start_node()
    file = node.chain_dir / "wallets" / "w" / "wallet.dat"
    file.parent.mkdir(parents=True)
    blank = the_tables_commit_before_its_journal_went(file)
    with pytest.raises(RpcError) as refusal:
        node.rpc.loadwallet("w")
    assert "did not finish" in refusal.value.message, refusal.value.message
    assert [path.name for path in file.parent.iterdir()] == ["wallet.dat"]
    assert file.read_bytes() == blank
    info = run_tool(node, "-wallet=w", "info")
    assert (info.returncode, info.stdout) == (1, "") and "did not finish" in info.stderr, info.stderr
    made = run_tool(node, "-wallet=w", "create")
    assert made.returncode == 0, made.stderr
    node.rpc.loadwallet("w")
    assert len(node.wallet("w").listdescriptors()["descriptors"]) == 8


def test_a_wallet_file_cut_to_a_first_page_without_its_stamp_is_no_unfinished_creation(cluster):
    """Only the blank first page is what a creation left: a wallet's first page, even with its stamp cleared, names
    the wallet's table, and is refused as a file of no known format rather than offered to be made again."""
    node = cluster.start_node()
    node.create_wallet("w")
    node.rpc.unloadwallet("w")
    file = node.chain_dir / "wallets" / "w" / "wallet.dat"
    page = bytearray(file.read_bytes()[:4096])
    page[68:72] = bytes(4)
    file.write_bytes(page)
    with pytest.raises(RpcError) as refusal:
        node.rpc.loadwallet("w")
    assert "not in recognized format" in refusal.value.message, refusal.value.message
    made = run_tool(node, "-wallet=w", "create")
    assert made.returncode != 0 and file.read_bytes() == page, made.stderr
