"""A migration records what it makes, as a creation does: the migrated file, each wallet that it makes beside it and
the copy of the old wallet, each known by its identity, the stamp of its database and its count of commits, or the
digest of its bytes, written down before the migration writes the file. Its rollback and a migration asked again
remove or write over only what that record knows, unchanged since: the user's wallet moved or copied into the place of
a failed migration's file, or that file loaded under another name and written to, stays byte for byte, and the answer
names it and the way out. Each row hashes every file before and after."""

import fcntl
import hashlib
import os
import shutil
from pathlib import Path

import pytest
from harness.keys import public_key
from harness.rpc import CONNECTION_LOST, RpcError, in_background
from harness.write_stops import STOPPED
from harness.wait import wait_until
from test_wallet_made_files import hashes as every_file
from test_wallet_migration_leftovers import SUFFIXES, Migrations, earlier_journal, hashes, wallet_elsewhere
from test_wallet_lifecycle import write_old_wallet
from test_wallet_tool import old_wallet_file

FAILED = "failed with the rollback's removal failing"


def answer(call):
    """The error's message of `call`, or None on success."""
    try:
        call()
        return None
    except RpcError as error:
        return error.message


def users_wallet_file(migrations, label):
    """The data file of a wallet of the user's, made outside the wallets directory and unloaded, with a label set."""
    elsewhere = wallet_elsewhere(migrations, label)
    node = migrations.node
    node.rpc.loadwallet(str(elsewhere))
    wallet = node.wallet(str(elsewhere))
    wallet.setlabel(wallet.getnewaddress(), "the user's label")
    node.rpc.unloadwallet(str(elsewhere))
    return elsewhere / "wallet.dat"


def moved_in(migrations, place):
    """The user moves a wallet of their own into `place`, where the migration's file stood."""
    shutil.move(users_wallet_file(migrations, f"moved-{place.parent.name}"), place)


def copied_in_place(migrations, place):
    """The user copies a wallet of their own over the migration's file, which keeps its identity."""
    shutil.copyfile(users_wallet_file(migrations, f"copied-{place.parent.name}"), place)


def stays_named_and_goes_through_once_moved(migrations, place, before, told):
    """The user's wallet at `place` holds what it held, `before`, and the migration's answer `told` names it and says to
    move it out; moved away, it lets the migration of "m" go through, and stays whole where it was moved."""
    assert hashes(place) == before, f"the user's wallet was removed or written over: {told}"
    assert str(place) in told and "move it out" in told.lower(), told
    moved = migrations.tmp_path / "moved.dat"
    shutil.move(place, moved)
    assert migrations.migrate("m") is None
    assert {"m", *(f"m{suffix}" for suffix in SUFFIXES)} <= set(migrations.node.rpc.listwallets())
    assert hashes(moved) == {str(moved): before[str(place)]}


