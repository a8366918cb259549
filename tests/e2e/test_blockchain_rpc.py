"""The commands about blocks and the chain."""

from concurrent.futures import ThreadPoolExecutor

import pytest
from harness.block import BITS, build_chain, fetch_block, submit_blocks, subsidy, target_of
from harness.rpc import rpc_error
from harness.script import ANYONE_CAN_SPEND
from harness.transaction import coins
from harness.wait import wait_until
from harness.wallet import coins_of, spend
from harness.wire import NULL_HASH

HEADER_KEYS = (
    "hash version versionHex merkleroot time nonce bits difficulty previousblockhash confirmations height mediantime "
    "target chainwork nTx"
).split()


def extend(node, count, **options):
    blocks = build_chain(fetch_block(node), count, **options)
    submit_blocks(node, blocks)
    return blocks


def reward(block):
    return coins_of(block.transactions[0])[0]


def tips(node):
    return {tip["hash"]: (tip["branchlen"], tip["status"]) for tip in node.rpc.getchaintips()}


def test_merged_mined_block_at_every_verbosity(node):
    blocks = extend(node, 101)
    tx = spend(reward(blocks[0]), fee=1234)
    block = blocks[-1].child([tx], fees=1234).merge_mine()
    submit_blocks(node, [block])

    assert node.rpc.getblock(block.hash, 0) == node.rpc.getblock(block.hash, False) == block.hex()
    assert node.rpc.getblockheader(block.hash, False) == block.header().hex()

    header = node.rpc.getblockheader(block.hash)
    assert list(header) == [*HEADER_KEYS, "auxpow"]
    assert (header["height"], header["confirmations"], header["nTx"]) == (102, 1, 2)
    assert header["mediantime"] == block.time - 5
    assert int(header["target"], 16) == target_of(BITS) and int(header["chainwork"], 16) == 2 * 103
    assert float(header["difficulty"]) == pytest.approx(target_of(0x1D00FFFF) / target_of(BITS))

    proof = header["auxpow"]
    assert list(proof) == ["tx", "chainindex", "merklebranch", "chainmerklebranch", "parentblock"]
    assert next(iter(proof["tx"].items())) == ("hex", block.auxpow.coinbase.hex())
    assert proof["tx"]["blockhash"] == proof["parentblock"]["hash"] == block.auxpow.parent.hash
    assert proof["chainindex"] == block.auxpow.chain_index
    assert proof["merklebranch"] == block.auxpow.coinbase_branch
    assert proof["chainmerklebranch"] == block.auxpow.chain_branch

    ids, details, prevouts = (node.rpc.getblock(block.hash, verbosity) for verbosity in (1, 2, 3))
    for shown in (ids, details, prevouts):
        assert header.items() <= shown.items()
        assert (shown["size"], shown["weight"]) == (len(bytes(block)), block.weight)
        assert shown["coinbase_tx"]["witness"] == bytes(32).hex()
    assert ids["tx"] == [block.transactions[0].txid, tx.txid]
    assert "fee" not in details["tx"][0] and details["tx"][1]["fee"] == coins(1234)
    assert "prevout" not in details["tx"][1]["vin"][0]
    prevout = prevouts["tx"][1]["vin"][0]["prevout"]
    assert (prevout["generated"], prevout["height"], prevout["value"]) == (True, 1, 50)

    parent = node.rpc.getblock(block.previous)
    assert "auxpow" not in parent and (parent["confirmations"], parent["nextblockhash"]) == (2, block.hash)


def test_header_without_its_block_keeps_its_fields_but_not_its_proof(node):
    block = fetch_block(node).child().merge_mine()
    node.rpc.submitheader(block.header().hex())

    header = node.rpc.getblockheader(block.hash)
    assert list(header) == HEADER_KEYS
    assert (header["hash"], header["time"], header["confirmations"]) == (block.hash, block.time, -1)
    for command in (node.rpc.getblockheader, node.rpc.getblock):
        with rpc_error(-1, "Block not available (not fully downloaded)"):
            command(block.hash, False)


def test_chain_summaries(cluster):
    node = cluster.start_node("-testactivationheight=csv@12")
    blocks = extend(node, 20)

    info = node.rpc.getblockchaininfo()
    assert (info["chain"], info["blocks"], info["headers"], info["pruned"]) == ("regtest", 20, 20, False)
    assert info["bestblockhash"] == node.rpc.getblockhash(20) == blocks[-1].hash
    assert info["difficulty"] == node.rpc.getdifficulty()
    [state] = node.rpc.getchainstates()["chainstates"]
    assert (state["blocks"], state["validated"]) == (20, True)
    assert node.rpc.verifychain(4, 0)

    for height, active in ((10, False), (11, True)):
        deployments = node.rpc.getdeploymentinfo(blocks[height - 1].hash)["deployments"]
        assert deployments["csv"] == {"type": "buried", "active": active, "height": 12}

    stats = node.rpc.getchaintxstats(4)
    assert [stats[key] for key in ("txcount", "window_interval", "window_tx_count", "txrate")] == [21, 4, 4, 1]
    assert node.rpc.getchaintxstats()["window_block_count"] == 19
    assert "window_interval" not in node.rpc.getchaintxstats(0)


