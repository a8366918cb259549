"""The four optional indexes, as RPC and peers see them."""

import struct

import pytest
from harness.block import build_chain, fetch_block, submit_blocks
from harness.indexes import INDEXES, spender_of, wait_for_indexes
from harness.rpc import rpc_error
from harness.script import ANYONE_CAN_SPEND, OP_RETURN, p2wsh
from harness.snapshot import snapshot_chain, submit_headers
from harness.transaction import TxOut
from harness.wallet import coins_of, spend
from harness.wire import compact_size, hash_bytes, sha256d, siphash, sized

GOLOMB_BITS, FALSE_POSITIVE_RATE = 19, 784931


def basic_filter(block):
    """The filter of a block whose inputs all spend the script that anyone can spend."""
    outputs = [output.script for tx in block.transactions for output in tx.outputs]
    scripts = {script for script in outputs if script and not script.startswith(OP_RETURN)}
    if len(block.transactions) > 1:
        scripts.add(ANYONE_CAN_SPEND)
    key, size = hash_bytes(block.hash)[:16], len(scripts) * FALSE_POSITIVE_RATE
    values = sorted(siphash(key, script) * size >> 64 for script in scripts)
    bits = ""
    for previous, value in zip([0, *values], values):
        quotient, rest = divmod(value - previous, 1 << GOLOMB_BITS)
        bits += "1" * quotient + "0" + format(rest, f"0{GOLOMB_BITS}b")
    bits += "0" * (-len(bits) % 8)
    return compact_size(len(scripts)) + bytes(int(bits[i : i + 8], 2) for i in range(0, len(bits), 8))


def extend(node, count):
    blocks = build_chain(fetch_block(node), count, merge_mine_every=3)
    submit_blocks(node, blocks)
    return blocks


def busy_block(parent, coin, tag):
    """A merged-mined block with a chain of two transactions, whose odd scripts keep them out of any mempool."""
    first = spend(coin, pay=[TxOut(1000 + i, tag + bytes([i])) for i in range(9)], padding=20)
    second = spend(*coins_of(first), pay=[TxOut(77, OP_RETURN + tag)])
    return parent.child([first, second], tag=tag, script=p2wsh(tag)).merge_mine()


def assert_filter_served(node, block):
    previous = hash_bytes(node.rpc.getblockfilter(block.previous)["header"])
    header = sha256d(sha256d(basic_filter(block)) + previous)
    assert node.rpc.getblockfilter(block.hash) == {"filter": basic_filter(block).hex(), "header": header[::-1].hex()}


def assert_indexed(node, block, coin):
    """`block` is a busy one on the active chain, and spends `coin`."""
    wait_for_indexes(node)
    for tx in block.transactions:
        found = node.rpc.getrawtransaction(tx.txid, 1)
        assert (found["hex"], found["blockhash"]) == (tx.hex(), block.hash)
    _, first, second = block.transactions
    assert spender_of(node, coin) == (first.txid, block.hash)
    assert spender_of(node, *coins_of(first)) == (second.txid, block.hash)
    assert spender_of(node, *coins_of(second)) == (None, None)
    assert_filter_served(node, block)
    assert_statistics_agree(node)


def assert_statistics_agree(node):
    indexed, walked = (node.rpc.gettxoutsetinfo("muhash", use_index=use_index) for use_index in (True, False))
    assert "block_info" in indexed
    for key in ("bestblock", "muhash", "txouts", "bogosize", "total_amount"):
        assert indexed[key] == walked[key]


@pytest.fixture
def forks(cluster):
    """A node on the first of two rival busy blocks, which spend the same coin; its indexes are still off."""
    node = cluster.start_node()
    blocks = extend(node, 101)
    [coin] = coins_of(blocks[0].transactions[0])
    ours, rival = (busy_block(blocks[-1], coin, tag) for tag in (b"ours", b"rival"))
    submit_blocks(node, [ours])
    return node, coin, ours, rival


@pytest.fixture
def indexed_forks(forks):
    """The same, with all indexes on and committed at the tip."""
    node = forks[0]
    wait_for_indexes(node.restart(*INDEXES))
    wait_for_indexes(node.restart(*INDEXES))
    return forks


def test_indexes_catch_up_and_follow_a_reorganisation(forks):
    node, coin, ours, rival = forks
    assert node.rpc.getindexinfo() == {}
    node.restart(*INDEXES)
    assert len(node.rpc.getindexinfo()) == 4
    assert_indexed(node, ours, coin)
    stale_stats = node.rpc.gettxoutsetinfo("muhash")

    submit_blocks(node, [rival, rival.child()])
    assert_indexed(node, rival, coin)
    assert_filter_served(node, ours)
    assert node.rpc.gettxoutsetinfo("muhash", ours.hash) == stale_stats
    assert node.rpc.getrawtransaction(ours.transactions[0].txid, 1)["confirmations"] == 0

    # The chain turns back while the indexes are off.
    node.restart()
    submit_blocks(node, build_chain(ours, 2))
    node.restart(*INDEXES)
    assert_indexed(node, ours, coin)
    assert_filter_served(node, rival)

    node.restart(*INDEXES, "-reindex")
    assert_indexed(node, ours, coin)


