"""A daemon killed at any moment of encryptwallet keeps either the unencrypted wallet or the encrypted one with its new
seed active, and once it is encrypted none of its former plain keys is left in any of the wallet's files, even while
the restarted daemon has it loaded.

QUORVANE_CRASH_ROUNDS sets how often the encryption is interrupted, and QUORVANE_CRASH_SEED repeats a run's choices.
"""

import os
import random
import shutil
import sqlite3
import threading
import time

import pytest
from harness.write_stops import WriteStops

ROUNDS = int(os.environ.get("QUORVANE_CRASH_ROUNDS", 6))
SEED = int(os.environ.get("QUORVANE_CRASH_SEED", random.randrange(1 << 32)))
PASSPHRASE = "a pass phrase"
# A plain descriptor key record holds the DER form of the key, whose secret follows these bytes.
SECRET_PREFIX = bytes.fromhex("0201010420")


def plain_secrets(path):
    """The secrets of the plain private keys that the wallet file at `path` holds."""
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as database:
        rows = database.execute("SELECT key, value FROM main").fetchall()
    secrets = []
    for key, value in rows:
        if key[1:].startswith(b"walletdescriptorkey"):
            start = value.index(SECRET_PREFIX) + len(SECRET_PREFIX)
            secrets.append(value[start : start + 32])
    return secrets


def plant_in_unused_space(path, secret):
    """Writes `secret` into the unused space between the cell pointers and the cells of each of the wallet table's
    leaf pages, where SQLite leaves copies of the records that it moved between pages, and which no check of the
    file reads. Returns how many pages took a copy."""
    data = bytearray(path.read_bytes())
    page_size = int.from_bytes(data[16:18], "big")
    planted = 0
    # The first page holds the schema's table; the wallet's own table starts further on.
    for start in range(page_size, len(data), page_size):
        if data[start] != 13:
            continue
        cells = int.from_bytes(data[start + 3 : start + 5], "big")
        free_from = start + 8 + 2 * cells
        free_to = start + (int.from_bytes(data[start + 5 : start + 7], "big") or 65536)
        if free_to - free_from >= len(secret) + 8:
            data[free_from + 4 : free_from + 4 + len(secret)] = secret
            planted += 1
    path.write_bytes(data)
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as database:
        assert database.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    return planted


def active_descriptors(wallet):
    return {entry["desc"] for entry in wallet.listdescriptors()["descriptors"] if entry["active"]}


def file_bytes(directory):
    return b"".join(path.read_bytes() for path in sorted(directory.iterdir()) if path.is_file())


def encrypt_in_background(wallet):
    """Starts `encryptwallet` and returns the thread; the call fails when the daemon is killed under it."""

    def call():
        try:
            wallet.encryptwallet(PASSPHRASE)
        except Exception:
            pass

    thread = threading.Thread(target=call)
    thread.start()
    return thread


def is_encrypted(wallet):
    return "unlocked_until" in wallet.getwalletinfo()


def test_a_kill_during_encryption_leaves_one_wallet_or_the_other_and_no_plain_key(node):
    print(f"QUORVANE_CRASH_SEED={SEED}")
    choices = random.Random(SEED)

    # An undisturbed encryption tells how long the window for a kill is.
    wallet = node.create_wallet("measure")
    start = time.monotonic()
    wallet.encryptwallet(PASSPHRASE)
    duration = time.monotonic() - start

    outcomes = []
    for round in range(ROUNDS):
        name = f"w{round}"
        wallet = node.create_wallet(name)
        node.rpc.unloadwallet(name)
        directory = node.chain_dir / "wallets" / name
        secrets = plain_secrets(directory / "wallet.dat")
        assert len(secrets) == 8
        node.rpc.loadwallet(name)
        old_active = active_descriptors(wallet)
        assert len(old_active) == 8

        thread = encrypt_in_background(wallet)
        # A little past the measured end too, since a daemon under load may take longer.
        time.sleep(duration * 1.1 * choices.random())
        node.kill()
        thread.join()
        node.start()
        node.rpc.loadwallet(name)
        # The restarted daemon wrote a new cookie, which the new client reads.
        wallet = node.wallet(name)

        if is_encrypted(wallet):
            outcomes.append("encrypted")
            # The loaded wallet's files are read as they stand, journal included.
            remaining = file_bytes(directory)
            assert not [secret for secret in secrets if secret in remaining], f"round {round}: a plain key is left"
            new_active = active_descriptors(wallet)
            assert len(new_active) == 8 and not new_active & old_active, f"round {round}: the old seed is active"
            wallet.walletpassphrase(PASSPHRASE, 60)
            wallet.walletlock()
            node.rpc.unloadwallet(name)
            assert plain_secrets(directory / "wallet.dat") == [], f"round {round}: a key is stored in the clear"
            remaining = file_bytes(directory)
            assert not [secret for secret in secrets if secret in remaining], f"round {round}: a plain key is left"
        else:
            outcomes.append("unencrypted")
            assert active_descriptors(wallet) == old_active, f"round {round}"
            node.rpc.unloadwallet(name)
            assert sorted(plain_secrets(directory / "wallet.dat")) == sorted(secrets), f"round {round}"
    print("outcomes:", outcomes)


@pytest.mark.parametrize("options", [{}, {"avoid_reuse": True}], ids=["plain", "avoid_reuse"])
def test_an_encryption_stopped_once_committed_leaves_no_copy_of_a_plain_key_that_sqlite_moved(node, tmp_path, options):
    """SQLite's secure deletion zeroes an erased record, but not the copies that it left in the unused space of other
    pages while it moved the record between them. Compacting the file after the encryption wipes those, but a kill
    between the encryption's commit and that compaction would leave them in the encrypted file for good."""
    wallet = node.create_wallet("w", **options)
    # Pages enough that some hold neither the keys nor what the encryption writes.
    for _ in range(20):
        node.rpc.generatetoaddress(1, wallet.getnewaddress())
    node.rpc.syncwithvalidationinterfacequeue()
    node.rpc.unloadwallet("w")
    directory = node.chain_dir / "wallets" / "w"
    secrets = plain_secrets(directory / "wallet.dat")
    assert plant_in_unused_space(directory / "wallet.dat", secrets[0]) > 0
    kept = tmp_path / "kept"
    shutil.copytree(directory, kept)

    node.stop()
    stops = WriteStops(node, tmp_path / "stops")
    stops.start()
    node.rpc.loadwallet("w")
    changes = stops.count(lambda: node.wallet("w").encryptwallet(PASSPHRASE))
    # The commit ends as the journal that held the plain pages is cut to nothing and synced.
    cut = next(
        number
        for number, change in enumerate(changes, 1)
        if change.kind == "truncate" and change.path.endswith("-journal") and change.length == 0
    )
    after_commit = cut + 2 if changes[cut].kind == "sync" else cut + 1
    assert after_commit <= len(changes), "the encryption did nothing after its commit"
    node.rpc.unloadwallet("w")
    node.stop()
    shutil.rmtree(directory)
    shutil.copytree(kept, directory)

    stops.start()
    node.rpc.loadwallet("w")
    stops.stop_at(after_commit, lambda: node.wallet("w").encryptwallet(PASSPHRASE))
    assert not [secret for secret in secrets if secret in file_bytes(directory)], "a plain key is left"
    node.start()
    node.rpc.loadwallet("w")
    assert is_encrypted(node.wallet("w"))
    assert not [secret for secret in secrets if secret in file_bytes(directory)], "a plain key is left"
