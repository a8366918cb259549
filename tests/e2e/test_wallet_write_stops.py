"""A wallet command stopped at any one of its writes leaves a wallet that opens whole.

The daemon runs with QUORVANE_TEST_WALLET_WRITES naming a directory: it numbers there every write, truncation and sync
of a wallet's database files and journals, every file that SQLite deletes, and every change that the wallet makes to
its files outside SQLite (the copies, renames and removals of a migration, a backup or a restore, each piece
and sync of a restore's copy of its backup and of a backup's sync, the syncs of their directories, a migration's own
journal, a new wallet's directory), and ends at once, as a power cut would end it, before the change whose number
the file "stop" there holds. Each command first runs on a copy of wallets with history to count its changes; then, for
each point chosen, it runs again on a fresh copy and is stopped there. The daemon started again must then open the
wallet whole, with every transaction and descriptor that it had, sign with its keys, hand out no address that it had
handed out or that pays one of its transactions, and, once the wallet is encrypted, hold no plain key in any of its
files. A creation, a restore or a migration stopped part-way leaves the whole wallet, or a name that the same command,
asked again, makes whole. The wallet tool's commands that make a wallet, which link the same code, are stopped the
same way while the daemon is down, and what they leave is judged by the daemon in the same way. A block that pays an
address of the pool is stopped the same way while the wallet records it: once the chain holds the block, the wallet
must hold the payment, count the addresses up to that one as used, and take that one for a receiving address.

By default each command is stopped at three of its changes: the first, the middle one and the last (36 points, about
20 seconds on two workers). QUORVANE_WRITE_STOPS=all stops each command at every one of its changes: about 1,800
points, 11 minutes on two workers, of which a restore has some 480, a migration some 430, a creation 190 and the
tool's creation 134, and the history's random keys move the counts a little. A number stops each command at that many
changes spread evenly over it. Each test prints its command's count of points.
"""

import contextlib
import os
import re
import shutil
import time
from decimal import Decimal
from pathlib import Path

import pytest
from harness.address import private_key, witness_address
from harness.cluster import Cluster
from harness.keys import public_key, script_of
from harness.ports import free_port, release
from harness.programs import run
from harness.rpc import CONNECTION_LOST, RpcError, cut_off
from harness.script import ANYONE_CAN_SPEND
from harness.wire import sha256d
from harness.write_stops import chosen, logged_lines
from test_random_wallet_files import holds_a_whole_wallet
from test_wallet_damaged_records import read_records, write_records
from test_wallet_encryption_crash import plain_secrets
from test_wallet_lifecycle import der_private_key
from test_wallet_load_repairs import cache_without_last_hardened_keys, without_keys_in_range
from test_wallet_tool import old_wallet_file, serialized_text

# The status with which the daemon ends at the chosen change.
STOPPED = 75
PASSPHRASE = "a pass phrase"
NEW_PASSPHRASE = "another pass phrase"
OUTSIDE = witness_address(ANYONE_CAN_SPEND)
KINDS = ("legacy", "p2sh-segwit", "bech32", "bech32m")
# The kinds of wallet that the template holds, each with the wallet that stands for it and whether a command finds it
# unlocked.
WALLET_KINDS = {
    "plain": ("w", False),
    "encrypted and locked": ("e", False),
    "encrypted and unlocked": ("e", True),
    "with caches to fill": ("stale", False),
    "with keys to derive": ("short", False),
    "watch-only": ("watch", False),
    "blank": ("blank", False),
}
IMPORTED = 7001
MIGRATED = {"": Decimal("0.3"), "_watchonly": Decimal("0.2")}


def descsum(node, text):
    return f"{text}#{node.rpc.getdescriptorinfo(text)['checksum']}"


class Known:
    """What a wallet had before the command: all of it was acknowledged, so none of it may be lost."""

    def __init__(self, node, wallet, secrets=()):
        self.txids = {entry["txid"] for entry in wallet.listtransactions("*", 100_000, 0, True)}
        entries = wallet.listdescriptors()["descriptors"]
        self.descriptors = {entry["desc"] for entry in entries}
        self.handed_out = set()
        for entry in entries:
            if "range" in entry and entry.get("next_index", 0) > 0:
                self.handed_out.update(node.rpc.deriveaddresses(entry["desc"], [0, entry["next_index"] - 1]))
        self.secrets = list(secrets)


