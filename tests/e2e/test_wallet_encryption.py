"""Encrypting a wallet, unlocking it for a while, locking it and changing its pass phrase."""

import re
import time

import pytest
from harness.disk import small_disk
from harness.rpc import RpcError, in_background, rpc_error
from harness.wait import wait_until
from test_wallet_crashes import OUTSIDE, wallet_hardened_at_every_index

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


def test_a_locked_wallets_unsigned_payment_locks_its_coins_only_when_asked(cluster):
    """A locked wallet answers `send` and `sendall` unsigned and sends nothing; `lock_unspents` then locks the coins
    that the payment would spend, in memory alone, and without it no coin is locked."""
    node = cluster.start_node("-fallbackfee=0.0001")
    wallet = node.create_wallet("w", passphrase="secret")
    wallet.walletpassphrase("secret", 600)
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    wallet.walletlock()
    payments = {"send": lambda options: wallet.send({OUTSIDE: 1}, None, None, None, options),
                "sendall": lambda options: wallet.sendall([OUTSIDE], None, None, None, options)}
    for name, pay in payments.items():
        for lock in (False, True):
            answer = pay({"lock_unspents": lock})
            assert not answer["complete"] and "txid" not in answer, (name, answer)
            spent = [{"txid": entry["previous_txid"], "vout": entry["previous_vout"]}
                     for entry in node.rpc.decodepsbt(answer["psbt"])["inputs"]]
            assert sorted(wallet.listlockunspent(), key=str) == (sorted(spent, key=str) if lock else []), name
            assert node.rpc.getrawmempool() == []
            wallet.lockunspent(True)
    pay({"lock_unspents": True})
    assert wallet.listlockunspent()
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert wallet.listlockunspent() == []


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


def test_a_restarted_locked_wallet_hands_out_addresses_and_change_from_its_cache(node):
    """A shop keeps its wallet locked and asks it for addresses: after a restart the locked wallet hands out receiving
    and change addresses and funds a transaction with change, all from its cache, which its keys then vouch for."""
    wallet = node.create_wallet("w", passphrase="pw")
    handed_out = {wallet.getnewaddress()}
    node.rpc.generatetoaddress(101, handed_out.copy().pop())
    node.restart()
    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    assert is_locked(wallet) and wallet.getwalletinfo()["keypoolsize"] > 0
    handed_out |= {wallet.getnewaddress(), wallet.getrawchangeaddress(), wallet.getnewaddress("", "p2sh-segwit")}
    funded = wallet.walletcreatefundedpsbt([], [{wallet.getnewaddress(): 1}], 0, {"fee_rate": 2}, True, 2, 0)
    assert funded["changepos"] != -1
    outputs = node.rpc.decodepsbt(funded["psbt"])["tx"]["vout"]
    handed_out.add(outputs[funded["changepos"]]["scriptPubKey"]["address"])
    assert len(handed_out) == 5
    # The first decryption checks the cache that the addresses came from, and they are the wallet's own.
    wallet.walletpassphrase("pw", 600)
    wallet.walletlock()
    address = wallet.getnewaddress()
    assert address not in handed_out
    assert all(wallet.getaddressinfo(address)["ismine"] for address in handed_out | {address})


def hardened_range_wallet(node):
    """An encrypted wallet "w", unlocked, whose receiving addresses come from a range with a hardened last step: the
    wallet, and the descriptor with its private key."""
    descriptors = node.create_wallet("keys").listdescriptors(True)["descriptors"]
    (tprv,) = {re.search(r"tprv\w+", entry["desc"])[0] for entry in descriptors}
    desc = f"wpkh({tprv}/84h/1h/0h/0/*h)"
    desc += "#" + node.rpc.getdescriptorinfo(desc)["checksum"]
    wallet = node.create_wallet("w", passphrase="pw", blank=True)
    wallet.walletpassphrase("pw", 600)
    (result,) = wallet.importdescriptors([{"desc": desc, "timestamp": "now", "active": True}])
    assert result["success"], result
    return wallet, desc


def test_a_locked_wallet_hands_out_a_hardened_range_from_its_cache_while_it_lasts(cluster):
    """Each address of a range whose last step is hardened needs the private keys, so a locked wallet hands out those
    that they derived before, also once reloaded, and asks for a refill when they are used up."""
    node = cluster.start_node("-keypool=3")
    wallet, desc = hardened_range_wallet(node)
    wallet.walletlock()
    assert wallet.getnewaddress() == node.rpc.deriveaddresses(desc, [0, 0])[0]
    node.rpc.unloadwallet("w")
    node.rpc.loadwallet("w")
    assert is_locked(wallet) and wallet.getwalletinfo()["keypoolsize"] == 2
    assert [wallet.getnewaddress() for _ in range(2)] == node.rpc.deriveaddresses(desc, [1, 2])
    with rpc_error(-12, "Keypool ran out, please call keypoolrefill first"):
        wallet.getnewaddress()
    wallet.walletpassphrase("pw", 600)
    assert wallet.getnewaddress() == node.rpc.deriveaddresses(desc, [3, 3])[0]


