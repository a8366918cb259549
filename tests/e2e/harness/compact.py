"""Payloads of compact block relay."""

import struct
from dataclasses import dataclass

from .block import Header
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
