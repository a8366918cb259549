"""A creation, a restore and a backup remove or write over only what a step of their own made, known by the file's
identity as the step recorded it, never by its name: whatever else stands in the place of a wallet that a stopped
creation or restore marked (the user's own wallet or backup, the command's own input, a link, a file that cannot be
opened for writing, a copy left by a stopped step, what an earlier version's mark leaves) stays byte for byte, and
the command refuses, naming it and the way out. Each row hashes every file before and after."""

import contextlib
import ctypes
import hashlib
import os
import re
import shutil
import struct
import subprocess

import pytest
from harness import programs
from harness.rpc import RpcError
from harness.write_stops import STOPPED, WALLET_FILES, WriteStops, logged_changes
from test_random_wallet_files import holds_a_whole_wallet
from test_wallet_backup import copy_name, number_of
from test_wallet_lifecycle import one_key_records
from test_wallet_tool import old_wallet_file

MARKER = "wallet.dat.creating"
PASSPHRASE = "a passphrase of the user's"

# Each creation that marks the wallet that it makes: the options of `createwallet`, or the command of the wallet tool.
CREATIONS = {
    "createwallet": {},
    "createwallet of a blank wallet": {"blank": True},
    "createwallet of an encrypted wallet": {"passphrase": PASSPHRASE},
    "createwallet of a watch-only wallet": {"disable_private_keys": True},
    "the tool's create": ("create",),
    "the tool's createfromdump": ("createfromdump",),
}


class ToolRefused(Exception):
    """A run of the wallet tool that failed, with what it wrote to its error stream."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def after_the_last_commit(changes):
    """The number of the first change to the mark that comes after the creation's last commit to the wallet's file and
    its journal, and before the mark's removal: the record that the file is written whole, or, where a creation
    records none, the removal itself."""
    numbered = list(enumerate(changes, 1))
    removal = next(number for number, change in numbered if (change.kind, copy_name(change.path)) == ("remove", MARKER))
    last = max(number for number, change in numbered[:removal]
               if copy_name(change.path) in ("wallet.dat", "wallet.dat-journal"))
    return next(number for number, change in numbered[last:] if copy_name(change.path) == MARKER)


def hashes(*directories):
    """Every file under the directories, links as links, each with the hash of its bytes or the place it leads to."""
    found = {}
    for directory in directories:
        for path in sorted(directory.rglob("*")):
            if path.is_symlink():
                found[str(path)] = "link to " + str(path.readlink())
            elif path.is_file():
                found[str(path)] = hashlib.sha256(path.read_bytes()).hexdigest()
    return found


@contextlib.contextmanager
def running(path):
    """Runs the program at `path` while the block runs: no process, not even the superuser's, may open a program that
    runs for writing, as no process may open a read-only file or another user's that it may not write to."""
    with subprocess.Popen([str(path), "60"]) as program:
        try:
            yield
        finally:
            program.kill()


