"""The wallet's unspent outputs, and the outputs kept out of coin selection."""

from decimal import Decimal

import pytest

from harness.rpc import rpc_error


def test_listunspent_lists_and_filters_the_coins(node):
    wallet = node.create_wallet("w")
    labelled, plain = wallet.getnewaddress("rent"), wallet.getnewaddress()
    node.rpc.generatetoaddress(1, labelled)
    node.rpc.generatetoaddress(100, plain)

    mature = wallet.listunspent()
    assert len(mature) == 1
    coin = mature[0]
    assert (coin["address"], coin["label"], coin["amount"], coin["confirmations"]) == (labelled, "rent", 50, 101)
    assert coin["spendable"] is True and coin["solvable"] is True and coin["safe"] is True
    assert coin["desc"].startswith("wpkh(") and coin["parent_descs"] and "reused" not in coin
    assert list(coin)[:4] == ["txid", "vout", "address", "label"]

    assert len(wallet.listunspent(0, 9999999, [], True, {"include_immature_coinbase": True})) == 101
    assert wallet.listunspent(1, 100) == []
    assert wallet.listunspent(1, 9999999, [plain]) == []
    assert wallet.listunspent(1, 9999999, [labelled]) == mature
    assert wallet.listunspent(query_options={"minimumAmount": 51}) == []
    with rpc_error(-8, "Invalid parameter, duplicated address: " + plain):
        wallet.listunspent(1, 9999999, [plain, plain])
    with rpc_error(-5, "Invalid Quorvane address: nowhere"):
        wallet.listunspent(1, 9999999, ["nowhere"])
    with rpc_error(-3, "Unexpected key minimum"):
        wallet.listunspent(1, 9999999, [], True, {"minimum": 1})


