"""The offline wallet tool: its command line, the summary of a wallet, and the dump file that copies one."""

import hashlib
import resource
import shutil
import signal
import sqlite3
import struct

import pytest
from harness.disk import small_disk
from harness.programs import run
from harness.rpc import RpcError

MAGIC = "QUORVANE_CORE_WALLET_DUMP"
# The regtest message start, which stamps the file of a regtest wallet.
MESSAGE_START = bytes.fromhex("fabfb5da")
# Worked out by hand from the two lines "QUORVANE_CORE_WALLET_DUMP,1\n" and "format,sqlite\n".
EMPTY_DUMP_CHECKSUM = "3243725e5b2239abedab45c370618a4aa35759121b9eda44fa19b007facf3f5e"
PRIVATE_KEY_WARNING = (
    "The dumpfile may contain private keys. To ensure the safety of your Quorvane, do not share the dumpfile.\n"
)


def tool(datadir, *arguments, **options):
    return run("quorvane-wallet", f"-datadir={datadir}", "-regtest", *arguments, **options)


def checksum(text):
    return hashlib.sha256(hashlib.sha256(text.encode()).digest()).hexdigest()


def dump_text(records, version="1", format="sqlite"):
    """A dump of `records`, pairs of texts, with the right checksum."""
    lines = f"{MAGIC},{version}\nformat,{format}\n" + "".join(f"{key},{value}\n" for key, value in records)
    return lines + f"checksum,{checksum(lines)}\n"


def wallets(datadir):
    directory = datadir / "regtest" / "wallets"
    return sorted(path.name for path in directory.iterdir()) if directory.exists() else []


@pytest.fixture
def datadir(tmp_path):
    path = tmp_path / "data"
    (path / "regtest" / "wallets").mkdir(parents=True)
    return path


@pytest.fixture(scope="module")
def made_wallet(tmp_path_factory):
    """The directory of a wallet that the tool has created, to be copied."""
    datadir = tmp_path_factory.mktemp("made")
    (datadir / "regtest" / "wallets").mkdir(parents=True)
    created = tool(datadir, "-wallet=w", "create")
    assert created.returncode == 0, created.stderr
    return datadir / "regtest" / "wallets" / "w"


@pytest.fixture
def wallet(datadir, made_wallet):
    """A wallet "w" in `datadir`."""
    shutil.copytree(made_wallet, datadir / "regtest" / "wallets" / "w")
    return "w"


def test_no_arguments_print_the_help_and_fail():
    result = run("quorvane-wallet")
    assert result.returncode == 1
    assert result.stderr == "Error: too few parameters\n"
    assert result.stdout.startswith("Quorvane Core quorvane-wallet utility version v")
    assert "Usage: quorvane-wallet [options] <command>\n" in result.stdout
    assert run("quorvane-wallet", "-help").stdout == result.stdout


def test_help_lists_dumpfile_only_under_the_commands_that_take_it():
    help_text = run("quorvane-wallet", "-?").stdout
    options, rest = help_text.split("\nOptions:\n")[1].split("\nDebugging/Testing options:\n")
    debugging, commands = rest.split("\nCommands:\n")
    assert [line.split("=")[0].strip() for line in options.splitlines() if line.startswith("  -")] == [
        "-datadir",
        "-help",
        "-version",
        "-wallet",
    ]
    assert "-printtoconsole" in debugging and "-debug=<category>" in debugging
    options_of = {}
    for line in commands.splitlines():
        if line.startswith("  ") and not line.startswith("   "):
            options_of[line.strip()] = []
        elif line.startswith("       -"):
            options_of[list(options_of)[-1]].append(line.strip())
    assert options_of == {
        "create": [],
        "createfromdump": ["-dumpfile=<file name>"],
        "dump": ["-dumpfile=<file name>"],
        "info": [],
    }
    assert "-dumpfile" not in options + debugging