def paid_addresses(node, wallet):
    """Every address that a transaction of the wallet pays."""
    addresses = set()
    for txid in {entry["txid"] for entry in wallet.listtransactions("*", 100_000, 0, True)}:
        decoded = node.rpc.decoderawtransaction(wallet.gettransaction(txid)["hex"])
        addresses.update(out["scriptPubKey"]["address"] for out in decoded["vout"] if "address" in out["scriptPubKey"])
    return addresses


def wallet_files(node, name):
    return node.chain_dir / "wallets" / name


def assert_whole(node, name, known, passphrases=(), spends=True):
    """The loaded wallet `name` holds what `known` says it had, signs, and hands out only new addresses. Leaves it
    unloaded. Returns whether it is encrypted, and with which pass phrase."""
    wallet = node.wallet(name)
    txids = {entry["txid"] for entry in wallet.listtransactions("*", 100_000, 0, True)}
    assert known.txids <= txids, f"{name} lost {known.txids - txids}"
    descriptors = {entry["desc"] for entry in wallet.listdescriptors()["descriptors"]}
    assert known.descriptors <= descriptors, f"{name} lost {known.descriptors - descriptors}"
    unlocked_with = None
    encrypted = "unlocked_until" in wallet.getwalletinfo()
    if encrypted:
        for passphrase in passphrases:
            with contextlib.suppress(RpcError):
                wallet.walletpassphrase(passphrase, 600)
                unlocked_with = passphrase
                break
        assert unlocked_with is not None, f"{name} opens with none of its pass phrases"
    used = known.handed_out | paid_addresses(node, wallet)
    for kind in KINDS:
        for address in (wallet.getnewaddress("", kind), wallet.getrawchangeaddress(kind)):
            assert address not in used, f"{name} handed out {address} again"
    if spends:
        txid = wallet.sendtoaddress(OUTSIDE, Decimal("0.01"))
        decoded = node.rpc.decoderawtransaction(wallet.gettransaction(txid)["hex"])
        change = {out["scriptPubKey"].get("address") for out in decoded["vout"]} - {OUTSIDE}
        assert not change & used, f"{name} took {change & used} again for change"
    node.rpc.unloadwallet(name)
    if encrypted and known.secrets:
        for path in wallet_files(node, name).iterdir():
            content = path.read_bytes()
            assert not [secret for secret in known.secrets if secret in content], f"a plain key in {path}"
    return encrypted, unlocked_with


