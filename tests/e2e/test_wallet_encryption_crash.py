"""A daemon killed at any moment of encryptwallet keeps either the unencrypted wallet or the encrypted one with its new
seed active, and once it is encrypted none of its former plain keys is left in any of the wallet's files, even while
the restarted daemon has it loaded.

QUORVANE_CRASH_ROUNDS sets how often the encryption is interrupted, and QUORVANE_CRASH_SEED repeats a run's choices.
"""

import os
import random
import sqlite3
import threading
import time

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
