"""Payloads of the peer-to-peer protocol."""

import ipaddress
import random
import struct
import time
from typing import NamedTuple

from .block import Block, Header
from .transaction import Transaction
from .wire import NULL_HASH, Reader, hash_bytes, sha256d, sized, vector

REGTEST_START = bytes.fromhex("fabfb5da")
FRAME_HEADER = struct.Struct("<4s12sI4s")
PROTOCOL_VERSION = 110017

NODE_NETWORK, NODE_BLOOM, NODE_WITNESS, NODE_COMPACT_FILTERS, NODE_NETWORK_LIMITED = 1, 4, 8, 64, 1024
MSG_TX, MSG_BLOCK, MSG_FILTERED_BLOCK, MSG_CMPCT_BLOCK, MSG_WTX = range(1, 6)
MSG_WITNESS_FLAG = 1 << 30


class Inv(NamedTuple):
    type: int
    hash: str

    def __bytes__(self):
        return struct.pack("<I", self.type) + hash_bytes(self.hash)


def frame(kind, payload=b"", start=REGTEST_START):
    return FRAME_HEADER.pack(start, kind.encode(), len(payload), sha256d(payload)[:4]) + payload


def version(protocol=PROTOCOL_VERSION, services=NODE_NETWORK | NODE_WITNESS, relay=True, height=0, now=None):
    fixed = struct.pack("<iQq52xQ", protocol, services, now or int(time.time()), random.getrandbits(64))
    return fixed + sized(b"/scripted/") + struct.pack("<i?", height, relay)


def inventory(entries):
    """For "inv", "getdata" and "notfound"."""
    return vector(entries)


def headers(blocks):
    return vector(blocks, lambda block: block.header() + b"\x00")


def locator(hashes, stop=NULL_HASH):
    """For "getheaders" and "getblocks"."""
    return struct.pack("<i", 70016) + vector(hashes, hash_bytes) + hash_bytes(stop)


def addr(hosts, port=18444, services=NODE_NETWORK | NODE_WITNESS, now=None):
    """Announces IPv4 hosts."""
    prefix = struct.pack("<IQ", now or int(time.time()), services)
    return vector(hosts, lambda host: prefix + ipaddress.ip_address(f"::ffff:{host}").packed + struct.pack(">H", port))


def _read_inventory(reader):
    return reader.vector(lambda r: Inv(r.number("I"), r.hash()))


def _read_locator(reader):
    reader.number("i")
    return reader.vector(Reader.hash), reader.hash()


_DECODERS = {
    "block": Block.read,
    "tx": Transaction.read,
    "inv": _read_inventory,
    "getdata": _read_inventory,
    "notfound": _read_inventory,
    "getheaders": _read_locator,
    "headers": lambda reader: reader.vector(lambda r: (Header.read_header(r), r.compact_size())[0]),
    "feefilter": lambda reader: reader.number("q"),
}


def decode(kind, payload):
    """Blocks, transactions, inventories, locators, headers and fee filters as objects; other payloads as they are."""
    return _DECODERS[kind](Reader(payload)) if kind in _DECODERS else payload
