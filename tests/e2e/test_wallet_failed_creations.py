"""A wallet creation whose change fails, as on a failing disk, and whose clean-up may fail too, leaves nothing that
stands in the way of the name: what could not be removed is named in the answer, is neither listed by
`listwalletdir` nor loaded as a wallet, after a restart as before, and the next creation of the name removes it and
makes the wallet whole. So for `createwallet` of a plain, a blank and an encrypted wallet, and for the wallet tool's
`create` and `createfromdump`; and a link that the user made stays, whatever the creation could not make through it.

Each creation is made once to count its changes (see `harness.write_stops`). Then each point chosen fails once, and
again together with the first removal that the clean-up then makes. QUORVANE_WRITE_STOPS=all fails every change."""

import contextlib
import fcntl
import os
import shutil
import sqlite3
import threading

import pytest
from harness import programs
from harness.keys import public_key
from harness.rpc import RpcError
from harness.wait import wait_until
from harness.write_stops import STOPS, WALLET_FILES, WriteStops, chosen, logged_changes, logged_lines
from test_wallet_backup import copy_name, number_of, restored_in_pieces
from test_wallet_lifecycle import old_wallet_records, one_key_records, write_old_wallet
from test_wallet_write_failures import CREATED_KINDS

PASSPHRASE = "a pass phrase"
# The arguments of `createwallet` after the name, and the number of descriptors that the wallet made holds.
KINDS = {
    "plain": ((), 8),
    "blank": ((False, True), 0),
    "encrypted": ((False, False, PASSPHRASE), 8),
}
# The kinds of change that make or remove a whole file or directory.
WHOLE_CHANGES = ("mkdir", "create", "copy", "rename", "remove")
# Beside those, one change in so many is failed.
EVERY = 8


class Creations:
    """A node whose wallet changes are numbered, and the creation of a wallet of one kind on it."""

    def __init__(self, cluster, tmp_path, kind):
        self.arguments, self.descriptors = KINDS[kind]
        self.node = cluster.add_node("-keypool=10")
        self.stops = WriteStops(self.node, tmp_path / "writes")
        self.stops.start()
        self.wallets = self.node.chain_dir / "wallets"
        self.made = 0

    def create(self, name):
        """Creates the wallet; its error's message, or None on success."""
        try:
            self.node.rpc.createwallet(name, *self.arguments)
            return None
        except RpcError as error:
            return error.message

    def count(self, linked=False):
        """The changes of one whole creation, in its own directory or in one that a link leads to."""
        if linked:
            link_to_a_directory(self, "counted")
        changes = self.stops.count(lambda: self.create("counted"))
        self.clear("counted")
        return changes

    def fail(self, name, *points):
        """Creates `name` with the changes `points` failed, counted from 1 from now on: the error's message, or None
        on success, and the changes that the call made."""
        first = len(self.stops.changes())
        fail = self.stops.current / "fail"
        fail.write_text("".join(f"{first + point}\n" for point in points))
        try:
            told = self.create(name)
        finally:
            fail.unlink()
        return told, self.stops.changes()[first:]

    def listed(self):
        return {entry["name"] for entry in self.node.rpc.listwalletdir()["wallets"]}

    def what_is_wrong(self, name, told):
        """What the failed creation of `name` left in the way, checked from outside; None where nothing is. A
        creation that answered with success made the wallet whole."""
        node = self.node
        path = self.wallets / name
        if told is None:
            if name not in node.rpc.listwallets() or name not in self.listed():
                return "answered with success, and no wallet is loaded and listed"
            return self.holds_the_wallet(name) or None
        return in_the_way(node, path, self.listed(), told) or self.made_again(name)

    def made_again(self, name):
        """Creates `name` again, which must remove what the failed creation left and make the wallet whole."""
        again = self.create(name)
        if again is not None:
            return f"a second creation of the name is refused: {again}"
        return self.holds_the_wallet(name)

    def holds_the_wallet(self, name):
        wallet = self.node.wallet(name)
        held = len(wallet.listdescriptors()["descriptors"])
        if held != self.descriptors:
            return f"the wallet made holds {held} descriptors"
        files = sorted(p.name for p in (self.wallets / name).iterdir())
        if files != ["wallet.dat", "wallet.dat-journal"]:
            return f"the wallet made stands beside what it should not: {files}"
        return None

    def clear(self, name):
        """Unloads `name` and removes its files; a link that leads to its directory stays, and that directory."""
        if name in self.node.rpc.listwallets():
            self.node.rpc.unloadwallet(name)
        path = self.wallets / name
        if path.is_symlink():
            for file in path.iterdir():
                file.unlink()
        else:
            shutil.rmtree(path, ignore_errors=True)


def in_the_way(node, path, listed, told):
    """What a failed call, refused with `told`, left of the wallet at `path` in the way of its name: loaded, listed in
    `listed`, left and not named, or loading as a wallet; None where nothing is."""
    name = path.name
    if name in node.rpc.listwallets():
        return f"refused ({told}), and {name} loaded"
    if name in listed:
        return f"refused ({told}), and {name} listed by listwalletdir: {sorted(p.name for p in path.iterdir())}"
    if path.exists() and str(path) not in told:
        return f"refused ({told}), leaving {sorted(p.name for p in path.iterdir())} of {name} unnamed"
    try:
        node.rpc.loadwallet(name)
        return f"refused ({told}), and what it left of {name} loads as a wallet"
    except RpcError:
        return None


def first_removal(changes):
    """The number, from 1, of the clean-up's first removal among `changes`, None where it removed nothing."""
    return next((number for number, change in enumerate(changes, 1) if change.kind == "remove"), None)


def points_of(changes):
    """The points that a creation of these changes fails at: one in `EVERY` and those of QUORVANE_WRITE_STOPS, its
    whole files and directories, the sync that ends each commit, and its last three."""
    if STOPS == "all":
        return list(range(1, len(changes) + 1))
    spread = set(chosen(len(changes))) | set(range(1, len(changes) + 1, EVERY))
    whole = {number for number, change in enumerate(changes, 1) if change.kind in WHOLE_CHANGES}
    # The sync of the journal once it was cleared, the last change of each commit.
    syncs = {number for number, change in enumerate(changes, 1)
             if change.kind == "sync" and number > 1 and changes[number - 2].path.endswith("-journal")
             and (changes[number - 2].kind, changes[number - 2].length) in (("truncate", 0), ("write", 28))}
    last = {len(changes) - 2, len(changes) - 1, len(changes)}
    return sorted(spread | whole | syncs | last)


# Each kind's points in so many shares, which run side by side: an encryption takes its time at each.
SHARES = 2