class Place:
    """A node whose wallet changes are numbered, the backup of a wallet of its own, and the steps that a row stops."""

    def __init__(self, cluster, tmp_path):
        self.node = cluster.add_node()
        self.stops = WriteStops(self.node, tmp_path / "writes")
        self.stops.start()
        self.runs = 0
        self.wallets = self.node.chain_dir / "wallets"
        self.out = tmp_path / "out"
        self.out.mkdir()
        self.node.create_wallet("source", load_on_startup=True)
        self.backup = self.out / "backup.dat"
        self.node.wallet("source").backupwallet(str(self.backup))

    def stop(self, command, counted, kind, file, nth=1):
        """Runs `command` once whole on the name "counted-<n>", then again stopped before the change of `kind` to
        `file` (as `copy_name` names it) that the whole run made, and starts the node again."""
        changes = self.stops.count(lambda: command(counted))
        self.stops.stop_at(number_of(changes, kind, file, nth), lambda: command("c"))
        self.stops.start()

    def create(self, name):
        self.node.rpc.createwallet(name)

    def restore(self, name):
        self.node.rpc.restorewallet(name, str(self.backup))

    def stopped_creation(self, kind="sync", file="wallet.dat"):
        """What a creation of "c" stopped before the change of `kind` to `file` leaves: by default the marker, a file
        that holds only its database's first page, and the journal."""
        self.stop(self.create, "counted-creation", kind, file)
        return self.wallets / "c"

    def stopped_restore(self):
        """What a restore of "c" stopped after its copy took the wallet file's name leaves: the marker and the whole
        copy."""
        self.stop(self.restore, "counted-restore", "remove", MARKER)
        return self.wallets / "c"

    def stopped_restore_copy(self, kind="write"):
        """What a restore of "c" stopped before the change of `kind` to its copy leaves: the marker, the empty file
        that the copy is to take the name of, and the copy, named by its own identity. Its path."""
        self.stop(self.restore, "counted-restore", kind, "wallet.dat.partial")
        [copy] = [path for path in (self.wallets / "c").iterdir() if copy_name(path) == "wallet.dat.partial"]
        return copy

    def tool(self, name, command, stop=None):
        """Runs the wallet tool's `command` ("create" or "createfromdump", from the dump of "source") for `name`, its
        changes numbered, and ended before the change `stop` where given: the run and the changes that it made."""
        self.runs += 1
        directory = self.out.parent / "tool writes" / f"run{self.runs}"
        directory.mkdir(parents=True)
        if stop:
            (directory / "stop").write_text(f"{stop}\n")
        arguments = (f"-dumpfile={self.dump()}", "createfromdump") if command == "createfromdump" else (command,)
        result = programs.run("quorvane-wallet", f"-datadir={self.node.datadir}", "-regtest", f"-wallet={name}",
                              *arguments, env={**os.environ, WALLET_FILES: str(directory)})
        return result, logged_changes(directory / "writes")

    def dump(self):
        """The dump of "source", which the wallet tool reads while the wallet is unloaded."""
        dump = self.out / "source.dump"
        if not dump.exists():
            self.node.rpc.unloadwallet("source")
            result = programs.run("quorvane-wallet", f"-datadir={self.node.datadir}", "-regtest", "-wallet=source",
                                  f"-dumpfile={dump}", "dump")
            assert result.returncode == 0, result.stderr
            self.node.rpc.loadwallet("source")
        return dump

    def creation(self, name, creation):
        """Makes the wallet `name` as `creation` of `CREATIONS` makes it."""
        how = CREATIONS[creation]
        if isinstance(how, dict):
            self.node.rpc.createwallet(name, **how)
            return
        result, _ = self.tool(name, *how)
        if result.returncode != 0:
            raise ToolRefused(result.stderr)

    def stopped_after_the_last_commit(self, creation):
        """What `creation` of "c" stopped after its last commit, and before the mark recorded the file as written
        whole, leaves: the mark, and the whole wallet in the file that the creation made. The wallet's directory."""
        how = CREATIONS[creation]
        if isinstance(how, dict):
            changes = self.stops.count(lambda: self.creation("counted", creation))
            self.stops.stop_at(after_the_last_commit(changes), lambda: self.creation("c", creation))
            self.stops.start()
        else:
            counted, changes = self.tool("counted", *how)
            assert counted.returncode == 0, counted.stderr
            stopped, made = self.tool("c", *how, stop=after_the_last_commit(changes))
            assert stopped.returncode == STOPPED, stopped.stderr
            assert len(made) == after_the_last_commit(changes)
        directory = self.wallets / "c"
        assert (directory / MARKER).exists() and holds_a_whole_wallet(directory / "wallet.dat")
        return directory

    def other_backup(self):
        """A backup of the user's that holds what the wallet holds later: its bytes are another wallet's than those
        of `backup`, though it is of the same wallet."""
        other = self.out / "later.dat"
        self.node.wallet("source").getnewaddress()
        self.node.wallet("source").backupwallet(str(other))
        return other


def descriptors(wallet):
    return sorted(entry["desc"] for entry in wallet.listdescriptors()["descriptors"])


def refused(call):
    with pytest.raises((RpcError, ToolRefused)) as refusal:
        call()
    return refusal.value.message


def user_backup_in_place(place):
    """The user's backup, written over the file that a stopped creation left, as a copy in place writes it."""
    directory = place.stopped_creation()
    shutil.copyfile(place.backup, directory / "wallet.dat")
    return directory, [directory / "wallet.dat"]


def user_backup_renamed_in(place):
    """The user's backup, given the name of the file that a stopped creation left, as an earlier backup did."""
    directory = place.stopped_creation()
    shutil.copyfile(place.backup, place.out / "moved.dat")
    (place.out / "moved.dat").rename(directory / "wallet.dat")
    return directory, [directory / "wallet.dat"]


def user_backup_in_place_of_a_restores_copy(place):
    """The user's later backup copied over the copy that a stopped restore was writing, as `cp` writes it: the file
    keeps the identity that names the copy."""
    copy = place.stopped_restore_copy()
    shutil.copyfile(place.other_backup(), copy)
    return copy.parent, [copy]


def backup_over_a_whole_unrecorded_file(creation):
    """The user's backup copied over the whole wallet that `creation`, stopped after its last commit, left: the file
    keeps its identity, but not the stamp that the creation recorded."""

    def make(place):
        directory = place.stopped_after_the_last_commit(creation)
        shutil.copyfile(place.backup, directory / "wallet.dat")
        return directory, [directory / "wallet.dat"]

    return make


