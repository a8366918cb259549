from .wire import sha256d

BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
BECH32 = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def base58check(payload):
    data = payload + sha256d(payload)[:4]
    number, text = int.from_bytes(data, "big"), ""
    while number:
        number, digit = divmod(number, 58)
        text = BASE58[digit] + text
    return BASE58[0] * (len(data) - len(data.lstrip(b"\0"))) + text


def private_key(secret):
    """The regtest text of the compressed private key with this number."""
    return base58check(b"\xef" + secret.to_bytes(32, "big") + b"\x01")


def _polymod(values):
    state = 1
    for value in values:
        top, state = state >> 25, (state & 0x1FFFFFF) << 5 ^ value
        for bit, generator in enumerate((0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3)):
            state ^= generator * (top >> bit & 1)
    return state


def witness_address(script, prefix="qvrt"):
    """The address of a witness output script."""
    version = script[0] and script[0] - 0x50
    bits = "".join(f"{byte:08b}" for byte in script[2:])
    data = [version] + [int(bits[i : i + 5].ljust(5, "0"), 2) for i in range(0, len(bits), 5)]
    expanded = [ord(c) >> 5 for c in prefix] + [0] + [ord(c) & 31 for c in prefix]
    checksum = _polymod(expanded + data + [0] * 6) ^ (0x2BC830A3 if version else 1)
    return prefix + "1" + "".join(BECH32[d] for d in data + [checksum >> 5 * i & 31 for i in range(5, -1, -1)])
