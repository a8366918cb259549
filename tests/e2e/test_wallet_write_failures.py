"""A wallet command or a chain event whose write fails, as on a failing disk, says so and leaves the wallet as its file
holds it.

The daemon numbers every change of a wallet's files (see `harness.write_stops`) and fails the one whose number the
file "fail" holds: the change is not made, and the caller finds the error that the disk would give. Each command first
runs on a fresh copy of wallets with history (those of test_wallet_write_stops.py) to count its changes; then, for each
point chosen, it runs again on another fresh copy with that change failed. After each:

- the call answers with an error, or with a warning beside its success, or the event, or a loaded wallet whose
  commit failed after the file took it and which stopped writing, stops the node with its fatal error. Only three
  successes tell nothing, each for a failure that leaves nothing to tell: a whole-file change that the command made
  again (a new wallet's directory, which the opening of its database makes where the creation's own attempt failed,
  and a new wallet's database file, which the opening creates and writes in the same way), a best block that could
  not be stored, which leaves the one before, below the records, for the next load to scan again from, and which the
  log tells, and the sync or the removal of the journal of a database that is closing, once its last commit has
  cleared the journal and synced it: the file then holds every commit, and the journal nothing to undo. After each of
  these the wallet loads as the command promised: a new wallet with the kind that was asked for, an unloaded one as
  it was held before the unload;
- where the node goes on, each wallet that the command touched holds in memory what its file holds: unloaded and
  loaded again, and after a restart, it shows the same descriptors and their ranges, labels, locked coins, key pool,
  marks of replaced payments, transactions, coins and balances;
- where the node stopped, it starts again and each wallet loads;
- each wallet then shows what a copy of it rescanned over the chain shows, hands out addresses that it never handed
  out and that it still owns once it is loaded again, so that none lies beyond the keys that its file holds, and,
  once encrypted, holds none of its former plain keys in any of its files.

A wallet that the failed command was making (a creation, a restore, a migration) may be missing or refused as
unfinished, and the command asked again then makes it whole.

The commands come from the wallet's own table: each command that the node serves only with its wallet is either
swept here or run once with the write log, which must then hold no change, and a command that is neither fails a
test. So are the commands that `quorvane-wallet -help` lists: the tool's creations are failed in the same way while
the daemon is down, must end with an error, and leave the whole wallet or one that the creation asked again makes
whole.

By default each command fails at three of its changes, the first, the middle one and the last, and at the sync of the
journal that ends each of its commits once the file holds the transaction (where a failed commit leaves the file
holding what the caller was told had failed: the wallet then stops writing, and the node stops), and a replacement at
every one of its own (some 170 points); QUORVANE_WRITE_STOPS widens that as for
the stops ("all" is every change, some 2,700),
and with it QUORVANE_WRITE_SHARES splits each command's points into that many cases, which pytest-xdist runs side by
side (by default 1, or 40 with "all"). Each case prints its counts: changes, points failed, reloads, restarts, and
wallets loaded and equal. A point that a run of the command does not reach, as where its writes interleave with those
of the events it sets off in another order, is counted apart.
"""

import contextlib
import copy
import os
import re
import shutil
import struct
import sys
import threading
import traceback
from decimal import Decimal

import pytest
from harness.ports import free_port, release
from harness.programs import BIN, run
from harness.rpc import RpcError, cut_off
from harness.wait import wait_until
from harness.wallet import listed_ranges, stored_ranges
from harness.write_stops import STOPS, WALLET_FILES, chosen
from test_signer_device import DEVICE
from test_wallet_damaged_records import text, wallet_file, write_records
from test_wallet_pruned_crashes import view
from test_wallet_write_stops import Command as StoppedCommand
from test_wallet_write_stops import (
    CONNECTION_LOST,
    KINDS,
    NEW_PASSPHRASE,
    OUTSIDE,
    PASSPHRASE,
    WALLET_KINDS,
    Sweep,
    ToolCreate,
    ToolCreateFromDump,
    described,
    paid_addresses,
    wallet_files,
)

SHARES = int(os.environ.get("QUORVANE_WRITE_SHARES", 40 if STOPS == "all" else 1))
FATAL = "A fatal internal error occurred"
# The flags of a wallet that `getwalletinfo` shows.
FLAGS = ("avoid_reuse", "private_keys_enabled", "descriptors", "external_signer", "blank")
# The kinds of change that make or remove a whole file or directory, as against a database's writes.
WHOLE_CHANGES = ("mkdir", "create", "copy", "rename", "remove")


def two_free_ports():
    taken = []
    try:
        for _ in range(2):
            taken.append(free_port())
        return True
    except RuntimeError:
        return False
    finally:
        for port in taken:
            release(port)


def key_pool(node):
    """The keys that each active descriptor of the node's wallets keeps derived past its next index."""
    given = [argument.split("=", 1)[1] for argument in node.arguments if argument.startswith("-keypool=")]
    return int(given[-1]) if given else 1000


# A locked wallet whose caches lack the keys that only its private keys derive cannot write its descriptors' texts
# until an unlock completes them.
NO_TEXT_YET = "Can't get descriptor string."


def listed_descriptors(wallet):
    """The wallet's descriptors as `listdescriptors` gives them, or none where they have no text until an unlock."""
    try:
        return wallet.listdescriptors()["descriptors"]
    except RpcError as refusal:
        if refusal.message != NO_TEXT_YET:
            raise
        return []


def ranges_of(wallet):
    """`listed_ranges` of the wallet, or none where its descriptors have no text until an unlock."""
    return listed_ranges(wallet) if listed_descriptors(wallet) else None


def held(node, name):
    """What the loaded wallet `name` shows of itself. A hand-out tops up before it takes its address, and so leaves
    the range of its descriptor a key short of a full pool until the next top-up, which a load makes: the range of
    each active descriptor, and the key pool, are shown as the load's top-up would leave them. `check_point` compares
    what memory holds of the ranges with the file itself."""
    wallet = node.wallet(name)
    info = wallet.getwalletinfo()
    pool = key_pool(node)
    listed = listed_descriptors(wallet)
    short = {False: 0, True: 0}
    descriptors = []
    for entry in listed:
        shown = tuple(entry.get("range", ()))
        if entry["active"] and shown:
            shown = (shown[0], max(shown[1], entry["next_index"] + pool - 1))
            short[bool(entry.get("internal"))] += shown[1] - entry["range"][1]
        descriptors.append((entry["desc"], shown, entry.get("next_index"), entry["active"], entry.get("internal")))
    descriptors.sort()
    keypool = (info.get("keypoolsize"), info.get("keypoolsize_hd_internal"))
    keypool = tuple(size + short[internal] if size is not None else None
                    for size, internal in zip(keypool, (False, True)))
    labels = {label: sorted(wallet.getaddressesbylabel(label)) for label in wallet.listlabels()}
    locks = sorted((coin["txid"], coin["vout"]) for coin in wallet.listlockunspent())
    marks = sorted({(entry["txid"], entry.get("replaced_by_txid"), entry.get("replaces_txid"))
                    for entry in wallet.listtransactions("*", 100_000, 0, True)})
    return {
        "view": view(wallet),
        "replacements": marks,
        "descriptors": descriptors,
        "labels": labels,
        "locks": locks,
        "keypool": keypool,
        "txcount": info["txcount"],
        "encrypted": "unlocked_until" in info,
        "flags": {flag: info.get(flag) for flag in FLAGS},
        "last block": info["lastprocessedblock"],
    }


