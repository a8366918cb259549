"""Calls that take the wallet's locks at once: a refill beside unlocks, hand-outs, sends and the polls of the
graphical program, none of which may leave the wallet hanging."""

import os
import threading

from harness.rpc import RpcError
from test_wallet_crashes import wallet_hardened_at_every_index

ROUNDS = int(os.environ.get("QUORVANE_LOCK_ROUNDS", 20))
PASSPHRASE = "a pass phrase"
# Refused because the wallet is locked, its pool ran dry or it has no coin to spare: each is an answer, not a hang.
ANSWERS = {-13, -12, -6, -4}


def test_a_refill_beside_unlocks_hand_outs_sends_and_polls_never_hangs_the_wallet(cluster):
    node = cluster.start_node("-fallbackfee=0.0001", "-rpcthreads=16", "-keypool=10")
    # Each index that a refill derives needs the private keys, which it fetches under a key manager's lock.
    wallet = wallet_hardened_at_every_index(node, "w", passphrase=PASSPHRASE)
    node.rpc.generatetoaddress(30, wallet.getnewaddress())
    node.mine(100)
    payee = node.create_wallet("payee").getnewaddress()
    failures = []

    def call(name, *arguments):
        def run():
            try:
                getattr(wallet, name)(*arguments)
            except RpcError as error:
                if error.code not in ANSWERS:
                    failures.append(f"{name}: {error}")
            except OSError as error:
                failures.append(f"{name} never returned: {error!r}")

        return run

    for round in range(ROUNDS):
        # Each refill derives more than the last, so that it needs the keys again.
        calls = [
            call("keypoolrefill", 10 + 10 * (round + 1)),
            call("walletpassphrase", PASSPHRASE, 600),
            call("getnewaddress"),
            call("getrawchangeaddress"),
            call("sendtoaddress", payee, 0.01),
            call("getwalletinfo"),
            call("getbalances"),
        ]
        if round % 5 == 4:
            calls.append(call("walletlock"))
        threads = [threading.Thread(target=run, daemon=True) for run in calls]
        for thread in threads:
            thread.start()
        # A call of a hanging wallet is given up once the node has done no work for a while.
        for thread in threads:
            thread.join()
        assert not failures, f"round {round}: {failures}"
        if round % 5 == 4:
            wallet.walletpassphrase(PASSPHRASE, 600)

    # The wallet still answers, and a refill after all of it is whole.
    size = 20 + 10 * ROUNDS
    wallet.keypoolrefill(size)
    external = [entry for entry in wallet.listdescriptors()["descriptors"] if entry["active"] and not entry["internal"]]
    assert wallet.getwalletinfo()["keypoolsize"] == len(external) * size