def mark_of_an_earlier_version_beside_a_whole_unrecorded_file(records, creation="createwallet"):
    """The whole wallet that `creation` stopped after its last commit left, beside the mark as an earlier version
    wrote it: empty, or, with `records`, recording the files but not the stamp of the database."""

    def make(place):
        directory = place.stopped_after_the_last_commit(creation)
        mark = directory / MARKER
        # Written in place, so that the mark keeps the identity that its first line records.
        with open(mark, "r+b") as written:
            lines = written.read().decode().splitlines(keepends=True) if records else []
            written.seek(0)
            written.truncate()
            written.write("".join(re.sub(r":s[0-9a-f]+$", "", line.rstrip("\n")) + "\n" for line in lines).encode())
        return directory, [directory / "wallet.dat"]

    return make


def stopped_creations_file_written_to_since(by, stopped=None, creation="createwallet"):
    """The whole wallet that `creation` stopped after its last commit left (or another step that `stopped` stops),
    loaded since under another name and given a new address (or, where the wallet has no keys to give one, a label),
    `by` a link to its file or as a copy that is then put back over it in place and is the only one left: the file
    bears the stamp that the step recorded, but holds more than the step wrote."""

    def make(place):
        directory = stopped(place) if stopped else place.stopped_after_the_last_commit(creation)
        other = place.wallets / "v"
        other.mkdir()
        if by == "link":
            (other / "wallet.dat").symlink_to(directory / "wallet.dat")
        else:
            shutil.copyfile(directory / "wallet.dat", other / "wallet.dat")
        place.node.rpc.loadwallet("v")
        if creation in ("createwallet of a blank wallet", "createwallet of a watch-only wallet"):
            place.node.wallet("v").setlabel(place.node.wallet("source").getnewaddress(), "the user's")
        else:
            place.node.wallet("v").getnewaddress()
        place.node.rpc.unloadwallet("v")
        if by == "copy":
            shutil.copyfile(other / "wallet.dat", directory / "wallet.dat")
            shutil.rmtree(other)
        return directory, [directory / "wallet.dat"]

    return make


def old_wallet_in_place(place):
    directory = place.stopped_creation()
    _, records = one_key_records(place.node, 7)
    (directory / "wallet.dat").write_bytes(old_wallet_file(records))
    return directory, [directory / "wallet.dat"]


def link_in_the_journals_place(place):
    directory = place.stopped_creation()
    (directory / "wallet.dat-journal").unlink(missing_ok=True)
    (place.out / "notes.txt").write_bytes(b"the user's notes")
    (directory / "wallet.dat-journal").symlink_to(place.out / "notes.txt")
    return directory, [directory / "wallet.dat-journal", place.out / "notes.txt"]


def earlier_versions_mark_beside_a_whole_wallet(place):
    """An earlier version's mark held no record: beside it, a whole wallet cannot be shown to be a step's own."""
    directory = place.wallets / "c"
    directory.mkdir()
    (directory / MARKER).write_bytes(b"")
    shutil.copyfile(place.backup, directory / "wallet.dat")
    return directory, [directory / "wallet.dat"]


def unwritable_leftover(name):
    """A file beside a stopped creation's marker that the node cannot open for writing: a program, which then runs."""

    def make(place):
        directory = place.stopped_creation()
        shutil.copyfile(shutil.which("sleep"), directory / name)
        (directory / name).chmod(0o755)
        return directory, [directory / name]

    return make


def restores_copy_written_to_since(place):
    """The whole copy of a restore stopped before its sync, loaded since as the wallet "v" through a link and given a
    new address: it bears the stamp that the restore recorded, but holds more than the restore wrote."""
    copy = place.stopped_restore_copy("sync")
    (place.wallets / "v").mkdir()
    (place.wallets / "v" / "wallet.dat").symlink_to(copy)
    place.node.rpc.loadwallet("v")
    place.node.wallet("v").getnewaddress()
    place.node.rpc.unloadwallet("v")
    return copy.parent, [copy]


def link_in_place_of_a_creations_file(place, creation=None):
    """A link to a copy of the user's backup, put in place of the file of a stopped creation, beside its mark and the
    journal that it left: the journal, which the mark does not record, is kept with the link. With `creation`, the
    creation of `CREATIONS` was stopped after its last commit, and left no journal."""
    directory = place.stopped_after_the_last_commit(creation) if creation else place.stopped_creation()
    shutil.copyfile(place.backup, place.out / "linked.dat")
    (directory / "wallet.dat").unlink()
    (directory / "wallet.dat").symlink_to(place.out / "linked.dat")
    journal = [directory / "wallet.dat-journal"] if (directory / "wallet.dat-journal").exists() else []
    return directory, [directory / "wallet.dat", *journal, place.out / "linked.dat"]


def link_in_place_of_a_restores_copy(place):
    """A link to a copy of the user's backup, put in place of the copy of a restore stopped before it wrote to it."""
    copy = place.stopped_restore_copy()
    shutil.copyfile(place.backup, place.out / "linked.dat")
    copy.unlink()
    copy.symlink_to(place.out / "linked.dat")
    return copy.parent, [copy, place.out / "linked.dat"]


def link_in_place_of_the_wallets_directory(place):
    """The wallet's directory, a link that the user made to a place that does not exist."""
    (place.wallets / "c").symlink_to(place.out / "missing")
    return place.wallets, [place.wallets / "c"]


