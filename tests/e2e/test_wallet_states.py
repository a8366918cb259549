"""What becomes of a wallet's payment that a longer branch conflicts, or that the user gives up."""

from decimal import Decimal

from harness.rpc import rpc_error
from harness.wallet import copy_descriptors

SUBSIDY = Decimal(50)


def test_a_conflicted_payment_is_confirmed_again_when_its_branch_returns(cluster):
    first, second = cluster.start_node(), cluster.start_node()
    cluster.connect(first, second)
    original = first.create_wallet("original")
    first.rpc.generatetoaddress(101, original.getnewaddress())
    cluster.sync_blocks()

    # The same keys on the second node spend the same mature coin another way while the nodes are apart.
    copy = second.create_wallet("copy", blank=True)
    copy_descriptors(original, copy)
    cluster.disconnect(first, second)

    payment = original.sendtoaddress(original.getnewaddress(), 10, fee_rate=5)
    own_branch = first.mine()
    rival = copy.sendtoaddress(copy.getnewaddress(), 20, fee_rate=5)
    second.mine(2)
    assert original.gettransaction(payment)["confirmations"] == 1

    cluster.connect(first, second)
    cluster.sync_blocks()
    conflicted = original.gettransaction(payment)
    assert conflicted["confirmations"] == -2
    assert conflicted["walletconflicts"] == [rival]
    assert original.gettransaction(rival)["confirmations"] == 2
    assert original.getbalances()["mine"]["trusted"] == copy.getbalances()["mine"]["trusted"]

    # Throwing the rival branch out brings the first one back, and with it the payment.
    rival_block = second.rpc.getblockhash(102)
    first.rpc.invalidateblock(rival_block)
    assert first.rpc.getbestblockhash() == own_branch[0]
    first.rpc.syncwithvalidationinterfacequeue()
    assert original.gettransaction(payment)["confirmations"] == 1
    assert original.gettransaction(rival)["confirmations"] == -1


def test_abandoning_a_payment_that_reached_nobody_frees_its_coin(cluster):
    node = cluster.start_node("-walletbroadcast=0")
    payer = node.create_wallet("payer", load_on_startup=True)
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    coinbase = payer.listtransactions("*", 1000)[0]["txid"]
    stuck = payer.sendtoaddress(payer.getnewaddress(), 10, fee_rate=5)
    assert node.rpc.getrawmempool() == []
    # Its coin counts as spent, only by a payment outside the mempool.
    assert payer.getbalance() == 0
    assert payer.getbalances()["mine"]["nonmempool"] == -SUBSIDY

    with rpc_error(-5, "Transaction not eligible for abandonment"):
        payer.abandontransaction(coinbase)
    payer.abandontransaction(stuck)
    assert all(detail["abandoned"] for detail in payer.gettransaction(stuck)["details"])
    assert payer.getbalance() == SUBSIDY
    assert payer.getbalances()["mine"]["nonmempool"] == 0
    # Giving it up twice changes nothing.
    payer.abandontransaction(stuck)

    # Once the wallet broadcasts, the coin pays for something else, and what was given up stays behind.
    node.restart("-walletbroadcast=1")
    payer = node.wallet("payer")
    again = payer.sendtoaddress(payer.getnewaddress(), 10, fee_rate=5)
    assert node.rpc.getrawmempool() == [again]
    assert all(detail["abandoned"] for detail in payer.gettransaction(stuck)["details"])
