"""One wallet's long step holds up neither its own readers nor the other wallets, and the coins of a wallet follow the
scripts that its key pool adds, however they were added."""

import contextlib
import os
import re
import time
from decimal import Decimal

from harness.rpc import RpcError, in_background
from harness.wait import wait_until

# A range whose every index needs a private derivation: long enough that its import takes many seconds.
HARDENED_KEYS = 30_000


def hardened_descriptor(node):
    """A receiving descriptor whose last step is hardened, with its private key."""
    descriptors = node.create_wallet("keys").listdescriptors(True)["descriptors"]
    (tprv,) = {re.search(r"tprv\w+", entry["desc"])[0] for entry in descriptors}
    desc = f"wpkh({tprv}/84h/1h/0h/0/*h)"
    return desc + "#" + node.rpc.getdescriptorinfo(desc)["checksum"]


def timed(call):
    start = time.monotonic()
    call()
    return time.monotonic() - start


def test_an_import_of_a_long_hardened_range_keeps_its_wallet_and_the_others_answering(node):
    desc = hardened_descriptor(node)
    importing = node.create_wallet("w", blank=True)
    other = node.create_wallet("other")
    node.rpc.generatetoaddress(1, other.getnewaddress())
    offset = (node.chain_dir / "debug.log").stat().st_size

    outcome = []
    request = {"desc": desc, "timestamp": "now", "range": [0, HARDENED_KEYS - 1], "active": True}
    started = time.monotonic()
    # The import's many seconds may be minutes on a busy machine; a call that still fails ends the loop below.
    thread = in_background(lambda: importing.importdescriptors([request]), outcome, catching=(RpcError, OSError))
    wait_until(lambda: "ThreadRPCServer method=importdescriptors" in node.log(offset), "the import to begin")
    # Well into the derivation, which the whole import takes many times longer than.
    time.sleep(1)

    node.rpc.generatetoaddress(1, other.getnewaddress())
    others = timed(other.getbalances)
    own = timed(importing.getbalances)
    assert not outcome, "the import ended before the calls beside it were made"
    # Also while it enters what it derived, to its end.
    longest = own
    while not outcome:
        longest = max(longest, timed(importing.getbalances))

    thread.join()
    took = time.monotonic() - started
    print(f"the import took {took:.1f} s; beside it {others:.2f} s and {longest:.2f} s at most")
    # A call beside it waits at most for one of the import's turns under the wallet's lock, never for the derivation,
    # which is most of the import: a tenth of it here, and a third on a machine that leaves the node little time.
    assert max(own, others, longest) < took / 2, (own, others, longest, took)
    assert not isinstance(outcome[0], Exception), outcome
    [result] = outcome[0]
    assert result["success"], result
    info = importing.getwalletinfo()
    assert info["keypoolsize"] == HARDENED_KEYS, info
    # The scripts that the import derived are the wallet's, up to the last index of the range.
    [last] = node.rpc.deriveaddresses(desc, [HARDENED_KEYS - 1, HARDENED_KEYS - 1])
    assert importing.getaddressinfo(last)["ismine"]


def start_holding_writes(cluster, directory, *arguments):
    """A node whose wallets' file changes the test may hold, through the write-stop layer's directory `directory`."""
    directory.mkdir()
    node = cluster.add_node(*arguments)
    node.start(env={**os.environ, "QUORVANE_TEST_WALLET_WRITES": str(directory)})
    return node


@contextlib.contextmanager
def encryption_held(node, name, directory, outcome):
    """Starts the encryption of the wallet `name` in a thread, and gives that thread once the encryption has begun and
    a change to the wallet's files waits, held by the test: the encryption cannot end, and the wallet's lock stays
    taken, however quick the machine, until the block ends and lets the changes go on."""
    wallet = node.wallet(name)
    # Every event that the wallet has been given is in its files, so that the change held is the encryption's.
    node.rpc.syncwithvalidationinterfacequeue()
    offset = (node.chain_dir / "debug.log").stat().st_size
    (directory / "hold").write_text(f"{node.chain_dir / 'wallets' / name}/\n")
    try:
        thread = in_background(lambda: wallet.encryptwallet("passphrase"), outcome)
        wait_until(
            lambda: outcome or ((directory / "held").exists() and "Encrypting Wallet with" in node.log(offset)),
            "the encryption to reach a held change",
        )
        assert not outcome, outcome
        yield thread
    finally:
        (directory / "hold").unlink()