def test_bad_arguments(node):
    genesis = node.rpc.getbestblockhash()
    for code, text, command, *arguments in [
        (-8, "Block height out of range", "getblockhash", 1),
        (-8, "Block height out of range", "getblockhash", -1),
        (-5, "Block not found", "getblock", NULL_HASH),
        (-5, "Block not found", "preciousblock", NULL_HASH),
        (-8, "genesis", "invalidateblock", genesis),
        (-8, "Invalid block count", "getchaintxstats", 1),
        (-8, "Target block height 1 after current tip 0", "getblockstats", 1),
        (-8, "Target block height -1 is negative", "getblockstats", -1),
        (-8, "Invalid selected statistic 'size'", "getblockstats", 0, ["height", "size"]),
        (-1, "not in prune mode", "pruneblockchain", -1),
        (-1, "Block header missing", "getblockfrompeer", NULL_HASH, 0),
        (-1, "Block already downloaded", "getblockfrompeer", genesis, 0),
        (-1, "Negative timeout", "waitforblockheight", 1, -1),
    ]:
        with rpc_error(code, text):
            getattr(node.rpc, command)(*arguments)


def test_block_statistics_match_a_hand_calculation(node):
    blocks = extend(node, 102)
    # 1000 zequin for 96 virtual bytes (381 weight units), and 5001 for 224 (897).
    small = spend(reward(blocks[0]), fee=1000)
    large = spend(reward(blocks[1]), fee=5001, outputs=4)
    assert (small.weight, len(bytes(small)), large.weight, len(bytes(large))) == (381, 99, 897, 228)
    block = blocks[-1].child([large, small], fees=6001)
    submit_blocks(node, [block])

    coin_size, commitment_size = len(ANYONE_CAN_SPEND) + 49, 38 + 49
    expected = {
        "avgfee": 3000,
        "avgfeerate": 18,
        "avgtxsize": 163,
        "blockhash": block.hash,
        "feerate_percentiles": [10, 10, 22, 22, 22],
        "height": 103,
        "ins": 2,
        "maxfee": 5001,
        "maxfeerate": 22,
        "maxtxsize": 228,
        "medianfee": 3000,
        "mediantime": block.time - 5,
        "mediantxsize": 163,
        "minfee": 1000,
        "minfeerate": 10,
        "mintxsize": 99,
        "outs": 7,
        "subsidy": subsidy(103),
        "swtotal_size": 327,
        "swtotal_weight": 1278,
        "swtxs": 2,
        "time": block.time,
        "total_out": 2 * subsidy(1) - 6001,
        "total_size": 327,
        "total_weight": 1278,
        "totalfee": 6001,
        "txs": 3,
        "utxo_increase": 5,
        "utxo_size_inc": 4 * coin_size + commitment_size,
        "utxo_increase_actual": 4,
        "utxo_size_inc_actual": 4 * coin_size,
    }
    assert list(node.rpc.getblockstats(block.hash).items()) == list(expected.items())
    for name, value in expected.items():
        assert node.rpc.getblockstats(103, [name]) == {name: value}

    genesis = node.rpc.getblockstats(0)
    assert (genesis["utxo_increase_actual"], genesis["minfee"], genesis["feerate_percentiles"]) == (0, 0, [0] * 5)


def test_tips_follow_precious_invalidate_and_reconsider(node):
    genesis = fetch_block(node)
    first, second, bare = (build_chain(genesis, length, tag=tag) for tag, length in ((b"a", 2), (b"b", 2), (b"c", 1)))
    submit_blocks(node, first + second)
    node.rpc.submitheader(bare[0].header().hex())
    a, b, c = first[-1].hash, second[-1].hash, bare[-1].hash
    assert tips(node) == {a: (0, "active"), b: (2, "valid-headers"), c: (1, "headers-only")}

    node.rpc.preciousblock(b)
    assert tips(node) == {a: (2, "valid-fork"), b: (0, "active"), c: (1, "headers-only")}
    with rpc_error(-8, "Block is not in main chain"):
        node.rpc.getchaintxstats(0, a)

    node.rpc.invalidateblock(second[0].hash)
    submit_blocks(node, [extra := first[-1].child()])
    node.restart()
    assert tips(node) == {extra.hash: (0, "active"), b: (2, "invalid"), c: (1, "headers-only")}

    node.rpc.invalidateblock(a)
    assert node.rpc.getchainstates()["chainstates"][0]["bestblockhash"] == first[0].hash
    node.rpc.reconsiderblock(b)
    assert tips(node) == {extra.hash: (3, "invalid"), b: (0, "active"), c: (1, "headers-only")}
    assert node.rpc.getchainstates()["headers"] == 2