def test_invalidated_spender_is_not_reported(indexed_forks):
    node, coin, ours, _ = indexed_forks
    node.rpc.invalidateblock(ours.hash)
    assert node.rpc.getrawmempool() == []
    assert spender_of(node, coin) == (None, None)
    node.rpc.reconsiderblock(ours.hash)
    assert_indexed(node, ours, coin)


def test_crash_after_an_uncommitted_reorganisation(indexed_forks):
    node, coin, ours, rival = indexed_forks
    branch = [rival, rival.child()]
    submit_blocks(node, branch)
    wait_for_indexes(node)

    node.kill()
    node.start(*INDEXES)
    assert node.rpc.getbestblockhash() == ours.hash
    assert_indexed(node, ours, coin)
    submit_blocks(node, branch)
    assert_indexed(node, rival, coin)


def test_crash_after_the_chain_came_back_to_the_committed_block(indexed_forks):
    node, coin, ours, rival = indexed_forks
    submit_blocks(node, [rival, rival.child(), *build_chain(ours, 2)])
    wait_for_indexes(node)

    node.kill()
    node.start(*INDEXES)
    submit_blocks(node, build_chain(ours, 3, script=p2wsh(b"later")))
    assert_indexed(node, ours, coin)


def test_block_lost_to_a_crash_comes_back_with_a_longer_proof(indexed_forks):
    node, _, ours, _ = indexed_forks
    [coin] = coins_of(ours.transactions[2])
    block = busy_block(ours, coin, b"lost")
    submit_blocks(node, [block])
    wait_for_indexes(node)

    node.kill()
    node.start(*INDEXES)
    submit_blocks(node, [block.merge_mine(padding=100)])
    assert_indexed(node, block, coin)


def test_spends_in_blocks_lost_to_a_crash_are_forgotten(indexed_forks):
    node, _, ours, _ = indexed_forks
    [coin] = coins_of(ours.transactions[2])
    submit_blocks(node, [ours.child([spend(coin)])])
    wait_for_indexes(node)

    node.kill()
    node.start(*INDEXES)
    # The first takes the lost block's place and ends where its transaction began; the second overwrites that.
    for block in build_chain(ours, 2):
        submit_blocks(node, [block])
        assert spender_of(node, coin) == (None, None)

    block = block.child([tx := spend(coin)])
    submit_blocks(node, [block])
    assert spender_of(node, coin) == (tx.txid, block.hash)
    (node.chain_dir / "blocks/blk00000.dat").write_bytes(b"")
    with rpc_error(-1, f"IO error finding spending tx for outpoint {coin.txid}:{coin.vout}."):
        spender_of(node, coin)


def test_indexes_pass_over_a_snapshot_until_it_is_confirmed(cluster):
    blocks, base = snapshot_chain(), 200
    source, node = cluster.start_node(), cluster.start_node(*INDEXES)
    submit_blocks(source, blocks[:base])
    submit_headers(node, blocks)
    node.rpc.loadtxoutset(source.rpc.dumptxoutset("utxo.dat", "latest")["path"])
    submit_blocks(node, blocks[base:])
    assert node.rpc.getblockcount() == len(blocks)
    assert {state["best_block_height"] for state in node.rpc.getindexinfo().values()} == {0}

    with node.expect_log("[snapshot] restarting indexes"):
        submit_blocks(node, blocks[:base])
    wait_for_indexes(node)
    assert_filter_served(node, blocks[base])
    assert_statistics_agree(node)


def test_peer_gets_the_filters_of_a_stale_branch(cluster, forks):
    node, _, ours, rival = forks
    node.restart("-blockfilterindex", "-peerblockfilters")
    wait_for_indexes(node)
    submit_blocks(node, [rival, rival.child()])
    wait_for_indexes(node)

    peer = cluster.inbound_peer(node)
    blocks = [fetch_block(node, ours.previous), ours]
    request = struct.pack("<BI", 0, blocks[0].height) + hash_bytes(ours.hash)
    peer.send_and_sync("getcfilters", request)
    assert peer.all("cfilter") == [b"\0" + hash_bytes(block.hash) + sized(basic_filter(block)) for block in blocks]
    peer.send_and_sync("getcfheaders", request)
    [headers] = peer.all("cfheaders")
    assert headers.endswith(b"\2" + b"".join(sha256d(basic_filter(block)) for block in blocks))


def test_damaged_filter_is_not_served(forks):
    node, _, ours, _ = forks
    node.restart("-blockfilterindex")
    wait_for_indexes(node)
    path = node.chain_dir / "indexes/blockfilter/basic/fltr00000.dat"
    path.write_bytes(path.read_bytes().replace(basic_filter(ours), basic_filter(ours)[::-1]))
    with node.expect_log("Checksum mismatch in filter decode."), rpc_error(-32603, "Filter not found"):
        node.rpc.getblockfilter(ours.hash)


@pytest.mark.parametrize(
    "option, name", [("-blockfilterindex", "basic block filter index"), ("-coinstatsindex", "coinstatsindex")]
)
def test_index_behind_pruned_blocks_stops_the_node(cluster, option, name):
    node = cluster.add_node("-prune=1", "-fastprune").start(option)
    extend(node, 10)
    wait_for_indexes(node)
    node.restart()
    extend(node, 600)
    assert node.rpc.pruneblockchain(600) > 10
    node.stop()
    node.start_fails(f"{name} best block of the index goes beyond pruned data (including undo data).", option)
