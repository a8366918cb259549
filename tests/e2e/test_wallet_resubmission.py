"""A wallet's unconfirmed transactions go back to the mempool at start-up and are submitted again 12 to 36 hours
later, but only once a newer block has been seen. Those that the node refuses at start-up because its chain is behind
go back once it has caught up, and are offered at each tip update until it takes them. Those that a reorganisation
puts back into the node's mempool are announced to its peers again."""

import time
from decimal import Decimal

import pytest

from harness.wait import wait_until

HOUR = 3600


def test_an_unconfirmed_payment_returns_after_a_restart_and_is_resubmitted_later(cluster):
    node = cluster.start_node()
    payer = node.create_wallet("payer", load_on_startup=True)
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    txid = payer.sendtoaddress(payer.getnewaddress(), 1, fee_rate=5)
    assert txid in node.rpc.getrawmempool()

    # Without the mempool's file the node starts with an empty pool, and the wallet fills it again. No peer was seen
    # to take the payment since the node started, so it is announced as a new one is.
    with node.expect_log(f"Submitting wtx {txid} to mempool and for broadcast to peers"):
        node.stop()
        node.start_to_its_end("-persistmempool=0")
    payer = node.wallet("payer")
    assert node.rpc.getrawmempool() == [txid]
    assert payer.gettransaction(txid)["confirmations"] == 0

    # A block that leaves the payment out counts as a tip update well after it was received.
    start = int(time.time())
    node.rpc.setmocktime(start + 400)
    node.rpc.generateblock(payer.getnewaddress(), [])
    assert txid in node.rpc.getrawmempool()

    # The start-up's own submission is logged alike, so count only what follows.
    offset = (node.chain_dir / "debug.log").stat().st_size

    def resubmissions():
        return node.log(offset).count("ResubmitWalletTransactions: resubmit 1 unconfirmed transactions")

    # The periodic task runs every minute, but the wallet's own schedule lies 12 to 36 hours after its start.
    node.rpc.setmocktime(start + 11 * HOUR)
    node.rpc.mockscheduler(60)
    node.rpc.syncwithvalidationinterfacequeue()
    assert resubmissions() == 0

    with node.expect_log("ResubmitWalletTransactions: resubmit 1 unconfirmed transactions"):
        node.rpc.setmocktime(start + 37 * HOUR)
        node.rpc.mockscheduler(60)
    # The next one is drawn afresh, at least 12 hours ahead.
    node.rpc.setmocktime(start + 37 * HOUR + 60)
    node.rpc.mockscheduler(60)
    node.rpc.syncwithvalidationinterfacequeue()
    assert resubmissions() == 1
    node.stop()


@pytest.mark.parametrize("own_block", [False, True], ids=["catching-up", "own-block-first"])
def test_a_payment_refused_while_the_chain_is_behind_returns_to_the_mempool_once_the_node_has_caught_up(
    cluster, tmp_path, own_block
):
    """It used to wait for the next load or the periodic resubmission, 12 to 36 hours on, with its coins locked. A
    block that the node behind mines alone is a tip update at which it knows of nothing better, and still refuses the
    payment: it is offered at the later tip updates too, until the node takes it."""
    # The wallet's payments reach no mempool on the node where they are made.
    ahead = cluster.start_node("-walletbroadcast=0")
    behind = cluster.start_node()
    payer = ahead.create_wallet("payer")
    ahead.mine(101)
    cluster.connect(behind, ahead)
    cluster.sync_blocks()
    behind.rpc.setnetworkactive(False)

    # The wallet's only mature coin is the coinbase of a block that the node behind does not have yet.
    ahead.rpc.generatetoaddress(101, payer.getnewaddress())
    payment = payer.sendtoaddress(payer.getnewaddress(), 10, fee_rate=5)
    payer.backupwallet(str(tmp_path / "payer.bak"))

    # A wallet ahead of its node is no damaged one: the blocks of its records are still to come.
    with behind.expect_log(f"Submitting wtx {payment} to mempool and for broadcast to peers"):
        assert behind.rpc.restorewallet("payer", str(tmp_path / "payer.bak")) == {"name": "payer"}
    assert behind.rpc.getrawmempool() == []
    if own_block:
        with behind.expect_log(f"Submitting wtx {payment} to mempool and for broadcast to peers"):
            behind.mine(1)
        behind.rpc.syncwithvalidationinterfacequeue()
        assert behind.rpc.getrawmempool() == []

    # The node ahead's wallet kept the payment to itself; once the nodes meet, the payment comes to it by relay alone.
    assert ahead.rpc.getrawmempool() == []
    behind.rpc.setnetworkactive(True)
    cluster.connect(behind, ahead)
    cluster.sync_blocks()
    wait_until(lambda: behind.rpc.getrawmempool() == [payment], "the payment in the mempool of the node that caught up")
    assert behind.wallet("payer").gettransaction(payment)["confirmations"] == 0
    wait_until(lambda: ahead.rpc.getrawmempool() == [payment], "the payment relayed by the node that caught up")
    assert f"Submitting wtx {payment}" not in ahead.log()


