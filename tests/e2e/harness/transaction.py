import struct
from dataclasses import dataclass, field
from decimal import Decimal

from .wire import Reader, hash_bytes, hash_of, sized, vector

COIN = 100_000_000
SEQUENCE_FINAL = 0xFFFFFFFF


def coins(zequin):
    """An amount as RPC takes and gives it."""
    return Decimal(zequin) / COIN


# The size that a wallet counts for an ECDSA signature of one of its own keys when it sets a fee before it signs: a
# low R and a low S of 32 bytes each, their DER framing and the hash type. Where it cannot grind R low it counts 72.
# The signature made is shorter by a byte whenever its R or its S happens to begin with a zero byte.
ESTIMATED_SIGNATURE_SIZE = 71


def is_ecdsa_signature(item):
    """Whether a witness item is a DER-encoded ECDSA signature followed by its hash type."""
    if len(item) < 9 or item[0] != 0x30 or item[1] != len(item) - 3 or item[2] != 0x02:
        return False
    r_size = item[3]
    s_at = 4 + r_size
    return s_at + 2 <= len(item) and item[s_at] == 0x02 and s_at + 2 + item[s_at + 1] == len(item) - 1


def estimated_vsize(tx, signature_size=ESTIMATED_SIGNATURE_SIZE):
    """The virtual size of `tx` with each ECDSA signature of its witnesses at `signature_size` bytes: the size for
    which a wallet that counted signatures so set the fee."""
    shortfall = sum(signature_size - len(item) for txin in tx.inputs for item in txin.witness
                    if is_ecdsa_signature(item))
    return (tx.weight + shortfall + 3) // 4


@dataclass
class TxIn:
    txid: str
    vout: int
    script_sig: bytes = b""
    sequence: int = SEQUENCE_FINAL
    witness: list = field(default_factory=list)

    def __bytes__(self):
        outpoint = hash_bytes(self.txid) + struct.pack("<I", self.vout)
        return outpoint + sized(self.script_sig) + struct.pack("<I", self.sequence)

    @classmethod
    def read(cls, reader):
        return cls(reader.hash(), reader.number("I"), reader.sized(), reader.number("I"))


@dataclass
class TxOut:
    value: int
    script: bytes

    def __bytes__(self):
        return struct.pack("<q", self.value) + sized(self.script)

    @classmethod
    def read(cls, reader):
        return cls(reader.number("q"), reader.sized())


@dataclass
class Transaction:
    inputs: list
    outputs: list
    version: int = 2
    lock_time: int = 0

    def serialize(self, with_witness=True):
        body = vector(self.inputs) + vector(self.outputs)
        if with_witness and any(txin.witness for txin in self.inputs):
            body = b"\x00\x01" + body + b"".join(vector(txin.witness, sized) for txin in self.inputs)
        return struct.pack("<I", self.version) + body + struct.pack("<I", self.lock_time)

    __bytes__ = serialize

    def hex(self):
        return bytes(self).hex()

    @property
    def txid(self):
        return hash_of(self.serialize(with_witness=False))

    @property
    def wtxid(self):
        return hash_of(bytes(self))

    @property
    def weight(self):
        return 3 * len(self.serialize(with_witness=False)) + len(bytes(self))

    @property
    def vsize(self):
        return (self.weight + 3) // 4

    @classmethod
    def read(cls, reader):
        version = reader.number("I")
        inputs = reader.vector(TxIn.read)
        has_witness = not inputs and reader.number("B")
        if has_witness:
            inputs = reader.vector(TxIn.read)
        outputs = reader.vector(TxOut.read) if inputs else []
        for txin in inputs if has_witness else ():
            txin.witness = reader.vector(Reader.sized)
        return cls(inputs, outputs, version, reader.number("I"))

    @classmethod
    def from_hex(cls, text):
        return cls.read(Reader(bytes.fromhex(text)))
