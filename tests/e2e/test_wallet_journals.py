"""A rollback journal beside a wallet file is played into it only when it is the file's own. The journal that a write
killed part-way left beside its own file is rolled back by every opener, as it always was; one that came from
another file (a careless copy, or a backup copied over a wallet whose crash left its journal) is refused by every
opener, which names it and leaves both files byte for byte as they were."""

import contextlib
import hashlib
import resource
import shutil
import sqlite3
import subprocess
import sys
import textwrap

import pytest
from harness.programs import BIN, run
from harness.rpc import RpcError
from test_wallet_damaged_records import read_records, wallet_file

# What every rollback journal begins with, unless the journal was ended and its header cleared.
JOURNAL_MAGIC = bytes.fromhex("d9d505f920a163d7")

# Run in a process of its own, which kills itself in the middle of a transaction on the file named by its argument.
# A cache of two pages makes the transaction write its pages into the file before the end, as a long one does, so
# that the file is left half changed and its journal holds the pages as they were. It changes every record whose row
# number its second argument divides, and adds as many rows as its third says, which begin with a byte that begins no
# record of a wallet. When its fourth is 1 it first rewrites a number kept in the file's first page, as a write that
# moves the file's change counter or its list of free pages does, so that the journal holds that page too.
KILLED_WRITER = textwrap.dedent(
    """
    import os, signal, sqlite3, sys
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    db.execute("PRAGMA cache_size = 2")
    db.execute("BEGIN")
    if sys.argv[4] == "1":
        db.execute("PRAGMA user_version = %d" % db.execute("PRAGMA user_version").fetchone()[0])
    if db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'main'").fetchone()[0] == 0:
        db.execute("CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
    db.execute("UPDATE main SET value = randomblob(length(value)) WHERE rowid % ? = 0", (int(sys.argv[2]),))
    for i in range(int(sys.argv[3])):
        db.execute("INSERT INTO main VALUES (X'ff' || randomblob(39), randomblob(300))")
    os.kill(os.getpid(), signal.SIGKILL)
    """
)


def journal_of(path):
    return path.with_name(path.name + "-journal")


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def kill_a_write(path, every=1, added=400, first_page=False):
    """Leaves `path` as a write killed part-way leaves it: changed in part, with its journal beside it. By default
    the write changes every record, so that the journal holds every page of a small wallet."""
    command = [sys.executable, "-c", KILLED_WRITER, str(path), str(every), str(added), str(int(first_page))]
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


def change_in_place(path, rounds=3, value="randomblob(length(value))"):
    """Later writes change records in place, as a label or an index does, and leave the file as long as it was. Each
    is a transaction of its own, and moves the change counter in the file's first page on."""
    for _ in range(rounds):
        with contextlib.closing(sqlite3.connect(path)) as db:
            db.execute(f"UPDATE main SET value = {value} WHERE rowid % 5 = 0")
            db.commit()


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


