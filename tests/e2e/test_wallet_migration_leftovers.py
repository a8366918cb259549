"""A migration that did not finish, killed or failed with its clean-up failing too, leaves a journal by which the next
migration of the wallet puts the old wallet back first. That takes away only what the migration itself made, as it made
it: a wallet that the user made since under the name of one of the migration's wallets, a link put in the place of one
of its files or directories, or a file that is not the one it made, stays as it is, loaded or not, and the answer names
it and the way on, which is to move it away. A journal of an earlier version, which does not tell what the migration
made, keeps all that it names that holds anything. A migration stopped once the migrated wallet had committed is
finished, not undone. Random lives stop and fail migrations at random changes, with the user's wallets and links put
in the way between them, wallets copied in place over the files of the wallets that a stopped migration was making,
and wallets moved or copied over the file that a stopped or failed migration made in the old wallet's place
(QUORVANE_RANDOM_SEED, QUORVANE_RANDOM_STEPS and QUORVANE_RANDOM_MINUTES, as for the other random tests).

The unnamed wallet, whose files lie in the wallets directory itself, migrates by the empty name or by the path of that
directory, which the refusals of a load give for it, and either way its wallets are made inside that directory."""

import collections
import contextlib
import hashlib
import os
import random
import shutil
import time
import traceback

import pytest
from harness.keys import public_key
from harness.rpc import RpcError
from harness.wait import wait_until
from harness.write_stops import WriteStops
from test_wallet_backup import number_of
from test_wallet_lifecycle import old_wallet_records, one_key_records, write_old_wallet
from test_wallet_tool import old_wallet_file

SUFFIXES = ("_watchonly", "_solvables")


def old_records(node):
    """The records of an old wallet that holds a key, watches a script and can solve another, so that a migration
    makes both extra wallets."""
    spendable, watched, solvable = (bytes.fromhex(public_key(node, secret)) for secret in (1001, 1002, 1003))
    return old_wallet_records(node, 1001, spendable, f"wpkh({watched.hex()})", solvable,
                              f"sh(multi(1,{solvable.hex()}))")


def hashes(*roots):
    """The hash of every file under `roots` that holds anything, and the target of every link, by path; a root may
    itself be a file or a link. A file that holds nothing is no loss, whoever made it."""
    found = {}
    for root in roots:
        paths = [root] if root.is_symlink() or not root.is_dir() else [root, *root.rglob("*")]
        for path in paths:
            if path.is_symlink():
                found[str(path)] = f"link to {path.readlink()}"
            elif path.is_file() and path.stat().st_size:
                found[str(path)] = hashlib.sha256(path.read_bytes()).hexdigest()
    return found


class Migrations:
    """A node whose wallet changes are numbered, on which old wallets are migrated and stopped part-way."""

    def __init__(self, cluster, tmp_path):
        self.node = cluster.add_node("-keypool=10")
        self.stops = WriteStops(self.node, tmp_path / "writes")
        self.stops.start()
        self.wallets = self.node.chain_dir / "wallets"
        self.tmp_path = tmp_path
        # How many places outside the wallets directory have been taken.
        self.aside = 0
        self.records = old_records(self.node)
        write_old_wallet(self.wallets / "counted", self.records)
        self.counted = self.stops.count(lambda: self.node.rpc.migratewallet("counted"))
        for name in ("counted", *(f"counted{suffix}" for suffix in SUFFIXES)):
            self.node.rpc.unloadwallet(name)

    def point(self, kind, suffix, file="wallet.dat"):
        """The number of the change of `kind` to `file` of the extra wallet of `suffix` in a whole migration."""
        return number_of(self.counted, kind, file) if not suffix else next(
            number for number, change in enumerate(self.counted, 1)
            if change.kind == kind and change.path == str(self.wallets / f"counted{suffix}" / file))

    def migrate(self, name):
        """Migrates `name`: its error's message, or None on success."""
        try:
            self.node.rpc.migratewallet(name)
            return None
        except RpcError as error:
            return error.message

    def fail(self, name, points):
        """Migrates `name` with its changes `points` failed, counted from 1: its answer, and the changes it made."""
        return self.stops.fail_at(points, lambda: self.migrate(name))

    def leave_unfinished(self, way, name):
        """Leaves the migration of the old wallet `name` unfinished, its journal in place, in the way `way`, and its
        watch-only wallet marked as no wallet."""
        write_old_wallet(self.wallets / name, self.records)
        # The first writes into the watch-only and the solvables wallet, which follow the creation of their files.
        made = self.point("write", SUFFIXES[0], "wallet.dat-journal")
        both = self.point("write", SUFFIXES[1], "wallet.dat-journal")
        if way.startswith("killed"):
            self.stops.stop_at(made + 2 if "watch-only" in way else both + 2, lambda: self.node.rpc.migratewallet(name))
            self.stops.start()
        else:
            # The migrated wallet's transaction fails; a migration of another name that fails so shows which removals
            # of the rollback to fail with it: the migrated file's, which keeps the journal, and the watch-only
            # wallet's file.
            main = str(self.wallets / "counted" / "wallet.dat-journal")
            point = next(number for number, change in enumerate(self.counted, 1) if number > both and
                         change.path == main)
            failed = [point]
            for number, own in enumerate(("wallet.dat", f"{SUFFIXES[0]}/wallet.dat")):
                probe = f"{name}-probe{number}"
                write_old_wallet(self.wallets / probe, self.records)
                _, changes = self.fail(probe, failed)
                path = str(self.wallets / probe) + own if own.startswith("_") else str(self.wallets / probe / own)
                failed.append(next(number for number, change in enumerate(changes, 1)
                                   if number > point and change.kind == "remove" and change.path == path))
            told, _ = self.fail(name, failed)
            assert told and "Unable to cleanup failed migration" in told, told
        assert (self.wallets / name / "wallet.dat.migrating").exists()
        self.refuses_made_wallets(name, f"'{name}'")

    def refuses_made_wallets(self, name, base):
        """The loads of the wallets that a stopped migration of `name` was making are refused in words that name the
        migration of `base`, shown as the words give it, and ask for that migration again: creating such a wallet
        again would stand in that migration's way."""
        for suffix in SUFFIXES:
            # The unnamed wallet's take theirs from "default_wallet".
            made = f"{name or 'default_wallet'}{suffix}"
            if not (self.wallets / made).exists():
                continue
            with pytest.raises(RpcError) as refusal:
                self.node.rpc.loadwallet(made)
            told = refusal.value.message
            assert f"the migration of {base}, which makes this wallet, did not finish" in told, told
            assert f"Ask for the migration of {base} again" in told and "Create the wallet" not in told, told

    def create(self, name):
        """Creates the wallet `name` where the stopped migration's leftovers stand, as the refusal of their load says.
        A creation that keeps them, naming them and the way out, is followed: they are moved away first."""
        try:
            self.node.rpc.createwallet(name)
        except RpcError as refusal:
            assert "move" in refusal.message.lower(), refusal.message
            shutil.move(self.wallets / name, self.place_aside())
            self.node.rpc.createwallet(name)

    def place_aside(self):
        """A new place outside the wallets directory."""
        self.aside += 1
        return self.tmp_path / f"aside-{self.aside}"

    def funded_wallet(self, name):
        """Creates the wallet `name` as the user would, and mines 101 blocks to one of its addresses: its client."""
        self.create(name)
        wallet = self.node.wallet(name)
        self.node.rpc.generatetoaddress(101, wallet.getnewaddress())
        wait_until(lambda: wallet.getbalances()["mine"]["trusted"] == 50, f"{name} to hold the first block's 50")
        return wallet