def test_a_wallet_that_holds_its_lock_for_seconds_keeps_no_other_wallet_from_a_new_block(cluster, tmp_path):
    """An encryption makes a fresh key pool and writes it under the wallet's lock. A wallet loaded after it, and so
    later in the chain's events, takes a block mined meanwhile and answers with it while the encryption still holds
    its lock; the busy wallet takes the block once its lock is free."""
    node = start_holding_writes(cluster, tmp_path / "writes")
    busy = node.create_wallet("busy")
    other = node.create_wallet("other")
    address = other.getnewaddress()
    outcome = []
    with encryption_held(node, "busy", tmp_path / "writes", outcome) as thread:
        [block] = node.rpc.generatetoaddress(1, address)
        answered = timed(lambda: other.getwalletinfo())
        assert other.getwalletinfo()["lastprocessedblock"]["hash"] == block
        assert other.getbalances()["mine"]["immature"] > 0
        assert not outcome, outcome

    thread.join()
    assert not isinstance(outcome[0], Exception), outcome
    assert busy.getwalletinfo()["lastprocessedblock"]["hash"] == block
    print(f"beside the encryption the other wallet answered in {answered:.2f} s")


# Payments whose events all wait for the busy wallet, far more than a block's few.
BURST = 150


def test_however_many_events_wait_for_a_busy_wallet_the_others_go_on_taking_theirs(cluster, tmp_path):
    """While one wallet holds its lock, another pays in a burst, so that more events wait for the busy one than it was
    ever given room for, and then mines a block: the payments and the block reach the paying wallet, it answers with
    them, and it unloads, before the busy one is free."""
    node = start_holding_writes(cluster, tmp_path / "writes", "-fallbackfee=0.0001")
    busy = node.create_wallet("busy")
    payer = node.create_wallet("payer")
    # A confirmed coin for every payment, so that none waits for another's change.
    node.rpc.generatetoaddress(BURST + 100, payer.getnewaddress())
    recipient = payer.getnewaddress()

    outcome = []
    with encryption_held(node, "busy", tmp_path / "writes", outcome) as thread:
        started = time.monotonic()
        for _ in range(BURST):
            payer.sendtoaddress(recipient, Decimal("0.1"))
        paid = time.monotonic() - started
        [block] = node.rpc.generatetoaddress(1, recipient)
        assert payer.getwalletinfo()["lastprocessedblock"]["hash"] == block
        assert len(node.rpc.getblock(block)["tx"]) == BURST + 1
        # Its unload waits for nothing of the busy wallet's either.
        unloaded = timed(lambda: node.rpc.unloadwallet("payer"))
        assert not outcome, outcome

    thread.join()
    assert not isinstance(outcome[0], Exception), outcome
    assert busy.getwalletinfo()["lastprocessedblock"]["hash"] == block
    print(f"beside the encryption {BURST} payments took {paid:.2f} s and the unload {unloaded:.2f} s")


def test_a_payment_past_the_key_pool_counts_once_a_hand_out_derives_its_script(cluster):
    """Two wallets share their descriptors; one hands out addresses past the other's key pool and pays itself at one
    of them from the coin that both hold. The other holds the payment through its change, and its coins take in the
    paid output as soon as it hands out enough addresses to derive that script, without a reload."""
    pool = 10
    node = cluster.start_node(f"-keypool={pool}", "-fallbackfee=0.0001")
    w3 = node.create_wallet("w3")
    node.rpc.generatetoaddress(101, w3.getnewaddress())
    w2 = node.create_wallet("w2", blank=True)
    requests = [
        {"desc": entry["desc"], "timestamp": 0, "active": True, "internal": entry["internal"]}
        for entry in w3.listdescriptors(True)["descriptors"]
    ]
    assert all(result["success"] for result in w2.importdescriptors(requests))

    # Past the pool of either wallet: the one that pays refills its own first.
    w3.keypoolrefill(2 * pool)
    addresses = [w3.getnewaddress() for _ in range(pool + 1)]
    w3.sendtoaddress(addresses[pool], Decimal("1.1"))
    node.mine(1)

    before = w2.getbalances()["mine"]["trusted"]
    coins = len(w2.listunspent())
    for _ in range(pool + 1):
        w2.getnewaddress()
    assert w2.getaddressinfo(addresses[pool])["ismine"]
    after = w2.getbalances()["mine"]["trusted"]
    assert after == before + Decimal("1.1"), (before, after)
    assert len(w2.listunspent()) == coins + 1
    assert w2.getbalances() == w3.getbalances()
