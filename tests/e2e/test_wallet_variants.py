"""What a listed wallet transaction tells of its witnesses and of the descriptors its coins belong to."""

import copy

from harness.block import COINBASE_MATURITY, fetch_block
from harness.script import ANYONE_CAN_SPEND, OP_DROP, OP_TRUE, p2wsh
from harness.transaction import Transaction, TxIn, TxOut
from harness.wait import wait_until
from harness.wallet import DEFAULT_FEE

# Spent by a witness of any one item, so that a transaction spending it can be given another witness by anybody.
MALLEABLE = OP_DROP + OP_TRUE


def test_a_payment_mined_with_another_witness_keeps_the_one_first_seen_as_an_alternate(node):
    wallet = node.create_wallet("w")
    address = wallet.getnewaddress(address_type="bech32")
    (mined,) = node.mine(1, p2wsh(MALLEABLE))
    node.mine(COINBASE_MATURITY)
    coinbase = fetch_block(node, mined).transactions[0]
    script = bytes.fromhex(wallet.getaddressinfo(address)["scriptPubKey"])
    relayed = Transaction([TxIn(coinbase.txid, 0, witness=[b"\x01", MALLEABLE])],
                          [TxOut(coinbase.outputs[0].value - DEFAULT_FEE, script)])
    confirmed = copy.deepcopy(relayed)
    confirmed.inputs[0].witness = [b"\x02", MALLEABLE]
    assert confirmed.txid == relayed.txid and confirmed.wtxid != relayed.wtxid

    node.rpc.sendrawtransaction(relayed.hex())
    seen = wait_until(lambda: wallet.listtransactions())
    assert seen[0]["wtxid"] == relayed.wtxid and seen[0]["alternate_wtxids"] == []
    node.rpc.generateblock(f"raw({ANYONE_CAN_SPEND.hex()})", [confirmed.hex()])

    (descriptor,) = [entry["desc"] for entry in wallet.listdescriptors()["descriptors"]
                     if entry["desc"].startswith("wpkh(") and not entry["internal"]]

    def check(entry):
        assert entry["txid"] == relayed.txid
        assert entry["wtxid"] == confirmed.wtxid
        assert entry["alternate_wtxids"] == [relayed.wtxid]
        assert entry["confirmations"] == 1

    def check_output(entry):
        assert entry["address"] == address and entry["category"] == "receive"
        assert entry["parent_descs"] == [descriptor]

    wait_until(lambda: wallet.gettransaction(relayed.txid)["confirmations"] == 1)
    # The variants are stored with the transaction, and come back with it.
    for node_state in ("running", "restarted"):
        transaction = wallet.gettransaction(relayed.txid)
        check(transaction)
        (detail,) = transaction["details"]
        check_output(detail)
        (listed,) = [entry for entry in wallet.listtransactions() if entry["txid"] == relayed.txid]
        check(listed)
        check_output(listed)
        (since,) = [entry for entry in wallet.listsinceblock()["transactions"] if entry["txid"] == relayed.txid]
        check(since)
        check_output(since)
        if node_state == "running":
            node.restart()
            node.rpc.loadwallet("w")
            wallet = node.wallet("w")
