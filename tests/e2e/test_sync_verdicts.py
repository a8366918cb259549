"""A node fed a chain of signed blocks by several peers, in order and out of order, as full blocks, as compact blocks
and after their headers, with invalid blocks among them, comes to the verdicts that a model of its rules predicts: which
blocks it stores, refuses and marks invalid, and why, its tip and its chain tips after each delivery, and which peers
it drops; and it has the model's chain after a restart.

The invalid blocks are siblings of the chain's blocks with one signature spoilt, their children, copies with a wrong
merkle root or with a transaction repeated (a mutation that keeps the hash), and blocks whose parent nobody has heard
of. A peer that sends a full block is punished, and dropped, for a block that fails its checks, for one whose parent is
unknown or invalid, and for a spoilt signature once the node tries to connect the block; a block whose signature fails
costs a compact block's sender nothing.

QUORVANE_RANDOM_SEED lives the lives of these seeds again (comma-separated), and QUORVANE_RANDOM_MINUTES lives lives
of new seeds for so many minutes, printing the seed of each that fails and going on with the next.
"""

import collections
import copy
import os
import random
import shlex
import time
import traceback

import pytest
from harness.address import private_key
from harness.block import Block, build_block, fetch_block
from harness.cluster import Cluster
from harness.compact import CompactBlock, blocktxn, getblocktxn, sendcmpct
from harness.keys import script_of
from harness.messages import headers
from harness.transaction import Transaction, TxIn, TxOut, coins
from harness.wait import wait_until
from harness.wire import hash_of

DEFAULT_SEEDS = (1, 2, 3)
SEEDS = [int(seed) for seed in os.environ.get("QUORVANE_RANDOM_SEED", "").split(",") if seed] or DEFAULT_SEEDS
MINUTES = float(os.environ.get("QUORVANE_RANDOM_MINUTES", 0))

SECRET = 0x5EED
# Blocks below the seeded chain, so that their coinbases can be spent in it.
PREFIX = 110
MATURITY = 100
FEE = 1_000
FULL_PEERS = 3
# The node checks its whole block index now and then rather than at every block.
OPTIONS = ("-checkblockindex=7",)

MUTATED = "mutated block"
CHECK_FAILURES = {"wrong merkle root": "bad-txnmrklroot", "repeated transaction": "bad-txns-duplicate"}
MISSING_PARENT = "prev-blk-not-found"
INVALID_PARENT = "bad-prevblk"
# ConnectBlock's reason for a signature that fails: its check leaves false on the stack.
BAD_SIGNATURE = "block-script-verify-flag-failed (Script evaluated without error but finished with a false/empty top"


def replay_command(seed):
    return f"QUORVANE_RANDOM_SEED={seed} scripts/test e2e {shlex.quote('test_sync_verdicts.py')}"


def copy_of(block):
    twin = Block.from_hex(block.hex())
    twin.height = block.height
    return twin


