"""Whatever stops a node, it comes back to where an undisturbed one is, without a reindex.

QUORVANE_CRASH_ROUNDS sets how often each node is killed at work, and QUORVANE_CRASH_SEED repeats a run's choices.
"""

import contextlib
import os
import random
import signal
import time
from concurrent.futures import ThreadPoolExecutor
from typing import NamedTuple

import pytest
from harness.block import COINBASE_MATURITY, Block, build_chain, fetch_block, keeps_what_it_says, submit_blocks
from harness.disk import small_disk
from harness.indexes import INDEXES, PRUNABLE_INDEXES, spender_of, wait_for_indexes
from harness.rpc import CONNECTION_LOST, RpcError, cut_off, rpc_error
from harness.script import OP_NOP
from harness.transaction import TxOut
from harness.wait import TIMEOUT, wait_until
from harness.work import Progress
from harness.wallet import coins_of, spend

ROUNDS = int(os.environ.get("QUORVANE_CRASH_ROUNDS", 4))
SEED = int(os.environ.get("QUORVANE_CRASH_SEED", random.randrange(1 << 32)))
MIN_BLOCKS_TO_KEEP = 288
MIB = 1 << 20

# Small block files, and flushes of many batches that a kill can come between.
FRAGILE = ("-fastprune", "-dbbatchsize=500", "-checkblockindex=1000")
ARCHIVING = (*FRAGILE, *INDEXES)
PRUNING = (*FRAGILE, *PRUNABLE_INDEXES, "-prune=1")

# What the log says while the node is at each kind of work.
SYNCING, REORGANISING, FLUSHING, DELETING = "received block", "Disconnect block", "partial batch", "their blocks were pruned"
RECOVERING = ("Opening LevelDB", "Loading block index", "Verifying last", "idx thread start")


class Link(NamedTuple):
    """A block, with the coins that are left to spend after it."""

    block: Block
    coins: list


class History:
    """A growing chain of busy blocks, and a reference node that follows it undisturbed."""

    def __init__(self, cluster):
        print(f"QUORVANE_CRASH_SEED={SEED}")
        self.random = random.Random(SEED)
        self.cluster = cluster
        self.reference = cluster.start_node(*INDEXES, "-checkblockindex=0", "-debug=0")
        blocks = build_chain(fetch_block(self.reference), COINBASE_MATURITY)
        split = spend(*coins_of(blocks[0].transactions[0]), outputs=10)
        blocks.append(blocks[-1].child([split]))
        self.chain = []
        self.adopt([Link(block, coins_of(split)) for block in blocks])

    def branch(self, parent, count):
        links = []
        for _ in range(count):
            coins, transactions = list(parent.coins), []
            for _ in range(self.random.randint(1, 2)):
                # The odd script makes the filters differ, and keeps the transaction out of the mempools.
                pay = [TxOut(1, OP_NOP + self.random.randbytes(8))]
                coin = coins.pop(self.random.randrange(len(coins)))
                transactions.append(spend(coin, fee=0, pay=pay, padding=self.random.randrange(2000)))
                coins += coins_of(transactions[-1])
            block = parent.block.child(transactions)
            parent = Link(block.merge_mine() if self.random.random() < 0.2 else block, coins)
            links.append(parent)
        return links

    def adopt(self, links):
        """Makes a branch the best chain."""
        self.chain[links[0].block.height - 1 :] = links
        submit(self.reference, links)

    def grow(self, count):
        self.adopt(links := self.branch(self.chain[-1], count))
        return links

    def follow(self, node):
        node.rpc.addnode(self.reference.address, "onetry")
        self.cluster.sync_blocks(node, self.reference)

    def assert_reached_by(self, node, links):
        """`node` catches up, and its indexes answer for the blocks of `links`, stale or not, as the reference's do."""
        self.follow(node)
        wait_until(lambda: self.cluster.links(node, self.reference), "the handshake")
        self.cluster.disconnect(node, self.reference)
        wait_for_indexes(node)
        wait_for_indexes(self.reference)

        def assert_same(question):
            assert question(node) == question(self.reference)

        assert_same(flush)
        assert_same(lambda n: n.rpc.gettxoutsetinfo("muhash"))
        keeps_what_it_says(node)
        for block, _ in links:
            if block is self.chain[block.height - 1].block:
                assert_same(lambda n: n.rpc.getblockfilter(block.hash))
            for tx in block.transactions[1:] if "-txindex" in node.arguments else ():
                assert_same(lambda n: spender_of(n, tx.inputs[0]))
                if block is self.chain[block.height - 1].block:
                    assert node.rpc.getrawtransaction(tx.txid) == tx.hex()


