"""A fee bump without a fee rate, signed by the test signer device that holds the wallet's keys."""

import sys

from harness.programs import BIN
from harness.transaction import Transaction, estimated_vsize
from test_signer_device import DEVICE

# The size of an ECDSA signature whose R needs a padding byte.
LONGEST_SIGNATURE_SIZE = 72


def signed(node, txid):
    return Transaction.from_hex(node.rpc.getrawtransaction(txid))


def test_a_bump_of_a_signer_wallet_is_signed_on_the_device_and_replaces_the_original(cluster):
    # Estimates and the fallback stay below the bump's own rate, which then decides.
    node = cluster.start_node("-fallbackfee=0.00001")
    node.restart(f"-signer={sys.executable} {DEVICE} {BIN / 'quorvane-cli'} -datadir={node.datadir}")
    signer = node.create_wallet("signer", disable_private_keys=True, external_signer=True)
    payer = node.create_wallet("payer")
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    payer.sendtoaddress(signer.getnewaddress(address_type="bech32"), 5)
    node.rpc.generatetoaddress(1, payer.getnewaddress())

    original = signer.send([{payer.getnewaddress(): 1}], None, None, 1, {"replaceable": True})["txid"]
    paid = node.rpc.getmempoolentry(original)
    # The wallet cannot have the device grind R low, so it counts a signature at its longest, which the device's
    # may not reach.
    assert paid["fees"]["base"] * 10**8 == estimated_vsize(signed(node, original), LONGEST_SIGNATURE_SIZE)

    # The original's rate, taken at the size that the device's signature gave it, plus one, plus the wallet's increment
    # of 5000 over the node's 100: 1000 zequin per 1000 vB where that signature has its longest size, more where it is
    # shorter.
    rate = int(paid["fees"]["base"] * 10**8) * 1000 // paid["vsize"] + 1 + 5000
    bumped = signer.bumpfee(original)
    assert bumped["errors"] == [] and bumped["origfee"] == paid["fees"]["base"]
    assert node.rpc.getrawmempool() == [bumped["txid"]]
    entry = node.rpc.getmempoolentry(bumped["txid"])
    assert entry["fees"]["base"] == bumped["fee"]
    assert bumped["fee"] * 10**8 == -(-rate * estimated_vsize(signed(node, bumped["txid"]), LONGEST_SIGNATURE_SIZE)
                                      // 1000)
    assert signer.gettransaction(original)["replaced_by_txid"] == bumped["txid"]