@pytest.mark.parametrize("unlock", ["walletpassphrase", "walletpassphrasechange"])
def test_calls_and_blocks_go_on_while_the_first_unlock_checks_a_long_hardened_range(cluster, unlock):
    """The keys' first decryption derives every key of a hardened range again to check the cache, seconds for tens of
    thousands of them: meanwhile a block that pays the wallet reaches it, and the wallet answers. A change of pass
    phrase opens the keys as an unlock does."""
    node = cluster.start_node("-keypool=1")
    wallet, _ = hardened_range_wallet(node)
    wallet.keypoolrefill(40000)
    address = wallet.getnewaddress()
    node.rpc.unloadwallet("w")
    node.rpc.loadwallet("w")
    # A call refused for its arguments derives nothing, so the unlock below still has the whole range to check.
    with rpc_error(INVALID_PARAMETER, "Timeout cannot be negative."):
        wallet.walletpassphrase("pw", -1)

    outcomes = []
    call = {
        "walletpassphrase": lambda: wallet.walletpassphrase("pw", 600),
        "walletpassphrasechange": lambda: wallet.walletpassphrasechange("pw", "new pw"),
    }[unlock]
    unlocking = in_background(call, outcomes)
    # Long enough for the unlock to be deriving, and far shorter than its derivation.
    time.sleep(1)
    node.rpc.generatetoaddress(1, address)
    wait_until(lambda: wallet.getbalances()["mine"]["immature"] > 0, "the block to reach the wallet")
    assert wallet.getwalletinfo()["unlocked_until"] == 0
    assert unlocking.is_alive() and not outcomes, outcomes
    unlocking.join()
    assert outcomes == [None]
    if unlock == "walletpassphrasechange":
        wallet.walletpassphrase("new pw", 600)
    assert wallet.getwalletinfo()["unlocked_until"] > 0


def test_a_watch_only_wallet_has_nothing_to_encrypt(node):
    wallet = node.create_wallet("w", disable_private_keys=True)
    with rpc_error(-16, "wallet does not contain private keys, nothing to encrypt."):
        wallet.encryptwallet("secret")


def keys(wallet):
    """The private descriptors, which a load may top up but never change."""
    entries = wallet.listdescriptors(True)["descriptors"]
    return sorted((entry["desc"], entry["active"], entry["internal"]) for entry in entries)


@pytest.mark.parametrize("leave", [0, 4096, 64 << 10, 256 << 10])
def test_an_encryption_that_cannot_be_written_leaves_the_node_running_and_the_wallet_as_it_was(cluster, tmp_path,
                                                                                               leave):
    with small_disk(tmp_path / "disk", 16 << 20) as disk:
        node = cluster.add_node(f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
        wallet = node.create_wallet("w")
        address = wallet.getnewaddress()
        descriptors = keys(wallet)
        disk.fill(leave=leave)
        try:
            wallet.encryptwallet("a pass phrase")
            encrypted = True
        except RpcError as error:
            assert error.code == -16, error
            assert "The disk is full: the wallet was not encrypted, and is as it was." in error.message, error
            encrypted = False
        assert node.process.poll() is None
        disk.make_room()
        if encrypted:
            return
        # The wallet is as it was: unencrypted, with the same keys, in memory and in its file.
        assert "unlocked_until" not in wallet.getwalletinfo()
        assert keys(wallet) == descriptors
        assert wallet.getaddressinfo(address)["ismine"]
        node.rpc.unloadwallet("w")
        node.rpc.loadwallet("w")
        assert keys(wallet) == descriptors
        # With room again the same command encrypts it.
        wallet.encryptwallet("a pass phrase")
        assert wallet.getwalletinfo()["unlocked_until"] == 0
        node.stop()


@pytest.mark.parametrize("leave", [0, 4096])
def test_an_unlock_whose_top_up_cannot_be_written_stands_and_locks_again_on_time(cluster, tmp_path, leave):
    """The unlock's top-up derives keys that the full disk cannot hold. The unlock still succeeds, since the caller,
    told otherwise, would never lock the wallet, and its relock comes when it was asked for."""
    with small_disk(tmp_path / "disk", 16 << 20) as disk:
        node = cluster.add_node("-keypool=10", f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
        # Its descriptors need the private keys for every index, so a locked wallet's pool runs down.
        wallet = wallet_hardened_at_every_index(node, "w", passphrase="secret")
        wallet.walletlock()
        handed_out = {wallet.getnewaddress() for _ in range(5)}
        disk.fill(leave=leave)

        wallet.walletpassphrase("secret", 3)
        assert wallet.getwalletinfo()["unlocked_until"] > 0
        if leave == 0:
            # Which of the top-up's writes meets the full disk first depends on what the file had room for.
            written = ("writing cache items failed", "writing the descriptor failed")
            assert any(f"the key pool could not be topped up: TopUpWithDB: {text}" in node.log() for text in written)
        wait_until(lambda: wallet.getwalletinfo()["unlocked_until"] == 0, "the wallet to lock itself")
        with rpc_error(LOCKED):
            wallet.listdescriptors(True)

        # With room again the pool fills, and nothing handed out comes back.
        disk.make_room()
        wallet.walletpassphrase("secret", 600)
        wallet.keypoolrefill()
        assert not handed_out & {wallet.getnewaddress() for _ in range(20)}
        node.stop()