class Answer:
    """What a command answered, and what the node logged meanwhile."""

    # A best block that could not be stored leaves the one stored before, below the records, which the next load
    # scans again from: that is logged and not reported, and the wallet goes on as its file holds it.
    LOGGED = "the best block could not be written"

    def __init__(self, result=None, error=None):
        self.result = result
        self.error = error
        self.logged = ""
        self.change = None
        self.redone = False
        self.closed = False

    def said(self):
        """Whether the command told of the failure: an error, a warning or error beside its success, or the log's
        warning of a best block not stored."""
        if self.error is not None or self.redone or self.closed:
            return True
        if self.LOGGED in self.logged:
            return True
        told = self.result if isinstance(self.result, list) else [self.result]
        for item in told:
            if isinstance(item, dict) and (item.get("errors") or item.get("warnings") or item.get("warning")):
                return True
            if isinstance(item, str) and "Warning:" in item:
                return True
        return False


def difference(before, after):
    """What differs between two of `held`'s answers, shortly: the items that only one of them holds."""
    def items(value):
        if isinstance(value, dict):
            return {(key, repr(item)) for key, item in value.items()}
        if isinstance(value, (list, tuple)) and all(isinstance(item, (list, tuple)) for item in value):
            return {item if not isinstance(item, list) else repr(item) for item in value}
        return {repr(value)}

    parts = []
    for key in before:
        if before[key] == after[key]:
            continue
        if key == "view":
            pairs = zip(("balances", "coins", "transactions"), before[key], after[key])
            parts += [f"{name}: {sorted(items(old) - items(new))} then {sorted(items(new) - items(old))}"
                      for name, old, new in pairs if old != new]
        else:
            old, new = items(before[key]), items(after[key])
            parts.append(f"{key}: {sorted(old - new)} then {sorted(new - old)}")
    return "; ".join(parts)


class FailureSweep(Sweep):
    """The wallets with history, and the daemon on which each point runs on a fresh copy of them with one of its
    wallet's changes failed."""

    def __init__(self, directory):
        super().__init__(directory)
        arguments = self.node.arguments
        # The mempool outlives a restart, so that the wallet's unconfirmed payments read alike after it.
        arguments[arguments.index("-persistmempool=0")] = "-persistmempool=1"
        arguments.append("-deprecatedrpc=removeprunedfunds")
        self.extra = ()
        self.counts = {"reloads": 0, "restarts": 0, "loaded and equal": 0}

    def start(self, **options):
        node = self.node
        base = list(node.arguments)
        node.arguments = base + list(self.extra)
        try:
            # The full sweep starts the daemon thousands of times in a few minutes, whose closed connections keep the
            # ports of the worker's range for a while: a start waits until the two ports that it takes are free again.
            wait_until(two_free_ports, "two free ports in this worker's range")
            super().start(**options)
        finally:
            node.arguments = base

    def fail_at(self, command, point):
        """Runs `command` on a fresh copy with its change numbered `point` failed; returns what the call answered,
        with the change that failed, and whether the node went on. Returns nothing where this run of the command made
        fewer changes than that: a command whose writes interleave with those of the events it sets off, as a
        replacement's do with the mempool's, numbers them in another order at each run."""
        self.fresh()
        self.extra = command.arguments
        directory = self.start_counting()
        command.prepare(self)
        first = len(self.changes(directory))
        number = first + point
        (directory / "fail").write_text(f"{number}\n")
        offset = (self.node.chain_dir / "debug.log").stat().st_size
        answer = self.answer_of(command)
        return self.outcome(answer, directory, first, number, offset)

    def fail_at_commit(self, command, commit):
        """Runs `command` on a fresh copy with the sync that closes its commit numbered `commit`, from 1 among those
        of this run, failed; returns what `fail_at` does. The commit is found by what this run writes, not by a number
        that another run counted: a commit's pages, and so its changes, differ from run to run where what the command
        writes does, as a payment made anew for each run does. Each change of the run waits until the test has read
        it, and the test fails the one that closes that commit."""
        self.fresh()
        self.extra = command.arguments
        directory = self.start_counting()
        command.prepare(self)
        offset = (self.node.chain_dir / "debug.log").stat().st_size
        hold, fail = directory / "hold", directory / "fail"

        def hold_change(number):
            # Replaced whole, so that the change waiting is released only once the next one is held.
            (directory / "hold.next").write_text(f"{number}\n")
            os.replace(directory / "hold.next", hold)

        # A change of the node's own that is numbered before the hold is written would let every later one pass
        # unheld: the hold is written again past it until no change came between.
        first = len(self.changes(directory))
        hold_change(first + 1)
        while (made_meanwhile := len(self.changes(directory))) != first:
            first = made_meanwhile
            hold_change(first + 1)

        answered = []

        def call():
            try:
                answered.append(self.answer_of(command))
            except BaseException as error:  # noqa: B036 - handed to the test's own thread below
                answered.append(error)

        calling = threading.Thread(target=call)
        number, closed, failed, made = first + 1, 0, None, []
        calling.start()
        try:
            while failed is None:
                wait_until(lambda: len(self.changes(directory)) >= number or not calling.is_alive(),
                           f"change {number - first} of the command", working=self.node.spent)
                logged = self.changes(directory)
                if len(logged) < number:
                    break
                made.append(described(logged[number - 1]))
                if number - first in commit_points(made):
                    closed += 1
                    if closed == commit:
                        fail.write_text(f"{number}\n")
                        failed = number
                number += 1
                hold_change(number)
        finally:
            hold.unlink(missing_ok=True)
            calling.join()
        if isinstance(answered[0], BaseException):
            raise answered[0]
        if failed is None:
            return None, self.settle(offset)
        return self.outcome(answered[0], directory, first, failed, offset)

    def answer_of(self, command):
        """What the call of `command` answers, or the error that it meets."""
        try:
            return Answer(result=command.run(self))
        except RpcError as error:
            return Answer(error=error.message)
        except AssertionError as refusal:
            # A command that answers each request apart, as an import does, tells of a failure in its answer.
            return Answer(error=str(refusal))
        except TimeoutError:
            raise
        except CONNECTION_LOST as error:
            return Answer(error=f"no answer: {error}")

    def outcome(self, answer, directory, first, number, offset):
        """The end of a run of a command whose changes began after the change `first` and whose change `number` was
        failed: what `fail_at` returns."""
        point = number - first
        alive = self.settle(offset)
        answer.logged = self.node.log(offset)
        (directory / "fail").unlink()
        made = self.changes(directory)
        if len(made) < number:
            return None, alive
        answer.change = described(made[number - 1])
        answer.point = point
        # The command's own changes in this run, which a command whose writes interleave with an event's may number
        # otherwise than the run that counted them.
        answer.made = [described(line) for line in made[number - point:]]
        answer.redone = made_again(answer.change, [described(line) for line in made[number:]])
        answer.closed = closes_a_cleared_journal(answer.made, point)
        return answer, alive

    def settle(self, offset):
        """Waits for the events that the command set off; whether the node goes on, or has ended with its fatal error
        after one of them failed."""
        node = self.node
        with cut_off(RpcError):
            node.rpc.syncwithvalidationinterfacequeue()
        if FATAL not in node.log(offset) and node.process.poll() is None:
            return True
        assert node.wait_for_exit() == 1, "the node ended otherwise than with its fatal error"
        return False