@pytest.mark.parametrize("put", [moved_in, copied_in_place])
def test_a_wallet_of_the_users_in_the_place_of_a_failed_migrations_file_stays_when_the_migration_is_asked_again(
        cluster, tmp_path, put):
    """A migration whose rollback could not remove the migrated file leaves it marked as no wallet, and the load of the
    name asks for the migration again. The user puts a descriptor wallet of their own in the file's place; the
    migration asked again keeps it byte for byte and names it and the way out; once it is moved away, the migration
    goes through."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    migrations.leave_unfinished(FAILED, "m")
    place = wallets / "m" / "wallet.dat"
    put(migrations, place)
    before = hashes(place)
    told = migrations.migrate("m")
    assert told is not None, "the migration wrote over the user's wallet and answered success"
    stays_named_and_goes_through_once_moved(migrations, place, before, told)


def transaction_point(migrations):
    """The change of a whole migration at which its migrated wallet's transaction fails, once both extra wallets are
    made."""
    both = migrations.point("write", SUFFIXES[1], "wallet.dat-journal")
    main = str(migrations.wallets / "counted" / "wallet.dat-journal")
    return next(number for number, change in enumerate(migrations.counted, 1) if number > both and change.path == main)


def rollback_points(migrations, name, where):
    """The changes of a migration of `name` to fail, and the one to hold, for a rollback whose migrated file the user's
    wallet takes the place of `where`: as the rollback begins, by the journal written again; or once the rollback's
    removal of that file has failed, as it marks the file as holding no wallet. Found by a migration of another name
    failed so, each of its own."""
    probes = iter(range(2))

    def probe():
        name_of_probe = f"{name}-probe{next(probes)}"
        write_old_wallet(migrations.wallets / name_of_probe, migrations.records)
        return name_of_probe, migrations.fail(name_of_probe, failed)[1]

    failed = [transaction_point(migrations)]
    if where == "after its removal failed":
        probe_name, changes = probe()
        own = str(migrations.wallets / probe_name / "wallet.dat")
        failed.append(next(number for number, change in enumerate(changes, 1)
                           if number > failed[0] and change.kind == "remove" and change.path == own))
    probe_name, changes = probe()
    held = str(migrations.wallets / probe_name / ("wallet.dat.migrating.new" if where == "as the rollback begins" else
                                              "wallet.dat.creating"))
    return failed, next(number for number, change in enumerate(changes, 1)
                        if number > failed[-1] and change.path == held)


def while_held(migrations, name, failed, held, during, met=None):
    """Migrates the old wallet `name` with the changes `failed`, counted from 1, failing, and calls `during` while the
    change `held` waits: what `during` returns, and the migration's answer. `met`, given the number of the changes
    before the migration, checks that the changes failed were those meant."""
    stops = migrations.stops
    first = len(stops.changes())
    (stops.current / "fail").write_text("".join(f"{first + point}\n" for point in failed))
    outcome = []
    with stops.held(first + held):
        in_background(lambda: migrations.migrate(name), outcome)
        wait_until(lambda: outcome or stops.waiting(), "the migration to be held")
        if met is not None:
            met(first)
        assert not outcome, outcome
        done = during()
    told = wait_until(lambda: outcome, "the migration to answer")[0]
    (stops.current / "fail").unlink()
    return done, told


def while_the_rollback_is_held(migrations, failed, held, put):
    """Migrates the old wallet "m" with the changes `failed` failing, and, while the change `held` waits, calls `put`
    with the data file of a wallet of the user's: what `put` returns, and the migration's answer, which must be an
    error."""
    write_old_wallet(migrations.wallets / "m", migrations.records)
    source = users_wallet_file(migrations, "users")
    put_there, told = while_held(migrations, "m", failed, held, lambda: put(source))
    assert told is not None, "the migration answered success"
    return put_there, told


@pytest.mark.parametrize("where", ["as the rollback begins", "after its removal failed"])
@pytest.mark.parametrize("how", ["moved in", "copied in place", "linked"])
def test_a_wallet_of_the_users_put_in_the_place_of_the_migrated_file_while_the_rollback_runs_stays(cluster, tmp_path,
                                                                                                 where, how):
    """A migration fails at its transaction, and the user moves or copies a wallet of their own into the place of the
    migrated file, or links it there, while the rollback runs: before it removes that file, or once its removal has
    failed, before it marks it as holding no wallet. The rollback keeps that wallet byte for byte, and a link as it is
    with the file that it leads to, never marks it, and names it and the way out; followed, the migration goes
    through."""
    migrations = Migrations(cluster, tmp_path)
    failed, held = rollback_points(migrations, "m", where)
    place = migrations.wallets / "m" / "wallet.dat"
    targets = {}

    def put(source):
        if how == "linked":
            place.unlink(missing_ok=True)
            place.symlink_to(source)
            targets.update(hashes(source))
        else:
            (shutil.move if how == "moved in" else shutil.copyfile)(source, place)
        return hashes(place)

    before, told = while_the_rollback_is_held(migrations, failed, held, put)
    assert not (place.parent / "wallet.dat.creating").exists(), f"the user's wallet was marked as none: {told}"
    stays_named_and_goes_through_once_moved(migrations, place, before, told)
    assert hashes(*map(Path, targets)) == targets, f"the file that the link leads to was written over: {told}"


def put_back_points(migrations, name, fail_the_rename):
    """The changes of a migration of `name` to fail, and the one to hold, for a rollback held at the rename that puts
    the copy of the old wallet back in its place, once its migrated wallet's transaction has failed; with
    `fail_the_rename`, that rename fails too. Found by a migration of another name failed so."""
    probe = f"{name}-probe"
    write_old_wallet(migrations.wallets / probe, migrations.records)
    failed = [transaction_point(migrations)]
    changes = migrations.fail(probe, failed)[1]
    own = str(migrations.wallets / probe / "wallet.dat")
    rename = next(number for number, change in enumerate(changes, 1)
                  if number > failed[0] and change.kind == "rename" and change.path == own)
    return failed + ([rename] if fail_the_rename else []), rename


@pytest.mark.parametrize("fail_the_rename", [False, True], ids=["as it takes its place", "as that rename fails"])
def test_a_file_of_the_users_renamed_over_the_rollbacks_copy_of_the_old_wallet_stays(cluster, tmp_path,
                                                                                   fail_the_rename):
    """A migration fails at its transaction, and its rollback copies the old wallet into a file beside its place before
    the copy takes that place. While the rollback waits at that rename, the user renames a wallet of their own over the
    copy. The rollback never takes that file into the old wallet's place, nor removes it where the rename fails: it
    stays byte for byte, named with the way out; followed, the migration goes through."""
    migrations = Migrations(cluster, tmp_path)
    failed, held = put_back_points(migrations, "m", fail_the_rename)
    copies = []

    def put(source):
        copies.extend((migrations.wallets / "m").glob("wallet.dat.*.partial"))
        assert len(copies) == 1, copies
        shutil.move(source, copies[0])
        return hashes(copies[0])

    before, told = while_the_rollback_is_held(migrations, failed, held, put)
    assert "\nFailed to restore wallet." in told, f"the restore's words do not begin a line of their own: {told}"
    stays_named_and_goes_through_once_moved(migrations, copies[0], before, told)


def test_a_rollback_killed_or_failed_as_it_puts_the_old_wallet_back_leaves_no_copy_that_the_migration_asked_again_keeps(
        cluster, tmp_path):
    """A migration fails at its transaction, and its rollback is killed, or fails, at each change from the making of the
    copy that puts the old wallet back to that copy's rename into the wallet's place. The journal records the copy
    before it is written, so the migration asked again removes it as its own, whole though it may be, and goes through:
    no copy of the old wallet stays beside the migrated one."""
    migrations = Migrations(cluster, tmp_path)
    wallets, stops = migrations.wallets, migrations.stops
    probe = "m-probe"
    write_old_wallet(wallets / probe, migrations.records)
    failed = transaction_point(migrations)
    changes = migrations.fail(probe, [failed])[1]
    beside = str(wallets / probe / "wallet.dat.")
    numbered = list(enumerate(changes, 1))
    made = next(number for number, change in numbered if number > failed and change.path.startswith(beside) and
                change.path.endswith(".partial"))
    renamed = next(number for number, change in numbered if number > made and change.kind == "rename" and
                   change.path == str(wallets / probe / "wallet.dat"))
    failures = []
    for point, way in ((point, way) for point in range(made, renamed + 1) for way in ("killed", "failed")):
        name = f"m{point}-{way}"
        write_old_wallet(wallets / name, migrations.records)
        if way == "killed":
            (stops.current / "fail").write_text(f"{len(stops.changes()) + failed}\n")
            change = stops.stop_at(point, lambda: migrations.migrate(name))
            stops.start()
        else:
            first, changes = migrations.fail(name, [failed, point])
            change = changes[point - 1]
            assert first is not None and "Unable to restore backup of wallet" in first, first
        told = migrations.migrate(name)
        left = [path for path in hashes(wallets / name) if ".partial" in Path(path).name]
        if told is not None:
            failures.append(f"{way} at {point} ({change.kind} {change.path}): the migration asked again: {told}")
        elif left:
            failures.append(f"{way} at {point} ({change.kind} {change.path}): {left} stays")
        for loaded in migrations.node.rpc.listwallets():
            migrations.node.rpc.unloadwallet(loaded, load_on_startup=False)
    assert not failures, "\n".join(failures)


def stop_point(migrations, where):
    """The change of a whole migration at which to stop one: the watch-only wallet's seal once it is made, the first
    write of the migrated wallet's transaction, or the first write to the migrated file once the extra wallets have
    committed, just before its own commit."""
    counted, wallets = migrations.counted, migrations.wallets
    numbered = list(enumerate(counted, 1))
    written = migrations.point("write", SUFFIXES[0])
    marker = str(wallets / f"counted{SUFFIXES[0]}" / "wallet.dat.creating")
    if where == "at the watch-only wallet's seal":
        return next(number for number, change in numbered if number > written and change.kind == "write" and
                    change.path == marker)
    both = migrations.point("write", SUFFIXES[1], "wallet.dat-journal")
    main = str(wallets / "counted" / ("wallet.dat-journal" if "transaction" in where else "wallet.dat"))
    return next(number for number, change in numbered if number > both and change.kind == "write" and
                change.path == main)


def linked_and_written(migrations, file):
    """The user loads `file` under another name through a link, imports a descriptor and sets a label, and unloads it:
    the link's directory, or None where the load refuses the file as no wallet."""
    node = migrations.node
    other = migrations.wallets / f"linked-{file.parent.name}"
    other.mkdir()
    (other / "wallet.dat").symlink_to(file)
    if answer(lambda: node.rpc.loadwallet(other.name)) is not None:
        return None
    wallet = node.wallet(other.name)
    key = public_key(node, 4242)
    imported = wallet.importdescriptors([{"desc": node.rpc.getdescriptorinfo(f"pkh({key})")["descriptor"],
                                          "timestamp": "now"}])
    assert imported[0]["success"], imported
    wallet.setlabel(node.rpc.deriveaddresses(node.rpc.getdescriptorinfo(f"pkh({key})")["descriptor"])[0],
                    "the user's label")
    node.rpc.unloadwallet(other.name)
    return other


def copied_out_and_back(migrations, file):
    """The user copies `file` away, loads the copy, imports a descriptor and sets a label, unloads it and copies it
    back over the file in place: the copy's directory, or None where the load refuses it as no wallet."""
    node = migrations.node
    other = migrations.place_aside()
    other.mkdir()
    shutil.copyfile(file, other / "wallet.dat")
    if answer(lambda: node.rpc.loadwallet(str(other))) is not None:
        return None
    wallet = node.wallet(str(other))
    key = public_key(node, 4243)
    descriptor = node.rpc.getdescriptorinfo(f"pkh({key})")["descriptor"]
    assert wallet.importdescriptors([{"desc": descriptor, "timestamp": "now"}])[0]["success"]
    wallet.setlabel(node.rpc.deriveaddresses(descriptor)[0], "the user's label")
    node.rpc.unloadwallet(str(other))
    shutil.copyfile(other / "wallet.dat", file)
    return other


STOPS = ["at the watch-only wallet's seal", "just before the migrated wallet's transaction",
         "just before the migrated wallet's commit"]


@pytest.mark.parametrize("where", STOPS)
def test_a_stopped_migrations_wallet_that_the_user_wrote_to_stays_when_the_migration_is_asked_again(cluster, tmp_path,
                                                                                                    where):
    """A migration stopped while it makes its extra wallets; the user loads the watch-only wallet's file through a link
    under another name, or as a copy put back over it in place, imports a descriptor into it and sets a label. The
    migration asked again keeps that file byte for byte, naming it; or the load refused the file, which then holds no
    wallet yet, and the migration asked again goes through."""
    migrations = Migrations(cluster, tmp_path)
    wallets, node = migrations.wallets, migrations.node
    point = stop_point(migrations, where)
    failures = []
    for number, write in enumerate((linked_and_written, copied_out_and_back)):
        name = f"m{number}"
        write_old_wallet(wallets / name, migrations.records)
        migrations.stops.stop_at(point, lambda: node.rpc.migratewallet(name))
        migrations.stops.start()
        file = wallets / f"{name}{SUFFIXES[0]}" / "wallet.dat"
        written = write(migrations, file)
        before = hashes(file)
        told = migrations.migrate(name)
        if written is None:
            # Once the extra wallets have committed, their files hold whole wallets, which a load takes.
            if where == STOPS[2]:
                failures.append(f"{write.__name__}: the load refused the committed watch-only wallet")
            elif told is not None:
                failures.append(f"{write.__name__}: the load refused the file, and the migration too: {told}")
        elif told is None:
            failures.append(f"{write.__name__}: the migration answered success")
        elif hashes(file) != before or str(file) not in told:
            failures.append(f"{write.__name__}: the file changed, or the answer does not name it: {told}")
        for loaded in node.rpc.listwallets():
            node.rpc.unloadwallet(loaded, load_on_startup=False)
    assert not failures, "\n".join(failures)


