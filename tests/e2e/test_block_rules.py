"""Blocks built outside the node: one for each reason to refuse a block, and the valid ones at the edge of a rule."""

import copy

import pytest
from harness.block import BITS, VERSION, AuxPow, build_chain, fetch_block, submit_blocks, target_of
from harness.rpc import rpc_error
from harness.script import (
    OP_0,
    OP_CHECKMULTISIG,
    OP_CHECKSIG,
    OP_DROP,
    OP_ENDIF,
    OP_IF,
    OP_RETURN,
    OP_TRUE,
    p2wsh,
    push_number,
)
from harness.transaction import COIN, TxIn, TxOut
from harness.wallet import Coin, Wallet, coins_of, spend
from harness.wire import NULL_HASH

MAX_MONEY = 15_100_000 * COIN
MAX_WEIGHT = 4_000_000
TIME_LOCK_FLAG = 1 << 22
UNKNOWN_HASH = "11" * 32
FALSE_SCRIPT = (
    "block-script-verify-flag-failed (Script evaluated without error but finished with a false/empty top stack element)"
)


def changed(thing, **fields):
    """A copy of a block, transaction or input with other values in some fields."""
    thing = copy.deepcopy(thing)
    vars(thing).update(fields)
    return thing


def with_coinbase(block, outputs=(), **input_fields):
    """A copy whose coinbase has more outputs, or another input."""
    block = copy.deepcopy(block)
    block.transactions[0].outputs += outputs
    vars(block.transactions[0].inputs[0]).update(input_fields)
    return block.seal()


def of_weight(block, weight):
    """A copy that is filled to exactly `weight`: in fours by an output, and the rest by a transaction's witness."""
    for extra in range(4):
        filler = copy.deepcopy(block)
        filler.transactions[-1].inputs[0].witness.insert(0, bytes(extra))
        filler = with_coinbase(filler, [TxOut(0, OP_RETURN * 100_000)])
        size, rest = divmod(weight - filler.weight, 4)
        if rest == 0:
            filler.transactions[0].outputs[-2].script += OP_RETURN * size
            return filler.seal()


def without_work(header):
    while int(header.hash, 16) <= target_of(BITS):
        header.nonce += 1
    return header


def assert_refused(node, cases):
    tip = node.rpc.getbestblockhash()
    verdicts = [node.rpc.submitblock(block.hex()) for _, block in cases]
    assert verdicts == [reason for reason, _ in cases]
    assert node.rpc.getbestblockhash() == tip


def accept(node, block):
    assert node.rpc.submitblock(block.hex()) is None
    assert node.rpc.getbestblockhash() == block.hash
    return block


