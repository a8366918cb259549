"""A payment that the node took while it had no peers reaches the network once it has one again, across a restart.

Node A's wallet pays twice, the second payment spending the first's change, while A is cut off from B; then A ends and
starts again. No peer has taken either payment, so the node still counts both as not yet broadcast, whether its mempool
file kept that or the wallet gave them to it anew at its load. A node tells a peer that connects of no transaction it
already holds: it announces these again with the rest of that set 10 to 15 minutes after its start, and so every 10 to
15 minutes until a peer has fetched them. The scheduler is moved on past that delay here.
"""

import pytest
from harness.address import witness_address
from harness.script import ANYONE_CAN_SPEND
from harness.wait import wait_until

PASSPHRASE = "a pass phrase"
PAYEE = witness_address(ANYONE_CAN_SPEND)
# Past the latest first announcement of what waits for its first broadcast.
REBROADCAST_DUE = 15 * 60

CASES = {
    # how A ends, the options of its next start, whether the wallet is encrypted and locked, and how many of A's
    # announcements go out before it has a peer.
    "stopped": ("stop", (), False, 0),
    "killed": ("kill", (), False, 0),
    "stopped, -persistmempool=0": ("stop", ("-persistmempool=0",), False, 0),
    "stopped, encrypted and locked": ("stop", (), True, 0),
    "stopped, two announcements to nobody": ("stop", (), False, 2),
}


def pay_twice(wallet):
    first = wallet.sendtoaddress(PAYEE, 10)
    change = next(out["n"] for out in wallet.decoderawtransaction(wallet.gettransaction(first)["hex"])["vout"]
                  if out["value"] != 10)
    second = wallet.send({PAYEE: 5}, options={"inputs": [{"txid": first, "vout": change}], "add_inputs": False})
    return [first, second["txid"]]


@pytest.mark.parametrize("case", CASES)
def test_a_payment_made_cut_off_from_the_peers_reaches_them_after_a_restart(cluster, case):
    end, arguments, encrypted, unheard = CASES[case]
    node = cluster.start_node("-fallbackfee=0.0001")
    peer = cluster.start_node()
    wallet = node.create_wallet("a", load_on_startup=True, **({"passphrase": PASSPHRASE} if encrypted else {}))
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    cluster.disconnect(node, peer)

    if encrypted:
        wallet.walletpassphrase(PASSPHRASE, 100_000)
    payments = pay_twice(wallet)
    if encrypted:
        wallet.walletlock()
    node.rpc.syncwithvalidationinterfacequeue()
    assert [node.rpc.getmempoolentry(txid)["unbroadcast"] for txid in payments] == [True, True]

    if end == "kill":
        node.kill()
    else:
        node.stop()
    # The wallets give their payments to the mempool anew, and the announcements are scheduled, only after the node
    # first answers.
    node.start_to_its_end(*arguments)
    wallet = node.wallet("a")
    node.rpc.syncwithvalidationinterfacequeue()
    # Neither payment has left A yet, and A knows it.
    assert sorted(node.rpc.getrawmempool()) == sorted(payments)
    assert [node.rpc.getmempoolentry(txid)["unbroadcast"] for txid in payments] == [True, True]

    # An announcement that nobody heard counts for nothing: the next one goes out as the first would have.
    for _ in range(unheard):
        node.rpc.mockscheduler(REBROADCAST_DUE)
        assert node.rpc.getmempoolinfo()["unbroadcastcount"] == 2

    cluster.connect(node, peer)
    node.rpc.mockscheduler(REBROADCAST_DUE)
    wait_until(lambda: sorted(peer.rpc.getrawmempool()) == sorted(payments), "both payments in B's mempool")
    # B fetched them, which is the broadcast that A waited for.
    wait_until(lambda: node.rpc.getmempoolinfo()["unbroadcastcount"] == 0, "A to count both payments as sent")
    assert [wallet.gettransaction(txid)["confirmations"] for txid in payments] == [0, 0]
    assert [wallet.gettransaction(txid)["details"][0].get("abandoned", False) for txid in payments] == [False, False]
