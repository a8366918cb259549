"""The wallets' part in the daemon's start-up: their options, the wallets directory and the wallets it names."""

import os
import shutil

import pytest
from harness import programs
from test_wallet_journals import FOREIGN_JOURNALS, digest, journal_of


def test_the_wallet_options_are_listed_with_their_defaults():
    result = programs.run("quorvaned", "-help")
    assert result.returncode == 0
    wallet_part = result.stdout.split("Wallet options:")[1].split("options:")[0]
    for option in ("-addresstype", "-disablewallet", "-keypool=<n>", "-wallet=<path>", "-walletdir=<dir>"):
        assert f"  {option}\n" in wallet_part
    assert "(default: 1000)" in wallet_part
    assert "-walletcrosschain" not in result.stdout
    debug = programs.run("quorvaned", "-help", "-help-debug").stdout
    assert "Wallet debugging/testing options:" in debug
    assert "  -walletcrosschain\n" in debug


def test_missing_and_repeated_wallets_are_warned_of_and_the_node_starts(cluster):
    node = cluster.add_node()
    with node.expect_log(
        "Using wallet directory",
        "Skipping -wallet path that doesn't exist.",
        "Ignoring duplicate -wallet missing/.",
    ):
        node.start("-wallet=missing", "-wallet=missing/")
    node.stop()


def test_a_relative_or_missing_wallets_directory_stops_start_up(cluster, tmp_path):
    node = cluster.add_node()
    # Even one that exists, seen from where the node runs.
    relative = os.path.relpath(tmp_path)
    node.start_fails(f'Specified -walletdir "{relative}" is a relative path', f"-walletdir={relative}")
    node.start_fails(f'Specified -walletdir "{tmp_path}/absent" does not exist', f"-walletdir={tmp_path}/absent")


def test_a_disabled_wallet_ignores_the_wallets_named(cluster):
    node = cluster.add_node()
    with node.expect_log("Parameter interaction: -disablewallet -> ignoring -wallet=w", "Wallet disabled!"):
        node.start("-disablewallet", "-wallet=w")
    assert "Using wallet directory" not in node.log()
    node.stop()


def test_a_wallet_named_at_start_up_by_its_name_and_by_a_link_to_it_is_loaded_once(cluster):
    node = cluster.start_node()
    node.rpc.createwallet("w")
    node.stop()
    (node.chain_dir / "wallets" / "linked").symlink_to("w")
    with node.expect_log("Ignoring duplicate -wallet linked."):
        node.start("-wallet=w", "-wallet=linked")
    assert node.rpc.listwallets() == ["w"]
    node.stop()


def test_a_wallet_named_at_start_up_by_its_name_and_by_a_hard_link_to_its_file_is_loaded_once(cluster):
    node = cluster.start_node()
    node.rpc.createwallet("w")
    node.stop()
    wallets = node.chain_dir / "wallets"
    (wallets / "twin").mkdir()
    os.link(wallets / "w" / "wallet.dat", wallets / "twin" / "wallet.dat")
    with node.expect_log("Ignoring duplicate -wallet twin."):
        node.start("-wallet=w", "-wallet=twin")
    assert node.rpc.listwallets() == ["w"]
    node.stop()


def make_default(node, name):
    """Moves the files of wallet `name` to the wallets directory itself, where they are the unnamed wallet's."""
    wallets = node.chain_dir / "wallets"
    for file in ("wallet.dat", "wallet.dat-journal"):
        if (wallets / name / file).exists():
            shutil.move(wallets / name / file, wallets / file)
    return wallets / "wallet.dat"


def test_without_a_default_wallet_the_node_starts_quietly_and_with_a_sound_one_loads_it(cluster):
    node = cluster.start_node()
    assert node.rpc.listwallets() == []
    node.create_wallet("w").getnewaddress()
    node.rpc.unloadwallet("w")
    node.stop()
    # The wallets directory holds wallets by name, and none is listed to load.
    node.start()
    assert node.rpc.listwallets() == []
    assert node.stderr() == ""
    assert "unnamed wallet" not in node.log()
    node.stop()

    make_default(node, "w")
    node.start()
    assert node.rpc.listwallets() == [""]
    assert node.wallet("").getwalletinfo()["walletname"] == ""
    node.stop()


