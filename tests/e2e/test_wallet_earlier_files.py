"""Wallet files that an earlier version wrote open on today's node and tool, and show what that version showed.

The files, the chain they were paid on and what the earlier node showed of each lie in data/earlier_wallets, whose
README says how they were made. Each file is opened from a copy: by loading it, across a restart, by restoring it as
a backup, and through the wallet tool's summary and a dump made into a new wallet.
"""

import hashlib
import json
import shutil
from decimal import Decimal
from pathlib import Path

import pytest
from harness import programs, rpc
from harness.node import Node
from harness.programs import run
from harness.rpc import RpcClient, rpc_error

from data.earlier_wallets.generate import hand_out

DATA = Path(__file__).resolve().parent / "data" / "earlier_wallets"
EXPECTED = json.loads((DATA / "expected.json").read_text())
TOOL_INFO = EXPECTED.pop("tool_info")
MADE_BY = EXPECTED.pop("made_by")
WAYS = ("load", "restart", "restore", "tool")

# A million keys and one took the earlier node 85 seconds to load, longer than a call may usually take; such a file is
# opened in one way only, and given that long.
SLOW = {"watchonly_refilled_million"}
SLOW_CALL = 600


def cases(names):
    return [pytest.param(name, way, id=f"{name}-{way}") for name in names
            for way in (WAYS[:1] if name in SLOW else WAYS)]


@pytest.fixture
def patience(monkeypatch, name):
    """Lets the calls of a test on a slow file take their time."""
    if name in SLOW:
        monkeypatch.setattr(rpc, "TIMEOUT", SLOW_CALL)


@pytest.fixture(scope="module")
def node(tmp_path_factory):
    """A node on the chain that the wallets were paid on."""
    node = Node(tmp_path_factory.mktemp("earlier") / "node")
    node.start()
    for block in (DATA / "chain.hex").read_text().split():
        assert node.rpc.submitblock(block) is None
    yield node
    if node.process:
        node.stop()


def copy_of(name, directory):
    """A copy of the file, so that nothing a program does to it reaches the kept one."""
    directory.mkdir(parents=True)
    shutil.copyfile(DATA / f"{name}.dat", directory / "wallet.dat")
    return directory / "wallet.dat"


def tool(datadir, *arguments):
    result = run("quorvane-wallet", f"-datadir={datadir}", "-regtest", *arguments)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    return result.stdout


def open_wallet(node, name, way, tmp_path, case):
    """Opens a copy of the file `name` in the way named, and returns the name of the loaded wallet, which names the
    test `case` too: the tests share a node."""
    loaded = f"{name}-{way}-{case}"
    if way == "load":
        copy_of(name, node.chain_dir / "wallets" / loaded)
        RpcClient(node.rpc_port, node.credentials()).loadwallet(loaded)
    elif way == "restart":
        copy_of(name, node.chain_dir / "wallets" / loaded)
        node.rpc.loadwallet(loaded)
        assert_shows(node.wallet(loaded), EXPECTED[name])
        try:
            node.restart(f"-wallet={loaded}")
        except Exception:
            # The other cases need the node: one that a refused wallet stopped starts again without it.
            if node.process and node.process.poll() is not None:
                node.process = None
                node.start()
            raise
    elif way == "restore":
        node.rpc.restorewallet(loaded, str(copy_of(name, tmp_path / "backup")))
    else:
        datadir = tmp_path / "tool"
        copy_of(name, datadir / "regtest" / "wallets" / name)
        assert tool(datadir, f"-wallet={name}", "info") == TOOL_INFO[name]
        tool(datadir, f"-wallet={name}", f"-dumpfile={tmp_path / 'dump'}", "dump")
        tool(datadir, f"-wallet={loaded}", f"-dumpfile={tmp_path / 'dump'}", "createfromdump")
        shutil.move(datadir / "regtest" / "wallets" / loaded, node.chain_dir / "wallets" / loaded)
        node.rpc.loadwallet(loaded)
    return loaded


