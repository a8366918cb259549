"""A hardware signer for tests, given to the node as -signer.

Usage: -signer=python3 signer_device.py <quorvane-cli> <cli options...>

It holds one fixed test key and speaks the device protocol: enumerate, getdescriptors, displayaddress and signtx.
The curve arithmetic is left to the node, which it reaches through the command-line client given before the
device arguments. It answers only for account 0 of a test network.
"""

import json
import subprocess
import sys

FINGERPRINT = "b407953b"
MASTER = (
    "tprv8ZgxMBicQKsPeDyVxcJs9n46DTuZeFMxUmftMwFkm9LTA4Y3DjM2ko8gES8ZN1tSaFdSGCm7rmSsRXyrT4yvjj3Ggoyt9c5ZXLbkgsM1QYC"
)
# The extended public keys of m/44h/1h/0h, m/49h/1h/0h, m/84h/1h/0h and m/86h/1h/0h below the master key.
ACCOUNTS = {
    44: "tpubDCvL2GsQtstrrSmxeogoYVysXZ84UPQVknbKcRRwi2jnuCHPWXPQut3H4vkM9xM4p73whoB4uoRJdiA3vHQz2GiZuzVTAhmAXtvaa2dZzE1",
    49: "tpubDC8GRF9UsXabtX2FcjDRRGZmhHHe6chSGAxHwqpVKgobnyZaWMRM2FvozV9zX4KUTb5iHbrbR3Fsin2tHghKDE5nqCKwtPjTifeKqGF9Egp",
    84: "tpubDD15JjHW3LjVS1s7edhgmS6SM9zMBiw9orGQN7cjsknVJP6WEVJkeTCDkMfH74uYEBftstm5ZJyYyNYmNyKXZcWqPi9Rr64C1qDeqzp7bXn",
    86: "tpubDDgniHPPRVH7kGb2HY4DMsH73Jd96GX6cQAwapABCU3QLXo94WgaXtiPqAAkDrenNjNy5yQgAMvjhDxS2XyxtYKsa3uyNm3seqnKaPzDmj9",
}
SHAPES = {44: "pkh({})", 49: "sh(wpkh({}))", 84: "wpkh({})", 86: "tr({})"}
TEST_CHAINS = {"test", "testnet4", "signet", "regtest"}
DEVICE_ARGUMENTS = {"enumerate", "--fingerprint", "--stdin"}


def split_arguments(arguments):
    """The client's command, and the arguments that the node gave the device."""
    for i, argument in enumerate(arguments):
        if argument in DEVICE_ARGUMENTS:
            return arguments[:i], arguments[i:]
    raise SystemExit("no device command")


def option(arguments, name):
    return arguments[arguments.index(name) + 1] if name in arguments else None


def with_checksum(client, descriptor):
    checksum = json.loads(run(client, "getdescriptorinfo", descriptor))["checksum"]
    return f"{descriptor}#{checksum}"


def run(client, *arguments):
    return subprocess.run([*client, *arguments], capture_output=True, text=True, check=True).stdout


def descriptors(client, chain):
    public = {
        "receive": [SHAPES[p].format(f"[{FINGERPRINT}/{p}h/1h/0h]{ACCOUNTS[p]}/0/*") for p in SHAPES],
        "internal": [SHAPES[p].format(f"[{FINGERPRINT}/{p}h/1h/0h]{ACCOUNTS[p]}/1/*") for p in SHAPES],
    }
    return {kind: [with_checksum(client, text) for text in texts] for kind, texts in public.items()}


def private_descriptors(client):
    return [
        with_checksum(client, SHAPES[p].format(f"{MASTER}/{p}h/1h/0h/{chain}/*")) for p in SHAPES for chain in (0, 1)
    ]


def answer(client, arguments):
    if arguments[0] == "enumerate":
        return [{"fingerprint": FINGERPRINT, "model": "quorvane test signer"}]
    if option(arguments, "--fingerprint") != FINGERPRINT:
        return {"error": "no device with that fingerprint"}
    chain = option(arguments, "--chain")
    if chain not in TEST_CHAINS:
        return {"error": f"this device works on test networks only, not {chain}"}
    if "getdescriptors" in arguments:
        if option(arguments, "--account") != "0":
            return {"error": "this device has account 0 only"}
        return descriptors(client, chain)
    if "displayaddress" in arguments:
        descriptor = option(arguments, "--desc")
        if f"[{FINGERPRINT}/" not in descriptor:
            return {"error": "the address is not this device's"}
        if "#" not in descriptor:
            descriptor = with_checksum(client, descriptor)
        (address,) = json.loads(run(client, "deriveaddresses", descriptor))
        return {"address": address}
    if "--stdin" in arguments:
        command, _, psbt = sys.stdin.read().strip().partition(" ")
        if command != "signtx":
            return {"error": f"unknown command {command}"}
        signed = json.loads(run(client, "descriptorprocesspsbt", psbt, json.dumps(private_descriptors(client))))
        return {"psbt": signed["psbt"]}
    return {"error": "unknown command"}


def main():
    client, arguments = split_arguments(sys.argv[1:])
    print(json.dumps(answer(client, arguments)))


if __name__ == "__main__":
    main()