def test_locked_coins_stay_locked_as_asked(cluster):
    node = cluster.start_node()
    wallet = node.create_wallet("w", load_on_startup=True)
    node.rpc.generatetoaddress(103, wallet.getnewaddress())
    first, second, third = ({"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent())

    assert wallet.lockunspent(False, [first]) is True
    with rpc_error(-8, "Invalid parameter, output already locked"):
        wallet.lockunspent(False, [first])
    # Locking a memory lock again persistently makes it a stored one.
    assert wallet.lockunspent(False, [first], True) is True
    assert wallet.lockunspent(False, [second], True) is True
    assert wallet.lockunspent(False, [third]) is True
    assert len(wallet.listlockunspent()) == 3
    assert len(wallet.listunspent()) == 0

    for bad, code, message in (
        ({"txid": "00" * 32, "vout": 0}, -8, "Invalid parameter, unknown transaction"),
        ({"txid": first["txid"], "vout": 9}, -8, "Invalid parameter, vout index out of bounds"),
        ({"txid": first["txid"], "vout": -1}, -8, "Invalid parameter, vout cannot be negative"),
        ({"txid": first["txid"]}, -3, "Missing vout"),
        ({"txid": "zz", "vout": 0}, -8, "txid must be of length 64"),
    ):
        with rpc_error(code, message):
            wallet.lockunspent(True, [bad])
    # A list with one bad entry changes nothing.
    with rpc_error(-8, "expected locked output"):
        wallet.lockunspent(True, [first, {"txid": first["txid"], "vout": 1}])
    assert len(wallet.listlockunspent()) == 3
    # A memory lock made persistent and then unlocked leaves no record that would bring it back after the restart.
    assert wallet.lockunspent(False, [third], True) is True
    assert wallet.lockunspent(True, [third]) is True

    node.restart()
    assert sorted(map(str, node.wallet("w").listlockunspent())) == sorted(map(str, [first, second]))
    wallet = node.wallet("w")
    assert wallet.lockunspent(True, [second]) is True
    assert wallet.listlockunspent() == [first]
    assert wallet.lockunspent(True) is True
    assert wallet.listlockunspent() == [] and wallet.lockunspent(False) is True
    assert len(wallet.listunspent()) == 3 and wallet.getbalance() == Decimal(150)


def test_received_amounts_by_address_and_label(node):
    wallet = node.create_wallet("w")
    mined, rent, spare = wallet.getnewaddress("mining"), wallet.getnewaddress("rent"), wallet.getnewaddress("rent")
    node.rpc.generatetoaddress(101, mined)
    payment = wallet.sendtoaddress(rent, 2, None, None, False, None, None, None, None, 2)

    assert wallet.getreceivedbyaddress(rent) == 0 and wallet.getreceivedbyaddress(rent, 0) == 2
    assert wallet.getreceivedbyaddress(mined) == 50
    assert wallet.getreceivedbyaddress(mined, 1, True) == 101 * 50
    assert wallet.getreceivedbylabel("rent", 0) == 2
    with rpc_error(-4, "Label not found in wallet"):
        wallet.getreceivedbylabel("food")
    with rpc_error(-11, "Invalid label name"):
        wallet.getreceivedbylabel("*")
    with rpc_error(-5, "Invalid Quorvane address"):
        wallet.getreceivedbyaddress("nowhere")
    with rpc_error(-4, "Address not found in wallet"):
        wallet.getreceivedbyaddress(node.create_wallet("other").getnewaddress())

    node.mine(1)
    by_address = {entry["address"]: entry for entry in wallet.listreceivedbyaddress()}
    assert by_address[rent] == {"address": rent, "amount": 2, "confirmations": 1, "label": "rent",
                                "txids": [payment]}
    assert by_address[mined]["amount"] == 2 * 50 and spare not in by_address
    assert wallet.listreceivedbyaddress(1, True, False, spare) == [
        {"address": spare, "amount": 0, "confirmations": 0, "label": "rent", "txids": []}]
    with rpc_error(-4, "address_filter parameter was invalid"):
        wallet.listreceivedbyaddress(1, False, False, "nowhere")
    assert wallet.listreceivedbylabel() == [{"amount": 100, "confirmations": 101, "label": "mining"},
                                            {"amount": 2, "confirmations": 1, "label": "rent"}]



def pay_from_unconfirmed(wallet, method, include_unsafe, address, amount):
    """Makes the payment with `method` at 1 zeqn/vB, and returns its txid."""
    outputs = [{address: amount}]
    if method == "sendtoaddress":
        return wallet.sendtoaddress(address=address, amount=amount, fee_rate=1)
    if method == "send":
        sent = wallet.send(outputs=outputs, fee_rate=1, options={"include_unsafe": include_unsafe})
        assert sent["complete"] is True
        return sent["txid"]
    raw = wallet.createrawtransaction([], outputs)
    funded = wallet.fundrawtransaction(raw, {"include_unsafe": include_unsafe, "fee_rate": 1})
    signed = wallet.signrawtransactionwithwallet(funded["hex"])
    assert signed["complete"] is True
    return wallet.sendrawtransaction(signed["hex"])


# Under chains of eight two rungs of the selection's ladder ask the same of a coin. The wallet's only coins are its
# own unconfirmed change and an unconfirmed coin that another wallet paid it; the amount is just inside the change,
# or more than the change and less than twice it, so that only the change counted twice would cover it alone.
@pytest.mark.parametrize("method, include_unsafe, needs_foreign", [
    ("sendtoaddress", False, False),
    ("send", False, False),
    ("fundrawtransaction", False, False),
    ("send", True, True),
    ("fundrawtransaction", True, True),
])
def test_each_unconfirmed_coin_is_offered_once_under_short_chain_limits(cluster, method, include_unsafe,
                                                                        needs_foreign):
    node = cluster.start_node("-limitancestorcount=8", "-limitdescendantcount=8")
    other = node.create_wallet("other")
    node.rpc.generatetoaddress(103, other.getnewaddress())
    elsewhere = node.create_wallet("elsewhere").getnewaddress()

    for attempt in range(3):
        wallet = node.create_wallet(f"payer{attempt}")
        other.sendtoaddress(address=wallet.getnewaddress(), amount=2, fee_rate=1)
        node.mine(1)
        spent = wallet.sendtoaddress(address=elsewhere, amount=Decimal("0.5"), fee_rate=1)
        foreign = other.sendtoaddress(address=wallet.getnewaddress(), amount=1, fee_rate=1)
        cluster.sync_mempools(node)
        coins = {coin["txid"]: coin for coin in wallet.listunspent(0)}
        assert set(coins) == {spent, foreign}, attempt
        change = coins[spent]
        assert change["safe"] is True and coins[foreign]["safe"] is False, attempt

        amount = change["amount"] + Decimal("0.5") if needs_foreign else change["amount"] - Decimal("0.0002")
        txid = pay_from_unconfirmed(wallet, method, include_unsafe, elsewhere, amount)
        inputs = {vin["txid"] for vin in node.rpc.getrawtransaction(txid, True)["vin"]}
        assert inputs == ({spent, foreign} if needs_foreign else {spent}), attempt
        assert node.rpc.getmempoolentry(txid)["ancestorcount"] == (3 if needs_foreign else 2), attempt
        node.mine(1)