WAYS = ["killed with the watch-only wallet made", "killed with both wallets made",
        "failed with the rollback's removal failing"]


@pytest.mark.parametrize("way", WAYS)
def test_a_wallet_made_under_the_name_of_a_stopped_migrations_wallet_stays_whole_when_the_migration_is_asked_again(
        cluster, tmp_path, way):
    """After a migration that did not finish, the load of its watch-only wallet names that migration and says to ask
    for it again; the user creates the wallet all the same, and mines to it. The migration asked again leaves that wallet loaded, holding its keys and coins, names
    it and says to move it away; once it is moved, the migration goes through, and the wallet moved is whole."""
    migrations = Migrations(cluster, tmp_path)
    node, wallets = migrations.node, migrations.wallets
    migrations.leave_unfinished(way, "m")
    wallet = migrations.funded_wallet("m_watchonly")
    descriptors = wallet.listdescriptors(True)["descriptors"]

    told = migrations.migrate("m")
    assert told is not None, "the migration went through with a wallet of the user's in the place of its own"
    assert str(wallets / "m_watchonly") in told and "move it out" in told.lower(), told
    assert "m_watchonly" in node.rpc.listwallets()
    assert wallet.listdescriptors(True)["descriptors"] == descriptors
    assert wallet.getbalances()["mine"]["trusted"] == 50
    # The old wallet is back all the same.
    assert (wallets / "m" / "wallet.dat").read_bytes() == old_wallet_file(migrations.records)

    node.rpc.unloadwallet("m_watchonly")
    moved = tmp_path / "moved"
    shutil.move(wallets / "m_watchonly", moved)
    kept = hashes(moved)
    assert migrations.migrate("m") is None
    assert {"m", "m_solvables", "m_watchonly"} <= set(node.rpc.listwallets())
    assert hashes(moved) == kept
    node.rpc.loadwallet(str(moved))
    assert node.wallet(str(moved)).listdescriptors(True)["descriptors"] == descriptors
    assert node.wallet(str(moved)).getbalances()["mine"]["trusted"] == 50


def test_a_migration_stopped_before_the_commit_that_fills_its_wallet_leaves_no_wallet_there_and_goes_through_again(
        cluster, tmp_path):
    """Stopped as the creation's marker records the count of commits that the migration's transaction is to leave in
    its watch-only wallet, the migration leaves a file that says that it holds no wallet yet, whole as its records may
    read: the load of that wallet, and of it through a link under another name, are refused, the first naming the
    migration and asking for it again; asked again, the migration goes through."""
    migrations = Migrations(cluster, tmp_path)
    node, wallets = migrations.node, migrations.wallets
    marker = str(wallets / f"counted{SUFFIXES[0]}" / "wallet.dat.creating")
    written = migrations.point("write", SUFFIXES[0])
    noted = next(number for number, change in enumerate(migrations.counted, 1)
                 if number > written and change.kind == "write" and change.path == marker)
    write_old_wallet(wallets / "m", migrations.records)
    migrations.stops.stop_at(noted, lambda: node.rpc.migratewallet("m"))
    migrations.stops.start()
    made = wallets / f"m{SUFFIXES[0]}"
    migrations.refuses_made_wallets("m", "'m'")
    linked = wallets / "linked"
    linked.mkdir()
    (linked / "wallet.dat").symlink_to(made / "wallet.dat")
    with pytest.raises(RpcError):
        node.rpc.loadwallet(linked.name)
    (linked / "wallet.dat").unlink()
    linked.rmdir()
    assert migrations.migrate("m") is None
    assert {"m", *(f"m{suffix}" for suffix in SUFFIXES)} <= set(node.rpc.listwallets())


def test_a_migration_whose_record_of_a_wallet_it_made_cannot_be_synced_says_why_and_goes_through_when_asked_again(
        cluster, tmp_path):
    """A failed sync of the line by which the creation's marker records the watch-only wallet as whole fails the
    migration with the reason that the disk gave; the migration asked again goes through."""
    migrations = Migrations(cluster, tmp_path)
    marker = str(migrations.wallets / f"counted{SUFFIXES[0]}" / "wallet.dat.creating")
    written = migrations.point("write", SUFFIXES[0])
    synced = next(number for number, change in enumerate(migrations.counted, 1)
                  if number > written and change.kind == "sync" and change.path == marker)
    write_old_wallet(migrations.wallets / "m", migrations.records)
    told, _ = migrations.fail("m", [synced])
    assert told and "wallet.dat.creating: Input/output error" in told, told
    assert migrations.migrate("m") is None


