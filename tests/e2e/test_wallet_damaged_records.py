"""Wallet files whose key and master-key rows are damaged: unlocking them says that the wallet is corrupted, never that
the pass phrase is wrong."""

import sqlite3
import struct

import pytest
from harness.rpc import rpc_error

PASSPHRASE = "secret"
WALLET_ERROR, WRONG_PASSPHRASE = -4, -14


def wallet_file(node, name):
    return node.chain_dir / "wallets" / name / "wallet.dat"


def text(name):
    """A short text as the records store it: its length, then its bytes."""
    return bytes([len(name)]) + name.encode()


def read_records(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        records = dict(db.execute("SELECT key, value FROM main"))
    db.close()
    return records


def write_records(path, removed, added):
    with sqlite3.connect(path) as db:
        db.executemany("DELETE FROM main WHERE key = ?", [(key,) for key in removed])
        db.executemany("INSERT OR REPLACE INTO main VALUES (?, ?)", list(added.items()))
    db.close()


def two_wallets(node, **options):
    """Wallets "a" and "b", created alike and unloaded: the records of each."""
    for name in ("a", "b"):
        node.rpc.createwallet(name, **options)
        node.rpc.unloadwallet(name)
    return read_records(wallet_file(node, "a")), read_records(wallet_file(node, "b"))


def flip_bit_in_key_row(records, which):
    """A's ckey rows in key order; the value is the length of the encrypted secret, then its bytes."""
    rows = sorted(key for key in records if key.startswith(text("walletdescriptorckey")))
    key = rows[which]
    value = bytearray(records[key])
    value[1 + 8] ^= 0x10
    return [], {key: bytes(value)}


def master_key_row(records, change):
    """The master key's fields: encrypted key, salt, derivation method, iterations, parameters."""
    (key,) = [key for key in records if key.startswith(text("mkey"))]
    value = records[key]
    encrypted = value[1 : 1 + value[0]]
    rest = value[1 + value[0] :]
    salt = rest[1 : 1 + rest[0]]
    method, iterations = struct.unpack("<II", rest[1 + rest[0] : 9 + rest[0]])
    tail = rest[9 + rest[0] :]
    method, iterations = change(method, iterations)
    changed = bytes([len(encrypted)]) + encrypted + bytes([len(salt)]) + salt + struct.pack("<II", method, iterations)
    return [], {key: changed + tail}


@pytest.mark.parametrize(
    "damage",
    [
        lambda records: flip_bit_in_key_row(records, 0),
        lambda records: flip_bit_in_key_row(records, -1),
        lambda records: master_key_row(records, lambda method, iterations: (1, iterations)),
        lambda records: master_key_row(records, lambda method, iterations: (method, 0)),
    ],
    ids=["first key row", "last key row", "derivation method 1", "no iterations"],
)
def test_a_damaged_key_or_master_key_row_is_called_corrupted_not_a_wrong_passphrase(node, damage):
    records, _ = two_wallets(node, passphrase=PASSPHRASE)
    write_records(wallet_file(node, "a"), *damage(records))
    node.rpc.loadwallet("a")
    wallet = node.wallet("a")
    with rpc_error(WALLET_ERROR, "Wallet corrupted"):
        wallet.walletpassphrase(PASSPHRASE, 600)
    with rpc_error(WALLET_ERROR, "Wallet corrupted"):
        wallet.walletpassphrasechange(PASSPHRASE, "other")
    assert wallet.getwalletinfo()["unlocked_until"] == 0
