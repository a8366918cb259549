"""A rollback journal beside a wallet file is played into it only when it is the file's own. The journal that a write
killed part-way left beside its own file is rolled back by every opener, as it always was; one that came from
another file (a careless copy, or a backup copied over a wallet whose crash left its journal) is refused by every
opener, which names it and leaves both files byte for byte as they were."""

import contextlib
import hashlib
import json
import os
import resource
import shutil
import sqlite3
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from harness import sanitizers, tracer
from harness.programs import BIN, run, sanitized
from harness.rpc import RpcError
from harness.write_stops import WriteStops
from test_wallet_damaged_records import read_records, wallet_file

# What every rollback journal begins with, unless the journal was ended and its header cleared.
JOURNAL_MAGIC = bytes.fromhex("d9d505f920a163d7")

# Where SQLite keeps its count of schema changes, in which the program counts a wallet file's commits, and the range
# of those counts; a file that an earlier version wrote keeps a small count of schema changes there.
COUNTED_COMMITS = range(1 << 30, 1 << 31)

# Run in a process of its own, which kills itself in the middle of a transaction on the file named by its argument.
# A cache of two pages makes the transaction write its pages into the file before the end, as a long one does, so
# that the file is left half changed and its journal holds the pages as they were. Like every write of the program it
# first moves the file's count of commits on, if the file keeps one, unless its fifth argument is 0, as for a write of
# an earlier version. It changes every record whose row number its second argument divides and whose key is not below
# its sixth (in hexadecimal), and adds as many rows as its third says, which begin with a byte that begins no record
# of a wallet. When its fourth is 1 it first rewrites a number kept in the file's first page, as a write of an earlier
# version that moves the file's change counter or its list of free pages does, so that the journal holds that page.
KILLED_WRITER = textwrap.dedent(
    """
    import os, signal, sqlite3, sys
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    db.execute("PRAGMA cache_size = 2")
    db.execute("BEGIN")
    count = db.execute("PRAGMA schema_version").fetchone()[0]
    if sys.argv[5] == "1" and (1 << 30) <= count < (1 << 31):
        db.execute("PRAGMA schema_version = %d" % (count + 1))
    if sys.argv[4] == "1":
        db.execute("PRAGMA user_version = %d" % db.execute("PRAGMA user_version").fetchone()[0])
    if db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'main'").fetchone()[0] == 0:
        db.execute("CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
    db.execute("UPDATE main SET value = randomblob(length(value)) WHERE rowid % ? = 0 AND key >= ?",
               (int(sys.argv[2]), bytes.fromhex(sys.argv[6])))
    for i in range(int(sys.argv[3])):
        db.execute("INSERT INTO main VALUES (CAST(X'ff' || randomblob(39) AS BLOB), randomblob(300))")
    os.kill(os.getpid(), signal.SIGKILL)
    """
)


def journal_of(path):
    return path.with_name(path.name + "-journal")


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def kill_a_write(path, every=1, added=400, first_page=False, counted=True, from_key=b""):
    """Leaves `path` as a write killed part-way leaves it: changed in part, with its journal beside it. By default
    the write is one of the program's, and changes every record, so that the journal holds every page of a small
    wallet."""
    command = [sys.executable, "-c", KILLED_WRITER, str(path), str(every), str(added), str(int(first_page)),
               str(int(counted)), from_key.hex()]
    result = subprocess.run(command, capture_output=True, text=True)
    assert result.returncode == -9, result.stderr
    assert journal_of(path).read_bytes().startswith(JOURNAL_MAGIC)


def made_wallet(node, name, addresses=3):
    """A wallet that has handed out some addresses, unloaded: its records."""
    wallet = node.create_wallet(name)
    for _ in range(addresses):
        wallet.getnewaddress()
    node.rpc.unloadwallet(name)
    return read_records(wallet_file(node, name))


def another_wallets_journal(node, tmp_path):
    """Wallet "b", with the journal that a killed write left beside wallet "a"."""
    made_wallet(node, "a")
    made_wallet(node, "b")
    kill_a_write(wallet_file(node, "a"))
    shutil.move(journal_of(wallet_file(node, "a")), journal_of(wallet_file(node, "b")))
    return "b"


def backup_over_a_crashed_wallet(node, tmp_path):
    """A backup of wallet "w", copied over it after the wallet went on handing out addresses and a killed write left
    its journal."""
    wallet = node.create_wallet("w")
    backup = tmp_path / "w.backup"
    wallet.backupwallet(str(backup))
    for number in range(20):
        wallet.getnewaddress(f"after the backup {number}")
    node.rpc.unloadwallet("w")
    # A short write, as most of the wallet's are: its journal holds a few of the pages.
    kill_a_write(wallet_file(node, "w"), every=9, added=40)
    shutil.copyfile(backup, wallet_file(node, "w"))
    return "w"


def move_count_of_commits(db):
    """Moves the count of commits on, as every transaction of the program does first, on a file that keeps one."""
    count = db.execute("PRAGMA schema_version").fetchone()[0]
    if count in COUNTED_COMMITS:
        db.execute(f"PRAGMA schema_version = {count + 1}")


def change_in_place(path, rounds=3, value="randomblob(length(value))"):
    """Later writes change records in place, as a label or an index does, and leave the file as long as it was. Each
    is a transaction of its own, and moves the counts in the file's first page on."""
    for _ in range(rounds):
        with contextlib.closing(sqlite3.connect(path, isolation_level=None)) as db:
            db.execute("BEGIN")
            move_count_of_commits(db)
            db.execute(f"UPDATE main SET value = {value} WHERE rowid % 5 = 0")
            db.execute("COMMIT")


def backup_over_a_crashed_wallet_of_the_same_length(node, tmp_path):
    """A backup of wallet "w", copied over it after later writes that left the file as long as it was and a killed
    write whose journal holds the file's first page. Only the count of changes kept in that page tells them apart."""
    node.create_wallet("w")
    backup = tmp_path / "w.backup"
    node.wallet("w").backupwallet(str(backup))
    node.rpc.unloadwallet("w")
    path = wallet_file(node, "w")
    change_in_place(path)
    kill_a_write(path, every=9, added=0, first_page=True)
    assert path.stat().st_size == backup.stat().st_size
    shutil.copyfile(backup, path)
    return "w"