def test_version_prints_the_licence_even_with_a_command():
    result = run("quorvane-wallet", "-version", "info")
    assert result.returncode == 0
    assert result.stdout.startswith("Quorvane Core quorvane-wallet utility version v")
    assert "Usage:" not in result.stdout
    assert max(len(line) for line in result.stdout.splitlines()[1:]) <= 79


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["-dumpfile=x", "info"], "Error: Invalid arguments provided:\n- The -dumpfile option cannot be used with the "
         "'info' command.\n"),
        (["-wallet=w", "-dumpfile=x", "create"], "Error: Invalid arguments provided:\n- The -dumpfile option cannot "
         "be used with the 'create' command.\n"),
        (["create"], "Wallet name must be provided when creating a new wallet.\n"),
        (["createfromdump"], "Wallet name must be provided when creating a new wallet.\n"),
        (["-wallet=", "create"], "Wallet name cannot be empty\n"),
        (["-wallet=", "-dumpfile=x", "createfromdump"], "Wallet name cannot be empty\n"),
        (["info", "more", "words"], "Error: Additional arguments provided (more, words). Methods do not take "
         "arguments. Please refer to `-help`.\n"),
        ([], "No method provided. Run `quorvane-wallet -help` for valid methods.\n"),
        (["polish"], "Error parsing command line arguments: Invalid command 'polish'\n"),
        (["-wallet=../w", "info"], "Wallet name given as a relative path cannot begin with ./ or ../, for wallets not "
         "in the walletdir, please use an absolute path.\n"),
        (["-wallet=w", "dump"], "No dump file provided. To use dump, -dumpfile=<filename> must be provided.\n"),
        (["-wallet=w", "-dumpfile=", "dump"], "No dump file provided. To use dump, -dumpfile=<filename> must be "
         "provided.\n"),
        (["-wallet=w", "createfromdump"], "No dump file provided. To use createfromdump, -dumpfile=<filename> must be "
         "provided.\n"),
    ],
)
def test_a_bad_command_line_gives_its_message(datadir, wallet, arguments, message):
    result = tool(datadir, *arguments)
    assert (result.returncode, result.stderr) == (1, message)
    assert wallets(datadir) == ["w"]


def test_a_missing_data_directory_or_network_is_refused(tmp_path):
    result = run("quorvane-wallet", f"-datadir={tmp_path / 'none'}", "info")
    assert (result.returncode, result.stderr) == (1, f'Error: Specified data directory "{tmp_path / "none"}" does not '
                                                  "exist.\n")
    result = run("quorvane-wallet", f"-datadir={tmp_path}", "-chain=nowhere", "info")
    assert (result.returncode, result.stderr) == (1, "Error: Unknown chain nowhere.\n")


def test_create_makes_a_descriptor_wallet_and_info_shows_it(datadir):
    created = tool(datadir, "-wallet=w", "create")
    assert (created.returncode, created.stderr) == (0, "")
    summary = created.stdout.removeprefix("Topping up keypool...\n")
    assert summary != created.stdout
    lines = dict(line.split(": ", 1) for line in summary.splitlines()[2:])
    assert summary.startswith("Wallet info\n===========\n")
    assert lines == {
        "Name": "w",
        "Format": "sqlite",
        "Descriptors": "yes",
        "Encrypted": "no",
        "HD (hd seed available)": "yes",
        "Keypool Size": lines["Keypool Size"],
        "Transactions": "0",
        "Address Book": "0",
    }
    assert int(lines["Keypool Size"]) > 0
    assert (datadir / "regtest" / "wallets" / "w" / "wallet.dat").stat().st_mode & 0o077 == 0
    assert tool(datadir, "-wallet=w", "info").stdout == summary

    # A wallet that exists already is no success.
    again = tool(datadir, "-wallet=w", "create")
    assert (again.returncode, again.stdout) == (1, "")
    path = datadir / "regtest" / "wallets" / "w"
    assert again.stderr == f"Failed to create database path '{path}'. Database already exists.\n"


@pytest.mark.parametrize("switch, logged", [([], False), (["-printtoconsole"], True), (["-debug"], True),
                                             (["-debug=walletdb"], True), (["-debug=walletdb", "-debug=0"], False),
                                             (["-debug=0"], False),
                                             (["-debug", "-noprinttoconsole"], False)])
def test_the_log_reaches_the_console_only_when_asked(datadir, wallet, switch, logged):
    result = tool(datadir, "-wallet=w", *switch, "info")
    assert result.returncode == 0
    assert result.stdout.startswith("Wallet info\n") != logged
    assert result.stdout.endswith("[w] Releasing wallet\n") == logged


