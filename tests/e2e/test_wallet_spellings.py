"""One wallet, however its name is spelled: callers that meet on it, names that could forge log lines, and backups that
cannot be read."""

import concurrent.futures
import json
import os
import shutil
import sqlite3
import threading

import pytest

from harness.disk import bind_mount
from harness.keys import public_key, script_of
from harness.rpc import RpcError, rpc_error
from harness.wire import sha256d
from test_wallet_lifecycle import der_private_key, write_old_wallet
from test_wallet_tool import serialized_text, tool


# Kept from round to round, so that each thread keeps its one connection and rounds do not use up the node's.
_POOLS = {}


def together(calls):
    """Makes each call from a thread of its own, all at once: what each returned, or the RpcError that it raised."""
    if len(calls) not in _POOLS:
        _POOLS[len(calls)] = concurrent.futures.ThreadPoolExecutor(len(calls))
    start = threading.Barrier(len(calls))

    def make_call(call):
        start.wait()
        try:
            return call()
        except RpcError as error:
            return error

    return list(_POOLS[len(calls)].map(make_call, calls))


def open_deleted_files(node):
    """The files that the node holds open although they are gone from the disk."""
    fds = f"/proc/{node.process.pid}/fd"
    targets = []
    for fd in os.listdir(fds):
        try:
            targets.append(os.readlink(os.path.join(fds, fd)))
        except OSError:
            pass
    return [target for target in targets if target.endswith("(deleted)")]


def assert_one_wallet_that_stays(node, name, outcomes):
    made = [outcome for outcome in outcomes if isinstance(outcome, dict)]
    assert len(made) == 1, outcomes
    assert not open_deleted_files(node), outcomes
    loaded = made[0]["name"]
    address = node.wallet(loaded).getnewaddress()
    node.rpc.unloadwallet(loaded)
    node.rpc.loadwallet(name)
    assert node.wallet(name).getaddressinfo(address)["ismine"]
    node.rpc.unloadwallet(name)


def test_creations_of_one_wallet_under_several_spellings_make_one_wallet_that_stays(cluster):
    node = cluster.start_node("-rpcthreads=8")
    wallets = node.chain_dir / "wallets"
    for round_number in range(40):
        name = f"w{round_number}"
        spellings = [name, name + "/", str(wallets / name), str(wallets / name) + "/"]
        outcomes = together([lambda spelling=spelling: node.rpc.createwallet(spelling) for spelling in spellings])
        assert_one_wallet_that_stays(node, name, outcomes)


def test_a_creation_and_a_restore_of_one_new_name_at_once_leave_one_winner(cluster, tmp_path):
    node = cluster.start_node("-rpcthreads=8")
    node.rpc.createwallet("source")
    backup = tmp_path / "source.bak"
    node.wallet("source").backupwallet(str(backup))
    for round_number in range(40):
        name = f"r{round_number}"
        outcomes = together([lambda: node.rpc.createwallet(name),
                             lambda: node.rpc.restorewallet(name + "/", str(backup))])
        assert_one_wallet_that_stays(node, name, outcomes)


def test_migrations_of_one_wallet_under_two_spellings_leave_one_migrated_wallet(cluster):
    node = cluster.start_node("-rpcthreads=8")
    spendable = bytes.fromhex(public_key(node, 3001))
    watched = bytes.fromhex(public_key(node, 3002))
    privkey = der_private_key(3001, spendable)
    watched_script = script_of(node, f"wpkh({watched.hex()})")
    records = {
        serialized_text(b"flags"): (0).to_bytes(8, "little"),
        serialized_text(b"key") + serialized_text(spendable): serialized_text(privkey) + sha256d(spendable + privkey),
        serialized_text(b"watchs") + serialized_text(watched_script): b"1",
    }
    wallets = node.chain_dir / "wallets"
    for round_number in range(12):
        name = f"old{round_number}"
        before = write_old_wallet(wallets / name, records)
        outcomes = together([lambda: node.rpc.migratewallet(name), lambda: node.rpc.migratewallet(name + "/")])

        migrated = [outcome for outcome in outcomes if isinstance(outcome, dict)]
        assert len(migrated) == 1, outcomes
        assert (wallets / migrated[0]["backup_path"]).read_bytes() == before
        assert not list((wallets / name).glob("*_watchonly")), outcomes
        assert (wallets / f"{name}_watchonly" / "wallet.dat").exists(), outcomes
        assert migrated[0]["wallet_name"] in (name, name + "/")
        assert migrated[0]["watchonly_name"] == f"{name}_watchonly", outcomes
        assert (wallets / migrated[0]["backup_path"]).name.startswith(f"{name}_")
        assert node.wallet(migrated[0]["wallet_name"]).getwalletinfo()["descriptors"]