class Sweep:
    """The template of wallets with history, and the daemon on which each point runs on a fresh copy of it."""

    def __init__(self, directory):
        self.cluster = Cluster(directory)
        node = self.node = self.cluster.add_node("-keypool=20", "-fallbackfee=0.0001", "-persistmempool=0")
        self.runs = 0
        node.start()
        self.known = {}
        self.make_history()
        node.stop()
        dumped = self.tool("-wallet=w", f"-dumpfile={node.chain_dir / 'w.dump'}", "dump")
        assert dumped.returncode == 0, dumped.stderr
        self.template = directory / "template"
        shutil.copytree(node.chain_dir, self.template)

    def make_history(self):
        node = self.node
        wallet = node.create_wallet("w")
        for _ in range(4):
            node.rpc.generatetoaddress(1, wallet.getnewaddress())
        node.mine(100)
        # The destination of every backup, which holds an earlier one that the command replaces.
        node.rpc.syncwithvalidationinterfacequeue()
        wallet.backupwallet(str(node.chain_dir / "w.backup"))
        self.known["w.backup"] = Known(node, wallet)
        for number in range(6):
            wallet.sendtoaddress(OUTSIDE, Decimal("0.5"))
            wallet.sendtoaddress(wallet.getnewaddress(f"label {number}"), Decimal("0.7"))
            if number % 2:
                node.mine()
        # A key that only the chain has paid, which an import then finds.
        imported = descsum(node, f"wpkh({private_key(IMPORTED)})")
        self.imported = imported
        wallet.sendtoaddress(node.rpc.deriveaddresses(imported)[0], Decimal("0.3"))
        self.fund_old_wallet(wallet)
        node.mine()
        node.rpc.syncwithvalidationinterfacequeue()

        # The same wallet, encrypted, for the change of its pass phrase; its plain keys are read before.
        encrypted = node.create_wallet("e")
        wallet.sendtoaddress(encrypted.getnewaddress(), 2)
        node.mine()
        node.rpc.syncwithvalidationinterfacequeue()
        node.rpc.unloadwallet("e")
        secrets = plain_secrets(wallet_files(node, "e") / "wallet.dat")
        node.rpc.loadwallet("e")
        encrypted.encryptwallet(PASSPHRASE)
        self.known["e"] = Known(node, encrypted, secrets)
        node.rpc.unloadwallet("e")

        self.make_other_kinds(wallet)

        wallet.backupwallet(str(node.chain_dir / "restore.backup"))
        self.known["w"] = Known(node, wallet)
        node.rpc.unloadwallet("w")
        self.known["w"].secrets = plain_secrets(wallet_files(node, "w") / "wallet.dat")

    def make_other_kinds(self, wallet):
        """The wallets of `WALLET_KINDS` besides "w" and "e", unloaded: one made blank, one that watches what "w" holds,
        one encrypted whose file a version from before the cache of the last hardened keys wrote, and one encrypted
        whose range, hardened at its last step, lacks the cached keys of some indexes: the first unlock completes the
        caches of each."""
        node = self.node
        node.create_wallet("blank", blank=True)
        node.rpc.unloadwallet("blank")
        watch = node.create_wallet("watch", disable_private_keys=True, blank=True)
        requests = [{"desc": entry["desc"], "timestamp": "now", **({"range": entry["range"]} if "range" in entry else {})}
                    for entry in wallet.listdescriptors()["descriptors"]]
        assert all(result["success"] for result in watch.importdescriptors(requests))
        node.rpc.unloadwallet("watch")
        node.create_wallet("stale", passphrase=PASSPHRASE)
        node.rpc.unloadwallet("stale")
        path = wallet_files(node, "stale") / "wallet.dat"
        write_records(path, *cache_without_last_hardened_keys(node, read_records(path)))
        short = node.create_wallet("short", blank=True, passphrase=PASSPHRASE)
        short.walletpassphrase(PASSPHRASE, 600)
        (tprv,) = {re.search(r"tprv\w+", entry["desc"])[0] for entry in wallet.listdescriptors(True)["descriptors"]}
        (imported,) = short.importdescriptors([{"desc": descsum(node, f"wpkh({tprv}/7h/0/*h)"), "timestamp": "now",
                                                "active": True}])
        assert imported["success"], imported
        node.rpc.unloadwallet("short")
        path = wallet_files(node, "short") / "wallet.dat"
        write_records(path, without_keys_in_range(read_records(path), range(4, 10)), {})

    def fund_old_wallet(self, wallet):
        """An old wallet, "old", with a key and a watched script that the chain pays."""
        node = self.node
        spendable, watched = (bytes.fromhex(public_key(node, secret)) for secret in (7101, 7102))
        descriptors = {"": f"pkh({spendable.hex()})", "_watchonly": f"wpkh({watched.hex()})"}
        for suffix, descriptor in descriptors.items():
            wallet.sendtoaddress(node.rpc.deriveaddresses(descsum(node, descriptor))[0], MIGRATED[suffix])
        privkey = der_private_key(7101, spendable)
        records = {
            serialized_text(b"flags"): (0).to_bytes(8, "little"),
            serialized_text(b"key") + serialized_text(spendable):
                serialized_text(privkey) + sha256d(spendable + privkey),
            serialized_text(b"watchs") + serialized_text(script_of(node, descriptors["_watchonly"])): b"1",
        }
        path = wallet_files(node, "old")
        path.mkdir(parents=True)
        (path / "wallet.dat").write_bytes(old_wallet_file(records))

    def fresh(self):
        """Puts the template back in place of what the last point left; the daemon is stopped."""
        shutil.rmtree(self.node.chain_dir)
        shutil.copytree(self.template, self.node.chain_dir)

    def start_counting(self):
        """Starts the daemon with its changes numbered in a directory of this start's own, and returns that."""
        directory = self.counting_directory()
        self.start(env={**os.environ, "QUORVANE_TEST_WALLET_WRITES": str(directory)})
        return directory

    def start(self, **options):
        """Starts the daemon on ports found free and held just now: the sweep starts it thousands of times, and while it
        is down another run's node may take the ports that it had. A port that another program still takes before the
        daemon binds it ends that start before it does anything, and the start is tried again on other ports."""
        node = self.node
        for attempt in range(3):
            release(node.port)
            release(node.rpc_port)
            node.port, node.rpc_port = free_port(node), free_port(node)
            node.address = f"127.0.0.1:{node.port}"
            node.config.update(port=node.port, rpcport=node.rpc_port)
            node.write_config()
            try:
                node.start(**options)
                return
            except AssertionError as failure:
                if attempt == 2 or "Unable to bind" not in str(failure):
                    raise
                node.wait_for_exit()

    def tool(self, *arguments, env=None):
        """Runs the wallet tool on the daemon's data directory, which the daemon must not be using."""
        return run("quorvane-wallet", f"-datadir={self.node.datadir}", "-regtest", *arguments, env=env)

    def counting_directory(self):
        self.runs += 1
        directory = self.cluster.directory / f"writes{self.runs}"
        directory.mkdir()
        return directory

    @staticmethod
    def changes(directory):
        return logged_lines(directory / "writes")

    def count(self, command):
        """The changes that `command` makes, each as the kind, file, offset and length that its line gives."""
        self.fresh()
        directory = self.start_counting()
        command.prepare(self)
        before = len(self.changes(directory))
        command.run(self)
        self.node.rpc.syncwithvalidationinterfacequeue()
        made = self.changes(directory)[before:]
        self.node.stop()
        return [described(line) for line in made]

    def stop_at(self, command, point, expected):
        """Runs `command` on a fresh copy, stopped before its change numbered `point`, and starts the daemon again."""
        self.fresh()
        directory = self.start_counting()
        command.prepare(self)
        number = len(self.changes(directory)) + point
        (directory / "stop").write_text(f"{number}\n")
        with cut_off(RpcError):
            command.run(self)
        assert self.node.wait_for_exit() == STOPPED, f"the daemon was not stopped at change {point}"
        made = self.changes(directory)
        assert len(made) == number, f"stopped at change {len(made)}, not {number}"
        # The same change as the counted run met there, or the points would not be those that were counted.
        assert described(made[-1]) == expected, f"change {point} was {made[-1]}, counted as {expected}"
        self.start()

    def close(self):
        self.cluster.close()


