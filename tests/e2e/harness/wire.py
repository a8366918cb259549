"""The basic encodings. A hash is hexadecimal text in display order, which is the reverse of its bytes on the wire."""

import hashlib
import io
import struct

NULL_HASH = "00" * 32


def sha256(data):
    return hashlib.sha256(data).digest()


def sha256d(data):
    return sha256(sha256(data))


def hash_of(data):
    return sha256d(data)[::-1].hex()


def hash_bytes(text):
    return bytes.fromhex(text)[::-1]


def compact_size(n):
    for limit, prefix, width in ((253, b"", 1), (1 << 16, b"\xfd", 2), (1 << 32, b"\xfe", 4)):
        if n < limit:
            return prefix + n.to_bytes(width, "little")
    return b"\xff" + n.to_bytes(8, "little")


def sized(data):
    return compact_size(len(data)) + data


def vector(items, encode=bytes):
    return compact_size(len(items)) + b"".join(map(encode, items))


class Reader(io.BytesIO):
    def take(self, count):
        data = self.read(count)
        assert len(data) == count, "the data ends early"
        return data

    def number(self, code):
        """One little-endian number, by its `struct` letter."""
        return struct.unpack("<" + code, self.take(struct.calcsize("<" + code)))[0]

    def compact_size(self):
        first = self.number("B")
        return first if first < 253 else self.number("HIQ"[first - 253])

    def sized(self):
        return self.take(self.compact_size())

    def hash(self):
        return self.take(32)[::-1].hex()

    def vector(self, decode):
        return [decode(self) for _ in range(self.compact_size())]


def merkle_levels(hashes):
    """Yields the levels of a merkle tree, leaves first, each but the root padded to an even length."""
    level = list(hashes)
    while len(level) > 1:
        level += level[-1:] * (len(level) % 2)
        yield level
        level = [hash_of(hash_bytes(a) + hash_bytes(b)) for a, b in zip(level[::2], level[1::2])]
    yield level


def merkle_root(hashes):
    return list(merkle_levels(hashes))[-1][0]


def merkle_branch(hashes, index):
    return [level[(index >> depth) ^ 1] for depth, level in enumerate(list(merkle_levels(hashes))[:-1])]


def siphash(key, data):
    """SipHash-2-4 under a 16-byte key."""
    mask = (1 << 64) - 1
    k0, k1 = struct.unpack("<QQ", key)
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def rotate(x, bits):
        return (x << bits | x >> (64 - bits)) & mask

    def rounds(count):
        for a, b, bits, swap in ((0, 1, 13, 32), (2, 3, 16, 0), (0, 3, 21, 0), (2, 1, 17, 32)) * count:
            v[a] = (v[a] + v[b]) & mask
            v[b] = rotate(v[b], bits) ^ v[a]
            v[a] = rotate(v[a], swap)

    for (word,) in struct.iter_unpack("<Q", data + bytes(7 - len(data) % 8) + bytes([len(data) & 0xFF])):
        v[3] ^= word
        rounds(2)
        v[0] ^= word
    v[2] ^= 0xFF
    rounds(4)
    return v[0] ^ v[1] ^ v[2] ^ v[3]
