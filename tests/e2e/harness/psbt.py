import base64
from dataclasses import dataclass

from .transaction import Transaction
from .wire import Reader, sized

MAGIC = b"psqt\xff"


def _read_map(reader):
    records = {}
    while key := reader.sized():
        records[key] = reader.sized()
    return records


@dataclass
class Psbt:
    """A partially signed transaction as plain maps from whole keys to values."""

    globals: dict
    inputs: list
    outputs: list

    def base64(self):
        maps = [self.globals, *self.inputs, *self.outputs]
        body = b"".join(b"".join(sized(key) + sized(value) for key, value in m.items()) + b"\0" for m in maps)
        return base64.b64encode(MAGIC + body).decode()

    @classmethod
    def from_base64(cls, text):
        reader = Reader(base64.b64decode(text))
        assert reader.take(len(MAGIC)) == MAGIC
        records = _read_map(reader)
        if b"\x00" in records:
            tx = Transaction.read(Reader(records[b"\x00"]))
            counts = len(tx.inputs), len(tx.outputs)
        else:
            counts = [Reader(records[key]).compact_size() for key in (b"\x04", b"\x05")]
        return cls(records, *([_read_map(reader) for _ in range(count)] for count in counts))