def submit(node, links):
    submit_blocks(node, [link.block for link in links])


def flush(node):
    """Has the node write out its coins, and returns their block and their hash."""
    info = node.rpc.gettxoutsetinfo("hash_serialized_3", use_index=False)
    return info["bestblock"], info["hash_serialized_3"]


class LogFollower:
    """Counts what a node logs from now on, however its writes and our reads cut the text."""

    def __init__(self, log):
        self._log = log
        self._unmatched = ""

    def count(self, text):
        """How often `text` has been logged since the last call."""
        pending = self._unmatched + self._log.read()
        found = pending.count(text)
        # A text may straddle two reads, so the end that could begin one is kept for the next.
        rest = pending[pending.rfind(text) + len(text) :] if found else pending
        self._unmatched = rest[max(0, len(rest) - len(text) + 1) :]
        return found


@contextlib.contextmanager
def log_follower(node):
    with open(node.chain_dir / "debug.log", errors="replace") as log:
        log.seek(0, os.SEEK_END)
        yield LogFollower(log)


def signal_at(node, log, text, count=1, work_is_done=lambda: False, signal_number=signal.SIGKILL, delay=0):
    """Ends the node `delay` seconds after it has logged `text` so many times, or has run out of work. Returns its exit
    status. The node is waited for as long as it works towards the text."""
    progress, deadline = Progress(node.spent, TIMEOUT), time.monotonic() + TIMEOUT
    while count > 0 and not work_is_done():
        assert node.process.poll() is None, node.stderr()
        if time.monotonic() > deadline:
            assert progress.moved(), f"{node} did not log {text}, {progress.why(TIMEOUT)}"
            deadline = time.monotonic() + TIMEOUT
        time.sleep(0.0002)
        count -= log.count(text)
    time.sleep(delay)
    node.process.send_signal(signal_number)
    return node.wait_for_exit()


def crash_at_work(history, node, moment):
    """Leads the node through two rival branches to a long one, and kills it on the way. Returns the new blocks."""
    dice = history.random
    depth = dice.randint(1, 5)
    replaced = history.chain[-depth:]
    first = history.branch(history.chain[-1], dice.randint(1, 4))
    rival = history.branch(history.chain[-depth - 1], depth + len(first) + 1)
    # At times so many blocks come between two flushes that pruning reaches the earlier flush.
    far = moment == DELETING and dice.random() < 0.5
    winner = dice.choice([first, rival])
    winner = winner + history.branch(winner[-1], MIN_BLOCKS_TO_KEEP + 60 if far else dice.randint(20, 50))
    history.adopt(winner)
    flushes_between = dice.random() < 0.5

    def work():
        submit(node, first)
        if flushes_between:
            flush(node)
        submit(node, rival)
        history.follow(node)
        if "-prune=1" in node.arguments:
            node.rpc.pruneblockchain(len(history.chain))
        flush(node)

    count = dice.randint(1, {SYNCING: 20, REORGANISING: depth + len(first), FLUSHING: 12, DELETING: 2}[moment])
    delay = dice.choice([0, 0, dice.uniform(0, 0.02)])
    with ThreadPoolExecutor(1) as pool, log_follower(node) as log:
        worker = pool.submit(work)
        signal_at(node, log, moment, count, worker.done, delay=delay)
        with cut_off():
            worker.result()
    return replaced + first + rival + winner[:60]