def test_names_with_control_characters_cannot_forge_lines_of_the_log_and_unnormal_names_are_refused(node):
    forged = "2026-01-01T00:00:00Z [init] forged"
    for name in (f"lf\n{forged}", f"tab\t{forged}", f"esc\x1b[2K{forged}", f"rtl\u202e{forged}"):
        with node.expect_log("setKeyPool.size()"):
            node.rpc.createwallet(name)
        assert node.wallet(name).getwalletinfo()["walletname"] == name
        node.rpc.unloadwallet(name)
    lines = node.log().splitlines()
    assert not [line for line in lines if line.startswith(forged)]
    assert any("lf\\x0a" + forged in line for line in lines)
    assert any("rtl\\xe2\\x80\\xae" + forged in line for line in lines)

    # A separator at the end is dropped before the name is checked, and the refusal names what is left.
    for name, named, normal in (("a//b", "a//b", "a/b"), ("a/./b", "a/./b", "a/b"), ("a/b/./", "a/b/.", "a/b"),
                                ("./a", "./a", "a")):
        with pytest.raises(RpcError) as refused:
            node.rpc.createwallet(name)
        assert refused.value.code == -4
        assert refused.value.message.endswith(
            f"Wallet name given as a path must be normalized: '{named}' is written '{normal}'")
    assert not (node.chain_dir / "wallets" / "a").exists()


NOT_NORMAL = "Wallet name given as a path must be normalized"
RELATIVE = ("Wallet name given as a relative path cannot begin with ./ or ../, for wallets not in the walletdir, please "
            "use an absolute path.")


def refusal(call):
    with pytest.raises(RpcError) as refused:
        call()
    return refused.value.message


def test_a_separator_at_the_end_of_a_name_spells_the_name_without_it_and_a_refusal_offers_only_a_name(node, tmp_path):
    outside = str(tmp_path / "outside")
    elsewhere = str(tmp_path / "elsewhere")
    # Each spelling, and the name that its wallet goes by; None where it is no name, with the end of its refusal.
    cases = [
        ("plain", "plain", None),
        ("w/", "w", None),
        ("v//", "v", None),
        ("a/b/", "a/b", None),
        (outside, outside, None),
        (elsewhere + "/", elsewhere, None),
        ("w//x", None, f"{NOT_NORMAL}: 'w//x' is written 'w/x'"),
        ("y/../", None, RELATIVE),
        ("./", None, RELATIVE),
        (".", None, RELATIVE),
    ]
    named = [(spelling, name) for spelling, name, _ in cases if name]
    for spelling, name in named:
        assert node.rpc.createwallet(spelling, load_on_startup=True)["name"] == name, spelling
    for spelling, _, refused in cases:
        if refused is None:
            continue
        for call in (node.rpc.createwallet, node.rpc.loadwallet):
            message = refusal(lambda: call(spelling))
            assert message.endswith(refused), (spelling, message)
        made = tool(node.datadir, f"-wallet={spelling}", "info")
        assert (made.returncode, made.stderr.strip().removeprefix("Error: ")) == (1, refused), spelling

    names = [name for _, name in named]
    inside = {"plain", "w", "v", "a/b"}
    assert sorted(node.rpc.listwallets()) == sorted(names)
    assert {wallet["name"] for wallet in node.rpc.listwalletdir()["wallets"]} == inside
    settings = node.chain_dir / "settings.json"
    assert sorted(json.loads(settings.read_text())["wallet"]) == sorted(names)
    for spelling, name in named:
        for reaching in {spelling, name}:
            reached = node.cli(f"-rpcwallet={reaching}", "getwalletinfo")
            assert (reached.returncode, json.loads(reached.stdout or "{}").get("walletname")) == (0, name), (
                reaching, reached.stderr)

    # Each loads at the next start by the name that it goes by.
    node.restart()
    assert sorted(node.rpc.listwallets()) == sorted(names)
    for spelling, name in named:
        assert node.rpc.unloadwallet(spelling) == {}, spelling
        assert name not in node.rpc.listwallets()
        assert node.rpc.loadwallet(spelling)["name"] == name, spelling
        with rpc_error(-35, f'Wallet "{name}" is already loaded.'):
            node.rpc.loadwallet(spelling)
        assert node.rpc.unloadwallet(name, load_on_startup=False) == {}, spelling
        assert tool(node.datadir, f"-wallet={spelling}", "info").returncode == 0, spelling
    assert json.loads(settings.read_text())["wallet"] == []


