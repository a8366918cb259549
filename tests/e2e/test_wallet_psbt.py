"""Funding transactions and PSBTs from a wallet, signing them with another, and sending them."""

from decimal import Decimal

import pytest

from harness.rpc import rpc_error
from wallet_pair import pair  # noqa: F401

SUBSIDY = Decimal(50)


def watch_only_copy(node, wallet, name):
    """A wallet without private keys that watches the descriptors of `wallet`."""
    watcher = node.create_wallet(name, disable_private_keys=True)
    requests = [{"desc": entry["desc"], "active": entry["active"], "internal": entry.get("internal", False),
                 "timestamp": 0, **({"range": entry["range"]} if "range" in entry else {})}
                for entry in wallet.listdescriptors()["descriptors"]]
    assert all(result["success"] for result in watcher.importdescriptors(requests))
    return watcher


def test_send_commits_or_hands_back_the_transaction(pair):
    cluster, first, second, payer, payee = pair
    address = payee.getnewaddress()
    committed = payer.send({address: 1}, None, "unset", 3)
    assert list(committed) == ["txid", "complete"] and committed["complete"] is True
    assert committed["txid"] in first.rpc.getrawmempool()
    assert payer.gettransaction(committed["txid"])["amount"] == -1

    kept = payer.send([{address: 2}], options={"add_to_wallet": False, "fee_rate": 3})
    assert list(kept) == ["psbt", "txid", "hex", "complete"] and kept["complete"] is True
    assert kept["txid"] not in first.rpc.getrawmempool()
    with rpc_error(-5, "Invalid or non-wallet transaction id"):
        payer.gettransaction(kept["txid"])
    assert first.rpc.decoderawtransaction(kept["hex"])["txid"] == kept["txid"]

    with rpc_error(-8, "Use fee_rate (zeqn/vB) instead of feeRate"):
        payer.send({address: 1}, options={"feeRate": 0.0001})
    with rpc_error(-8, "Pass the fee_rate either as an argument, or in the options object, but not both"):
        payer.send({address: 1}, None, None, 5, {"fee_rate": 6})
    with rpc_error(-8, "Specify estimate_mode"):
        payer.send({address: 1}, 6)
    with rpc_error(-3, "Unexpected key colour"):
        payer.send({address: 1}, options={"fee_rate": 3, "colour": "red"})


def test_fundrawtransaction_adds_inputs_and_change(pair):
    cluster, first, second, payer, payee = pair
    address = payee.getnewaddress()
    raw = first.rpc.createrawtransaction([], {address: 7})
    funded = payer.fundrawtransaction(raw, {"fee_rate": 4, "changePosition": 0, "lockUnspents": True})
    assert list(funded) == ["hex", "fee", "changepos"] and funded["changepos"] == 0
    decoded = first.rpc.decoderawtransaction(funded["hex"])
    assert len(decoded["vin"]) == 1 and decoded["vout"][1]["value"] == 7
    assert decoded["vout"][0]["value"] == SUBSIDY - 7 - funded["fee"]
    assert 0 < funded["fee"] < Decimal("0.00001")

    # The only mature coin is now locked, so a second funding finds nothing to spend.
    with rpc_error(-4, "Insufficient funds"):
        payer.fundrawtransaction(raw, {"fee_rate": 4})
    with rpc_error(-8, "changePosition out of bounds"):
        payer.fundrawtransaction(raw, {"change_position": 2})
    with rpc_error(-8, "Cannot specify both change address and address type options"):
        payer.fundrawtransaction(raw, {"changeAddress": address, "change_type": "bech32"})
    with rpc_error(-8, "TX must have at least one output"):
        payer.fundrawtransaction(first.rpc.createrawtransaction([], {}))
    with rpc_error(-22, "TX decode failed"):
        payer.fundrawtransaction("00")
    for weight, message in ((164, "weight cannot be less than 165"), (400001, "greater than the maximum standard")):
        with rpc_error(-8, message):
            payer.fundrawtransaction(raw, {"input_weights": [{"txid": "00" * 32, "vout": 0, "weight": weight}]})