def link_in_place_of_the_wallets_directory_to_a_wallet(place):
    """The wallet's directory, a link that the user made to a directory of theirs that holds a wallet. The dump that
    the tool's createfromdump reads is made first, so that the command changes nothing of "source"."""
    place.dump()
    (place.out / "users").mkdir()
    shutil.copyfile(place.backup, place.out / "users" / "wallet.dat")
    (place.wallets / "c").symlink_to(place.out / "users")
    return place.wallets, [place.wallets / "c", place.out / "users" / "wallet.dat"]


# Each row: the state, the command given it, the words that its refusal must hold, whether the file of the state runs
# as a program while the command is given, and, where any, the files of the wallet's directory that go all the same:
# a mark beside a link marks nothing of what the link leads to.
ROWS = {
    "restore of its own input, a stopped restore's copy": (
        lambda place: (place.stopped_restore(), [place.wallets / "c" / "wallet.dat"]),
        lambda place: place.node.rpc.restorewallet("c", str(place.wallets / "c" / "wallet.dat")),
        ["wallet.dat", "is the backup file that this restore was given", "move it away"], False),
    "backup into a place that a stopped creation marked": (
        lambda place: (place.stopped_creation("create", "wallet.dat"), []),
        lambda place: place.node.wallet("source").backupwallet(str(place.wallets / "c" / "wallet.dat")),
        ["a creation or a restore of a wallet that did not finish marks", "back up to another place"], False),
    "creation beside the user's backup copied over a stopped creation's file": (
        user_backup_in_place, lambda place: place.create("c"),
        ["wallet.dat", "the file that the creation made there", "a wallet copied over it in place", "move it away"],
        False),
    "creation beside the user's backup copied over the whole file of a creation stopped after its last commit": (
        backup_over_a_whole_unrecorded_file("createwallet"), lambda place: place.create("c"),
        ["wallet.dat", "the file that the creation made there", "a wallet copied over it in place", "move it away"],
        False),
    "restore beside the user's backup copied over the whole file of a createfromdump stopped after its last commit": (
        backup_over_a_whole_unrecorded_file("the tool's createfromdump"), lambda place: place.restore("c"),
        ["wallet.dat", "the file that the creation made there", "a wallet copied over it in place", "move it away"],
        False),
    **{f"creation beside the whole file of a creation stopped after its last commit, written to since {how}": (
        stopped_creations_file_written_to_since(by), lambda place: place.create("c"),
        ["wallet.dat", "the file that the creation made there", "written to since its last commit", "move it away"],
        False) for by, how in (("link", "through a link"), ("copy", "as a copy"))},
    "creation beside an earlier version's mark and the whole file of a creation stopped after its last commit": (
        mark_of_an_earlier_version_beside_a_whole_unrecorded_file(records=False), lambda place: place.create("c"),
        ["wallet.dat", "which an earlier version wrote, records nothing", "move it away"], False),
    "creation beside a mark that records no stamp and the whole file of a creation stopped after its last commit": (
        mark_of_an_earlier_version_beside_a_whole_unrecorded_file(records=True), lambda place: place.create("c"),
        ["wallet.dat", "the file that the creation or the restore made there", "did not finish writing it",
         "move it away"], False),
    "restore beside the user's backup copied over a stopped restore's copy": (
        user_backup_in_place_of_a_restores_copy, lambda place: place.restore("c"),
        ["wallet.dat.", ".partial", "holds a whole wallet", "move it away"], False),
    "creation beside the user's backup copied over a stopped restore's copy": (
        user_backup_in_place_of_a_restores_copy, lambda place: place.create("c"),
        ["wallet.dat.", ".partial", "holds a whole wallet", "move it away"], False),
    **{f"restore beside the whole file of a stopped restore, written to since {how}": (
        stopped_creations_file_written_to_since(by, Place.stopped_restore), lambda place: place.restore("c"),
        ["wallet.dat", "not the file that the creation or the restore made there, or was written to since",
         "move it away"], False) for by, how in (("link", "through a link"), ("copy", "as a copy"))},
    "restore beside a stopped restore's whole copy, written to since through a link": (
        restores_copy_written_to_since, lambda place: place.restore("c"),
        ["wallet.dat.", ".partial", "holds a whole wallet", "move it away"], False),
    "restore beside a link in a stopped creation's file's place": (
        link_in_place_of_a_creations_file, lambda place: place.restore("c"),
        ["Failed to restore wallet. Database file exists in", "wallet.dat", "is a link to", "move it away"], False,
        [MARKER]),
    "restore beside a link in a stopped restore's copy's place": (
        link_in_place_of_a_restores_copy, lambda place: place.restore("c"),
        ["wallet.dat.", ".partial", "not the file that the backup or the restore recorded there", "move it away"],
        False),
    "restore into the wallet's directory, a link to a missing place": (
        link_in_place_of_the_wallets_directory, lambda place: place.restore("c"),
        ["Invalid -wallet path 'c'", "is a link to", "move it away"], False),
    "restore into the wallet's directory, a link to a directory that holds the user's wallet": (
        link_in_place_of_the_wallets_directory_to_a_wallet, lambda place: place.restore("c"),
        ["Failed to restore wallet. Database file exists in", "is a link to", "move it away"], False),
    **{f"{creation} into the wallet's directory, a link to a directory that holds the user's wallet": (
        link_in_place_of_the_wallets_directory_to_a_wallet,
        lambda place, creation=creation: place.creation("c", creation),
        ["Database already exists.", "is a link to", "move it away"], False) for creation in CREATIONS},
    "restore beside the user's backup renamed over a stopped creation's file": (
        user_backup_renamed_in, lambda place: place.restore("c"), ["wallet.dat", "move it away"], False),
    "creation beside an old-format wallet copied in": (
        old_wallet_in_place, lambda place: place.create("c"), ["wallet.dat", "move it away"], False),
    "migration of an old-format wallet copied in": (
        old_wallet_in_place, lambda place: place.node.rpc.migratewallet("c"), ["wallet.dat", "move it away"], False),
    "creation beside a link in the journal's place": (
        link_in_the_journals_place, lambda place: place.create("c"), ["wallet.dat-journal", "link"], False),
    "creation beside an earlier version's mark and a whole wallet": (
        earlier_versions_mark_beside_a_whole_wallet, lambda place: place.create("c"), ["wallet.dat", "move it away"],
        False),
    "restore beside an earlier version's mark and a whole wallet": (
        earlier_versions_mark_beside_a_whole_wallet, lambda place: place.restore("c"), ["wallet.dat", "move it away"],
        False),
    "creation beside a file in the wallet file's place that cannot be opened for writing": (
        unwritable_leftover("wallet.dat"), lambda place: place.create("c"), ["wallet.dat", "move it away"], True),
    "creation beside a copy's name that cannot be opened for writing": (
        unwritable_leftover("wallet.dat.0123456789abcdef.partial"), lambda place: place.create("c"),
        ["wallet.dat.0123456789abcdef.partial", "move it away"], True),
    # Each kind of creation, asked again beside what stands in the place of the whole file that a creation of the
    # same kind, stopped after its last commit, left. A link there is the user's and leads to the wallet of the name,
    # which the creation refuses to make again, as beside any wallet; the mark, which marks nothing of it, goes.
    **{f"{creation} beside {state}": (make(creation), lambda place, creation=creation: place.creation("c", creation),
                                      words, False, *goes)
       for creation in CREATIONS
       for state, make, words, *goes in (
           ("a link to the user's wallet in the place of the whole file of the same creation stopped after its last "
            "commit", lambda creation: lambda place: link_in_place_of_a_creations_file(place, creation),
            ["Failed to create database path", "Database already exists.", "is a link to", "move it away"], [MARKER]),
           ("the user's wallet copied over the whole file of the same creation stopped after its last commit",
            backup_over_a_whole_unrecorded_file,
            ["wallet.dat", "the file that the creation made there", "a wallet copied over it in place",
             "move it away"]),
           *((f"the whole file of the same creation stopped after its last commit, written to since {how}",
              lambda creation, by=by: stopped_creations_file_written_to_since(by, creation=creation),
              ["wallet.dat", "the file that the creation made there", "written to since its last commit",
               "move it away"]) for by, how in (("link", "through a link"), ("copy", "as a copy"))),
           ("an earlier version's mark and the whole file of the same creation stopped after its last commit",
            lambda creation: mark_of_an_earlier_version_beside_a_whole_unrecorded_file(False, creation),
            ["wallet.dat", "which an earlier version wrote, records nothing", "move it away"]),
           ("a mark that records no stamp and the whole file of the same creation stopped after its last commit",
            lambda creation: mark_of_an_earlier_version_beside_a_whole_unrecorded_file(True, creation),
            ["wallet.dat", "the file that the creation or the restore made there", "did not finish writing it",
             "move it away"]))
       if creation != "createwallet" or "a link" in state},
}