def test_an_entry_that_an_earlier_version_listed_with_a_separator_at_its_end_loads_by_the_name_without_it(node):
    for name in ("old", "kept"):
        node.rpc.createwallet(name)
    node.stop()
    settings = node.chain_dir / "settings.json"
    written = json.loads(settings.read_text())
    written["wallet"] = ["old/", "kept"]
    settings.write_text(json.dumps(written))

    node.start()
    assert sorted(node.rpc.listwallets()) == ["kept", "old"]
    assert node.wallet("old").getwalletinfo()["walletname"] == "old"
    # Marked again under its name, the entry stands already; unmarked, it goes and the user's other entry stays.
    node.rpc.unloadwallet("old")
    node.rpc.loadwallet("old", load_on_startup=True)
    assert json.loads(settings.read_text())["wallet"] == ["old/", "kept"]
    node.rpc.unloadwallet("old", load_on_startup=False)
    assert json.loads(settings.read_text())["wallet"] == ["kept"]


def test_the_programs_own_records_of_several_lines_are_logged_a_line_at_a_time_without_escapes(cluster):
    node = cluster.add_node("-fallbackfee=0.0001")
    with open(node.datadir / "quorvane.conf", "a") as config:
        config.write("[regest]\nkeypool=5\n[mian]\n")
    node.start()
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    txid = wallet.sendtoaddress(wallet.getnewaddress(), 1)

    lines = node.log().splitlines()
    for section in ("regest", "mian"):
        assert any(" [warning] " in line and line.endswith(f" Section [{section}] is not recognized.") for line in lines)
    commit = next(index for index, line in enumerate(lines) if line.endswith(" [w] CommitTransaction:"))
    description = wallet.gettransaction(txid, verbose=True)["decoded"]
    assert lines[commit + 1].endswith(f" [w] CTransaction(hash={txid[:10]}, ver={description['version']}, "
                                      f"vin.size={len(description['vin'])}, vout.size={len(description['vout'])}, "
                                      f"nLockTime={description['locktime']})")
    assert all(" [w]     CTx" in line for line in lines[commit + 2:commit + 2 + len(description["vin"])])
    assert not [line for line in lines if "\\x" in line]


def test_a_restore_from_what_is_no_readable_file_says_why_and_makes_nothing(node, tmp_path):
    os.mkfifo(tmp_path / "fifo")
    for backup, reason in ((tmp_path, "it is not a regular file"), (tmp_path / "fifo", "it is not a regular file"),
                           (tmp_path / ("a" * 5000), "File name too long")):
        with rpc_error(-8, f"Backup file '{backup}' cannot be read: {reason}"):
            node.rpc.restorewallet("restored", str(backup))
        assert not (node.chain_dir / "wallets" / "restored").exists()
    with rpc_error(-8, "Backup file does not exist"):
        node.rpc.restorewallet("restored", str(tmp_path / "missing"))