@pytest.mark.parametrize("share", range(SHARES), ids=[f"{share + 1}of{SHARES}" for share in range(SHARES)])
@pytest.mark.parametrize("kind", KINDS)
def test_a_failed_creation_leaves_nothing_in_the_way_of_the_name(cluster, tmp_path, kind, share):
    """Fails each point once, then with the clean-up's first removal failed too."""
    creations = Creations(cluster, tmp_path, kind)
    changes = creations.count()
    failures = []
    points = points_of(changes)[share::SHARES]
    for point in points:
        name = f"w{point}"
        told, made = creations.fail(name, point)
        failures += [f"change {point} of {len(changes)} {changes[point - 1]}: {wrong}"
                     for wrong in [creations.what_is_wrong(name, told)] if wrong]
        creations.clear(name)
        removal = first_removal(made[point:])
        if removal is None:
            continue
        told, _ = creations.fail(name, point, point + removal)
        failures += [f"change {point} of {len(changes)} {changes[point - 1]} and the clean-up's: {wrong}"
                     for wrong in [creations.what_is_wrong(name, told)] if wrong]
        creations.clear(name)
    summary = f"{kind}: {len(changes)} changes, {len(points)} failed once and twice"
    print(summary)
    assert not failures, "\n".join([summary, *failures])


def leftover(creations, name, points):
    """Fails the creation of `name` at the first of `points` that fails it, and again there and at the clean-up's
    first removal; returns the answer, which names what stays."""
    for point in points:
        told, made = creations.fail(name, point)
        creations.clear(name)
        removal = first_removal(made[point:])
        if told is None or removal is None:
            continue
        told, _ = creations.fail(name, point, point + removal)
        assert told and "could not all be removed" in told, told
        return told
    raise AssertionError(f"no change of {points} failed the creation of {name}")


def link_to_a_directory(creations, name):
    """`name` as a link that the user made to a directory of the wallets directory that they made too."""
    target = creations.wallets / f"{name}-target"
    target.mkdir()
    (creations.wallets / name).symlink_to(target.name)
    return target


