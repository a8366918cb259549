"""The wallet's history since a block, across a reorganisation, and the commands that rescan and give up."""

import threading
from decimal import Decimal

from harness.rpc import RpcError, rpc_error
from wallet_pair import pair  # noqa: F401

FEE_RATE = 2


def send(wallet, address, amount):
    return wallet.sendtoaddress(address, amount, None, None, False, None, None, None, None, FEE_RATE)


def test_listsinceblock_reports_what_a_reorganisation_removed(pair):
    cluster, first, second, payer, payee = pair
    start = first.rpc.getbestblockhash()
    assert payer.listsinceblock(start)["transactions"] == []
    assert payer.listsinceblock()["lastblock"] == start

    cluster.disconnect(first, second)
    txid = send(payer, payer.getnewaddress("self"), 3)
    stale = first.mine(1)[0]
    since = payer.listsinceblock(start, 1)
    assert {entry["txid"] for entry in since["transactions"]} >= {txid}
    assert since["removed"] == [] and since["lastblock"] == stale
    assert payer.listsinceblock(start, 2)["lastblock"] == start
    assert [entry["category"] for entry in payer.listsinceblock(start, 1, False, True, False, "self")[
        "transactions"]] == ["receive"]

    second.mine(2)
    cluster.connect(first, second)
    cluster.sync_blocks()
    after = payer.listsinceblock(stale)
    removed = [entry for entry in after["removed"] if entry["txid"] == txid]
    assert {entry["category"] for entry in removed} == {"send", "receive"}
    assert after["lastblock"] == first.rpc.getbestblockhash()
    assert "removed" not in payer.listsinceblock(stale, 1, False, False)
    with rpc_error(-5, "Block not found"):
        payer.listsinceblock("00" * 32)
    with rpc_error(-8, "Invalid parameter"):
        payer.listsinceblock(start, 0)
    with rpc_error(-11, "Invalid label name"):
        payer.listsinceblock(start, 1, False, True, False, "*")


def test_an_abandoned_payment_frees_its_coins(cluster):
    node = cluster.start_node("-walletbroadcast=0")
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    txid = send(wallet, wallet.getnewaddress(), 1)
    assert node.rpc.getrawmempool() == []
    # The coin it spends still counts as the wallet's, but not as spendable.
    assert wallet.getbalances()["mine"]["nonmempool"] == -50 and wallet.getbalance() == 0
    assert wallet.abandontransaction(txid) is None
    assert wallet.gettransaction(txid)["details"][0]["abandoned"] is True
    assert wallet.getbalance() == Decimal(50)
    with rpc_error(-5, "Invalid or non-wallet transaction id"):
        wallet.abandontransaction("00" * 32)

    confirmed = wallet.listunspent()[0]["txid"]
    with rpc_error(-5, "Transaction not eligible for abandonment"):
        wallet.abandontransaction(confirmed)


def test_a_rescan_covers_the_heights_asked_for(cluster):
    node = cluster.start_node()
    wallet = node.create_wallet("w")
    address = wallet.getnewaddress()
    node.rpc.generatetoaddress(3, address)
    copy = node.create_wallet("copy", blank=True, disable_private_keys=True)
    assert all(result["success"] for result in copy.importdescriptors(
        [{"desc": node.rpc.getdescriptorinfo(f"addr({address})")["descriptor"], "timestamp": "now"}]))

    assert copy.rescanblockchain(1) == {"start_height": 1, "stop_height": 3}
    assert [entry["category"] for entry in copy.listtransactions()] == ["immature"] * 3
    assert copy.rescanblockchain(0, 1) == {"start_height": 0, "stop_height": 1}
    for args, message in (((4,), "Invalid start_height"), ((0, 4), "Invalid stop_height"),
                          ((2, 1), "stop_height must be greater than start_height")):
        with rpc_error(-8, message):
            copy.rescanblockchain(*args)
    assert copy.abortrescan() is False


def test_abortrescan_stops_a_running_rescan(cluster):
    node = cluster.start_node()
    wallet = node.create_wallet("w")
    address = wallet.getnewaddress()
    for _ in range(5):
        node.rpc.generatetoaddress(400, address)

    outcome = {}

    def rescan():
        try:
            outcome["result"] = wallet.rescanblockchain()
        except RpcError as error:
            outcome["error"] = error

    # The scan is short, so the abort may come too late; a few tries make it land.
    for _ in range(5):
        outcome.clear()
        scanner = threading.Thread(target=rescan)
        scanner.start()
        aborted = False
        while scanner.is_alive() and not aborted:
            aborted = wallet.abortrescan()
        scanner.join()
        if aborted:
            break
    assert aborted
    assert (outcome["error"].code, outcome["error"].message) == (-1, "Rescan aborted.")
    assert wallet.getwalletinfo()["scanning"] is False
    assert wallet.rescanblockchain(1990)["stop_height"] == 2000
