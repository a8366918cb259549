"""A wallet's unconfirmed transactions go back to the mempool at start-up and are submitted again 12 to 36 hours
later, but only once a newer block has been seen."""

import time

HOUR = 3600


def test_an_unconfirmed_payment_returns_after_a_restart_and_is_resubmitted_later(cluster):
    node = cluster.start_node()
    payer = node.create_wallet("payer", load_on_startup=True)
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    txid = payer.sendtoaddress(payer.getnewaddress(), 1, fee_rate=5)
    assert txid in node.rpc.getrawmempool()

    # Without the mempool's file the node starts with an empty pool, and the wallet fills it again.
    with node.expect_log(f"Submitting wtx {txid} to mempool without broadcast"):
        node.restart("-persistmempool=0")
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