@pytest.mark.parametrize("through", ["its own directory", "a link to a directory"])
@pytest.mark.parametrize("kind", KINDS)
def test_what_a_failed_creation_left_stays_out_of_the_listing_and_the_loads_after_a_restart(cluster, tmp_path, kind,
                                                                                              through):
    """What a creation failed twice left, at its first commit, in its middle and at its last change: after a restart
    `listwalletdir` lists none of it, under the name nor under a link's target, no load takes it, and the next
    creation of each name removes it and makes the wallet. A link that the user made, and its target, stay."""
    creations = Creations(cluster, tmp_path, kind)
    node = creations.node
    linked = through == "a link to a directory"
    changes = creations.count(linked)
    # From the second commit on, the middle on, and the last change back.
    commits = [number for number, change in enumerate(changes, 1) if change.kind == "sync" and change.length == 0]
    points = {"first commit": range(commits[1], len(changes)), "middle": range(len(changes) // 2, len(changes)),
              "last": range(len(changes), 0, -1)}
    targets = {}
    for where, tried in points.items():
        name = f"w-{where}"
        if linked:
            targets[name] = link_to_a_directory(creations, name)
        leftover(creations, name, tried)
    node.stop()
    creations.stops.start()
    assert node.rpc.listwalletdir()["wallets"] == [], node.rpc.listwalletdir()
    for name, target in [(name, targets.get(name)) for name in (f"w-{where}" for where in points)]:
        for spelled in [name] + ([target.name] if target else []):
            with pytest.raises(RpcError) as refusal:
                node.rpc.loadwallet(spelled)
            assert "did not finish" in refusal.value.message, refusal.value.message
        assert creations.made_again(name) is None, name
        if target:
            assert (creations.wallets / name).is_symlink() and target.is_dir()
    assert sorted(entry["name"] for entry in node.rpc.listwalletdir()["wallets"]) == sorted(
        [f"w-{where}" for where in points] + [target.name for target in targets.values()])


@pytest.mark.parametrize("command", ["createwallet", "restorewallet"])
def test_a_link_that_the_user_made_to_a_missing_place_stays_where_making_the_wallet_fails(cluster, tmp_path, command):
    """A wallet named through a link whose target is missing cannot be made there: the call fails, the link stays
    as the user made it, nothing is made at its target, and nothing is listed."""
    node = cluster.start_node()
    wallets = node.chain_dir / "wallets"
    missing = tmp_path / "missing"
    backup = tmp_path / "backup.dat"
    node.create_wallet("source").backupwallet(str(backup))
    node.rpc.unloadwallet("source")
    shutil.rmtree(wallets / "source")
    for name in ("linked", "linked/w"):
        link = wallets / "linked"
        link.symlink_to(missing)
        with pytest.raises(RpcError) as refusal:
            if command == "createwallet":
                node.rpc.createwallet(name)
            else:
                node.rpc.restorewallet(name, str(backup))
        assert link.is_symlink() and link.readlink() == missing, f"{name}: {refusal.value.message}"
        assert not missing.exists(), f"{name}: {refusal.value.message}"
        assert node.rpc.listwalletdir()["wallets"] == []
        link.unlink()


def test_a_link_that_the_user_made_in_the_wallet_files_place_stays_with_or_without_a_marker_beside_it(cluster, tmp_path):
    """No creation makes a link, so one in the place of a wallet's file is the user's, even beside the marker of a
    creation or a restore that did not finish: `createwallet` and `restorewallet` of the name never remove it. The
    marker, which marks nothing of it, goes. A creation through a link to a wallet is refused and the wallet it leads
    to is listed and loads; one through a link to a missing or an empty file makes the wallet there; a restore is
    refused and copies nothing through the link. A link to what a creation that did not finish left is named in the
    refusal, and the marker beside it stays, as what it leads to is no wallet and is not the clean-up's to remove."""
    node = cluster.start_node()
    wallets = node.chain_dir / "wallets"
    backup = tmp_path / "backup.dat"
    source = node.create_wallet("source")
    expected = sorted(entry["desc"] for entry in source.listdescriptors()["descriptors"])
    source.backupwallet(str(backup))
    node.rpc.unloadwallet("source")
    failures = []
    for target_kind in ("a wallet", "a missing file", "an empty file", "an unfinished wallet"):
        for marked in (False, True):
            for command in ("createwallet", "restorewallet"):
                name = f"{target_kind.split()[-2]}-{'marked' if marked else 'unmarked'}-{command}"
                case = f"a link to {target_kind}, {'with' if marked else 'without'} a marker, {command}"
                target = tmp_path / f"{name}.dat"
                if target_kind == "a wallet":
                    shutil.copy(backup, target)
                elif target_kind == "an empty file":
                    target.write_bytes(b"")
                elif target_kind == "an unfinished wallet":
                    # What a creation killed after its first records leaves: the flags and the versions alone.
                    shutil.copy(backup, target)
                    with contextlib.closing(sqlite3.connect(target)) as database, database:
                        database.execute("DELETE FROM main WHERE key NOT IN (?, ?, ?)",
                                         (b"\x05flags", b"\x07version", b"\x0aminversion"))
                before = target.read_bytes() if target.exists() else None
                (wallets / name).mkdir()
                link = wallets / name / "wallet.dat"
                link.symlink_to(target)
                if marked:
                    (wallets / name / "wallet.dat.creating").write_bytes(b"")
                made = True
                try:
                    if command == "createwallet":
                        node.rpc.createwallet(name)
                    else:
                        node.rpc.restorewallet(name, str(backup))
                except RpcError as error:
                    made = False
                    told = error.message
                if not (link.is_symlink() and link.readlink() == target):
                    failures.append(f"{case}: the link is gone, leaving {sorted(p.name for p in link.parent.iterdir())}")
                    continue
                unfinished = target_kind == "an unfinished wallet"
                if (wallets / name / "wallet.dat.creating").exists() != (marked and unfinished):
                    failures.append(f"{case}: the marker {'goes' if marked and unfinished else 'stays'}")
                if unfinished and (made or str(link) not in told):
                    failures.append(f"{case}: {'made' if made else f'the refusal names no link: {told}'}")
                creates = command == "createwallet" and target_kind in ("a missing file", "an empty file")
                if made != creates:
                    failures.append(f"{case}: {'made' if made else f'refused ({told})'}")
                if not creates and (target.read_bytes() if target.exists() else None) != before:
                    failures.append(f"{case}: the file that the link leads to changed")
                if name in node.rpc.listwallets():
                    node.rpc.unloadwallet(name)
                # A refused restore leaves the link to no wallet, as the user made it.
                if target_kind != "a wallet" and not creates:
                    continue
                if name not in {entry["name"] for entry in node.rpc.listwalletdir()["wallets"]}:
                    failures.append(f"{case}: not listed")
                try:
                    node.rpc.loadwallet(name)
                except RpcError as error:
                    failures.append(f"{case}: refused at its load: {error.message}")
                    continue
                held = sorted(entry["desc"] for entry in node.wallet(name).listdescriptors()["descriptors"])
                if (held == expected) != (target_kind == "a wallet"):
                    failures.append(f"{case}: the wallet loaded is not the one that the link leads to")
                node.rpc.unloadwallet(name)
    assert not failures, "\n".join(failures)


class ToolCreations:
    """The wallet tool's creations, run while the node is down, with their changes numbered in a directory of their
    own at each run."""

    def __init__(self, node, tmp_path, command):
        self.node = node
        self.directory = tmp_path / "tool writes"
        self.runs = 0
        self.arguments = (f"-dumpfile={tmp_path / 'w.dump'}", "createfromdump") if command == "createfromdump" \
            else ("create",)

    def run(self, name, *points):
        """Runs the command for `name` with the changes `points` failed: the run, and the changes that it made."""
        self.runs += 1
        directory = self.directory / f"run{self.runs}"
        directory.mkdir(parents=True)
        if points:
            (directory / "fail").write_text("".join(f"{point}\n" for point in points))
        result = programs.run("quorvane-wallet", f"-datadir={self.node.datadir}", "-regtest", f"-wallet={name}",
                              *self.arguments, env={**os.environ, WALLET_FILES: str(directory)})
        return result, logged_lines(directory / "writes")


def counted_tool_creations(cluster, tmp_path, command, prepare=lambda node: None):
    """A node, stopped, on which `prepare` ran and "w" was made and dumped for `createfromdump`; the tool's creations
    by `command` on it; what `prepare` returned; and the changes of one whole creation."""
    node = cluster.start_node("-keypool=10")
    prepared = prepare(node)
    node.create_wallet("w")
    node.rpc.unloadwallet("w")
    node.stop()
    dumped = programs.run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", "-wallet=w",
                          f"-dumpfile={tmp_path / 'w.dump'}", "dump")
    assert dumped.returncode == 0, dumped.stderr
    tool = ToolCreations(node, tmp_path, command)
    counted, changes = tool.run("counted")
    assert counted.returncode == 0, counted.stderr
    shutil.rmtree(node.chain_dir / "wallets" / "counted")
    return node, tool, prepared, changes


@pytest.mark.parametrize("command", ["create", "createfromdump"])
def test_a_failed_creation_of_the_wallet_tool_leaves_nothing_in_the_way_of_the_name(cluster, tmp_path, command):
    """The tool's creations go through the same end as the node's: failed once, or again at the clean-up's first
    removal, a run ends with an error that names what stays, and what stays is neither listed nor loaded, and goes
    with the next creation of the name."""
    node, tool, _, changes = counted_tool_creations(cluster, tmp_path, command)
    wallets = node.chain_dir / "wallets"
    kinds = [line.split(" ", 2)[1] for line in changes]
    whole = {number for number, kind in enumerate(kinds, 1) if kind in WHOLE_CHANGES}
    points = sorted(set(range(1, len(changes) + 1, 1 if STOPS == "all" else EVERY)) | whole |
                    {len(changes) - 1, len(changes)})
    failures = []
    stays = []
    for point in points:
        name = f"t{point}"
        result, made = tool.run(name, point)
        removal = next((number for number, line in enumerate(made[point:], 1) if line.split(" ", 2)[1] == "remove"),
                       None)
        if result.returncode != 0 and removal is not None:
            shutil.rmtree(wallets / name, ignore_errors=True)
            result, _ = tool.run(name, point, point + removal)
        if result.returncode == 0:
            continue
        if (wallets / name).exists():
            if str(wallets / name) not in result.stderr:
                failures.append(f"change {point} of {len(changes)}: {result.stderr.strip()}, leaving "
                                f"{sorted(path.name for path in (wallets / name).iterdir())} unnamed")
            stays.append(name)
    node.start()
    listed = {entry["name"] for entry in node.rpc.listwalletdir()["wallets"]}
    failures += [f"{name}, which a failed run left, is listed" for name in stays if name in listed]
    for name in stays:
        try:
            node.rpc.loadwallet(name)
            failures.append(f"{name}, which a failed run left, loads")
            node.rpc.unloadwallet(name)
        except RpcError:
            pass
    node.stop()
    for name in stays[:3]:
        result, _ = tool.run(name)
        if result.returncode != 0:
            failures.append(f"{name} is not made again: {result.stderr.strip()}")
    assert stays, "no failed run left anything"
    assert not failures, "\n".join(failures)