@pytest.mark.parametrize("row", ROWS)
def test_what_stands_in_the_place_of_a_stopped_step_stays_and_the_command_names_it(cluster, tmp_path, row):
    make, command, words, busy, *goes = ROWS[row]
    place = Place(cluster, tmp_path)
    directory, stays = make(place)
    before = hashes(place.wallets, place.out)
    with running(stays[0]) if busy else contextlib.nullcontext():
        message = refused(lambda: command(place))
        missing = [word for word in words if word not in message]
        assert not missing, f"{missing} not in: {message}"
        assert "still copying" not in message, message
        after = hashes(place.wallets, place.out)
    # What stood stays as it was, and what the command made, if anything, is gone again.
    gone = {str(directory / name) for name in goes[0]} if goes else set()
    assert {path: after.get(path) for path in before} == {path: None if path in gone else made
                                                           for path, made in before.items()}
    assert sorted(set(after) - set(before)) == []
    if busy:
        return
    # The way out that the words name works: what stays is moved away, and the command asked again makes the wallet.
    for path in stays:
        if path.parent == directory:
            path.rename(place.out / f"moved-{path.name}")
    if "backup" not in row and "migration" not in row:
        command(place) if "own input" not in row else place.node.rpc.restorewallet("c", str(place.out / "moved-wallet.dat"))
        if row.startswith("the tool's"):
            place.node.rpc.loadwallet("c")
        assert "c" in place.node.rpc.listwallets()