def described(line):
    _, kind, path, offset, length = line.split(" ")
    # A backup is written under a name of its own, which a number drawn at random makes, and a migration's copy of the
    # old file under one that holds the time.
    name = re.sub(r"\.[0-9a-f]{16}\.partial", ".partial", os.path.basename(path))
    name = re.sub(r"_[0-9]+(_[0-9]+)?\.legacy\.bak", "_<time>.legacy.bak", name)
    return kind, name, int(offset), int(length)


class Command:
    """A wallet command: what it needs loaded, the call, and the check of what a stop left."""

    loaded = ("w",)

    def prepare(self, sweep):
        for name in self.loaded:
            sweep.node.rpc.loadwallet(name)
        if "e" in self.loaded:
            sweep.node.wallet("e").walletpassphrase(PASSPHRASE, 600)

    def run(self, sweep):
        raise NotImplementedError

    def count(self, sweep):
        return sweep.count(self)

    def stop_at(self, sweep, point, expected):
        sweep.stop_at(self, point, expected)

    def check(self, sweep):
        node = sweep.node
        node.rpc.loadwallet("w")
        assert_whole(node, "w", sweep.known["w"])

    def load_or_run_again(self, sweep, name, refused=()):
        """Loads the wallet `name`; where the stop left none there, the command asked again must make it whole. A
        refusal must hold one of the texts `refused`, when any are given."""
        try:
            sweep.node.rpc.loadwallet(name)
        except RpcError as refusal:
            assert not refused or any(text in refusal.message for text in refused), refusal.message
            self.run(sweep)


class EncryptWallet(Command):
    def run(self, sweep):
        sweep.node.wallet("w").encryptwallet(PASSPHRASE)

    def check(self, sweep):
        node = sweep.node
        known = sweep.known["w"]
        node.rpc.loadwallet("w")
        encrypted, _ = assert_whole(node, "w", known, passphrases=[PASSPHRASE])
        if not encrypted:
            # Still plain, it is the wallet as it was: its keys are those it had.
            assert sorted(plain_secrets(wallet_files(node, "w") / "wallet.dat")) == sorted(known.secrets)


