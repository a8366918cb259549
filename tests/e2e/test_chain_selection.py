"""Which chain the node follows, and that it finds the same one again after a restart or a rebuild."""

import contextlib
import threading

import pytest
from harness import messages
from harness.address import witness_address
from harness.block import build_chain, fetch_block, submit_blocks
from harness.rpc import RpcError
from harness.script import ANYONE_CAN_SPEND
from harness.snapshot import submit_headers
from harness.wallet import Wallet, coins_of, spend

GENESIS_HASHES = {
    "main": "46b4c56d9f5ead35bf2517eec7822e86152e886e6e69b8e1bfa152d3f5c02a89",
    "test": "949c6717d6d077bda0b873c2aec169b224daacce31ef399b53ce515096eb0154",
    "testnet4": "00000000da84f2bafbbc53dee25a72ae507ff4914b867c565be350b0da8bf043",
    "signet": "000002883640292e3e3aca0a9189e61753d8545fd8c7eb152fb1fa469f97fec1",
    "regtest": "0fdcb176b05cd4ab6111bf7d6c36a4e05afc6d9624c6a623e6b53adb2bc4ca6d",
}
WAYS_TO_RESTART = [(), ("-reindex-chainstate",), ("-reindex",)]
TWO_WEEKS_OF_BLOCKS = 2016
LONG_INVALID_CHAIN = "Found invalid chain more than 6 blocks longer"
INVALIDATION_ROUNDS = 100


@pytest.fixture
def node(cluster):
    return cluster.start_node("-checkblockindex=1")


def state_of(node):
    info = node.rpc.gettxoutsetinfo()
    return node.rpc.getbestblockhash(), info["bestblock"], info["hash_serialized_3"]


def status_of(node, tip):
    return {entry["hash"]: entry["status"] for entry in node.rpc.getchaintips()}[tip.hash]


@pytest.mark.parametrize("chain", GENESIS_HASHES)
def test_every_network_starts_and_restarts_at_its_genesis_block(cluster, chain):
    node = cluster.start_node(chain=chain)
    first = fetch_block(node)
    assert (first.hash, first.height) == (GENESIS_HASHES[chain], 0)
    assert first.merkle_root == first.transactions[0].txid
    for arguments in WAYS_TO_RESTART:
        assert fetch_block(node.restart(*arguments)) == first
    assert node.rpc.gettxoutsetinfo()["txouts"] == 0


def test_a_reorganised_chain_is_that_of_a_node_that_never_saw_the_other(cluster, node):
    wallet = Wallet(node)
    fork, contested = fetch_block(node), wallet.coin()
    lost, shared, orphaned = spend(contested), wallet.create(), wallet.create()
    old = fork.child([lost, shared, orphaned])
    submit_blocks(node, [old, old.child([spend(*coins_of(lost))])])

    new = [fork.child([spend(contested, outputs=2)], tag=b"new").merge_mine()]
    new += [new[0].child([shared])]
    new += build_chain(new[1], 1)
    submit_blocks(node, new[:2])
    assert node.rpc.getblockhash(old.height) == old.hash
    submit_blocks(node, new[2:])
    assert node.rpc.getrawmempool() == [orphaned.txid]

    witness = cluster.start_node("-checkblockindex=0")
    common = [fetch_block(node, node.rpc.getblockhash(height)) for height in range(1, fork.height + 1)]
    submit_blocks(witness, common + new)
    assert state_of(node) == state_of(witness)
    assert node.rpc.verifychain(4, 10)
    for arguments in WAYS_TO_RESTART:
        assert state_of(node.restart(*arguments)) == state_of(witness)


def test_a_branch_that_proves_invalid_is_given_up(node):
    genesis = fetch_block(node)
    submit_blocks(node, ours := build_chain(genesis, 2))
    before = state_of(node)

    first = genesis.child(tag=b"rival")
    overpaying = first.child(fees=1)
    rival = [first, overpaying, *build_chain(overpaying, 7)]
    submit_headers(node, rival)
    submit_blocks(node, rival[:2])
    with node.expect_log("bad-cb-amount"):
        submit_blocks(node, rival[2:3])
    assert state_of(node) == before and status_of(node, rival[-1]) == "invalid"
    assert node.rpc.getblockchaininfo()["headers"] == 2

    node.rpc.reconsiderblock(overpaying.hash)
    assert state_of(node) == before and status_of(node, rival[-1]) == "invalid"

    # Loading the index takes every failed header into account: seven more than ours, and then only six.
    assert LONG_INVALID_CHAIN in str(node.restart().rpc.getblockchaininfo()["warnings"])
    submit_blocks(node, [ours[-1].child()])
    assert LONG_INVALID_CHAIN not in str(node.rpc.getblockchaininfo()["warnings"])


def test_blocks_wait_for_a_missing_ancestor_even_across_a_restart(node):
    chain = build_chain(fetch_block(node), 40)
    submit_headers(node, chain)
    submit_blocks(node, reversed(chain[1:]))
    node.rpc.invalidateblock(chain[20].hash)
    node.restart()
    assert node.rpc.getblockcount() == 0

    submit_blocks(node, chain[:1])
    assert node.rpc.getbestblockhash() == chain[19].hash
    node.rpc.reconsiderblock(chain[-1].hash)
    assert node.rpc.getchaintxstats()["txcount"] == 41


