"""A wallet that mines coins, pays another node's wallet, and shows what it did."""

from decimal import Decimal

import pytest

from harness.address import witness_address
from harness.rpc import rpc_error
from harness.transaction import Transaction, estimated_vsize
from harness.wait import wait_until
from wallet_pair import pair  # noqa: F401

COIN = Decimal("0.00000001")
SUBSIDY = Decimal(50)
# The keys of each kind that a wallet derives ahead by default.
KEY_POOL = 1000


def mine_and_sync(cluster, node, count=1):
    node.mine(count)
    cluster.sync_blocks()


def test_coinbases_mature_and_payments_reach_the_other_wallet(pair):
    cluster, first, second, payer, payee = pair
    balances = payer.getbalances()
    assert balances["mine"] == {"trusted": SUBSIDY, "untrusted_pending": 0, "immature": 100 * SUBSIDY,
                                "nonmempool": 0}
    assert balances["lastprocessedblock"] == {"hash": first.rpc.getbestblockhash(), "height": 101}
    assert payer.getbalance() == SUBSIDY == payer.getbalance("*", 1)
    with rpc_error(-32, "dummy first argument must be excluded or set to \"*\"."):
        payer.getbalance("")
    with rpc_error(-4, "avoid reuse"):
        payer.getbalance("*", 0, False, True)

    history = payer.listtransactions("*", 1000)
    assert [entry["category"] for entry in history] == ["generate"] + ["immature"] * 100
    assert history[0]["confirmations"] == 101 and history[0]["generated"] is True
    assert history[0]["parent_descs"] and history[0]["alternate_wtxids"] == []

    to_payee = payee.getnewaddress()
    txid = payer.sendtoaddress(to_payee, 10, "rent", "landlord", False, None, None, None, None, 5)
    cluster.sync_mempools()
    assert payee.getbalances()["mine"]["untrusted_pending"] == 10

    sent = payer.gettransaction(txid)
    assert sent["amount"] == -10 and sent["comment"] == "rent" and sent["to"] == "landlord"
    assert sent["confirmations"] == 0 and sent["trusted"] is True
    # The fee was set before the signing, for the size that the wallet counts for a signature.
    paid = Transaction.from_hex(first.rpc.getrawtransaction(txid))
    assert first.rpc.getmempoolentry(txid)["vsize"] == paid.vsize
    assert sent["fee"] == -estimated_vsize(paid) * 5 * COIN
    assert [(d["category"], d["amount"]) for d in sent["details"]] == [("send", -10)]
    assert payer.getbalance() == SUBSIDY - 10 + sent["fee"]

    # The second payment pays its fee out of the amounts, and the payee gets less than was named.
    first_share, second_share = payee.getnewaddress(), payee.getnewaddress()
    verbose = payer.sendmany("", {first_share: 2, second_share: 3}, None, "split", [second_share], None, None, None,
                             2, True)
    assert list(verbose) == ["txid", "fee_reason"] and verbose["fee_reason"] == "User Specified Fee"
    split = payer.gettransaction(verbose["txid"], False, True)
    assert split["fee"] < 0 and split["amount"] == -5 - split["fee"]
    outputs = {out["scriptPubKey"].get("address"): out["value"] for out in split["decoded"]["vout"]}
    assert outputs[first_share] == 2 and outputs[second_share] == 3 + split["fee"]

    cluster.sync_mempools()
    mine_and_sync(cluster, first)
    assert payee.getbalance() == 15 + split["fee"]
    assert payee.getbalances()["mine"]["trusted"] == 15 + split["fee"]
    assert payer.gettransaction(txid)["confirmations"] == 1
    received = payee.listtransactions()
    assert {entry["address"] for entry in received} == {to_payee, first_share, second_share}
    assert all(entry["category"] == "receive" and entry["blockheight"] == 102 for entry in received)