def made_again(change, later):
    """Whether `change`, a change of a whole file or directory that failed, was made again by one of the `later`
    changes, which leaves nothing to tell: a directory that the database's opening makes where the creation's own
    attempt failed, or the database's file, which the creation makes first only so that a failed creation can take it
    away, and which the opening creates instead and then writes."""
    if change[0] not in WHOLE_CHANGES:
        return False
    return change in later or (change[0] == "create" and any(other[:2] == ("write", change[1]) for other in later))


def closes_a_cleared_journal(changes, point):
    """Whether the change at `point` (from 1) of a command's `changes`, which run to the end of the log, follows the
    last commit, whose sync of the cleared journal put every commit in the file, and is one of the syncs and the removal
    of that journal that end the closing of the database, and are all that follows: a failure there loses nothing,
    since the journal holds nothing to undo, whether it stays or goes."""
    commits = commit_points(changes)
    if not commits or point <= commits[-1]:
        return False
    return all(tuple(change[:2]) in {("sync", "wallet.dat-journal"), ("delete", "wallet.dat-journal")}
               for change in changes[commits[-1]:])


class Command(StoppedCommand):
    """A command that writes: the wallets it needs loaded, those it changes, the call, and the node's options."""

    # The wallet command that this runs, if any: a chain's event runs none.
    method = None
    # The wallets that the command changes, where they are not those it needs loaded.
    changed = ()
    arguments = ()

    @staticmethod
    def also(changes):
        """Points that the default sweep fails besides those that `chosen` picks, as numbers from 1."""
        return []
    # Whether the default sweep fails the command at every one of its changes, in this many cases, where a write that
    # only some of them reach holds a fault of its own.
    every = False
    shares = 1

    def wallets(self):
        return self.changed or self.loaded

    def align(self, sweep, wallet, copy):
        """Takes from the rescanned `copy` what `wallet` rightly lacks though the chain holds it."""

    def handed_out(self, sweep, name):
        """The addresses that the wallet `name` had handed out before the command."""
        known = sweep.known.get(name)
        return set(known.handed_out) if known else set()

    def keeps_its_promise(self, sweep):
        """Checks that the wallets, loaded after a restart, are what the command promised, where it promised more
        than that they load as their files hold them."""


class Call(Command):
    """A call on the first wallet that it needs loaded, with arguments that may be made from the sweep and from what
    `prepare` gave once the wallets were loaded."""

    def __init__(self, method, *arguments, prepare=None, loaded=None, options=(), every=0):
        self.method = method
        self.every = every > 0
        self.shares = max(every, 1)
        self.call_arguments = arguments
        self.preparation = prepare
        if loaded is not None:
            self.loaded = loaded
        self.arguments = options
        self.given = ()

    def prepare(self, sweep):
        super().prepare(sweep)
        self.given = self.preparation(sweep) if self.preparation else ()

    def run(self, sweep):
        node = sweep.node
        arguments = [argument(sweep, self.given) if callable(argument) else argument
                     for argument in self.call_arguments]
        client = node.wallet(self.loaded[0]) if self.loaded else node.rpc
        result = getattr(client, self.method)(*arguments)
        if self.method == "importdescriptors":
            assert all(entry["success"] for entry in result), result
        if self.method == "lockunspent":
            assert result is True, result
        return result

    def align(self, sweep, wallet, copy):
        # A payment that the user took out of the wallet, and that a failed import of its proof did not put back, or
        # whose removal reached the file though its commit failed, is one that a rescan finds.
        if self.method in ("importprunedfunds", "removeprunedfunds"):
            txid = self.given[0]
            if txid not in {entry["txid"] for entry in wallet.listtransactions("*", 100_000, 0, True)}:
                copy.removeprunedfunds(txid)


def w(sweep):
    return sweep.node.wallet("w")


def coins(sweep, count):
    return [{"txid": coin["txid"], "vout": coin["vout"]} for coin in w(sweep).listunspent()[:count]]


def an_unconfirmed_payment(sweep):
    txid = w(sweep).sendtoaddress(OUTSIDE, Decimal("0.25"))
    sweep.node.rpc.syncwithvalidationinterfacequeue()
    return txid


def a_confirmed_payment(sweep):
    """A payment of the wallet's that a block holds, with its raw form and its proof."""
    node = sweep.node
    txid = w(sweep).sendtoaddress(w(sweep).getnewaddress(), Decimal("0.4"))
    [block] = node.mine()
    node.rpc.syncwithvalidationinterfacequeue()
    return txid, node.rpc.getrawtransaction(txid, False, block), node.rpc.gettxoutproof([txid], block)


def a_removed_payment(sweep):
    txid, raw, proof = a_confirmed_payment(sweep)
    w(sweep).removeprunedfunds(txid)
    return txid, raw, proof


def a_ranged_descriptor(sweep, path="/7/*)"):
    """A ranged descriptor of the wallet's own master key that it does not hold yet."""
    [receiving] = [entry["desc"].split("#")[0] for entry in w(sweep).listdescriptors(True)["descriptors"]
                   if entry["desc"].startswith("wpkh(") and not entry["internal"]]
    described_text = receiving.replace("/0/*)", path)
    return f"{described_text}#{sweep.node.rpc.getdescriptorinfo(described_text)['checksum']}"


def locked_coins(sweep, count=3):
    """Locks `count` coins of "w" in its file."""
    assert w(sweep).lockunspent(False, coins(sweep, count), True) is True


def a_raw_payment(sweep):
    return sweep.node.rpc.createrawtransaction([], [{OUTSIDE: Decimal("0.1")}])


def a_funded_payment(sweep):
    return w(sweep).fundrawtransaction(a_raw_payment(sweep))["hex"]


def a_funded_psbt(sweep):
    return w(sweep).walletcreatefundedpsbt([], [{OUTSIDE: Decimal("0.1")}])["psbt"]


def a_new_hd_key(sweep):
    return w(sweep).addhdkey()["xpub"]


def imported_without_rescan(sweep):
    (result,) = w(sweep).importdescriptors([{"desc": sweep.imported, "timestamp": "now"}])
    assert result["success"], result
    return ()


class Load(Command):
    """The load of "w" after blocks that pay it, which it catches up with, and with a repair to make: its file's
    version from before the stamp that the load writes."""

    loaded = ()
    changed = ("w",)
    method = "loadwallet"

    def prepare(self, sweep):
        node = sweep.node
        address = sorted(sweep.known["w"].handed_out)[0]
        node.rpc.generatetoaddress(2, address)
        write_records(wallet_file(node, "w"), [], {text("version"): struct.pack("<i", 10000)})

    def run(self, sweep):
        sweep.node.rpc.loadwallet("w")


class Made(Command):
    """A command that makes a wallet, which a failure may leave missing or refused as unfinished; `promised` is what
    `held` shows of each wallet made, in part."""

    loaded = ()

    def __init__(self, method, made, arguments, also=None, promised=None):
        self.method = method
        self.changed = made
        self.call_arguments = arguments
        self.also = also or (lambda changes: [])
        self.promised = promised or {}

    def run(self, sweep):
        arguments = [argument(sweep) if callable(argument) else argument for argument in self.call_arguments]
        return getattr(sweep.node.rpc, self.method)(*arguments)

    def keeps_its_promise(self, sweep):
        for name in self.changed:
            shown = held(sweep.node, name)
            wrong = {key: shown[key] for key, value in self.promised.items() if shown[key] != value}
            assert not wrong, f"{name} was made otherwise than asked: {wrong}"

    def handed_out(self, sweep, name):
        return super().handed_out(sweep, "w" if name == "restored" else name)


