"""Payloads of compact block relay."""

import struct
from dataclasses import dataclass

from . import messages
from .block import TINY_TRANSACTION, Header, oversized_payloads
from .transaction import Transaction
from .wire import Reader, compact_size, hash_bytes, sha256, siphash, vector

SHORT_ID_SIZE = 6


def sendcmpct(high_bandwidth, version=2):
    return struct.pack("<BQ", high_bandwidth, version)


@dataclass
class CompactBlock:
    header: Header
    nonce: int
    short_ids: list
    # Pairs of the number of positions skipped and a transaction.
    prefilled: list

    def short_id(self, tx):
        key = sha256(self.header.header() + struct.pack("<Q", self.nonce))[:16]
        return siphash(key, hash_bytes(tx.wtxid)).to_bytes(8, "little")[:SHORT_ID_SIZE]

    def __bytes__(self):
        prefilled = vector(self.prefilled, lambda entry: compact_size(entry[0]) + bytes(entry[1]))
        return self.header.header() + struct.pack("<Q", self.nonce) + vector(self.short_ids) + prefilled

    @classmethod
    def of(cls, block, nonce=1):
        """With only the coinbase prefilled."""
        compact = cls(block, nonce, [], [(0, block.transactions[0])])
        compact.short_ids = [compact.short_id(tx) for tx in block.transactions[1:]]
        return compact

    @classmethod
    def parse(cls, payload):
        reader = Reader(payload)
        header, nonce = Header.read_header(reader), reader.number("Q")
        short_ids = reader.vector(lambda r: r.take(SHORT_ID_SIZE))
        return cls(header, nonce, short_ids, reader.vector(lambda r: (r.compact_size(), Transaction.read(r))))


def getblocktxn(block, positions):
    skips = [position - previous - 1 for previous, position in zip([-1, *positions], positions)]
    return hash_bytes(block.hash) + vector(skips, compact_size)


def blocktxn(block, transactions):
    return hash_bytes(block.hash) + vector(transactions)


def await_blocktxn(peer, block):
    """Has `peer` announce `block`, and send it in compact form when the node asks for it, until the node asks the peer
    for the transaction that it lacks."""
    peer.send("sendcmpct", sendcmpct(False))
    peer.send_and_sync("headers", messages.headers([block]))
    peer.send_and_sync("cmpctblock", CompactBlock.of(block))
    assert peer.wait_for("getblocktxn") == getblocktxn(block, [1])


def oversized_messages(kind, parent, peers, shapes, time):
    """For each of `peers`, which have dialled the node whose tip `parent` is, a payload of `kind` of the largest size
    that the transport takes, of its shape in `shapes` (those of `oversized_payloads`); and a child of `parent` at
    `time`, whose header those of "block" and "cmpctblock" carry. For "blocktxn" each peer first brings a block of its
    own, a sibling of that child, whose one transaction the node then asks it for. A "cmpctblock" has no short ids, and
    its prefilled tiny transactions are too many for the 16 bits of their positions."""
    child = parent.child(time=time)
    if kind == "block":
        payloads = oversized_payloads(child.pure_header())
        return [payloads[shape] for shape in shapes], child
    if kind == "cmpctblock":
        for peer in peers:
            peer.send_and_sync("sendcmpct", sendcmpct(False))
        payloads = oversized_payloads(child.header() + bytes(8) + compact_size(0), before_each=b"\x00")
        return [payloads[shape] for shape in shapes], child
    lacking = Transaction.read(Reader(TINY_TRANSACTION))
    payloads = []
    for n, (peer, shape) in enumerate(zip(peers, shapes)):
        own = parent.child([lacking], time=time, tag=n.to_bytes(4, "little"))
        await_blocktxn(peer, own)
        payloads.append(oversized_payloads(hash_bytes(own.hash))[shape])
    return payloads, child