def stopped_backup(place, kind="write", file="counted.dat.partial", nth=2, name="backup.dat"):
    """What a backup to out/<name> stopped before the change of `kind` to `file` (by default while it writes its copy)
    leaves: the copy, its record and the copy's journal."""
    back_up = lambda name: place.node.wallet("source").backupwallet(str(place.out / name))  # noqa: E731
    # The first backup after a start also stores the wallet's best block; the one counted finds it stored.
    back_up("first.dat")
    changes = place.stops.count(lambda: back_up("counted.dat"))
    place.stops.stop_at(number_of(changes, kind, file, nth), lambda: back_up(name))
    place.stops.start()
    return sorted(path for path in place.out.iterdir() if copy_name(path).startswith(f"{name}.partial"))


def stopped_just_before_the_rename(place):
    """A backup stopped once its copy is whole, just before the copy takes the destination's name."""
    return stopped_backup(place, "rename", "counted.dat", 1)


def renamed_as_another_destinations_copy(place):
    """A stopped backup's copy to another destination, and its journal, that the user renamed by hand as those of a
    backup to out/backup.dat of the same tag: no backup to backup.dat made them."""
    left = stopped_backup(place, name="other.dat")
    renamed = []
    for path in left:
        if not path.name.endswith("-record"):
            renamed.append(path.rename(place.out / path.name.replace("other.dat", "backup.dat", 1)))
    return sorted(renamed)


def copied_in_place_of_the_copy(place):
    """The stopped backup's copy, copied over by hand under its own name: a new file, which the name was not made for."""
    left = stopped_backup(place)
    [copy] = [path for path in left if copy_name(path) == "backup.dat.partial"]
    shutil.copyfile(copy, place.out / "copied")
    (place.out / "copied").rename(copy)
    return [copy]


def users_backup_copied_over_the_copy(place):
    """The user's own backup copied over the stopped backup's copy, as `cp` writes it: the file keeps the identity
    that names the copy, and now holds a whole wallet."""
    left = stopped_backup(place)
    [copy] = [path for path in left if copy_name(path) == "backup.dat.partial"]
    shutil.copyfile(place.backup, copy)
    return [copy]


def the_copy(left):
    [copy] = [path for path in left if copy_name(path) == "backup.dat.partial"]
    return copy


def whole_copy_written_to_since(by):
    """The whole copy of a backup stopped just before its rename, loaded since as the wallet "v" and given a new
    address, `by` a link to it or as a copy that is then put back over it in place and is the only one left: it
    bears the stamp that its record holds, but holds more than the backup wrote."""

    def make(place):
        left = stopped_just_before_the_rename(place)
        copy = the_copy(left)
        other = place.wallets / "v"
        other.mkdir()
        if by == "link":
            (other / "wallet.dat").symlink_to(copy)
        else:
            shutil.copyfile(copy, other / "wallet.dat")
        place.node.rpc.loadwallet("v")
        place.node.wallet("v").getnewaddress()
        place.node.rpc.unloadwallet("v")
        if by == "copy":
            shutil.copyfile(other / "wallet.dat", copy)
            shutil.rmtree(other)
        return left

    return make


def copy_moved_away(place):
    """The stopped backup's copy, moved by the user out of the destination's directory: its journal and its record
    stay behind."""
    left = stopped_backup(place)
    copy = the_copy(left)
    (place.out / "kept").mkdir()
    copy.rename(place.out / "kept" / copy.name)
    return [path for path in left if path != copy]


def name_tag(path):
    """The tag that names a copy by its own stamp: the first 8 bytes of the hash of its device, its number and its
    birth time in nanoseconds (0 where the file system keeps none), as the stamp's text writes them."""
    found = ctypes.create_string_buffer(256)
    libc = ctypes.CDLL(None, use_errno=True)
    at_cwd, no_follow, birth = -100, 0x100, 0x800
    assert libc.statx(at_cwd, os.fsencode(path), no_follow, birth | 0x7ff, found) == 0, os.strerror(ctypes.get_errno())
    mask, = struct.unpack_from("<I", found, 0)
    inode, = struct.unpack_from("<Q", found, 32)
    seconds, nanoseconds = struct.unpack_from("<qI", found, 80)
    major, minor = struct.unpack_from("<II", found, 136)
    born = seconds * 1_000_000_000 + nanoseconds if mask & birth else 0
    return hashlib.sha256(f"{os.makedev(major, minor)}:{inode}:{born}".encode()).hexdigest()[:16]