def test_a_killed_migration_whose_copy_was_moved_away_names_where_it_goes_and_goes_through_once_it_is_back(cluster,
                                                                                                          tmp_path):
    """After a migration killed once it had made both of its wallets, the user moves the copy of the old wallet away,
    as it is the user's. The migration asked again keeps everything as it is and says where the copy was and that
    putting it back lets the migration go on; once it is back, the migration goes through. A file of other bytes put
    there instead stays, named."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    migrations.leave_unfinished("killed with both wallets made", "m")
    # The start after the kill loads the wallets that the settings name, which write to their files when they will:
    # once unloaded, every file of the directory stays as it is but for what the migrations do.
    for loaded in migrations.node.rpc.listwallets():
        migrations.node.rpc.unloadwallet(loaded)
    [backup] = wallets.glob("m_*.legacy.bak")
    moved = tmp_path / "moved.bak"
    shutil.move(backup, moved)
    before = {**every_file(wallets), **hashes(moved)}
    told = migrations.migrate("m")
    assert told is not None and str(backup) in told and "put the copy back there" in told.lower(), told
    assert {**every_file(wallets), **hashes(moved)} == before
    backup.write_bytes(old_wallet_file(migrations.records) + b"other bytes")
    before = {**every_file(wallets), **hashes(moved)}
    told = migrations.migrate("m")
    assert told is not None and str(backup) in told and "holds other bytes" in told, told
    assert {**every_file(wallets), **hashes(moved)} == before
    backup.unlink()
    shutil.move(moved, backup)
    assert migrations.migrate("m") is None


@pytest.mark.parametrize("where", ["as it migrates", "as the rollback begins"])
def test_a_migrations_copy_moved_away_while_it_runs_stays_where_it_was_moved(cluster, tmp_path, where):
    """While a migration runs, the user moves the copy of the old wallet away, as it is the user's: a migration that
    goes on goes through; a rollback, which has no copy to put back, keeps everything as it is and says where the copy
    was and that putting it back lets the migration go on. Asked again so, every file of the wallets directory stays as
    it was; once the copy is back, the migration goes through. The moved copy stays byte for byte."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    if where == "as it migrates":
        failed, held = [], stop_point(migrations, "just before the migrated wallet's commit")
    else:
        failed, held = rollback_points(migrations, "m", where)
    old = hashlib.sha256(write_old_wallet(wallets / "m", migrations.records)).hexdigest()
    first = every_file(wallets)
    moved = tmp_path / "moved.bak"

    def move():
        [backup] = wallets.glob("m_*.legacy.bak")
        shutil.move(backup, moved)
        return backup, hashes(moved)

    (backup, copy), told = while_held(migrations, "m", failed, held, move)
    assert hashes(moved) == copy == {str(moved): old}, f"the moved copy does not hold the old wallet: {told}"
    # Every file that stood before the migration, but the old wallet's own, which its copy holds, stays as it was,
    # and what stands besides is the migration's own, in the places of the wallets that it makes.
    after = every_file(wallets)
    place = str(wallets / "m" / "wallet.dat")
    assert {path: after.get(path) for path in first if path != place} == \
        {path: digest for path, digest in first.items() if path != place}, told
    made = [str(wallets / f"m{suffix}") + "/" for suffix in ("", *SUFFIXES)]
    assert [path for path in set(after) - set(first) if not any(path.startswith(own) for own in made)] == [], told
    if not failed:
        assert told is None, told
        return
    assert told is not None and str(backup) in told and "put the copy back there" in told.lower(), told
    assert "is kept in" not in told, f"the answer says that the copy is where it is not: {told}"
    before = every_file(wallets)
    again = migrations.migrate("m")
    assert again is not None and str(backup) in again and "put the copy back there" in again.lower(), again
    assert every_file(wallets) == before
    shutil.move(moved, backup)
    assert migrations.migrate("m") is None


COPIES = ["whole", "emptied", "a link to another file", "other bytes", "missing"]


def put_in_the_copys_place(migrations, copy, moved, other):
    """Leaves the copy of the old wallet "m" whole, or moves it to `moved` and leaves at its name an empty file, a link
    to `other`, a copy of `other` or nothing, as `copy` says: the copy's name, and every file of the wallets directory,
    `moved` and `other` then."""
    wallets = migrations.wallets
    [backup] = wallets.glob("m_*.legacy.bak")
    if copy != "whole":
        shutil.move(backup, moved)
    if copy == "emptied":
        backup.write_bytes(b"")
    elif copy == "a link to another file":
        backup.symlink_to(other)
    elif copy == "other bytes":
        shutil.copyfile(other, backup)
    return backup, {**hashes(moved, other), **every_file(wallets)}


def the_words_of_a_copy_that_is_not_whole(copy, backup):
    """What every answer says of the copy `backup` that the user left as `copy` says, other than whole."""
    state = "is missing" if copy == "missing" else "holds other bytes than the copy that it made"
    return f"The copy {backup} of the wallet as it was before its migration, which the migration made, {state}"
BRANCHES = {"as it puts the copy back": "as the rollback begins",
            "once the user's wallet took the migrated file's place": "as the rollback begins",
            "once its removal failed": "after its removal failed"}


