"""Random lives of a node's wallets as their user lives them: wallets created (named, unnamed, blank, encrypted),
restored from backups, backed up (to new files, over earlier backups, through links, into the wallets directory, into
the place of a wallet that a stopped creation marked, over what a stopped backup left), loaded and unloaded, paid and
spent from, with the daemon killed between steps or ended before a random one of a command's counted changes, started
again, and with the user putting files in: a backup copied in place over what a stopped step left (its wallet file, or
the copy that a stopped backup or restore was making), as a copy onto an existing file keeps that file's inode, or
renamed over it, an old-format wallet, a link, a file that is no wallet.

After every step every file that the user made or had made (the backups, what was copied in) is as it was, every
command answered either with success and the wallet whole (its balance that of its keys' payments, no address handed
out twice) or with a refusal that names what stands in its way, and the wallets directory lists every wallet and
nothing that is none. A failure names the seed and the step: "seed N, step k: ...".

QUORVANE_RANDOM_SEED lives the lives of these seeds again (comma-separated), QUORVANE_RANDOM_STEPS sets the steps of a
life, and QUORVANE_RANDOM_MINUTES lives lives of new seeds for so many minutes in each test, printing each seed, the
counts so far and the seeds that failed."""

import collections
import contextlib
import hashlib
import os
import random
import shutil
import sqlite3
import time
import traceback
from dataclasses import dataclass, field
from decimal import Decimal
from pathlib import Path

import pytest
from harness.cluster import Cluster
from harness.ports import release
from harness.rpc import CONNECTION_LOST, RpcError
from harness.write_stops import STOPPED, WriteStops
from test_wallet_lifecycle import one_key_records
from test_wallet_tool import old_wallet_file

SEEDS = [int(seed) for seed in os.environ.get("QUORVANE_RANDOM_SEED", "").split(",") if seed] or [7, 12]
STEPS = int(os.environ.get("QUORVANE_RANDOM_STEPS", 14))
MINUTES = float(os.environ.get("QUORVANE_RANDOM_MINUTES", 0))

MARKER = "wallet.dat.creating"
PASSPHRASE = "a passphrase of the user's"
# Addresses that a family of wallets (one set of keys and its restored copies) hands out, fewer than the key pool
# holds, so that a copy restored from any of its backups finds every payment.
KEYPOOL = 100
HANDOUTS = 60
# The kinds of a step, each with its weight.
KINDS = {"create": 4, "restore": 3, "backup": 4, "load": 2, "unload": 2, "fund": 3, "spend": 2, "address": 2,
         "kill": 2, "restart": 1, "copy in": 4, "move away": 2}
SQLITE = b"SQLite format 3\0"
# The records that a creation writes before any of the wallet's own, and the flags of a wallet that makes no keys: a
# blank one and one without private keys.
FIRST_RECORDS = {b"flags", b"version", b"minversion"}
NO_KEYS_OF_ITS_OWN = (1 << 32) | (1 << 33)
# The first bytes of a journal that the next open of its database plays back.
HOT_JOURNAL = bytes.fromhex("d9d505f920a163d7")


def digest(path):
    if path.is_symlink():
        return f"link to {path.readlink()}"
    return hashlib.sha256(path.read_bytes()).hexdigest()


def holds_a_whole_wallet(file):
    """Whether `file` holds a whole database: as many pages as its header counts, where the count is valid, and more
    than the first page of a new one; or else a length of whole pages beyond the first."""
    if not file.is_file() or file.is_symlink():
        return False
    with open(file, "rb") as read:
        header = read.read(100)
    if len(header) < 100 or header[:16] != SQLITE:
        return False
    page = int.from_bytes(header[16:18], "big")
    page = 65536 if page == 1 else page
    changes, valid_for, pages = (int.from_bytes(header[at:at + 4], "big") for at in (24, 92, 28))
    size = file.stat().st_size
    if changes == valid_for and pages:
        return pages > 1 and size >= pages * page
    return size > page and size % page == 0