def test_refused_payments_send_nothing(pair):
    cluster, first, second, payer, payee = pair
    address = payee.getnewaddress()
    with rpc_error(-6, "Insufficient funds"):
        payer.sendtoaddress(address, 51, None, None, False, None, None, None, None, 2)
    with rpc_error(-8, "Cannot specify both conf_target and fee_rate"):
        payer.sendtoaddress(address, 1, "", "", False, None, 6, None, None, 5)
    with rpc_error(-8, "Cannot specify both estimate_mode and fee_rate"):
        payer.sendtoaddress(address, 1, "", "", False, None, None, "economical", None, 5)
    with rpc_error(-8, "Invalid estimate_mode parameter"):
        payer.sendtoaddress(address, 1, "", "", False, None, None, "fast")
    with rpc_error(-8, "Dummy value must be set to \"\""):
        payer.sendmany("x", {address: 1})
    with rpc_error(-8, "duplicated position: 0"):
        payer.sendmany("", {address: 1}, None, None, [0, 0])
    with rpc_error(-8, "position too large: 1"):
        payer.sendmany("", {address: 1}, None, None, [1])
    with rpc_error(-8, "destination nowhere not found in tx outputs"):
        payer.sendmany("", {address: 1}, None, None, ["nowhere"])
    with rpc_error(-5, "Invalid or non-wallet transaction id"):
        payer.gettransaction("00" * 32)
    payer.encryptwallet("secret")
    with rpc_error(-13, "walletpassphrase"):
        payer.sendtoaddress(address, 1, None, None, False, None, None, None, None, 2)
    with rpc_error(-13, "walletpassphrase"):
        payer.sendmany("", {address: 1}, None, None, None, None, None, None, 2)
    assert first.rpc.getrawmempool() == []
    assert payer.listtransactions("*", 1)[0]["category"] == "immature"


def test_listtransactions_pages_from_the_newest(pair):
    cluster, first, second, payer, payee = pair
    everything = payer.listtransactions("*", 1000)
    assert len(everything) == 101
    assert payer.listtransactions() == everything[-10:]
    assert payer.listtransactions("*", 20, 30) == everything[-50:-30]
    assert payer.listtransactions("*", 0) == [] == payer.listtransactions("*", 5, 500)
    # A count and a skip at the top of their range add up without overflowing.
    assert payer.listtransactions("*", 2**31 - 1, 2**31 - 1) == []
    with rpc_error(-8, "Negative count"):
        payer.listtransactions("*", -1)
    with rpc_error(-8, "Negative from"):
        payer.listtransactions("*", 1, -1)
    with rpc_error(-8, "Label argument must be a valid label name"):
        payer.listtransactions("")

    labelled = payer.getnewaddress("savings")
    payer.sendtoaddress(labelled, 1, None, None, False, None, None, None, None, 2)
    only = payer.listtransactions("savings")
    assert [(entry["category"], entry["label"], entry["address"]) for entry in only] == [
        ("receive", "savings", labelled)]
    newest = payer.listtransactions("*", 2)
    assert [entry["category"] for entry in newest] == ["receive", "send"]


def test_bumpfee_replaces_and_psbtbumpfee_changes_nothing(pair):
    cluster, first, second, payer, payee = pair
    address = payee.getnewaddress()
    original = payer.sendtoaddress(address, 1, None, None, False, True, None, None, None, 2)
    cluster.sync_mempools()

    proposal = payer.psbtbumpfee(original, {"fee_rate": 10})
    assert list(proposal) == ["psbt", "origfee", "fee", "errors"] and proposal["fee"] > proposal["origfee"]
    assert first.rpc.getrawmempool() == [original]
    assert "replaced_by_txid" not in payer.gettransaction(original)

    with rpc_error(-8, "Cannot specify both conf_target and fee_rate"):
        payer.bumpfee(original, {"fee_rate": 10, "conf_target": 2})
    with rpc_error(-8, "output argument cannot be an empty array"):
        payer.bumpfee(original, {"outputs": []})
    with rpc_error(-8, "The PSBT version can only be 2 or 0"):
        payer.psbtbumpfee(original, {"psbt_version": 1})
    with rpc_error(-5, "Invalid or non-wallet transaction id"):
        payer.bumpfee("00" * 32)

    bumped = payer.bumpfee(original, {"fee_rate": 10})
    assert list(bumped) == ["txid", "origfee", "fee", "errors"] and bumped["errors"] == []
    assert bumped["fee"] == proposal["fee"]
    cluster.sync_mempools()
    assert first.rpc.getrawmempool() == [bumped["txid"]] == second.rpc.getrawmempool()
    assert payer.gettransaction(original)["replaced_by_txid"] == bumped["txid"]
    assert payer.gettransaction(bumped["txid"])["replaces_txid"] == original
    assert payer.gettransaction(bumped["txid"])["fee"] == -bumped["fee"]
    watcher = first.create_wallet("keyless", disable_private_keys=True)
    with rpc_error(-4, "Use psbtbumpfee instead"):
        watcher.bumpfee(original)


