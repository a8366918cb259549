"""Merged mining as a pool does it, with the proofs built outside the node."""

import re
import subprocess
import sys
import time
from pathlib import Path

from harness.address import witness_address
from harness.block import BITS, CHAIN_ID, AuxPow, fetch_block, subsidy
import pytest
from harness.rpc import RpcError, rpc_error
from harness.script import ANYONE_CAN_SPEND, OP_NOP, p2wsh
from harness.transaction import COIN, TxOut
from harness.wallet import Wallet

ADDRESS = witness_address(ANYONE_CAN_SPEND)
OTHER_ADDRESS = witness_address(p2wsh(OP_NOP))
ROOT = Path(__file__).parents[2]


def submit(node, block_hash, **options):
    return node.rpc.submitauxblock(block_hash, AuxPow.build(block_hash, **options).hex())


def test_proof_with_real_branches_moves_the_tip(node):
    tx = Wallet(node).send(fee=1234)
    work = node.rpc.createauxblock(ADDRESS)
    assert work == {
        "hash": work["hash"],
        "chainid": CHAIN_ID,
        "previousblockhash": node.rpc.getbestblockhash(),
        "coinbasevalue": subsidy(102) + 1234,
        "bits": f"{BITS:08x}",
        "height": 102,
        "_target": "0" * 58 + "ffff7f",
    }
    other = node.rpc.createauxblock(OTHER_ADDRESS)["hash"]
    proof = AuxPow.build(work["hash"], chain_tree_height=3, parent_transactions=11)

    # A bad proof must not spoil the block for the good one.
    assert node.rpc.submitauxblock(work["hash"], AuxPow.build(other).hex()) is False
    assert submit(node, work["hash"], chain_id=CHAIN_ID + 1) is False
    assert node.rpc.submitauxblock(work["hash"].upper(), proof.hex()) is True

    tip = fetch_block(node)
    assert (tip.hash, tip.auxpow, tip.transactions[1].txid) == (work["hash"], proof, tx.txid)
    assert tip.transactions[0].outputs[0] == TxOut(work["coinbasevalue"], ANYONE_CAN_SPEND)

    assert submit(node, other) is True
    assert node.rpc.createauxblock(ADDRESS)["previousblockhash"] == work["hash"]
    with rpc_error(-8, "block hash unknown"):
        submit(node, other)


def test_the_readmes_proof_is_built_with_the_standard_library_alone(node):
    """The README's line that builds a proof runs where Python has no pytest: here without its site packages."""
    line = re.search(r'python3 -c "(.*AuxPow.*)"\)', (ROOT / "README.md").read_text())
    block_hash = node.rpc.createauxblock(ADDRESS)["hash"]
    built = subprocess.run(
        [sys.executable, "-S", "-c", line.group(1).replace("$hash", block_hash)],
        cwd=ROOT,
        env={"PYTHONPATH": str(ROOT / "tests" / "e2e")},
        capture_output=True,
        text=True,
    )
    assert built.returncode == 0, built.stderr
    assert node.rpc.submitauxblock(block_hash, built.stdout.strip()) is True
    assert node.rpc.getbestblockhash() == block_hash


def test_a_full_block_takes_the_proof_that_its_reserve_allows(node):
    # Ten of these fill the block nearly as far as the default reserve of 8000 allows.
    wallet = Wallet(node)
    padding = 99_000 + (3_992_000 - 1) // 40 - wallet.create(padding=99_000).vsize
    for _ in range(10):
        wallet.send(fee=200_000, padding=padding)
    block_hash = node.rpc.createauxblock(ADDRESS)["hash"]
    assert node.rpc.getmininginfo()["currentblockweight"] > 3_999_900

    def submit_proof_of(size):
        return submit(node, block_hash, padding=size - len(bytes(AuxPow.build(block_hash))) - 2)

    assert submit_proof_of(2000) is False
    assert submit_proof_of(1750) is True
    assert node.rpc.getbestblockhash() == block_hash