def users_wallet(migrations, name):
    """The user's own wallet made where the migration's watch-only wallet stood, then unloaded."""
    migrations.create(f"{name}_watchonly")
    migrations.node.rpc.unloadwallet(f"{name}_watchonly")
    return [migrations.wallets / f"{name}_watchonly"]


# How the migrated wallet stands when its migration is asked again: as the stop left it, loaded by its user, who may
# load it first since it loads, or loaded by the start, as a wallet that the settings or the command line name is.
COMMITTED_WALLET = {"not loaded": lambda node: None, "loaded by the user": lambda node: node.rpc.loadwallet("m"),
                    "loaded at the start": lambda node: node.restart("-wallet=m")}


@pytest.mark.parametrize("loaded", COMMITTED_WALLET)
def test_a_migration_stopped_once_its_wallet_committed_keeps_its_wallets_whole_when_it_is_asked_again(cluster,
                                                                                                       tmp_path,
                                                                                                       loaded):
    """The migrated wallet commits after the wallets made beside it; a migration stopped then, before their marks went,
    asked again, as the loads of those wallets say, keeps the migrated wallet, takes the marks away and leaves both
    wallets whole and loadable, whether or not the migrated wallet is loaded by then."""
    migrations = Migrations(cluster, tmp_path)
    node = migrations.node
    write_old_wallet(migrations.wallets / "m", migrations.records)
    migrations.stops.stop_at(migrations.point("remove", SUFFIXES[1], "wallet.dat.creating"),
                             lambda: node.rpc.migratewallet("m"))
    migrations.stops.start()
    migrations.refuses_made_wallets("m", "'m'")
    COMMITTED_WALLET[loaded](node)
    assert migrations.migrate("m") == "Error: This wallet is already a descriptor wallet"
    for suffix in SUFFIXES:
        node.rpc.loadwallet(f"m{suffix}")
        if f"counted{suffix}" not in node.rpc.listwallets():
            node.rpc.loadwallet(f"counted{suffix}")
        held = node.wallet(f"m{suffix}").listdescriptors()["descriptors"]
        counted = node.wallet(f"counted{suffix}").listdescriptors()["descriptors"]
        assert [entry["desc"] for entry in held] == [entry["desc"] for entry in counted], suffix
    assert not (migrations.wallets / "m" / "wallet.dat.migrating").exists()


def restart(migrations, *arguments):
    """Stops the daemon as the user would, and starts it again with its changes numbered."""
    migrations.node.stop()
    migrations.stops.start(*arguments)


def written_by_the_user(migrations, name):
    """The user loads the wallet `name`, imports a descriptor of their own into it, and unloads it."""
    node = migrations.node
    node.rpc.loadwallet(name)
    descriptor = node.rpc.getdescriptorinfo(f"wpkh({public_key(node, 1004)})")["descriptor"]
    assert node.wallet(name).importdescriptors([{"desc": descriptor, "timestamp": "now"}])[0]["success"]
    node.rpc.unloadwallet(name)


def mine_a_block(migrations):
    """Mines a block to a script of no wallet's, which the node connects to every wallet that it has loaded."""
    node = migrations.node
    node.rpc.generatetodescriptor(1, node.rpc.getdescriptorinfo("raw(51)")["descriptor"])


# How the wallets made beside the migrated one stand, from a migration stopped once their marks went and before its
# journal did, when it is asked again: as the node's own starts and stops leave them, which are no step of the user's,
# or loaded or written to by the user, with what tells it in the refusal. The node's rows are those where the settings
# would load the wallets at the start, and the node write its best block into them as it connects blocks and stops.
MADE_WALLETS = {
    "as the start after the stop left them": (lambda migrations, name: None, None),
    "after another restart": (lambda migrations, name: restart(migrations), None),
    "after a restart with -reindex": (lambda migrations, name: restart(migrations, "-reindex"), None),
    "after a block mined and a restart": (lambda migrations, name: (mine_a_block(migrations), restart(migrations)),
                                          None),
    "loaded by the user": (lambda migrations, name: migrations.node.rpc.loadwallet(f"{name}_watchonly"),
                           "which is loaded"),
    "loaded by the user at the start": (lambda migrations, name: restart(migrations, f"-wallet={name}_watchonly"),
                                        "which is loaded"),
    "written to by the user": (lambda migrations, name: written_by_the_user(migrations, f"{name}_watchonly"),
                               "written to since"),
}