class Chain:
    """The seeded chain of signed blocks above a prefix of coinbases, and the invalid blocks made from it."""

    def __init__(self, dice, node, length):
        """Signs with `node`, which needs no chain for it."""
        self.dice, self.node = dice, node
        self.key = private_key(SECRET)
        self.script = script_of(node, f"wpkh({self.key})")
        start = int(time.time()) - 600
        genesis = fetch_block(node, node.rpc.getblockhash(0))
        self.prefix, parent = [], genesis
        for height in range(1, PREFIX + 1):
            parent = build_block(parent.hash, height, start + height, script=self.script)
            self.prefix.append(parent)
        # Coins by the height from which they may be spent.
        spendable = collections.defaultdict(list)
        for block in self.prefix:
            coinbase = block.transactions[0]
            spendable[block.height + MATURITY].append((coinbase.txid, 0, coinbase.outputs[0].value))
        pool, self.blocks = [], []
        for height in range(PREFIX + 1, PREFIX + 1 + length):
            pool += spendable.pop(height, [])
            dice.shuffle(pool)
            spends = [self.signed(pool.pop()) for _ in range(min(len(pool), dice.randint(1, 3)))]
            parent = build_block(parent.hash, height, start + height, spends, FEE * len(spends), self.script)
            self.blocks.append(parent)
            for tx in spends:
                spendable[height + 1] += [(tx.txid, vout, output.value) for vout, output in enumerate(tx.outputs)]

    def signed(self, coin):
        txid, vout, value = coin
        half = (value - FEE) // 2
        tx = Transaction([TxIn(txid, vout)], [TxOut(half, self.script), TxOut(value - FEE - half, self.script)])
        previous = [{"txid": txid, "vout": vout, "scriptPubKey": self.script.hex(), "amount": coins(value)}]
        result = self.node.rpc.signrawtransactionwithkey(tx.hex(), [self.key], previous)
        assert result["complete"], result
        return Transaction.from_hex(result["hex"])

    def bad_signature(self, block):
        """A sibling of `block` with a bit of one signature flipped, whose header and merkle root are sound."""
        spoilt = copy_of(block)
        tx = spoilt.transactions[self.dice.randrange(1, len(spoilt.transactions))]
        signature = bytearray(tx.inputs[0].witness[0])
        # The last byte of S, before the hash type: the encoding stays valid and the signature does not.
        signature[-2] ^= 1 << self.dice.randrange(8)
        tx.inputs[0].witness[0] = bytes(signature)
        return spoilt.seal()

    def wrong_merkle_root(self, block):
        wrong = copy_of(block)
        wrong.merkle_root = hash_of(wrong.merkle_root.encode())
        return wrong.solve()

    @staticmethod
    def repeated_transaction(block):
        """The same header over a list of transactions whose last one comes twice: the merkle root stays."""
        repeated = copy_of(block)
        repeated.transactions.append(copy.deepcopy(repeated.transactions[-1]))
        return repeated

    def unknown_parent(self, height):
        parent = hash_of(b"nobody has this block %d" % self.dice.randrange(1 << 30))
        return build_block(parent, height, self.blocks[0].time + height, script=self.script)


class Model:
    """What the node knows of each block and which chain it follows, by the rules of storing, linking and choosing the
    most-work chain with the earliest linked block first, that the node is held to."""

    def __init__(self, prefix):
        self.parent, self.height = {}, {}
        self.data, self.failed, self.validated = set(), set(), set()
        self.linked = {}
        self.sequence = 0
        self.unlinked = collections.defaultdict(list)
        self.candidates = set()
        self.sender = {}
        self.kind = {}
        self.active = []
        for block in prefix:
            self.add_header(block)
            self.data.add(block.hash)
            self.validated.add(block.hash)
            self.link(block.hash)
            self.active.append(block.hash)
        self.candidates = {self.tip}

    @property
    def tip(self):
        return self.active[-1]

    def add_header(self, block):
        if block.hash not in self.height:
            self.parent[block.hash], self.height[block.hash] = block.previous, block.height

    def known(self, block_hash):
        return block_hash in self.height

    def link(self, first):
        queue = [first]
        while queue:
            entry = queue.pop(0)
            self.sequence += 1
            self.linked[entry] = self.sequence
            if not self.active or self.height[entry] >= self.height[self.tip]:
                self.candidates.add(entry)
            queue += self.unlinked.pop(entry, [])

    def receive(self, block, kind, sender, full):
        """Takes a delivered block; returns the reason for which its sender is punished at once, or None."""
        if kind in CHECK_FAILURES:
            # Caught before the block is handed over when its parent is known; by the block's own checks otherwise.
            return MUTATED if self.known(block.previous) else CHECK_FAILURES[kind]
        if not self.known(block.previous):
            return MISSING_PARENT
        if block.previous in self.failed:
            return INVALID_PARENT
        self.add_header(block)
        if block.hash in self.data or self.height[block.hash] < self.height[self.tip]:
            return None
        self.data.add(block.hash)
        self.kind[block.hash] = kind
        self.sender[block.hash] = (sender, full)
        if block.previous in self.linked:
            self.link(block.hash)
        else:
            self.unlinked[block.previous].append(block.hash)
        return None

    def best(self):
        return min(self.candidates, key=lambda entry: (-self.height[entry], self.linked[entry]))

    def activate(self):
        """Connects toward the best candidate until it is the tip; returns the senders punished for blocks that failed
        on the way, and the hashes of those blocks."""
        punished, failed = [], []
        while (best := self.best()) != self.tip:
            path = [best]
            while path[-1] not in self.active:
                path.append(self.parent[path[-1]])
            fork = path.pop()
            del self.active[self.active.index(fork) + 1 :]
            for entry in reversed(path):
                if self.kind.get(entry) == "bad signature":
                    self.fail(entry)
                    failed.append(entry)
                    sender, full = self.sender.pop(entry)
                    if full:
                        punished.append(sender)
                    break
                self.active.append(entry)
                self.validated.add(entry)
                self.sender.pop(entry, None)
            self.prune()
        return punished, failed

    def fail(self, entry):
        doomed = {entry} | {other for other in self.height if self.descends(other, entry)}
        self.failed |= doomed
        self.candidates -= doomed

    def descends(self, entry, ancestor):
        while entry in self.parent and self.height[entry] > self.height[ancestor]:
            entry = self.parent[entry]
        return entry == ancestor

    def prune(self):
        tip_key = (-self.height[self.tip], self.linked[self.tip])
        self.candidates = {entry for entry in self.candidates
                           if (-self.height[entry], self.linked[entry]) <= tip_key}

    def chain_tips(self):
        children = {self.parent[entry] for entry in self.height}
        # The active tip is listed whether it has children or not.
        tips = {self.tip: "active"}
        for entry in self.height:
            if entry in children:
                continue
            if entry in self.active:
                status = "active"
            elif entry in self.failed:
                status = "invalid"
            elif entry not in self.linked:
                status = "headers-only"
            elif entry in self.validated:
                status = "valid-fork"
            else:
                status = "valid-headers"
            tips[entry] = status
        return tips