FOREIGN_JOURNALS = {
    "another wallet's": another_wallets_journal,
    "a backup over a crashed wallet": backup_over_a_crashed_wallet,
    "a backup over a crashed wallet of the same length": backup_over_a_crashed_wallet_of_the_same_length,
    "a file being made": journal_of_a_file_being_made,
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


@pytest.mark.parametrize("first_page", [False, True], ids=["records", "records and first page"])
@pytest.mark.parametrize("opener", ["loadwallet", "tool info"])
def test_the_journal_of_a_killed_write_rolls_its_own_file_back(node, opener, first_page):
    made_wallet(node, "w")
    path = wallet_file(node, "w")
    # Writes since the wallet was made have moved its change counter on, and left its records as they were.
    change_in_place(path, value="value")
    records = read_records(path)
    kill_a_write(path, first_page=first_page)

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


@pytest.mark.parametrize("opener", ["loadwallet", "tool info"])
def test_a_journal_that_cannot_be_read_is_refused_by_name_and_the_file_is_left_alone(node, opener):
    """Whether a journal is the file's own cannot be told without reading it: the open is refused, saying which
    journal could not be read and why, and the wallet file is left as it was."""
    made_wallet(node, "w")
    path = wallet_file(node, "w")
    # Something that the system will not read as a file, whoever runs the test.
    journal_of(path).mkdir()
    before = digest(path)

    if opener == "loadwallet":
        message = load_by_node(node, "w")
    else:
        message = tool_command("info")(node, "w")

    assert digest(path) == before
    assert f"cannot read the journal {journal_of(path)}: Is a directory" in message, message
    journal_of(path).rmdir()
    node.rpc.loadwallet("w")


def sanitized(program):
    linked = subprocess.run(["ldd", BIN / program], capture_output=True, text=True).stdout
    return "libasan" in linked or "libtsan" in linked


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


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace stops the compaction at the moment needed")
def test_a_compaction_killed_before_it_cleared_its_journal_is_rolled_back_as_the_files_own(node, tmp_path):
    """A compaction writes the whole file anew, shorter, head and all, and a kill after that and before its journal is
    cleared leaves a whole shorter database with a journal of the longer one. That journal is the file's own: played, it
    gives back the file as it was, with every record."""
    made_wallet(node, "w")
    path = wallet_file(node, "w")
    # Records that no loader reads, half of them removed again, so that the compaction has pages to give back.
    with contextlib.closing(sqlite3.connect(path)) as db:
        rows = ((b"\xff" + n.to_bytes(2, "big") + bytes(37), bytes(300)) for n in range(3000))
        db.executemany("INSERT INTO main VALUES (?, ?)", rows)
        db.execute("DELETE FROM main WHERE key >= X'ff' AND rowid % 2 = 0")
        db.commit()
    records = read_records(path)
    before = path.stat().st_size
    pages = pages_in_head(path)

    # A rehearsal on a copy finds the write to stop at; the compaction of the file is stopped there.
    rehearsal = tmp_path / "wallet.dat"
    shutil.copyfile(path, rehearsal)
    traced = subprocess.run(
        ["strace", "-qq", "-e", "trace=openat,pwrite64", "-o", tmp_path / "trace", sys.executable, "-c", COMPACTION,
         rehearsal], capture_output=True, text=True)
    assert traced.returncode == 0, traced.stderr
    stop = journal_end((tmp_path / "trace").read_text(), journal_of(rehearsal))
    killed = subprocess.run(
        ["strace", "-qq", "-e", "trace=pwrite64", "-e", f"inject=pwrite64:signal=SIGKILL:when={stop}", "-o",
         "/dev/null", sys.executable, "-c", COMPACTION, path], capture_output=True, text=True)
    assert killed.returncode != 0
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
    file as it stands, without the journal: the second read through the first descriptor that it opens on the file
    once the file is locked (the first reads the header as the library opens the file)."""
    locked = False
    descriptor = None
    reads = 0
    seen = 0
    for line in trace.splitlines():
        if line.startswith("openat(") and f'"{path}"' in line:
            if "O_CREAT" in line:
                locked = True
            elif locked and descriptor is None and "O_RDONLY|O_CLOEXEC)" in line:
                descriptor = line.rsplit("= ", 1)[1]
        elif line.startswith("read("):
            reads += 1
            if descriptor is not None and line[len("read(") :].split(",", 1)[0] == descriptor:
                seen += 1
                if seen == 2:
                    return reads
    raise AssertionError(trace)


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace fails the read at the moment needed")
def test_a_wallet_file_that_cannot_be_read_alone_is_not_given_a_journal_unchecked(node, tmp_path):
    """The check reads the file as it stands to weigh the journal against it. A read that fails there says nothing of
    whose the journal is: the open is refused with the reason, rather than the journal taken as the file's own."""
    name = another_wallets_journal(node, tmp_path)
    path = wallet_file(node, name)
    before = {file: digest(file) for file in (path, journal_of(path))}
    tool = [BIN / "quorvane-wallet", f"-datadir={node.datadir}", "-regtest", f"-wallet={name}", "info"]

    # A rehearsal, which the journal's records refuse, finds the read to fail.
    rehearsal = subprocess.run(["strace", "-qq", "-e", "trace=openat,read", "-o", tmp_path / "trace", *tool],
                               capture_output=True, text=True)
    assert "is not the wallet file's own" in rehearsal.stderr, rehearsal.stderr
    fail = reads_until_the_check_reads_the_file_alone((tmp_path / "trace").read_text(), path)
    result = subprocess.run(["strace", "-qq", "-e", "trace=read", "-e", f"inject=read:error=EIO:when={fail}", "-o",
                             "/dev/null", *tool], capture_output=True, text=True)

    assert result.returncode != 0
    expected = f"Failed to check the journal beside the wallet file {path}: cannot read the wallet file: Input/output"
    assert expected in result.stderr, result.stderr
    assert {file: digest(file) for file in before if file.exists()} == before
