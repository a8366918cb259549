"""A signet whose blocks are signed with one key.

The signature was made outside the product, and the nonces are given because each takes millions of hashes to find.
"""

import struct

from harness.block import build_block, fetch_block
from harness.script import OP_CHECKSIG, push
from harness.wire import sha256d, sized

# The key whose secret is 1.
CHALLENGE = push(bytes.fromhex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")) + OP_CHECKSIG
SIGNATURE = bytes.fromhex(
    "3044022079be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "022008e30b0532391cd7805a60676e583624ec30e9ea059c1f71c212ff86cf9d971701"
)
SIGNET_HEADER = bytes.fromhex("ecc7daa2")
SOLUTION = sized(push(SIGNATURE)) + b"\x00"

GENESIS_HASH = "000002883640292e3e3aca0a9189e61753d8545fd8c7eb152fb1fa469f97fec1"
SIGNED_TIME = 1598919000
BITS = 0x1E0377AE


def first_block(solution, nonce, time=SIGNED_TIME):
    block = build_block(GENESIS_HASH, 1, time)
    if solution:
        block.transactions[0].outputs[-1].script += push(SIGNET_HEADER + solution)
    block.merkle_root, block.bits, block.nonce = block.transactions[0].txid, BITS, nonce
    return block


def start_signet(cluster, challenge):
    return cluster.start_node(f"-signetchallenge={challenge.hex()}", chain="signet")


def test_only_a_block_that_solves_the_challenge_is_accepted(cluster):
    node = start_signet(cluster, CHALLENGE)
    signed, unsigned = first_block(SOLUTION, 6202630), first_block(None, 196245)
    for block, complaint in (
        (unsigned, "block solution invalid"),
        (first_block(SOLUTION, 717098, time=SIGNED_TIME + 1), "block solution invalid"),
        (first_block(SOLUTION + b"\x00", 2850348), "block solution parse failure"),
    ):
        with node.expect_log(complaint):
            assert node.rpc.submitblock(block.hex()) == "bad-signet-blksig"

    assert node.rpc.submitblock(signed.hex()) is None
    for arguments in ((), ("-reindex",)):
        assert fetch_block(node.restart(*arguments)) == signed
    assert node.rpc.getblockheader(signed.hash, False) == signed.header().hex()

    open_signet = start_signet(cluster, b"\x51")
    assert open_signet.rpc.submitblock(unsigned.hex()) is None


def test_importing_a_damaged_copy_does_not_condemn_the_block(cluster, tmp_path):
    node = start_signet(cluster, CHALLENGE)
    signed, damaged = first_block(SOLUTION, 6202630), first_block(SOLUTION, 6202630)
    damaged.transactions[0].lock_time ^= 1
    message_start = sha256d(sized(CHALLENGE))[:4]
    (tmp_path / "blocks.dat").write_bytes(message_start + struct.pack("<I", len(bytes(damaged))) + bytes(damaged))

    with node.expect_log("bad-signet-blksig"):
        node.restart(f"-loadblock={tmp_path / 'blocks.dat'}")
    assert node.rpc.submitblock(signed.hex()) is None