def test_an_encrypted_wallet_bumps_only_while_unlocked_and_then_locks_again(pair):
    cluster, first, second, payer, payee = pair
    original = payer.sendtoaddress(payee.getnewaddress(), 1, None, None, False, True, None, None, None, 2)
    payer.encryptwallet("secret")
    with rpc_error(-13, "walletpassphrase"):
        payer.bumpfee(original, {"fee_rate": 10})

    # Unlocked, the wallet signs and sends the bump, and then locks on time.
    payer.walletpassphrase("secret", 2)
    bumped = payer.bumpfee(original, {"fee_rate": 10})["txid"]
    assert payer.gettransaction(original)["replaced_by_txid"] == bumped
    assert first.rpc.getrawmempool() == [bumped]
    wait_until(lambda: payer.getwalletinfo()["unlocked_until"] == 0, "the wallet to lock itself")
    with rpc_error(-13, "walletpassphrase"):
        payer.bumpfee(bumped, {"fee_rate": 20})


def test_sendall_splits_everything_and_send_max_leaves_uneconomic_coins(pair):
    cluster, first, second, payer, payee = pair
    tiny_txid = payer.sendtoaddress(payer.getnewaddress(), Decimal("0.000005"), None, None, False, None, None, None,
                                    None, 2)
    mine_and_sync(cluster, first)
    tiny = next({"txid": coin["txid"], "vout": coin["vout"]} for coin in payer.listunspent()
                if coin["amount"] == Decimal("0.000005"))
    assert tiny["txid"] == tiny_txid

    with rpc_error(-8, "Must provide at least one address without a specified amount"):
        payer.sendall([{payee.getnewaddress(): 1}])
    with rpc_error(-8, "Cannot combine send_max with specific inputs."):
        payer.sendall([payee.getnewaddress()], options={"inputs": [tiny], "send_max": True, "fee_rate": 2})
    with rpc_error(-8, "can only be spent once"):
        payer.sendall([payee.getnewaddress()], options={"inputs": [tiny, tiny], "fee_rate": 2})

    # The second recipient is written in capitals, which names the same destination.
    shares = [payee.getnewaddress(), payee.getnewaddress()]
    result = payer.sendall([shares[0], shares[1].upper()], None, None, 10, {"send_max": True})
    assert result["complete"] is True
    decoded = payer.gettransaction(result["txid"], False, True)["decoded"]
    values = [out["value"] for out in decoded["vout"]]
    assert [out["scriptPubKey"]["address"] for out in decoded["vout"]] == shares
    assert values[0] - values[1] in (0, COIN) and values[1] > 49
    assert [coin["txid"] for coin in payer.listunspent(0)] == [tiny["txid"]]

    # Without send_max nothing is left, even the coin that costs more than it is worth.
    cluster.sync_mempools()
    mine_and_sync(cluster, first)
    everything = payer.sendall([payee.getnewaddress()], None, None, 2)
    assert everything["complete"] is True and payer.listunspent(0) == [] and payer.getbalance() == 0