def journal_of_a_file_being_made(node, tmp_path):
    """Wallet "b", with the journal of a file whose first transaction was killed: rolled back, it empties the file."""
    made_wallet(node, "b")
    being_made = tmp_path / "new.dat"
    kill_a_write(being_made)
    shutil.move(journal_of(being_made), journal_of(wallet_file(node, "b")))
    return "b"


def the_same_wallets_journal_of_another_moment(node, tmp_path):
    """Wallet "w", with a copy of the journal of its own killed write put back after that journal was played and the
    wallet went on to hand out an address. The write changed the descriptors' records in place, as the wallet's writes
    mostly do, so that the journal holds the pages in which the hand-out moves a descriptor's next index on."""
    made_wallet(node, "w")
    path = wallet_file(node, "w")
    kill_a_write(path, added=0, from_key=b"\x10walletdescriptor")
    kept = tmp_path / "kept-journal"
    shutil.copyfile(journal_of(path), kept)
    node.rpc.loadwallet("w")
    node.wallet("w").getnewaddress()
    node.rpc.unloadwallet("w")
    shutil.copyfile(kept, journal_of(path))
    return "w"


def backup_of_a_wallet(node, tmp_path):
    """A backup of a new wallet "a", unloaded."""
    wallet = node.create_wallet("a")
    backup = tmp_path / "a.backup"
    wallet.backupwallet(str(backup))
    node.rpc.unloadwallet("a")
    return backup


def a_siblings_journal(node, tmp_path):
    """Wallet "s2", with the journal of a killed write on "s1": both were restored from one backup."""
    backup = backup_of_a_wallet(node, tmp_path)
    for name in ("s1", "s2"):
        node.rpc.restorewallet(name, str(backup))
        node.rpc.unloadwallet(name)
    kill_a_write(wallet_file(node, "s1"), every=9, added=40)
    shutil.move(journal_of(wallet_file(node, "s1")), journal_of(wallet_file(node, "s2")))
    return "s2"


def restore_stopped_before_its_load(node, name, backup):
    """Leaves wallet `name` as a restore of `backup` stopped once its copy took the wallet file's name, before the
    load's first write: the backup's bytes, which count no commits."""
    path = wallet_file(node, name)
    path.parent.mkdir(parents=True)
    shutil.copyfile(backup, path)
    assert sqlite3.connect(path).execute("PRAGMA schema_version").fetchone()[0] not in COUNTED_COMMITS
    return path


def a_siblings_journal_beside_a_stopped_restore(node, tmp_path):
    """Wallet "s2", a restore of a backup stopped before its load, with the journal of a killed write on "s1", a
    whole restore of that backup."""
    backup = backup_of_a_wallet(node, tmp_path)
    node.rpc.restorewallet("s1", str(backup))
    node.rpc.unloadwallet("s1")
    path = restore_stopped_before_its_load(node, "s2", backup)
    kill_a_write(wallet_file(node, "s1"), every=9, added=40)
    shutil.move(journal_of(wallet_file(node, "s1")), journal_of(path))
    return "s2"


def the_originals_journal_beside_a_stopped_restore(node, tmp_path):
    """Wallet "r", a restore of a backup of "a" stopped before its load, with the journal of a killed write on "a"."""
    backup = backup_of_a_wallet(node, tmp_path)
    path = restore_stopped_before_its_load(node, "r", backup)
    kill_a_write(wallet_file(node, "a"), every=9, added=40)
    shutil.move(journal_of(wallet_file(node, "a")), journal_of(path))
    return "r"


def a_journal_past_the_files_end(node, tmp_path):
    """Wallet "b", with the journal of a write on a longer copy of it that changed only records lying past the end of
    "b", and left the first page alone, as a write of an earlier version may."""
    made_wallet(node, "b")
    path = wallet_file(node, "b")
    longer = tmp_path / "wallet.dat"
    shutil.copyfile(path, longer)
    with contextlib.closing(sqlite3.connect(longer)) as db:
        rows = ((b"\xff" + n.to_bytes(2, "big") + bytes(37), bytes(300)) for n in range(400))
        db.executemany("INSERT INTO main VALUES (?, ?)", rows)
        db.commit()
    kill_a_write(longer, added=0, counted=False, from_key=b"\xff\x00\x64")
    shutil.move(journal_of(longer), journal_of(path))
    return "b"


def count_in_the_journal(journal):
    """The count of commits that the journal's copy of the first page holds."""
    data = journal.read_bytes()
    sector, page = (int.from_bytes(data[at : at + 4], "big") for at in (20, 24))
    for at in range(sector, len(data) - page - 7, page + 8):
        if int.from_bytes(data[at : at + 4], "big") == 1:
            return int.from_bytes(data[at + 4 + 40 : at + 4 + 44], "big")
    raise AssertionError("the journal holds no copy of the first page")


def journal_with_a_matching_count(node, source, target):
    """Moves the journal of a killed write on `source` beside `target`, once `target` counts one commit past the
    count that the journal saved, as a file does that the write's commit reached."""
    kill_a_write(wallet_file(node, source), every=9, added=40)
    journal = journal_of(wallet_file(node, source))
    with contextlib.closing(sqlite3.connect(wallet_file(node, target))) as db:
        db.execute(f"PRAGMA schema_version = {count_in_the_journal(journal) + 1}")
    shutil.move(journal, journal_of(wallet_file(node, target)))
    return target


def another_wallets_journal_with_a_matching_count(node, tmp_path):
    """Wallet "b", with the journal of a killed write on wallet "a", which had handed out more addresses, whose count
    matches that of "b"."""
    made_wallet(node, "a", addresses=30)
    made_wallet(node, "b")
    return journal_with_a_matching_count(node, "a", "b")


def a_siblings_journal_with_a_matching_count(node, tmp_path):
    """Wallet "s2", which went on to hand out addresses once it and "s1" were restored from one backup, with the
    journal of a killed write on "s1", whose count matches that of "s2"."""
    backup = backup_of_a_wallet(node, tmp_path)
    for name in ("s1", "s2"):
        wallet = node.wallet(name)
        node.rpc.restorewallet(name, str(backup))
        for _ in range(30 if name == "s2" else 0):
            wallet.getnewaddress()
        node.rpc.unloadwallet(name)
    return journal_with_a_matching_count(node, "s1", "s2")