@pytest.mark.parametrize("end", ["the clean-up's removal fails", "the daemon is killed"])
def test_a_creation_of_the_name_of_a_wallet_that_stands_never_hides_it_nor_removes_it(cluster, tmp_path, end):
    """A creation refused because the wallet's file stands marks nothing: whether the clean-up after the refusal fails
    or the daemon is killed within it, the wallet that stood still loads with its keys, and a further creation of the
    name is refused and leaves it whole."""
    creations = Creations(cluster, tmp_path, "plain")
    node = creations.node
    address = node.create_wallet("w").getnewaddress()
    node.rpc.unloadwallet("w")
    refused = creations.stops.count(lambda: creations.create("w"))
    if end == "the clean-up's removal fails":
        removal = first_removal(refused)
        if removal is not None:
            creations.fail("w", removal)
    else:
        for point in range(1, len(refused) + 1):
            creations.stops.stop_at(point, lambda: creations.create("w"))
            creations.stops.start()
    assert "w" in creations.listed()
    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    assert wallet.getaddressinfo(address)["ismine"]
    node.rpc.unloadwallet("w")
    assert "already exists" in (creations.create("w") or ""), creations.create("w")
    node.rpc.loadwallet("w")
    assert node.wallet("w").getaddressinfo(address)["ismine"]



def test_what_a_failed_creation_of_the_default_wallet_left_is_neither_listed_nor_loaded(cluster, tmp_path):
    """The default wallet's file stands at the top of the wallets directory, with the marker beside it, when a wallet
    is named by that directory's own path: what a creation failed twice left there is not listed as the default
    wallet, no load takes it, and the next creation makes it."""
    creations = Creations(cluster, tmp_path, "plain")
    node = creations.node
    top = str(creations.wallets)
    files = [creations.wallets / "wallet.dat", creations.wallets / "wallet.dat-journal"]

    def clear():
        if top in node.rpc.listwallets():
            node.rpc.unloadwallet(top)
        for file in files:
            file.unlink(missing_ok=True)

    made_whole = []
    changes = creations.stops.count(lambda: made_whole.append(creations.create(top)))
    assert made_whole == [None], made_whole
    clear()
    for point in range(len(changes), 0, -1):
        told, made = creations.fail(top, point)
        clear()
        removal = first_removal(made[point:])
        if told is not None and removal is not None:
            break
    told, _ = creations.fail(top, point, point + removal)
    assert told and "could not all be removed" in told, told
    assert "" not in creations.listed(), sorted(p.name for p in creations.wallets.iterdir())
    for name in (top, ""):
        with pytest.raises(RpcError) as refusal:
            node.rpc.loadwallet(name)
        assert "did not finish" in refusal.value.message, refusal.value.message
    assert creations.create(top) is None
    assert "" in creations.listed()
    assert not (creations.wallets / "wallet.dat.creating").exists()


class Remakes:
    """The other calls that make wallets on a node whose changes are numbered: `restorewallet` of a backup of a plain,
    an encrypted or a watch-only wallet, and `migratewallet` of an old wallet with or without scripts that it only
    watches or solves, which the migration makes wallets of their own for."""

    def __init__(self, cluster, tmp_path):
        self.creations = Creations(cluster, tmp_path, "plain")
        self.node = self.creations.node
        self.wallets = self.creations.wallets
        self.backups = {}
        for kind, arguments in (("plain", ()), ("encrypted", (False, False, PASSPHRASE)), ("watch-only", (True, True))):
            source = self.node.create_wallet(f"source-{kind}", **dict(zip(
                ("disable_private_keys", "blank", "passphrase"), arguments)))
            if kind == "watch-only":
                descriptor = f"wpkh({public_key(self.node, 3001)})"
                checksum = self.node.rpc.getdescriptorinfo(descriptor)["checksum"]
                assert source.importdescriptors([{"desc": f"{descriptor}#{checksum}", "timestamp": "now"}])[0][
                    "success"]
            self.backups[kind] = tmp_path / f"{kind}.backup"
            source.backupwallet(str(self.backups[kind]))
            self.node.rpc.unloadwallet(f"source-{kind}")

    def prepare(self, command, name):
        """What `command` needs for the name `name` before it runs."""
        if command == "migrate, keys only":
            write_old_wallet(self.wallets / name, one_key_records(self.node, 7)[1])
        elif command == "migrate, with watch-only parts":
            spendable, watched, solvable = (bytes.fromhex(public_key(self.node, secret)) for secret in (1001, 1002, 1003))
            write_old_wallet(self.wallets / name, old_wallet_records(
                self.node, 1001, spendable, f"wpkh({watched.hex()})", solvable, f"sh(multi(1,{solvable.hex()}))"))

    def run(self, command, name):
        """Runs `command` for `name`: its error's message, or None on success."""
        try:
            if command.startswith("restore"):
                self.node.rpc.restorewallet(name, str(self.backups[command.split(" ", 1)[1]]))
            else:
                self.node.rpc.migratewallet(name)
            return None
        except RpcError as error:
            return error.message

    @staticmethod
    def made(command, name):
        """The wallets that `command` makes for `name` and that must not stay where it failed."""
        if command.startswith("restore"):
            return [name]
        return [f"{name}_watchonly", f"{name}_solvables"] if "watch-only parts" in command else []

    def kept_backups(self):
        return {path.name for path in self.wallets.iterdir() if path.name.endswith(".legacy.bak")}

    def run_failing(self, command, name, points):
        """Runs `command` for `name` with the changes `points` failed, counted from 1 from now on: its answer and the
        changes that it made."""
        self.prepare(command, name)
        stops = self.creations.stops
        first = len(stops.changes())
        fail = stops.current / "fail"
        fail.write_text("".join(f"{first + point}\n" for point in points))
        try:
            told = self.run(command, name)
        finally:
            fail.unlink()
        return told, stops.changes()[first:]

    def fail(self, command, name, points):
        """As `run_failing`, and what is wrong with what the call left; None where nothing is."""
        backups = self.kept_backups()
        told, made = self.run_failing(command, name, points)
        return told, made, self.what_is_wrong(command, name, told, backups)

    def held(self, command, name):
        """What each wallet that `command` made for `name` holds, by the wallet's suffix: the descriptors of the old
        wallet's own keys and scripts, and the number of those that a migration derives from a seed that it makes
        anew each time."""
        held = {}
        for made in [name, *self.made(command, name)]:
            descriptors = [entry["desc"] for entry in self.node.wallet(made).listdescriptors()["descriptors"]]
            held[made[len(name):]] = (sorted(desc for desc in descriptors if "/*" not in desc),
                                      sum("/*" in desc for desc in descriptors))
        return held

    def what_is_wrong(self, command, name, told, backups):
        node = self.node
        if not backups <= self.kept_backups():
            return f"the copies {sorted(backups - self.kept_backups())} of old wallets were removed"
        if told is None:
            return self.whole(command, name)
        if command.startswith("migrate") and "Unable to cleanup failed migration" in told and \
                str(self.wallets / name / "wallet.dat") in told:
            # The migrated wallet's own file stayed, marked as no wallet: the next migration rolls back by its journal
            # and migrates, whole or not the file was. One that could not be marked either is the user's to remove,
            # as the answer asks, before the migration is asked again.
            if "could not be marked as holding no wallet" in told:
                (self.wallets / name / "wallet.dat").unlink()
            elif wrong := in_the_way(node, self.wallets / name, self.creations.listed(), told):
                return wrong
            again = self.run(command, name)
            if again is None:
                return self.whole(command, name)
            return f"refused ({told}) with the migrated file left, and then asked again: {again}"
        listed = self.creations.listed()
        for made in self.made(command, name):
            if wrong := in_the_way(node, self.wallets / made, listed, told):
                return wrong
        again = self.run(command, name)
        if again is not None:
            return f"refused ({told}), and then asked again refused: {again}"
        return self.whole(command, name)

    def whole(self, command, name):
        """What is wrong with the wallets that `command` made for `name` once it answered success; None if nothing."""
        loaded = set(self.node.rpc.listwallets())
        expected = [name, *self.made(command, name)] if command.startswith("migrate") else [name]
        missing = [made for made in expected if made not in loaded]
        return f"answered with success, and {missing} are not loaded" if missing else None

    def clear(self, command, name):
        for made in [name] + self.made(command, name):
            if made in self.node.rpc.listwallets():
                self.node.rpc.unloadwallet(made)
            shutil.rmtree(self.wallets / made, ignore_errors=True)