def test_invalidating_and_reconsidering_restore_the_coins(node):
    wallet = Wallet(node)
    fork = fetch_block(node)
    submit_blocks(node, [rival := fork.child([wallet.create()], tag=b"rival")])
    at_rival = state_of(node)

    chain = [fork]
    for _ in range(11):
        chain.append(chain[-1].child([wallet.create()]))
    submit_blocks(node, chain[1:])
    at_tip = state_of(node)

    node.rpc.invalidateblock(chain[1].hash)
    assert state_of(node) == at_rival
    # Only the ten highest blocks give their transactions back.
    assert set(node.rpc.getrawmempool()) == {block.transactions[1].txid for block in chain[2:]}
    assert node.rpc.submitblock(chain[-1].child().hex()) == "bad-prevblk"
    assert state_of(node.restart()) == at_rival

    node.rpc.reconsiderblock(chain[5].hash)
    assert state_of(node) == at_tip and status_of(node, rival) == "valid-fork"
    assert node.rpc.getrawmempool() == [rival.transactions[1].txid]


def test_an_invalidation_survives_blocks_mined_and_submitted_while_it_rewinds(node):
    address = witness_address(ANYONE_CAN_SPEND)
    node.rpc.generatetoaddress(10, address)
    stop = threading.Event()

    def mine():
        while not stop.is_set():
            # A block on a block that has just been invalidated is refused.
            with contextlib.suppress(RpcError):
                node.rpc.generatetoaddress(1, address)

    miners = [threading.Thread(target=mine, daemon=True) for _ in range(2)]
    for miner in miners:
        miner.start()
    try:
        for number in range(INVALIDATION_ROUNDS):
            height = node.rpc.getblockcount()
            invalidated = node.rpc.getblockhash(height - 4)
            sibling = fetch_block(node, node.rpc.getblockhash(height - 5)).child(tag=b"sibling")
            # The sibling lands at a different step of the rewind each round.
            submitter = threading.Timer(0.02 * (number % 8), node.rpc.submitblock, [sibling.hex()])
            submitter.start()
            node.rpc.invalidateblock(invalidated)
            submitter.join()
            node.rpc.reconsiderblock(invalidated)
    finally:
        stop.set()
        for miner in miners:
            miner.join()
    info = node.rpc.getblockchaininfo()
    assert info["blocks"] == info["headers"]


def test_the_latest_precious_block_wins_among_equals(node):
    genesis = fetch_block(node)
    a, b, c = (build_chain(genesis, 2, tag=tag) for tag in (b"a", b"b", b"c"))
    submit_blocks(node, a + b + c)
    for preferred, expected in ((a[0], a[1]), (c[1], c[1]), (b[1], b[1]), (a[0], b[1]), (c[1], c[1])):
        node.rpc.preciousblock(preferred.hash)
        assert node.rpc.getbestblockhash() == expected.hash
    assert node.restart().rpc.getbestblockhash() == c[1].hash

    submit_blocks(node, [longer := a[1].child()])
    node.rpc.preciousblock(c[1].hash)
    assert node.rpc.getbestblockhash() == longer.hash


def test_a_later_preference_wins_after_the_work_went_down_and_up(node):
    genesis = fetch_block(node)
    a, b = (build_chain(genesis, 2, tag=tag) for tag in (b"a", b"b"))
    submit_blocks(node, a + b)
    for branch in (b, a, b, a):
        node.rpc.preciousblock(branch[-1].hash)
    for branch in (a, b):
        node.rpc.invalidateblock(branch[0].hash)
    node.rpc.preciousblock(genesis.hash)
    for branch in (a, b):
        node.rpc.reconsiderblock(branch[0].hash)
    assert node.rpc.getbestblockhash() == a[-1].hash

    for branch in (b, a, b):
        node.rpc.preciousblock(branch[-1].hash)
        assert node.rpc.getbestblockhash() == branch[-1].hash
    (tip,) = node.mine()
    assert node.rpc.getblockheader(tip)["previousblockhash"] == b[-1].hash


@pytest.mark.parametrize("depth, trusted", [(TWO_WEEKS_OF_BLOCKS, False), (TWO_WEEKS_OF_BLOCKS + 1, True)])
def test_an_assumed_valid_block_is_trusted_only_when_deeply_buried(cluster, depth, trusted):
    node = cluster.start_node("-checkblockindex=0")
    forged = Wallet(node).create()
    forged.inputs[0].witness = []
    block = fetch_block(node).child([forged])
    chain = [block, *build_chain(block, depth)]

    peer = cluster.inbound_peer(node.restart(f"-assumevalid={block.hash}"))
    for part in (chain[:2000], chain[2000:]):
        peer.send_and_sync("headers", messages.headers(part))
    verdict = node.rpc.submitblock(block.hex())
    assert verdict is None if trusted else verdict.startswith("block-script-verify-flag-failed")


def test_initial_download_ends_once_with_enough_recent_work(cluster):
    node = cluster.start_node("-minimumchainwork=6", "-maxtipage=1000")
    tip = fetch_block(node)

    def still_catching_up(age):
        nonlocal tip
        tip = tip.child()
        node.rpc.setmocktime(tip.time + age)
        submit_blocks(node, [tip])
        return node.rpc.getblockchaininfo()["initialblockdownload"]

    assert [still_catching_up(age) for age in (0, 1001, 1000, 5000)] == [True, True, False, False]


def test_a_reindex_does_not_hold_later_rules_against_the_genesis_block(cluster):
    node = cluster.start_node("-testactivationheight=zqp34@0", "-testactivationheight=csv@0")
    (tip,) = node.mine()
    assert node.restart("-reindex").rpc.getbestblockhash() == tip