# The arguments of `createwallet` after the name, and what the wallet made shows, for each kind of wallet of the
# template that a creation makes; one that an earlier version wrote is none that a creation makes.
KEYS = {"avoid_reuse": False, "private_keys_enabled": True, "descriptors": True, "external_signer": False,
        "blank": False}
CREATED_KINDS = {
    "plain": ((), {"encrypted": False, "flags": KEYS}),
    "encrypted": ((False, False, PASSPHRASE), {"encrypted": True, "flags": KEYS}),
    "watch-only": ((True, True), {"encrypted": False,
                                  "flags": {**KEYS, "private_keys_enabled": False, "blank": True}}),
    "blank": ((False, True), {"encrypted": False, "flags": {**KEYS, "blank": True}}),
}


def creation(kind):
    """`createwallet` of a wallet of `kind`, failed also at the creation's own making of the database's file."""
    arguments, promised = CREATED_KINDS[kind]
    return Made("createwallet", ("new",), ["new", *arguments], promised=promised,
                also=lambda changes: [number for number, change in enumerate(changes, 1)
                                      if change[:2] == ("create", "wallet.dat")])


class Unload(Call):
    """`unloadwallet` of the wallet of a kind of `WALLET_KINDS`, unlocked first where the kind says so, failed also at
    each change after its last commit. The wallet unloaded loads after a restart as it was held before."""

    def __init__(self, kind):
        wallet, self.unlocked = WALLET_KINDS[kind]
        super().__init__("unloadwallet", loaded=(wallet,))
        self.before = None

    @staticmethod
    def also(changes):
        commits = commit_points(changes)
        return list(range(commits[-1] + 1, len(changes) + 1)) if commits else []

    def prepare(self, sweep):
        super().prepare(sweep)
        [name] = self.loaded
        wallet = sweep.node.wallet(name)
        if self.unlocked:
            wallet.walletpassphrase(PASSPHRASE, 600)
        elif "unlocked_until" in wallet.getwalletinfo():
            wallet.walletlock()
        self.before = held(sweep.node, name)

    def keeps_its_promise(self, sweep):
        [name] = self.loaded
        after = held(sweep.node, name)
        assert after == self.before, f"{name} loads otherwise than it was held before the unload: " + \
            difference(self.before, after)


class BlockEvent(Command):
    """A block that pays two addresses of "w": one handed out, and one of the pool ahead of those handed out."""

    AHEAD = 5

    def prepare(self, sweep):
        super().prepare(sweep)
        receiving = next(entry for entry in w(sweep).listdescriptors()["descriptors"]
                         if entry["desc"].startswith("wpkh(") and not entry["internal"] and entry["active"])
        index = receiving["next_index"] + self.AHEAD
        [self.address] = sweep.node.rpc.deriveaddresses(receiving["desc"], [index, index])

    def run(self, sweep):
        sweep.node.rpc.generateblock(self.address, [])


class Disconnection(Command):
    """The disconnection of a block that paid "w" and that holds a payment of its own."""

    def prepare(self, sweep):
        super().prepare(sweep)
        node = sweep.node
        w(sweep).sendtoaddress(OUTSIDE, Decimal("0.6"))
        [self.block] = node.rpc.generatetoaddress(1, w(sweep).getnewaddress())
        node.rpc.syncwithvalidationinterfacequeue()

    def run(self, sweep):
        sweep.node.rpc.invalidateblock(self.block)


COMMANDS = {
    **{"createwallet" if kind == "plain" else f"createwallet {kind}": creation(kind) for kind in CREATED_KINDS},
    # A failed write of the header that the restored wallet's journal takes as its load commits fails the load,
    # which must take the journal away with the copy, or the restore asked again is refused for the journal there.
    "restorewallet": Made("restorewallet", ("restored",),
                          ["restored", lambda sweep: str(sweep.node.chain_dir / "w.backup")],
                          also=lambda changes: [number for number, change in enumerate(changes, 1)
                                                if change == ("write", "wallet.dat-journal", 0, 28)][:3]),
    "loadwallet": Load(),
    "importdescriptors with a rescan": Call(
        "importdescriptors", lambda sweep, given: [{"desc": sweep.imported, "timestamp": 0}]),
    "importdescriptors without a rescan": Call(
        "importdescriptors",
        lambda sweep, given: [{"desc": a_ranged_descriptor(sweep), "timestamp": "now", "range": [0, 30]}]),
    "rescanblockchain": Call("rescanblockchain", 0, prepare=imported_without_rescan),
    "keypoolrefill": Call("keypoolrefill", 40),
    "getnewaddress": Call("getnewaddress", "new label", "bech32"),
    "getrawchangeaddress": Call("getrawchangeaddress", "bech32m"),
    "sendtoaddress": Call("sendtoaddress", OUTSIDE, Decimal("1.5")),
    "sendmany": Call("sendmany", "", {OUTSIDE: Decimal("0.8")}),
    "send": Call("send", [{OUTSIDE: Decimal("0.9")}]),
    "sendall": Call("sendall", [OUTSIDE]),
    # The mark of the replaced payment is one write among the replacement's many.
    "bumpfee": Call("bumpfee", lambda sweep, given: given, prepare=an_unconfirmed_payment, every=3),
    "abandontransaction": Call("abandontransaction", lambda sweep, given: given, prepare=an_unconfirmed_payment,
                               options=("-walletbroadcast=0",)),
    "lockunspent": Call("lockunspent", False, lambda sweep, given: coins(sweep, 3), True),
    "lockunspent unlocking all": Call("lockunspent", True, prepare=locked_coins),
    "setwalletflag": Call("setwalletflag", "avoid_reuse", True),
    "addhdkey": Call("addhdkey"),
    "createwalletdescriptor": Call("createwalletdescriptor", "bech32m",
                                   lambda sweep, given: {"hdkey": given, "internal": True}, prepare=a_new_hd_key),
    # A funded payment keeps its change address handed out.
    "fundrawtransaction": Call("fundrawtransaction", lambda sweep, given: given, prepare=a_raw_payment),
    "walletcreatefundedpsbt": Call("walletcreatefundedpsbt", [], [{OUTSIDE: Decimal("0.2")}]),
    # A block to be mined elsewhere pays an address of the wallet, which it hands out.
    "getauxblock": Call("getauxblock"),
    "backupwallet": Call("backupwallet", lambda sweep, given: str(sweep.node.chain_dir / "w.backup")),
    "exportwatchonlywallet": Call("exportwatchonlywallet",
                                  lambda sweep, given: str(sweep.node.chain_dir / "exported.dat")),
    # The unload of the wallet whose range lacks keys that only an unlock derives changes no file, and leaves
    # nothing to fail.
    **{"unloadwallet" if kind == "plain" else f"unloadwallet {kind}": Unload(kind) for kind in WALLET_KINDS
       if kind != "with keys to derive"},
    "setlabel": Call("setlabel", lambda sweep, given: sorted(sweep.known["w"].handed_out)[0], "relabelled"),
    "encryptwallet": Call("encryptwallet", PASSPHRASE),
    "walletpassphrasechange": Call("walletpassphrasechange", PASSPHRASE, NEW_PASSPHRASE, loaded=("e",)),
    # The first unlock completes the caches that an earlier version wrote.
    "walletpassphrase with caches to fill": Call("walletpassphrase", PASSPHRASE, 600, loaded=("stale",)),
    # And derives the keys that the caches of a range lacked.
    "walletpassphrase with keys to derive": Call("walletpassphrase", PASSPHRASE, 600, loaded=("short",)),
    # A finished migration whose journal could not be taken away says so beside its success.
    "migratewallet": Made("migratewallet", ("old", "old_watchonly"), ["old"]),
    "importprunedfunds": Call("importprunedfunds", lambda sweep, given: given[1], lambda sweep, given: given[2],
                              prepare=a_removed_payment),
    "removeprunedfunds": Call("removeprunedfunds", lambda sweep, given: given[0], prepare=a_confirmed_payment),
    "a block's events": BlockEvent(),
    "a disconnection's events": Disconnection(),
}