@pytest.mark.parametrize("blocks", [0, 101])
@pytest.mark.parametrize("state", MADE_WALLETS)
def test_a_migration_stopped_after_its_wallets_were_finished_counts_as_the_users_only_what_the_user_did_to_them(
        cluster, tmp_path, state, blocks):
    """A migration stopped once the wallets made beside the migrated one had lost their marks, and before its journal
    went: the user puts a wallet of their own over the migrated file, so that the migration asked again must undo the
    stopped one, and moves it away again once the migration names it. What the node's own starts, stops and blocks did
    to the migration's wallets is no step of the user's: the migration asked again removes them and goes through. A
    wallet of them that the user loaded or wrote to stays, named with the way out, which the user follows: unloaded and
    moved away, it stays as it was, and the migration then goes through. Beside blocks, the loads of the migration's
    wallets write to them as they attach to the chain, which the migration's own stops must not count either."""
    migrations = Migrations(cluster, tmp_path)
    node, wallets = migrations.node, migrations.wallets
    change, told_of = MADE_WALLETS[state]
    counted, base = migrations.counted, "counted"
    if blocks:
        node.rpc.generatetodescriptor(blocks, node.rpc.getdescriptorinfo("raw(51)")["descriptor"])
        base = "at-height"
        write_old_wallet(wallets / base, migrations.records)
        counted = migrations.stops.count(lambda: node.rpc.migratewallet(base))
    finished = max(number for number, made in enumerate(counted, 1) for suffix in SUFFIXES
                   if made.kind == "remove" and made.path == str(wallets / f"{base}{suffix}" / "wallet.dat.creating"))
    journal = next(number for number, made in enumerate(counted, 1)
                   if made.kind == "remove" and made.path == str(wallets / base / "wallet.dat.migrating"))

    def held(name):
        """The descriptors of the old wallet's own keys and scripts in each wallet of the migration of `name`."""
        for suffix in ("", *SUFFIXES):
            if f"{name}{suffix}" not in node.rpc.listwallets():
                node.rpc.loadwallet(f"{name}{suffix}")
        return {suffix: sorted(entry["desc"] for entry in node.wallet(f"{name}{suffix}").listdescriptors()[
            "descriptors"] if "/*" not in entry["desc"]) for suffix in ("", *SUFFIXES)}

    reference = held("counted")
    failures = []
    for number, point in enumerate(sorted({finished + 1, finished + 2, (finished + journal) // 2, journal})):
        name = f"m{number}"
        row = f"stopped at {point} of {journal}"
        write_old_wallet(wallets / name, migrations.records)
        migrations.stops.stop_at(point, lambda: node.rpc.migratewallet(name))
        migrations.stops.start()
        if told_of is None and (loaded := {f"{name}{suffix}" for suffix in SUFFIXES} & set(node.rpc.listwallets())):
            failures.append(f"{row}: the start loaded {sorted(loaded)}")
        users = wallet_moved_over_the_migrated_file(migrations, name)[0]
        change(migrations, name)
        told = migrations.migrate(name)
        if told is None or str(users) not in told:
            failures.append(f"{row}: the answer does not name the user's {users}: {told}")
        users.rename(tmp_path / f"moved-{name}.dat")
        told = migrations.migrate(name)
        if told_of is not None:
            watchonly = wallets / f"{name}_watchonly"
            if told is None or str(watchonly) not in told or told_of not in told or \
                    "Move it out of the wallets directory" not in told:
                failures.append(f"{row}: the answer does not name {watchonly}, {told_of}, and the way out: {told}")
            if watchonly.name in node.rpc.listwallets():
                node.rpc.unloadwallet(watchonly.name, load_on_startup=False)
            was = hashes(watchonly)
            aside = tmp_path / f"aside-{name}"
            shutil.move(watchonly, aside)
            told = migrations.migrate(name)
            if hashes(aside) != {path.replace(str(watchonly), str(aside), 1): value for path, value in was.items()}:
                failures.append(f"{row}: the user's {watchonly.name}, moved away, changed")
        if told is not None:
            failures.append(f"{row}: with nothing of the user's in the way, the migration is refused: {told}")
        elif (migrated := held(name)) != reference:
            failures.append(f"{row}: the migrated wallets hold {migrated}, not {reference}")
        for loaded in node.rpc.listwallets():
            if loaded.startswith(name):
                node.rpc.unloadwallet(loaded, load_on_startup=False)
    assert not failures, "\n".join(failures)


def test_a_migration_stopped_before_its_wallet_had_a_file_goes_through_when_it_is_asked_again(cluster, tmp_path):
    """Stopped before the data file of its watch-only wallet was made, beside the marker already made, the migration has
    noted the wallet without stamps; a marker with no file beside it marks nothing, whatever it holds, and goes."""
    migrations = Migrations(cluster, tmp_path)
    write_old_wallet(migrations.wallets / "m", migrations.records)
    migrations.stops.stop_at(migrations.point("create", SUFFIXES[0]), lambda: migrations.node.rpc.migratewallet("m"))
    migrations.stops.start()
    marker = migrations.wallets / "m_watchonly" / "wallet.dat.creating"
    assert sorted(path.name for path in marker.parent.iterdir()) == [marker.name]
    # A marker that records what its step made holds a line or more.
    marker.write_text("a record of what the step made\n")
    assert migrations.migrate("m") is None
    assert {"m", "m_watchonly", "m_solvables"} <= set(migrations.node.rpc.listwallets())


def wallet_elsewhere(migrations, label):
    """A wallet of the user's made outside the wallets directory, then unloaded: its directory."""
    elsewhere = migrations.tmp_path / label
    migrations.node.rpc.createwallet(str(elsewhere))
    migrations.node.rpc.unloadwallet(str(elsewhere))
    return elsewhere


def link_to_a_wallet_directory(migrations, name):
    """The migration's directory moved away by the user and a link to a wallet of the user's put in its place."""
    shutil.move(migrations.wallets / f"{name}_watchonly", migrations.tmp_path / f"moved-{name}")
    elsewhere = wallet_elsewhere(migrations, f"elsewhere-{name}")
    (migrations.wallets / f"{name}_watchonly").symlink_to(elsewhere, target_is_directory=True)
    return [migrations.wallets / f"{name}_watchonly", elsewhere]


def link_to_a_wallet_file(migrations, name):
    """The migration's file, beside its marker, replaced by a link to the file of a wallet of the user's."""
    elsewhere = wallet_elsewhere(migrations, f"file-{name}")
    own = migrations.wallets / f"{name}_watchonly" / "wallet.dat"
    own.unlink()
    own.symlink_to(elsewhere / "wallet.dat")
    return [own, elsewhere]


def other_file(migrations, name):
    """The migration's file, beside its marker, replaced by a copy of another wallet's file."""
    source = wallet_elsewhere(migrations, f"source-{name}")
    own = migrations.wallets / f"{name}_watchonly" / "wallet.dat"
    own.unlink()
    shutil.copyfile(source / "wallet.dat", own)
    return [own]


def wallet_copied_in_place(migrations, name):
    """Another wallet's file copied over the migration's file, as `cp` writes it: the file keeps the identity that the
    migration's journal stamped, and now holds a whole wallet that the migration did not make."""
    source = wallet_elsewhere(migrations, f"in-place-{name}")
    own = migrations.wallets / f"{name}_watchonly" / "wallet.dat"
    shutil.copyfile(source / "wallet.dat", own)
    return [own]


def earlier_journal(migrations, name):
    """The journal written again as an earlier version writes it, which names the wallets that the migration set out
    to make and not what it made of them: everything of those wallets that holds anything stays."""
    journal = migrations.wallets / name / "wallet.dat.migrating"
    backup = bytes.fromhex(journal.read_text().splitlines()[0].split()[0]).decode()
    extra = [f"{name}{suffix}" for suffix in SUFFIXES]
    journal.write_text("".join(f"{text.encode().hex()}\n" for text in (backup, *extra)))
    return [migrations.wallets / made for made in extra if (migrations.wallets / made).exists()]


def another_old_wallet(migrations, name):
    """The migrated file in the old wallet's place replaced by another old wallet, which the user means to migrate."""
    own = migrations.wallets / name / "wallet.dat"
    own.unlink()
    own.write_bytes(old_wallet_file(one_key_records(migrations.node, 7)[1]))
    return [own]


def link_to_an_old_wallet(migrations, name):
    """The migrated file in the old wallet's place replaced by a link to another old wallet elsewhere."""
    elsewhere = migrations.tmp_path / f"old-{name}.dat"
    elsewhere.write_bytes(old_wallet_file(one_key_records(migrations.node, 8)[1]))
    own = migrations.wallets / name / "wallet.dat"
    own.unlink()
    own.symlink_to(elsewhere)
    return [own, elsewhere]


def wallet_moved_over_the_migrated_file(migrations, name):
    """A descriptor wallet of the user's moved into the place of the file that the migration made in the old wallet's
    place."""
    source = wallet_elsewhere(migrations, f"moved-over-{name}")
    own = migrations.wallets / name / "wallet.dat"
    shutil.move(source / "wallet.dat", own)
    return [own]


def wallet_copied_over_the_migrated_file(migrations, name):
    """A descriptor wallet of the user's copied over the migrated file in place, which keeps its identity."""
    source = wallet_elsewhere(migrations, f"copied-over-{name}")
    own = migrations.wallets / name / "wallet.dat"
    shutil.copyfile(source / "wallet.dat", own)
    return [own]


# Each row: what it puts in the way, and whether the old wallet is put back all the same, which it is unless the row
# stands in the old wallet's own place; there the copy waits, with the journal, until the user has moved it away.
ROWS = {
    "the user's own wallet under the watch-only wallet's name": (users_wallet, True),
    "a link to a wallet directory in the place of the watch-only wallet's": (link_to_a_wallet_directory, True),
    "a link to a wallet file in the place of the watch-only wallet's": (link_to_a_wallet_file, True),
    "another file in the place of the watch-only wallet's": (other_file, True),
    "another wallet copied over the watch-only wallet's file in place": (wallet_copied_in_place, True),
    "a journal of an earlier version": (earlier_journal, True),
    "another old wallet in the old wallet's place": (another_old_wallet, False),
    "a link to another old wallet in the old wallet's place": (link_to_an_old_wallet, False),
    "a wallet of the user's moved over the migrated file": (wallet_moved_over_the_migrated_file, False),
    "a wallet of the user's copied over the migrated file in place": (wallet_copied_over_the_migrated_file, False),
}


@pytest.mark.parametrize("way", WAYS[1:])
def test_the_migration_asked_again_removes_only_what_it_made_as_it_made_it(cluster, tmp_path, way):
    """Each row puts something in the place of what a stopped migration made, or takes away what tells what it made.
    Every file of what the row names stays byte for byte, the answer names it, and the old wallet is back and the rest
    of what the migration made is gone; but for a row in the old wallet's own place, where the copy and the journal
    wait until the user has moved the row's file away, and the migration then goes through."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    failures = []
    for number, (row, (put, put_back)) in enumerate(ROWS.items()):
        name = f"m{number}"
        migrations.leave_unfinished(way, name)
        stays = put(migrations, name)
        before = hashes(*stays)
        told = migrations.migrate(name)
        after = hashes(*stays)
        if after != before:
            failures.append(f"{row}: {sorted(set(before.items()) ^ set(after.items()))} changed")
        if told is None:
            failures.append(f"{row}: answered with success")
        elif not all(str(path) in told for path in stays if wallets in path.parents):
            failures.append(f"{row}: the answer names not all of {[str(path) for path in stays]}: {told}")
        journal = wallets / name / "wallet.dat.migrating"
        if put_back and (wallets / name / "wallet.dat").read_bytes() != old_wallet_file(migrations.records):
            failures.append(f"{row}: the old wallet is not back")
        if put_back == journal.exists():
            failures.append(f"{row}: the journal {'stays' if put_back else 'is gone'}")
        solvables = wallets / f"{name}_solvables"
        if put_back and put is not earlier_journal and solvables.exists():
            failures.append(f"{row}: what the migration made of {solvables.name} stays: "
                            f"{sorted(p.name for p in solvables.iterdir())}")
        if not put_back:
            stays[0].rename(tmp_path / f"moved-{name}.dat")
            if (again := migrations.migrate(name)) is not None:
                failures.append(f"{row}: moved away, and the migration asked again is refused: {again}")
        for loaded in migrations.node.rpc.listwallets():
            migrations.node.rpc.unloadwallet(loaded, load_on_startup=False)
    assert not failures, "\n".join(failures)


def unnamed_old_wallet(migrations):
    (migrations.wallets / "wallet.dat").write_bytes(old_wallet_file(migrations.records))


def test_the_unnamed_wallet_migrates_by_the_path_of_the_wallets_directory_into_wallets_inside_it(cluster, tmp_path):
    """The unnamed wallet migrates by the path of the wallets directory as it does by the empty name: its wallets are
    "default_wallet_watchonly" and "default_wallet_solvables" inside the directory, which `listwalletdir` lists,
    its backup begins with "default_wallet", and nothing is made beside the directory. A migration of it that failed,
    leaving the migrated file, is refused by the load in words that name the directory's path; asked so, the migration
    puts the old wallet back and migrates it, and the same after a migration by either name that was killed. A creation
    and a restore by that path make the unnamed wallet in the directory as well."""
    migrations = Migrations(cluster, tmp_path)
    node, wallets = migrations.node, migrations.wallets
    top = str(wallets)
    failures = []

    def check(row, spelled):
        told = migrations.migrate(spelled)
        if told is not None:
            return failures.append(f"{row}: refused: {told}")
        beside = sorted(p.name for p in wallets.parent.iterdir() if p.name.startswith(wallets.name + "_"))
        if beside:
            failures.append(f"{row}: {beside} made beside the wallets directory")
        listed = {entry["name"] for entry in node.rpc.listwalletdir()["wallets"]}
        for suffix in SUFFIXES:
            if f"default_wallet{suffix}" not in listed or not (wallets / f"default_wallet{suffix}").is_dir():
                failures.append(f"{row}: no default_wallet{suffix} in the wallets directory: {sorted(listed)}")
        if not list(wallets.glob("default_wallet_*.legacy.bak")):
            failures.append(f"{row}: no backup named for the unnamed wallet: {sorted(p.name for p in wallets.iterdir())}")

    def clear():
        for name in node.rpc.listwallets():
            node.rpc.unloadwallet(name, load_on_startup=False)
        for path in wallets.iterdir():
            if path.name.startswith("default_wallet") or path.name.startswith("wallet.dat"):
                shutil.rmtree(path) if path.is_dir() else path.unlink()
        for path in wallets.parent.iterdir():
            if path.name.startswith(wallets.name + "_"):
                shutil.rmtree(path)

    for spelled in ("", top, top + "/"):
        unnamed_old_wallet(migrations)
        check(f"a migration of {spelled!r}", spelled)
        clear()

    # The migration of the unnamed wallet by its empty name, counted, gives the points to stop it at.
    unnamed_old_wallet(migrations)
    unnamed = migrations.stops.count(lambda: migrations.migrate(""))
    clear()
    made = next(number for number, change in enumerate(unnamed, 1)
                if change.kind == "create" and change.path == str(wallets / "default_wallet_solvables" / "wallet.dat"))

    unnamed_old_wallet(migrations)
    _, changes = migrations.fail("", [made + 2])
    own = str(wallets / "wallet.dat")
    removal = next(number for number, change in enumerate(changes, 1)
                   if number > made + 2 and change.kind == "remove" and change.path == own)
    for backup in wallets.glob("default_wallet_*.legacy.bak"):
        backup.unlink()
    told, _ = migrations.fail("", [made + 2, removal])
    assert told and "Unable to cleanup failed migration" in told, told
    with pytest.raises(RpcError) as refusal:
        node.rpc.loadwallet("")
    assert f"with the path of the wallets directory, '{top}', as the name" in refusal.value.message, \
        refusal.value.message
    check("asked again as the load's refusal says", top)
    clear()

    for first, again in (("", top), (top, "")):
        unnamed_old_wallet(migrations)
        migrations.stops.stop_at(made + 2, lambda: migrations.migrate(first))
        migrations.stops.start()
        migrations.refuses_made_wallets("", "the unnamed wallet")
        check(f"killed as {first!r}, asked again as {again!r}", again)
        clear()

    # The creation and the restore that the refusals name by the same path make the unnamed wallet's files there too.
    backup = tmp_path / "plain.backup"
    node.rpc.createwallet("plain")
    node.wallet("plain").backupwallet(str(backup))
    for row, make in (("a creation by the path", lambda: node.rpc.createwallet(top)),
                      ("a restore by the path", lambda: node.rpc.restorewallet(top, str(backup)))):
        make()
        beside = sorted(p.name for p in wallets.parent.iterdir() if p.name.startswith(wallets.name + "_"))
        if beside or "" not in {entry["name"] for entry in node.rpc.listwalletdir()["wallets"]}:
            failures.append(f"{row}: the unnamed wallet is not listed, or {beside} stand beside the wallets directory")
        clear()
    assert not failures, "\n".join(failures)


# QUORVANE_RANDOM_SEED lives the lives of these seeds again (comma-separated), QUORVANE_RANDOM_STEPS sets the steps of
# a life, and QUORVANE_RANDOM_MINUTES lives lives of new seeds for so many minutes, printing each seed, the counts so
# far and the seeds that failed. Besides two plain ones, the seeds lived by default are of lives that once failed: a
# user's wallet that a stop unloaded, a migration that had finished on the disk before a failure cut it short, and two
# wallets copied in place over a stopped migration's watch-only wallet, one of which a failed migration removed and the
# other a migration asked again removed without naming it; and a migration stopped once the wallets that it made
# beside the old one were finished, whose start loaded them, and whose wallets the migration asked again, once the
# user's wallet moved over the migrated file had been moved away, kept as the user's. A step's words name the change
# that each stop fell at, so that a life lived again shows that it stopped where it did before.
SEEDS = [int(seed) for seed in os.environ.get("QUORVANE_RANDOM_SEED", "").split(",") if seed] or [
    1, 2, 969168923, 3101619808, 1033122863, 3016955940, 4047625850]
STEPS = int(os.environ.get("QUORVANE_RANDOM_STEPS", 12))
MINUTES = float(os.environ.get("QUORVANE_RANDOM_MINUTES", 0))


# The answers of a migration once the wallet is migrated: its own success, or the refusal of a later one, as when an
# earlier migration was stopped after it had finished on the disk.
FINISHED = (None, "Error: This wallet is already a descriptor wallet")


class Life:
    """Migrations of old wallets stopped and failed at random changes, between which the user makes wallets under the
    names of their wallets and puts links in their places; whatever the user made stays as the user made it, and
    once it is moved away the migration goes through whole."""

    def __init__(self, migrations, seed):
        self.migrations = migrations
        self.node = migrations.node
        self.seed = seed
        self.rng = random.Random(seed)
        self.number = 0
        self.name = None
        # What the user made, by its place: how to tell it is as it was.
        self.users = {}
        # The user's files copied in place over those of a stopped migration, which the next migration asked for has
        # not yet named; the copies come from a stream of their own, so that the steps draw what they drew before.
        self.unnamed = set()
        self.copies = random.Random(f"copies of {seed}")
        self.overs = random.Random(f"wallets over the migrated file of {seed}")
        self.counts = collections.Counter()
        self.asides = []
        self.reference = self.held("counted")
        self.new_wallet()

    def aside(self):
        """A new place outside the wallets directory."""
        self.asides.append(self.migrations.place_aside())
        return self.asides[-1]

    def clear(self):
        """Takes away all that the life made, once it has passed, so that lives for long do not fill the disk."""
        prefix = f"r{self.seed}-"
        for name in self.node.rpc.listwallets():
            if name.startswith(prefix):
                self.node.rpc.unloadwallet(name, load_on_startup=False)
        for path in [*self.migrations.wallets.glob(prefix + "*"), *self.asides]:
            if path.is_dir() and not path.is_symlink():
                shutil.rmtree(path)
            else:
                path.unlink(missing_ok=True)

    def held(self, name, suffixes=("", *SUFFIXES)):
        """The descriptors of the old wallet's own keys and scripts in the wallets migrated from `name` of these
        suffixes, and the number of those that the migration derives from a seed of its own."""
        held = {}
        for suffix in suffixes:
            if f"{name}{suffix}" not in self.node.rpc.listwallets():
                self.node.rpc.loadwallet(f"{name}{suffix}")
            descriptors = [entry["desc"] for entry in self.node.wallet(f"{name}{suffix}").listdescriptors()[
                "descriptors"]]
            held[suffix] = (sorted(desc for desc in descriptors if "/*" not in desc),
                            sum("/*" in desc for desc in descriptors))
        return held

    def new_wallet(self):
        self.number += 1
        self.name = f"r{self.seed}-{self.number}"
        write_old_wallet(self.migrations.wallets / self.name, self.migrations.records)
        # The places of the migration's wallets whose contents the user moved away.
        self.moved = set()

    def state(self, place):
        """What the user's thing at `place` holds now: a loaded wallet's private descriptors, or the files' hashes."""
        name = place.name
        if name in self.node.rpc.listwallets():
            return sorted(entry["desc"] for entry in self.node.wallet(name).listdescriptors(True)["descriptors"])
        return hashes(place, *([place.resolve()] if place.is_symlink() else []))

    def check_users(self, step):
        for place, was in self.users.items():
            assert self.state(place) == was, f"{step}: the user's {place} changed"

    def load_users_again(self):
        """Loads the user's wallets that were loaded before the daemon was stopped, as the user would after its start:
        a wallet created without asking to load it at start-up is not loaded then."""
        for place, was in self.users.items():
            if isinstance(was, list) and place.name not in self.node.rpc.listwallets():
                self.node.rpc.loadwallet(place.name)

    def in_the_way(self):
        return [place for place in self.users if self.under(place) is not None]

    def under(self, path):
        """The place of the migration's wallet that `path` is or lies in, if any: the place of the migrated wallet for
        its data file."""
        if path == self.migrations.wallets / self.name / "wallet.dat":
            return path.parent
        for place in (path, path.parent):
            if place.parent == self.migrations.wallets and place.name.startswith(self.name + "_"):
                return place
        return None

    def taken(self, place):
        """Whether the user made `place`, or something in it."""
        return any(self.under(path) == place for path in self.users)

    def copy_in_place(self):
        """The user copies the file of a wallet of the user's in place over the data file of a wallet that a stopped
        migration was making, beside its creation's marker: the file keeps its device, inode and time of birth, and
        holds the user's wallet whole. The words of a step: None when no such file stands, or the copy's turn has not
        come."""
        made = [place / "wallet.dat" for place in (self.migrations.wallets / f"{self.name}{suffix}"
                                                   for suffix in SUFFIXES)
                if (place / "wallet.dat.creating").is_file() and (place / "wallet.dat").is_file() and
                not (place / "wallet.dat").is_symlink() and not self.taken(place) and
                place.name not in self.node.rpc.listwallets()]
        if not made or self.copies.random() >= 0.3:
            return None
        file = self.copies.choice(made)
        source = wallet_elsewhere(self.migrations, self.aside().name) / "wallet.dat"
        with open(file, "wb") as written:
            written.write(source.read_bytes())
        self.users[file] = self.state(file)
        self.unnamed.add(file)
        self.counts["copies in place"] += 1
        return f"a wallet copied in place over {os.path.relpath(file, self.migrations.wallets)}"

    def over_the_migrated_file(self):
        """The user moves or copies a descriptor wallet of their own over the file that a stopped or failed migration
        made in the old wallet's place, whose journal stands: a move puts another file there, a copy in place keeps
        the file's identity. The words of a step: None where no such file stands, or the turn has not come."""
        own = self.migrations.wallets / self.name
        file = own / "wallet.dat"
        if not (own / "wallet.dat.migrating").exists() or file.is_symlink() or not file.is_file() or \
                not file.read_bytes().startswith(b"SQLite format 3") or self.taken(own) or \
                self.name in self.node.rpc.listwallets() or self.overs.random() >= 0.3:
            return None
        source = wallet_elsewhere(self.migrations, self.aside().name) / "wallet.dat"
        moved = self.overs.random() < 0.5
        if moved:
            shutil.move(source, file)
        else:
            shutil.copyfile(source, file)
        self.users[file] = self.state(file)
        self.unnamed.add(file)
        self.counts["moved over the migrated file" if moved else "copied over the migrated file"] += 1
        return f"a wallet {'moved' if moved else 'copied in place'} over {os.path.relpath(file, self.migrations.wallets)}"

    def named(self, step, told, asked):
        """A migration's answer `told` names the user's files copied in place that are still unnamed, or another thing
        of the user's in the way, at which it stopped; `asked` says whether the migration was asked for as is, so that
        it must, rather than failed at a random change."""
        for file in sorted(self.unnamed):
            if told in FINISHED or str(file) in told:
                self.unnamed.discard(file)
            else:
                assert not asked or any(str(other) in told for other in self.in_the_way()), \
                    f"{step}: the answer does not name the user's {file}: {told}"

    def migrated(self, step, told=None):
        """The migration answered success, `told` None, and nothing of the user's stood in its way; or it had finished
        on the disk before it was stopped, and the user may have moved its wallets away since. What it made that stays
        in place is whole."""
        assert told is not None or not self.in_the_way(), f"{step}: migrated with {self.in_the_way()} in the way"
        # A migration that had finished before makes no wallet again where the user moved its own away.
        suffixes = [suffix for suffix in ("", *SUFFIXES) if not self.taken(self.migrations.wallets /
                                                                            f"{self.name}{suffix}") and
                    (told is None or self.migrations.wallets / f"{self.name}{suffix}" not in self.moved)]
        assert self.held(self.name, suffixes) == {suffix: self.reference[suffix] for suffix in suffixes}, step
        for suffix in suffixes:
            self.node.rpc.unloadwallet(f"{self.name}{suffix}", load_on_startup=False)
        self.new_wallet()

    def step(self, number):
        migrations, rng = self.migrations, self.rng
        copied = self.copy_in_place() or self.over_the_migrated_file()
        kind = rng.choice(["stop", "fail", "fail", "wallet", "link", "migrate"])
        step = f"step {number}, {copied + ', then ' if copied else ''}{kind} of {self.name}"
        own = migrations.wallets / self.name
        # A stop needs a migration that runs whole: of the old wallet, as it is or as a rollback puts it back.
        old = (own / "wallet.dat").is_file() and not (own / "wallet.dat").read_bytes().startswith(b"SQLite format 3")
        if kind == "stop" and old and not self.in_the_way():
            # The random keys of a migration move its count of changes by a few.
            point = rng.randint(1, len(migrations.counted) - 10)
            change = migrations.stops.stop_at(point, lambda: self.node.rpc.migratewallet(self.name))
            migrations.stops.start()
            self.counts["stops"] += 1
            step += f" at {point} ({change.kind} {os.path.relpath(change.path, migrations.wallets)})"
            self.load_users_again()
            # Stopped once its journal was gone, the migration had finished.
            if not (own / "wallet.dat.migrating").exists() and \
                    (own / "wallet.dat").read_bytes().startswith(b"SQLite format 3"):
                self.migrated(step)
        elif kind == "fail":
            points = sorted(rng.sample(range(1, len(migrations.counted) + 1), rng.randint(1, 3)))
            told, _ = migrations.fail(self.name, points)
            step += f" at {points}"
            self.counts["failed changes"] += len(points)
            self.named(step, told, asked=False)
            if told in FINISHED:
                self.migrated(step, told)
        elif kind in ("wallet", "link"):
            place = migrations.wallets / f"{self.name}{rng.choice(SUFFIXES)}"
            if self.taken(place) or place.name in self.node.rpc.listwallets():
                return step
            if place.exists() or place.is_symlink():
                shutil.move(place, self.aside())
                self.moved.add(place)
            if kind == "wallet":
                self.node.rpc.createwallet(place.name)
                if rng.random() < 0.5:
                    self.node.rpc.unloadwallet(place.name)
            else:
                target = wallet_elsewhere(migrations, self.aside().name)
                place.symlink_to(target, target_is_directory=True)
            self.users[place] = self.state(place)
        elif kind == "migrate":
            told = migrations.migrate(self.name)
            self.named(step, told, asked=True)
            if told in FINISHED:
                self.migrated(step, told)
        self.check_users(step)
        return step

    def end(self):
        """Moves what the user made in the way away, and migrates until the wallet is whole: the migration goes
        through, or it had finished on the disk before a stop or a failure cut it short, and then answers that the
        wallet is already migrated."""
        for place in self.in_the_way():
            was = self.users.pop(place)
            if place.name in self.node.rpc.listwallets():
                self.node.rpc.unloadwallet(place.name)
            moved = self.aside()
            shutil.move(place, moved)
            if place.is_symlink() or moved.is_symlink():
                continue
            assert isinstance(was, list) or hashes(moved) == {str(path).replace(str(place), str(moved), 1): value
                                                              for path, value in was.items()}, f"{place} moved"
        told = self.migrations.migrate(self.name)
        assert told in FINISHED, \
            f"with nothing of the user's in the way, the migration of {self.name} is refused: {told}"
        self.migrated("the end", told)


def live(migrations, seed, clear=False):
    """Lives the life of `seed`, taking away all that it made once it has passed where `clear`; returns its counts, or
    fails naming the seed and the steps."""
    life = Life(migrations, seed)
    steps = []
    starts = migrations.stops.starts
    try:
        for number in range(STEPS):
            steps.append(life.step(number))
        life.end()
    except Exception as failure:
        raise AssertionError(f"QUORVANE_RANDOM_SEED={seed}, after {steps}: {failure}") from failure
    life.counts["starts"] += migrations.stops.starts - starts
    print(f"seed {seed}: {dict(sorted(life.counts.items()))}; steps: {steps}", flush=True)
    if clear:
        life.clear()
    return life.counts


@pytest.mark.parametrize("seed", SEEDS)
def test_random_lives_of_stopped_migrations_keep_what_the_user_made(cluster, tmp_path, seed):
    migrations = Migrations(cluster, tmp_path)
    totals = collections.Counter(live(migrations, seed), lives=1)
    failed = []
    started = time.monotonic()
    while time.monotonic() < started + MINUTES * 60:
        seed = random.randrange(1 << 32)
        print(f"QUORVANE_RANDOM_SEED={seed}", flush=True)
        try:
            totals.update(live(migrations, seed, clear=True), lives=1)
        except AssertionError as error:
            failed.append(seed)
            totals.update(lives=1)
            print(f"FAILED {''.join(traceback.format_exception(error))}", flush=True)
            # What the failed life left stays on its node for its reader; the lives go on on a new node.
            with contextlib.suppress(Exception):
                migrations.node.stop()
            migrations = Migrations(cluster, tmp_path / f"after-{seed}")
        print(f"so far: {dict(sorted(totals.items()))}; failed seeds {failed}", flush=True)
    if MINUTES:
        print(f"in {(time.monotonic() - started) / 60:.1f} minutes: {totals['lives']} lives, {totals['stops']} stops "
              f"at a counted change, {totals['failed changes']} failed changes, {totals['copies in place']} copies in "
              f"place, {totals['starts']} starts; failed seeds {failed}", flush=True)
    assert not failed, f"the lives of these seeds failed: {failed}"