@pytest.mark.parametrize("copy", COPIES)
@pytest.mark.parametrize("branch", BRANCHES)
def test_a_rollback_puts_back_only_the_copy_that_the_migration_made_and_its_words_say_what_stands_there(
        cluster, tmp_path, branch, copy):
    """A migration fails at its transaction, and while its rollback runs the user leaves the copy of the old wallet as
    it is, empties it, or moves it away and leaves a link to another file, a file of other bytes or nothing at its
    name; the rollback then puts the copy back, finds the user's wallet in the migrated file's place, or cannot remove
    that file. The old wallet's place takes the copy that the migration made alone, whose bytes its journal knows:
    anything else stays byte for byte, as does every file of the user's, the journal stays, and the answer says that
    the copy is kept only where it is, what stands there otherwise, and the way out, which the migration asked again
    repeats, changing no file; followed, the migration goes through."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    failed, held = rollback_points(migrations, "m", BRANCHES[branch])
    place, journal = wallets / "m" / "wallet.dat", wallets / "m" / "wallet.dat.migrating"
    moved, other = tmp_path / "moved.bak", tmp_path / "other.bak"
    other.write_bytes(old_wallet_file(migrations.records) + b"other bytes")
    users = {}

    def put(source):
        if branch.startswith("once the user's"):
            shutil.move(source, place)
            users.update(hashes(place))
        return put_in_the_copys_place(migrations, copy, moved, other)

    (backup, put_there), told = while_the_rollback_is_held(migrations, failed, held, put)
    after = every_file(wallets)
    stays = {path: digest for path, digest in put_there.items() if not path.startswith(str(wallets)) or
             path in (str(backup), *users)}
    assert {**hashes(moved, other), **after}.items() >= stays.items(), f"a file of the user's changed: {told}"
    if copy == "whole":
        if branch == "as it puts the copy back":
            assert hashes(place) == {str(place): hashes(backup)[str(backup)]} and not journal.exists(), told
        else:
            assert f"The wallet as it was before the migration is kept in {backup}." in told, told
        if users:
            shutil.move(place, tmp_path / "users.dat")
        assert migrations.migrate("m") is None
        return
    words = the_words_of_a_copy_that_is_not_whole(copy, backup)
    assert words in told and "Put the copy back there, then ask for the migration again" in told, told
    assert "is kept in" not in told, f"the answer says that the copy is kept where it is not: {told}"
    assert journal.exists(), f"the journal that the migration asked again follows is gone: {told}"
    others = {digest for path, digest in after.items() if path != str(backup)}
    assert not others & {put_there.get(str(backup)), hashes(other)[str(other)]}, \
        f"what stands at the copy's name was put in the old wallet's place: {told}"
    before = every_file(wallets)
    again = migrations.migrate("m")
    assert again is not None and words in again, again
    assert every_file(wallets) == before, again
    if backup.is_symlink() or backup.exists():
        backup.unlink()
    shutil.move(moved, backup)
    if users:
        shutil.move(place, tmp_path / "users.dat")
    assert migrations.migrate("m") is None
    assert hashes(tmp_path / "users.dat" if users else other) == \
        ({str(tmp_path / "users.dat"): users[str(place)]} if users else hashes(other))


@pytest.mark.parametrize("written", ["the copy of the old wallet", "the rollback's own copy"])
def test_a_copy_written_to_in_place_while_the_rollback_copies_it_does_not_go_into_the_old_wallets_place(cluster,
                                                                                                        tmp_path,
                                                                                                        written):
    """A migration fails at its transaction, and its rollback, having taken the digest of the copy of the old wallet,
    records the file that it copies the copy into. Meanwhile the user writes other bytes in place, which keeps the file
    that it is, over the copy of the old wallet or over the rollback's own copy beside the old wallet's place. The
    rollback does not put what it then copied in the old wallet's place, and the journal stays. Where the copy of the
    old wallet was written over, its name keeps the user's bytes, and the answer says that it holds other bytes, as the
    migration asked again does, changing no file; once the copy is back, the migration goes through. Where the
    rollback's own copy was written over, that file, the rollback's own, goes, the copy of the old wallet stays byte for
    byte, and the answer names the file that was written to and says that the wallet is kept in the copy, from which
    the migration asked again puts it back and migrates it."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    probe = "m-probe"
    write_old_wallet(wallets / probe, migrations.records)
    failed = [transaction_point(migrations)]
    changes = list(enumerate(migrations.fail(probe, failed)[1], 1))
    made = next(number for number, change in changes if number > failed[0] and
                change.path.startswith(str(wallets / probe / "wallet.dat.")) and change.path.endswith(".partial"))
    held = next(number for number, change in changes
                if number > made and change.path == str(wallets / probe / "wallet.dat.migrating"))
    write_old_wallet(wallets / "m", migrations.records)
    place, journal = wallets / "m" / "wallet.dat", wallets / "m" / "wallet.dat.migrating"
    other = old_wallet_file(migrations.records) + b"other bytes"
    kept = tmp_path / "kept.bak"

    def write_over():
        [backup] = wallets.glob("m_*.legacy.bak")
        shutil.copyfile(backup, kept)
        if written == "the copy of the old wallet":
            target = backup
        else:
            # Longer than the copy, so that the rollback's copy over it leaves a tail of the user's bytes.
            [target] = (wallets / "m").glob("wallet.dat.*.partial")
            other_bytes = other + b"tail" * 100_000
        with open(target, "r+b") as file:
            file.write(other if target == backup else other_bytes)
        return backup, target

    (backup, target), told = while_held(migrations, "m", failed, held, write_over)
    assert told is not None, "the migration answered success"
    if written == "the rollback's own copy":
        assert backup.read_bytes() == kept.read_bytes(), f"the copy of the old wallet changed: {told}"
        assert (f"{target}, the restore's copy of {backup}, was written to while the restore copied into it" in told
                and f"{backup} was written to" not in told), f"the answer does not say which file was written: {told}"
        assert f"The wallet as it was before the migration is kept in {backup}." in told, told
        assert not target.exists() and not place.exists() and journal.exists(), told
        assert migrations.migrate("m") is None
        return
    assert backup.read_bytes() == other, told
    words = the_words_of_a_copy_that_is_not_whole("other bytes", backup)
    assert words in told and "is kept in" not in told and journal.exists(), told
    assert not place.exists() or place.read_bytes() != other, f"the user's bytes went into the old wallet's place: {told}"
    before = every_file(wallets)
    again = migrations.migrate("m")
    assert again is not None and words in again, again
    assert every_file(wallets) == before, again
    shutil.copyfile(kept, backup)
    assert migrations.migrate("m") is None


def load_and_rewrite_points(migrations, rewrites):
    """The changes of a migration to fail: the first write of a load once its journal is gone, then the first
    `rewrites` of the rollback's rewrites of the journal after it, found by migrations of other names failed so."""
    wallets = migrations.wallets
    counted = list(enumerate(migrations.counted, 1))
    journal = str(wallets / "counted" / "wallet.dat.migrating")
    gone = next(number for number, change in counted if change.kind == "remove" and change.path == journal)
    failed = [next(number for number, change in counted if number > gone and change.kind == "write")]
    for probe in (f"m-probe{number}" for number in range(rewrites)):
        write_old_wallet(wallets / probe, migrations.records)
        changes = migrations.fail(probe, failed)[1]
        again = str(wallets / probe / "wallet.dat.migrating.new")
        failed.append(next(number for number, change in enumerate(changes, 1)
                           if number > failed[-1] and change.path == again))
    return failed


@pytest.mark.parametrize("copy", ["whole", "other bytes", "missing"])
def test_a_rollback_without_its_journal_says_what_stands_at_the_copys_name_and_promises_no_migration_asked_again(
        cluster, tmp_path, copy):
    """A migration takes its journal away before its wallets load; the load of the migrated wallet fails, and so does
    the rollback's rewrite of the journal. While the rollback removes the migrated file, the user leaves the copy of the
    old wallet as it is, or moves it away and leaves a file of other bytes or nothing at its name. The old wallet's
    place takes the copy that the migration made alone; anything else stays byte for byte, and the answer says what
    stands at the copy's name, but not that the migration asked again puts the wallet back, which no journal then
    makes true."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    failed = load_and_rewrite_points(migrations, 1)
    write_old_wallet(wallets / "m-held", migrations.records)
    changes = migrations.fail("m-held", failed)[1]
    own = str(wallets / "m-held" / "wallet.dat")
    held = next(number for number, change in enumerate(changes, 1)
                if number > failed[-1] and change.kind == "remove" and change.path == own)
    place = wallets / "m" / "wallet.dat"
    moved, other = tmp_path / "moved.bak", tmp_path / "other.bak"
    other.write_bytes(old_wallet_file(migrations.records) + b"other bytes")
    write_old_wallet(wallets / "m", migrations.records)
    (backup, put_there), told = while_held(migrations, "m", failed, held,
                                           lambda: put_in_the_copys_place(migrations, copy, moved, other))
    assert told is not None, "the migration answered success"
    assert not (wallets / "m" / "wallet.dat.migrating").exists(), told
    after = every_file(wallets)
    stays = {path: digest for path, digest in put_there.items()
             if not path.startswith(str(wallets)) or path == str(backup)}
    assert {**hashes(moved, other), **after}.items() >= stays.items(), f"a file of the user's changed: {told}"
    if copy == "whole":
        assert "Unable to restore" not in told and hashes(place) == {str(place): put_there[str(backup)]}, told
        assert migrations.migrate("m") is None
        return
    words = the_words_of_a_copy_that_is_not_whole(copy, backup)
    assert "ask for the migration again" not in told.lower(), f"the answer promises what no journal makes true: {told}"
    assert "Unable to restore backup of wallet." in told and words in told, told
    assert "is kept in" not in told, f"the answer says that the copy is kept where it is not: {told}"
    assert hashes(other)[str(other)] not in {digest for path, digest in after.items() if path != str(backup)}, \
        f"what stands at the copy's name was put in the old wallet's place: {told}"


def test_a_migration_asked_again_by_an_earlier_versions_journal_names_its_missing_copy_in_the_same_words(cluster,
                                                                                                      tmp_path):
    """An earlier version's journal records no digest of the copy of the old wallet. After a killed migration whose
    journal is such, the user moves the copy away: the migration asked again keeps every file as it is and tells the
    missing copy in the words of this version's rollback, with the way out; once the copy is back, it goes on."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    migrations.leave_unfinished("killed with both wallets made", "m")
    earlier_journal(migrations, "m")
    [backup] = wallets.glob("m_*.legacy.bak")
    moved = tmp_path / "moved.bak"
    shutil.move(backup, moved)
    before = {**every_file(wallets), **hashes(moved)}
    told = migrations.migrate("m")
    assert told is not None and the_words_of_a_copy_that_is_not_whole("missing", backup) in told, told
    assert "Put the copy back there, then ask for the migration again" in told, told
    assert {**every_file(wallets), **hashes(moved)} == before, told
    shutil.move(moved, backup)
    again = migrations.migrate("m")
    assert again is None or str(backup) not in again, again