FOREIGN_JOURNALS = {
    "another wallet's": another_wallets_journal,
    "a backup over a crashed wallet": backup_over_a_crashed_wallet,
    "a backup over a crashed wallet of the same length": backup_over_a_crashed_wallet_of_the_same_length,
    "a file being made": journal_of_a_file_being_made,
    "the same wallet's of another moment": the_same_wallets_journal_of_another_moment,
    "a sibling's": a_siblings_journal,
    "a sibling's beside a restore stopped before its load": a_siblings_journal_beside_a_stopped_restore,
    "the original's beside a restore stopped before its load": the_originals_journal_beside_a_stopped_restore,
    "one past the file's end": a_journal_past_the_files_end,
    "another wallet's, whose count matches": another_wallets_journal_with_a_matching_count,
    "a sibling's, whose count matches": a_siblings_journal_with_a_matching_count,
}


def load_by_node(node, name):
    with pytest.raises(RpcError) as refusal:
        node.rpc.loadwallet(name)
    assert node.rpc.listwallets() == []
    return refusal.value.message


def tool_command(*command):
    def opened_by_tool(node, name):
        options = [f"-datadir={node.datadir}", "-regtest", f"-wallet={name}"]
        result = run("quorvane-wallet", *options, *[part.format(datadir=node.datadir) for part in command])
        assert result.returncode != 0, result.stdout
        return result.stderr

    return opened_by_tool


OPENERS = {"loadwallet": load_by_node, "tool info": tool_command("info"), "tool dump": tool_command("-dumpfile={datadir}/never-written.txt", "dump")}


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("journal", FOREIGN_JOURNALS)
def test_a_journal_that_is_not_the_files_own_is_refused_and_neither_file_changes(node, tmp_path, journal, opener):
    name = FOREIGN_JOURNALS[journal](node, tmp_path)
    path = wallet_file(node, name)
    before = {file: digest(file) for file in (path, journal_of(path))}

    message = OPENERS[opener](node, name)

    assert {file: digest(file) for file in before if file.exists()} == before, message
    assert "is not the wallet file's own" in message, message
    assert str(journal_of(path)) in message, message
    # Once the journal is taken away, the file is what it was.
    journal_of(path).unlink()
    node.rpc.loadwallet(name)


EARLIER_WALLET = Path(__file__).parent / "data" / "earlier_wallets" / "default.dat"


def wallet_of_this_version(node, path):
    made_wallet(node, "w")
    # Writes since the wallet was made have moved its counts on, and left its records as they were.
    change_in_place(path, value="value")


# The view whose text carries a file's stamp, drawn with each start of its count of commits.
STAMP_VIEW = "wallet_file_stamp"


def stamp_of(path):
    with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as db:
        row = db.execute("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?", (STAMP_VIEW,)).fetchone()
    return row and row[0]


def remove_stamp(path):
    """Leaves the file as this version left it before it stamped files: counting its commits, with no stamp. SQLite
    moves the count on by one as the schema changes, as a commit does."""
    with contextlib.closing(sqlite3.connect(path, isolation_level=None)) as db:
        db.execute(f"DROP VIEW {STAMP_VIEW}")
    assert commits_counted(path) in COUNTED_COMMITS


def wallet_counted_before_files_were_stamped(node, path):
    wallet_of_this_version(node, path)
    remove_stamp(path)


def wallet_of_an_earlier_version(node, path):
    """A wallet file that an earlier version wrote, which this one never opened."""
    path.parent.mkdir(parents=True)
    shutil.copyfile(EARLIER_WALLET, path)
    assert sqlite3.connect(path).execute("PRAGMA schema_version").fetchone()[0] not in COUNTED_COMMITS


OWN_JOURNALS = {
    "a write of records": (wallet_of_this_version, {}),
    "a write of records and the first page": (wallet_of_this_version, {"first_page": True}),
    "a write of records on a file counted before files were stamped": (wallet_counted_before_files_were_stamped, {}),
    "an earlier version's write of records": (wallet_of_an_earlier_version, {"counted": False}),
    "an earlier version's write of records and the first page": (
        wallet_of_an_earlier_version, {"counted": False, "first_page": True}),
}


@pytest.mark.parametrize("killed", OWN_JOURNALS)
@pytest.mark.parametrize("opener", ["loadwallet", "tool info"])
def test_the_journal_of_a_killed_write_rolls_its_own_file_back(node, opener, killed):
    path = wallet_file(node, "w")
    made, options = OWN_JOURNALS[killed]
    made(node, path)
    records = read_records(path)
    kill_a_write(path, **options)

    if opener == "loadwallet":
        node.rpc.loadwallet("w")
        node.rpc.unloadwallet("w")
    else:
        result = run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", "-wallet=w", "info")
        assert result.returncode == 0, result.stderr
    after = read_records(path)
    if opener == "loadwallet":
        # The load's own top-up moves the end of each descriptor's range on, but adds no record and leaves no other.
        assert set(after) == set(records)
    else:
        assert after == records
    assert not journal_of(path).exists() or not journal_of(path).read_bytes().startswith(JOURNAL_MAGIC)


EARLIER_WRITE = Path(__file__).parent / "data" / "earlier_wallets" / "earlier_write.py"


def funded_wallet(node):
    """Wallet "w", paid by a block whose coin has matured, loaded."""
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(1, wallet.getnewaddress("paid"))
    node.mine(100)
    node.rpc.syncwithvalidationinterfacequeue()
    return wallet


def a_send(node, wallet):
    wallet.sendtoaddress(node.create_wallet("payee").getnewaddress(), 1, fee_rate=5)


def a_hand_out(node, wallet):
    wallet.getnewaddress()


def a_label(node, wallet):
    """A label given again, of the same length, whose record changes in place."""
    wallet.setlabel(next(iter(wallet.getaddressesbylabel("paid"))), "sold")


def a_lock(node, wallet):
    coin = wallet.listunspent()[0]
    assert wallet.lockunspent(False, [{"txid": coin["txid"], "vout": coin["vout"]}], True)