def test_work_is_renewed_once_a_minute_and_old_work_stays_good(node):
    def current_hash(seconds):
        node.rpc.setmocktime(now + seconds)
        return node.rpc.createauxblock(ADDRESS)["hash"]

    wallet, now = Wallet(node), int(time.time())
    first = current_hash(0)
    assert current_hash(1000) == first
    wallet.send()
    assert current_hash(60) == first
    second = current_hash(61)
    assert second != first and current_hash(62) == second

    assert submit(node, first) is True
    assert node.rpc.getbestblockhash() == first


def test_a_build_for_another_address_takes_up_the_change_of_the_mempool(node):
    def current_hash(address, seconds):
        node.rpc.setmocktime(now + seconds)
        return node.rpc.createauxblock(address)["hash"]

    wallet, now = Wallet(node), int(time.time())
    first = current_hash(ADDRESS, 0)
    wallet.send()
    current_hash(OTHER_ADDRESS, 1)
    assert current_hash(ADDRESS, 1000) == first
    wallet.send()
    assert current_hash(ADDRESS, 1001) != first


def test_the_premine_is_paid_without_the_pool_knowing(cluster):
    node = cluster.start_node(f"-qznpremine=1:{1000 * COIN}:52")
    work = node.rpc.createauxblock(ADDRESS)
    assert work["coinbasevalue"] == subsidy(1) and submit(node, work["hash"])
    assert fetch_block(node).transactions[0].outputs[1] == TxOut(1000 * COIN, b"\x52")


def test_bad_requests_are_refused(cluster, node):
    block_hash = node.rpc.createauxblock(ADDRESS)["hash"]
    with rpc_error(-5, "Error: Invalid coinbase payout address"):
        node.rpc.createauxblock("nowhere")
    with rpc_error(-8, "invalid block hash hex"):
        node.rpc.submitauxblock(block_hash[1:], "00")
    built = AuxPow.build(block_hash)
    proof, coinbase = built.hex(), bytes(built.coinbase).hex()
    # The same coinbase in the witness form, with an empty witness for its one input.
    empty_witness = coinbase[:8] + "0001" + coinbase[8:-8] + "00" + coinbase[-8:] + proof[len(coinbase) :]
    answered = set()
    for text, code, message in [
        ("not hex", -22, "AuxPow decode failed: the proof is not hexadecimal"),
        ("zz", -22, "AuxPow decode failed: the proof is not hexadecimal"),
        ("abc", -22, "AuxPow decode failed: the proof is not hexadecimal"),
        (proof + "z", -22, "AuxPow decode failed: the proof is not hexadecimal"),
        (proof + "00", -22, "AuxPow decode failed: 1 byte follows the proof"),
        (proof + "ab" * 1000, -22, "AuxPow decode failed: 1000 bytes follow the proof"),
        ("", -1, "DataStream::read(): end of data: iostream error"),
        (proof[:-2], -1, "DataStream::read(): end of data: iostream error"),
        # The parent's coinbase begins with its version and then the count of its inputs.
        (proof[:8] + "ff" + "ff" * 8 + proof[10:], -1, "ReadCompactSize(): size too large: iostream error"),
        (proof[:8] + "fd0100" + proof[10:], -1, "non-canonical ReadCompactSize(): iostream error"),
        (proof[:8] + "0002" + proof[8:], -1, "Unknown transaction optional data: iostream error"),
        (empty_witness, -1, "Superfluous witness record: iostream error"),
    ]:
        with pytest.raises(RpcError) as caught:
            node.rpc.submitauxblock(block_hash, text)
        assert (caught.value.code, caught.value.message) == (code, message), text
        answered.add((code, message))
    # The guide for pools lists each of these messages whole, as the node answers it, but for the count of bytes left.
    guide = (ROOT / "doc" / "merged-mining.md").read_text()
    documented = {(int(code), text) for code, text in re.findall(r"^\| (-\d+) \| `([^`]*)` \|", guide, re.M)}
    assert documented == {answer for answer in answered if "1000 bytes" not in answer[1]}
    # White space may stand between the pairs of digits, and the refusals left the block as it was.
    assert node.rpc.submitauxblock(block_hash, " ".join(proof[i : i + 2] for i in range(0, len(proof), 2))) is True
    assert node.rpc.getbestblockhash() == block_hash
    with rpc_error(-9, "Quorvane is not connected!"):
        cluster.start_node(chain="main").rpc.submitauxblock(block_hash, "00")
