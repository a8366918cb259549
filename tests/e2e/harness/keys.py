"""Keys and the coins locked to them. The node does all the curve arithmetic."""

from .address import private_key, witness_address
from .script import ANYONE_CAN_SPEND
from .transaction import COIN, TxOut, coins

FEE = 10_000


def public_key(node, secret):
    """The compressed public key of `private_key(secret)`, in hex."""
    return node.rpc.getdescriptorinfo(f"pk({private_key(secret)})")["descriptor"][3:69]


def script_of(node, descriptor):
    checksum = node.rpc.getdescriptorinfo(descriptor)["checksum"]
    (address,) = node.rpc.deriveaddresses(f"{descriptor}#{checksum}")
    return bytes.fromhex(node.rpc.validateaddress(address)["scriptPubKey"])


def fund(wallet, *descriptors):
    """Sends a coin to each descriptor; returns the "inputs" argument that spends them."""
    tx = wallet.send(pay=[TxOut(COIN // 10, script_of(wallet.node, descriptor)) for descriptor in descriptors])
    return [{"txid": tx.txid, "vout": 1 + i} for i in range(len(descriptors))]


def sweep(inputs):
    """The "outputs" argument that takes what `fund` gave, less `FEE`."""
    return {witness_address(ANYONE_CAN_SPEND): coins(len(inputs) * COIN // 10 - FEE)}
