"""A wallet's file as SQLite's own module reads it, and the lock that keeps a second node away from a loaded wallet."""

import shutil
import sqlite3
import struct

import pytest
from harness.programs import run
from harness.rpc import RpcError

# The regtest message start, which stamps the file of a regtest wallet.
MESSAGE_START = bytes.fromhex("fabfb5da")
CLIENT_VERSION = 320100


def wallet_file(node, name):
    return node.chain_dir / "wallets" / name / "wallet.dat"


def read_file(path):
    """The tables, the two stamps and the records of a wallet file that no node has open."""
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        tables = [name for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type='table'")]
        (application_id,) = db.execute("PRAGMA application_id").fetchone()
        (user_version,) = db.execute("PRAGMA user_version").fetchone()
        records = dict(db.execute("SELECT key, value FROM main"))
    return tables, application_id, user_version, records


def text(name):
    """A text as the records store it: its length, then its bytes."""
    return bytes([len(name)]) + name.encode()


def test_a_new_wallet_file_holds_one_table_stamped_with_the_network(node):
    node.rpc.createwallet("w")
    node.rpc.unloadwallet("w")
    tables, application_id, user_version, records = read_file(wallet_file(node, "w"))

    assert tables == ["main"]
    assert application_id == struct.unpack(">i", MESSAGE_START)[0]
    assert user_version == 0
    assert records[text("version")] == struct.pack("<i", CLIENT_VERSION)
    (flags,) = struct.unpack("<Q", records[text("flags")])
    assert flags & 1 << 34
    # One descriptor for each kind of address, for receiving and for change, each with its private key.
    assert sum(key.startswith(text("walletdescriptor")) for key in records) == 8
    for kind in ("activeexternalspk", "activeinternalspk"):
        active = [key for key in records if key.startswith(text(kind))]
        assert sorted(key[len(text(kind)) :] for key in active) == [bytes([i]) for i in range(4)]


def test_a_loaded_wallet_stays_locked_after_the_directory_is_listed(cluster, node):
    node.rpc.createwallet("w")
    other = cluster.start_node(f"-walletdir={node.chain_dir / 'wallets'}")
    # Listing the directory reads the head of every wallet file, which closes a descriptor of the loaded one.
    assert [entry["name"] for entry in node.rpc.listwalletdir()["wallets"]] == ["w"]
    with pytest.raises(RpcError, match="Unable to obtain an exclusive lock"):
        other.rpc.loadwallet("w")

    node.rpc.unloadwallet("w")
    assert other.rpc.loadwallet("w")["name"] == "w"


def test_a_wallet_of_another_network_is_refused(cluster, node, tmp_path):
    node.rpc.createwallet("w")
    node.rpc.unloadwallet("w")
    foreign = cluster.start_node(chain="testnet4")
    shutil.copytree(wallet_file(node, "w").parent, foreign.chain_dir / "wallets" / "w")
    # Its stamp is not this network's, so it is not taken for a wallet here; the stamp tells whose it is.
    with pytest.raises(RpcError, match="The wallet belongs to another network, regtest, and can be used only there"):
        foreign.rpc.loadwallet("w")
    # The tool without a network flag works on the main network's data directory.
    shutil.copytree(wallet_file(node, "w").parent, tmp_path / "main" / "wallets" / "w")
    tool = run("quorvane-wallet", f"-datadir={tmp_path / 'main'}", "-wallet=w", "info")
    assert tool.returncode == 1 and "belongs to another network, regtest" in tool.stderr, tool
    listed = [entry["name"] for entry in foreign.rpc.listwalletdir()["wallets"]]
    assert "w" not in listed


def test_a_file_that_holds_one_descriptor_twice_is_refused_as_corrupted(node):
    node.rpc.createwallet("w")
    node.rpc.unloadwallet("w")
    # A table without its primary key can hold one record twice.
    prefix = text("walletdescriptor")
    with sqlite3.connect(wallet_file(node, "w")) as db:
        db.executescript("CREATE TABLE copy AS SELECT * FROM main; DROP TABLE main; ALTER TABLE copy RENAME TO main;")
        db.execute("INSERT INTO main SELECT * FROM main WHERE substr(key, 1, ?) = ? LIMIT 1", (len(prefix), prefix))
    db.close()

    with pytest.raises(RpcError, match="Wallet corrupted"):
        node.rpc.loadwallet("w")
    assert node.rpc.listwallets() == []
    info = run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", "-wallet=w", "info")
    assert info.returncode == 1 and "Wallet corrupted" in info.stderr, info


def damage_first_cache_entry(path, change):
    """Rewrites the value of the wallet's first derivation-cache record: a byte string of one 74-byte extended key."""
    with sqlite3.connect(path) as db:
        key, value = db.execute(
            "SELECT key, value FROM main WHERE key > ? ORDER BY key", (text("walletdescriptorcache"),)
        ).fetchone()
        db.execute("UPDATE main SET value = ? WHERE key = ?", (change(bytearray(value)), key))
    db.close()


def flip_chain_code_bit(value):
    value[1 + 9] ^= 1
    return bytes(value)


def off_the_curve(value):
    # No point of the curve has the x coordinate 5.
    return bytes(value[: 1 + 41]) + b"\x02" + (5).to_bytes(32, "big")


# An encrypted wallet loads locked, and its keys cannot check the cache: the last hardened keys that it holds do.
@pytest.mark.parametrize("options", [{}, {"passphrase": "secret"}], ids=["plain", "encrypted"])
@pytest.mark.parametrize("change", [flip_chain_code_bit, off_the_curve])
def test_a_damaged_cache_record_makes_the_wallet_corrupted_and_the_node_stays_up(node, tmp_path, change, options):
    node.rpc.createwallet("w", **options)
    node.rpc.unloadwallet("w")
    damage_first_cache_entry(wallet_file(node, "w"), change)
    shutil.copy(wallet_file(node, "w"), tmp_path / "backup.dat")
    with pytest.raises(RpcError, match="Wallet corrupted"):
        node.rpc.loadwallet("w")
    with pytest.raises(RpcError, match="Wallet corrupted"):
        node.rpc.restorewallet("restored", str(tmp_path / "backup.dat"))
    assert node.rpc.getblockcount() == 0
    assert node.rpc.listwallets() == []


def test_a_wallet_whose_table_is_renamed_is_refused_and_left_as_it_was(node):
    node.rpc.createwallet("w")
    node.rpc.unloadwallet("w")
    with sqlite3.connect(wallet_file(node, "w")) as db:
        db.execute("ALTER TABLE main RENAME TO kept")
    db.close()
    before = wallet_file(node, "w").read_bytes()
    with pytest.raises(RpcError, match="it has no table main"):
        node.rpc.loadwallet("w")
    assert wallet_file(node, "w").read_bytes() == before