@pytest.mark.parametrize("whose", ["the migration's copy", "the rollback's copy"])
def test_a_copy_that_a_migration_is_making_moved_away_as_it_takes_its_place_stays_where_it_was_moved(cluster, tmp_path,
                                                                                                     whose):
    """While the migration's copy of the old wallet, or the rollback's copy that puts the old wallet back, waits to
    take its place, the user moves it away. The step fails, saying so, and the moved file stays byte for byte. The
    migration's copy failing, every file stays as it was; the rollback's failing, what stays of the migration is its
    journal and its copy, which holds the old wallet, as the answer says. Asked again, the migration goes through."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    if whose == "the rollback's copy":
        failed, held = put_back_points(migrations, "m", False)
        pattern = "m/wallet.dat.*.partial"
    else:
        failed = []
        held = next(number for number, change in enumerate(migrations.counted, 1) if change.kind == "rename" and
                    change.path.startswith(str(wallets / "counted_")) and change.path.endswith(".legacy.bak"))
        pattern = "m_*.legacy.bak.*.partial"
    write_old_wallet(wallets / "m", migrations.records)
    before = every_file(wallets)
    moved = tmp_path / "moved"
    taken = []

    def move():
        taken.extend(wallets.glob(pattern))
        shutil.move(taken[0], moved)
        return hashes(moved)

    copy, told = while_held(migrations, "m", failed, held, move)
    assert hashes(moved) == copy
    after = every_file(wallets)
    if not failed:
        assert told is not None and told.startswith("Error: Unable to make a backup of your wallet") and \
            str(taken[0]) in told and "moved away" in told, told
        assert after == before
    else:
        [backup] = wallets.glob("m_*.legacy.bak")
        place, journal = wallets / "m" / "wallet.dat", wallets / "m" / "wallet.dat.migrating"
        assert told is not None and f"The backup file '{backup}' could not be copied to '{place}'" in told and \
            f"Unable to restore backup of wallet.\nThe wallet as it was before the migration is kept in {backup}." in \
            told, told
        assert backup.read_bytes() == old_wallet_file(migrations.records)
        assert sorted(after) == sorted({*before, str(backup), str(journal)} - {str(place)}), told
        assert {path: after[path] for path in before if path != str(place)} == \
            {path: digest for path, digest in before.items() if path != str(place)}
    assert migrations.migrate("m") is None


@pytest.mark.parametrize("way", ["as it goes through", "as it fails at its transaction"])
def test_a_migration_of_an_old_wallet_whose_file_is_a_link_keeps_the_file_that_it_leads_to(cluster, tmp_path, way):
    """The old wallet's file is a link to an old wallet of the user's elsewhere. The migration, and its rollback where
    it fails, write in the link's place alone: the file that it leads to stays byte for byte, the copy holds its bytes,
    and a failed migration puts the old wallet back in the link's place, where it is asked for again and goes
    through. Every other file of the wallets directory stays as it was."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    failed = [] if way == "as it goes through" else [transaction_point(migrations)]
    old = old_wallet_file(migrations.records)
    elsewhere = tmp_path / "old.dat"
    elsewhere.write_bytes(old)
    (wallets / "m").mkdir()
    (wallets / "m" / "wallet.dat").symlink_to(elsewhere)
    before, users = every_file(wallets), hashes(elsewhere)
    told = migrations.fail("m", failed)[0]
    assert (told is None) == (not failed), told
    assert hashes(elsewhere) == users, f"the file that the link leads to was written over: {told}"
    [backup] = wallets.glob("m_*.legacy.bak")
    assert backup.read_bytes() == old
    # Only the link's place changes, and what is added is the migration's own: its copy, and the wallets that it
    # makes where it goes through.
    place = wallets / "m" / "wallet.dat"
    after = every_file(wallets)
    assert {path: after.get(path) for path in before if path != str(place)} == \
        {path: digest for path, digest in before.items() if path != str(place)}, told
    made = [str(wallets / f"m{suffix}") + "/" for suffix in ("", *SUFFIXES)] if not failed else []
    added = sorted(path for path in set(after) - set(before) if not any(path.startswith(own) for own in made))
    assert added == [str(backup)], told
    assert not place.is_symlink(), told
    if failed:
        assert place.read_bytes() == old, told
        assert migrations.migrate("m") is None
        assert hashes(elsewhere) == users


def test_a_migration_beside_an_earlier_versions_mark_keeps_every_file_and_names_the_wallet(cluster, tmp_path):
    """Beside the old wallet's file stands an empty mark, as an earlier version's creation wrote it, which records
    nothing: the migration changes nothing, not even the mark, and names the file and the way out."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    write_old_wallet(wallets / "m", migrations.records)
    (wallets / "m" / "wallet.dat.creating").write_bytes(b"")
    before = every_file(wallets)
    told = migrations.migrate("m")
    assert told is not None, "the migration answered success"
    assert f"kept: {wallets / 'm' / 'wallet.dat'} " in told and "which an earlier version wrote, records nothing" in told \
        and "move it away" in told, told
    assert every_file(wallets) == before


@pytest.mark.parametrize("way", ["as it goes through", "as it fails at its commit"])
def test_a_wallet_that_a_migration_is_making_is_loaded_under_no_other_name_while_it_runs(cluster, tmp_path, way):
    """While a migration holds its watch-only wallet, just before the migrated wallet's commit, the user links that
    wallet's file under another name and loads it: the load is refused, as the migration holds the file, so nothing of
    the user's is written there. The migration then goes through, or rolls back, and the link stays as it was."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    point = stop_point(migrations, "just before the migrated wallet's commit")
    write_old_wallet(wallets / "m", migrations.records)
    file = wallets / f"m{SUFFIXES[0]}" / "wallet.dat"
    link = wallets / "linked" / "wallet.dat"

    def load_through_a_link():
        before = every_file(wallets)
        link.parent.mkdir()
        link.symlink_to(file)
        refused = answer(lambda: migrations.node.rpc.loadwallet("linked"))
        assert every_file(wallets) == {**before, str(link): f"link to {file}"}, refused
        return refused

    refused, told = while_held(migrations, "m", [] if way == "as it goes through" else [point], point,
                               load_through_a_link)
    assert refused is not None and "Unable to obtain an exclusive lock on the database" in refused, refused
    assert (told is None) == (way == "as it goes through"), told
    assert link.is_symlink() and link.readlink() == file
    assert "linked" not in migrations.node.rpc.listwallets()