def lock_coin(node, coin, witness_script):
    """Confirms a coin that `witness_script` locks; returns the new tip and a transaction that spends the coin."""
    funding = spend(coin, pay=[TxOut(COIN // 10, p2wsh(witness_script))])
    spending = spend(Coin(funding.txid, 1, COIN // 10))
    spending.inputs[0].witness = [witness_script]
    return accept(node, fetch_block(node).child([funding])), spending


def test_header_rules(node):
    submit_blocks(node, chain := build_chain(fetch_block(node), 11))
    median, now = chain[5].time, chain[-1].time
    node.rpc.setmocktime(now)
    good = chain[-1].child()
    merged = copy.deepcopy(good).merge_mine()
    idle_parent = copy.deepcopy(merged)
    without_work(idle_parent.auxpow.parent)

    def solved(**fields):
        return changed(good, **fields).solve()

    assert_refused(
        node,
        [
            ("high-hash", without_work(copy.deepcopy(good))),
            ("high-hash", solved(version=2 << 16 | 4)),
            ("high-hash", idle_parent),
            ("high-hash", changed(merged, auxpow=AuxPow.build(UNKNOWN_HASH))),
            ("prev-blk-not-found", solved(previous=UNKNOWN_HASH)),
            ("late-legacy-block", solved(version=1, bits=BITS - 1)),
            ("bad-diffbits", solved(bits=BITS - 1)),
            ("time-too-old", solved(time=median)),
            ("time-too-new", solved(time=now + 7201)),
            ("bad-version(0x00010003)", solved(version=VERSION - 1)),
            ("bad-version(0x00010103)", changed(good, version=VERSION - 1).merge_mine()),
        ],
    )
    assert len(node.rpc.getchaintips()) == 1

    tip = accept(node, solved(time=median + 1))
    tip = accept(node, tip.child(time=now + 7200).merge_mine())
    early = tip.child(time=now + 7201)
    assert_refused(node, [("time-too-new", early)])
    node.rpc.setmocktime(now + 1)
    accept(node, early)


def test_a_period_may_begin_at_most_ten_minutes_before_its_parent(cluster):
    node = cluster.start_node("-test=zqp94", "-checkblockindex=0")
    chain = build_chain(fetch_block(node), 142)
    last = chain[-1].child(time=chain[-1].time + 3600)
    for block in [*chain, last]:
        node.rpc.submitheader(block.header().hex())
    with rpc_error(-25, "time-timewarp-attack"):
        node.rpc.submitheader(last.child(time=last.time - 601).header().hex())
    first = last.child(time=last.time - 600)
    for block in (first, first.child(time=first.time - 601)):
        node.rpc.submitheader(block.header().hex())


def test_a_peers_block_on_a_chain_with_little_work_leaves_no_header(cluster):
    node = cluster.start_node("-minimumchainwork=ff")
    with node.expect_log("too-little-chainwork"):
        cluster.inbound_peer(node).send("block", fetch_block(node).child())
    assert node.rpc.getblockchaininfo()["headers"] == 0


def test_rules_of_the_body(node):
    wallet = Wallet(node)
    tip, heavy = lock_coin(node, wallet.coin(), OP_DROP + OP_TRUE)
    empty, tx = tip.child(), wallet.create()
    height, median = empty.height, node.rpc.getblockheader(tip.hash)["mediantime"]

    def holding(**fields):
        return tip.child([changed(tx, **fields)])

    def locked_until(lock_time):
        return holding(lock_time=lock_time, inputs=[changed(tx.inputs[0], sequence=0)])

    def paying(*values):
        return holding(outputs=[TxOut(value, OP_TRUE) for value in values])

    assert_refused(
        node,
        [
            ("bad-blk-length", changed(empty, transactions=[], merkle_root=NULL_HASH).solve()),
            ("bad-blk-length", with_coinbase(empty, [TxOut(0, OP_RETURN * 999_800)])),
            ("bad-blk-weight", of_weight(tip.child([heavy]), MAX_WEIGHT + 1)),
            ("bad-cb-missing", changed(empty, transactions=[tx]).update_merkle_root()),
            ("bad-cb-multiple", tip.child([tip.child(tag=b"other").transactions[0]])),
            ("bad-cb-length", with_coinbase(empty, script_sig=OP_0)),
            ("bad-cb-length", with_coinbase(empty, script_sig=push_number(height).ljust(101, OP_0))),
            ("bad-cb-height", with_coinbase(empty, script_sig=push_number(height + 1))),
            ("bad-blk-sigops", with_coinbase(empty, [TxOut(0, OP_CHECKMULTISIG * 1000 + OP_CHECKSIG)])),
            ("bad-txns-vin-empty", holding(inputs=[], outputs=[])),
            ("bad-txns-vout-empty", paying()),
            ("bad-txns-vout-negative", paying(-1)),
            ("bad-txns-vout-toolarge", paying(MAX_MONEY + 1)),
            ("bad-txns-txouttotal-toolarge", paying(MAX_MONEY, 1)),
            ("bad-txns-inputs-duplicate", holding(inputs=tx.inputs * 2)),
            ("bad-txns-prevout-null", holding(inputs=[*tx.inputs, TxIn(NULL_HASH, 0xFFFFFFFF)])),
            ("bad-txns-nonfinal", locked_until(height)),
            ("bad-txns-nonfinal", locked_until(median)),
        ],
    )

    final = [wallet.create(lock_time=lock_time, sequence=0) for lock_time in (height - 1, median - 1)]
    full = with_coinbase(tip.child([*final, heavy]), [TxOut(0, OP_CHECKMULTISIG * 1000)])
    accept(node, of_weight(full, MAX_WEIGHT))


def test_rules_that_need_the_coins(node):
    wallet = Wallet(node)
    tip, sigop_spend = lock_coin(node, wallet.coin(), OP_0 + OP_IF + OP_CHECKSIG + OP_ENDIF + OP_TRUE)
    coin, fresh = wallet.coin(), coins_of(tip.transactions[1])[0]
    tx = spend(coin, fee=500)
    child = spend(*coins_of(tx), fee=0)

    def spend_coinbase(depth):
        block = fetch_block(node, node.rpc.getblockhash(tip.height + 1 - depth))
        return spend(*coins_of(block.transactions[0]), fee=0)

    overpaying = tip.child([tx], fees=501)
    assert_refused(
        node,
        [
            ("bad-txns-inputs-missingorspent", tip.child([spend(Coin(UNKNOWN_HASH, 0, COIN))])),
            ("bad-txns-inputs-missingorspent", tip.child([tx, spend(coin, fee=501)])),
            ("bad-txns-inputs-missingorspent", tip.child([child, tx])),
            ("bad-txns-premature-spend-of-coinbase", tip.child([spend_coinbase(99)])),
            ("bad-txns-in-belowout", tip.child([spend(coin, fee=-1)])),
            ("bad-txns-nonfinal", tip.child([spend(fresh, sequence=2)])),
            ("bad-txns-nonfinal", tip.child([spend(fresh, sequence=TIME_LOCK_FLAG | 1)])),
            ("bad-blk-sigops", with_coinbase(tip.child([sigop_spend]), [TxOut(0, OP_CHECKMULTISIG * 1000)])),
            ("bad-cb-amount", overpaying),
            ("duplicate-invalid", overpaying),
            ("bad-prevblk", overpaying.child()),
        ],
    )
    accept(node, tip.child([tx, child, spend_coinbase(100), spend(fresh, sequence=1, fee=0)], fees=500))
    stale = {"mode": "proposal", "data": tip.child().hex(), "rules": ["segwit"]}
    assert node.rpc.getblocktemplate(stale) == "inconclusive-not-best-prevblk"


def test_an_unspent_coinbase_cannot_be_repeated(cluster):
    node = cluster.start_node("-testactivationheight=zqp34@100")
    # Without a witness commitment, so that a block that repeats this coinbase may hold other transactions.
    first = fetch_block(node).child()
    coinbase = first.transactions[0]
    coinbase.outputs, coinbase.inputs[0].witness = coinbase.outputs[:1], []
    accept(node, first.update_merkle_root())

    def repeating(*transactions):
        return changed(first.child(), transactions=[coinbase, *transactions]).update_merkle_root()

    # A transaction that fails as well does not hide the repeat, in a block connected or only tested.
    failing = repeating(changed(spend(Coin(UNKNOWN_HASH, 0, COIN)), inputs=[TxIn(UNKNOWN_HASH, 0)]))
    proposal = {"mode": "proposal", "data": failing.hex(), "rules": ["segwit"]}
    assert node.rpc.getblocktemplate(proposal) == "bad-txns-ZQP30"
    assert_refused(node, [("bad-txns-ZQP30", repeating()), ("bad-txns-ZQP30", failing)])


def test_the_premine_is_paid_exactly_and_only_once(cluster):
    premine = TxOut(1000 * COIN, OP_TRUE * 2)
    node = cluster.start_node(f"-qznpremine=2:{premine.value}:{premine.script.hex()}")
    genesis = fetch_block(node)
    assert_refused(node, [("bad-cb-amount", with_coinbase(genesis.child(), [premine]))])

    plain = accept(node, genesis.child()).child()
    assert_refused(
        node,
        [
            ("bad-cb-premine", plain),
            ("bad-cb-premine", with_coinbase(plain, [changed(premine, value=premine.value - 1)])),
            ("bad-cb-premine", with_coinbase(plain, [changed(premine, value=premine.value + 1)])),
            ("bad-cb-premine", with_coinbase(plain, [changed(premine, script=OP_TRUE)])),
            ("bad-cb-amount", with_coinbase(plain, [premine, TxOut(1, OP_TRUE)])),
        ],
    )
    tip = accept(node, with_coinbase(plain, [premine]))
    assert_refused(node, [("bad-cb-amount", with_coinbase(tip.child(), [premine]))])


def test_sums_stay_within_the_money_range(cluster):
    fortune = TxOut(MAX_MONEY, p2wsh(OP_TRUE))
    node = cluster.start_node(f"-qznpremine=2:{MAX_MONEY}:{fortune.script.hex()}")
    first = fetch_block(node).child()
    second = first.child()
    second.transactions[0].outputs = [fortune]
    chain = build_chain(second.seal(), 99)
    submit_blocks(node, [first, second, *chain])

    tip, (small,), (large,) = chain[-1], coins_of(first.transactions[0]), coins_of(second.transactions[0])
    all_as_fee = spend(large, fee=MAX_MONEY)
    assert_refused(
        node,
        [
            ("bad-txns-inputvalues-outofrange", tip.child([spend(large, small, fee=MAX_MONEY)])),
            ("bad-txns-accumulated-fee-outofrange", tip.child([all_as_fee, spend(small, fee=1)])),
        ],
    )
    accept(node, tip.child([all_as_fee, spend(small, fee=0)]))


@pytest.mark.parametrize("workers", [0, 3])
def test_one_bad_script_fails_its_block_and_no_other(cluster, workers):
    node = cluster.start_node(f"-par={workers + 1}")
    assert f"Script verification uses {workers} additional threads" in node.log()
    wallet = Wallet(node, count=61)
    tip, bad = lock_coin(node, wallet.coin(), OP_0)
    good = [wallet.create() for _ in range(60)]

    with node.expect_log(f"input 0 of {bad.txid} (wtxid {bad.wtxid}), spending {bad.inputs[0].txid}:1"):
        assert_refused(node, [(FALSE_SCRIPT, tip.child([*good[:at], bad, *good[at:]])) for at in (0, 30, 60)])
    accept(node, tip.child(good))


def test_a_tampered_copy_does_not_condemn_the_block(cluster, node):
    wallet = Wallet(node)
    honest = fetch_block(node).child([wallet.create(), wallet.create()]).merge_mine()
    coinbase, first, last = honest.transactions

    def holding(*transactions):
        return changed(honest, transactions=list(transactions))

    def with_witness(tx, *stack):
        return changed(tx, inputs=[changed(tx.inputs[0], witness=list(stack))])

    def with_proof_of(weight):
        """The witness of the parent's coinbase is covered by no hash, so padding it takes no work."""
        block = copy.deepcopy(honest)
        stack = block.auxpow.coinbase.inputs[0].witness = [bytes(100_000)]
        stack[0] += bytes((weight - block.weight + 3) // 4)
        return block

    copies = [
        ("bad-txnmrklroot", holding(coinbase, last, first)),
        ("bad-txns-duplicate", holding(coinbase, first, last, last)),
        ("bad-witness-nonce-size", holding(with_witness(coinbase, bytes(33)), first, last)),
        ("bad-witness-merkle-match", holding(coinbase, first, with_witness(last, bytes(MAX_WEIGHT), OP_TRUE))),
        ("high-hash", changed(honest, auxpow=AuxPow.build(UNKNOWN_HASH))),
        ("bad-blk-weight", with_proof_of(MAX_WEIGHT + 1)),
        ("bad-blk-length", with_proof_of(MAX_WEIGHT + 1000)),
    ]
    assert {block.hash for _, block in copies} == {honest.hash}
    node.rpc.submitheader(honest.header().hex())
    assert_refused(node, copies)

    padder = cluster.inbound_peer(node)
    padder.send("block", with_proof_of(MAX_WEIGHT + 1))
    padder.wait_for_disconnect()
    cluster.inbound_peer(node).send_and_sync("block", honest)
    assert node.rpc.getblock(node.rpc.getbestblockhash(), 0) == honest.hex()


def test_a_peers_block_at_the_limits_is_taken(cluster, node):
    """A block of exactly the largest size, or of the largest weight by its witnesses, is taken from a peer."""
    wallet = Wallet(node)
    # A program of an unknown witness version: its spender's witness is not looked at.
    funding = spend(wallet.coin(), pay=[TxOut(COIN // 10, b"\x52\x20" + b"\x11" * 32)])
    tip = accept(node, fetch_block(node).child([funding]))
    witnessed = spend(Coin(funding.txid, 1, COIN // 10))
    witnessed.inputs[0].witness = [bytes(3_550_000)]
    heavy = of_weight(tip.child([witnessed]), MAX_WEIGHT)

    # Without witnesses, and so without a commitment, a quarter of the weight is the largest size.
    large = heavy.child()
    coinbase = large.transactions[0]
    coinbase.inputs[0].witness = []
    coinbase.outputs = [coinbase.outputs[0], TxOut(0, OP_RETURN * 990_000)]
    coinbase.outputs[-1].script += OP_RETURN * (MAX_WEIGHT // 4 - len(bytes(large)))
    large.update_merkle_root()
    assert (heavy.weight, large.weight, len(bytes(large))) == (MAX_WEIGHT, MAX_WEIGHT, MAX_WEIGHT // 4)

    peer = cluster.inbound_peer(node)
    for block in (heavy, large):
        peer.send_and_sync("block", block)
        assert node.rpc.getbestblockhash() == block.hash
    assert "Misbehaving" not in node.log()


def test_witnesses_need_a_commitment(node):
    honest = fetch_block(node).child()
    del honest.transactions[0].outputs[-1]
    tampered = copy.deepcopy(honest.update_merkle_root())
    honest.transactions[0].inputs[0].witness = []
    assert_refused(node, [("unexpected-witness", tampered)])
    accept(node, honest)