def test_sendall_counts_the_parents_bump_against_the_fee_limit(cluster):
    node = cluster.start_node("-maxtxfee=0.0001")
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    # A cheap unconfirmed parent: a child at 50 zeqn/vB pays about 5500 zeqn itself and about 7000 to lift it.
    parent = wallet.sendtoaddress(wallet.getnewaddress(), 1, None, None, False, None, None, None, None, 1)
    coin = next({"txid": entry["txid"], "vout": entry["vout"]} for entry in wallet.listunspent(0)
                if entry["txid"] == parent and entry["amount"] == 1)
    with rpc_error(-4, "Fee exceeds maximum configured by user"):
        wallet.sendall([wallet.getnewaddress()], None, None, 50, {"inputs": [coin]})
    assert wallet.sendall([wallet.getnewaddress()], None, None, 20, {"inputs": [coin]})["complete"] is True


def test_sendall_leaves_coins_of_reused_addresses_when_the_wallet_avoids_reuse(cluster):
    node = cluster.start_node()
    wallet = node.create_wallet("w", avoid_reuse=True)
    reused = wallet.getnewaddress()
    node.rpc.generatetoaddress(101, reused)
    # Spending from the address marks it used; the coin that comes back to it then stays where it is.
    wallet.sendtoaddress(wallet.getnewaddress(), 10, None, None, False, None, None, None, None, 2)
    wallet.sendtoaddress(reused, 3, None, None, False, None, None, None, None, 2)
    node.mine(1)
    assert wallet.getbalances()["mine"]["used"] >= 3

    wallet.sendall([node.create_wallet("other").getnewaddress()], None, None, 2)
    left = wallet.listunspent(0)
    assert left and {coin["address"] for coin in left} == {reused}
    assert all(coin["reused"] for coin in left)