@pytest.mark.parametrize("command", [["info"], ["-dumpfile=dump", "dump"]])
def test_a_command_without_a_wallet_name_says_that_it_is_missing(datadir, wallet, tmp_path, command):
    # Without -wallet the unnamed wallet is read, whose file is that of the wallets directory itself; here it has none.
    path = datadir / "regtest" / "wallets"
    missing = (f"Error: -wallet is missing. Name the wallet with -wallet=<wallet-name>; without it the unnamed wallet "
               f"is read, and the wallets directory {path} holds none.\n")
    result = tool(datadir, *command, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", missing)
    # A -wallet whose name was left out, as in "-wallet info", names the unnamed wallet.
    empty = (f"Error: -wallet names no wallet. Name the wallet with -wallet=<wallet-name>; the empty name is the "
             f"unnamed wallet, and the wallets directory {path} holds none.\n")
    for option in ("-wallet=", "-wallet"):
        result = tool(datadir, option, *command, cwd=tmp_path)
        assert (result.returncode, result.stdout, result.stderr) == (1, "", empty)
    assert not (tmp_path / "dump").exists()

    # Where it has one, that is the wallet read.
    shutil.copy(path / "w" / "wallet.dat", path / "wallet.dat")
    result = tool(datadir, *command, cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    if command == ["info"]:
        assert "Name: \n" in result.stdout and "HD (hd seed available): yes\n" in result.stdout
    else:
        assert (tmp_path / "dump").read_text().startswith(MAGIC)


def test_a_network_directory_without_wallets_names_the_missing_wallet_name_too(tmp_path):
    (tmp_path / "regtest").mkdir()
    result = tool(tmp_path, "info")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith("Error: -wallet is missing."), result.stderr


def test_a_dump_rebuilds_the_same_wallet(datadir, wallet, tmp_path):
    first = tool(datadir, "-wallet=w", f"-dumpfile={tmp_path / 'first'}", "dump")
    assert (first.returncode, first.stdout, first.stderr) == (0, PRIVATE_KEY_WARNING, "")
    dump = (tmp_path / "first").read_text()
    assert (tmp_path / "first").stat().st_mode & 0o777 == 0o600
    lines = dump.splitlines(keepends=True)
    assert lines[:2] == [f"{MAGIC},1\n", "format,sqlite\n"]
    assert lines[-1] == f"checksum,{checksum(''.join(lines[:-1]))}\n"
    assert all(line == line.lower() and line.count(",") == 1 for line in lines[2:])

    restored = tool(datadir, "-wallet=copy", f"-dumpfile={tmp_path / 'first'}", "createfromdump")
    assert (restored.returncode, restored.stdout, restored.stderr) == (0, "", "")
    assert tool(datadir, "-wallet=copy", f"-dumpfile={tmp_path / 'second'}", "dump").returncode == 0
    assert (tmp_path / "second").read_text() == dump
    info = {name: tool(datadir, f"-wallet={name}", "info").stdout.split("Format:")[1] for name in ("w", "copy")}
    assert info["w"] == info["copy"]


def test_wallets_of_the_tool_load_in_the_node(cluster, tmp_path):
    node = cluster.add_node()
    (node.chain_dir / "wallets").mkdir(parents=True)
    assert tool(node.datadir, "-wallet=made", "create").returncode == 0
    assert tool(node.datadir, "-wallet=made", f"-dumpfile={tmp_path / 'made'}", "dump").returncode == 0
    assert tool(node.datadir, "-wallet=copy", f"-dumpfile={tmp_path / 'made'}", "createfromdump").returncode == 0
    node.start()
    addresses = []
    for name in ("made", "copy"):
        node.rpc.loadwallet(name)
        assert node.wallet(name).getwalletinfo()["descriptors"]
        addresses.append(node.wallet(name).getnewaddress())
    # The copy has the same keys, so it hands out the same first address.
    assert addresses[0] == addresses[1]


def test_the_dump_of_a_database_without_records_is_three_lines(datadir, tmp_path):
    path = datadir / "regtest" / "wallets" / "empty"
    path.mkdir()
    with sqlite3.connect(path / "wallet.dat") as db:
        db.execute("CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
        db.execute(f"PRAGMA application_id={struct.unpack('>i', MESSAGE_START)[0]}")
        db.execute("PRAGMA user_version=0")
    result = tool(datadir, "-wallet=empty", f"-dumpfile={tmp_path / 'empty'}", "dump")
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "empty").read_text() == f"{MAGIC},1\nformat,sqlite\nchecksum,{EMPTY_DUMP_CHECKSUM}\n"


def test_dump_never_replaces_a_file_and_names_it_absolute(datadir, wallet, tmp_path):
    (tmp_path / "taken").write_text("")
    (tmp_path / "dangling").symlink_to(tmp_path / "nowhere")
    for name in ("taken", "dangling"):
        result = tool(datadir, "-wallet=w", f"-dumpfile={name}", "dump", cwd=tmp_path)
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr == (
            f"File {tmp_path / name} already exists. If you are sure this is what you want, move it out of the way "
            "first.\n"
        )
    assert (tmp_path / "taken").read_text() == ""
    assert not (tmp_path / "nowhere").exists()
    assert tool(datadir, "-wallet=w", "-dumpfile=fresh", "dump", cwd=tmp_path).returncode == 0
    assert (tmp_path / "fresh").read_text().startswith(MAGIC)


def record(key, value):
    return (key.hex(), value.hex())


RECORDS = [record(b"\x05first", b"\x01"), record(b"\x06second", b"\x02\x03,")]


def crlf(text):
    return text.replace("\n", "\r\n")


def change_digit(text):
    """The dump with the last digit of the first record's value changed to another."""
    lines = text.split("\n")
    lines[2] = lines[2][:-1] + ("0" if lines[2][-1] != "0" else "1")
    return "\n".join(lines)


@pytest.mark.parametrize(
    "text, message",
    [
        (change_digit(dump_text(RECORDS)), "Error: Dumpfile checksum does not match. Computed "),
        ("QUORVANE_CORE_WALLET_DUMPS,1\n", 'Error: Dumpfile identifier record is incorrect. Got '
         '"QUORVANE_CORE_WALLET_DUMPS", expected "QUORVANE_CORE_WALLET_DUMP".'),
        ("", 'Error: Dumpfile identifier record is incorrect. Got "", expected "QUORVANE_CORE_WALLET_DUMP".'),
        (dump_text(RECORDS, version="1x"), "Error: Unable to parse version 1x as a uint32_t"),
        (dump_text(RECORDS, version=""), "Error: Unable to parse version  as a uint32_t"),
        (dump_text(RECORDS, version="4294967296"), "Error: Unable to parse version 4294967296 as a uint32_t"),
        (dump_text(RECORDS, version="2"), "Error: Dumpfile version is not supported. This version of quorvane-wallet "
         "only supports version 1 dumpfiles. Got dumpfile with version 2"),
        (f"{MAGIC},1\nformats,sqlite\n", 'Error: Dumpfile format record is incorrect. Got "formats", expected '
         '"format".'),
        (dump_text(RECORDS, format="bdb"), "Error: Dumpfile specifies an unsupported database format (bdb). Only "
         "sqlite database dumps are supported"),
        (dump_text(RECORDS).rsplit("checksum", 1)[0], "Error: Missing checksum"),
        (dump_text(RECORDS).rsplit(",", 1)[0] + "," + "0" * 64 + "\n", "Error: Missing checksum"),
        (dump_text(RECORDS)[:-3] + "\n", "Error: Checksum is not the correct size"),
        (dump_text(RECORDS)[:-1] + "00\n", "Error: Checksum is not the correct size"),
        (dump_text(RECORDS)[:-1] + "zz\n", "Error: Checksum is not the correct size"),
        # Each of these would restore fewer records than the file shows, so none is taken.
        (dump_text([RECORDS[0], ("0101", ""), RECORDS[1]]), "Error: Got a key without a value: 0101"),
        (dump_text([("", "05"), *RECORDS]), "Error: Got a record without a key\n"),
        (dump_text([*RECORDS, ("", "")]), "Error: Got a record without a key\n"),
        (dump_text(RECORDS) + "ab,01\n", "Error: Dumpfile has more lines after the checksum line"),
        (dump_text(RECORDS) + "\n \nab,01\n", "Error: Dumpfile has more lines after the checksum line"),
        (dump_text([record(b"k", b"old"), record(b"k", b"new")]), "Error: Got key more than once: 6b"),
        (dump_text([("6B", "01"), ("6b", "02")]), "Error: Got key more than once: 6b"),
        (dump_text([("abc", "01")]), "Error: Got key that was not hex: abc"),
        (dump_text([("0g", "01")]), "Error: Got key that was not hex: 0g"),
        (dump_text([("01", "0102,03")]), "Error: Got value that was not hex: 0102,03"),
        # A blank line runs on into the key of the next line.
        (dump_text([*RECORDS[:1], ("\n" + RECORDS[1][0], RECORDS[1][1])]), "Error: Got key that was not hex: \\x0a"),
    ],
)
def test_a_bad_dump_makes_no_wallet(datadir, tmp_path, text, message):
    (tmp_path / "dump").write_text(text)
    result = tool(datadir, "-wallet=w", f"-dumpfile={tmp_path / 'dump'}", "createfromdump")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(message)
    assert wallets(datadir) == []


def test_a_file_that_is_no_dump_is_quoted_by_its_first_bytes_only(datadir, tmp_path):
    """A text of 1.2 KB without a comma, as a log or a note is, begins with a terminal's clear-screen sequence."""
    (tmp_path / "notes.txt").write_text("\x1b[2J" + "All my wallets are listed here.\n" * 40)
    result = tool(datadir, "-wallet=w", f"-dumpfile={tmp_path / 'notes.txt'}", "createfromdump")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == ('Error: Dumpfile identifier record is incorrect. Got "\\x1b[2JAll my wallets are listed '
                             'here.\\x0aAll ...", expected "QUORVANE_CORE_WALLET_DUMP".\n')
    assert wallets(datadir) == []


def test_a_long_line_of_hex_digits_that_is_no_record_is_quoted_by_its_start_only(datadir, tmp_path):
    """A key of a record is tens of bytes; a line of 1.2 KB of digits after a dump's header is no record of one."""
    line = "ab" * 600
    for records, message in (([(line, "")], "Error: Got a key without a value: "),
                             ([(line, "01"), (line, "02")], "Error: Got key more than once: ")):
        (tmp_path / "dump").write_text(dump_text(records))
        result = tool(datadir, "-wallet=w", f"-dumpfile={tmp_path / 'dump'}", "createfromdump")
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr.startswith(message + "abab"), result.stderr
        assert len(result.stderr) < len(message) + 300, result.stderr
        assert wallets(datadir) == []


def test_the_checksum_covers_the_lines_as_they_were_written(datadir, tmp_path):
    """A version of 01 is taken as it stands; a file with CRLF line ends reads as one with LF; lines of nothing but
    white space after the checksum line, as an editor or a copy adds them, hold nothing and are no fault."""
    cases = {
        "plain": dump_text(RECORDS, version="01"),
        "crlf": crlf(dump_text(RECORDS)),
        "blank": dump_text(RECORDS) + "\n",
        "blanks": crlf(dump_text(RECORDS)) + " \t\r\n\n  ",
    }
    for name, text in cases.items():
        (tmp_path / name).write_bytes(text.encode())
        result = tool(datadir, f"-wallet={name}", f"-dumpfile={tmp_path / name}", "createfromdump")
        assert (result.returncode, result.stderr) == (0, "")
        assert tool(datadir, f"-wallet={name}", f"-dumpfile={tmp_path / (name + '.out')}", "dump").returncode == 0
        assert (tmp_path / (name + ".out")).read_text() == dump_text(sorted(RECORDS))


def test_a_hand_edited_dump_of_a_real_wallet_that_would_restore_short_is_refused(datadir, wallet, tmp_path):
    """A record emptied, one put after the checksum line, and the flags given again as 0: the checksum is made to
    match each time, and no wallet is left behind."""
    assert tool(datadir, "-wallet=w", f"-dumpfile={tmp_path / 'w'}", "dump").returncode == 0
    body = (tmp_path / "w").read_text().splitlines()[2:-1]
    private_key = next(line for line in body if line.startswith(b"\x13walletdescriptorkey".hex()))
    flags = next(line for line in body if line.startswith(b"\x05flags".hex()))
    edited = {
        "emptied": ([line.split(",")[0] + "," if line == private_key else line for line in body], "",
                    f"Error: Got a key without a value: {private_key.split(',')[0]}"),
        "after": (body, private_key + "\n", "Error: Dumpfile has more lines after the checksum line"),
        "doubled": ([*body, flags.split(",")[0] + "," + "00" * 8], "",
                    f"Error: Got key more than once: {flags.split(',')[0]}"),
    }
    for name, (lines, tail, message) in edited.items():
        (tmp_path / name).write_text(dump_text([line.split(",", 1) for line in lines]) + tail)
        result = tool(datadir, f"-wallet={name}", f"-dumpfile={tmp_path / name}", "createfromdump")
        assert (result.returncode, result.stderr.splitlines()[0]) == (1, message), name
        assert wallets(datadir) == ["w"]


def test_createfromdump_keeps_a_wallet_that_exists(datadir, wallet, tmp_path):
    before = (datadir / "regtest" / "wallets" / "w" / "wallet.dat").read_bytes()
    (tmp_path / "dump").write_text(dump_text(RECORDS))
    result = tool(datadir, "-wallet=w", f"-dumpfile={tmp_path / 'dump'}", "createfromdump")
    assert result.returncode == 1
    assert "Database already exists." in result.stderr
    assert (datadir / "regtest" / "wallets" / "w" / "wallet.dat").read_bytes() == before
    missing = tool(datadir, "-wallet=v", f"-dumpfile={tmp_path / 'none'}", "createfromdump")
    assert (missing.returncode, missing.stderr) == (1, f"Dump file {tmp_path / 'none'} does not exist.\n")


def off_the_curve(db):
    """Gives the first cache entry's extended key an x coordinate of no point of the curve: 5 is one."""
    key, value = db.execute(
        "SELECT key, value FROM main WHERE key > ? ORDER BY key", (text("walletdescriptorcache"),)
    ).fetchone()
    value = value[: 1 + 41] + b"\x02" + (5).to_bytes(32, "big")
    db.execute("UPDATE main SET value = ? WHERE key = ?", (value, key))


DAMAGE = {
    "the table renamed": (lambda db: db.execute("ALTER TABLE main RENAME TO kept"), "it has no table main"),
    "a private key's record stored as text": (
        lambda db: db.execute(
            "UPDATE main SET key = CAST(key AS TEXT) WHERE key = (SELECT min(key) FROM main WHERE key > ?)",
            (text("walletdescriptorkey"),),
        ),
        "1 records hold a key or value that is not a blob",
    ),
    "a cache key off the curve": (off_the_curve, "Wallet corrupted"),
}


def text(name):
    return bytes([len(name)]) + name.encode()


@pytest.mark.parametrize("command", ["info", "dump"])
@pytest.mark.parametrize("damage", DAMAGE)
def test_a_damaged_wallet_file_is_refused_and_left_as_it_was(datadir, wallet, tmp_path, command, damage):
    change, message = DAMAGE[damage]
    wallet_file = datadir / "regtest" / "wallets" / "w" / "wallet.dat"
    with sqlite3.connect(wallet_file) as db:
        change(db)
    db.close()
    before = wallet_file.read_bytes()
    dump_file = [f"-dumpfile={tmp_path / 'dump'}"] if command == "dump" else []
    result = tool(datadir, "-wallet=w", *dump_file, command)
    if command == "dump" and damage == "a cache key off the curve":
        # A dump copies the records as they are, without reading them as a wallet.
        assert result.returncode == 0, result.stderr
    else:
        assert (result.returncode, result.stdout) == (1, ""), result.stderr
        assert message in result.stderr
        assert not (tmp_path / "dump").exists()
    assert wallet_file.read_bytes() == before


@pytest.mark.parametrize("command", ["info", "dump", "create"])
def test_a_wallet_that_a_node_holds_is_refused(cluster, tmp_path, command):
    node = cluster.start_node()
    node.create_wallet("held")
    wallet_file = node.chain_dir / "wallets" / "held" / "wallet.dat"
    before = wallet_file.read_bytes()
    dump_file = [f"-dumpfile={tmp_path / 'dump'}"] if command == "dump" else []
    result = tool(node.datadir, "-wallet=held", *dump_file, command)
    assert (result.returncode, result.stdout) == (1, "")
    if command == "create":
        assert "Database already exists." in result.stderr
    else:
        assert "Unable to obtain an exclusive lock on the database" in result.stderr
    assert not (tmp_path / "dump").exists()
    assert node.wallet("held").getwalletinfo()["walletname"] == "held"
    assert wallet_file.read_bytes() == before


UNFINISHED = {
    # A creation killed after its first write, the mark of a wallet being made, and before its last, which erases it.
    "the mark of a creation": lambda db: db.execute("INSERT INTO main VALUES (?, ?)",
                                                    (serialized_text(b"creating"), b"\x01")),
    # One killed before even that: the database holds no record.
    "no record": lambda db: db.execute("DELETE FROM main"),
    # The tool's creation from before the mark, killed after its first commit, which wrote the wallet's flags alone.
    "the flags alone": lambda db: db.execute("DELETE FROM main WHERE key != ?", (serialized_text(b"flags"),)),
}


@pytest.mark.parametrize("left", UNFINISHED)
def test_an_unfinished_creation_is_refused_as_the_node_refuses_it_and_a_dump_makes_the_name_again(cluster, tmp_path,
                                                                                                   left):
    node = cluster.add_node()
    (node.chain_dir / "wallets").mkdir(parents=True)
    for name in ("w", "other"):
        assert tool(node.datadir, f"-wallet={name}", "create").returncode == 0
    wallet_file = node.chain_dir / "wallets" / "w" / "wallet.dat"
    with sqlite3.connect(wallet_file) as db:
        UNFINISHED[left](db)
    db.close()
    before = wallet_file.read_bytes()
    node.start()
    with pytest.raises(RpcError) as refusal:
        node.rpc.loadwallet("w")
    assert "did not finish" in refusal.value.message, refusal.value.message
    info = tool(node.datadir, "-wallet=w", "info")
    # The node adds that the file was refused, which the tool's refusal is.
    said = refusal.value.message.removeprefix("Wallet file verification failed. ")
    assert (info.returncode, info.stdout, info.stderr) == (1, "", said + "\n")
    assert wallet_file.read_bytes() == before

    # A dump copies the records as they are, and a wallet made from them would be refused as this one is.
    assert tool(node.datadir, "-wallet=w", f"-dumpfile={tmp_path / 'left'}", "dump").returncode == 0
    copied = tool(node.datadir, "-wallet=copy", f"-dumpfile={tmp_path / 'left'}", "createfromdump")
    assert (copied.returncode, copied.stdout) == (1, "")
    assert copied.stderr == (f"Error: Dump file {tmp_path / 'left'} holds a wallet whose creation did not finish, so "
                             "it holds no wallet to restore\n")
    assert not (node.chain_dir / "wallets" / "copy").exists()

    # The message says that a creation under the name removes what is left, and one from a dump is a creation too.
    assert tool(node.datadir, "-wallet=other", f"-dumpfile={tmp_path / 'dump'}", "dump").returncode == 0
    made = tool(node.datadir, "-wallet=w", f"-dumpfile={tmp_path / 'dump'}", "createfromdump")
    assert (made.returncode, made.stderr) == (0, ""), made.stderr
    node.rpc.loadwallet("w")
    node.rpc.loadwallet("other")
    assert node.wallet("w").getnewaddress() == node.wallet("other").getnewaddress()


def test_a_dump_onto_a_full_disk_fails_and_leaves_no_file(datadir, wallet, tmp_path):
    with small_disk(tmp_path / "disk", "1M") as disk:
        for leave in (0, 8192):
            disk.fill(leave=leave)
            result = tool(datadir, "-wallet=w", f"-dumpfile={disk.path / 'dump'}", "dump")
            assert (result.returncode, result.stdout) == (1, "")
            assert result.stderr.startswith(f"Error: Unable to write the dump file {disk.path / 'dump'}: ")
            assert "No space left on device" in result.stderr
            assert not (disk.path / "dump").exists()
        disk.make_room()
        assert tool(datadir, "-wallet=w", f"-dumpfile={disk.path / 'dump'}", "dump").returncode == 0


def limit_file_size(size):
    """What a child runs before the program: a file may grow to `size` bytes, and a write beyond fails."""

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    return limit


def test_a_failure_that_a_command_throws_is_reported(datadir):
    result = tool(datadir, "-wallet=w", "create", preexec_fn=limit_file_size(16384))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "error: Error: cannot process db transaction for descriptors setup\n"
    # The half-made wallet is gone, so the name can be created again.
    assert wallets(datadir) == []
    assert tool(datadir, "-wallet=w", "create").returncode == 0


# The records outgrow the file early or late in their writing; either way they reach the file only as they are
# committed, since a transaction's pages are kept in memory until then.
@pytest.mark.parametrize("room", [200_000, 1_500_000])
def test_a_wallet_from_a_dump_that_cannot_be_stored_is_removed(datadir, tmp_path, room):
    message = "Error: Unable to commit the records to the new wallet\n"
    big = [record(i.to_bytes(4, "big"), bytes([i % 256]) * 1000) for i in range(2000)]
    (tmp_path / "dump").write_text(dump_text(big))
    result = tool(datadir, "-wallet=w", f"-dumpfile={tmp_path / 'dump'}", "createfromdump",
                  preexec_fn=limit_file_size(room))
    assert (result.returncode, result.stdout, result.stderr) == (1, "", message)
    assert wallets(datadir) == []


def compact_size(n):
    assert n < 253
    return bytes([n])


def serialized_text(text):
    return compact_size(len(text)) + text


def old_wallet_file(records):
    """A wallet file of the old B-tree format, one leaf of `records`, as the node reads it for migration."""
    page_size = 4096
    pages = [bytearray(page_size) for _ in range(4)]

    def put(page, offset, value, size, order="little"):
        pages[page][offset : offset + size] = value.to_bytes(size, order)

    for number in range(len(pages)):
        put(number, 4, 1, 4)
        put(number, 8, number, 4)

    def meta(page, root):
        put(page, 12, 0x00053162, 4)
        put(page, 16, 9, 4)
        put(page, 20, page_size, 4)
        pages[page][25] = 9
        put(page, 32, len(pages) - 1, 4)
        put(page, 48, 0x20, 4)
        put(page, 88, root, 4)

    def leaf(page, items):
        put(page, 20, len(items), 2)
        pages[page][24] = 1
        pages[page][25] = 5
        offset = 26 + 2 * len(items)
        for index, item in enumerate(items):
            put(page, 26 + 2 * index, offset, 2)
            put(page, offset, len(item), 2)
            pages[page][offset + 2] = 1
            pages[page][offset + 3 : offset + 3 + len(item)] = item
            offset += 3 + len(item)
        assert offset <= page_size

    meta(0, 1)
    leaf(1, [b"main", (2).to_bytes(4, "big")])
    meta(2, 3)
    leaf(3, [part for key in sorted(records) for part in (key, records[key])])
    return b"".join(pages)


def test_an_old_wallet_dumps_as_bdb_which_cannot_be_restored_but_migrates(cluster, tmp_path):
    node = cluster.add_node()
    watched = bytes.fromhex("0014") + bytes(range(20))
    records = {
        serialized_text(b"flags"): (0).to_bytes(8, "little"),
        serialized_text(b"watchs") + serialized_text(watched): b"1",
    }
    path = node.chain_dir / "wallets" / "old"
    path.mkdir(parents=True)
    (path / "wallet.dat").write_bytes(old_wallet_file(records))
    before = (path / "wallet.dat").read_bytes()

    result = tool(node.datadir, "-wallet=old", f"-dumpfile={tmp_path / 'old'}", "dump")
    assert (result.returncode, result.stderr) == (0, "")
    expected = dump_text(sorted(record(key, value) for key, value in records.items()), format="bdb")
    assert (tmp_path / "old").read_text() == expected
    assert (path / "wallet.dat").read_bytes() == before

    refused = tool(node.datadir, "-wallet=copy", f"-dumpfile={tmp_path / 'old'}", "createfromdump")
    assert (refused.returncode, refused.stderr) == (1, "Error: Dumpfile specifies an unsupported database format "
                                                    "(bdb). Only sqlite database dumps are supported\n")
    info = tool(node.datadir, "-wallet=old", "info")
    assert info.returncode == 1 and "migratewallet" in info.stderr

    node.start()
    migrated = node.rpc.migratewallet("old")
    node.stop()
    assert (node.chain_dir / "wallets" / migrated["backup_path"]).read_bytes() == before
    for name in {migrated["wallet_name"], migrated.get("watchonly_wallet_name", migrated["wallet_name"])}:
        info = tool(node.datadir, f"-wallet={name}", "info")
        assert info.returncode == 0, info.stderr
        assert "Format: sqlite\nDescriptors: yes\n" in info.stdout


CREATED_NOTHING = "no wallet was made, and nothing of it was left."


# With no room or 4 KiB the new database cannot be made; with 32 KiB it is, and the wallet's first records or the
# dump's records are what cannot be stored.
@pytest.mark.parametrize("command, leave, consequence", [
    ("create", 0, CREATED_NOTHING),
    ("create", 4096, CREATED_NOTHING),
    ("create", 32768, CREATED_NOTHING),
    ("createfromdump", 0, CREATED_NOTHING),
    ("createfromdump", 4096, CREATED_NOTHING),
    ("createfromdump", 32768, CREATED_NOTHING),
    ("dump", 0, "no dump file was left."),
    ("dump", 4096, "no dump file was left."),
])
def test_a_command_that_writes_onto_a_full_disk_says_so_and_leaves_nothing(datadir, wallet, tmp_path, command, leave,
                                                                          consequence):
    assert tool(datadir, "-wallet=w", f"-dumpfile={tmp_path / 'dump'}", "dump").returncode == 0
    with small_disk(tmp_path / "disk", "1M") as disk:
        (disk.path / "data" / "regtest" / "wallets").mkdir(parents=True)
        if command == "dump":
            arguments = [f"-datadir={datadir}", f"-dumpfile={disk.mount_point / 'dump'}"]
        else:
            arguments = [f"-datadir={disk.mount_point / 'data'}"]
            if command == "createfromdump":
                arguments.append(f"-dumpfile={tmp_path / 'dump'}")
        disk.fill(leave=leave)
        result = run("quorvane-wallet", "-regtest", "-wallet=w", *arguments, command, preexec_fn=disk.enter)
        assert (result.returncode, result.stdout.count("Wallet info")) == (1, 0), result.stderr
        assert result.stderr.endswith(f". The disk is full: {consequence}\n"), result.stderr
        # Nothing half-made is left, so the same command succeeds once there is room.
        assert wallets(disk.path / "data") == []
        assert not (disk.path / "dump").exists()
        disk.make_room()
        again = run("quorvane-wallet", "-regtest", "-wallet=w", *arguments, command, preexec_fn=disk.enter)
        assert again.returncode == 0, again.stderr