@pytest.mark.parametrize("journal", ["another wallet's", "the same wallet's of another moment"])
def test_a_default_wallet_beside_a_journal_not_its_own_stops_the_start_saying_so(cluster, tmp_path, journal):
    """The unnamed wallet is loaded without being listed; one that the journal check refuses is no wallet to leave out
    in silence, and the start ends as for a listed wallet, with the journal's message and both files as they were."""
    node = cluster.start_node()
    name = FOREIGN_JOURNALS[journal](node, tmp_path)
    node.stop()
    path = make_default(node, name)
    before = {file: digest(file) for file in (path, journal_of(path))}

    node.start_fails("is not the wallet file's own")
    assert "The unnamed wallet: " in node.stderr()
    assert (f'Its file is "{path}". To start without this wallet, move the file out of the wallets directory.'
            in node.stderr())
    assert str(journal_of(path)) in node.stderr()
    assert {file: digest(file) for file in before} == before

    # Once the journal is taken away, the wallet is what it was, and loads.
    journal_of(path).unlink()
    node.start()
    assert node.rpc.listwallets() == [""]
    node.stop()


def test_what_an_unfinished_creation_of_the_unnamed_wallet_left_is_no_wallet_to_start_with(cluster, tmp_path):
    """Without -wallet, a start loads the unnamed wallet where its file stands. What a creation or a restore of it that
    did not finish left is no wallet: the node starts without it, warning in the words of its load, and the creation
    that the words ask for, under the wallets directory's path, makes the wallet that the next start loads."""
    node = cluster.start_node()
    node.stop()
    wallets = node.chain_dir / "wallets"
    under = f"with the path of the wallets directory, '{wallets}', as the name"
    either = (f"The unnamed wallet: Error loading {wallets / 'wallet.dat'}: a creation or a restore of this wallet did "
              f"not finish, so it holds no wallet. Create the wallet again, or ask for the restore again, {under}, "
              "which removes what is left.")
    creation = (f"The unnamed wallet: Error loading {wallets / 'wallet.dat'}: the creation of this wallet did not "
                f"finish, so it holds no wallet. Create the wallet again {under}, which removes what is left.")
    cases = {
        "the marker": ({"wallet.dat.creating": b""}, either),
        "the marker and an empty file": ({"wallet.dat.creating": b"", "wallet.dat": b""}, either),
        "an empty file": ({"wallet.dat": b""}, creation),
    }
    for case, (files, words) in cases.items():
        for file, content in files.items():
            (wallets / file).write_bytes(content)
        with node.expect_log(words):
            node.start()
        assert node.rpc.listwallets() == [], case
        assert node.rpc.createwallet(str(wallets)) == {"name": str(wallets)}, case
        assert not (wallets / "wallet.dat.creating").exists(), case
        node.restart()
        assert node.rpc.listwallets() == [""], case
        node.stop()
        for file in wallets.glob("wallet.dat*"):
            file.unlink()

    # Named by -wallet, it stops the start, and the words say which files to move for a start without it.
    marker = wallets / "wallet.dat.creating"
    for files in ({marker.name: b""}, {marker.name: b"", "wallet.dat": b""}):
        for file, content in files.items():
            (wallets / file).write_bytes(content)
        how = (f'Its file is "{wallets / "wallet.dat"}". To start without this wallet, move the file and "{marker}" '
               "out of the wallets directory." if "wallet.dat" in files else
               f'To start without this wallet, move "{marker}" out of the wallets directory.')
        node.start_fails(f"Error: {either} {how}", "-wallet=")
        for file in files:
            shutil.move(wallets / file, tmp_path / file)
        node.start("-wallet=")
        assert node.rpc.listwallets() == [], files
        node.stop()
