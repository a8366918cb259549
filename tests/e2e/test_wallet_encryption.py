"""Encrypting a wallet, unlocking it for a while, locking it and changing its pass phrase."""

import time

from harness.rpc import rpc_error
from harness.wait import wait_until

LOCKED, WRONG_PASSPHRASE, WRONG_STATE, INVALID_PARAMETER = -13, -14, -15, -8


def is_locked(wallet):
    try:
        wallet.keypoolrefill()
    except Exception as error:
        assert getattr(error, "code", None) == LOCKED, error
        return True
    return False


def test_an_encrypted_wallet_is_locked_until_unlocked_and_relocks_itself(node):
    wallet = node.create_wallet("w")
    with rpc_error(WRONG_STATE, "unencrypted wallet, but walletlock was called"):
        wallet.walletlock()
    with rpc_error(INVALID_PARAMETER, "passphrase cannot be empty"):
        wallet.encryptwallet("")
    assert "new HD seed" in wallet.encryptwallet("secret")
    with rpc_error(WRONG_STATE, "encrypted wallet, but encryptwallet was called"):
        wallet.encryptwallet("secret")
    assert is_locked(wallet) and wallet.getwalletinfo()["unlocked_until"] == 0

    with rpc_error(WRONG_PASSPHRASE, "The wallet passphrase entered was incorrect."):
        wallet.walletpassphrase("wrong", 60)
    with rpc_error(WRONG_PASSPHRASE, "It contains a null character"):
        wallet.walletpassphrase("sec\0ret", 60)
    with rpc_error(INVALID_PARAMETER, "Timeout cannot be negative."):
        wallet.walletpassphrase("", -1)

    # The later call's timeout wins over the earlier one's.
    wallet.walletpassphrase("secret", 1)
    wallet.walletpassphrase("secret", 600)
    time.sleep(2)
    assert not is_locked(wallet) and wallet.getwalletinfo()["unlocked_until"] > time.time() + 500
    wallet.walletlock()
    assert is_locked(wallet)

    wallet.walletpassphrase("secret", 600)
    wallet.walletpassphrase("secret", 1)
    wait_until(lambda: is_locked(wallet), "the wallet to lock itself")
    assert wallet.getwalletinfo()["unlocked_until"] == 0


def test_a_changed_passphrase_survives_a_restart_and_a_wrong_old_one_locks(node):
    wallet = node.create_wallet("w", passphrase="first")
    wallet.walletpassphrase("first", 600)
    with rpc_error(WRONG_PASSPHRASE, "The wallet passphrase entered was incorrect."):
        wallet.walletpassphrasechange("wrong", "second")
    # Locked means no longer unlocked until the time of the earlier unlock.
    assert is_locked(wallet) and wallet.getwalletinfo()["unlocked_until"] == 0
    wallet.walletpassphrasechange("first", "second")

    node.restart()
    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    with rpc_error(WRONG_PASSPHRASE):
        wallet.walletpassphrase("first", 600)
    wallet.walletpassphrase("second", 600)
    assert not is_locked(wallet)


def test_a_watch_only_wallet_has_nothing_to_encrypt(node):
    wallet = node.create_wallet("w", disable_private_keys=True)
    with rpc_error(-16, "wallet does not contain private keys, nothing to encrypt."):
        wallet.encryptwallet("secret")
