"""Regtest blocks and their merged-mining proofs."""

import struct
from dataclasses import dataclass, field

from .rpc import RpcError
from .script import ANYONE_CAN_SPEND, OP_0, OP_RETURN, push, push_number
from .transaction import COIN, Transaction, TxIn, TxOut
from .wire import NULL_HASH, Reader, compact_size, hash_bytes, hash_of, merkle_branch, merkle_root, sha256d, vector

CHAIN_ID = 1
VERSION = CHAIN_ID << 16 | 4
VERSION_AUXPOW = 0x100
BITS = 0x207FFFFF
COINBASE_MATURITY = 100
MERGED_MINING_HEADER = b"\xfa\xbemm"
WITNESS_COMMITMENT_HEADER = b"\xaa\x21\xa9\xed"
# The largest payload that the transport takes.
MAX_PAYLOAD_SIZE = 32 << 20
# One input with an empty script, one output of nothing to an empty script: 60 bytes.
TINY_TRANSACTION = bytes.fromhex("01000000" "01" + "11" * 36 + "00" "ffffffff" "01" + "00" * 8 + "00" "00000000")


def target_of(bits):
    return (bits & 0x7FFFFF) << 8 * ((bits >> 24) - 3)


def subsidy(height):
    return 50 * COIN >> height // 150


@dataclass
class Header:
    version: int = VERSION
    previous: str = NULL_HASH
    merkle_root: str = NULL_HASH
    time: int = 0
    bits: int = BITS
    nonce: int = 0
    auxpow: "AuxPow" = None

    def pure_header(self):
        hashes = hash_bytes(self.previous) + hash_bytes(self.merkle_root)
        return struct.pack("<i64sIII", self.version, hashes, self.time, self.bits, self.nonce)

    def header(self):
        return self.pure_header() + (bytes(self.auxpow) if self.auxpow else b"")

    @property
    def hash(self):
        return hash_of(self.pure_header())

    def solve(self, bits=None):
        """Grinds the nonce until the hash meets the target of `bits`, by default the header's own."""
        while int(self.hash, 16) > target_of(bits or self.bits):
            self.nonce += 1
        return self

    def merge_mine(self, **options):
        """Gives the header a merged-mining proof in place of its own work. This changes its hash."""
        self.version |= VERSION_AUXPOW
        self.auxpow = AuxPow.build(self.hash, self.bits, **options)
        return self

    @classmethod
    def read_pure(cls, reader):
        return cls(reader.number("i"), reader.hash(), reader.hash(), *(reader.number("I") for _ in range(3)))

    @classmethod
    def read_header(cls, reader):
        header = cls.read_pure(reader)
        if header.version & VERSION_AUXPOW:
            header.auxpow = AuxPow.read(reader)
        return header


@dataclass
class AuxPow:
    coinbase: Transaction
    coinbase_branch: list
    chain_branch: list
    chain_index: int
    parent: Header

    def __bytes__(self):
        return (
            bytes(self.coinbase)
            + hash_bytes(NULL_HASH)
            + vector(self.coinbase_branch, hash_bytes)
            + struct.pack("<i", 0)
            + vector(self.chain_branch, hash_bytes)
            + struct.pack("<i", self.chain_index)
            + self.parent.pure_header()
        )

    def hex(self):
        return bytes(self).hex()

    @classmethod
    def read(cls, reader):
        coinbase, _ = Transaction.read(reader), reader.hash()
        coinbase_branch, _ = reader.vector(Reader.hash), reader.number("i")
        return cls(coinbase, coinbase_branch, reader.vector(Reader.hash), reader.number("i"), Header.read_pure(reader))

    @classmethod
    def build(cls, block_hash, bits=BITS, chain_id=CHAIN_ID, chain_tree_height=2, parent_transactions=4, padding=0):
        """Mines a parent block that commits to `block_hash`; `padding` enlarges its coinbase by about as many bytes."""
        nonce, size = 7, 1 << chain_tree_height
        index = ((nonce * 1103515245 + 12345 + chain_id) * 1103515245 + 12345) % size
        chains = [block_hash if i == index else hash_of(b"chain %d" % i) for i in range(size)]
        commitment = MERGED_MINING_HEADER + bytes.fromhex(merkle_root(chains)) + struct.pack("<II", size, nonce)
        coinbase = Transaction([TxIn(NULL_HASH, 0xFFFFFFFF, push(commitment))], [TxOut(0, OP_RETURN + bytes(padding))])
        txids = [coinbase.txid] + [hash_of(b"parent transaction %d" % i) for i in range(parent_transactions)]
        parent = Header(version=2, merkle_root=merkle_root(txids)).solve(bits)
        return cls(coinbase, merkle_branch(txids, 0), merkle_branch(chains, index), index, parent)