EARLIER_COMMANDS = {"a send": a_send, "a hand-out": a_hand_out, "a label": a_label, "a lock": a_lock}


def records_changed_by(node, command, path, tmp_path):
    """The records that `command` changes in wallet "w", as the file kept it: the file as it stood before, which this
    version has opened and so counts its commits, is put back at `path`, and the changes written to a file for the
    earlier version's writer."""
    wallet = funded_wallet(node)
    node.rpc.unloadwallet("w")
    kept = tmp_path / "before.dat"
    shutil.copyfile(path, kept)
    before = read_records(path)
    node.rpc.loadwallet("w")
    command(node, wallet)
    node.rpc.unloadwallet("w")
    after = read_records(path)
    shutil.copyfile(kept, path)
    assert sqlite3.connect(path).execute("PRAGMA schema_version").fetchone()[0] in COUNTED_COMMITS
    changes = {"write": {key.hex(): value.hex() for key, value in after.items() if before.get(key) != value},
               "erase": [key.hex() for key in before if key not in after]}
    assert changes["write"] or changes["erase"], command
    changes_file = tmp_path / "changes.json"
    changes_file.write_text(json.dumps(changes))
    return kept, changes_file


def earlier_writes(path, changes_file, tmp_path, *flags):
    """How many writes the earlier version's writer makes on a copy of `path`."""
    rehearsal = tmp_path / "rehearsal" / "wallet.dat"
    rehearsal.parent.mkdir(exist_ok=True)
    shutil.copyfile(path, rehearsal)
    journal_of(rehearsal).unlink(missing_ok=True)
    trace = tmp_path / "trace"
    traced = tracer.run(["-e", "trace=pwrite64", "-o", trace], sys.executable, EARLIER_WRITE, rehearsal, changes_file,
                        *flags)
    assert traced.returncode == 0, traced.stderr
    return sum(1 for line in trace.read_text().splitlines() if line.startswith("pwrite64("))


def killed_earlier_write(path, changes_file, stop, *flags):
    """Runs the earlier version's writer on `path`, killed as it comes to its write number `stop`."""
    killing = ["-e", "trace=pwrite64", "-e", f"inject=pwrite64:signal=SIGKILL:when={stop}", "-o", "/dev/null"]
    killed = tracer.run(killing, sys.executable, EARLIER_WRITE, path, changes_file, *flags)
    assert killed.returncode != 0, killed.stderr


@tracer.needed("strace kills the earlier version's write at each point")
@pytest.mark.parametrize("asked", ["once", "again"])
@pytest.mark.parametrize("command", EARLIER_COMMANDS)
def test_an_earlier_versions_write_killed_at_each_point_on_a_file_this_version_opened_is_rolled_back(
        node, tmp_path, command, asked):
    """An earlier version keeps the file on one connection held for itself and never moves the count of commits, so
    that once its first transaction is done its journals hold no copy of the first page, or one with the count that
    the file holds. Such a journal, which the count cannot judge, is the file's own: killed at each of the writes of
    the command's transaction, the earlier version leaves a file that opens with every record as it was before the
    command, or, once the transaction has ended, as the command left it. Asked again, the command finds room where it
    wrote the first time, and its journal then holds no copy of the first page."""
    path = wallet_file(node, "w")
    kept, changes_file = records_changed_by(node, EARLIER_COMMANDS[command], path, tmp_path)
    flags = ["--again"] if asked == "again" else []
    changes = json.loads(changes_file.read_text())
    after = {**{key: value for key, value in read_records(kept).items() if key.hex() not in changes["erase"]},
             **{bytes.fromhex(key): bytes.fromhex(value) for key, value in changes["write"].items()}}
    before = read_records(kept) if asked == "once" else after
    first = earlier_writes(kept, changes_file, tmp_path, "--before-the-command", *flags) + 1
    last = earlier_writes(kept, changes_file, tmp_path, *flags)

    refused = {}
    journals = []
    for stop in range(first, last + 1):
        shutil.copyfile(kept, path)
        journal_of(path).unlink(missing_ok=True)
        killed_earlier_write(path, changes_file, stop, *flags)
        if journal_of(path).read_bytes().startswith(JOURNAL_MAGIC):
            journals.append(journal_pages(journal_of(path)))
        result = run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", "-wallet=w", "info")
        if result.returncode != 0:
            refused[stop] = result.stderr
        elif read_records(path) not in (before, after):
            refused[stop] = "records changed"
    assert journals, "no kill left a journal to play"
    print(f"{command} asked {asked}: {len(journals)} journals to play, {sum(1 in pages for pages in journals)} with "
          "a copy of the first page")
    assert refused == {}, f"{len(refused)} of {last - first + 1} points refused: {refused}"
    # The node opens what the last kill left as well.
    shutil.copyfile(kept, path)
    journal_of(path).unlink(missing_ok=True)
    killed_earlier_write(path, changes_file, last, *flags)
    node.rpc.loadwallet("w")
    assert "w" in node.rpc.listwallets()


def numbered_run(node, directory, name, command, stop=None):
    """Loads wallet `name` and runs `command` on it with the daemon's changes numbered in `directory`: to its end, when
    the changes that the load and the command made are returned, each as its kind, file, offset and length, and the
    wallet unloaded; or stopped before the change numbered `stop` among them. The daemon runs unnumbered after."""
    stops = WriteStops(node, directory)
    node.stop()
    stops.start()

    def load_and_run():
        node.rpc.loadwallet(name)
        command(node.wallet(name))

    if stop is not None:
        stops.stop_at(stop, load_and_run)
        node.start()
        return None
    changes = stops.count(load_and_run)
    node.rpc.unloadwallet(name)
    node.restart()
    return [(change.kind, Path(change.path), change.offset, change.length) for change in changes]


def journal_pages(journal):
    """The numbers of the pages whose copies the journal holds, in the order in which it holds them."""
    data = journal.read_bytes()
    records, sector, page = (int.from_bytes(data[at : at + 4], "big") for at in (8, 20, 24))
    return [int.from_bytes(data[at : at + 4], "big") for at in range(sector, sector + records * (page + 8), page + 8)]


