"""A wallet file cut short, as an interrupted copy leaves it, is called damaged, and a refused load writes nothing into
the file it refused."""

import hashlib
import json
import shutil
import sqlite3

import pytest
from harness.programs import run
from harness.rpc import RpcError

# The page size of a new wallet's database.
PAGE = 4096


def fingerprint(path):
    data = path.read_bytes()
    return len(data), hashlib.sha256(data).hexdigest()


@pytest.mark.parametrize("cut", [1, PAGE], ids=["one-byte", "one-page"])
def test_a_cut_file_is_called_damaged_and_left_as_it_was(node, tmp_path, cut):
    node.create_wallet("w")
    # A wallet that has seen a block holds a best-block record, which the chain check reads.
    node.mine()
    node.rpc.unloadwallet("w")
    path = node.chain_dir / "wallets" / "w" / "wallet.dat"
    data = path.read_bytes()
    assert len(data) > 2 * PAGE and len(data) % PAGE == 0
    path.write_bytes(data[:-cut])
    before = fingerprint(path)
    backup = tmp_path / "backup.dat"
    shutil.copy(path, backup)

    for attempt in (lambda: node.rpc.loadwallet("w"), lambda: node.rpc.restorewallet("restored", str(backup))):
        with pytest.raises(RpcError, match="corrupted") as refusal:
            attempt()
        assert "reused across chains" not in str(refusal.value)
    assert node.rpc.listwallets() == []
    assert not (node.chain_dir / "wallets" / "restored").exists()
    assert fingerprint(path) == before and fingerprint(backup) == before

    info = run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", "-wallet=w", "info")
    assert info.returncode == 1 and "corrupted" in info.stderr, info
    node.create_wallet("ok")
    node.stop()
    # Of the wallets that the start-up names, the message says which one is damaged.
    node.start_fails('Wallet "w": SQLiteDatabase: The wallet file is corrupted', "-wallet=ok", "-wallet=w")
    # It also names the file, and says how to start without the wallet.
    node.start_fails(f'Its file is "{path}". To start without this wallet, leave out -wallet=w, on the command line '
                     "and in the configuration file.", "-wallet=ok", "-wallet=w")
    # Listed in the settings file, it is taken out there; given by -wallet as well, out of both.
    settings = node.chain_dir / "settings.json"
    settings.write_text(json.dumps({"wallet": ["ok", "w"]}))
    listed = f'Its file is "{path}". To start without this wallet, take "w" out of the "wallet" list in "{settings}"'
    node.start_fails(f"{listed}, or move its directory out of the wallets directory.")
    node.start_fails(f"{listed} and leave out -wallet=w, on the command line and in the configuration file, or move its "
                     "directory out of the wallets directory.", "-wallet=w")
    assert fingerprint(path) == before


def test_a_wallet_of_another_chain_is_refused_before_anything_writes(node):
    node.create_wallet("w")
    node.mine()
    node.rpc.unloadwallet("w")
    path = node.chain_dir / "wallets" / "w" / "wallet.dat"
    # The last hash of the stored locator is the genesis block of the chain the wallet saw.
    key = bytes([len("bestblock_nomerkle")]) + b"bestblock_nomerkle"
    with sqlite3.connect(path) as db:
        (locator,) = db.execute("SELECT value FROM main WHERE key = ?", (key,)).fetchone()
        db.execute("UPDATE main SET value = ? WHERE key = ?", (locator[:-1] + bytes([locator[-1] ^ 1]), key))
    db.close()
    before = fingerprint(path)

    with pytest.raises(RpcError, match="reused across chains"):
        node.rpc.loadwallet("w")
    assert fingerprint(path) == before