def test_every_operation_but_unloading_on_a_loaded_wallet_under_another_spelling_is_refused_and_removes_nothing(
        node, tmp_path):
    node.rpc.createwallet("x")
    address = node.wallet("x").getnewaddress()
    backup = tmp_path / "x.bak"
    node.wallet("x").backupwallet(str(backup))
    wallets = node.chain_dir / "wallets"
    (wallets / "linked").symlink_to(wallets / "x")
    before = sorted(path.name for path in (wallets / "x").iterdir())
    spellings = ["x/", str(wallets / "x"), str(wallets / "x") + "/", "linked"]
    calls = [lambda spelling: node.rpc.loadwallet(spelling), lambda spelling: node.rpc.createwallet(spelling),
             lambda spelling: node.rpc.restorewallet(spelling, str(backup)),
             lambda spelling: node.rpc.migratewallet(spelling)]
    for spelling in spellings:
        for call in calls:
            try:
                outcome = call(spelling)
            except RpcError as error:
                outcome = error
            assert isinstance(outcome, RpcError), (spelling, outcome)
            assert "Unexpected exception" not in outcome.message, (spelling, outcome)
            assert sorted(path.name for path in (wallets / "x").iterdir()) == before, (spelling, outcome)
            assert not open_deleted_files(node), (spelling, outcome)
    assert [wallet for wallet in node.rpc.listwallets() if wallet != ""] == ["x"]
    node.wallet("x").getnewaddress()
    # An unload finds the wallet by any spelling of its place, as a load of that spelling finds it loaded; and one
    # loaded by another spelling is unloaded by its plain name.
    for spelling in [*spellings, "x"]:
        node.rpc.unloadwallet(spelling)
        assert [wallet for wallet in node.rpc.listwallets() if wallet != ""] == []
        node.rpc.loadwallet("x" if spelling == "x" else spelling)
        if spelling != "x":
            node.rpc.unloadwallet("x")
            node.rpc.loadwallet("x")
    assert node.wallet("x").getaddressinfo(address)["ismine"]


# What a creation that loses to another spelling of the same new wallet may answer: the claim is taken, the link
# leads to no directory yet, or the winner's wallet stands already.
LOSING_ANSWERS = ("Wallet already loading.", "Invalid -wallet path", "Database already exists.")


def test_creations_of_one_new_wallet_through_a_mount_and_a_link_make_one_wallet_that_stays(cluster, tmp_path):
    wallets = tmp_path / "wallets"
    wallets.mkdir()
    mounted = tmp_path / "mounted"
    with bind_mount(wallets, mounted) as namespaces:
        node = cluster.add_node("-rpcthreads=8", "-keypool=10", f"-walletdir={wallets}").start(
            preexec_fn=namespaces.enter)
        for round_number in range(100):
            name = f"c{round_number}"
            link = f"link{round_number}"
            (wallets / link).symlink_to(name)
            spellings = [name, str(mounted / name), link, str(mounted / link)]
            outcomes = together([lambda spelling=spelling: node.rpc.createwallet(spelling) for spelling in spellings])
            made = [outcome for outcome in outcomes if isinstance(outcome, dict)]
            refused = [outcome for outcome in outcomes if not isinstance(outcome, dict)]
            # A spelling through the link that leads nowhere yet is refused without holding up the others.
            assert len(made) == 1, (round_number, outcomes)
            assert all(any(answer in error.message for answer in LOSING_ANSWERS) for error in refused), (
                round_number, outcomes)
            assert_one_wallet_that_stays(node, name, outcomes)


def test_a_loaded_wallet_opened_again_by_another_path_to_it_is_said_to_be_loaded(cluster, tmp_path):
    wallets = tmp_path / "wallets"
    wallets.mkdir()
    mounted = tmp_path / "mounted"
    with bind_mount(wallets, mounted) as namespaces:
        node = cluster.add_node(f"-walletdir={wallets}").start(preexec_fn=namespaces.enter)
        node.rpc.createwallet("w")
        (wallets / "linked").symlink_to("w")
        (wallets / "twin").mkdir()
        os.link(wallets / "w" / "wallet.dat", wallets / "twin" / "wallet.dat")
        for spelling in ("w", "w/", str(wallets / "w"), str(wallets / "w") + "/", "linked", "twin", str(mounted / "w"),
                         str(mounted / "twin")):
            # Named without a separator at its end, as the wallet would go by it.
            with rpc_error(-35, f'Wallet "{spelling.rstrip("/")}" is already loaded'):
                node.rpc.loadwallet(spelling)
        assert node.rpc.listwallets() == ["w"]
        node.wallet("w").getnewaddress()
        node.rpc.unloadwallet("w")
        assert node.rpc.loadwallet("twin")["name"] == "twin"