@pytest.fixture(scope="module")
def sweep(tmp_path_factory):
    sweep = FailureSweep(tmp_path_factory.mktemp("failures"))
    yield sweep
    sweep.close()


def loaded_wallets(node):
    return set(node.rpc.listwallets())


def load(node, name):
    if name not in loaded_wallets(node):
        node.rpc.loadwallet(name)


def loads_as_held(sweep, command, before, why):
    """Loads each wallet of `command`, which must show what `before` says it held, where it says anything. One that
    it does not name is one that the failed command was making, or was to load: where it does not load, the command
    asked again makes it whole."""
    node = sweep.node
    for name in command.wallets():
        try:
            load(node, name)
        except RpcError as refusal:
            assert name not in before, f"{name} held before, and does not load: {refusal.message}"
            command.run(sweep)
            load(node, name)
        if name in before:
            after = held(node, name)
            assert after == before[name], f"{name} {why}: " + difference(before[name], after)


def holds_its_files_ranges(node, name, ranges, how):
    """The file of the wallet `name`, which is not loaded, holds the `ranges` that `listed_ranges` gave for it, where
    it gave any."""
    if ranges is None:
        return
    stored = stored_ranges(wallet_file(node, name))
    assert stored == ranges, f"{name} {how} ranges that its file does not: " \
        f"{sorted(set(ranges) - set(stored))} then {sorted(set(stored) - set(ranges))}"


def check_point(sweep, command, answer, alive):
    """Checks what one failed change left; the wallets loaded and equal."""
    node = sweep.node
    names = command.wallets()
    # What each wallet held in memory, where the node went on.
    before = {name: held(node, name) for name in names if alive and name in loaded_wallets(node)}
    ranges = {name: ranges_of(node.wallet(name)) for name in before}
    # A reload, where the node went on.
    if alive:
        for name in names:
            if name in before:
                node.rpc.unloadwallet(name)
                holds_its_files_ranges(node, name, ranges[name], "held in memory")
        loads_as_held(sweep, command, before, "held in memory what its file does not")
        sweep.counts["reloads"] += 1
        reloaded = {name: held(node, name) for name in names}
        ranges = {name: ranges_of(node.wallet(name)) for name in names}
        node.stop()
        # The load wrote its top-up as memory holds it.
        for name in names:
            holds_its_files_ranges(node, name, ranges[name], "loaded")
    else:
        reloaded = {}
    # A restart.
    sweep.start()
    sweep.counts["restarts"] += 1
    loads_as_held(sweep, command, reloaded, "after the restart")
    command.keeps_its_promise(sweep)
    for name in names:
        equals_rescanned_copy(sweep, command, name)
        encrypted = held(node, name)["encrypted"]
        hands_out_only_new_addresses(sweep, command, name)
        holds_no_plain_key_once_encrypted(sweep, name, encrypted)
        sweep.counts["loaded and equal"] += 1
    assert not alive or answer.said(), f"the call reported success though its change failed ({answer.result}), " \
        "and the wallets then loaded equal"
    # Where the answer goes on after the failed step's words, those end with their full stop.
    stopped = "The scan stopped at that block"
    assert stopped not in (answer.error or "") or f". {stopped}" in answer.error, answer.error
    # A failure is told with the reason that the disk gave, never with that of a call that went well.
    assert ": Success" not in (answer.error or ""), answer.error


def equals_rescanned_copy(sweep, command, name):
    node = sweep.node
    wallet = node.wallet(name)
    backup = sweep.cluster.directory / "copy.dat"
    backup.unlink(missing_ok=True)
    wallet.backupwallet(str(backup))
    node.rpc.restorewallet("copy", str(backup))
    copy = node.wallet("copy")
    if "unlocked_until" in copy.getwalletinfo():
        for passphrase in (PASSPHRASE, NEW_PASSPHRASE):
            with contextlib.suppress(RpcError):
                copy.walletpassphrase(passphrase, 600)
    copy.rescanblockchain(0)
    command.align(sweep, wallet, copy)
    assert view(wallet) == view(copy), f"{name} differs from its copy rescanned"
    node.rpc.unloadwallet("copy")
    shutil.rmtree(node.chain_dir / "wallets" / "copy")
    node.rpc.unloadwallet(name)
    node.rpc.loadwallet(name)


def holds_no_plain_key_once_encrypted(sweep, name, encrypted):
    """An encrypted wallet's files hold none of the keys that it held in the clear before, the journal's among them,
    whatever write of its encryption failed."""
    known = sweep.known.get(name)
    if not encrypted or not known or not known.secrets:
        return
    for path in wallet_files(sweep.node, name).iterdir():
        content = path.read_bytes()
        assert not [secret for secret in known.secrets if secret in content], f"a plain key of {name} in {path.name}"


def hands_out_only_new_addresses(sweep, command, name):
    """New addresses of each kind are none that the wallet handed out or that pays it, and the wallet still owns them
    once it is loaded again."""
    node = sweep.node
    wallet = node.wallet(name)
    # A watch-only or a blank wallet without descriptors has nothing to hand out.
    info = wallet.getwalletinfo()
    if (info.get("private_keys_enabled") is False or info.get("blank")) and not wallet.listdescriptors()["descriptors"]:
        return
    used = command.handed_out(sweep, name) | paid_addresses(node, wallet)
    given = []
    for kind in KINDS:
        with contextlib.suppress(RpcError):
            given.append(wallet.getnewaddress("", kind))
        with contextlib.suppress(RpcError):
            given.append(wallet.getrawchangeaddress(kind))
    # A watch-only wallet hands out only from descriptors that it was given as active.
    assert given or info.get("private_keys_enabled") is False, f"{name} hands out no address"
    assert not set(given) & used, f"{name} handed out {set(given) & used} again"
    node.rpc.unloadwallet(name)
    node.rpc.loadwallet(name)
    for address in given:
        assert node.wallet(name).getaddressinfo(address)["ismine"], f"{name} no longer owns {address}"
    node.rpc.unloadwallet(name)


def commit_points(changes):
    """The syncs of the journal just after it was cleared, each the last change of a commit: the transaction is in the
    file by then, so that a failure there leaves the commit failed though the file holds it."""
    clearing = {("truncate", "wallet.dat-journal", 0, 0), ("write", "wallet.dat-journal", 0, 28)}
    return [number for number, change in enumerate(changes, 1)
            if number > 1 and change[:2] == ("sync", "wallet.dat-journal") and tuple(changes[number - 2]) in clearing]


def shares(command):
    return command.shares if command.every and STOPS != "all" else SHARES


# Commands whose failed writes leave memory unlike the file, each with what shows it, while their mends are made apart.
BEING_MENDED = {}


def case(name, share, of):
    marks = [pytest.mark.xfail(strict=True, reason=BEING_MENDED[name])] if name in BEING_MENDED else []
    return pytest.param(name, share, of, id=name if of == 1 else f"{name}-{share + 1}of{of}", marks=marks)