def stopped_in_its_last_commit(node, tmp_path, command):
    """Wallet "w", unloaded, as a stop before the last write of the file in the last commit of its load and
    `command` leaves it: torn, with the hot journal that the commit wrote."""
    path = wallet_file(node, "w")
    kept = tmp_path / "kept"
    shutil.copytree(path.parent, kept)
    changes = numbered_run(node, tmp_path / "rehearsal", "w", command)
    last = max(number for number, (kind, file, _, _) in enumerate(changes, 1) if kind == "write" and file == path)
    shutil.rmtree(path.parent)
    shutil.copytree(kept, path.parent)
    numbered_run(node, tmp_path / "stopped", "w", command, stop=last)
    assert journal_of(path).read_bytes().startswith(JOURNAL_MAGIC)
    return path


CUTS = [f"cut to {length} bytes" for length in range(512, 12824, 512)] + ["its count of pages zeroed"]


def test_the_files_own_journal_cut_short_beside_the_file_that_the_stop_tore_is_kept_and_called_damaged(node, tmp_path):
    """The program's commit saves the first page last of all, as it moves the count of commits on just before it
    commits. A stop as the commit writes the file tears it; a journal that is then cut short, to any length, or whose
    count of copies is lost, would leave the file torn once played, or played only in part and then removed. The load
    is refused whatever is left of the journal: it says that the journal is damaged, that the file may be torn and to
    restore from a backup, and leaves both files as they were."""
    wallet = node.create_wallet("w")
    for _ in range(3):
        wallet.getnewaddress()
    node.rpc.unloadwallet("w")
    path = stopped_in_its_last_commit(node, tmp_path, lambda wallet: wallet.getnewaddress())
    journal = journal_of(path)
    pages = journal_pages(journal)
    assert len(pages) > 1 and pages[-1] == 1, pages
    assert journal.stat().st_size == 512 + len(pages) * 4104, journal.stat().st_size
    stopped = tmp_path / "stopped-copy"
    shutil.copytree(path.parent, stopped)

    wrong = {}
    for cut in CUTS:
        shutil.rmtree(path.parent)
        shutil.copytree(stopped, path.parent)
        if cut.startswith("cut"):
            os.truncate(journal, int(cut.split()[2]))
        else:
            with open(journal, "r+b") as file:
                file.seek(8)
                file.write(bytes(4))
        before = {file: digest(file) for file in (path, journal)}
        message = load_by_node(node, "w")
        said = all(text in message for text in (f"The journal {journal}", "is damaged", "may have left the wallet file "
                                                "torn", "keep both files", "restore the wallet from a backup"))
        if not said or "move it away" in message or {file: digest(file) for file in before if file.exists()} != before:
            wrong[cut] = message
    assert wrong == {}, f"{len(wrong)} of {len(CUTS)} wrong: {wrong}"

    # Whole, the journal is played, and gives back the wallet as it was before the address was asked for.
    shutil.rmtree(path.parent)
    shutil.copytree(stopped, path.parent)
    node.rpc.loadwallet("w")


def commits_counted(path):
    with contextlib.closing(sqlite3.connect(path)) as db:
        return db.execute("PRAGMA schema_version").fetchone()[0]


def at_the_top_of_its_count(node, path):
    """A wallet whose count of commits stands at its top, so that the commit after it starts at its bottom."""
    node.create_wallet("w")
    node.rpc.unloadwallet("w")
    with contextlib.closing(sqlite3.connect(path)) as db:
        db.execute(f"PRAGMA schema_version = {(1 << 31) - 1}")


def counted_before_files_were_stamped(node, path):
    """A wallet that counts its commits and bears no stamp, which its load's first commit gives it."""
    node.create_wallet("w")
    node.rpc.unloadwallet("w")
    remove_stamp(path)


FIRST_COMMITS = {
    "the count going round at its top": at_the_top_of_its_count,
    "the stamp given to a counted file": counted_before_files_were_stamped,
    "the count and stamp started on an earlier version's file": wallet_of_an_earlier_version,
}


@pytest.mark.parametrize("first_commit", FIRST_COMMITS)
def test_a_stop_at_each_write_of_a_loads_first_commit_leaves_the_files_own_journal(node, tmp_path, first_commit):
    """The count of commits lies below 2^31, which SQLite keeps as a signed number: the commit that takes it past the
    top starts it again at the bottom of its range. The first commit of a load stamps a file that bears no stamp, and
    starts the count of one that counts no commits. A stop at each write of such a commit leaves a journal that is
    judged the file's own: played, the wallet opens, its count goes on from there, and it bears a stamp."""
    path = wallet_file(node, "w")
    FIRST_COMMITS[first_commit](node, path)
    kept = tmp_path / "kept"
    shutil.copytree(path.parent, kept)
    command = lambda wallet: wallet.getnewaddress()
    changes = numbered_run(node, tmp_path / "rehearsal", "w", command)
    assert commits_counted(path) in COUNTED_COMMITS
    # From the commit's first write of the file, its first page, to the clearing of its journal.
    first = next(number for number, (kind, file, offset, _) in enumerate(changes, 1)
                 if kind == "write" and file == path and offset == 0)
    end = next(number for number, (_, file, _, _) in enumerate(changes, 1) if number > first and file != path)

    def stop_at(stop):
        shutil.rmtree(path.parent)
        shutil.copytree(kept, path.parent)
        numbered_run(node, tmp_path / f"stop{stop}", "w", command, stop=stop)

    def wrong():
        if commits_counted(path) not in COUNTED_COMMITS or not stamp_of(path):
            return f"counts {commits_counted(path)}, stamped {stamp_of(path)}"
        return None

    refused = refusals_after_stops(node, "w", range(first, end + 1), stop_at, wrong)
    assert refused == {}, f"{len(refused)} of {end - first + 1} stops refused: {refused}"


def refusals_after_stops(node, name, points, stop_at, wrong):
    """Stops a command at each of `points` by `stop_at`, then loads the wallet `name` and has it hand out an address:
    by the point, the load's refusal, or what `wrong` then finds wrong with the file."""
    refused = {}
    for stop in points:
        stop_at(stop)
        try:
            node.rpc.loadwallet(name)
        except RpcError as refusal:
            refused[stop] = refusal.message
            continue
        node.wallet(name).getnewaddress()
        node.rpc.unloadwallet(name)
        if problem := wrong():
            refused[stop] = problem
    return refused