def copy_in_place(source, file):
    """Puts the bytes of `source` into `file` as a copy onto it does: a file that stands there is opened, emptied and
    written, and keeps its device, its inode and its time of birth."""
    with open(file, "wb") as written:
        written.write(source.read_bytes())


@dataclass
class Family:
    """One set of keys, which a wallet and every copy restored from its backups share: what the keys own."""

    balance: Decimal = Decimal(0)
    handed: int = 0
    blank: bool = False
    passphrase: str = None


@dataclass
class Tracked:
    """A wallet that the life made, and what it must show."""

    name: str
    family: Family
    loaded: bool = True
    # The addresses that it handed out, and the last of them.
    addresses: set = field(default_factory=set)
    newest: str = None


class Life:
    def __init__(self, seed, directory):
        self.seed, self.rng = seed, random.Random(seed)
        self.counts = collections.Counter()
        self.directory = directory
        self.cluster = Cluster(directory / "nodes")
        self.reference = self.cluster.start_node()
        self.bank = self.reference.create_wallet("bank")
        self.bank_address = self.bank.getnewaddress()
        self.reference.rpc.generatetoaddress(110, self.bank_address)
        self.node = self.cluster.add_node(f"-keypool={KEYPOOL}")
        self.stops = WriteStops(self.node, directory / "writes")
        self.out = directory / "out"
        self.out.mkdir()
        self.start()
        self.wallets_dir = self.node.chain_dir / "wallets"
        self.unnamed = str(self.wallets_dir)
        self.tracked = {}
        # Names whose creation or restore was stopped and left a mark, with the family of the keys that it made.
        self.marked = {}
        # The user's files, by path, with their hashes: what was copied in, and the backups that were made.
        self.users = {}
        # The backups, by path (a link's target), with the family whose keys they hold.
        self.backups = {}
        # The files that the user put into the place of a wallet, by the wallet's name.
        self.in_the_way = collections.defaultdict(list)
        # Places that hold no wallet, which nothing may list.
        self.no_wallet = set()
        # What the restore of a name that a stop cut short was copying, by the name: the hash of its backup.
        self.restoring = {}
        # How many changes each stoppable command made when it last ran whole.
        self.changes = {}
        # The copies that stopped backups left after sealing them in their records: whole and their own, unchanged.
        self.sealed = set()
        self.number = 0
        self.loaded_as = {}

    # The node's life.

    def start(self):
        self.stops.start()
        self.counts["starts"] += 1
        self.cluster.connect(self.node, self.reference)

    def after_an_end(self):
        """Starts the node again after it ended, and takes what its wallets' files now hold for the loaded set."""
        self.start()
        loaded = self.loaded()
        for name, tracked in self.tracked.items():
            tracked.loaded = name in loaded

    def client(self, name):
        """A client of the loaded wallet `name`, which for the unnamed one is the name under which it is loaded."""
        if name == self.unnamed:
            self.loaded()
        return self.node.wallet(self.loaded_as.get(name, name))

    def loaded(self):
        self.loaded_as = {self.unnamed if name == "" else name: name for name in self.node.rpc.listwallets()}
        return set(self.loaded_as)

    def sync(self):
        self.cluster.sync_blocks(self.node, self.reference)

    # Places.

    def place(self, name):
        return self.wallets_dir if name == self.unnamed else self.wallets_dir / name

    def new_name(self):
        self.number += 1
        return f"r{self.number}"

    def new_out(self, stem="backup"):
        self.number += 1
        return self.out / f"{stem}-{self.number}.dat"

    def known(self, path, family=None):
        """Takes the file at `path` as the user's, as it now is; a backup of `family`'s keys."""
        self.users[path] = digest(path)
        if family is not None:
            self.backups[path.resolve()] = family

    # Commands whose daemon may end before one of their changes.

    def stoppable(self, kind, command):
        """Runs `command`, a `kind` of command: whole, or with the daemon ended before a random one of the changes
        that it made when it last ran whole. Returns ("answer", result), ("refused", error) or ("ended", None)."""
        limit = self.changes.get(kind)
        stop = limit and self.rng.random() < 0.4
        before = len(self.stops.changes())
        if stop:
            (self.stops.current / "stop").write_text(f"{before + self.rng.randint(1, limit)}\n")
        try:
            outcome = ("answer", command())
        except CONNECTION_LOST:
            outcome = ("ended", None)
        except RpcError as error:
            outcome = ("refused", error)
        if stop:
            (self.stops.current / "stop").unlink()
            # A lost connection is the end of the daemon, which the system may not have told yet.
            if outcome[0] == "ended" or self.node.process.poll() is not None:
                status = self.node.wait_for_exit()
                assert status == STOPPED, f"the daemon ended with {status}"
                # What the command made before the change that it was stopped at, which is the last logged.
                self.stopped_after = self.stops.changes()[before:-1]
                self.counts["stops"] += 1
                self.counts[f"stops in {kind}"] += 1
                self.after_an_end()
                return ("ended", None)
        if outcome[0] == "answer":
            self.changes[kind] = len(self.stops.changes()) - before
        else:
            self.counts[f"refusals of {kind}"] += 1
        assert outcome[0] != "ended", f"the daemon ended with {self.node.process.poll()} without being asked"
        return outcome

    def refusal_names(self, what, error, name):
        """A refusal of `what` for the wallet `name` names every file of the user's that stands in its way."""
        missing = [path.name for path in self.in_the_way[name] if path.name not in error.message]
        assert not missing, f"{what} refused without naming {missing}: {error.message}"

    # What a place holds after a command that may have ended part-way.

    def settle_place(self, name, family):
        """After a creation or a restore of `name` that the daemon's end cut short: a mark means a stopped step; a
        whole file with none, a wallet made whole; anything else, nothing."""
        place = self.place(name)
        if (place / MARKER).exists():
            self.marked[name] = family
            if self.finished_beside_an_unsealed_mark(place):
                self.counts["whole wallets kept beside a mark"] += 1
                self.known(place / "wallet.dat")
                self.in_the_way[name].append(place / "wallet.dat")
            return
        self.marked.pop(name, None)
        if self.holds_a_wallet(place / "wallet.dat"):
            self.tracked[name] = Tracked(name, family, loaded=name in self.loaded())

    # The steps.

    def create(self):
        kind = self.rng.choice(["named", "named", "unnamed", "blank", "encrypted"])
        name = self.unnamed if kind == "unnamed" else self.pick_name()
        options = {"blank": True} if kind == "blank" else {"passphrase": PASSPHRASE} if kind == "encrypted" else {}
        family = Family(blank=kind == "blank", passphrase=options.get("passphrase"))
        answer, result = self.stoppable("create", lambda: self.node.rpc.createwallet(name, **options))
        step = f"createwallet {name!r} ({kind})"
        self.made(step, name, family, answer, result)
        return step

    def restore(self):
        if not self.backups:
            return None
        # The file that a stopped creation or restore left beside its mark, whole or not, which the user gives the
        # restore of that name.
        own = [name for name in sorted(self.marked) if not self.in_the_way[name] and
               (self.place(name) / "wallet.dat").is_file() and not (self.place(name) / "wallet.dat").is_symlink()]
        if own and self.rng.random() < 0.3:
            name = self.rng.choice(own)
            backup = self.place(name) / "wallet.dat"
            was = digest(backup)
            answer, result = self.stoppable("restore", lambda: self.node.rpc.restorewallet(name, str(backup)))
            step = f"restorewallet {name!r} from the file that its stopped step left"
            if answer == "ended":
                self.settle_place(name, self.marked[name])
                return step
            assert answer == "refused", f"{step} answered {result}"
            assert digest(backup) == was and backup.name in result.message, f"{step}: {result.message}"
            return step
        name = self.rng.choice([self.unnamed, *[self.pick_name()] * 4])
        backup = self.rng.choice(sorted(self.backups))
        answer, result = self.stoppable("restore", lambda: self.node.rpc.restorewallet(name, str(backup)))
        step = f"restorewallet {name!r} {backup.name}"
        if answer == "ended":
            self.restoring[name] = digest(backup)
        self.made(step, name, self.backups[backup], answer, result)
        return step

    @classmethod
    def finished_beside_an_unsealed_mark(cls, place):
        """Whether a creation stopped after its last write to the wallet's file and before its mark recorded the file
        as written whole, where the mark records no stamp of the file's database. Nothing then shows the file to be the
        creation's own rather than a copy made over it in place: its clean-up keeps it and names it, and the user
        moves it away as the words say. A mark that records the stamp knows the file by it, and its clean-up removes
        the file."""
        file, journal = place / "wallet.dat", place / "wallet.dat-journal"
        if not cls.holds_a_wallet(file) or (journal.is_file() and journal.read_bytes()[:8] == HOT_JOURNAL):
            return False
        stamps = [line.split()[2] for line in (place / MARKER).read_text().splitlines()
                  if line.startswith(f"file {b'wallet.dat'.hex()} ")]
        if not stamps or stamps[-1].count(":") != 2:
            return False
        with contextlib.closing(sqlite3.connect(f"file:{file}?immutable=1", uri=True)) as database:
            try:
                records = dict(database.execute("SELECT key, value FROM main").fetchall())
            except sqlite3.DatabaseError:
                # The first page alone, which names no table yet.
                return False
        # A finished wallet has no mark of its creation, and holds more than the first records of a creation unless
        # it was to make no keys of its own.
        types = {bytes(key[1:1 + key[0]]) for key in records}
        flags = int.from_bytes(records.get(b"\x05flags", b""), "little")
        return b"creating" not in types and (not types <= FIRST_RECORDS or bool(flags & NO_KEYS_OF_ITS_OWN))

    @staticmethod
    def holds_a_wallet(file):
        return file.is_file() and not file.is_symlink() and file.read_bytes()[:16] == SQLITE

    def made(self, step, name, family, answer, result):
        """Checks the answer of a creation or a restore of `name`, and takes what it made."""
        was_a_wallet = name in self.tracked
        in_the_way = bool(self.in_the_way[name]) or name in self.no_wallet
        if answer == "ended":
            self.counts["stopped steps"] += 1
            if not was_a_wallet and not in_the_way:
                self.settle_place(name, family)
            return
        if was_a_wallet or in_the_way:
            assert answer == "refused", f"{step} answered {result} with something in its place"
            if name in self.marked:
                self.refusal_names(step, result, name)
            return
        assert answer == "answer", f"{step} refused with nothing in its way: {result.message}"
        self.marked.pop(name, None)
        self.tracked[name] = Tracked(name, family)

    def pick_name(self):
        """A new name, or one that the life already knows: a wallet's, a marked one, or one with the user's files."""
        known = sorted({*self.tracked, *self.marked, *self.in_the_way, *self.no_wallet} - {self.unnamed})
        return self.rng.choice(known) if known and self.rng.random() < 0.5 else self.new_name()

    def backup(self):
        loaded = [tracked for tracked in self.tracked.values() if tracked.loaded]
        if not loaded:
            return None
        tracked = self.rng.choice(loaded)
        where = self.rng.choice(["new", "over", "link", "wallets directory", "marked", "over a stopped copy"])
        destination = self.new_out()
        marked = sorted(self.marked)
        if where == "over" and self.backups:
            destination = self.rng.choice(sorted(self.backups))
        elif where == "link":
            target = self.rng.choice(sorted(self.backups)) if self.backups and self.rng.random() < 0.5 else \
                self.new_out()
            destination = self.new_out("link")
            destination.symlink_to(target)
            self.known(destination)
        elif where == "wallets directory":
            destination = self.wallets_dir / f"backup-{self.new_name()}.dat"
        elif where == "marked" and marked:
            destination = self.place(self.rng.choice(marked)) / "wallet.dat"
        elif where == "over a stopped copy":
            stopped = sorted(path.parent / path.name.split(".", 2)[0] for path in self.out.glob("*.dat.*.partial"))
            destination = self.out / (self.rng.choice(stopped).name + ".dat") if stopped else destination
        beside_a_mark = any(destination.parent == self.place(name) or (name == self.unnamed and destination.parent ==
                                                                        self.wallets_dir) for name in marked)
        # What stopped backups to the destination left, but for the user's files and the journals and records beside
        # them. A copy that a stop left whole but not yet sealed in its record holds a whole wallet, as one that the
        # user copied over it does: it stays, with its journal and record. One that its backup had sealed goes.
        def copy_of(path):
            return path.parent / path.name.removesuffix("-journal").removesuffix("-record")

        leftovers = {path for path in destination.parent.glob(destination.name + ".*.partial*") if path not in
                     self.users and copy_of(path) not in self.users}
        whole = {path for path in leftovers if holds_a_whole_wallet(copy_of(path)) and copy_of(path).resolve() not
                 in self.sealed}
        # The user's files in the place of such copies, and the whole copies, which the backup names as it leaves them.
        kept = [] if destination.is_symlink() else sorted(
            path for path in destination.parent.glob(destination.name + ".*.partial") if path in self.users or
            path in whole)
        log = self.node.chain_dir / "debug.log"
        offset = log.stat().st_size if log.exists() else 0
        answer, result = self.stoppable("backup", lambda: self.client(tracked.name).backupwallet(
            str(destination)))
        step = f"backupwallet {tracked.name!r} to {destination}"
        if answer == "ended":
            self.counts["stopped steps"] += 1
            # The copy is sealed by the sync of its record's line that follows the last write of its pages.
            pages = [number for number, change in enumerate(self.stopped_after)
                     if change.kind == "write" and change.path.endswith(".partial")]
            if pages:
                copy = self.stopped_after[pages[-1]].path
                if any(change.kind == "sync" and change.path == f"{copy}-record"
                       for change in self.stopped_after[pages[-1]:]):
                    self.sealed.add(Path(copy).resolve())
            # The destination holds what it held, or the whole backup.
            if destination.resolve().exists() and digest(destination.resolve()) != self.users.get(
                    destination.resolve()):
                self.known(destination.resolve(), tracked.family)
            return step
        if answer == "refused":
            assert beside_a_mark and "back up to another place" in result.message, f"{step}: {result.message}"
            return step
        assert not beside_a_mark or destination.parent == self.wallets_dir, f"{step}: written beside a mark"
        left = {path for path in leftovers if path.exists()}
        assert left == whole, f"{step} left the copies of a stopped backup {sorted(left - whole)}, or removed the " \
                              f"whole ones {sorted(whole - left)}"
        unnamed = [path.name for path in kept if f"Left {path} (" not in self.node.log(offset)]
        assert not unnamed, f"{step} left {unnamed} unnamed in the log"
        self.known(destination.resolve(), tracked.family)
        return step

    def load(self):
        names = [name for name, tracked in self.tracked.items() if not tracked.loaded] + sorted(self.marked)
        if not names:
            return None
        name = self.rng.choice(names)
        answer, result = self.stoppable("load", lambda: self.node.rpc.loadwallet(name))
        step = f"loadwallet {name!r}"
        if answer == "ended":
            return step
        if name in self.tracked:
            assert answer == "answer", f"{step} refused: {result.message}"
            self.tracked[name].loaded = True
        else:
            assert answer == "refused", f"{step} of what a stopped step left answered {result}"
            self.refusal_names(step, result, name)
        return step

    def unload(self):
        loaded = sorted(name for name, tracked in self.tracked.items() if tracked.loaded)
        if not loaded:
            return None
        name = self.rng.choice(loaded)
        # The unnamed wallet is unloaded by its own address: an empty name is no name.
        self.client(name).unloadwallet()
        self.tracked[name].loaded = False
        return f"unloadwallet {name!r}"

    def spendable(self, funds=False):
        return [tracked for tracked in self.tracked.values() if tracked.loaded and not tracked.family.blank and
                (tracked.family.balance >= 1 if funds else tracked.family.handed < HANDOUTS)]

    def address(self, tracked=None):
        if tracked is None:
            choices = self.spendable()
            if not choices:
                return None
            tracked = self.rng.choice(choices)
        answer, result = self.stoppable("address", lambda: self.client(tracked.name).getnewaddress())
        if answer == "ended":
            return f"getnewaddress of {tracked.name!r}, ended"
        assert answer == "answer", f"getnewaddress of {tracked.name!r} refused: {result.message}"
        assert result not in tracked.addresses, f"{tracked.name!r} handed out {result} a second time"
        tracked.addresses.add(result)
        tracked.newest = result
        tracked.family.handed += 1
        return f"getnewaddress of {tracked.name!r}"

    def fund(self):
        choices = self.spendable()
        if not choices:
            return None
        tracked = self.rng.choice(choices)
        step = self.address(tracked)
        if not tracked.loaded or step.endswith("ended"):
            return step
        address = tracked.newest
        amount = Decimal(self.rng.randint(100, 500)) / 100
        self.bank.sendtoaddress(address=address, amount=amount, fee_rate=2)
        self.reference.rpc.generatetoaddress(1, self.bank_address)
        self.sync()
        tracked.family.balance += amount
        return f"{amount} paid to {tracked.name!r}"

    def spend(self):
        choices = self.spendable(funds=True)
        if not choices:
            return None
        tracked = self.rng.choice(choices)
        wallet = self.client(tracked.name)
        if tracked.family.passphrase:
            wallet.walletpassphrase(tracked.family.passphrase, 600)
        amount = Decimal(self.rng.randint(50, int(min(tracked.family.balance, 3) * 100))) / 100
        txid = wallet.sendtoaddress(address=self.bank_address, amount=amount, subtractfeefromamount=True, fee_rate=2)
        self.reference.rpc.sendrawtransaction(wallet.gettransaction(txid)["hex"])
        self.reference.rpc.generatetoaddress(1, self.bank_address)
        self.sync()
        tracked.family.balance -= amount
        return f"{amount} spent from {tracked.name!r}"

    def kill(self):
        self.node.kill()
        self.counts["kills"] += 1
        self.after_an_end()
        return "kill"

    def restart(self):
        self.node.stop()
        self.after_an_end()
        return "restart"

    def copy_in(self):
        """The user puts a file into the place of a wallet: over what a stopped step left, or into a new place."""
        backups = [path for path in sorted(self.backups) if path.is_file()]
        # The copies that stopped backups and restores left, which a stop seldom leaves: the user copies a backup in
        # place over one of them first, half of the time.
        copies = sorted(set(self.out.glob("*.partial")) - set(self.users))
        restores = sorted((name, copy) for name in self.marked for copy in self.place(name).glob("wallet.dat.*.partial")
                          if copy not in self.users)
        in_place = [*(["a backup copied in place over a stopped backup's copy"] if copies else []),
                    *(["a backup copied in place over a stopped restore's copy"] if restores else [])]
        what = self.rng.choice(in_place) if in_place and backups and self.rng.random() < 0.5 else self.rng.choice(
            ["a backup copied over", "a backup renamed over", "an old-format wallet", "a link to a backup",
             "a link in the journal's place", "no wallet", "a backup renamed over a stopped backup's copy"])
        if what.endswith("stopped backup's copy"):
            if not copies or not backups:
                return None
            copy = self.rng.choice(copies)
            if "in place" in what:
                copy_in_place(self.rng.choice(backups), copy)
            else:
                moved = self.new_out("moved")
                shutil.copyfile(self.rng.choice(backups), moved)
                moved.rename(copy)
            self.known(copy)
            self.counts[what] += 1
            return f"{what} {copy.name}"
        if what.endswith("stopped restore's copy"):
            # The user's copy then stands in the way of that name. A copy of the very bytes that the restore was
            # copying is that restore's copy, whole, by all that anything can tell.
            name, copy = self.rng.choice(restores)
            others = [path for path in backups if digest(path) != self.restoring.get(name)]
            if not others:
                return None
            copy_in_place(self.rng.choice(others), copy)
            self.known(copy)
            self.in_the_way[name].append(copy)
            self.counts[what] += 1
            return f"{what} {copy}"
        # A link in the wallet file's place is the user's way to keep a wallet elsewhere, and takes the place from
        # a mark: it goes into a new place.
        marked = sorted(self.marked) if what != "a link to a backup" else []
        name = self.rng.choice(marked) if marked and self.rng.random() < 0.7 else self.new_name()
        place = self.place(name)
        if name not in self.marked and name != self.unnamed:
            place.mkdir()
        file = place / ("wallet.dat-journal" if what == "a link in the journal's place" else "wallet.dat")
        # The user does not remove what a stopped step left, as the journal beside its file.
        if file.is_symlink() or file in self.users or ("backup" in what and not backups) or \
                (what == "a link in the journal's place" and file.exists()):
            return None
        if what == "a backup copied over":
            copy_in_place(self.rng.choice(backups), file)
        elif what == "a backup renamed over":
            moved = self.new_out("moved")
            shutil.copyfile(self.rng.choice(backups), moved)
            moved.rename(file)
        elif what == "an old-format wallet":
            file.unlink(missing_ok=True)
            file.write_bytes(old_wallet_file(one_key_records(self.node, 7 + self.number)[1]))
        elif what.startswith("a link"):
            file.unlink(missing_ok=True)
            target = self.rng.choice(backups) if backups else self.new_out("notes")
            if not target.exists():
                target.write_bytes(b"the user's notes")
                self.known(target)
            file.symlink_to(target)
        else:
            # An empty file holds nothing to lose, and goes as what a creation leaves before its first page.
            with open(file, "wb") as written:
                written.write(self.rng.randbytes(self.rng.choice([100, 5000])))
            file.chmod(0)
            if name not in self.marked:
                self.no_wallet.add(name)
        self.known(file)
        self.in_the_way[name].append(file)
        return f"{what} in {file}"

    def move_away(self, name=None):
        names = sorted(name for name, files in self.in_the_way.items() if files)
        if not names:
            return None
        name = name or self.rng.choice(names)
        for file in self.in_the_way.pop(name):
            moved = self.new_out("moved")
            file.rename(moved)
            self.users[moved] = self.users.pop(file)
        if name not in self.marked:
            place = self.place(name)
            if place.is_dir() and not any(place.iterdir()):
                place.rmdir()
            self.no_wallet.discard(name)
        return f"moved away what stood in {name!r}"

    # Checks after every step.

    def check_whole(self, tracked, step):
        """A loaded wallet shows the balance of its keys' payments, and is encrypted as it was asked to be."""
        if not tracked.loaded:
            return
        wallet = self.client(tracked.name)
        balances = wallet.getbalances()["mine"]
        assert (balances["trusted"], balances["untrusted_pending"]) == (tracked.family.balance, 0), \
            f"{step}: {tracked.name!r} shows {balances}, its keys own {tracked.family.balance}"
        info = wallet.getwalletinfo()
        assert ("unlocked_until" in info) == bool(tracked.family.passphrase), f"{step}: {tracked.name!r}: {info}"

    def check(self, step):
        self.sync()
        changed = [str(path) for path, was in self.users.items() if not (path.exists() or path.is_symlink()) or
                   digest(path) != was]
        assert not changed, f"{step}: the user's files changed or went: {changed}"
        strangers = self.loaded() - set(self.tracked)
        assert not strangers, f"{step}: loaded, and no wallet of the life's: {strangers}"
        listed = {entry["name"] for entry in self.node.rpc.listwalletdir()["wallets"]}
        listed = {self.unnamed if name == "" else name for name in listed}
        missing = sorted(set(self.tracked) - listed)
        assert not missing, f"{step}: wallets not listed: {missing}"
        no_wallet = sorted(listed & ((set(self.marked) - set(self.in_the_way)) | self.no_wallet))
        assert not no_wallet, f"{step}: listed, and no wallet: {no_wallet}"
        for tracked in self.tracked.values():
            self.check_whole(tracked, step)

    def step(self):
        """One step of a kind that the life's state allows, and the checks after it."""
        step = None
        while step is None:
            self.kind = self.rng.choices(list(KINDS), weights=list(KINDS.values()))[0]
            step = getattr(self, self.kind.replace(" ", "_"))()
        self.counts[self.kind] += 1
        self.check(step)
        return step

    def end(self):
        """The ways out that the refusals name work: once what the user put in the way is moved away, a creation of
        each name that a stopped step marked makes the wallet, and every wallet loads whole."""
        self.kind = "the end"
        for name in sorted(self.in_the_way):
            self.move_away(name)
        for name in sorted(self.marked):
            self.node.rpc.createwallet(name)
            self.tracked[name] = Tracked(name, Family())
            del self.marked[name]
        for tracked in self.tracked.values():
            if not tracked.loaded:
                self.node.rpc.loadwallet(tracked.name)
                tracked.loaded = True
        self.check("the end")
        return "the end"

    def close(self):
        try:
            self.cluster.close()
        finally:
            for node in self.cluster.nodes:
                release(node.port)
                release(node.rpc_port)