CASES = [case(name, share, shares(command)) for name, command in COMMANDS.items() for share in range(shares(command))]


@pytest.mark.parametrize(("name", "share", "of"), CASES)
def test_a_failed_write_of_a_wallet_command_is_said_and_leaves_the_wallet_as_its_file(sweep, name, share, of):
    command = COMMANDS[name]
    sweep.extra = command.arguments
    changes = sweep.count(command)
    assert changes, f"{name} changed no file"
    points = (list(range(1, len(changes) + 1)) if command.every else
              sorted(set(chosen(len(changes))) | set(command.also(changes)) | set(commit_points(changes))))[share::of]
    counts_before = dict(sweep.counts)
    failures = []
    unreached = 0
    for point in points:
        change = changes[point - 1]
        try:
            answer, alive = sweep.fail_at(command, point)
            if answer is None:
                unreached += 1
            else:
                change = answer.change
                check_point(sweep, command, answer, alive)
        except (AssertionError, RpcError) as failure:
            # The line of this file at which it showed, to tell a check from a call that the check made.
            [line] = [frame.lineno for frame in traceback.extract_tb(failure.__traceback__)
                      if frame.filename == __file__][-1:]
            failures.append(f"change {point} of {len(changes)} {change} failed at line {line}: "
                            f"{str(failure).splitlines()[0]}")
        if sweep.node.process:
            sweep.node.kill()
    counted = {key: value - counts_before[key] for key, value in sweep.counts.items()}
    summary = (f"{name}: {len(changes)} changes, {len(points) - unreached} failed ({unreached} not reached), "
               f"{counted['reloads']} reloads, {counted['restarts']} restarts, "
               f"{counted['loaded and equal']} wallets loaded and equal")
    print(summary)
    assert not failures, "\n".join([summary] + failures)


@pytest.mark.parametrize("name", ["keypoolrefill", "setlabel"])
def test_a_commit_that_failed_once_the_file_took_it_stops_the_wallet_and_the_node_saying_so(sweep, name):
    """The last commit of a command fails at the sync of its cleared journal: the file holds the transaction, though
    the call was told that it failed. The wallet stops writing, the log and the node's fatal error say why, and after
    the restart the wallet holds what the file holds."""
    command = COMMANDS[name]
    sweep.extra = command.arguments
    changes = sweep.count(command)
    answer, alive = sweep.fail_at_commit(command, len(commit_points(changes)))
    assert answer.change == ("sync", "wallet.dat-journal", 0, 0)
    assert not alive, "the node went on with a wallet whose file holds what its call was told had failed"
    assert answer.error is not None, f"the call answered {answer.result}"
    stopped = [line for line in answer.logged.splitlines() if "Wallet w stopped writing" in line]
    assert stopped and "after the wallet file had taken its transaction" in stopped[0], answer.logged[-2000:]
    assert "the node stops, and its next start reads the wallet from its file" in stopped[0]
    assert FATAL in answer.logged
    check_point(sweep, command, answer, alive)
    if sweep.node.process:
        sweep.node.kill()


# A command, and which of the commits that end with the sync of its cleared journal fails there, counted from 0: the
# file holds what the command wrote, and the answer, in the command's own words, must not leave the user thinking that
# nothing was: it ends with what the database found, as the log and the node's fatal error do.
TOLD_COMMITS = [
    ("removeprunedfunds", 0),
    ("keypoolrefill", 0),
    ("getnewaddress", 0),
    ("getrawchangeaddress", 0),
    ("getauxblock", 0),
    ("sendtoaddress", 0),
    ("setlabel", 0),
    ("lockunspent", 0),
    ("abandontransaction", 0),
    ("importdescriptors without a rescan", 0),
    ("importdescriptors without a rescan", 1),
    # The scan of the window before "now" commits the records of a block that pays the wallet, with the best block.
    ("importdescriptors without a rescan", 2),
    ("rescanblockchain", 0),
    ("importprunedfunds", 0),
    ("bumpfee", 0),
    ("bumpfee", 1),
    ("setwalletflag", 0),
    ("createwalletdescriptor", 0),
]
# What the words of such a commit end with where the node stops for it.
NODE_STOPS = "the node stops, and its next start reads the wallet from its file"
STOPPED_WRITING = ("The wallet stopped writing: a commit failed (disk I/O error) after the wallet file had taken its "
                   "transaction, which the file holds now though a loss of power could still undo it, so the wallet "
                   f"takes no more writes; {NODE_STOPS}.")

# The commits of those that store the payment itself, and what the payment then says of it.
PAYMENT_RECORDS = {("sendtoaddress", 0), ("bumpfee", 0)}
PAYMENT_IN_DOUBT = ("The payment was not broadcast, but the wallet's file may hold it, and then the wallet broadcasts "
                    "it once it is loaded again: look for it in the wallet then before paying again.")


RUNS_OF_AN_INTERLEAVED_COMMAND = 8


def met_the_commands_commit(answer):
    """Whether the failed change was the sync that ends one of the command's commits, and was not one of the thread
    that records the chain's and the mempool's events."""
    if answer is None or answer.point not in commit_points(answer.made):
        return False
    failed = [line for line in answer.logged.splitlines() if "disk I/O error" in line]
    return not failed or " [events." not in failed[0]


@pytest.mark.parametrize(("name", "commit"), TOLD_COMMITS, ids=[f"{name}-{commit}" for name, commit in TOLD_COMMITS])
def test_the_answer_to_a_commit_that_failed_once_the_file_took_it_says_so(sweep, name, commit):
    command = COMMANDS[name]
    sweep.extra = command.arguments
    # A replacement's mark of the payment that it replaced and the wallet's record of that payment's leaving the
    # mempool commit from two threads, in either order, so that its commit of that number may be the event's: the
    # run is then made again.
    for _ in range(RUNS_OF_AN_INTERLEAVED_COMMAND):
        try:
            answer, alive = sweep.fail_at_commit(command, commit + 1)
        finally:
            if sweep.node.process:
                sweep.node.kill()
        if met_the_commands_commit(answer):
            break
    assert met_the_commands_commit(answer), \
        f"no run of {RUNS_OF_AN_INTERLEAVED_COMMAND} failed the command's commit {commit}"
    assert not alive, f"the node went on after change {answer.point} of {len(answer.made)}"
    # A replacement that was made tells of its failed mark beside its success.
    told = answer.error if answer.error is not None else " ".join((answer.result or {}).get("errors", []))
    # A payment's own record was handed to nobody, but goes out after the next start where the file keeps it.
    ends = f"{STOPPED_WRITING} {PAYMENT_IN_DOUBT}" if (name, commit) in PAYMENT_RECORDS else STOPPED_WRITING
    assert told.endswith(ends) and told.count(STOPPED_WRITING) == 1, told


# The commands of the table that a caller waits on, each failed at the sync that ends its last commit.
ANSWERED = [name for name, command in COMMANDS.items() if command.method]


# Each command at its last commit, and the commits before it that answer in words of their own: the encryption's,
# after which the wallet is kept encrypted, and which its file's compaction follows. Counted from 1.
STOPPING_COMMITS = [(name, None) for name in ANSWERED] + [("encryptwallet", 1)]


@pytest.mark.parametrize(("name", "commit"), STOPPING_COMMITS,
                         ids=[name if commit is None else f"{name}-{commit}" for name, commit in STOPPING_COMMITS])