def test_waits_end_on_a_block_a_timeout_and_shutdown(node):
    genesis = fetch_block(node)
    one, two = build_chain(genesis, 2)
    start = {"hash": genesis.hash, "height": 0}
    assert node.rpc.waitfornewblock(10) == node.rpc.waitforblock(one.hash, 10) == start
    assert node.rpc.waitforblockheight(0) == node.rpc.waitfornewblock(0, one.hash) == start

    def running():
        return sum(call["method"].startswith("waitfor") for call in node.rpc.getrpcinfo()["active_commands"])

    with ThreadPoolExecutor(4) as pool:
        any_block = pool.submit(node.rpc.waitfornewblock, 0, genesis.hash)
        by_hash = pool.submit(node.rpc.waitforblock, two.hash)
        by_height = pool.submit(node.rpc.waitforblockheight, 2)
        forever = pool.submit(node.rpc.waitforblockheight, 3)
        wait_until(lambda: running() == 4)

        submit_blocks(node, [one])
        assert any_block.result() == {"hash": one.hash, "height": 1}
        submit_blocks(node, [two])
        assert by_hash.result() == by_height.result() == {"hash": two.hash, "height": 2}
        assert not forever.done()
        node.stop()
        assert forever.result()["height"] < 3


def pruned_chain(cluster):
    """A node of 600 blocks that has pruned what it may; also returns the blocks and the last height pruned."""
    node = cluster.start_node("-prune=1", "-fastprune", "-checkblockindex=1")
    blocks = extend(node, 600, merge_mine_every=2)
    assert node.rpc.pruneblockchain(0) == -1
    return node, blocks, node.rpc.pruneblockchain(600)


def test_invalidating_a_block_that_cannot_be_disconnected_fails_and_undoes_nothing(cluster):
    node, blocks, last_pruned = pruned_chain(cluster)

    # A rewind to the first block it cannot undo would leave the chain part-way down, on a tip without its data.
    with rpc_error(-20, f"block {blocks[last_pruned - 1].hash} at height {last_pruned} of the active chain cannot be"):
        node.rpc.invalidateblock(blocks[0].hash)
    assert node.rpc.getbestblockhash() == blocks[-1].hash
    node.rpc.invalidateblock(blocks[last_pruned].hash)
    assert node.rpc.getblockcount() == last_pruned


def test_a_tip_without_its_data_stays_the_tip_beside_a_better_fork_below_it_and_the_node_starts_again(cluster):
    node, blocks, last_pruned = pruned_chain(cluster)
    node.rpc.invalidateblock(blocks[last_pruned].hash)
    tip = blocks[last_pruned - 1].hash

    # The tip's own block was pruned, as in a chain that an earlier version left part-way down a switch.
    rival = build_chain(blocks[last_pruned - 3], 5)
    with node.expect_log(f"Not switching to the chain of block {rival[-1].hash}", "-reindex"):
        submit_blocks(node, rival)
    assert node.rpc.getbestblockhash() == tip
    with node.expect_log(f"Not switching to the chain of block {rival[-1].hash}"):
        node.restart()
    assert node.rpc.getbestblockhash() == tip
    node.rpc.reconsiderblock(blocks[last_pruned].hash)
    assert node.rpc.getbestblockhash() == blocks[-1].hash


def test_pruned_block_is_reported_and_can_be_fetched_again(cluster):
    node = cluster.start_node("-prune=1", "-fastprune")
    blocks = extend(node, 600, merge_mine_every=2)
    plain, merged = blocks[:2]
    assert node.rpc.getblockchaininfo()["pruneheight"] == 0
    with rpc_error(-8, "shorter than the attempted prune height"):
        node.rpc.pruneblockchain(601)

    last_pruned = node.rpc.pruneblockchain(600)
    assert 2 <= last_pruned <= 600 - 288
    info = node.rpc.getblockchaininfo()
    assert (info["pruneheight"], info["automatic_pruning"]) == (last_pruned + 1, False)
    assert node.rpc.getblockheader(plain.hash, False) == plain.header().hex()
    assert list(node.rpc.getblockheader(merged.hash)) == [*HEADER_KEYS, "nextblockhash"]
    for command in (node.rpc.getblock, node.rpc.getblockheader):
        with rpc_error(-1, "Block not available (pruned data)"):
            command(merged.hash, False)
    with rpc_error(-1, "necessary block data is already pruned"):
        node.rpc.dumptxoutset("too_deep.dat", rollback=last_pruned)
    assert node.rpc.dumptxoutset("deep.dat", rollback=last_pruned + 1)["base_height"] == last_pruned + 1

    with rpc_error(-1, "Peer does not exist"):
        node.rpc.getblockfrompeer(merged.hash, 99)
    cluster.inbound_peer(node).offer(blocks=[merged])
    assert node.rpc.getblockfrompeer(merged.hash, node.rpc.getpeerinfo()[0]["id"]) == {}
    wait_until(lambda: "auxpow" in node.rpc.getblockheader(merged.hash))
    assert node.rpc.getblock(merged.hash, 0) == merged.hex()
    with rpc_error(-1, "Undo data not available"):
        node.rpc.getblockstats(merged.hash)