def test_a_stop_at_each_write_of_the_commit_that_gives_a_restored_copy_its_own_stamp_leaves_the_files_own_journal(
        node, tmp_path):
    """The restored copy bears the backup's stamp until the restore's last commit, after the copy took the wallet's
    name, draws a stamp of its own. A stop at each write of that commit leaves a journal that the load takes for the
    file's own: played, the wallet loads and goes on, bearing a stamp other than the backup's."""
    backup = tmp_path / "w.backup"
    node.create_wallet("w").backupwallet(str(backup))
    path = wallet_file(node, "r")
    stops = WriteStops(node, tmp_path / "writes")
    node.stop()
    stops.start()
    changes = stops.count(lambda: node.rpc.restorewallet("r", str(backup)))
    node.rpc.unloadwallet("r")
    assert stamp_of(path) != stamp_of(backup)
    # From the commit's first write, of its journal, to the clearing of the journal.
    renamed = next(number for number, change in enumerate(changes, 1) if change.kind == "rename" and
                   Path(change.path) == path)
    first = next(number for number, change in enumerate(changes, 1) if number > renamed and change.kind == "write" and
                 change.path.endswith("-journal"))
    def stop_at(stop):
        shutil.rmtree(path.parent)
        stops.stop_at(stop, lambda: node.rpc.restorewallet("r", str(backup)))
        stops.start()

    def wrong():
        return f"stamped {stamp_of(path)}, as the backup is" if stamp_of(path) in (None, stamp_of(backup)) else None

    refused = refusals_after_stops(node, "r", range(first, len(changes) + 1), stop_at, wrong)
    assert refused == {}, f"{len(refused)} of {len(changes) - first + 1} stops refused: {refused}"


def test_a_restore_refuses_a_journal_that_a_removed_wallet_file_left_at_its_place(node, tmp_path):
    """A journal that lies where the restored copy is to go belongs to a file that is gone, and would be played into
    the copy. Here the file kept its length after the backup, so that nothing but the place tells that the journal is
    not the copy's own. The restore refuses it by name and leaves the journal and the backup as they were."""
    wallet = node.create_wallet("w")
    backup = tmp_path / "w.backup"
    wallet.backupwallet(str(backup))
    node.rpc.unloadwallet("w")
    path = wallet_file(node, "w")
    change_in_place(path, rounds=1)
    kill_a_write(path, added=0)
    path.unlink()
    before = {file: digest(file) for file in (backup, journal_of(path))}

    with pytest.raises(RpcError) as refusal:
        node.rpc.restorewallet("w", str(backup))

    assert str(journal_of(path)) in refusal.value.message, refusal.value.message
    assert not path.exists()
    assert {file: digest(file) for file in before} == before
    journal_of(path).unlink()
    node.rpc.restorewallet("w", str(backup))
    assert node.rpc.listwallets() == ["w"]


def a_fifo(path, tmp_path, stack):
    os.mkfifo(journal_of(path))
    return "a FIFO"


def a_fifo_that_a_writer_holds_open(path, tmp_path, stack):
    """With a writer at its other end, an open of the FIFO for reading goes through at once, and a read then waits for
    bytes that never come."""
    os.mkfifo(journal_of(path))
    stack.callback(os.close, os.open(journal_of(path), os.O_RDWR))
    return "a FIFO"


def a_directory(path, tmp_path, stack):
    journal_of(path).mkdir()
    return "a directory"


def a_link_to_the_files_own_journal(path, tmp_path, stack):
    """The journal that a killed write left, moved away, and a link to it in its place."""
    kill_a_write(path)
    moved = tmp_path / "moved-journal"
    shutil.move(journal_of(path), moved)
    journal_of(path).symlink_to(moved)
    return "a symbolic link"


# What may stand in the place of a wallet file's journal that is not a file, and what it is called.
NOT_A_JOURNAL = {
    "a FIFO": a_fifo,
    "a FIFO that a writer holds open": a_fifo_that_a_writer_holds_open,
    "a directory": a_directory,
    "a link to the file's own journal": a_link_to_the_files_own_journal,
}


def put_back_what_stood_in_the_journals_place(path, tmp_path):
    """Removes what stood in the journal's place, and puts back the journal that a link there led to."""
    journal = journal_of(path)
    if journal.is_symlink():
        journal.unlink()
        shutil.move(tmp_path / "moved-journal", journal)
    elif journal.is_dir():
        journal.rmdir()
    else:
        journal.unlink()


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("thing", NOT_A_JOURNAL)
def test_anything_but_a_file_in_the_journals_place_is_refused_at_once_for_what_it_is(node, tmp_path, opener, thing):
    """Nothing in the journal's place that is not a regular file is opened, by the check or by SQLite: a FIFO would
    hold the open up for ever, and with it the node's stop. The open is refused at once, naming the journal and what
    was found there, and the wallet file is left as it was; once a journal stands there, or nothing, the wallet
    loads."""
    records = made_wallet(node, "w")
    path = wallet_file(node, "w")
    with contextlib.ExitStack() as stack:
        kind = NOT_A_JOURNAL[thing](path, tmp_path, stack)
        before = digest(path)

        message = OPENERS[opener](node, "w")

        assert digest(path) == before
        assert f"the journal {journal_of(path)} is {kind}, not a regular file" in message, message
        # Nothing of the open is left waiting on the FIFO.
        node.stop()
    put_back_what_stood_in_the_journals_place(path, tmp_path)
    node.start()
    node.rpc.loadwallet("w")
    node.rpc.unloadwallet("w")
    # The journal that a link led to is rolled back as the file's own.
    assert set(read_records(path)) == set(records)


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("link", [False, True])
def test_a_fifo_in_the_wallet_files_place_is_refused_at_once_for_what_it_is(node, tmp_path, opener, link):
    """No open of the wallet's file waits for the other end of a FIFO, reached directly or through a link; a link to a
    wallet file is followed as before."""
    records = made_wallet(node, "w")
    path = wallet_file(node, "w")
    kept = tmp_path / "kept.dat"
    shutil.move(path, kept)
    if link:
        os.mkfifo(tmp_path / "fifo")
        path.symlink_to(tmp_path / "fifo")
    else:
        os.mkfifo(path)

    message = OPENERS[opener](node, "w")

    assert f"The wallet file {path} is a FIFO, not a regular file" in message, message
    node.stop()
    path.unlink()
    path.symlink_to(kept)
    node.start()
    node.rpc.loadwallet("w")
    node.rpc.unloadwallet("w")
    assert set(read_records(kept)) == set(records)