@pytest.mark.parametrize(
    "arguments, moments",
    [(ARCHIVING, (SYNCING, REORGANISING, FLUSHING)), (PRUNING, (DELETING, SYNCING, REORGANISING, FLUSHING))],
    ids=["archiving", "pruning"],
)
def test_killed_node_reaches_the_reference(cluster, arguments, moments):
    history = History(cluster)
    history.grow(MIN_BLOCKS_TO_KEEP if DELETING in moments else 10)
    node = cluster.start_node(*arguments)
    history.assert_reached_by(node, [])

    for number in range(ROUNDS):
        links = crash_at_work(history, node, moments[number % len(moments)])
        if history.random.random() < 0.5:
            with log_follower(node) as log:
                node.launch()
                signal_at(node, log, history.random.choice(RECOVERING))
        history.assert_reached_by(node.start(), links)


def test_pruning_spares_the_blocks_that_replay_an_interrupted_flush(cluster):
    history = History(cluster)
    node = cluster.start_node(*PRUNING)
    history.assert_reached_by(node, [])
    node.restart("-dbcrashratio=1")
    links = history.grow(MIN_BLOCKS_TO_KEEP + 60)
    history.follow(node)

    with node.expect_log("Simulating a crash"), pytest.raises(CONNECTION_LOST) as lost:
        node.rpc.pruneblockchain(len(history.chain))
    assert not isinstance(lost.value, TimeoutError), lost.value
    node.wait_for_exit()
    history.assert_reached_by(node.start(), links[:10])


def test_indexes_resume_after_a_kill_in_the_middle_of_a_catch_up(cluster):
    history = History(cluster)
    links = history.grow(400)
    node = cluster.start_node(*FRAGILE)
    history.follow(node)
    node.stop()

    # The orderly stop stores a position half-way, for the second kill to fall back to.
    node.arguments += INDEXES
    for signal_number in (signal.SIGKILL, signal.SIGTERM, signal.SIGKILL):
        with log_follower(node) as log:
            node.launch()
            signal_at(node, log, "coinstatsidx thread start", signal_number=signal_number, delay=0.01)
    history.assert_reached_by(node.start(), links[::10])


@pytest.fixture
def disk(tmp_path):
    with small_disk(tmp_path / "disk", 128 * MIB) as disk:
        yield disk


def start_on(disk, cluster, *arguments):
    node = cluster.add_node(*arguments)
    node.chain_dir.symlink_to(disk.path)
    return node.start()


@pytest.mark.parametrize(
    "room, arguments, complaint",
    [
        (10 * MIB, ["-fastprune"], "Disk space is too low!"),
        # The block files have been allotted room in advance, so the first write to fail is an index's.
        (0, [], "to index database"),
    ],
    ids=["below the reserve", "to the last byte"],
)
def test_full_disk_stops_the_node_until_there_is_room(disk, cluster, room, arguments, complaint):
    history = History(cluster)
    node = start_on(disk, cluster, *INDEXES, *arguments)
    history.assert_reached_by(node, [])
    links = history.grow(100)
    submit(node, links[:10])

    disk.fill(leave=room)
    with cut_off(RpcError):
        for block, _ in links[10:]:
            node.rpc.submitblock(block.hex())
    assert node.wait_for_exit() == 1
    assert complaint in node.stderr() and "Disk space is too low!" in node.stderr()
    assert not (node.chain_dir / "quorvaned.pid").exists()

    # There is room to begin a start-up, though not to open the databases. That must not pass for damage.
    disk.fill(leave=12 << 10)
    node.start_fails("Disk space is low", "-nodebuglogfile")
    assert "reindex" not in node.stderr()

    disk.make_room()
    history.assert_reached_by(node.start(), links)


def test_coins_that_found_no_room_are_not_reported(disk, cluster):
    node = start_on(disk, cluster)
    disk.fill()
    with rpc_error(-20, "Disk space is too low!"):
        flush(node)
    assert node.wait_for_exit() == 1


def test_the_periodic_free_space_check_stops_the_node_as_a_failure(disk, cluster):
    node = start_on(disk, cluster)
    # Above the reserve that every write keeps, but below the margin that the check adds to it.
    disk.fill(leave=80 * MIB)
    with cut_off():
        node.rpc.mockscheduler(5 * 60)
    assert node.wait_for_exit() == 1
    assert "Shutting down due to lack of disk space!" in node.stderr()