class Life:
    def __init__(self, seed, directory):
        self.seed, self.dice = seed, random.Random(seed)
        self.cluster = Cluster(directory)
        self.node = self.cluster.start_node(*OPTIONS)
        self.chain = Chain(self.dice, self.node, self.dice.randint(20, 36))
        self.model = Model([fetch_block(self.node, self.node.rpc.getblockhash(0)), *self.chain.prefix])
        self.step = 0
        self.counts = collections.Counter()
        self.steps = []

    def why(self):
        return f"seed {self.seed}, step {self.step}"

    def check(self, condition, message):
        assert condition, f"{self.why()}: {message}"

    def new_full_peer(self):
        self.counts["peers"] += 1
        return self.cluster.inbound_peer(self.node, )

    def live(self):
        for block in self.chain.prefix:
            assert self.node.rpc.submitblock(block.hex()) is None
        self.full = [self.new_full_peer() for _ in range(FULL_PEERS)]
        self.announcer = self.cluster.inbound_peer(self.node, )
        self.compact = self.cluster.inbound_peer(self.node, )
        self.compact.send_and_sync("sendcmpct", sendcmpct(False))
        # Bringing the first new block makes it one whose compact blocks the node takes unasked.
        first = self.chain.blocks[0]
        self.deliver_full(self.compact, first, "honest")
        wait_until(lambda: self.compact.all("sendcmpct")[-1:] == [sendcmpct(True)], "the compact peer's promotion")
        pending = self.chain.blocks[1:]
        while pending:
            self.step += 1
            pending = self.take_step(pending)
        self.check(self.model.tip == self.chain.blocks[-1].hash, "the model ends below the chain's tip")
        self.node.restart()
        self.step += 1
        self.check_tip("after a restart")
        self.check_active_chain()
        self.cluster.close()

    def take_step(self, pending):
        roll = self.dice.random()
        model = self.model
        tip_height = model.height[model.tip]
        if roll < 0.12:
            self.announce()
            return pending
        if roll < 0.32:
            self.deliver_invalid(pending)
            return pending
        # Mostly the next block; now and then one a little further on.
        index = 0 if self.dice.random() < 0.6 else self.dice.randrange(min(len(pending), 6))
        block = pending[index]
        if block.previous == model.tip and self.dice.random() < 0.35:
            self.deliver_compact(block, "honest")
        else:
            self.deliver_full(self.dice.choice(self.full), block, "honest")
        self.check(model.height[model.tip] >= tip_height, "the model's tip went back")
        return [other for other in pending if other.hash not in model.data]

    def announce(self):
        """The announcer sends the headers of the next few blocks whose headers the node lacks."""
        blocks = self.chain.blocks
        first = next((i for i, block in enumerate(blocks) if not self.model.known(block.hash)), None)
        if first is None:
            return
        batch = blocks[first : first + self.dice.randint(1, 8)]
        self.steps.append(f"headers {batch[0].height}-{batch[-1].height}")
        self.counts["headers"] += 1
        for block in batch:
            self.model.add_header(block)
        self.announcer.send_and_sync("headers", headers(batch))
        self.settle()

    def deliver_invalid(self, pending):
        chain, model = self.chain, self.model
        base = self.dice.choice(pending[:8])
        kind = self.dice.choice(["bad signature", "bad signature", "child of a bad signature", "wrong merkle root",
                                 "repeated transaction", "unknown parent"])
        if kind == "repeated transaction" and len(base.transactions) % 2 == 0:
            kind = "wrong merkle root"
        if kind == "bad signature":
            block = chain.bad_signature(base)
            if block.previous == model.tip and self.dice.random() < 0.4:
                return self.deliver_compact(block, kind)
        elif kind == "child of a bad signature":
            block = chain.bad_signature(base).child(script=chain.script)
        elif kind == "wrong merkle root":
            block = chain.wrong_merkle_root(base)
        elif kind == "repeated transaction":
            block = chain.repeated_transaction(base)
        else:
            block = chain.unknown_parent(base.height)
        self.deliver_full(self.dice.choice(self.full), block, kind)

    def deliver_full(self, peer, block, kind):
        self.steps.append(f"{kind} {block.height} full")
        self.counts[kind] += 1
        offset = self.log_size()
        punished_now = self.model.receive(block, kind, peer, full=True)
        peer.send("block", block)
        self.settle(peer, punished_now, offset)

    def deliver_compact(self, block, kind):
        self.steps.append(f"{kind} {block.height} compact")
        self.counts[f"{kind} compact"] += 1
        offset = self.log_size()
        # A block the node already holds for invalid is refused by its header, and its sender is spared.
        known_invalid = block.hash in self.model.failed
        self.check(self.model.receive(block, kind, self.compact, full=False) is None, "a compact block refused")
        self.compact.send("cmpctblock", CompactBlock.of(block))
        if len(block.transactions) > 1 and not known_invalid:
            positions = list(range(1, len(block.transactions)))
            expected = getblocktxn(block, positions)
            try:
                self.compact.wait_for("getblocktxn", lambda payload: payload == expected)
            except (AssertionError, TimeoutError) as error:
                raise AssertionError(f"{self.why()}: no request for the transactions of {block.hash}") from error
            self.compact.send("blocktxn", blocktxn(block, block.transactions[1:]))
        self.settle(offset=offset)

    def log_size(self):
        path = self.node.chain_dir / "debug.log"
        return path.stat().st_size

    def settle(self, sender=None, punished_now=None, offset=0):
        """Applies the model's connection and compares the node with it: the tip, the chain tips, the peers dropped
        and the reasons logged."""
        model = self.model
        punished, failed = model.activate()
        if punished_now:
            punished.append(sender)
        reasons = [punished_now] if punished_now else []
        for entry in failed:
            reasons.append(f"ConnectBlock {entry} failed, {BAD_SIGNATURE}")
        for peer in [p for p in self.cluster.peers if p.connected and p not in punished]:
            try:
                peer.sync()
            except AssertionError as error:
                raise AssertionError(f"{self.why()}: a peer was dropped that the model keeps") from error
        for peer in punished:
            self.counts["peers dropped"] += 1
            try:
                peer.wait_for_disconnect()
            except TimeoutError as error:
                raise AssertionError(f"{self.why()}: a punished peer was kept ({reasons})") from error
            if peer in self.full:
                self.full[self.full.index(peer)] = self.new_full_peer()
        # A peer's answer may come before the node has connected what it sent, so these are waited for.
        self.await_model("tip", self.node.rpc.getbestblockhash, model.tip, self.model_height)
        self.await_model("chain tips", self.chain_tips, model.chain_tips(), self.named)
        for reason in reasons:
            self.await_model("logged", lambda: reason in self.node.log(offset), True, lambda _: reason)

    def await_model(self, what, observe, expected, show):
        """Waits while the node works until `observe` gives what the model expects; fails naming the step."""
        last = []
        try:
            wait_until(lambda: last.append(observe()) or last[-1] == expected, what, working=self.node.spent)
        except TimeoutError as error:
            raise AssertionError(f"{self.why()}: {what} {show(last[-1])}, the model's {show(expected)}") from error

    def chain_tips(self):
        return {tip["hash"]: tip["status"] for tip in self.node.rpc.getchaintips()}

    def model_height(self, entry):
        return f"{entry} at {self.model.height.get(entry, '?')}"

    def named(self, tips):
        heights = self.model.height
        return sorted((heights.get(entry, "?"), entry[:16], status) for entry, status in tips.items())

    def check_tip(self, when):
        tip = self.node.rpc.getbestblockhash()
        self.check(tip == self.model.tip, f"tip {self.model_height(tip)}, the model's {self.model_height(self.model.tip)} "
                                          f"{when}")

    def check_active_chain(self):
        for height, entry in enumerate(self.model.active):
            self.check(self.node.rpc.getblockhash(height) == entry, f"block {height} of the active chain differs")

    def summary(self):
        return f"seed {self.seed}: {dict(sorted(self.counts.items()))}; steps {' '.join(self.steps)}"