class ChangePassphrase(Command):
    loaded = ("e",)

    def run(self, sweep):
        sweep.node.wallet("e").walletpassphrasechange(PASSPHRASE, NEW_PASSPHRASE)

    def check(self, sweep):
        sweep.node.rpc.loadwallet("e")
        assert_whole(sweep.node, "e", sweep.known["e"], passphrases=[PASSPHRASE, NEW_PASSPHRASE])


class Send(Command):
    def run(self, sweep):
        sweep.node.wallet("w").sendtoaddress(OUTSIDE, Decimal("1.5"))


class KeypoolRefill(Command):
    def run(self, sweep):
        wallet = sweep.node.wallet("w")
        wallet.keypoolrefill(wallet.getwalletinfo()["keypoolsize"] // 4 + 10)


class ImportDescriptors(Command):
    def run(self, sweep):
        (result,) = sweep.node.wallet("w").importdescriptors([{"desc": sweep.imported, "timestamp": 0}])
        assert result["success"], result

    def check(self, sweep):
        super().check(sweep)
        node = sweep.node
        node.rpc.loadwallet("w")
        wallet = node.wallet("w")
        public = node.rpc.getdescriptorinfo(sweep.imported)["descriptor"]
        if public in {entry["desc"] for entry in wallet.listdescriptors()["descriptors"]}:
            # Stored, the key has its payment, whether the import's rescan ended or the load finished it.
            address = node.rpc.deriveaddresses(sweep.imported)[0]
            assert wallet.getreceivedbyaddress(address, 0) == Decimal("0.3")
        node.rpc.unloadwallet("w")


class BlockPayment(Command):
    """A block whose coinbase pays an address of the pool ahead of those handed out: the wallet records the payment,
    marks the addresses before it used, tops the pool up behind them and labels the address as a receiving one."""

    AHEAD = 5

    def prepare(self, sweep):
        super().prepare(sweep)
        node = sweep.node
        receiving = next(entry for entry in node.wallet("w").listdescriptors()["descriptors"]
                         if entry["desc"].startswith("wpkh(") and not entry["internal"] and entry["active"])
        index = receiving["next_index"] + self.AHEAD
        [self.address] = node.rpc.deriveaddresses(receiving["desc"], [index, index])
        self.height = node.rpc.getblockcount()

    def run(self, sweep):
        sweep.node.rpc.generateblock(self.address, [])
        # The chain's own files keep the block from here on, so that a stop after this finds it again at the start.
        sweep.node.rpc.gettxoutsetinfo("none")

    def check(self, sweep):
        super().check(sweep)
        node = sweep.node
        node.rpc.loadwallet("w")
        wallet = node.wallet("w")
        # A block that reached the chain's files before the stop reaches the wallet at its load.
        if node.rpc.getblockcount() > self.height:
            [coinbase] = node.rpc.getblock(node.rpc.getblockhash(self.height + 1))["tx"][:1]
            assert coinbase in {entry["txid"] for entry in wallet.listtransactions("*", 100_000, 0, True)}
            assert not wallet.getaddressinfo(self.address)["ischange"], f"{self.address} taken for change"
            # The addresses before it count as used, so none of them is handed out.
            for _ in range(self.AHEAD + 1):
                assert wallet.getnewaddress("", "bech32") != self.address
        node.rpc.unloadwallet("w")


class CreateWallet(Command):
    loaded = ()

    def run(self, sweep):
        sweep.node.rpc.createwallet("new")

    def check(self, sweep):
        node = sweep.node
        self.load_or_run_again(sweep, "new", refused=("did not finish", "does not exist"))
        wallet = node.wallet("new")
        assert len(wallet.listdescriptors()["descriptors"]) == 8
        for kind in KINDS:
            wallet.getnewaddress("", kind)
            wallet.getrawchangeaddress(kind)
        node.rpc.unloadwallet("new")


def partial_copies(directory):
    """The copies that a backup or a restore left beside their destination in `directory`."""
    return sorted(path.name for path in directory.glob("*.partial*"))


class RestoreWallet(Command):
    """Restores the earlier backup, whose load then finds and records the transactions made since. The backup is
    copied in piece by piece under a name of its own, synced and renamed to the wallet's file, each a point."""

    loaded = ()

    def run(self, sweep):
        sweep.node.rpc.restorewallet("restored", str(sweep.node.chain_dir / "w.backup"))

    def check(self, sweep):
        node = sweep.node
        # Asked again, the restore makes the whole wallet in the name that the stopped one left: a copy stopped before
        # its rename leaves no wallet file there, and the restore asked again clears it away.
        self.load_or_run_again(sweep, "restored")
        assert not partial_copies(wallet_files(node, "restored")), "a copy of the restore was left beside its file"
        assert_whole(node, "restored", sweep.known["w"])


class CopyingCommand(Command):
    """A command that copies a wallet into a copy of its own recorded beside it, whose check needs the command's
    changes and the point at which it was stopped.

    Asked again, the command clears away the copy that the stopped one left, its journal and its record; but a copy
    that the stop left whole and not yet sealed in its record, between its last byte and its seal, looks as a wallet
    copied over it in place would: it stays, byte for byte, with its record and its journal as they were, and the log
    names it as the record's whole copy."""

    # What the log says of a copy that its record knows and finds whole, though never sealed.
    KEPT_WHOLE = ("it is the file that a backup or a restore made there, but it holds a whole wallet, which the backup "
                  "or the restore did not finish writing or did not write at all: a wallet copied over it in place, or "
                  "a copy whole but for its seal in its record)")

    def count(self, sweep):
        self.changes = sweep.count(self)
        return self.changes

    def stop_at(self, sweep, point, expected):
        self.point = point
        sweep.stop_at(self, point, expected)

    def left_whole(self, directory, pattern, written):
        """The copies matching `pattern` in `directory`, each with its files as they stand, that a stop between the
        last of the changes that `written` tells and the copy's seal in its record left whole; none at other points."""
        numbered = list(enumerate(self.changes, 1))
        last_page = max(number for number, change in numbered if written(change))
        record = f"{self.changes[last_page - 1][1]}-record"
        sealed = next(number for number, change in numbered[last_page:] if change[:2] == ("sync", record))
        self.window = last_page < self.point <= sealed
        if not self.window:
            return {}
        return {path: {Path(f"{path}{suffix}"): Path(f"{path}{suffix}").read_bytes()
                       for suffix in ("", "-journal", "-record") if Path(f"{path}{suffix}").exists()}
                for path in directory.glob(pattern)}

    def assert_left_whole(self, directory, whole, log, offset):
        """After the command asked again: the copies of `whole`, and nothing else, stay beside its destination in
        `directory`, each with its record, every file byte for byte as it was, and each named in the log from
        `offset` on as a whole copy that its record knows."""
        assert len(whole) == self.window, f"{sorted(whole)} stood whole"
        unrecorded = [path.name for path, files in whole.items() if Path(f"{path}-record") not in files]
        assert not unrecorded, f"{unrecorded} stood without its record"
        kept = sorted(file.name for files in whole.values() for file in files)
        assert partial_copies(directory) == kept, "a copy was left beside the destination, or a kept one's files went"
        for path, files in whole.items():
            for file, content in files.items():
                assert file.read_bytes() == content, f"{file.name} changed"
            assert f"Left {path} ({self.KEPT_WHOLE}" in log.read_text()[offset:], \
                f"{path.name} is not named as the whole copy that its record knows"


class MigrateWallet(CopyingCommand):
    loaded = ()

    def run(self, sweep):
        sweep.node.rpc.migratewallet("old")

    def check(self, sweep):
        node = sweep.node
        wallets = node.chain_dir / "wallets"
        # The migration copies the old file as a backup does, into a copy of its own recorded beside it, which a stop
        # between the copy and its seal leaves whole: the old file byte for byte, beside the backup that the migration
        # asked again makes.
        copy = "old_<time>.legacy.bak.partial"
        whole = self.left_whole(wallets, "old_*.legacy.bak.*.partial",
                                lambda change: change[:2] in {("copy", copy), ("write", copy)})
        old = (sweep.template / "wallets" / "old" / "wallet.dat").read_bytes()
        assert all(files[path] == old for path, files in whole.items()), f"{sorted(whole)} is not the old file whole"
        log = node.chain_dir / "debug.log"
        offset = log.stat().st_size if log.exists() else 0
        try:
            node.rpc.loadwallet("old")
            node.rpc.unloadwallet("old")
            with pytest.raises(RpcError, match="already a descriptor wallet"):
                node.rpc.migratewallet("old")
        except RpcError:
            # Still the old wallet, or no wallet while the old file was being replaced: the migration runs again. A
            # copy of the old file stopped before it took its name carries the second it was made in; the retry is
            # made in a later second, as a user's would be, so that its own backup has another name.
            if partial_copies(node.chain_dir / "wallets"):
                time.sleep(1.1)
            node.rpc.migratewallet("old")
        assert not list(wallets.glob("**/*.migrating"))
        self.assert_left_whole(wallets, whole, log, offset)
        for suffix, amount in MIGRATED.items():
            name = "old" + suffix
            with contextlib.suppress(RpcError):
                node.rpc.loadwallet(name)
            balances = node.wallet(name).getbalances()["mine"]
            assert balances["trusted"] + balances["untrusted_pending"] == amount, name
            node.rpc.unloadwallet(name)


class BackupWallet(CopyingCommand):
    def run(self, sweep):
        sweep.node.wallet("w").backupwallet(str(sweep.node.chain_dir / "w.backup"))

    def check(self, sweep):
        super().check(sweep)
        node = sweep.node
        destination = node.chain_dir / "w.backup"
        # A file that needs a journal beside it to be whole is no backup.
        assert not destination.with_name("w.backup-journal").exists(), "the backup was left part-way"
        # The earlier backup as it was, or the whole one that the command made, never one cut short by its rename.
        earlier = destination.read_bytes() == (sweep.template / "w.backup").read_bytes()
        node.rpc.restorewallet("copy", str(destination))
        assert_whole(node, "copy", sweep.known["w.backup" if earlier else "w"])
        # The copy that the stop left whole holds the wallet whole.
        whole = self.left_whole(node.chain_dir, "w.backup.*.partial",
                                lambda change: change[:2] == ("write", "w.backup.partial"))
        assert all(holds_a_whole_wallet(path) for path in whole), f"{sorted(whole)} is not whole"
        log = node.chain_dir / "debug.log"
        offset = log.stat().st_size if log.exists() else 0
        node.rpc.loadwallet("w")
        self.run(sweep)
        node.rpc.unloadwallet("w")
        self.assert_left_whole(node.chain_dir, whole, log, offset)
        for number, path in enumerate(whole):
            node.rpc.restorewallet(f"kept{number}", str(path))
            assert_whole(node, f"kept{number}", sweep.known["w"])


class ToolCommand(Command):
    """A command of the wallet tool, counted and stopped while the daemon is down. A stopped run leaves the wallet
    whole, or a name that the daemon refuses as unmade and that the same command, asked again beside the running
    daemon, makes whole."""

    # The wallet that the command makes.
    made = ""

    def arguments(self, sweep):
        raise NotImplementedError

    def run(self, sweep, env=None):
        result = self.tool_run(sweep, env)
        assert result.returncode == 0, result.stderr
        return result

    def run_counted(self, sweep, stop=None):
        directory = sweep.counting_directory()
        if stop is not None:
            (directory / "stop").write_text(f"{stop}\n")
        result = self.tool_run(sweep, {**os.environ, "QUORVANE_TEST_WALLET_WRITES": str(directory)})
        return result, sweep.changes(directory)

    def tool_run(self, sweep, env):
        return sweep.tool(f"-wallet={self.made}", *self.arguments(sweep), env=env)

    def count(self, sweep):
        sweep.fresh()
        result, made = self.run_counted(sweep)
        assert result.returncode == 0, result.stderr
        return [described(line) for line in made]

    def stop_at(self, sweep, point, expected):
        sweep.fresh()
        result, made = self.run_counted(sweep, stop=point)
        assert result.returncode == STOPPED, f"the tool was not stopped at change {point}: {result.stderr}"
        assert len(made) == point, f"stopped at change {len(made)}, not {point}"
        assert described(made[-1]) == expected, f"change {point} was {made[-1]}, counted as {expected}"
        sweep.start()

    def check(self, sweep):
        node = sweep.node
        try:
            node.rpc.loadwallet(self.made)
        except RpcError as refusal:
            assert any(text in refusal.message for text in ("did not finish", "does not exist")), refusal.message
            self.run(sweep)
            node.rpc.loadwallet(self.made)
        self.check_made(sweep)

    def check_made(self, sweep):
        raise NotImplementedError


class ToolCreate(ToolCommand):
    made = "toolmade"

    def arguments(self, sweep):
        return ("create",)

    def run(self, sweep, env=None):
        result = super().run(sweep, env)
        # The tool ends with status 0 also when it finds the wallet there, so its summary tells that it made one.
        assert "Topping up keypool..." in result.stdout, result.stdout + result.stderr
        return result

    def check_made(self, sweep):
        wallet = sweep.node.wallet(self.made)
        assert len(wallet.listdescriptors()["descriptors"]) == 8
        for kind in KINDS:
            wallet.getnewaddress("", kind)
            wallet.getrawchangeaddress(kind)
        sweep.node.rpc.unloadwallet(self.made)


class ToolCreateFromDump(ToolCommand):
    """Rebuilds "w" from its dump: a stopped run must never leave a wallet that loads with part of the records."""

    made = "fromdump"

    def arguments(self, sweep):
        return (f"-dumpfile={sweep.node.chain_dir / 'w.dump'}", "createfromdump")

    def check_made(self, sweep):
        assert_whole(sweep.node, self.made, sweep.known["w"])


COMMANDS = {
    "encryptwallet": EncryptWallet,
    "walletpassphrasechange": ChangePassphrase,
    "sendtoaddress": Send,
    "keypoolrefill": KeypoolRefill,
    "importdescriptors": ImportDescriptors,
    "a block that pays": BlockPayment,
    "createwallet": CreateWallet,
    "migratewallet": MigrateWallet,
    "restorewallet": RestoreWallet,
    "backupwallet": BackupWallet,
    "quorvane-wallet create": ToolCreate,
    "quorvane-wallet createfromdump": ToolCreateFromDump,
}


@pytest.fixture(scope="module")
def sweep(tmp_path_factory):
    sweep = Sweep(tmp_path_factory.mktemp("sweep"))
    yield sweep
    sweep.close()


def stop_at_each(sweep, command, points, changes):
    """Stops `command` at each of `points` in turn and checks what it left; the failures, one line each."""
    failures = []
    for point in points:
        try:
            command.stop_at(sweep, point, changes[point - 1])
            command.check(sweep)
        except (AssertionError, RpcError) as failure:
            failures.append(f"stopped at change {point} of {len(changes)} {changes[point - 1]}: "
                            f"{str(failure).splitlines()[0]}")
        # Each point starts from a stopped daemon and a fresh copy.
        if sweep.node.process:
            sweep.node.kill()
    return failures


# Faults that the sweep finds and that are being mended apart, each with the points at which it showed: whether a
# command is expected to meet it, whether it must, and the failure by which it shows. Only failures of that form are
# expected, so that the command's other points still catch any other fault. A command that must meet its fault passes
# again once the fault is mended, and then fails until its mark is taken away; one whose windows move with the
# history's random keys may meet them or not.
KNOWN = {}


@pytest.mark.parametrize("name", COMMANDS)
def test_a_command_stopped_at_any_of_its_writes_leaves_a_wallet_that_opens_whole(sweep, name):
    command = COMMANDS[name]()
    changes = command.count(sweep)
    assert changes, f"{name} changed no file"
    points = chosen(len(changes))
    failures = stop_at_each(sweep, command, points, changes)
    # The counts also go into the message of a failure or an expected one, which a run on several workers shows where
    # it keeps the print to itself.
    summary = f"{name}: {len(points)} of {len(changes)} changes, {len(points) - len(failures)} opened whole"
    print(summary)
    expected, must, reason, shows_as = KNOWN.get(name, (False, False, "", ""))
    met = [failure for failure in failures if expected and re.search(shows_as, failure)]
    unexpected = [failure for failure in failures if failure not in met]
    assert not unexpected, "\n".join([summary] + [f"{name} {failure}" for failure in unexpected])
    if met:
        pytest.xfail(f"{summary}. {reason}: met at {len(met)} of its points, first {met[0]}")
    assert not (expected and must), f"{name} no longer meets the fault marked for it, which is mended: {reason}"