REMAKES = ["restore plain", "restore encrypted", "restore watch-only", "migrate, keys only",
           "migrate, with watch-only parts"]


def test_a_failed_restore_or_migration_leaves_nothing_in_the_way_of_the_wallets_that_it_makes(cluster, tmp_path):
    """A restore or a migration that fails at its first, a middle or its last change, once, again with the clean-up's
    first removal failed, its first removal of a file of a wallet that it makes, or every removal, leaves nothing of
    the wallets that it makes
    that is listed by `listwalletdir` or loads as a wallet; what stays is named in the answer, the same call asked again
    removes it and makes its wallets whole, and no copy that a migration kept of the old wallet is removed."""
    remakes = Remakes(cluster, tmp_path)
    failures = []
    twice = 0
    for command in REMAKES:
        counted = f"counted-{command.split()[0]}"
        remakes.prepare(command, counted)
        changes = remakes.creations.stops.count(lambda: remakes.run(command, counted))
        assert remakes.whole(command, counted) is None, command
        remakes.clear(command, counted)
        for where, tried in {"first": range(1, len(changes) + 1), "middle": range(len(changes) // 2, len(changes) + 1),
                             "last": range(len(changes), 0, -1)}.items():
            for point in tried:
                name = f"w-{where}-{point}"
                told, made, wrong = remakes.fail(command, name, [point])
                failures += [f"{command}, change {point} of {len(changes)} {changes[point - 1]}: {wrong}"] if wrong \
                    else []
                remakes.clear(command, name)
                if told is None:
                    continue
                removals = [number for number, change in enumerate(made, 1) if number > point and
                            change.kind == "remove"]
                places = [str(remakes.wallets / made_name) + "/" for made_name in remakes.made(command, name)]
                of_a_wallet = [number for number in removals if made[number - 1].path.startswith(tuple(places))]
                for variant, (clean_up, failed) in enumerate((
                        ("the first removal", removals[:1]),
                        ("the first removal of a file of a wallet it made", of_a_wallet[:1]),
                        ("every removal", removals))):
                    if not failed:
                        continue
                    twice += 1
                    # A name of its own, whose migration's backup takes no second name as one of the same second
                    # would, makes the same changes as the call counted.
                    again = f"{name}-{variant}"
                    told, _, wrong = remakes.fail(command, again, [point, *failed])
                    failures += [f"{command}, change {point} of {len(changes)} {changes[point - 1]} and {clean_up} "
                                 f"of the clean-up: {wrong}"] if wrong else []
                    remakes.clear(command, again)
                break
    assert twice, "no clean-up was failed"
    assert not failures, "\n".join(failures)


def test_a_creation_or_restore_of_a_name_removes_all_that_a_stopped_restore_of_it_left(cluster, tmp_path):
    """A restore marks its directory, makes the empty wallet file, copies its backup piece by piece into
    "wallet.dat.<16 hex digits>.partial", renames the copy over the file and takes the marker away; a backup into the
    directory leaves its copy and the copy's journal. Whatever a stop at one of those changes left, `createwallet`, the
    wallet tool's `create` and `restorewallet` of the name remove all of it, the copies of the backup's keys among
    them, and leave only the wallet that they make; a copy that another program holds locked is still being written,
    and stays with everything beside it, named in the refusal, until it is let go."""
    node, stops, _, backup = restored_in_pieces(cluster, tmp_path)
    whole = backup.read_bytes()
    wallets = node.chain_dir / "wallets"

    def listed():
        return {entry["name"] for entry in node.rpc.listwalletdir()["wallets"]}

    def restore_as(name):
        node.rpc.restorewallet(name, str(backup))

    def back_up_into(name):
        (wallets / name).mkdir(exist_ok=True)
        # A restart gives the node new credentials.
        node.wallet("w").backupwallet(str(wallets / name / "wallet.dat"))

    def tool_create(name):
        made = programs.run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", f"-wallet={name}", "create")
        if made.returncode != 0:
            raise RpcError(-1, made.stderr.strip())

    commands = {
        "createwallet": lambda name: node.rpc.createwallet(name),
        "the tool's create": tool_create,
        "restorewallet": restore_as,
    }

    def files_of(name):
        return sorted(path.name for path in (wallets / name).iterdir())

    def clear(name):
        if name in node.rpc.listwallets():
            node.rpc.unloadwallet(name)
        shutil.rmtree(wallets / name)

    def holds(name):
        if name not in node.rpc.listwallets():
            node.rpc.loadwallet(name)
        return sorted(entry["desc"] for entry in node.wallet(name).listdescriptors()["descriptors"])

    # What each command makes of a name where nothing stands: its files, and how many descriptors the wallet holds,
    # which for a restore are those of the backup.
    made, kept = {}, {}
    for number, (command, run) in enumerate(commands.items()):
        run(f"fresh{number}")
        made[command] = files_of(f"fresh{number}")
        kept[command] = len(holds(f"fresh{number}"))
        clear(f"fresh{number}")
    assert kept["restorewallet"] == len(holds("w")) > kept["createwallet"], kept

    restore = stops.count(lambda: restore_as("counted"))
    clear("counted")
    backup_there = stops.count(lambda: back_up_into("counted-backup"))
    shutil.rmtree(wallets / "counted-backup")
    copy = "wallet.dat.partial"
    assert restore[number_of(restore, "write", copy) - 1].length < len(whole), "the restore copied in one piece"

    # Each state, as the change before which a restore, or a backup into the directory, was stopped leaves it, and
    # the files that it leaves.
    marker, empty = "wallet.dat.creating", "wallet.dat"
    stopped = {
        "marker": (restore_as, number_of(restore, "create", "wallet.dat"), [marker]),
        "marker and empty file": (restore_as, number_of(restore, "create", copy), [marker, empty]),
        "empty copy": (restore_as, number_of(restore, "write", copy), [marker, empty, copy]),
        "part of the copy": (restore_as, number_of(restore, "write", copy, nth=2), [marker, empty, copy]),
        "whole copy": (restore_as, number_of(restore, "rename", "wallet.dat"), [marker, empty, copy]),
        "renamed": (restore_as, number_of(restore, "remove", marker), [marker, "wallet.dat"]),
        "a backup's copy": (back_up_into, number_of(backup_there, "write", copy, nth=2),
                            [copy, f"{copy}-journal", f"{copy}-record"]),
    }

    def make(state, name):
        """Stops the command of `state` under `name` where the state's stop leaves it; each state is made anew for each
        use, since a copy of what a stop left is no longer what the stopped command made."""
        command, point, left = stopped[state]
        stops.stop_at(point, lambda: command(name))
        stops.start()
        assert sorted(copy_name(file) for file in files_of(name)) == sorted(left), state
        return name

    # What an earlier version, or a marker's removal by hand, leaves of a restore stopped during its copy.
    by_hand = {"copy alone": [copy], "copy and empty file, unmarked": [copy, empty]}

    def make_by_hand(state, name):
        make("part of the copy", name)
        for file in files_of(name):
            if copy_name(file) not in by_hand[state]:
                (wallets / name / file).unlink()
        return name

    failures = []
    for number_of_state, state in enumerate([*stopped, *by_hand]):
        for number, (command, run) in enumerate(commands.items()):
            name = f"stopped{number_of_state}-{number}"
            (make if state in stopped else make_by_hand)(state, name)
            try:
                run(name)
            except RpcError as error:
                failures.append(f"{state}, {command}: refused: {error.message}")
                continue
            if files_of(name) != made[command]:
                failures.append(f"{state}, {command}: leaves {files_of(name)}, not {made[command]}")
            if command == "restorewallet" and holds(name) != holds("w") or len(holds(name)) != kept[command]:
                failures.append(f"{state}, {command}: the wallet made holds {len(holds(name))} descriptors")
            clear(name)

    # A copy that another program holds locked is one that it still writes.
    for number, (command, run) in enumerate(commands.items()):
        name = make("part of the copy", f"locked{number}")
        before = {file: (wallets / name / file).read_bytes() for file in files_of(name)}
        [held] = [file for file in before if copy_name(file) == copy]
        with open(wallets / name / held) as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                run(name)
                failures.append(f"locked copy, {command}: answered with success, leaving {files_of(name)}")
                clear(name)
                continue
            except RpcError as error:
                if str(wallets / name / held) not in error.message:
                    failures.append(f"locked copy, {command}: the refusal names no copy: {error.message}")
        if {file: (wallets / name / file).read_bytes() for file in files_of(name)} != before:
            failures.append(f"locked copy, {command}: leaves {files_of(name)} of {sorted(before)}")
        if name in listed() | set(node.rpc.listwallets()):
            failures.append(f"locked copy, {command}: listed or loaded")
        run(name)
        if files_of(name) != made[command]:
            failures.append(f"locked copy let go, {command}: leaves {files_of(name)}")
        clear(name)

    # A copy whose removal fails is named, and stays marked, so that it is neither listed nor loaded until a later
    # creation removes it.
    make("part of the copy", "counted")
    counted = stops.count(lambda: node.rpc.createwallet("counted"))
    clear("counted")
    removal = number_of(counted, "remove", copy)
    assert removal < number_of(counted, "remove", marker), counted
    make("part of the copy", "unremoved")
    [left] = [file for file in files_of("unremoved") if copy_name(file) == copy]
    fail = stops.current / "fail"
    fail.write_text(f"{len(stops.changes()) + removal}\n")
    try:
        with pytest.raises(RpcError) as refusal:
            node.rpc.createwallet("unremoved")
    finally:
        fail.unlink()
    if str(wallets / "unremoved" / left) not in refusal.value.message:
        failures.append(f"a copy left: the refusal names no copy: {refusal.value.message}")
    if files_of("unremoved") != sorted([marker, left]):
        failures.append(f"a copy left: leaves {files_of('unremoved')}")
    if "unremoved" in listed():
        failures.append("a copy left: listed")
    try:
        node.rpc.loadwallet("unremoved")
        failures.append("a copy left: loads")
    except RpcError:
        pass
    node.rpc.createwallet("unremoved")
    if files_of("unremoved") != made["createwallet"]:
        failures.append(f"a copy left, created again: leaves {files_of('unremoved')}")
    assert not failures, "\n".join(failures)


def test_a_migration_whose_rollback_cannot_remove_the_migrated_file_says_so_and_the_next_migration_puts_it_right(
        cluster, tmp_path):
    """A migration that fails at its first, a middle or its last change, with the rollback's removal of the migrated
    wallet's own file failed or not: the answer says what the name holds, nothing that stays of the migration is
    listed or loaded as a wallet, and the next migration of the name puts the old wallet back from its copy and
    migrates it, holding every key and script that a migration that never failed gives its wallets."""
    remakes = Remakes(cluster, tmp_path)
    failures = []
    rows = 0
    kept_rows = []

    def check(command, name, point, told, kept_file):
        row = f"{command}, change {point}{', the removal of the migrated file failed' if kept_file else ''}"
        if told is None:
            return f"{row}: answered with success"
        if kept_file and "Unable to cleanup failed migration" in told:
            kept_rows.append(row)
        own_file = remakes.wallets / name / "wallet.dat"
        listed = remakes.creations.listed()
        for made in remakes.made(command, name):
            if wrong := in_the_way(remakes.node, remakes.wallets / made, listed, told):
                return f"{row}: {wrong}"
        if "Unable to cleanup failed migration" in told:
            if str(own_file) not in told or "holds no wallet" not in told:
                return f"{row}: the answer does not say what {own_file} holds: {told}"
            if wrong := in_the_way(remakes.node, remakes.wallets / name, listed, told):
                return f"{row}: {wrong}"
            try:
                remakes.node.rpc.loadwallet(name)
            except RpcError as refusal:
                if "Ask for the migration again" not in refusal.message:
                    return f"{row}: the load of the name names no migration to ask again: {refusal.message}"
        else:
            # The old wallet is back, as the answer has it.
            if not own_file.exists() or own_file.read_bytes().startswith(b"SQLite format 3"):
                return f"{row}: answered ({told}) as if the old wallet was back, and it is not"
            try:
                remakes.node.rpc.loadwallet(name)
                return f"{row}: the old wallet put back loads as a descriptor wallet"
            except RpcError:
                pass
        again = remakes.run(command, name)
        if again is not None:
            return f"{row}: the next migration of the name is refused: {again}"
        if (held := remakes.held(command, name)) != reference:
            return f"{row}: the wallets migrated again hold {held}, not {reference}"
        return None

    for command in ("migrate, keys only", "migrate, with watch-only parts"):
        counted = f"counted-{len(command)}"
        remakes.prepare(command, counted)
        changes = remakes.creations.stops.count(lambda: remakes.run(command, counted))
        reference = remakes.held(command, counted)
        remakes.clear(command, counted)
        for where, tried in {"first": range(1, len(changes) + 1), "middle": range(len(changes) // 2, len(changes) + 1),
                             "last": range(len(changes), 0, -1)}.items():
            once = twice = False
            for point in tried:
                name = f"m-{where}-{point}"
                told, made = remakes.run_failing(command, name, [point])
                if told is None:
                    remakes.clear(command, name)
                    continue
                if not once:
                    once = True
                    rows += 1
                    failures += [wrong] if (wrong := check(command, name, point, told, False)) else []
                own_file = str(remakes.wallets / name / "wallet.dat")
                removal = next((number for number, change in enumerate(made, 1)
                                if number > point and change.kind == "remove" and change.path == own_file), None)
                remakes.clear(command, name)
                if removal is None:
                    continue
                # A name of its own makes the same changes as the call above.
                again = f"{name}-kept"
                told, _ = remakes.run_failing(command, again, [point, removal])
                rows += 1
                failures += [wrong] if (wrong := check(command, again, point, told, True)) else []
                remakes.clear(command, again)
                twice = True
                break
            assert once and twice, f"{command}: no failure at the {where} change that the rollback follows"
        assert any(row.startswith(command) for row in kept_rows), f"{command}: no rollback left the migrated file"
    assert rows, "no row ran"
    assert not failures, "\n".join(failures)


def renamed_over_at(directory, number, create, theirs, place):
    """Runs `create` with the change `number` of the count in `directory` held while the file `theirs` is renamed over
    `place`, and then failed: what `create` returned, or nothing where it ended before that change."""
    told = []
    hold, held, fail = (directory / name for name in ("hold", "held", "fail"))
    held.unlink(missing_ok=True)
    fail.write_text(f"{number}\n")
    hold.write_text(f"{number}\n")
    creating = threading.Thread(target=lambda: told.append(create()))
    try:
        creating.start()
        wait_until(lambda: held.exists() or not creating.is_alive(), "the creation's change to be held")
        if held.exists():
            os.replace(theirs, place)
    finally:
        hold.unlink()
        creating.join()
        fail.unlink()
    return told[0] if len(logged_lines(directory / "writes")) >= number else None


def wrong_with_the_kept_file(told, file):
    """What the answer `told` of a creation that failed says wrongly of `file`, the user's wallet that it found in the
    place of its own file; None where it names it as another's, kept."""
    if str(file) not in told or not ("is not the file that the creation made there" in told or
                                     "which the creation did not make" in told):
        return f"the answer does not name the user's file as another's: {told}"
    if "holds no wallet" in told or "removes it" in told:
        return f"the answer says what is not so of the user's file: {told}"
    return None


def renamed_points(changes):
    """The points at which the user's wallet is renamed over the file of a creation of `changes`: from the making of
    that file on, each sync and each change of a whole file, and those that the write stops choose."""
    made = next(number for number, change in enumerate(changes, 1)
                if (change.kind, os.path.basename(change.path)) == ("create", "wallet.dat"))
    syncs = {number for number, change in enumerate(changes, 1) if change.kind == "sync"}
    whole = {number for number, change in enumerate(changes, 1) if change.kind in WHOLE_CHANGES}
    return sorted(point for point in set(chosen(len(changes))) | syncs | whole if point >= made)


@pytest.mark.parametrize("kind", CREATED_KINDS)
def test_a_creation_whose_file_the_users_wallet_took_the_place_of_keeps_it_and_says_so(cluster, tmp_path, kind):
    """At its changes from the making of its data file on, a creation is held while the user renames a wallet of their
    own over that file, and then fails there. Its clean-up cannot remove a file that is not its own: the answer names
    it, says that it is not the creation's and was kept, and neither that it holds no wallet nor that a later creation
    removes it; `listwalletdir` lists it under the name, its bytes are the user's, and it loads with the user's keys.
    A failure that the creation goes on past, which it answers with success, is counted apart, and is one only once
    the creation has sealed its file."""
    creations = Creations(cluster, tmp_path, "plain")
    creations.arguments = CREATED_KINDS[kind][0]
    node = creations.node
    address = node.create_wallet("mine").getnewaddress()
    node.rpc.unloadwallet("mine")
    mine = creations.wallets / "mine" / "wallet.dat"
    changes = creations.count()
    points = renamed_points(changes)
    # The last change before the marker goes, the sync of its record that the creation sealed its file: a success is
    # true only of a rename after it, over the wallet that the creation finished.
    marker = [number for number, change in enumerate(changes, 1) if change.path.endswith("wallet.dat.creating")]
    sealed = marker[-2]
    failures = []
    went_on = 0
    for point in points:
        name = f"w{point}"
        theirs = tmp_path / "theirs.dat"
        shutil.copyfile(mine, theirs)
        held = theirs.read_bytes()
        file = creations.wallets / name / "wallet.dat"
        told = renamed_over_at(creations.stops.current, len(creations.stops.changes()) + point,
                               lambda: creations.create(name), theirs, file)
        row = f"change {point} of {len(changes)} {changes[point - 1]}"
        if told is None:
            went_on += 1
            if point <= sealed:
                failures.append(f"{row}: answered with success, the user's wallet standing in the place of its file")
        elif wrong := wrong_with_the_kept_file(told, file):
            failures.append(f"{row}: {wrong}")
        elif name not in creations.listed():
            failures.append(f"{row}: the user's wallet is not listed: {sorted(p.name for p in file.parent.iterdir())}")
        elif file.read_bytes() != held:
            failures.append(f"{row}: the user's file was written to")
        else:
            try:
                if not node.wallet(node.rpc.loadwallet(name)["name"]).getaddressinfo(address)["ismine"]:
                    failures.append(f"{row}: the wallet loaded is not the user's")
            except RpcError as refusal:
                failures.append(f"{row}: the user's wallet does not load: {refusal.message}")
        creations.clear(name)
    summary = f"{kind}: {len(changes)} changes, {len(points)} held and failed, {went_on} answered with success"
    print(summary)
    assert not failures, "\n".join([summary, *failures])


@pytest.mark.parametrize("command", ["create", "createfromdump"])
def test_a_creation_of_the_wallet_tool_whose_file_the_users_wallet_took_the_place_of_keeps_it_and_says_so(
        cluster, tmp_path, command):
    """The tool's creations go through the same end as the node's: held at their changes while the user's wallet is
    renamed over the file, and failed there, they keep it and say so; the node then lists it and loads it with the
    user's keys."""
    def users_wallet(node):
        address = node.create_wallet("mine").getnewaddress()
        node.rpc.unloadwallet("mine")
        return address

    node, tool, address, _ = counted_tool_creations(cluster, tmp_path, command, users_wallet)
    wallets = node.chain_dir / "wallets"
    changes = logged_changes(tool.directory / f"run{tool.runs}" / "writes")
    mine = wallets / "mine" / "wallet.dat"
    held = mine.read_bytes()
    failures = []
    kept = []
    for point in renamed_points(changes):
        name = f"t{point}"
        theirs = tmp_path / "theirs.dat"
        theirs.write_bytes(held)
        file = wallets / name / "wallet.dat"
        tool.runs += 1
        directory = tool.directory / f"run{tool.runs}"
        directory.mkdir(parents=True)
        result = renamed_over_at(directory, point, lambda: programs.run(
            "quorvane-wallet", f"-datadir={node.datadir}", "-regtest", f"-wallet={name}", *tool.arguments,
            env={**os.environ, WALLET_FILES: str(directory)}), theirs, file)
        row = f"change {point} of {len(changes)} {changes[point - 1]}"
        if result is None or result.returncode == 0:
            continue
        if wrong := wrong_with_the_kept_file(result.stderr, file):
            failures.append(f"{row}: {wrong}")
        elif file.read_bytes() != held:
            failures.append(f"{row}: the user's file was written to")
        else:
            kept.append((row, name))
    node.start()
    listed = {entry["name"] for entry in node.rpc.listwalletdir()["wallets"]}
    for row, name in kept:
        if name not in listed:
            failures.append(f"{row}: the user's wallet is not listed")
            continue
        try:
            if not node.wallet(node.rpc.loadwallet(name)["name"]).getaddressinfo(address)["ismine"]:
                failures.append(f"{row}: the wallet loaded is not the user's")
            node.rpc.unloadwallet(name)
        except RpcError as refusal:
            failures.append(f"{row}: the user's wallet does not load: {refusal.message}")
    assert kept and not failures, "\n".join([f"{command}: {len(kept)} kept", *failures])


def test_a_migration_whose_extra_wallets_file_the_users_wallet_took_the_place_of_keeps_it_and_says_so(cluster,
                                                                                                     tmp_path):
    """The wallets that a migration makes beside the old one go through the same end as a creation: held at its
    changes from the making of the watch-only wallet's file on while the user's wallet is renamed over that file, and
    failed there, the migration keeps the user's file and says so; `listwalletdir` lists it, and it loads with the
    user's keys."""
    remakes = Remakes(cluster, tmp_path)
    node = remakes.node
    command = "migrate, with watch-only parts"
    address = node.create_wallet("mine").getnewaddress()
    node.rpc.unloadwallet("mine")
    mine = remakes.wallets / "mine" / "wallet.dat"
    remakes.prepare(command, "counted")
    stops = remakes.creations.stops
    changes = stops.count(lambda: remakes.run(command, "counted"))
    remakes.clear(command, "counted")
    extra = str(remakes.wallets / "counted_watchonly" / "wallet.dat")
    made = next(number for number, change in enumerate(changes, 1) if (change.kind, change.path) == ("create", extra))
    points = [point for point in renamed_points(changes) if point >= made]
    failures = []
    kept = 0
    for point in points:
        name = f"m{point}"
        remakes.prepare(command, name)
        theirs = tmp_path / "theirs.dat"
        shutil.copyfile(mine, theirs)
        held = theirs.read_bytes()
        file = remakes.wallets / f"{name}_watchonly" / "wallet.dat"
        told = renamed_over_at(stops.current, len(stops.changes()) + point, lambda: remakes.run(command, name), theirs,
                               file)
        row = f"change {point} of {len(changes)} {changes[point - 1]}"
        if told is not None and str(file) in told:
            kept += 1
            if wrong := wrong_with_the_kept_file(told, file):
                failures.append(f"{row}: {wrong}")
            elif f"{name}_watchonly" not in remakes.creations.listed():
                failures.append(f"{row}: the user's wallet is not listed")
            elif file.read_bytes() != held:
                failures.append(f"{row}: the user's file was written to")
            else:
                try:
                    wallet = node.wallet(node.rpc.loadwallet(f"{name}_watchonly")["name"])
                    if not wallet.getaddressinfo(address)["ismine"]:
                        failures.append(f"{row}: the wallet loaded is not the user's")
                except RpcError as refusal:
                    failures.append(f"{row}: the user's wallet does not load: {refusal.message}")
        remakes.clear(command, name)
        shutil.rmtree(remakes.wallets / name, ignore_errors=True)
    summary = f"{len(changes)} changes, {len(points)} held and failed, {kept} answered naming the user's file"
    print(summary)
    assert kept and not failures, "\n".join([summary, *failures])
