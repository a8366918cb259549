#!/usr/bin/env python3
"""A model of the signature hashes that shares no code with the node. Prints the tables of sighash_test.cpp."""

import hashlib
import struct
from collections import namedtuple

Input = namedtuple("Input", "outpoint sequence spent")

VERSION = struct.pack("<I", 2)
LOCK_TIME = struct.pack("<I", 0x01020304)


def sha256(data):
    return hashlib.sha256(data).digest()


def double_sha256(data):
    return sha256(sha256(data))


def sized(data):
    prefix = bytes([len(data)]) if len(data) < 253 else b"\xfd" + struct.pack("<H", len(data))
    return prefix + data


def output(amount, script):
    return struct.pack("<q", amount) + sized(script)


INPUTS = [
    Input(
        outpoint=bytes([0x10 + i]) + bytes(31) + struct.pack("<I", i + 5),
        sequence=struct.pack("<I", 0xFFFFFF00 + i),
        spent=output(1000 * (i + 1), b"\x51\x20" + bytes([0xA0 + i]) * 32),
    )
    for i in range(3)
]
OUTPUTS = [output(700, b""), output(800, b"\x61" * 300)]
SCRIPT_CODE = bytes.fromhex("76ab01abab87")
SCRIPT_CODE_WITHOUT_SEPARATORS = bytes.fromhex("7601ab87")


def legacy(index, hash_type, script=sized(SCRIPT_CODE_WITHOUT_SEPARATORS)):
    base = hash_type & 0x1F
    if base == 3 and index >= len(OUTPUTS):
        return b"\x01" + bytes(31)
    inputs = [
        txin.outpoint + script + txin.sequence
        if i == index
        else txin.outpoint + b"\x00" + (bytes(4) if base in (2, 3) else txin.sequence)
        for i, txin in enumerate(INPUTS)
        if i == index or not hash_type & 0x80
    ]
    outputs = {2: [], 3: [output(-1, b"")] * index + OUTPUTS[index : index + 1]}.get(base, OUTPUTS)
    body = bytes([len(inputs)]) + b"".join(inputs) + bytes([len(outputs)]) + b"".join(outputs)
    return double_sha256(VERSION + body + LOCK_TIME + struct.pack("<i", hash_type))


def witness_v0(index, hash_type):
    base = hash_type & 0x1F
    prevouts = sequences = outputs = bytes(32)
    if not hash_type & 0x80:
        prevouts = double_sha256(b"".join(txin.outpoint for txin in INPUTS))
        if base not in (2, 3):
            sequences = double_sha256(b"".join(txin.sequence for txin in INPUTS))
    if base not in (2, 3):
        outputs = double_sha256(b"".join(OUTPUTS))
    elif base == 3 and index < len(OUTPUTS):
        outputs = double_sha256(OUTPUTS[index])
    txin = INPUTS[index]
    signed = txin.outpoint + sized(SCRIPT_CODE) + txin.spent[:8] + txin.sequence
    return double_sha256(VERSION + prevouts + sequences + signed + outputs + LOCK_TIME + struct.pack("<i", hash_type))


def taproot(index, hash_type, leaf_with_annex):
    message = bytes([0, hash_type]) + VERSION + LOCK_TIME
    if not hash_type & 0x80:
        message += sha256(b"".join(txin.outpoint for txin in INPUTS))
        message += sha256(b"".join(txin.spent[:8] for txin in INPUTS))
        message += sha256(b"".join(txin.spent[8:] for txin in INPUTS))
        message += sha256(b"".join(txin.sequence for txin in INPUTS))
    if hash_type & 3 in (0, 1):
        message += sha256(b"".join(OUTPUTS))
    message += b"\x03" if leaf_with_annex else b"\x00"
    txin = INPUTS[index]
    message += txin.outpoint + txin.spent + txin.sequence if hash_type & 0x80 else struct.pack("<I", index)
    if leaf_with_annex:
        message += b"\x0a" + bytes(31)
    if hash_type & 3 == 3:
        message += sha256(OUTPUTS[index])
    if leaf_with_annex:
        message += b"\x0b" + bytes(31) + b"\x00" + struct.pack("<I", 7)
    return sha256(sha256(b"TapSighash") * 2 + message)


def print_table(name, cases, digest):
    print(f"constexpr Vector {name}[]{{")
    for index, hash_type in cases:
        print(f'    {{{index}, {hash_type:#04x}, "{digest(index, hash_type).hex()}"}},')
    print("};")


if __name__ == "__main__":
    defined = [(1, hash_type) for hash_type in (0x00, 0x01, 0x02, 0x03, 0x81, 0x82, 0x83)]
    odd = [(1, 0x04), (1, 0x07), (1, 0x63), (1, 0x1234_5682), (0, 0x03), (2, 0x03)]
    print_table("LEGACY", defined + odd, legacy)
    print_table("WITNESS_V0", defined + odd, witness_v0)
    print_table("KEY_PATH", defined, lambda index, hash_type: taproot(index, hash_type, False))
    print_table("LEAF_WITH_ANNEX", defined, lambda index, hash_type: taproot(index, hash_type, True))
    truncated = legacy(1, 1, script=bytes.fromhex("05764c09"))
    print(f'constexpr std::string_view TRUNCATED_PUSH{{"{truncated.hex()}"}};')