def test_a_migration_killed_at_any_change_of_its_copy_leaves_no_copy_that_its_journal_does_not_name(cluster,
                                                                                                     tmp_path):
    """A migration killed at each change until both its journal and its copy of the old wallet stand: the journal
    names, before the copy is made, the copy and the digest of the old wallet's bytes that it is to hold, so that every
    copy of the wallet that stands is the one that the journal names; asked again, the migration goes through."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    numbered = list(enumerate(migrations.counted, 1))
    journal_named = next(number for number, change in numbered if change.kind == "rename" and
                         change.path == str(wallets / "counted" / "wallet.dat.migrating"))
    copied = next(number for number, change in numbered if change.kind == "rename" and
                  change.path.startswith(str(wallets / "counted_")) and change.path.endswith(".legacy.bak"))
    failures = []
    # The directory's sync after the later of the two renames ends the points.
    for point in range(1, max(journal_named, copied) + 2):
        name = f"m{point}"
        old = hashlib.sha256(write_old_wallet(wallets / name, migrations.records)).hexdigest()
        change = migrations.stops.stop_at(point, lambda: migrations.node.rpc.migratewallet(name))
        migrations.stops.start()
        copies = {str(copy) for copy in wallets.glob(f"{name}_*.legacy.bak")}
        journal = wallets / name / "wallet.dat.migrating"
        named, digest = set(), None
        if journal.exists():
            first = journal.read_text().splitlines()[0].split(" ")
            named, digest = {bytes.fromhex(first[0]).decode()}, first[1:]
        if not copies <= named:
            failures.append(f"killed at {point} ({change.kind} {change.path}): {sorted(copies - named)} stands, which "
                            f"no journal names")
        elif journal.exists() and digest != [old]:
            failures.append(f"killed at {point}: the journal records {digest}, not the digest of the old wallet")
        elif (told := migrations.migrate(name)) is not None:
            failures.append(f"killed at {point}: the migration asked again is refused: {told}")
        for loaded in migrations.node.rpc.listwallets():
            migrations.node.rpc.unloadwallet(loaded, load_on_startup=False)
    assert not failures, "\n".join(failures)


@pytest.mark.parametrize("command", ["createwallet", "restorewallet"])
def test_the_words_of_a_creation_or_a_restore_beside_a_failed_migrations_file_name_the_migration(cluster, tmp_path,
                                                                                                 command):
    """Beside the file that a failed migration's rollback could not remove, a creation or a restore of the name keeps
    it, and names the migration to ask for again, never a mark of an earlier version to move away; asked again as
    those words say, the migration goes through."""
    migrations = Migrations(cluster, tmp_path)
    node, wallets = migrations.node, migrations.wallets
    migrations.leave_unfinished(FAILED, "m")
    backup = tmp_path / "plain.backup"
    node.rpc.createwallet("plain")
    node.wallet("plain").backupwallet(str(backup))
    before = every_file(wallets)
    told = answer(lambda: node.rpc.createwallet("m") if command == "createwallet" else
                  node.rpc.restorewallet("m", str(backup)))
    assert told is not None, "a new wallet took the place of the migration's"
    assert "earlier version" not in told and "ask for the migration" in told.lower(), told
    assert every_file(wallets) == before
    assert migrations.migrate("m") is None


def test_a_creation_beside_an_earlier_versions_mark_and_journal_keeps_the_earlier_refusal(cluster, tmp_path):
    """An earlier version's rollback left its journal and an empty mark beside the file that it could not remove: that
    mark records nothing, and the next migration keeps the file, so a creation of the name does not send the user to
    that migration; the migration asked again keeps it too, naming it and the way out. Followed, the migration puts
    the old wallet back and keeps what the earlier journal names of the wallets that it made, naming them; once they
    are moved away too, it goes through. Every file of the wallets directory stays until then."""
    migrations = Migrations(cluster, tmp_path)
    node, wallets = migrations.node, migrations.wallets
    migrations.leave_unfinished(FAILED, "m")
    earlier_journal(migrations, "m")
    (wallets / "m" / "wallet.dat.creating").write_bytes(b"")
    before = every_file(wallets)
    told = answer(lambda: node.rpc.createwallet("m"))
    assert told is not None and "earlier version" in told and "which the migration wrote" not in told, told
    assert every_file(wallets) == before
    told = migrations.migrate("m")
    assert told is not None, "the migration answered success"
    place = wallets / "m" / "wallet.dat"
    assert f"{place} is not what the migration of the wallet that did not finish left there, and stays as it is" in \
        told and "Move it out of the wallets directory, then ask for the migration again" in told, told
    assert every_file(wallets) == before
    kept = hashes(place)
    moved = tmp_path / "moved.dat"
    shutil.move(place, moved)
    # The earlier journal names the wallets that the migration set out to make, and nothing of what it made of them:
    # they stay too, named, once the old wallet is back.
    watchonly = wallets / f"m{SUFFIXES[0]}"
    made = every_file(watchonly)
    told = migrations.migrate("m")
    assert told is not None and "has been undone, and the wallet is as it was before it" in told and \
        str(watchonly) in told, told
    assert every_file(watchonly) == made
    assert (wallets / "m" / "wallet.dat").read_bytes() == old_wallet_file(migrations.records)
    shutil.move(watchonly, tmp_path / "moved-watchonly")
    assert migrations.migrate("m") is None
    assert hashes(moved) == {str(moved): kept[str(place)]}


def a_copy_outside_the_wallets_directory(migrations, name):
    """The journal names a copy of the old wallet outside the wallets directory, as one written beside another wallets
    directory would: the way out frees the name and migrates that copy, which is the old wallet."""
    journal = migrations.wallets / name / "wallet.dat.migrating"
    lines = journal.read_text().splitlines()
    named, *digest = lines[0].split(" ")
    backup = Path(bytes.fromhex(named).decode())
    outside = migrations.tmp_path / backup.name
    shutil.copyfile(backup, outside)
    journal.write_text("\n".join([" ".join([str(outside).encode().hex(), *digest]), *lines[1:]]) + "\n")

    def way_out():
        shutil.move(migrations.wallets / name, migrations.place_aside())
        (migrations.wallets / name).mkdir()
        shutil.copyfile(outside, migrations.wallets / name / "wallet.dat")

    return [str(journal), str(outside), "Move"], way_out


def held_open(migrations, name, way):
    """Another program holds the lock of the migrated file, so that it cannot be opened to tell whether the migration
    had finished; the way out ends that program, or moves the file away."""
    file = migrations.wallets / name / "wallet.dat"
    descriptor = os.open(file, os.O_RDONLY)
    fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def way_out():
        if way == "moved out":
            shutil.move(file, migrations.place_aside())
        os.close(descriptor)

    return [str(file), "end it", "move the file out"], way_out


REFUSALS = {
    "a journal that names a copy outside the wallets directory": a_copy_outside_the_wallets_directory,
    "a migrated file held open by another program, which ends": lambda migrations, name: held_open(migrations, name,
                                                                                                 "ended"),
    "a migrated file held open by another program, moved out": lambda migrations, name: held_open(migrations, name,
                                                                                                "moved out"),
}


@pytest.mark.parametrize("row", REFUSALS)
def test_a_refusal_of_an_interrupted_migration_names_what_stays_and_a_way_out_that_works(cluster, tmp_path, row):
    """A killed migration's journal, asked again, that the migration cannot follow, or whose migrated file cannot be
    opened to tell whether it had finished: everything stays byte for byte, the answer names it and a way out, and the
    migration goes through once the user has followed it."""
    migrations = Migrations(cluster, tmp_path)
    migrations.leave_unfinished("killed with both wallets made", "m")
    named, way_out = REFUSALS[row](migrations, "m")
    before = every_file(migrations.wallets)
    told = migrations.migrate("m")
    assert told is not None, "the migration answered success"
    assert every_file(migrations.wallets) == before
    assert all(words in told for words in named), told
    way_out()
    assert migrations.migrate("m") is None
    assert {"m", *(f"m{suffix}" for suffix in SUFFIXES)} <= set(migrations.node.rpc.listwallets())

def the_unnamed_wallets_files(wallets):
    """What stands of the unnamed wallet in the wallets directory, its own files, which a way out moves away to free its
    name: the wallets directory holds every other wallet too."""
    return [path for path in wallets.iterdir() if path.name.startswith("wallet.dat")]


def unnamed_copy_outside(migrations, journal, backup):
    """The journal of the unnamed wallet names a copy outside the wallets directory."""
    lines = journal.read_text().splitlines()
    outside = migrations.tmp_path / backup.name
    shutil.copyfile(backup, outside)
    journal.write_text("\n".join([" ".join([str(outside).encode().hex(), *lines[0].split(" ")[1:]]), *lines[1:]]) +
                       "\n")
    return outside


def unnamed_copy_missing(migrations, journal, backup):
    """The copy that the unnamed wallet's journal names has been moved away."""
    outside = migrations.tmp_path / backup.name
    shutil.move(backup, outside)
    return outside


