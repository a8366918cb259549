"""Wallet names and file paths that hold a NUL character.

The system reads a path only up to its first NUL, so such a text would act on another file than the one it names:
every command refuses it whole, with its own error for a bad name or path, and makes nothing.
"""

import json

from harness.rpc import RpcClient, rpc_error, wallet_path
from test_wallet_tool import old_wallet_file, serialized_text

NUL = "\x00"
WALLET_ERROR, INVALID_PARAMETER, NO_WALLET = -4, -8, -18


def refused_name(name):
    """The start of the message that refuses a wallet name, with the whole name in it."""
    return f"Invalid -wallet path '{name}'."


def test_a_wallet_name_with_a_nul_is_refused_whole_and_makes_nothing(node, tmp_path):
    wallets = node.chain_dir / "wallets"
    wallet = node.create_wallet("zz")
    backup = tmp_path / "backup.dat"
    wallet.backupwallet(str(backup))
    node.rpc.unloadwallet("zz")

    name = "zz" + NUL + "name"
    with rpc_error(WALLET_ERROR, "Wallet file verification failed. " + refused_name("new" + NUL + "name")):
        node.rpc.createwallet("new" + NUL + "name")
    assert not (wallets / "new").exists()
    # The cut name is an existing wallet, which must not be loaded under the longer one.
    with rpc_error(WALLET_ERROR, refused_name(name)):
        node.rpc.loadwallet(name)
    with rpc_error(WALLET_ERROR, refused_name("r" + NUL + "x")):
        node.rpc.restorewallet("r" + NUL + "x", str(backup))
    assert not (wallets / "r").exists()
    assert node.rpc.listwallets() == []

    node.rpc.loadwallet("zz")
    for call in (lambda: node.rpc.unloadwallet(name), lambda: RpcClient(
            node.rpc_port, node.credentials(), wallet_path(name)).getwalletinfo()):
        with rpc_error(NO_WALLET, "Requested wallet does not exist or is not loaded"):
            call()
    assert node.rpc.listwallets() == ["zz"]

    old = wallets / "old"
    old.mkdir()
    (old / "wallet.dat").write_bytes(old_wallet_file({serialized_text(b"flags"): (0).to_bytes(8, "little")}))
    with rpc_error(WALLET_ERROR, refused_name("old" + NUL + "x")):
        node.rpc.migratewallet("old" + NUL + "x")
    assert sorted(path.name for path in wallets.iterdir()) == ["old", "zz"]


def test_a_file_path_with_a_nul_is_refused_whole_and_writes_nothing(node, tmp_path):
    wallet = node.create_wallet("w")
    backup = tmp_path / "backup.dat"
    wallet.backupwallet(str(backup))
    # Files stand at the names cut at the NUL, which a refused call must leave as they are.
    kept = {tmp_path / name: name.encode() for name in ("bk", "ex")}
    for path, content in kept.items():
        path.write_bytes(content)

    with rpc_error(WALLET_ERROR, "Error: Wallet backup failed!"):
        wallet.backupwallet(str(tmp_path / "bk") + NUL + "other")
    with rpc_error(WALLET_ERROR, "Error: Could not create file"):
        wallet.exportwatchonlywallet(str(tmp_path / "ex") + NUL + "other")
    # The cut path is a good backup, from which nothing may be restored.
    with rpc_error(INVALID_PARAMETER, "Backup file does not exist"):
        node.rpc.restorewallet("r", str(backup) + NUL + "nosuchfile")
    assert not (node.chain_dir / "wallets" / "r").exists()

    node.mine()
    dumped = node.rpc.dumptxoutset(str(tmp_path / "utxo.dat"), "latest")["path"]
    with rpc_error(INVALID_PARAMETER, "Couldn't open file"):
        node.rpc.dumptxoutset(str(tmp_path / "utxo") + NUL + "x", "latest")
    with rpc_error(INVALID_PARAMETER, "Couldn't open file"):
        node.rpc.loadtxoutset(dumped + NUL + "x")
    saved = node.rpc.savemempool()["filename"]
    with rpc_error(-1, "Unable to import mempool file"):
        node.rpc.importmempool(saved + NUL + "x")
    assert {path: path.read_bytes() for path in kept} == kept
    assert not (tmp_path / "utxo").exists()


def test_a_directory_file_or_start_up_wallet_with_a_nul_stops_start_up(cluster, tmp_path):
    node = cluster.add_node()
    for option, value, message in (
        ("walletdir", f"{tmp_path}{NUL}x", f'Specified -walletdir "{tmp_path}{NUL}x" does not exist'),
        ("blocksdir", f"{tmp_path}{NUL}x", f'Specified blocks directory "{tmp_path}{NUL}x" does not exist.'),
        ("debuglogfile", f"{tmp_path}/log{NUL}x", "Could not open debug log file"),
        # The cut name would get the password.
        ("rpccookiefile", f"{tmp_path}/cookie{NUL}x", "Unable to start HTTP server"),
    ):
        node.config[option] = value
        node.write_config()
        node.start_fails(message)
        del node.config[option]
    node.write_config()
    assert list(tmp_path.iterdir()) == [node.datadir]

    node.start()
    node.create_wallet("zz")
    node.stop()
    (node.chain_dir / "settings.json").write_text(json.dumps({"wallet": ["zz" + NUL + "x"]}))
    node.start_fails(refused_name("zz" + NUL + "x"))
