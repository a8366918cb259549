import shutil
import sqlite3
import struct
import tempfile
from pathlib import Path
from typing import NamedTuple

from .block import COINBASE_MATURITY, fetch_block
from .script import ANYONE_CAN_SPEND, OP_RETURN, OP_TRUE
from .transaction import SEQUENCE_FINAL, Transaction, TxIn, TxOut

DEFAULT_FEE = 10_000


class Coin(NamedTuple):
    txid: str
    vout: int
    value: int


def coins_of(tx):
    """The outputs of `tx` that anyone can spend."""
    txid = tx.txid
    return [Coin(txid, i, output.value) for i, output in enumerate(tx.outputs) if output.script == ANYONE_CAN_SPEND]


def copy_descriptors(source, target):
    """Imports every private descriptor of the RPC wallet `source` into `target`, active and internal as it was, with
    a rescan from the genesis block."""
    listed = source.listdescriptors(True)["descriptors"]
    results = target.importdescriptors([{"desc": entry["desc"], "timestamp": 0, "active": entry["active"],
                                         "internal": entry["internal"]} for entry in listed])
    assert all(result["success"] for result in results), results


def reindexed_with_wallet(cluster, node, peer, name):
    """Restarts `node` with -reindex and its wallet `name` loaded, syncs it with `peer` and starts it again plainly with
    that wallet: the reindex that a pruned node's refusal of a wallet asks for."""
    node.restart("-reindex", f"-wallet={name}")
    cluster.connect(node, peer)
    cluster.sync_blocks(node, peer)
    node.rpc.syncwithvalidationinterfacequeue()
    node.restart(f"-wallet={name}")


def spent_on(cluster, node, reference, wallet, receiver, onward):
    """`wallet`, of `node`, sends all its coins to `receiver` in a block of `reference`, which `node` takes, and
    `receiver` spends them on to the address `onward`, into both mempools: the send's coins are all spent. Returns the
    send's txid."""
    txid = wallet.sendall([receiver.getnewaddress()], fee_rate=5)["txid"]
    cluster.sync_mempools(node, reference)
    reference.mine()
    cluster.sync_blocks(node, reference)
    receiver.sendall([onward], fee_rate=5)
    cluster.sync_mempools(node, reference)
    return txid


def listed_ranges(wallet):
    """The ranged descriptors of the loaded RPC wallet `wallet`: a sorted list of their kind (the outermost function of
    the descriptor), first index, last index and next index."""
    return sorted((entry["desc"].split("(")[0], *entry["range"], entry["next_index"])
                  for entry in wallet.listdescriptors()["descriptors"] if "range" in entry)


def stored_records(path, *types):
    """The records of the given types that the wallet file at `path` holds, by key. The file is read as a load reads
    it: from a copy, into which SQLite plays the journal that a write stopped part-way left beside it."""
    prefixes = [bytes([len(name)]) + name.encode() for name in types]
    with tempfile.TemporaryDirectory() as directory:
        copy = Path(directory) / path.name
        for source in (path, path.with_name(path.name + "-journal")):
            if source.exists():
                shutil.copyfile(source, copy.with_name(source.name))
        with sqlite3.connect(copy) as db:
            rows = db.execute("SELECT key, value FROM main").fetchall()
        db.close()
    return {key: value for key, value in rows if any(key.startswith(prefix) for prefix in prefixes)}


def stored_ranges(path):
    """The ranged descriptors that the wallet file at `path` holds, as `listed_ranges` gives them for a loaded wallet,
    read as `stored_records` reads them."""
    prefix = bytes([len("walletdescriptor")]) + b"walletdescriptor"
    rows = stored_records(path, "walletdescriptor").items()
    ranges = []
    for key, value in rows:
        if len(key) != len(prefix) + 32:
            continue
        # The record: the descriptor's text after its compact size, its creation time, then the next index, the first
        # index and the end of the range, which the range does not include.
        length, start = value[0], 1
        if length == 0xFD:
            length, start = struct.unpack_from("<H", value, 1)[0], 3
        text = value[start : start + length].decode()
        next_index, first, end = struct.unpack("<iii", value[-12:])
        if "*" in text:
            ranges.append((text.split("(")[0], first, end - 1, next_index))
    return sorted(ranges)


def spend(*coins, fee=DEFAULT_FEE, outputs=1, pay=(), padding=0, sequence=SEQUENCE_FINAL, **fields):
    """A standard transaction that splits `coins`, less the fee and the `pay` outputs, over `outputs` new coins.

    `padding` adds a data output of that many bytes; `fields` are the transaction's version and lock_time.
    """
    inputs = [TxIn(coin.txid, coin.vout, sequence=sequence, witness=[OP_TRUE]) for coin in coins]
    share, rest = divmod(sum(coin.value for coin in coins) - fee - sum(output.value for output in pay), outputs)
    change = [TxOut(share + (rest if i == 0 else 0), ANYONE_CAN_SPEND) for i in range(outputs)]
    data = [TxOut(0, OP_RETURN + OP_TRUE * (padding - 1))] if padding else []
    return Transaction(inputs, [*change, *pay, *data], **fields)


class Wallet:
    """A supply of confirmed coins that anyone can spend. Each is handed out once."""

    def __init__(self, node, count=20):
        """Mines until `count` unrelated coins are spendable."""
        self.node = node
        first = node.mine(COINBASE_MATURITY)[0]
        split = spend(*coins_of(fetch_block(node, first).transactions[0]), outputs=count, fee=100 * count + DEFAULT_FEE)
        node.rpc.generateblock(f"raw({ANYONE_CAN_SPEND.hex()})", [split.hex()])
        # Otherwise a peer that connects next might still be told of these blocks.
        node.rpc.syncwithvalidationinterfacequeue()
        self.coins = coins_of(split)

    def coin(self):
        return self.coins.pop()

    def create(self, **options):
        """Spends a fresh coin; see `spend` for the options."""
        return spend(self.coin(), **options)

    def send(self, *coins, **options):
        """Spends `coins`, or a fresh one, into the node's mempool, and returns the transaction."""
        tx = spend(*(coins or [self.coin()]), **options)
        assert self.node.rpc.sendrawtransaction(tx.hex(), 0) == tx.txid
        return tx