@pytest.mark.parametrize("row", [unnamed_copy_outside, unnamed_copy_missing], ids=["copy outside", "copy missing"])
def test_the_refusals_of_the_unnamed_wallets_interrupted_migration_free_its_name_by_its_own_files(cluster, tmp_path,
                                                                                                  row):
    """The unnamed wallet's files lie in the wallets directory itself, beside every other wallet: a refusal of its
    killed migration, asked again, that frees the name names those files to move away, never the wallets directory.
    Followed, with the copy put back as its wallet.dat, the migration goes through, and every other wallet stays."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    (wallets / "wallet.dat").write_bytes(old_wallet_file(migrations.records))
    unnamed = migrations.stops.count(lambda: migrations.migrate(""))
    for name in migrations.node.rpc.listwallets():
        migrations.node.rpc.unloadwallet(name, load_on_startup=False)
    for path in wallets.iterdir():
        if path.name.startswith("default_wallet") or path.name.startswith("wallet.dat"):
            shutil.rmtree(path) if path.is_dir() else path.unlink()
    made = next(number for number, change in enumerate(unnamed, 1)
                if change.kind == "create" and change.path == str(wallets / "default_wallet_solvables" / "wallet.dat"))
    (wallets / "wallet.dat").write_bytes(old_wallet_file(migrations.records))
    migrations.stops.stop_at(made + 2, lambda: migrations.migrate(""))
    migrations.stops.start()
    journal = wallets / "wallet.dat.migrating"
    (backup,) = wallets.glob("default_wallet_*.legacy.bak")
    copy = row(migrations, journal, backup)
    before = every_file(wallets)
    told = migrations.migrate("")
    assert told is not None, "the migration answered success"
    assert every_file(wallets) == before
    own = the_unnamed_wallets_files(wallets)
    assert all(str(path) in told for path in own), told
    assert f"{wallets} out of the wallets directory" not in told, told
    aside = migrations.place_aside()
    aside.mkdir()
    for path in own:
        shutil.move(path, aside)
    shutil.copyfile(copy, wallets / "wallet.dat")
    assert migrations.migrate("") is None
    assert {"", *(f"default_wallet{suffix}" for suffix in SUFFIXES)} <= set(migrations.node.rpc.listwallets())


def test_an_old_file_in_the_wallets_directory_whose_migration_was_killed_leaves_the_unnamed_wallets_mark_as_it_is(
        cluster, tmp_path):
    """An old wallet that stands as a file directly in the wallets directory shares that directory with the unnamed
    wallet, whose creation that was killed left its mark there, `wallet.dat.creating`. The old wallet's migration,
    killed as it copies the old wallet and asked again, undoes itself and migrates, and leaves that mark as it was: it
    is the unnamed wallet's, and no load then takes the half-made file beside it for a wallet."""
    migrations = Migrations(cluster, tmp_path)
    node, stops, wallets = migrations.node, migrations.stops, migrations.wallets
    created = stops.count(lambda: node.rpc.createwallet(str(wallets)))
    for name in node.rpc.listwallets():
        node.rpc.unloadwallet(name, load_on_startup=False)
    for path in wallets.glob("wallet.dat*"):
        path.unlink()
    stops.stop_at(len(created) - 1, lambda: node.rpc.createwallet(str(wallets)))
    stops.start()
    mark = wallets / "wallet.dat.creating"
    assert mark.exists()
    unnamed_before = {path.name: path.read_bytes() for path in wallets.glob("wallet.dat*")}

    old = wallets / "old"
    old.write_bytes(old_wallet_file(migrations.records))
    changes = stops.count(lambda: migrations.migrate("old"))
    for name in node.rpc.listwallets():
        node.rpc.unloadwallet(name, load_on_startup=False)
    for path in wallets.iterdir():
        if path.name.startswith("old"):
            shutil.rmtree(path) if path.is_dir() else path.unlink()
    copy = next(number for number, change in enumerate(changes, 1) if ".legacy.bak" in change.path)
    old.write_bytes(old_wallet_file(migrations.records))
    stops.stop_at(copy, lambda: migrations.migrate("old"))
    stops.start()
    assert (wallets / "old.migrating").exists()

    assert migrations.migrate("old") is None
    assert {path.name: path.read_bytes() for path in wallets.glob("wallet.dat*")} == unnamed_before
    with pytest.raises(RpcError):
        node.rpc.loadwallet(str(wallets))


@pytest.mark.parametrize("when", ["as it converts", "as its rollback ends"])
def test_a_migration_of_an_old_file_in_the_wallets_directory_holds_its_name_once_the_file_is_gone(cluster, tmp_path,
                                                                                                  when):
    """The migration of an old wallet that stands as a file directly in the wallets directory turns that file into a
    directory of its name, into which its rollback puts the old wallet back. A migration of the name asked meanwhile,
    as the conversion writes or as the rollback removes its journal, is refused at once as one that runs already: it
    never takes the running migration's journal for one that a kill left, and rolls nothing back."""
    migrations = Migrations(cluster, tmp_path)
    node, wallets = migrations.node, migrations.wallets
    failed = [transaction_point(migrations)] if when == "as its rollback ends" else []
    probe = wallets / "probe"
    probe.write_bytes(old_wallet_file(migrations.records))
    numbered = list(enumerate(migrations.fail("probe", failed)[1], 1))
    held = next(number for number, change in numbered if
                (change.kind == "remove" and change.path == f"{probe}.migrating" if failed else
                 change.path.startswith(f"{probe}/")))
    old = wallets / "old"
    old.write_bytes(old_wallet_file(migrations.records))

    def asked_again():
        assert old.is_dir() and (old.parent / "old.migrating").exists()
        return answer(lambda: node.rpc.prompt().migratewallet("old"))

    second, told = while_held(migrations, "old", failed, held, asked_again)
    assert second == "Error: This wallet is already being migrated", second
    assert (told is None) == (not failed), told



@pytest.mark.parametrize("row", ["its journal's rewrite failed", "the journal's write with the copy's line failed too"])
def test_a_load_that_fails_once_the_journal_is_gone_records_the_copy_that_puts_the_old_wallet_back(cluster, tmp_path,
                                                                                                   row):
    """A migration that loads its wallets takes its journal away before they load. Where a load fails then, the
    rollback writes the journal again; where that rewrite fails, the rollback writes it with the line of the copy
    through which it puts the old wallet back, before it writes that copy, and puts the old wallet back byte for byte;
    the migration asked again goes through. Where that write fails too, the old wallet is not put back, no copy stays,
    and the answer says that the copy could not be recorded, in which journal, and where the old wallet is kept."""
    migrations = Migrations(cluster, tmp_path)
    wallets = migrations.wallets
    failed = load_and_rewrite_points(migrations, 1 if row.startswith("its") else 2)
    old = wallets / "m" / "wallet.dat"
    write_old_wallet(wallets / "m", migrations.records)
    before = hashes(old)[str(old)]
    told, _ = migrations.fail("m", failed)
    assert told is not None, "the migration answered success"
    backups = list(wallets.glob("m_*.legacy.bak"))
    assert len(backups) == 1 and hashes(backups[0]) == {str(backups[0]): before}, backups
    if row.startswith("its"):
        assert "Unable to restore" not in told, told
        assert hashes(wallets / "m") == {str(old): before}, told
        assert migrations.migrate("m") is None
        return
    assert "Unable to restore backup of wallet" in told, told
    assert f"in {wallets / 'm' / 'wallet.dat.migrating'}" in told and "Unable to record" in told, told
    assert str(backups[0]) in told, told
    assert not [path for path in hashes(wallets / "m") if ".partial" in Path(path).name], told


def after_the_commit_point(migrations):
    """The first change of a whole migration after its migrated wallet's transaction has committed: the seal of the
    solvables wallet's mark."""
    marker = str(migrations.wallets / f"counted{SUFFIXES[1]}" / "wallet.dat.creating")
    return next(number for number, change in enumerate(migrations.counted, 1)
                if number > transaction_point(migrations) and change.path == marker)


class SetUpMissed(Exception):
    """A change that a row fails or holds by its number, found in another run, is another change in the row's own run:
    the wallets' writes from other threads, such as a best block written as a wallet is loaded, can fall between a
    migration's own changes in one run and elsewhere in the next."""


def failing_where_meant(migrations, name, failed):
    """A check, for `while_held`, that each of the changes `failed`, numbered in the whole migration that the node
    counted, fell on the same change of the migration of `name`; it raises `SetUpMissed` where one did not."""
    counted, migrated = str(migrations.wallets / "counted"), str(migrations.wallets / name)

    def met(first):
        changes = migrations.stops.changes()
        for point in failed:
            meant = migrations.counted[point - 1]
            meant = (meant.kind, migrated + meant.path[len(counted):] if meant.path.startswith(counted) else meant.path)
            found = (changes[first + point - 1].kind, changes[first + point - 1].path) \
                if first + point <= len(changes) else None
            if found != meant:
                raise SetUpMissed(f"change {point} of the migration was meant to be {meant}, and is {found}")

    return met


def in_tries_that_meet_their_set_up(cluster, tmp_path, row):
    """Runs `row` with a new node whose changes are numbered, given its `Migrations`, until a try's changes fall where
    the row means them to, at most three times."""
    for number in range(1, 4):
        place = tmp_path / f"try-{number}"
        place.mkdir()
        try:
            return row(Migrations(cluster, place))
        except SetUpMissed as missed:
            print(f"try {number}: {missed}")
    pytest.fail("three tries of the row failed or held changes other than those meant")


def held_as_the_rollback_begins(migrations, name, failed):
    """The change to hold of a migration of `name` with the changes `failed` failing: the making of the journal anew
    once its rollback has let go of every wallet, the last time that the rollback makes it. Found by a migration of
    another name failed so."""
    probe = f"{name}-probe"
    write_old_wallet(migrations.wallets / probe, migrations.records)
    changes = migrations.fail(probe, failed)[1]
    journal = str(migrations.wallets / probe / "wallet.dat.migrating.new")
    return [number for number, change in enumerate(changes, 1)
            if number > failed[-1] and change.kind == "create" and change.path == journal][-1]


