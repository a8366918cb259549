"""What a wallet refuses, and what still runs, while an import rescans the chain."""

import threading

from harness.rpc import rpc_error
from harness.wait import wait_until


def test_a_rescan_blocks_unloading_and_locking_but_not_the_node(node):
    # Enough blocks that the rescan lasts while the calls below are made, mined in parts that each answer in time
    # on the slow builds too.
    for _ in range(16):
        node.mine(500)
    source = node.create_wallet("source")
    requests = [{"desc": d["desc"], "timestamp": 0} for d in source.listdescriptors(True)["descriptors"]]
    wallet = node.create_wallet("w", blank=True, passphrase="secret")
    wallet.walletpassphrase("secret", 600)

    results = []
    importer = threading.Thread(target=lambda: results.append(wallet.importdescriptors(requests)))
    importer.start()
    wait_until(lambda: wallet.getwalletinfo()["scanning"], "the rescan to begin")
    with rpc_error(-4, "Wallet is currently rescanning"):
        wallet.unloadwallet()
    with rpc_error(-4, "before locking the wallet"):
        wallet.walletlock()
    with rpc_error(-4, "Wallet is currently rescanning"):
        wallet.importdescriptors([])

    # The relock falls due now, but the rescan holds the wallet unlocked: the scheduler must not wait for it, since it
    # also delivers the chain's events.
    wallet.walletpassphrase("secret", 0)
    node.rpc.syncwithvalidationinterfacequeue()
    assert wallet.getwalletinfo()["scanning"], "the scheduler waited for the rescan"

    importer.join()
    assert all(result["success"] for result in results[0])
    wait_until(lambda: wallet.getwalletinfo()["unlocked_until"] == 0, "the wallet to lock itself")
    assert node.rpc.listwallets() == ["source", "w"]
