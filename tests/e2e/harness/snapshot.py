"""The chain that regtest's UTXO snapshots belong to.

The node accepts a snapshot only if its network parameters list it, so any change to these blocks, or to the builders
they come from, must be followed by new rows in src/consensus/networks.cpp. `python3 -m harness.snapshot` prints them.
"""

import functools
import struct

from .block import build_block
from .script import OP_RETURN, OP_TRUE
from .transaction import TxOut
from .wallet import coins_of, spend
from .wire import hash_bytes, hash_of

GENESIS_HASH = "0fdcb176b05cd4ab6111bf7d6c36a4e05afc6d9624c6a623e6b53adb2bc4ca6d"
GENESIS_TIME = 1296688602
SNAPSHOT_HEIGHTS = (110, 200, 299)
SPENDING_HEIGHTS = range(201, 235)


@functools.cache
def snapshot_chain():
    """Blocks 1 to 299, so block `h` is at index `h - 1`. They are shared: do not change them.

    Every tenth is merge-mined. Those at `SPENDING_HEIGHTS` spend the rewards of blocks 1 to 34, in a chain of
    transactions; all later rewards are left for the tests.
    """
    blocks, change = [build_block(GENESIS_HASH, 1, GENESIS_TIME + 1)], []
    for height in range(2, SNAPSHOT_HEIGHTS[-1] + 1):
        transactions = []
        if height in SPENDING_HEIGHTS:
            reward = coins_of(blocks[height - SPENDING_HEIGHTS[0]].transactions[0])
            transactions = [spend(*reward, *change, fee=1000, outputs=3, pay=[TxOut(height, OP_TRUE)], padding=1)]
            change = coins_of(transactions[0])[1:2]
        block = blocks[-1].child(transactions)
        blocks.append(block.merge_mine() if height % 10 == 0 else block)
    return tuple(blocks)


def utxo_set_hash(blocks):
    """What gettxoutsetinfo calls "hash_serialized_3", after `blocks`, which begin at height 1."""
    unspent = {}
    for block in blocks:
        for position, tx in enumerate(block.transactions):
            for txin in tx.inputs if position else ():
                del unspent[hash_bytes(txin.txid), txin.vout]
            txid, origin = hash_bytes(tx.txid), 2 * block.height + (position == 0)
            for index, output in enumerate(tx.outputs):
                if not output.script.startswith(OP_RETURN):
                    unspent[txid, index] = txid + struct.pack("<II", index, origin) + bytes(output)
    return hash_of(b"".join(unspent[outpoint] for outpoint in sorted(unspent)))


def snapshot_row(height):
    """The fields of dumptxoutset's answer that the network parameters record."""
    blocks = snapshot_chain()[:height]
    return {
        "base_height": height,
        "txoutset_hash": utxo_set_hash(blocks),
        "nchaintx": 1 + sum(len(block.transactions) for block in blocks),
        "base_hash": blocks[-1].hash,
    }


def submit_headers(node, blocks):
    for block in blocks:
        node.rpc.submitheader(block.header().hex())


if __name__ == "__main__":
    print(*map(snapshot_row, SNAPSHOT_HEIGHTS), sep="\n")