def hold_the_journal_alone(migrations, name):
    """Moves the hold of a held change, which holds every change after it, to the changes of the journal of the
    migration of `name` alone, and waits until the next of those waits: the loads and writes of others go on."""
    stops = migrations.stops
    journal = migrations.wallets / name / "wallet.dat.migrating.new"
    held = (stops.current / "held").read_text()
    if held != f"create {journal}\n":
        raise SetUpMissed(f"the change held was meant to be the creation of {journal}, and is {held!r}")
    (stops.current / "held").unlink()
    (stops.current / "hold").write_text(f"{journal}\n")
    wait_until(stops.waiting, "the journal's write to be held")


def written_through_a_link(migrations, file, link):
    """The user links `file` as the wallet `link` under another name, loads it, sets a label on a new address, imports a
    descriptor where it holds no private keys, and unloads it: the load's refusal, or None where it was written."""
    node = migrations.node
    link.mkdir()
    (link / "wallet.dat").symlink_to(file)
    refused = answer(lambda: node.rpc.loadwallet(link.name))
    if refused is not None:
        return refused
    wallet = node.wallet(link.name)
    address = None
    if not wallet.getwalletinfo()["private_keys_enabled"]:
        descriptor = node.rpc.getdescriptorinfo(f"pkh({public_key(node, 4244)})")["descriptor"]
        assert wallet.importdescriptors([{"desc": descriptor, "timestamp": "now"}])[0]["success"]
        address = node.rpc.deriveaddresses(descriptor)[0]
    wallet.setlabel(address or wallet.getnewaddress(), "the user's label")
    node.rpc.unloadwallet(link.name)
    return None


@pytest.mark.parametrize("how", ["linked and written", "copied over in place"])
@pytest.mark.parametrize("where", ["at its transaction", "after its commit"])
@pytest.mark.parametrize("suffix", ["", *SUFFIXES], ids=["the migrated file", *SUFFIXES])
def test_a_file_that_a_failed_migration_made_written_to_as_its_rollback_begins_stays(cluster, tmp_path, suffix, where,
                                                                                    how):
    """A migration fails at its transaction, or after its commit as it seals its extra wallets, and its rollback lets
    go of its wallets before it writes its journal again. Held there, the user links the migrated file, or an extra
    wallet's file, under another name, loads it, imports a descriptor and sets a label, and unloads it; or copies a
    wallet of their own over it in place. The rollback keeps that file byte for byte, naming it and the way out, which
    works; or the load refused the file, and nothing of the user's was written there. Every other file of the wallets
    directory stays as it was."""
    def row(migrations):
        wallets = migrations.wallets
        failed = [transaction_point(migrations) if where == "at its transaction" else
                  after_the_commit_point(migrations)]
        held = held_as_the_rollback_begins(migrations, "m", failed)
        file = wallets / f"m{suffix}" / "wallet.dat"
        write_old_wallet(wallets / "m", migrations.records)
        link = wallets / f"linked-m{suffix}"
        source = users_wallet_file(migrations, "users") if how == "copied over in place" else None

        def written():
            hold_the_journal_alone(migrations, "m")
            if source is not None:
                shutil.copyfile(source, file)
                return None, every_file(wallets)
            return written_through_a_link(migrations, file, link), every_file(wallets)

        (refused, before), told = while_held(migrations, "m", failed, held, written,
                                           met=failing_where_meant(migrations, "m", failed))
        assert told is not None, "the migration answered success"
        after = every_file(wallets)
        # Everything but the wallets of this migration stays byte for byte: the link, the copy of the old wallet, and
        # the wallets beside.
        users = {path: digest for path, digest in before.items()
                 if Path(path).relative_to(wallets).parts[0] not in {"m", *(f"m{extra}" for extra in SUFFIXES)}}
        assert {path: after.get(path) for path in users} == users, told
        if where == "at its transaction" and source is None:
            # Before the commit the migrated file holds an old wallet's records, and the extra wallets are marked as
            # unfinished in their databases: no load takes them, so nothing of the user's is written there.
            assert refused is not None and ("legacy wallet" if not suffix else "did not finish") in refused, refused
            return
        assert refused is None, refused
        stays_named_and_goes_through_once_moved(migrations, file, {str(file): before[str(file)]}, told)

    in_tries_that_meet_their_set_up(cluster, tmp_path, row)


def test_a_migrated_file_written_to_under_another_name_as_its_rollback_begins_stays_when_the_rollback_is_killed(
        cluster, tmp_path):
    """A migration fails after its commit, and its rollback, which has let go of its wallets, is held as it writes its
    journal again: the user links the migrated file under another name, loads it, sets a label and unloads it, and the
    node is killed before that write. The migration asked again finds, by the journal as it stood, a migration that
    had committed, and keeps it: the user's file stays byte for byte as the migrated wallet, with the copy of the old
    wallet and the link."""
    def row(migrations):
        wallets, stops = migrations.wallets, migrations.stops
        failed = [after_the_commit_point(migrations)]
        held = held_as_the_rollback_begins(migrations, "m", failed)
        file = wallets / "m" / "wallet.dat"
        write_old_wallet(wallets / "m", migrations.records)
        first = len(stops.changes())
        (stops.current / "fail").write_text(f"{first + failed[0]}\n")
        outcome = []
        with stops.held(first + held):
            thread = in_background(lambda: migrations.migrate("m"), outcome, catching=(RpcError, *CONNECTION_LOST))
            wait_until(lambda: outcome or stops.waiting(), "the migration to be held")
            failing_where_meant(migrations, "m", failed)(first)
            assert not outcome, outcome
            hold_the_journal_alone(migrations, "m")
            assert written_through_a_link(migrations, file, wallets / "linked-m") is None
            # The held write is the next change: the node ends before it.
            (stops.current / "stop").write_text(f"{len(stops.changes()) + 1}\n")
        assert migrations.node.wait_for_exit() == STOPPED
        thread.join()
        (stops.current / "fail").unlink()
        before = every_file(wallets)
        stops.start()
        told = migrations.migrate("m")
        assert told == "Error: This wallet is already a descriptor wallet", told
        after = every_file(wallets)
        # The wallets loaded at the start write to their own files, and the journal and the marks of the extra wallets
        # go, which stay whole.
        users = {path: digest for path, digest in before.items()
                 if path == str(file) or (path.startswith((str(wallets / "m_"), str(wallets / "linked-m"))) and
                                          not path.endswith(".creating"))}
        assert any(".legacy.bak" in path for path in users), users
        assert {path: after.get(path) for path in users} == users, told
        migrations.node.rpc.loadwallet("m")
        assert "the user's label" in migrations.node.wallet("m").listlabels()

    in_tries_that_meet_their_set_up(cluster, tmp_path, row)


@pytest.mark.parametrize("how", ["moved away", "replaced by a link"])
@pytest.mark.parametrize("suffix", SUFFIXES)
def test_an_extra_wallet_moved_away_as_the_rollback_begins_is_not_called_written_to(cluster, tmp_path, suffix, how):
    """A migration fails after its commit, and while its rollback, which has let go of its wallets, writes its journal
    again, the user moves an extra wallet's file away, or puts a link to a copy of it in its place. The moved file and
    the link with the file that it leads to stay byte for byte; the answer calls neither the file that the migration
    made there and wrote to since: a link is named as put in its place since, and a file moved away is not named as kept."""
    def row(migrations):
        wallets = migrations.wallets
        failed = [after_the_commit_point(migrations)]
        held = held_as_the_rollback_begins(migrations, "m", failed)
        file = wallets / f"m{suffix}" / "wallet.dat"
        write_old_wallet(wallets / "m", migrations.records)
        moved = migrations.tmp_path / "moved.dat"

        def put():
            hold_the_journal_alone(migrations, "m")
            shutil.move(file, moved)
            if how == "replaced by a link":
                file.symlink_to(moved)
            return every_file(migrations.tmp_path)

        before, told = while_held(migrations, "m", failed, held, put, met=failing_where_meant(migrations, "m", failed))
        assert told is not None, "the migration answered success"
        assert hashes(moved) == {str(moved): before[str(moved)]}, told
        assert "written to since" not in told, told
        if how == "replaced by a link":
            assert file.is_symlink() and file.resolve() == moved.resolve(), told
            assert f"{file}, which is not the file that the creation made there but one put in its place since" in told, \
                told
        else:
            # The rest of what the creation of the extra wallet made goes, as after any failed creation.
            assert f"{file}," not in told and not file.parent.exists(), (told, every_file(file.parent))

    in_tries_that_meet_their_set_up(cluster, tmp_path, row)