def test_an_answer_given_just_before_the_node_stops_says_so(sweep, name, commit):
    """The last commit of a command, or another that the row names, fails at the sync of its cleared journal, which
    leaves the file holding what the call was told had failed. Where the node stops for it, the answer says so, and
    that the next start reads the wallet from its file, once: an answer without it, or a success, leaves the caller
    trusting a node that is gone."""
    command = COMMANDS[name]
    sweep.extra = command.arguments
    changes = sweep.count(command)
    if not commit_points(changes):
        pytest.skip(f"{name} commits nothing to a wallet's file")
    for _ in range(RUNS_OF_AN_INTERLEAVED_COMMAND):
        try:
            answer, alive = sweep.fail_at_commit(command, commit or len(commit_points(changes)))
        finally:
            if sweep.node.process:
                sweep.node.kill()
        # The last commit may be one of the events that the command set off, as a payment's in the mempool, which
        # another run may make one fewer of.
        if answer is not None:
            break
        changes = sweep.count(command)
    assert answer is not None, \
        f"no run of {RUNS_OF_AN_INTERLEAVED_COMMAND} failed the command's last commit"
    if alive:
        return
    told = answer.error if answer.error is not None else " ".join(
        str(item) for key in ("errors", "warnings", "warning")
        for item in (answer.result if isinstance(answer.result, dict) else {}).get(key) or [])
    assert told.count(NODE_STOPS) == 1, f"answered {answer.result!r}" if answer.error is None else told
    # In those words alone: a sentence of its own that says the node stops leaves out that its next start reads the
    # wallet from its file.
    assert told.lower().count("the node stops") == 1, told
    # A payment whose own record is the commit that the file may hold was handed to nobody, but goes out after the
    # next start where the file keeps it: a caller told only of a failure would pay again.
    if "transaction commit failed" in told:
        assert told.endswith(PAYMENT_IN_DOUBT), told


def unlocks_with(wallet):
    """The pass phrases of the sweep that unlock `wallet`, which is left locked."""
    opening = []
    for passphrase in (PASSPHRASE, NEW_PASSPHRASE):
        try:
            wallet.walletpassphrase(passphrase, 600)
        except RpcError:
            continue
        wallet.walletlock()
        opening.append(passphrase)
    return opening


def test_a_failed_change_of_the_passphrase_names_the_one_that_unlocks_the_wallet_after_a_restart(sweep):
    """The change of an encrypted wallet's pass phrase fails at each of its changes in turn. A refusal that says the
    old pass phrase still unlocks the wallet is one whose file kept the old one, which a restart shows: a commit that
    failed once the file held the new record must not say so, for the user may then drop the new pass phrase and be
    left with a wallet that only it opens."""
    command = COMMANDS["walletpassphrasechange"]
    sweep.extra = command.arguments
    changes = sweep.count(command)
    taken = commit_points(changes)
    assert taken, changes
    told = {}
    for point in range(1, len(changes) + 1):
        answer, alive = sweep.fail_at(command, point)
        if answer is None or answer.error is None:
            continue
        if alive:
            sweep.node.stop()
        sweep.start()
        load(sweep.node, "e")
        opening = unlocks_with(sweep.node.wallet("e"))
        sweep.node.stop()
        told[point] = opening
        if "The old passphrase still unlocks the wallet" in answer.error:
            assert opening == [PASSPHRASE], f"change {point} {answer.change}: {answer.error}; after a restart " \
                f"the wallet opens with {opening}"
        else:
            assert opening, f"change {point} {answer.change}: no pass phrase opens the wallet: {answer.error}"
        if point in taken:
            assert "Keep both passphrases" in answer.error, f"change {point} {answer.change}: {answer.error}"
    print(f"{len(told)} failed changes of the pass phrase, the commit points {taken}: {told}")
    assert set(taken) <= set(told), told


def handed_out(sweep, given):
    return sorted(sweep.known["w"].handed_out)[0]


def a_legacy_address(sweep):
    return w(sweep).getnewaddress("", "legacy")


class DisplayOnTheSigner(Call):
    """`walletdisplayaddress` of an address of a wallet made from the test signer."""

    loaded = ()

    def __init__(self):
        super().__init__("walletdisplayaddress")

    def options(self, sweep):
        return (f"-signer={sys.executable} {DEVICE} {BIN / 'quorvane-cli'} -datadir={sweep.node.datadir}",)

    def prepare(self, sweep):
        signer = sweep.node.create_wallet("signer", disable_private_keys=True, external_signer=True)
        self.given = signer.getnewaddress("", "bech32")

    def run(self, sweep):
        return sweep.node.wallet("signer").walletdisplayaddress(self.given)


# The wallet commands that the sweep leaves out, as they change no file: each is run once with the write log, which
# must then hold no change.
WRITES_NOTHING = {
    "abortrescan": Call("abortrescan"),
    "derivehdkey": Call("derivehdkey", "m/0h/1h", {"private": True}),
    "getaddressesbylabel": Call("getaddressesbylabel", "label 0"),
    "getaddressinfo": Call("getaddressinfo", handed_out),
    "getbalance": Call("getbalance"),
    "getbalances": Call("getbalances"),
    "gethdkeys": Call("gethdkeys", {"private": True}),
    "getreceivedbyaddress": Call("getreceivedbyaddress", handed_out),
    "getreceivedbylabel": Call("getreceivedbylabel", "label 0"),
    "gettransaction": Call("gettransaction", lambda sweep, given: given, prepare=an_unconfirmed_payment),
    "getwalletinfo": Call("getwalletinfo"),
    "listaddressgroupings": Call("listaddressgroupings"),
    "listdescriptors": Call("listdescriptors", True),
    "listlabels": Call("listlabels"),
    "listlockunspent": Call("listlockunspent", prepare=locked_coins),
    "listreceivedbyaddress": Call("listreceivedbyaddress", 0, True),
    "listreceivedbylabel": Call("listreceivedbylabel", 0, True),
    "listsinceblock": Call("listsinceblock"),
    "listtransactions": Call("listtransactions", "*", 1000),
    "listunspent": Call("listunspent"),
    "listwalletdir": Call("listwalletdir"),
    "listwallets": Call("listwallets"),
    # The bump of a payment that is handed back unsigned, to be signed elsewhere.
    "psbtbumpfee": Call("psbtbumpfee", lambda sweep, given: given, prepare=an_unconfirmed_payment),
    "signmessage": Call("signmessage", lambda sweep, given: given, "a message", prepare=a_legacy_address),
    "signrawtransactionwithwallet": Call("signrawtransactionwithwallet", lambda sweep, given: given,
                                         prepare=a_funded_payment),
    "simulaterawtransaction": Call("simulaterawtransaction", lambda sweep, given: [given], prepare=a_funded_payment),
    "walletprocesspsbt": Call("walletprocesspsbt", lambda sweep, given: given, prepare=a_funded_psbt),
    "walletpassphrase": Call("walletpassphrase", PASSPHRASE, 600, loaded=("e",)),
    "walletlock": Call("walletlock", loaded=("e",)),
    "walletdisplayaddress": DisplayOnTheSigner(),
}
# The commands of those that write in some kinds of wallet, each with those kinds, in which the sweep runs them.
WRITES_IN_KINDS = {"walletpassphrase": {"with caches to fill", "with keys to derive"}}


def kinds_of(name):
    """The kinds of wallet of the template in which the command `name` changes no file: every one, for a command that
    runs on a wallet of the template; a command that makes its own wallet, as the signer's does, runs on that alone."""
    if not WRITES_NOTHING[name].loaded:
        return ["its own"]
    return [kind for kind in WALLET_KINDS if kind not in WRITES_IN_KINDS.get(name, ())]