@dataclass
class Block(Header):
    transactions: list = field(default_factory=list)
    # Known for blocks built here; no part of the wire form.
    height: int = field(default=None, compare=False)

    def __bytes__(self):
        return self.header() + vector(self.transactions)

    def hex(self):
        return bytes(self).hex()

    @property
    def weight(self):
        return 3 * len(self.header() + vector(self.transactions, lambda tx: tx.serialize(False))) + len(bytes(self))

    def seal(self):
        """Brings the witness commitment, the merkle root and the work up to date with the transactions."""
        coinbase, prefix = self.transactions[0], OP_RETURN + b"\x24" + WITNESS_COMMITMENT_HEADER
        root = merkle_root([NULL_HASH] + [tx.wtxid for tx in self.transactions[1:]])
        coinbase.inputs[0].witness = [bytes(32)]
        coinbase.outputs = [output for output in coinbase.outputs if not output.script.startswith(prefix)]
        coinbase.outputs.append(TxOut(0, prefix + sha256d(hash_bytes(root) + bytes(32))))
        return self.update_merkle_root()

    def update_merkle_root(self):
        """Like `seal`, but leaves the coinbase as it is."""
        self.merkle_root = merkle_root([tx.txid for tx in self.transactions])
        return self.merge_mine() if self.auxpow else self.solve()

    def child(self, transactions=(), **options):
        """The next block, one second later."""
        options = {"time": self.time + 1, "bits": self.bits, **options}
        return build_block(self.hash, self.height + 1, transactions=transactions, **options)

    @classmethod
    def read(cls, reader):
        block = cls.read_header(reader)
        block.transactions = reader.vector(Transaction.read)
        return block

    @classmethod
    def from_hex(cls, text):
        return cls.read(Reader(bytes.fromhex(text)))


def build_block(previous, height, time, transactions=(), fees=0, script=ANYONE_CAN_SPEND, tag=b"", bits=BITS):
    """A sealed block. Different `tag`s make rival blocks out of the same arguments."""
    script_sig = push_number(height) + (push(tag) if tag else OP_0)
    coinbase = Transaction([TxIn(NULL_HASH, 0xFFFFFFFF, script_sig)], [TxOut(subsidy(height) + fees, script)])
    return Block(previous=previous, time=time, bits=bits, transactions=[coinbase, *transactions], height=height).seal()


OVERSIZED_SHAPES = (
    "tiny transactions",
    "tiny transactions, cut short",
    "one large transaction",
    "one large transaction, cut short",
)


def oversized_payloads(header, before_each=b""):
    """"block" payloads of the largest size that the transport takes, after the bytes of `header`: one of as many
    transactions of 60 bytes as fit, and one of a single transaction whose input script takes the rest; each whole, and
    cut short, in that the count of its transactions or the length of its script announces more than follows. Each
    transaction follows the bytes `before_each`, as a prefilled one of a compact block follows its position."""
    count = (MAX_PAYLOAD_SIZE - len(header) - len(compact_size(1 << 16))) // len(before_each + TINY_TRANSACTION)
    # The script's length comes where the tiny transaction's empty one does, and takes five bytes.
    length_at, rest = 41, TINY_TRANSACTION[42:]
    script_size = MAX_PAYLOAD_SIZE - len(header) - 1 - len(before_each) - length_at - 5 - len(rest)
    large = [header + b"\x01" + before_each + TINY_TRANSACTION[:length_at], bytes(script_size) + rest]
    tiny = (before_each + TINY_TRANSACTION) * count
    payloads = (
        header + compact_size(count) + tiny,
        header + compact_size(count + 1) + tiny,
        large[0] + compact_size(script_size) + large[1],
        large[0] + compact_size(len(large[1]) + 1) + large[1],
    )
    return dict(zip(OVERSIZED_SHAPES, payloads))


def fetch_block(node, block_hash=None):
    """One of the node's blocks, by default its tip."""
    block_hash = block_hash or node.rpc.getbestblockhash()
    block = Block.from_hex(node.rpc.getblock(block_hash, 0))
    block.height = node.rpc.getblockheader(block_hash)["height"]
    return block


def build_chain(parent, count, merge_mine_every=0, **options):
    """`count` empty blocks on top of `parent`."""
    blocks = []
    for number in range(1, count + 1):
        parent = parent.child(**options)
        if merge_mine_every and number % merge_mine_every == 0:
            parent.merge_mine()
        blocks.append(parent)
    return blocks


def submit_blocks(node, blocks):
    """Hands over blocks that must be accepted, though they may not be the best chain."""
    for block in blocks:
        assert node.rpc.submitblock(block.hex()) in (None, "inconclusive")


def keeps_what_it_says(node):
    """Checks that a pruned node's `pruneheight` is its lowest block that it can read with its undo data, and that the
    block below it is gone: every block of the active chain from there up to the tip reads, undo data and all."""
    info = node.rpc.getblockchaininfo()
    if not info["pruned"]:
        return
    lowest = info["pruneheight"]
    for height in range(max(lowest, 1), info["blocks"] + 1):
        try:
            # Its statistics need the block and its undo data.
            node.rpc.getblockstats(height, ["height"])
        except RpcError as error:
            raise AssertionError(f"block {height} of {node}, not below its pruneheight {lowest}: {error}") from error
    if lowest > 1:
        try:
            node.rpc.getblock(node.rpc.getblockhash(lowest - 1), 0)
        except RpcError as error:
            assert "pruned data" in error.message, error
        else:
            raise AssertionError(f"block {lowest - 1} of {node}, below its pruneheight {lowest}, is still there")
