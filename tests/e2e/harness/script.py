"""Scripts are plain bytes, and opcodes are one-byte scripts: `OP_DUP + push(data) + OP_EQUAL`."""

from .wire import sha256

OP_0 = b"\x00"
OP_TRUE = b"\x51"
OP_NOP = b"\x61"
OP_IF = b"\x63"
OP_ENDIF = b"\x68"
OP_RETURN = b"\x6a"
OP_DROP = b"\x75"
OP_DUP = b"\x76"
OP_EQUAL = b"\x87"
OP_SHA256 = b"\xa8"
OP_CHECKSIG = b"\xac"
OP_CHECKMULTISIG = b"\xae"


def push(data):
    if len(data) < 0x4C:
        return bytes([len(data)]) + data
    opcode, width = (0x4C, 1) if len(data) < 1 << 8 else (0x4D, 2) if len(data) < 1 << 16 else (0x4E, 4)
    return bytes([opcode]) + len(data).to_bytes(width, "little") + data


def push_number(n):
    """The shortest push of a number that is not negative."""
    if n <= 16:
        return bytes([0x50 + n]) if n else OP_0
    return push(n.to_bytes(n.bit_length() // 8 + 1, "little"))


def p2wsh(witness_script):
    return OP_0 + push(sha256(witness_script))


# Standard, and spent by the witness [OP_TRUE].
ANYONE_CAN_SPEND = p2wsh(OP_TRUE)