def live(seed, directory):
    print(f"QUORVANE_RANDOM_SEED={seed}", flush=True)
    life = Life(seed, directory)
    try:
        life.live()
    except BaseException as error:
        failure = AssertionError(f"{life.why()}, after {' '.join(life.steps[-10:])}\nend of the log:\n"
                                 f"{life.node.log_tail()}\nto live it again: {replay_command(seed)}")
        failure.life = life
        try:
            life.cluster.close()
        except BaseException:
            pass
        raise failure from error
    print(life.summary(), flush=True)
    return life


@pytest.mark.skipif(MINUTES > 0, reason="QUORVANE_RANDOM_MINUTES runs the long test instead")
@pytest.mark.parametrize("seed", SEEDS)
def test_a_sync_fed_valid_and_invalid_blocks_in_any_order_comes_to_the_model_s_verdicts(tmp_path, seed):
    live(seed, tmp_path)


@pytest.mark.skipif(MINUTES <= 0, reason="QUORVANE_RANDOM_MINUTES sets how long the lives go on")
def test_syncs_come_to_the_model_s_verdicts_for_as_long_as_asked(tmp_path):
    end, totals, failures, seeds = time.monotonic() + 60 * MINUTES, collections.Counter(), [], []
    while time.monotonic() < end:
        seed = random.randrange(1 << 32)
        seeds.append(seed)
        try:
            life = live(seed, tmp_path / str(seed))
        except AssertionError as error:
            life = error.life
            failures.append(seed)
            print(f"FAILED {replay_command(seed)}\n{''.join(traceback.format_exception(error))}", flush=True)
        totals.update(life.counts, lives=1)
    print(f"{totals['lives']} lives: {dict(sorted(totals.items()))}; seeds {seeds}; failed seeds {failures}", flush=True)
    assert not failures, f"the lives of these seeds failed: {failures}"