def as_an_earlier_version_left_it(stopped, keep):
    """What `stopped` left, as an earlier version's backup left it: that version recorded no copy, and named it by its
    own stamp; where its copy's removal had failed, it removed the copy but not its journal. `keep` names the files
    that stay, as `copy_name` names them."""

    def make(place):
        left = stopped(place)
        copy = the_copy(left)
        named = copy.with_name(f"backup.dat.{name_tag(copy)}.partial")
        kept = []
        for path in left:
            if not copy_name(path).endswith(keep):
                path.unlink()
            else:
                kept.append(path.rename(str(path).replace(str(copy), str(named), 1)))
        return kept

    return make


def link_under_a_copys_name(place):
    """A link that the user made, under the name of a copy of a backup to out/backup.dat, to a wallet of the user's."""
    shutil.copyfile(place.backup, place.out / "linked.dat")
    link = place.out / "backup.dat.0123456789abcdef.partial"
    link.symlink_to(place.out / "linked.dat")
    return [link]


# Each row: the state, and which of the files that it leaves the next backup to the destination removes.
BACKUP_ROWS = {
    "the copy and journal that a stopped backup of its own left": (stopped_backup, "all"),
    "a file put in place of that copy under its name": (copied_in_place_of_the_copy, "none"),
    "the user's backup copied over that copy in place": (users_backup_copied_over_the_copy, "none"),
    "the whole copy of a backup stopped just before its rename": (stopped_just_before_the_rename, "all"),
    "another destination's stopped copy renamed as one of this destination": (renamed_as_another_destinations_copy,
                                                                              "none"),
    **{f"the whole copy of a backup stopped just before its rename, written to since {how}": (
        whole_copy_written_to_since(by), "none") for by, how in (("link", "through a link"), ("copy", "as a copy"))},
    "the stopped copy moved away by the user": (copy_moved_away, "none"),
    "an earlier version's unrecorded copy and its journal": (
        as_an_earlier_version_left_it(stopped_backup, ("partial", "partial-journal")), "all"),
    "an earlier version's whole unrecorded copy": (
        as_an_earlier_version_left_it(stopped_just_before_the_rename, ("partial", "partial-journal")), "none"),
    "an earlier version's journal, left without its copy": (
        as_an_earlier_version_left_it(stopped_backup, ("partial-journal",)), "none"),
    "a link of the user's under a copy's name": (link_under_a_copys_name, "none"),
}


@pytest.mark.parametrize("row", BACKUP_ROWS)
def test_the_next_backup_removes_only_the_copies_that_a_stopped_backup_made(cluster, tmp_path, row):
    make, removed = BACKUP_ROWS[row]
    place = Place(cluster, tmp_path)
    left = make(place)
    destination = place.out / "backup.dat"
    before = hashes(place.wallets, place.out)
    offset = len(place.node.log().encode())
    place.node.wallet("source").backupwallet(str(destination))
    after = hashes(place.wallets, place.out)
    # The backup replaces an earlier one at the destination, and the wallet backed up stores its best block first.
    source = place.wallets / "source"
    written = {str(destination), str(source / "wallet.dat"), str(source / "wallet.dat-journal")}
    gone = sorted(path for path in before if path not in after and path not in written)
    assert gone == (sorted(map(str, left)) if removed == "all" else []), gone
    # What stays of the row's files is named in the log, with why.
    logged = place.node.log(offset)
    assert removed == "all" or all(f"Left {path} (" in logged for path in left), logged
    # Every other file is as it was.
    stays = [path for path in before if path in after and path not in written]
    assert {path: after[path] for path in stays} == {path: before[path] for path in stays}
    assert sorted(set(after) - set(before) - written) == []
    place.node.rpc.restorewallet("restored", str(destination))


# Each row: the restore of "c" stopped with its copy as far as it had got, and whether the user then moved the copy out
# of the wallet's directory. However far it had got, the restore asked again knows the copy for its own, as the restore
# recorded what it meant to write, and removes it; one moved away stays where the user put it, as it is.
OWN_COPY_ROWS = {
    "before its first write": (lambda place: place.stopped_restore_copy("write"), False),
    "once it was written whole, before it reached the disk": (lambda place: place.stopped_restore_copy("sync"), False),
    "moved away once it was written whole, before it reached the disk": (
        lambda place: place.stopped_restore_copy("sync"), True),
    "moved away once it took the wallet file's name": (lambda place: place.stopped_restore() / "wallet.dat", True),
}