def assert_shows(wallet, expected):
    """Checks what the earlier node showed of the wallet before it handed anything out."""
    info = wallet.getwalletinfo()
    assert {field: info.get(field) for field in expected["info"]} == expected["info"]
    assert ("unlocked_until" in info) == expected["encrypted"]
    if expected["encrypted"]:
        assert info["unlocked_until"] == 0
    assert wallet.listdescriptors(False)["descriptors"] == expected["descriptors"]
    assert {kind: Decimal(amount) for kind, amount in wallet.getbalances()["mine"].items()} == {
        kind: Decimal(amount) for kind, amount in expected["balances"].items()}
    unspent = sorted([coin["txid"], coin["vout"], coin["amount"], coin.get("address", "")]
                     for coin in wallet.listunspent(0))
    assert unspent == [[txid, vout, Decimal(amount), address] for txid, vout, amount, address in expected["unspent"]]
    assert {label: sorted(wallet.getaddressesbylabel(label)) for label in wallet.listlabels()} == expected["labels"]


def test_every_kept_file_has_what_the_earlier_version_showed_of_it():
    assert MADE_BY.startswith("Quorvane Core daemon version ")
    assert {path.stem for path in DATA.glob("*.dat")} == set(EXPECTED) == set(TOOL_INFO)


@pytest.mark.parametrize("name, way", cases(EXPECTED))
def test_an_earlier_wallet_opens_with_its_keys_coins_and_next_addresses(node, tmp_path, patience, name, way):
    expected = EXPECTED[name]
    loaded = open_wallet(node, name, way, tmp_path, "shows")
    try:
        wallet = node.wallet(loaded)
        assert_shows(wallet, expected)
        if expected["encrypted"]:
            with rpc_error(-14, "The wallet passphrase entered was incorrect."):
                wallet.walletpassphrase(expected["passphrase"] + " but wrong", 60)
            wallet.walletpassphrase(expected["passphrase"], 600)
        if "private_descriptors" in expected:
            assert wallet.listdescriptors(True)["descriptors"] == expected["private_descriptors"]
        assert hand_out(wallet) == expected["next"]
    finally:
        node.rpc.unloadwallet(loaded)


@pytest.mark.parametrize("name, way", cases(name for name in EXPECTED if EXPECTED[name]["encrypted"]))
def test_an_earlier_encrypted_wallet_hands_out_its_next_addresses_while_locked(node, tmp_path, name, way):
    loaded = open_wallet(node, name, way, tmp_path, "locked")
    try:
        assert hand_out(node.wallet(loaded)) == EXPECTED[name]["next"]
    finally:
        node.rpc.unloadwallet(loaded)


READING_COMMANDS = {"info": ["info"], "dump": ["-dumpfile={dump}", "dump"]}


@pytest.mark.parametrize("command", READING_COMMANDS)
@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_the_tools_reading_commands_leave_an_earlier_file_byte_for_byte_as_it_was(
        monkeypatch, tmp_path, name, command):
    """A command that only reads leaves the file as it found it: it stamps no count of commits into it, writes none
    of the repairs that a load would make, and leaves no journal beside it."""
    if name in SLOW:
        # The summary derives every key of the stored range, as a load does.
        monkeypatch.setattr(programs, "TIMEOUT", SLOW_CALL)
    datadir = tmp_path / "tool"
    path = copy_of(name, datadir / "regtest" / "wallets" / name)
    before = hashlib.sha256(path.read_bytes()).hexdigest()

    arguments = [part.format(dump=tmp_path / "dump") for part in READING_COMMANDS[command]]
    output = tool(datadir, f"-wallet={name}", *arguments)

    if command == "info":
        assert output == TOOL_INFO[name]
    assert hashlib.sha256(path.read_bytes()).hexdigest() == before
    assert [file.name for file in path.parent.iterdir()] == ["wallet.dat"]