def test_a_payment_that_a_reorganisation_took_out_of_the_mempool_returns_once_it_is_final_again(cluster):
    node = cluster.start_node("-fallbackfee=0.0001")
    payer = node.create_wallet("payer")
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    tip = node.rpc.getblockcount()
    # Final only in a block above the tip: once the tip falls two blocks, the mempool has to let it go.
    txid = payer.send({payer.getnewaddress(): 1}, options={"locktime": tip})["txid"]
    assert txid in node.rpc.getrawmempool()

    top = node.rpc.getbestblockhash()
    below = node.rpc.getblockhash(tip - 1)
    with node.expect_log(f"txid={txid}"):
        node.rpc.invalidateblock(below)
    node.rpc.syncwithvalidationinterfacequeue()
    assert txid not in node.rpc.getrawmempool()
    assert payer.gettransaction(txid)["confirmations"] == 0

    # The chain comes back: the payment is final again, and the wallet offers it at once, not half a day later.
    node.rpc.reconsiderblock(below)
    assert node.rpc.getbestblockhash() == top
    node.rpc.syncwithvalidationinterfacequeue()
    assert txid in node.rpc.getrawmempool()


def test_a_payment_that_a_block_conflicted_returns_to_the_mempool_once_that_block_is_invalidated(cluster):
    node = cluster.start_node("-fallbackfee=0.0001")
    payer = node.create_wallet("payer")
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    coin = payer.listunspent()[0]
    outpoint = {"txid": coin["txid"], "vout": coin["vout"]}
    payee = node.create_wallet("payee").getnewaddress()
    payment = payer.send([{payee: 1}], options={"inputs": [outpoint], "add_inputs": False})["txid"]
    assert node.rpc.getrawmempool() == [payment]

    # Another spend of the same coin, of a version that the mempool does not take, so that it stays out of the
    # mempool once its block is gone.
    unsigned = node.rpc.createrawtransaction([outpoint], [{payee: coin["amount"] - Decimal("0.001")}])
    assert unsigned.startswith("02000000")
    rival = payer.signrawtransactionwithwallet("04000000" + unsigned[8:])["hex"]
    rival_block = node.rpc.generateblock(payee, [rival])["hash"]
    node.rpc.syncwithvalidationinterfacequeue()
    assert payer.gettransaction(payment)["confirmations"] == -1

    node.rpc.invalidateblock(rival_block)
    node.rpc.syncwithvalidationinterfacequeue()
    assert node.rpc.getrawmempool() == []
    signed = payer.gettransaction(payment)["hex"]
    assert node.rpc.testmempoolaccept([signed])[0]["allowed"]

    # At the next tip update the wallet offers it again, as it would at its next load.
    node.rpc.generateblock(payee, [])
    node.rpc.syncwithvalidationinterfacequeue()
    assert node.rpc.getrawmempool() == [payment]
    assert payer.gettransaction(payment)["confirmations"] == 0


def start_payer_and_peer(cluster):
    """A node with a funded wallet, and a peer of it that holds the same chain."""
    payer_node = cluster.start_node()
    other = cluster.start_node()
    payer = payer_node.create_wallet("payer")
    payer_node.rpc.generatetoaddress(101, payer.getnewaddress())
    cluster.connect(other, payer_node)
    cluster.sync_blocks()
    return payer_node, other, payer


def test_a_payment_that_a_reorganisation_puts_back_into_its_nodes_mempool_reaches_the_peers(cluster):
    """The node puts the transactions of a block that leaves its chain back into its mempool and tells no peer; the
    wallet's payment among them waited there alone, until the periodic resubmission half a day or more later."""
    payer_node, other, payer = start_payer_and_peer(cluster)

    # Only the payer's node hears of the payment, and mines it into a block that a longer branch replaces.
    other.rpc.setnetworkactive(False)
    txid = payer.sendtoaddress(payer.getnewaddress(), 1, fee_rate=5)
    payer_node.rpc.generateblock(payer.getnewaddress(), [txid])
    other.mine(2)
    other.rpc.setnetworkactive(True)
    cluster.connect(other, payer_node)
    cluster.sync_blocks()
    assert payer_node.rpc.getrawmempool() == [txid]

    wait_until(lambda: txid in other.rpc.getrawmempool(), "the payment in the other node's mempool")


def test_the_periodic_resubmission_of_a_payment_that_a_peer_took_announces_it_once_and_leaves_it_taken(cluster):
    """Only a payment that a block's leaving the chain put back goes on being announced until a peer asks for it; one
    that a peer fetched already is announced once more by the periodic resubmission, and stays known as sent."""
    payer_node, other, payer = start_payer_and_peer(cluster)

    txid = payer.sendtoaddress(payer.getnewaddress(), 1, fee_rate=5)
    wait_until(lambda: txid in other.rpc.getrawmempool(), "the payment in the other node's mempool")
    wait_until(lambda: not payer_node.rpc.getmempoolentry(txid)["unbroadcast"], "the peer's request for the payment")

    # A block that leaves the payment out counts as a tip update well after it was received.
    start = int(time.time())
    payer_node.rpc.setmocktime(start + 400)
    payer_node.rpc.generateblock(payer.getnewaddress(), [])
    assert txid in payer_node.rpc.getrawmempool()

    payer_node.rpc.setmocktime(start + 11 * HOUR)
    payer_node.rpc.mockscheduler(60)
    with payer_node.expect_log("ResubmitWalletTransactions: resubmit 1 unconfirmed transactions"):
        payer_node.rpc.setmocktime(start + 37 * HOUR)
        payer_node.rpc.mockscheduler(60)
    payer_node.rpc.syncwithvalidationinterfacequeue()
    assert payer_node.rpc.getmempoolentry(txid)["unbroadcast"] is False
    assert payer_node.rpc.getmempoolinfo()["unbroadcastcount"] == 0