def test_names_too_long_for_a_path_and_empty_backups_are_refused_for_what_they_are(node, tmp_path):
    longest = "n" * 255
    assert node.rpc.createwallet(longest)["name"] == longest
    node.wallet(longest).backupwallet(str(tmp_path / "longest.bak"))

    def refused_as_too_long(call, name):
        with pytest.raises(RpcError) as refused:
            call(name)
        # Not the option's text of where a wallet may lie, which says nothing of what is wrong with the name.
        assert refused.value.code == -4
        assert refused.value.message.endswith("Wallet name is too long to be a path on this system.")

    # Too long as a whole, and too long in a part of a path whose other parts are not made yet.
    for name in (longest + "n", "sub/" + longest + "n"):
        refused_as_too_long(node.rpc.createwallet, name)
        refused_as_too_long(lambda name: node.rpc.restorewallet(name, str(tmp_path / "longest.bak")), name)
    refused_as_too_long(node.rpc.loadwallet, longest + "n")
    assert not (node.chain_dir / "wallets" / "sub").exists()
    (tmp_path / "empty.bak").touch()
    with rpc_error(-8, f"Backup file '{tmp_path / 'empty.bak'}' is empty, so it holds no wallet to restore"):
        node.rpc.restorewallet("restored", str(tmp_path / "empty.bak"))
    assert not (node.chain_dir / "wallets" / "restored").exists()

    # A copy of the file that a creation stopped before its first record leaves: a database that holds no record.
    node.rpc.createwallet("unfinished")
    node.rpc.unloadwallet("unfinished")
    with sqlite3.connect(node.chain_dir / "wallets" / "unfinished" / "wallet.dat") as database:
        database.execute("DELETE FROM main")
    database.close()
    with rpc_error(-8, "holds a wallet whose creation did not finish, so it holds no wallet to restore"):
        node.rpc.restorewallet("restored", str(node.chain_dir / "wallets" / "unfinished" / "wallet.dat"))
    assert not (node.chain_dir / "wallets" / "restored").exists()


def test_wallets_at_one_path_under_a_mount_and_beneath_it_are_two_wallets(cluster, tmp_path):
    wallets = tmp_path / "wallets"
    (wallets / "sub").mkdir(parents=True)
    mounted = tmp_path / "mounted"
    # "sub/x" lies on the memory file system, and the same path through the second mount beneath it.
    with bind_mount(wallets, mounted, covered=wallets / "sub") as namespaces:
        node = cluster.add_node(f"-walletdir={wallets}").start(preexec_fn=namespaces.enter)
        beneath = str(mounted / "sub" / "x")
        node.rpc.createwallet(beneath)
        address = node.wallet(beneath).getnewaddress()
        node.rpc.createwallet("sub/x")
        node.rpc.unloadwallet(beneath)
        assert node.rpc.loadwallet(beneath)["name"] == beneath
        assert sorted(node.rpc.listwallets()) == sorted(["sub/x", beneath])
        assert node.wallet(beneath).getaddressinfo(address)["ismine"]
        assert not node.wallet("sub/x").getaddressinfo(address)["ismine"]


def test_a_name_in_a_start_up_message_cannot_forge_a_line_of_the_log(node):
    forged = "2026-01-01T00:00:00Z [init] forged"
    name = f"lf\n{forged}"
    node.rpc.createwallet(name, load_on_startup=True)
    node.rpc.unloadwallet(name)
    shutil.rmtree(node.chain_dir / "wallets" / name)
    node.restart()
    lines = node.log().splitlines()
    assert any("Skipping -wallet path that doesn't exist." in line and "lf\\x0a" + forged in line for line in lines)
    # Split there, the name's second line would be a record of its own, behind the real prefix.
    assert not [line for line in lines if line.startswith(forged) or f"] {forged}" in line]