def test_a_foreign_input_is_sized_from_solving_data_or_its_weight(pair):
    cluster, first, second, payer, payee = pair
    # The payee gets a coin of its own; the payer funds the rest of a spend of it without knowing its key.
    foreign_address = payee.getnewaddress()
    txid = payer.sendtoaddress(foreign_address, 3, None, None, False, None, None, None, None, 2)
    cluster.sync_mempools()
    first.mine(1)
    cluster.sync_blocks()
    vout = next(out["n"] for out in payer.gettransaction(txid, False, True)["decoded"]["vout"]
                if out["scriptPubKey"].get("address") == foreign_address)
    # The payee's first receiving address is the first of its receiving descriptor's range.
    descriptor = next(entry["desc"] for entry in payee.listdescriptors()["descriptors"]
                      if entry["desc"].startswith("wpkh(") and not entry["internal"])
    raw = first.rpc.createrawtransaction([{"txid": txid, "vout": vout}], {payer.getnewaddress(): 5})

    with rpc_error(-4):
        payer.fundrawtransaction(raw, {"fee_rate": 2})
    by_key = payer.fundrawtransaction(raw, {"fee_rate": 2, "solving_data": {"descriptors": [descriptor]}})
    by_weight = payer.fundrawtransaction(raw, {"fee_rate": 2, "input_weights": [
        {"txid": txid, "vout": vout, "weight": 272}]})
    assert by_key["fee"] > 0 and by_weight["fee"] > 0
    with rpc_error(-5, "Unable to parse descriptor"):
        payer.fundrawtransaction(raw, {"fee_rate": 2, "solving_data": {"descriptors": ["wpkh(nonsense)"]}})

    # The weight may also come with the input itself, but not beside it in the options.
    weighted = payer.walletcreatefundedpsbt([{"txid": txid, "vout": vout, "weight": 272}], {payer.getnewaddress(): 5}, 0,
                                            {"add_inputs": True, "fee_rate": 2})
    assert weighted["fee"] > 0
    with rpc_error(-8, "Input weights should be specified in inputs rather than in options."):
        payer.send({payer.getnewaddress(): 5}, options={"inputs": [{"txid": txid, "vout": vout}], "add_inputs": True,
                                                        "fee_rate": 2, "input_weights": []})

    # Both wallets sign their inputs, and the result is valid.
    signed = payer.walletprocesspsbt(payer.walletcreatefundedpsbt(
        [{"txid": txid, "vout": vout}], {payer.getnewaddress(): 5}, 0,
        {"add_inputs": True, "fee_rate": 2, "solving_data": {"descriptors": [descriptor]}})["psbt"])
    assert signed["complete"] is False
    final = payee.walletprocesspsbt(signed["psbt"])
    assert final["complete"] is True
    assert first.rpc.testmempoolaccept([final["hex"]])[0]["allowed"] is True


@pytest.mark.parametrize("psbt_version", [0, 2])
def test_a_watch_only_wallet_funds_what_the_keys_sign(pair, psbt_version):
    cluster, first, second, payer, payee = pair
    watcher = watch_only_copy(first, payer, "watcher")
    assert watcher.getbalance() == SUBSIDY
    address = payee.getnewaddress()

    created = watcher.walletcreatefundedpsbt([], [{address: 4}], 0, {"fee_rate": 3}, True, 2, psbt_version)
    assert list(created) == ["psbt", "fee", "changepos"] and created["fee"] > 0
    decoded = first.rpc.decodepsbt(created["psbt"])
    assert decoded["psbt_version"] == psbt_version
    unsigned = watcher.walletprocesspsbt(created["psbt"])
    assert unsigned["complete"] is False and "hex" not in unsigned

    signed = payer.walletprocesspsbt(created["psbt"])
    assert list(signed) == ["psbt", "complete", "hex"] and signed["complete"] is True
    txid = first.rpc.sendrawtransaction(signed["hex"])
    cluster.sync_mempools()
    assert payee.getbalances()["mine"]["untrusted_pending"] == 4
    assert watcher.gettransaction(txid)["fee"] == -created["fee"]

    with rpc_error(-8, "The PSBT version can only be 2 or 0"):
        watcher.walletcreatefundedpsbt([], [{address: 1}], 0, {"fee_rate": 3, "lockUnspents": True}, True, 2, 1)
    # The version is refused before any coin is chosen, so none stays locked.
    assert watcher.listlockunspent() == []
    with rpc_error(-22, "TX decode failed"):
        payer.walletprocesspsbt("not a psbt")


def test_signrawtransactionwithwallet_signs_what_the_wallet_owns(pair):
    cluster, first, second, payer, payee = pair
    raw = first.rpc.createrawtransaction([], {payee.getnewaddress(): 2})
    funded = payer.fundrawtransaction(raw, {"fee_rate": 2})["hex"]
    signing_no_outputs = payer.signrawtransactionwithwallet(funded, None, "NONE")
    assert list(signing_no_outputs) == ["hex", "complete"] and signing_no_outputs["complete"] is True
    signed = payer.signrawtransactionwithwallet(funded)
    assert first.rpc.testmempoolaccept([signed["hex"]])[0]["allowed"] is True

    # The payee holds no key for these inputs: it reports each as an error.
    refused = payee.signrawtransactionwithwallet(funded)
    assert refused["complete"] is False
    assert [list(error) for error in refused["errors"]] == [
        ["txid", "vout", "witness", "scriptSig", "sequence", "error"]]
    with rpc_error(-22, "TX decode failed. Make sure the tx has at least one input."):
        payer.signrawtransactionwithwallet("00")
    with rpc_error(-8, "sighash"):
        payer.signrawtransactionwithwallet(funded, None, "EVERYTHING")