def live(seed, directory, steps=STEPS):
    """Lives the life of `seed`; returns its counts, or fails naming the seed, the step and what went wrong."""
    life = Life(seed, directory)
    done = []
    try:
        for _ in range(steps):
            done.append(life.step())
        done.append(life.end())
        life.close()
    except Exception as error:
        with contextlib.suppress(Exception):
            life.close()
        failure = AssertionError(f"seed {seed}, step {len(done) + 1} ({getattr(life, 'kind', 'the start')}): {error}"
                                 f"\nsteps: {done}\nto live it again: QUORVANE_RANDOM_SEED={seed} "
                                 f"QUORVANE_RANDOM_STEPS={steps} scripts/test e2e test_random_wallet_files.py")
        failure.counts = life.counts
        raise failure from error
    print(f"seed {seed}: {dict(sorted(life.counts.items()))}; steps: {done}", flush=True)
    return life.counts


@pytest.mark.parametrize("seed", SEEDS)
def test_random_lives_of_wallets_created_restored_and_backed_up_keep_what_the_user_made(tmp_path, seed):
    counts = live(seed, tmp_path / str(seed))
    started = time.monotonic()
    failed, totals = [], collections.Counter(counts, lives=1)
    while time.monotonic() < started + MINUTES * 60:
        seed = random.randrange(1 << 32)
        print(f"QUORVANE_RANDOM_SEED={seed}", flush=True)
        try:
            totals.update(live(seed, tmp_path / str(seed)), lives=1)
            shutil.rmtree(tmp_path / str(seed))
        except AssertionError as error:
            # What the failed life left stays for its reader.
            failed.append(seed)
            totals.update(getattr(error, "counts", {}), lives=1)
            print(f"FAILED {''.join(traceback.format_exception(error))}", flush=True)
        print(f"so far: {dict(sorted(totals.items()))}; failed seeds {failed}", flush=True)
    if MINUTES:
        print(f"in {(time.monotonic() - started) / 60:.1f} minutes: {totals['lives']} lives, {totals['kills']} kills, "
              f"{totals['stops']} stops at a counted change, {totals['starts']} starts; failed seeds {failed}",
              flush=True)
    assert not failed, f"the lives of these seeds failed: {failed}"