@pytest.mark.parametrize("row", OWN_COPY_ROWS)
def test_the_copy_that_a_stopped_restore_wrote_goes_with_the_restore_asked_again(cluster, tmp_path, row):
    stopped, moved = OWN_COPY_ROWS[row]
    place = Place(cluster, tmp_path)
    copy = stopped(place)
    if moved:
        copy.rename(place.out / copy.name)
    outside = lambda found: {path: made for path, made in found.items()  # noqa: E731
                             if not path.startswith(f"{copy.parent}/")}
    before = hashes(place.wallets, place.out)
    place.restore("c")
    assert "c" in place.node.rpc.listwallets()
    assert copy.name == "wallet.dat" or not copy.exists()
    assert [path for path in copy.parent.iterdir() if "partial" in path.name or path.name == MARKER] == []
    assert outside(hashes(place.wallets, place.out)) == outside(before)
    assert descriptors(place.node.wallet("c")) == descriptors(place.node.wallet("source"))


# Each row: the creation stopped after its last commit, and what is asked of the name next: the same creation again,
# or a restore.
WHOLE_BUT_UNRECORDED_ROWS = [(creation, "again") for creation in CREATIONS] + [
    ("createwallet", "restorewallet"), ("the tool's createfromdump", "restorewallet")]


@pytest.mark.parametrize("creation, then", WHOLE_BUT_UNRECORDED_ROWS)
def test_a_creation_stopped_after_its_last_commit_leaves_a_file_that_the_next_step_of_the_name_knows_and_removes(
        cluster, tmp_path, creation, then):
    """The creation records, before the file holds anything, the stamp that it gives the wallet's database: the whole
    wallet that a stop left before the mark recorded the file as written whole is known for the creation's own, the
    load of the name refuses it as unfinished without keeping it, and the next creation or restore replaces it."""
    place = Place(cluster, tmp_path)
    directory = place.stopped_after_the_last_commit(creation)
    refusal = refused(lambda: place.node.rpc.loadwallet("c"))
    assert "did not finish" in refusal and "kept" not in refusal, refusal
    before = hashes(place.out)
    if then == "again":
        place.creation("c", creation)
    else:
        place.restore("c")
    assert not (directory / MARKER).exists()
    assert hashes(place.out) == before
    if "c" not in place.node.rpc.listwallets():
        place.node.rpc.loadwallet("c")
    wallet = place.node.wallet("c")
    if then == "restorewallet" or creation == "the tool's createfromdump":
        # The wallet of "source", whose backup and dump the step was given.
        assert descriptors(wallet) == descriptors(place.node.wallet("source"))
    else:
        info = wallet.getwalletinfo()
        assert info["private_keys_enabled"] == (creation != "createwallet of a watch-only wallet"), info
        assert ("unlocked_until" in info) == (creation == "createwallet of an encrypted wallet"), info


@pytest.mark.parametrize("target", ["a backup of the user's", "an earlier version's wallet", "nothing"])
def test_a_load_refused_through_a_link_in_the_wallets_place_names_a_way_out_that_works(cluster, tmp_path, target):
    """A link in the wallets directory to a file is no wallet there, for a load as for a creation: the refusal names the
    link, where it leads, and the ways out that work for what stands there, and each is followed. A backup of the
    user's is restored under the name, an earlier version's wallet is put in a directory of the name and migrated,
    and a link to nothing only moves away for a new wallet; the file that it leads to stays byte for byte."""
    node = cluster.add_node()
    node.start()
    wallets = node.chain_dir / "wallets"
    out = tmp_path / "out"
    out.mkdir()
    file = out / "b.dat"
    if target == "a backup of the user's":
        node.rpc.createwallet("w")
        node.wallet("w").backupwallet(str(file))
        node.rpc.unloadwallet("w")
    elif target == "an earlier version's wallet":
        _, records = one_key_records(node, 7)
        file.write_bytes(old_wallet_file(records))
    # Relative, as a user's link may be: the words give the place that it leads to as a command takes it.
    (wallets / "c").symlink_to(os.path.relpath(file, wallets))
    before = hashes(wallets, out)
    with pytest.raises(RpcError) as refused:
        node.rpc.loadwallet("c")
    told = refused.value.message
    assert f"{wallets / 'c'} is a link to {wallets / os.path.relpath(file, wallets)}" in told, told
    assert "move it away, then create a wallet of this name" in told, told
    assert hashes(wallets, out) == before, told
    (wallets / "c").unlink()
    if target == "a backup of the user's":
        assert "restore that file under this name" in told, told
        node.rpc.restorewallet("c", str(file))
    elif target == "an earlier version's wallet":
        assert "put a copy of that file as wallet.dat in a directory of this name, then migrate it" in told, told
        (wallets / "c").mkdir()
        shutil.copyfile(file, wallets / "c" / "wallet.dat")
        node.rpc.migratewallet("c")
    else:
        assert "which does not exist" in told and "restore" not in told and "migrate" not in told, told
        node.rpc.createwallet("c")
    assert node.wallet("c").getwalletinfo()["walletname"] == "c"
    assert hashes(out) == {path: digest for path, digest in before.items() if path.startswith(str(out))}