def test_sendall_holds_a_child_of_an_unconfirmed_version_3_parent_to_its_weight(cluster):
    node = cluster.start_node()
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(140, wallet.getnewaddress())
    parent = wallet.send({wallet.getnewaddress(): 1}, None, None, 2, {}, 3)["txid"]
    coins = [{"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent(0)]
    assert parent in {coin["txid"] for coin in coins} and len(coins) > 30
    # Thirty-odd inputs weigh far more than a child of an unconfirmed version-3 parent may.
    with rpc_error(-4, "Transaction too large."):
        wallet.sendall([wallet.getnewaddress()], None, None, 2, {"inputs": coins, "version": 3})
    assert node.rpc.getrawmempool() == [parent]


def raw_transaction(outputs, version=2):
    """A transaction without inputs, in the form without witness, paying each (value, script hex) pair."""
    def count(n):
        return bytes([n]) if n < 0xfd else b"\xfd" + n.to_bytes(2, "little")
    body = version.to_bytes(4, "little") + count(0) + count(len(outputs))
    for value, script in outputs:
        script = bytes.fromhex(script)
        body += value.to_bytes(8, "little") + count(len(script)) + script
    return (body + bytes(4)).hex()


def test_amounts_past_the_money_range_are_refused_and_the_node_stays_up(cluster):
    # The key pool covers every address below, so that each is the wallet's.
    node = cluster.start_node("-keypool=6300")
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    receiving = next(entry["desc"] for entry in wallet.listdescriptors()["descriptors"]
                     if entry["desc"].startswith("wpkh(") and not entry["internal"])
    # Each amount is the largest a single value may be; together they pass what 64 bits can count.
    addresses = node.rpc.deriveaddresses(receiving, [1, 6200])
    largest = 15_100_000
    every = {address: largest for address in addresses}
    with rpc_error(-6, "Insufficient funds"):
        wallet.sendmany("", every, None, None, None, None, None, None, 2)
    with rpc_error(-4, "Insufficient funds"):
        wallet.send(every, None, None, 2)
    with rpc_error(-4, "Insufficient funds"):
        wallet.walletcreatefundedpsbt([], every, 0, {"fee_rate": 2})

    original = wallet.sendtoaddress(addresses[0], 1, None, None, False, True, None, None, None, 2)
    # Outputs to addresses of the wallet that no one was given count as change, whose total goes to one output.
    with rpc_error(-4, "Unable to create transaction. Insufficient funds"):
        wallet.bumpfee(original, {"outputs": [{address: largest} for address in addresses[1:]], "fee_rate": 10})

    script = wallet.getaddressinfo(addresses[0])["scriptPubKey"]
    with rpc_error(-3, "Amount out of range"):
        wallet.fundrawtransaction(raw_transaction([(2**62, script), (2**62, script)]), {"fee_rate": 2}, False)
    with rpc_error(-3, "Amount out of range"):
        wallet.fundrawtransaction(raw_transaction([(largest * 10**8 + 1, script)]), {"fee_rate": 2}, False)
    funded = wallet.fundrawtransaction(raw_transaction([(10**8, script)]), {"fee_rate": 2}, False)
    assert funded["changepos"] in (0, 1)
    # Outputs of an unknown witness version are small enough for all of them to fit in one transaction.
    fixed = [{witness_address(bytes([0x52, 2]) + i.to_bytes(2, "big")): largest} for i in range(6200)]
    with rpc_error(-6, "Assigned more value to outputs than available funds."):
        wallet.sendall([addresses[0]] + fixed, None, None, 2)
    assert node.rpc.getrawmempool() == [original] and wallet.getbalances()["mine"]["trusted"] > 49


def test_a_version_3_child_of_a_named_unconfirmed_parent_is_held_to_its_weight(cluster):
    node = cluster.start_node()
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(140, wallet.getnewaddress())
    parent = wallet.send({wallet.getnewaddress(): 1}, None, None, 2, {}, 3)["txid"]
    named = next({"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent(0)
                 if coin["txid"] == parent and coin["amount"] == 1)
    balance = wallet.getbalances()["mine"]
    # Paying 1,800 takes some 37 inputs: far more than a child of an unconfirmed version-3 parent may weigh.
    options = {"inputs": [named], "add_inputs": True}
    with rpc_error(-4, "The inputs size exceeds the maximum weight."):
        wallet.send({wallet.getnewaddress(): 1800}, None, None, 2, options, 3)
    with rpc_error(-4, "The inputs size exceeds the maximum weight."):
        wallet.walletcreatefundedpsbt([named], {wallet.getnewaddress(): 1800}, 0, {"add_inputs": True, "fee_rate": 2},
                                      True, 3)
    confirmed = [{"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent(1)]
    with rpc_error(-4, "Transaction too large"):
        wallet.send({wallet.getnewaddress(): 1800}, None, None, 2, {"inputs": [named] + confirmed[:37]}, 3)
    assert node.rpc.getrawmempool() == [parent] and wallet.getbalances()["mine"] == balance
    # A small child still goes, with the named parent's output in it.
    child = wallet.send({wallet.getnewaddress(): 10}, None, None, 2, options, 3)
    assert child["complete"] is True and sorted(node.rpc.getrawmempool()) == sorted([parent, child["txid"]])


def test_named_inputs_that_cannot_be_spent_are_refused(cluster):
    node = cluster.start_node()
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    immature = next({"txid": coin["txid"], "vout": coin["vout"]}
                    for coin in wallet.listunspent(0, 9999999, [], True, {"include_immature_coinbase": True})
                    if coin["confirmations"] < 100)
    address = wallet.getnewaddress()
    with rpc_error(-8, "immature"):
        wallet.sendall([address], None, None, 2, {"inputs": [immature]})
    with rpc_error(-8, "immature"):
        wallet.send({address: 1}, None, None, 2, {"inputs": [immature], "add_inputs": False})
    with rpc_error(-8, "immature"):
        wallet.fundrawtransaction(node.rpc.createrawtransaction([immature], {address: 1}), {"fee_rate": 2})
    assert node.rpc.getrawmempool() == [] and wallet.getbalances()["mine"]["trusted"] == 50

    mature = next({"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent())
    payment = wallet.send({address: 1}, None, None, 2, {"inputs": [mature], "add_inputs": False})["txid"]
    # An input spent by a payment still in the mempool may be spent again: that replaces the payment.
    replacement = wallet.fundrawtransaction(node.rpc.createrawtransaction([mature], {address: 2}), {"fee_rate": 20})
    assert replacement["hex"]
    bumped = wallet.bumpfee(payment, {"fee_rate": 10})["txid"]
    node.mine(1)
    assert wallet.gettransaction(bumped)["confirmations"] == 1
    with rpc_error(-8, "already spent"):
        wallet.fundrawtransaction(node.rpc.createrawtransaction([mature], {address: 1}), {"fee_rate": 2})
    with rpc_error(-8, "already spent"):
        wallet.send({address: 1}, None, None, 2, {"inputs": [mature], "add_inputs": True})

    # The block holds the bump, so the outputs of the payment that it replaced will never exist.
    assert wallet.gettransaction(payment)["confirmations"] == -1
    outputs = node.rpc.decoderawtransaction(wallet.gettransaction(payment)["hex"])["vout"]
    gone = next({"txid": payment, "vout": output["n"]} for output in outputs if output["value"] == 1)
    with rpc_error(-8, "is from a transaction conflicted with a mined transaction"):
        wallet.send({address: Decimal("0.5")}, None, None, 2, {"inputs": [gone], "add_inputs": False})
    with rpc_error(-8, "is from a transaction conflicted with a mined transaction"):
        wallet.sendall([address], None, None, 2, {"inputs": [gone]})
    with rpc_error(-8, "is from a transaction conflicted with a mined transaction"):
        wallet.fundrawtransaction(node.rpc.createrawtransaction([gone], {address: Decimal("0.5")}), {"fee_rate": 2})
    assert node.rpc.getrawmempool() == []


def test_a_bump_that_the_wallet_cannot_size_is_refused(cluster):
    node = cluster.start_node()
    keys = node.create_wallet("keys")
    address = keys.getnewaddress()
    node.rpc.generatetoaddress(101, address)
    # This wallet watches the address but knows nothing of how its coins are signed for, so it cannot size a spend.
    watcher = node.create_wallet("watcher", disable_private_keys=True)
    descriptor = "addr(" + address + ")"
    descriptor += "#" + node.rpc.getdescriptorinfo(descriptor)["checksum"]
    assert watcher.importdescriptors([{"desc": descriptor, "timestamp": 0}])[0]["success"] is True
    original = keys.sendtoaddress(keys.getnewaddress(), 1, None, None, False, True, None, None, None, 2)
    wait_until(lambda: original in {entry["txid"] for entry in watcher.listtransactions()})

    with rpc_error(-4, "Unable to estimate the size of the replacement transaction"):
        watcher.psbtbumpfee(original, {"fee_rate": 10})
    assert node.rpc.getrawmempool() == [original]


def test_a_payment_of_the_whole_balance_is_refused_with_the_fee_that_it_needs(cluster):
    node = cluster.start_node()
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(1, wallet.getnewaddress())
    node.mine(100)
    payee = node.create_wallet("payee").getnewaddress()
    # At 2 zequin a virtual byte: the transaction without inputs is 42 vbytes (10 of framing, a 31-byte witness key
    # hash output and the witness marker), and the one witness key hash input weighs 165 + 106 units, 68 vbytes.
    needed = (42 + 68) * 2 * COIN
    assert needed == Decimal("0.00000220")
    for amount in (SUBSIDY, SUBSIDY - needed + COIN):
        with rpc_error(-6, f"The total exceeds your balance when the {needed.normalize():f} transaction fee is included."):
            wallet.sendtoaddress(payee, amount, fee_rate=2)
    txid = wallet.sendtoaddress(payee, SUBSIDY - needed, fee_rate=2)
    assert wallet.gettransaction(txid)["fee"] == -needed


def test_the_wait_for_mempools_waits_for_each_wallet_of_the_nodes(cluster):
    first, second = cluster.start_node(), cluster.start_node()
    cluster.connect(first, second)
    payer = first.create_wallet("payer")
    # A node tells its wallets of a transaction one after the other, in the order in which they were loaded.
    busy, payee = second.create_wallet("busy"), second.create_wallet("payee")
    first.rpc.generatetoaddress(101, payer.getnewaddress())
    cluster.sync_blocks()

    # A payment to the last address of the busy wallet's key pool has that wallet derive a whole pool of keys before
    # the node tells the payee of the same transaction.
    receiving = next(entry["desc"] for entry in busy.listdescriptors()["descriptors"]
                     if entry["desc"].startswith("wpkh(") and not entry["internal"])
    far = second.rpc.deriveaddresses(receiving, [KEY_POOL - 1, KEY_POOL - 1])[0]
    payer.sendmany("", {far: 1, payee.getnewaddress(): 2}, None, None, None, None, None, None, 2)
    cluster.sync_mempools()
    assert payee.getbalances()["mine"]["untrusted_pending"] == 2
    assert busy.getbalances()["mine"]["untrusted_pending"] == 1


@pytest.mark.parametrize("command", ["send", "sendall"])
def test_a_payment_that_the_node_refuses_leaves_its_coins_free_though_it_was_told_to_lock_them(cluster, command):
    """The node refuses a payment whose lock time lies ahead of its tip; the wallet gives the payment up, and the
    locks that the payment asked for its coins go with it, as its answer says."""
    node = cluster.start_node()
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    address = wallet.getnewaddress()
    options = {"lock_unspents": True, "locktime": node.rpc.getblockcount() + 10}
    with rpc_error(-4, "The wallet has given it up, and its coins may be spent again"):
        if command == "send":
            wallet.send({address: 1}, None, None, 2, options)
        else:
            wallet.sendall([address], None, None, 2, options)
    assert wallet.listlockunspent() == []
    assert node.rpc.getrawmempool() == []
    assert wallet.send({address: 1}, None, None, 2)["complete"]


@pytest.mark.parametrize("command", ["send", "sendall"])
@pytest.mark.parametrize("stored", [False, True], ids=["locked in memory", "locked in the file"])
def test_a_payment_that_the_node_refuses_leaves_a_lock_that_stood_before_it(cluster, command, stored):
    """The payment names a coin that the user locked, and the node refuses it for its lock time: storing the payment
    unlocked the coin, and giving it up locks the coin again as it was, in memory or in the file."""
    node = cluster.start_node()
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(102, wallet.getnewaddress())
    node.rpc.syncwithvalidationinterfacequeue()
    coins = [{"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent()]
    locked, free = coins[0], coins[1]
    assert wallet.lockunspent(False, [locked], stored)
    address = wallet.getnewaddress()
    options = {"lock_unspents": True, "locktime": node.rpc.getblockcount() + 10, "inputs": [locked, free]}
    with rpc_error(-4, "The wallet has given it up, and its coins may be spent again"):
        if command == "send":
            wallet.send({address: 1}, None, None, 2, options)
        else:
            wallet.sendall([address], None, None, 2, options)
    assert wallet.listlockunspent() == [locked]
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert wallet.listlockunspent() == ([locked] if stored else [])


def test_a_payment_that_the_node_refuses_keeps_its_change_address_handed_out(cluster):
    """The wallet stores the payment before the node refuses it for its lock time, and gives it up: the record pays
    its change address, which stays handed out, in memory and in the file, so that no later payment pays it again."""
    node = cluster.start_node()
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(102, wallet.getnewaddress())
    node.rpc.syncwithvalidationinterfacequeue()

    def next_change():
        return sorted((entry["desc"].split("(")[0], entry["next_index"])
                      for entry in wallet.listdescriptors()["descriptors"] if entry["internal"])

    before = next_change()
    with rpc_error(-4, "The wallet has given it up, and its coins may be spent again"):
        wallet.send({wallet.getnewaddress(): 1}, None, None, 2, {"locktime": node.rpc.getblockcount() + 10})
    [given_up] = {entry["txid"] for entry in wallet.listtransactions() if entry.get("abandoned")}
    paid = {output["scriptPubKey"]["address"]
            for output in wallet.gettransaction(given_up, False, True)["decoded"]["vout"]}
    handed_out = next_change()
    assert sum(index for _, index in handed_out) == sum(index for _, index in before) + 1
    wallet.unloadwallet()
    node.rpc.loadwallet("w")
    assert next_change() == handed_out
    assert not paid & {wallet.getrawchangeaddress(kind) for kind in ("legacy", "p2sh-segwit", "bech32", "bech32m")}