def on_kind(command, kind):
    """`command` as it runs on the wallet of `kind`, with "w" loaded beside it for what its preparation reads."""
    if kind not in WALLET_KINDS:
        return command
    on = copy.copy(command)
    on.loaded = tuple(dict.fromkeys((WALLET_KINDS[kind][0], "w")))
    return on


@pytest.mark.parametrize(("name", "kind"), [(name, kind) for name in WRITES_NOTHING for kind in kinds_of(name)])
def test_a_wallet_command_that_the_sweep_leaves_out_changes_no_file(sweep, name, kind):
    command = on_kind(WRITES_NOTHING[name], kind)
    sweep.fresh()
    options = command.options(sweep) if hasattr(command, "options") else command.arguments
    sweep.extra = options
    directory = sweep.start_counting()
    try:
        command.prepare(sweep)
        if kind in WALLET_KINDS:
            wallet, unlocked = WALLET_KINDS[kind]
            client = sweep.node.wallet(wallet)
            if "unlocked_until" in client.getwalletinfo() and not unlocked:
                client.walletlock()
            elif unlocked:
                client.walletpassphrase(PASSPHRASE, 600)
        before = sweep.changes(directory)
        # A command that the wallet of another kind refuses changes nothing either; on its own wallet it runs.
        own = kind not in WALLET_KINDS or WALLET_KINDS[kind][0] == WRITES_NOTHING[name].loaded[0]
        with contextlib.suppress(*(() if own else (RpcError,))):
            command.run(sweep)
        sweep.node.rpc.syncwithvalidationinterfacequeue()
        made = sweep.changes(directory)[len(before):]
    finally:
        sweep.node.stop()
        sweep.extra = ()
    assert not made, f"{name} changed the files of a wallet {kind}: {[described(line) for line in made]}"


def served_wallet_commands(cluster):
    """The commands of the wallet's table, hidden ones too: those that the node serves only with its wallet."""
    def served(node):
        return {method["name"] for method in node.rpc.getopenrpcinfo(True)["methods"]}

    with_wallet = served(cluster.start_node())
    return with_wallet - served(cluster.start_node("-disablewallet"))


def test_every_wallet_command_is_swept_or_shown_to_change_no_file(cluster):
    served = served_wallet_commands(cluster)
    swept = {command.method for command in COMMANDS.values() if command.method}
    left = served - swept - set(WRITES_NOTHING)
    print(f"{len(served)} wallet commands: {len(served & swept)} swept, {len(served & set(WRITES_NOTHING))} shown "
          f"to change no file")
    assert not left, f"wallet commands neither swept nor shown to change no file: {sorted(left)}"
    assert not (swept | set(WRITES_NOTHING)) - served, "commands that the wallet no longer serves"
    assert swept & set(WRITES_NOTHING) == set(WRITES_IN_KINDS), \
        "commands both swept and shown to change no file, other than in the kinds of wallet in which they write"


def tool_commands():
    """The commands that `quorvane-wallet -help` lists."""
    shown = run("quorvane-wallet", "-help").stdout
    return set(re.findall(r"^  (\w+)$", shown.split("Commands:", 1)[1], re.MULTILINE))


class ToolFailures:
    """A command of the wallet tool, which makes a wallet, run while the daemon is down with one of its changes failed.
    It must end with an error and leave either the whole wallet, or none, or one that the daemon refuses as unmade
    and that the command asked again makes whole."""

    def __init__(self, stopped):
        self.command = stopped

    def fail_at(self, sweep, point):
        """The tool's result, and the change that failed, or None where this run made fewer changes."""
        sweep.fresh()
        directory = sweep.counting_directory()
        (directory / "fail").write_text(f"{point}\n")
        result = self.command.tool_run(sweep, {**os.environ, WALLET_FILES: str(directory)})
        made = sweep.changes(directory)
        if len(made) < point:
            return result, None
        change = described(made[point - 1])
        # The emptied journal of the closed database, the tool's last change, leaves nothing to tell.
        told = result.returncode != 0 or (change == ("delete", "wallet.dat-journal", 0, 0) and point == len(made))
        assert told, f"the tool ended with success though its change failed: {result.stdout[-500:]}"
        assert result.returncode != 0 or not result.stderr.strip(), result.stderr
        return result, change


TOOL_SWEPT = {"create": ToolFailures(ToolCreate()), "createfromdump": ToolFailures(ToolCreateFromDump())}
# The tool's commands that change no file of the wallet that they read: each is run once with the write log.
TOOL_WRITES_NOTHING = {
    "info": lambda sweep: ("-wallet=w", "info"),
    "dump": lambda sweep: ("-wallet=w", f"-dumpfile={sweep.cluster.directory / 'again.dump'}", "dump"),
}


def sweep_points(changes):
    """The points that the default sweep fails a command of these changes at: those that `chosen` picks, and the
    syncs that end its commits."""
    return sorted(set(chosen(len(changes))) | set(commit_points(changes)))


def failures_at(sweep, points, changes, fail_and_check, caught=(AssertionError, RpcError)):
    """Calls `fail_and_check` with each of `points` in turn, ending the node after each; the failures, one line each."""
    failures = []
    for point in points:
        try:
            fail_and_check(point)
        except caught as failure:
            failures.append(f"change {point} of {len(changes)} {changes[point - 1]}: {str(failure).splitlines()[0]}")
        if sweep.node.process:
            sweep.node.kill()
    return failures


@pytest.mark.parametrize("name", TOOL_SWEPT)
def test_a_failed_write_of_the_wallet_tool_is_said_and_leaves_a_wallet_that_loads_whole(sweep, name):
    failures = TOOL_SWEPT[name]
    changes = failures.command.count(sweep)
    assert changes, f"{name} changed no file"
    points = sweep_points(changes)

    def fail_and_check(point):
        _, change = failures.fail_at(sweep, point)
        if change is not None:
            sweep.start()
            failures.command.check(sweep)

    problems = failures_at(sweep, points, changes, fail_and_check)
    summary = f"quorvane-wallet {name}: {len(changes)} changes, {len(points)} failed, {len(problems)} not whole"
    print(summary)
    assert not problems, "\n".join([summary] + problems)


@pytest.mark.parametrize("name", TOOL_WRITES_NOTHING)
def test_a_command_of_the_wallet_tool_that_reads_changes_no_file(sweep, name):
    sweep.fresh()
    directory = sweep.counting_directory()
    (sweep.cluster.directory / "again.dump").unlink(missing_ok=True)
    result = sweep.tool(*TOOL_WRITES_NOTHING[name](sweep), env={**os.environ, WALLET_FILES: str(directory)})
    assert result.returncode == 0, result.stderr
    made = sweep.changes(directory)
    assert not made, f"quorvane-wallet {name} changed the wallet's files: {[described(line) for line in made]}"


def test_every_command_of_the_wallet_tool_is_swept_or_shown_to_change_no_file():
    listed = tool_commands()
    print(f"{len(listed)} commands of quorvane-wallet: {len(listed & set(TOOL_SWEPT))} swept, "
          f"{len(listed & set(TOOL_WRITES_NOTHING))} shown to change no file")
    assert listed, "quorvane-wallet -help lists no command"
    covered = set(TOOL_SWEPT) | set(TOOL_WRITES_NOTHING)
    assert listed == covered, f"neither swept nor shown to change no file: {sorted(listed - covered)}; " \
        f"no longer listed: {sorted(covered - listed)}"