@pytest.mark.parametrize("again", [None, "sender", "another peer"])
def test_the_sender_of_a_block_stored_before_its_parent_is_punished_when_it_fails_to_connect(tmp_path, again):
    """A spoilt block that waits for its parent is remembered with its sender until it is connected, and a second
    delivery of it, by its sender or by anyone else, forgets nobody: the sender is dropped once the block fails."""
    cluster = Cluster(tmp_path)
    node = cluster.start_node(*OPTIONS)
    chain = Chain(random.Random(3503), node, 3)
    for block in chain.prefix:
        assert node.rpc.submitblock(block.hex()) is None
    announcer, sender, other = (cluster.inbound_peer(node) for _ in range(3))
    first, parent, sibling = chain.blocks
    announcer.send_and_sync("headers", headers([first, parent]))
    spoilt = chain.bad_signature(sibling)
    assert spoilt.previous == parent.hash
    sender.send_and_sync("block", spoilt)
    if again:
        (sender if again == "sender" else other).send_and_sync("block", spoilt)
    assert sender.connected, "the spoilt block was refused before its parent came"
    for block in (first, parent):
        announcer.send_and_sync("block", block)
    sender.wait_for_disconnect()
    for peer in (announcer, other):
        peer.sync()
    assert node.rpc.getbestblockhash() == parent.hash
    assert {tip["hash"]: tip["status"] for tip in node.rpc.getchaintips()}[spoilt.hash] == "invalid"
    cluster.close()