@pytest.mark.skipif(sanitized("quorvane-wallet"), reason="a sanitizer reserves more address space than the limit")
def test_a_journal_too_large_to_check_in_the_memory_at_hand_is_refused_as_such(node):
    """The check plays the journal into a copy of the file in memory: a journal of every page of a large wallet needs
    as much. A process that cannot have it refuses the open, says that memory ran out, and writes neither file."""
    made_wallet(node, "w")
    path = wallet_file(node, "w")
    # About 60 MB of records that no loader reads, and a killed write that changed them all.
    with contextlib.closing(sqlite3.connect(path)) as db:
        rows = ((b"\xff" + bytes([n % 256, n // 256]) + bytes(37), bytes(3000)) for n in range(20000))
        db.executemany("INSERT INTO main VALUES (?, ?)", rows)
        db.commit()
    kill_a_write(path, added=0)
    before = {file: digest(file) for file in (path, journal_of(path))}

    # Room for the program itself, which needs less than half of this, and not for the copy.
    limit = 48 * 1024 * 1024
    result = run(
        "quorvane-wallet",
        f"-datadir={node.datadir}",
        "-regtest",
        "-wallet=w",
        "info",
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)),
    )

    assert result.returncode != 0
    assert f"Failed to check the journal beside the wallet file {path}: out of memory" in result.stderr, result.stderr
    assert {file: digest(file) for file in before} == before
    # With the memory it needs, the journal is rolled back as the file's own.
    result = run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", "-wallet=w", "info")
    assert result.returncode == 0, result.stderr


# Compacts the file named by its argument as encryption does once it has replaced the keys, on a connection that holds
# the file for itself as the node's does.
COMPACTION = textwrap.dedent(
    """
    import sqlite3, sys
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    db.execute("PRAGMA locking_mode = exclusive")
    db.execute("VACUUM")
    """
)


def pages_in_head(path):
    """The length of the database in pages, as the head of its file says."""
    with open(path, "rb") as file:
        return int.from_bytes(file.read(32)[28:32], "big")


def journal_end(trace, journal):
    """The number, among the writes that `trace` saw, of the last one that cleared the header of `journal`: the one
    that ends the transaction, once the file is written."""
    descriptors = set()
    writes = 0
    last = None
    for line in trace.splitlines():
        if line.startswith("openat(") and f'"{journal}"' in line:
            descriptors.add(line.rsplit("= ", 1)[1])
        elif line.startswith("pwrite64("):
            writes += 1
            descriptor = line[len("pwrite64(") :].split(",", 1)[0]
            if descriptor in descriptors and line.endswith(", 28, 0) = 28"):
                last = writes
    assert last is not None, trace
    return last


def wallet_to_compact(node):
    """Wallet "w", unloaded, with records that no loader reads, half of them removed again, so that a compaction
    gives pages back and moves every other one."""
    made_wallet(node, "w")
    path = wallet_file(node, "w")
    with contextlib.closing(sqlite3.connect(path)) as db:
        rows = ((b"\xff" + n.to_bytes(2, "big") + bytes(37), bytes(300)) for n in range(3000))
        db.executemany("INSERT INTO main VALUES (?, ?)", rows)
        db.execute("DELETE FROM main WHERE key >= X'ff' AND rowid % 2 = 0")
        db.commit()
    return path


def compaction_end(path, tmp_path):
    """The number of the write that ends a compaction of `path`, found by a rehearsal on a copy."""
    rehearsal = tmp_path / "wallet.dat"
    shutil.copyfile(path, rehearsal)
    traced = tracer.run(["-e", "trace=openat,pwrite64", "-o", tmp_path / "trace"], sys.executable, "-c", COMPACTION,
                        rehearsal)
    assert traced.returncode == 0, traced.stderr
    return journal_end((tmp_path / "trace").read_text(), journal_of(rehearsal))


def kill_a_compaction(path, stop):
    """Compacts `path` and kills the compaction as it comes to its write number `stop`."""
    killing = ["-e", "trace=pwrite64", "-e", f"inject=pwrite64:signal=SIGKILL:when={stop}", "-o", "/dev/null"]
    killed = tracer.run(killing, sys.executable, "-c", COMPACTION, path)
    assert killed.returncode != 0


@tracer.needed("strace stops the compaction at the moment needed")
def test_a_compaction_killed_before_it_cleared_its_journal_is_rolled_back_as_the_files_own(node, tmp_path):
    """A compaction writes the whole file anew, shorter, head and all, and a kill after that and before its journal is
    cleared leaves a whole shorter database with a journal of the longer one. That journal is the file's own: played, it
    gives back the file as it was, with every record."""
    path = wallet_to_compact(node)
    records = read_records(path)
    before = path.stat().st_size
    pages = pages_in_head(path)

    # A rehearsal on a copy finds the write to stop at; the compaction of the file is stopped there.
    kill_a_compaction(path, compaction_end(path, tmp_path))
    assert journal_of(path).read_bytes().startswith(JOURNAL_MAGIC)
    # The file was written in full, and its head counts fewer pages; only its end remains to be cut off.
    assert pages_in_head(path) < pages

    node.rpc.loadwallet("w")
    node.rpc.unloadwallet("w")
    # As after any load, only the ends of the descriptors' ranges have moved on.
    after = read_records(path)
    assert set(after) == set(records)
    assert {key: value for key, value in after.items() if key.startswith(b"\xff")} == {
        key: value for key, value in records.items() if key.startswith(b"\xff")}
    assert path.stat().st_size == before


@tracer.needed("strace stops the compaction at the moment needed")
def test_a_compaction_killed_at_each_of_its_last_writes_is_rolled_back_as_the_files_own(node, tmp_path):
    """A compaction writes the whole file anew, head first. Killed at one of its last writes, it leaves the new head
    and most of the new pages before a tail of old ones, which the quick check may pass while an index cannot be read.
    The journal is the file's own at each of these points, and played gives back every record."""
    path = wallet_to_compact(node)
    records = read_records(path)
    kept = tmp_path / "kept.dat"
    shutil.copyfile(path, kept)

    end = compaction_end(path, tmp_path)
    refused = {}
    for stop in range(end - 10, end + 1):
        shutil.copyfile(kept, path)
        journal_of(path).unlink(missing_ok=True)
        kill_a_compaction(path, stop)
        result = run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", "-wallet=w", "info")
        if result.returncode != 0:
            refused[stop] = result.stderr
        elif read_records(path) != records:
            refused[stop] = "records changed"
    assert refused == {}


def cut_short(journal, kept):
    """The length of `journal` when only so much of it is `kept`: its header and the first copy of a page, or part of
    the second copy too. Both lie in the journal's first part, which SQLite made sure of on the disk before it wrote a
    page of the file, and which it plays whole."""
    head = journal.read_bytes()[:28]
    records, sector, page = (int.from_bytes(head[at : at + 4], "big") for at in (8, 20, 24))
    assert records >= 2, head
    record = 4 + page + 4
    return {"its header and a page": sector + record, "part of a second page": sector + record + record // 2}[kept]


@pytest.mark.parametrize("kept", ["its header and a page", "part of a second page"])
@pytest.mark.parametrize("opener", OPENERS)
def test_the_files_own_journal_cut_short_is_refused_as_damaged_and_both_files_are_kept(node, opener, kept):
    """Played, the journal would give back only the pages that it still holds, and leave the file torn; the file
    alone may be torn too. The open says that the journal is the file's own and damaged, and to keep both files,
    never to move the journal away."""
    made_wallet(node, "w")
    path = wallet_file(node, "w")
    kill_a_write(path)
    journal = journal_of(path)
    os.truncate(journal, cut_short(journal, kept))
    before = {file: digest(file) for file in (path, journal)}

    message = OPENERS[opener](node, "w")

    assert {file: digest(file) for file in before} == before, message
    assert f"The journal {journal} is the wallet file's own" in message, message
    assert "is damaged" in message and "keep both files" in message, message
    assert "move it away" not in message, message


def zero_a_page_of_records(path, tmp_path):
    """Zeroes a page of `path` that holds records, chosen so that the file reads as damaged and its first record can
    still be read."""
    trial = tmp_path / "trial.dat"
    size = path.stat().st_size
    for page in reversed(range(1, size // 4096)):
        shutil.copyfile(path, trial)
        with open(trial, "r+b") as file:
            file.seek(page * 4096)
            file.write(bytes(4096))
        with contextlib.closing(sqlite3.connect(trial)) as db:
            try:
                whole = db.execute("PRAGMA quick_check").fetchall() == [("ok",)]
            except sqlite3.DatabaseError:
                whole = False
            try:
                readable = db.execute("SELECT EXISTS (SELECT 1 FROM main)").fetchone() == (1,)
            except sqlite3.DatabaseError:
                readable = False
        if not whole and readable:
            shutil.copyfile(trial, path)
            return
    raise AssertionError("no page of records could be damaged alone")


def test_a_damaged_wallet_is_not_emptied_by_the_journal_of_a_file_being_made(node, tmp_path):
    """A creation's first write makes the table alone, so a file that holds records is never the one whose making a
    journal undoes, whole or not. Played into a wallet with a damaged page, such a journal would empty it, and what
    could still be read of it would be gone."""
    name = journal_of_a_file_being_made(node, tmp_path)
    path = wallet_file(node, name)
    zero_a_page_of_records(path, tmp_path)
    before = {file: digest(file) for file in (path, journal_of(path))}

    message = load_by_node(node, name)

    assert {file: digest(file) for file in before if file.exists()} == before, message
    assert f"The journal {journal_of(path)} is not the wallet file's own" in message, message


def reads_until_the_check_reads_the_file_alone(trace, path):
    """The number, among the reads that `trace` saw, of the first one by which the journal check reads the wallet
    file as it stands, without the journal: the first read through the first descriptor that it opens on the file
    once the file is locked, as it opens every file beside the wallet, without waiting and without following a link.
    That read takes the head of the file, and the first page that the journal's copy is weighed against with it."""
    locked = False
    descriptor = None
    reads = 0
    seen = 0
    for line in trace.splitlines():
        if line.startswith("openat(") and f'"{path}"' in line:
            if "O_CREAT" in line:
                locked = True
            elif locked and descriptor is None and "O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC)" in line:
                descriptor = line.rsplit("= ", 1)[1]
        elif line.startswith("read("):
            reads += 1
            if descriptor is not None and line[len("read(") :].split(",", 1)[0] == descriptor:
                seen += 1
                if seen == 1:
                    return reads
    raise AssertionError(trace)


@tracer.needed("strace fails the read at the moment needed")
def test_a_wallet_file_that_cannot_be_read_alone_is_not_given_a_journal_unchecked(node, tmp_path):
    """The check reads the file as it stands to weigh the journal against it. A read that fails there says nothing of
    whose the journal is: the open is refused with the reason, rather than the journal taken as the file's own."""
    name = another_wallets_journal(node, tmp_path)
    path = wallet_file(node, name)
    before = {file: digest(file) for file in (path, journal_of(path))}
    tool = [BIN / "quorvane-wallet", f"-datadir={node.datadir}", "-regtest", f"-wallet={name}", "info"]

    # A rehearsal, which the journal's records refuse, finds the read to fail.
    rehearsal = tracer.run(["-e", "trace=openat,read", "-o", tmp_path / "trace"], *tool)
    assert "is not the wallet file's own" in rehearsal.stderr, rehearsal.stderr
    fail = reads_until_the_check_reads_the_file_alone((tmp_path / "trace").read_text(), path)
    result = tracer.run(["-e", "trace=read", "-e", f"inject=read:error=EIO:when={fail}", "-o", "/dev/null"], *tool)
    sanitizers.check_status(result.returncode, result.stderr)

    assert result.returncode != 0
    expected = f"Failed to check the journal beside the wallet file {path}: cannot read the wallet file: Input/output"
    assert expected in result.stderr, result.stderr
    assert {file: digest(file) for file in before if file.exists()} == before
