"""A node that lives through a random sequence of what its users do, and of kills, comes back whole from each, as in
test_random_crashes.py and checked there the same way; and after each start it has not gone below the height that it
last wrote out.

A life is of one of two kinds. An indexed node keeps every block, builds `-txindex`, `-blockfilterindex` and
`-coinstatsindex`, and answers from them as its reference does. An automatically pruned node (`-prune=550`) follows a
chain of blocks so large that its block files go as it grows, and builds the indexes that pruning allows; peers send it
the headers of better chains without their blocks, renewed before each stretch of its growth, and its block files pass
the target by no more than the blocks of 288 of its own. Both are told to `-reindex` (the indexed one also to
`-reindex-chainstate`) and are killed up to three times on the way before a plain start; both follow reorganisations 50
to 150 blocks deep, one of whose rival blocks may spend the coin of a payment that waits in the mempool; both run with a
`-dbcache` of 4 to 50 MiB, chosen anew at each start; and their wallets are encrypted while the node may be killed,
unloaded and loaded, backed up and restored from their backups. Beside a seed's steps, by dice of their own, a wallet
is loaded at a random moment of a start after a kill, while the node connects again the blocks that the kill left out
of its coins, and a wallet on a small full disk is paid until a block that it cannot record stops the node.

A pruned node prunes past a wallet that is not loaded, and then refuses it at its next start, as it warns; so on the
automatically pruned node a user unloads a wallet only once the node has caught up, and loads it again before any step
but the wallets' own.

The seed and the step count are set as in test_random_crashes.py (QUORVANE_RANDOM_SEED, QUORVANE_RANDOM_STEPS), and
QUORVANE_RANDOM_MINUTES lives lives of new seeds for so many minutes, with the counts of their kills at the end.
"""

import collections
import contextlib
import http.client
import os
import random
import re
import shutil
import struct
import time
from concurrent.futures import ThreadPoolExecutor
from decimal import Decimal

import pytest
from harness.address import witness_address
from harness import messages
from harness.block import build_chain, fetch_block, submit_blocks
from harness.cluster import Cluster
from harness.disk import small_disk
from harness.indexes import PRUNABLE_INDEXES, wait_for_indexes
from harness.messages import REGTEST_START
from harness.rpc import RpcError, cut_off
from harness.script import ANYONE_CAN_SPEND, OP_DROP, OP_NOP, OP_TRUE, p2wsh, push
from harness.transaction import Transaction, TxOut
from harness.wait import wait_until
from test_crashes import (
    CONNECTION_LOST,
    DELETING,
    FLUSHING,
    FRAGILE,
    MIN_BLOCKS_TO_KEEP,
    REORGANISING,
    SYNCING,
    flush,
    log_follower,
    signal_at,
)
from test_random_crashes import MINUTES, WALLETS, Life, live, live_for_minutes, refused
from test_snapshots import snapshots  # noqa: F401 (the fixture that the lives take, though these load none)
from test_wallet_encryption_crash import PASSPHRASE, is_encrypted

KINDS = ("indexed", "indexed", "indexed", "autopruned")
# A short sample of indexed lives: an encryption and a restore, imports of the files, and two -reindex and two
# -reindex-chainstate killed thirteen times, beside a rival that spends a payment; a stop at a height and imports of some
# of the files beside a -reindex and a -reindex-chainstate; a restore, a deep reorganisation, and a payment made cut off
# and behind the blocks, beside kills during the reindexes; an encryption killed, and three -reindex-chainstate beside an
# abandon; an import of all the files, and a payment made cut off and behind the blocks, beside three
# -reindex-chainstate. The automatically pruned lives take minutes each, and are lived on request.
DEFAULT_SEEDS = (1, 2, 4, 6, 8)
SEEDS = [int(seed) for seed in os.environ.get("QUORVANE_RANDOM_SEED", "").split(",") if seed] or DEFAULT_SEEDS
STEPS = int(os.environ.get("QUORVANE_RANDOM_STEPS", 12))

INDEXES = ("-txindex", *(f"{index}=1" for index in PRUNABLE_INDEXES))
PRUNED_INDEXES = tuple(f"{index}=1" for index in PRUNABLE_INDEXES)
KILL_CHANCE = 0.35
WORK = (SYNCING, REORGANISING, FLUSHING, "UpdateTip")
# The moments of a reindex, with how often each may come before the kill (given the node's height and block files):
# the wipes of the block index and of the coins, the scan of the block files and its end, the rebuilding of the chain
# state and its flushes, and a pruned node's removal of its files, its downloads and its deletions as it prunes again.
WIPING = "Wiping LevelDB"
REINDEXING = {
    "-reindex": {WIPING: 2, "Loading block index": 1, "Reindexing block file": "files", "Reindexing finished": 1,
                 "UpdateTip": "height", FLUSHING: 2},
    "-reindex-chainstate": {"Loading block index": 1, "UpdateTip": "height", FLUSHING: 2},
    "pruned": {WIPING: 2, "Removing unusable blk": 1, "Loading block index": 1, "Reindexing finished": 1,
               SYNCING: "height", "UpdateTip": "height", FLUSHING: 2, DELETING: 2},
}
# What the node logs once it has imported its blocks, when it comes to its mempool.
IMPORTED = ("Imported mempool transactions", "Failed to open mempool file", "Failed to deserialize mempool")
ENCRYPTING = "Encrypting Wallet"
# Blocks of about a megabyte, so that the automatically pruned node deletes block files every few blocks.
PADDING = 980_000
# A little more than the 550 MiB that the node keeps.
LARGE_BLOCKS = 600
DEPTHS = range(50, 151)
PRUNE_TARGET = 550 << 20
# The most that the headers of better chains whose blocks never come may keep the block files past the target: the
# node's own growth of 288 blocks of about a megabyte, their undo data, and the room for the current files to grow.
HELD_PAST_TARGET = MIN_BLOCKS_TO_KEEP * 1_000_000 + (17 << 20)
# The lives beside a seed's steps, after each of which one comes with this chance, drawn by dice of their own so that
# the seed's own steps stay what they were.
BESIDE_CHANCE = 0.08
BESIDE_SEED = 0x5EED
# What a load says of a wallet whose last block the node forgot with a kill, until its peers give it back.
FORGOTTEN_BLOCK = "which this node does not know"
# What a wallet logs when it cannot record an event of the chain, and then the node when the fatal error asks for its
# stop.
EVENT_NOT_RECORDED = "could not record an event of the chain"
FATAL_ERROR = "A fatal internal error occurred"
# What a command that would pay, mine or write a wallet meets after the fatal error: the wallet that failed says why,
# and the node takes no command but `stop`.
BEHIND = "The wallet stopped writing: it could not record an event of the chain"
SHUTTING_DOWN = -9


def stopped_writing(call, why):
    """Expects `call` to be refused for the wallet that stopped writing or for the stop (by the command table, or by the
    server that no longer takes requests), or to find the node gone."""
    try:
        answer = call()
    except TimeoutError:
        raise
    except CONNECTION_LOST:
        return
    except RpcError as error:
        stopping = error.code in (SHUTTING_DOWN, http.client.SERVICE_UNAVAILABLE)
        assert stopping or BEHIND in error.message, (error, why)
        return
    raise AssertionError(f"answered after the fatal error: {answer}, {why}")


def elsewhere(dice):
    """An address of no wallet."""
    return witness_address(p2wsh(push(dice.randbytes(8)) + OP_DROP + OP_TRUE))


class Logged:
    """Whether a node has logged one of `texts` since this was made, read as its log grows."""

    def __init__(self, node, texts):
        self.path, self.texts = node.chain_dir / "debug.log", texts
        self.offset, self.rest, self.seen = self.path.stat().st_size, "", False

    def __call__(self):
        if not self.seen:
            with open(self.path, "rb") as log:
                log.seek(self.offset)
                new = log.read()
            self.offset += len(new)
            text = self.rest + new.decode(errors="replace")
            self.seen = any(wanted in text for wanted in self.texts)
            self.rest = text[-max(map(len, self.texts)) :]
        return self.seen


class Walk(Life):
    """One node with two wallets that walks where its users go, beside a reference node with the same indexes."""

    passphrase = PASSPHRASE
    test = "test_random_user_crashes.py::test_a_node_comes_back_whole_from_random_reindexes_reorganisations_and_kills"

    def __init__(self, seed, directory, snapshots):
        # The other lives' state, without their nodes: these take options of their own kind.
        self.seed, self.dice = seed, random.Random(seed)
        self.kind = KINDS[seed % len(KINDS)]
        self.directory, self.snapshots = directory, snapshots
        self.counts, self.fork_offsets = collections.Counter(), collections.Counter()
        self.deck, self.steps, self.invalidated = [], [], []
        self.reconsidered, self.awaiting = set(), set()
        self.tie, self.apart, self.started, self.loads_in_a_row = None, False, False, 0
        self.pruned = self.kind == "autopruned"
        self.indexes = PRUNED_INDEXES if self.pruned else INDEXES
        self.cluster = Cluster(directory)
        self.reference = self.cluster.start_node("-checkblockindex=0", *self.indexes)
        pruning = ["-prune=550"] if self.pruned else []
        self.node = self.cluster.add_node(*FRAGILE, "-keypool=10", *self.indexes, *pruning)
        # The height that the node last wrote out, which no start may take it below.
        self.flushed = 0
        self.encrypted, self.unloaded = set(), set()
        self.backups = {name: [] for name in WALLETS}
        # The headers of better chains that peers send without their blocks, by their hashes.
        self.sent = {}
        self.beside = random.Random(seed ^ BESIDE_SEED)
        # A small disk for the wallet that a life fills, which every start of the node enters; none where no user may
        # mount one.
        self.disk_holder = contextlib.ExitStack()
        try:
            self.disk = self.disk_holder.enter_context(small_disk(directory / "small-disk", 16 << 20))
        except pytest.skip.Exception:
            self.disk = None
        if self.disk:
            launch = self.node.launch
            self.node.launch = lambda *arguments, **options: launch(*arguments, preexec_fn=self.disk.enter, **options)
        close = self.cluster.close

        def close_with_the_disk():
            try:
                close()
            finally:
                self.disk_holder.close()

        self.cluster.close = close_with_the_disk
        # The coinbases that the reference paid to the wallet on the small disk, by their blocks.
        self.paid_on_the_full_disk = {}

    def live(self, steps):
        self.start()
        self.create_wallets()
        self.reference.rpc.generatetoaddress(self.dice.randint(160, 260), self.address)
        if self.pruned:
            self.grow_large(LARGE_BLOCKS)
        self.work(self.caught_up, WORK)
        for _ in range(steps):
            self.step(self.dice.choices(*zip(*self.choices()))[0])
        self.assert_whole()
        self.counts["prunes that deleted files"] = self.node.log().count(DELETING)
        self.cluster.close()

    def choices(self):
        chain = [(self.grow, 2), (self.deep_fork, 2), (self.invalidate, 1), (self.reconsider, 1)]
        if self.pruned:
            chain.append((self.headers_without_blocks, 1))
        node = [(self.reindex, 4), (self.restart, 1), (self.assert_whole, 1), (self.stop_at_height, 1),
                (self.load_blocks, 1)]
        return chain + node + self.wallet_steps()

    def wallet_steps(self):
        """The steps of the wallets, with their weights: those that neither move the node's chain nor prune it."""
        wallets = [(self.send, 2), (self.bump, 1), (self.abandon, 1), (self.encrypt, 1), (self.unload, 1),
                   (self.load_wallet, 1), (self.backup, 1), (self.restore, 1)]
        if not self.pruned:
            wallets.append((self.pay_apart_behind_the_blocks, 1))
        return wallets

    def step(self, operation):
        self.load_before(operation)
        super().step(operation)
        if self.beside.random() < BESIDE_CHANCE:
            main, self.dice = self.dice, self.beside
            try:
                beside = self.beside.choice([self.load_during_a_start, self.fill_under_a_wallet])
                self.load_before(beside)
                super().step(beside)
            finally:
                self.dice = main

    def load_before(self, operation):
        """Loads the unloaded wallets of a pruned node before a step that may move its chain, which would prune past
        them."""
        if self.pruned and operation not in [step for step, _ in self.wallet_steps()]:
            self.load_unloaded()

    def load_unloaded(self):
        for name in sorted(self.unloaded):
            self.node.rpc.loadwallet(name)
        self.unloaded.clear()

    # Starts, kills and checks.

    def start(self, *options):
        """Starts the node with a cache of its own size, checks the start as the other lives do, and has the node
        reach the height that it last wrote out, from its own blocks, before it meets its reference."""
        apart, self.apart = self.apart, True
        super().start(*options, f"-dbcache={self.dice.randint(4, 50)}")
        self.apart = apart
        # Wallets unloaded before the kill load again from the start-up list.
        self.unloaded.clear()
        for name in sorted(self.encrypted):
            assert is_encrypted(self.node.wallet(name)), (name, self.why())
        wait_until(lambda: self.node.rpc.getblockcount() >= self.flushed,
                   f"the height {self.flushed} that the node wrote out, {self.why()}", working=self.node.spent)
        if not self.apart:
            self.cluster.connect(self.node, self.reference)

    def killed_during(self, act, moment, delay):
        """Does `act` while the node is killed `delay` seconds after it logs `moment`, or after `act` is done."""
        with ThreadPoolExecutor(1) as pool, log_follower(self.node) as log:
            worker = pool.submit(act)
            signal_at(self.node, log, moment, 1, worker.done, delay=delay)
            with cut_off():
                worker.result()
        self.steps.append("kill")
        self.counts["kills"] += 1

    def stop(self):
        height = self.height
        self.node.stop()
        self.flushed = height

    @property
    def height(self):
        return self.node.rpc.getblockcount()

    def below(self, height):
        """The node may write out a state below `height` from now on, such as that of a reorganisation half done."""
        self.flushed = min(self.flushed, height)

    def restart(self):
        options = self.dice.choice([(), (), ("-walletbroadcast=0", "-persistmempool=0")])
        self.stop()
        self.start(*options)

    def assert_whole(self):
        self.load_unloaded()
        super().assert_whole()
        self.flushed = flush(self.node) and self.height
        self.check_indexes()

    def check_indexes(self):
        """The indexes of the node answer as the reference's do, at the tip and at random heights."""
        wait_for_indexes(self.node)
        wait_for_indexes(self.reference)
        assert self.node.rpc.getindexinfo() == self.reference.rpc.getindexinfo(), self.why()
        tip = self.height
        for height in [tip, *self.dice.sample(range(1, tip), 3)]:
            ours, theirs = (node.rpc.gettxoutsetinfo("muhash", height, True) for node in (self.node, self.reference))
            assert (ours["muhash"], ours["total_amount"]) == (theirs["muhash"], theirs["total_amount"]), (height,
                                                                                                        self.why())
        for height in self.dice.sample(range(1, tip + 1), 3):
            block = self.reference.rpc.getblockhash(height)
            assert self.node.rpc.getblockfilter(block) == self.reference.rpc.getblockfilter(block), (height,
                                                                                                     self.why())
            if "-txindex" in self.indexes:
                txid = self.dice.choice(self.reference.rpc.getblock(block)["tx"])
                ours = self.node.rpc.getrawtransaction(txid, 1)
                theirs = self.reference.rpc.getrawtransaction(txid, 1)
                assert (ours["hex"], ours["blockhash"]) == (theirs["hex"], theirs["blockhash"]), (txid, self.why())
        self.counts["index checks"] += 1

    # The chain.

    def grow(self):
        if self.pruned and self.dice.random() < 0.7:
            count = self.dice.randint(3, 30)
            self.work(lambda: self.grow_large(count) or self.caught_up(), (*WORK, DELETING), again=False)
            self.work(self.caught_up, WORK)
        else:
            super().grow()

    def grow_large(self, count):
        """Extends the reference's chain by `count` blocks of about a megabyte each, whose coinbases pay no wallet: a
        wallet keeps each transaction that pays it whole, and one paid by every such coinbase would grow by a megabyte
        a block, to gigabytes that each of its loads reads again."""
        parent = fetch_block(self.reference)
        for _ in range(count):
            block = parent.child(script=ANYONE_CAN_SPEND, tag=self.dice.randbytes(4))
            block.transactions[0].outputs.append(TxOut(0, OP_NOP * PADDING))
            block.seal()
            submit_blocks(self.reference, [block])
            parent = block
        self.tie = None

    def deep_fork(self):
        """Has the reference switch to a rival chain that leaves its own 50 to 150 blocks below the tip; at times the
        rival's first block spends the coin of a payment that waits in the mempool, elsewhere."""
        if self.invalidated or self.tie:
            return
        self.caught_up()
        tip = self.reference_height()
        lowest = self.lowest_kept() + 1 if self.pruned else 1
        depth = min(self.dice.choice(DEPTHS), tip - lowest)
        if depth < 1:
            return
        fork = tip - depth
        parent = fetch_block(self.reference, self.reference.rpc.getblockhash(fork))
        first = [] if self.dice.random() < 0.5 else self.double_spend(fork)
        if first:
            self.steps[-1] += "+spend"
            self.counts["rival spends"] += 1
        head = parent.child(transactions=first, script=self.script, tag=self.dice.randbytes(4))
        rival = [head, *build_chain(head, depth + self.dice.randint(0, 2), script=self.script,
                                    tag=self.dice.randbytes(4))]
        self.steps[-1] += f"@{depth}"
        submit_blocks(self.reference, rival)
        self.below(fork)
        self.work(self.caught_up, WORK)

    def headers_without_blocks(self):
        """Peers that know a chain with more work than the node's, which leaves it at one of the lowest blocks that the
        node keeps, and that send none of its blocks: before each stretch of the node's growth by 288 blocks and more
        a peer, each time another, sends two headers that leave that chain at the parent of its best header, a new
        chain one header longer. However long they go on, through kills and reindexes, the block files pass the
        -prune target by no more than the node's own growth of 288 blocks. The bound is for what the headers keep: a
        kill sends the coins and the indexes back to what they last wrote, and pruning spares every block above that
        too, so before each stretch the node writes what it knows, as it does from time to time."""
        # The user undoes what keeps the node from following its reference first.
        self.rejoin()
        grown, goal = 0, MIN_BLOCKS_TO_KEEP + self.dice.randint(60, 150)
        while grown < goal:
            self.caught_up()
            self.write_what_it_knows()
            if self.send_better_headers():
                # A new chain of headers, for none stood: the node's own chain had passed the last, or a reindex or a
                # kill took it. The loop's growth is counted from here, so that it runs long enough to end a hold.
                grown = 0
            count = self.dice.randint(10, 60)
            self.work(lambda: self.grow_large(count) or self.caught_up(), (*WORK, DELETING), again=False)
            self.work(self.caught_up, WORK)
            grown += count
            size = self.node.rpc.getblockchaininfo()["size_on_disk"]
            assert size <= PRUNE_TARGET + HELD_PAST_TARGET, (size, self.why())
            self.counts["most MiB past the target"] = max(self.counts["most MiB past the target"],
                                                          (size - PRUNE_TARGET) >> 20)

    def write_what_it_knows(self):
        """Has the node write its coins, and its indexes their positions, which they do once they have caught up."""
        wait_for_indexes(self.node)
        self.node.rpc.gettxoutsetinfo("none", use_index=False)
        self.node.rpc.syncwithvalidationinterfacequeue()

    def send_better_headers(self):
        """Renews the best chain of headers by two, or sends the headers of a new better chain where there is none, as
        after a reindex, or once the node has come to have more work; returns whether it was a new one. A kill may
        have taken the last headers sent."""
        info = self.node.rpc.getblockchaininfo()
        best = next((tip["hash"] for tip in self.node.rpc.getchaintips() if tip["height"] == info["headers"]), None)
        if info["headers"] > info["blocks"] and best in self.sent and self.sent[best].previous in self.sent:
            parent = self.sent[self.sent[best].previous]
            sent = build_chain(parent, 2, tag=self.dice.randbytes(4))
            self.counts["renewed headers"] += 1
            new = False
        else:
            lowest, tip = self.lowest_kept(), info["blocks"]
            fork = min(self.dice.randint(lowest, lowest + 20), tip - 1)
            # Long enough to stay ahead of the node's chain through the rounds of growth that follow.
            sent = build_chain(fetch_block(self.node, self.node.rpc.getblockhash(fork)),
                               tip - fork + MIN_BLOCKS_TO_KEEP + self.dice.randint(300, 500), tag=self.dice.randbytes(4))
            self.counts["better chains by their headers"] += 1
            new = True
        self.sent |= {block.hash: block for block in sent}
        peer = self.cluster.inbound_peer(self.node)
        for first in range(0, len(sent), 2000):
            peer.send_and_sync("headers", messages.headers(sent[first : first + 2000]))
        assert self.node.rpc.getblockchaininfo()["headers"] == sent[-1].height, self.why()
        peer.close()
        return new

    def double_spend(self, fork):
        """A payment made now from a coin of the wallet "w" that a block up to `fork` holds, and a transaction that
        pays that coin elsewhere instead, for the rival's first block to hold (which claims none of its fee); or none
        when the wallet has no such coin."""
        self.unlock()
        wallet = self.node.wallet("w") if "w" not in self.unloaded | self.awaiting else None
        if wallet is None:
            return []
        # Old enough that a coinbase's coin has matured below the rival's first block.
        old = wallet.listunspent(self.height - fork + 101)
        if not old:
            return []
        coin = self.dice.choice(old)
        try:
            wallet.send({wallet.getnewaddress(): coin["amount"] / 2}, fee_rate=self.dice.randint(1, 20),
                        options={"inputs": [{"txid": coin["txid"], "vout": coin["vout"]}], "add_inputs": False})
        except RpcError as error:
            refused("send", error)
            return []
        amount = coin["amount"] - Decimal("0.001")
        raw = wallet.createrawtransaction([{"txid": coin["txid"], "vout": coin["vout"]}],
                                          {elsewhere(self.dice): amount})
        signed = wallet.signrawtransactionwithwallet(raw)
        assert signed["complete"], self.why()
        return [Transaction.from_hex(signed["hex"])]

    # Reindexes.

    def reindex(self):
        """Restarts the node with -reindex or -reindex-chainstate, kills it up to three times on the way (each start
        after a kill with the option again, or at times without it), and then starts it without the option."""
        option = "-reindex" if self.pruned else self.dice.choice(["-reindex", "-reindex-chainstate"])
        self.steps[-1] = option[1:]
        self.counts[option] += 1
        height, tip = self.height, self.node.rpc.getbestblockhash()
        # The tips that a pruned node has again once it has downloaded its blocks: its own, or the reference's where it
        # was told to avoid a block, which the wiped block index no longer remembers.
        tips = [tip, *([self.reference.rpc.getbestblockhash()] if self.invalidated else [])]
        self.stop()
        if self.pruned:
            # A pruned node removes its blocks and downloads them again.
            self.flushed = 0
        moments = REINDEXING["pruned" if self.pruned else option]
        most = {"files": len(list((self.node.chain_dir / "blocks").glob("blk*.dat"))), "height": height}
        for _ in range(self.dice.randint(0, 3)):
            moment = self.dice.choice(sorted(moments))
            count = self.dice.randint(1, most.get(moments[moment], moments[moment]))
            delay = self.dice.choice([0, 0, 0, self.dice.uniform(0, 0.05), 1])
            # The reindex is over once the node has imported its blocks; for a pruned one, which downloads them
            # again, once it has one of those tips.
            imported = Logged(self.node, [f"new best={best} " for best in tips] if self.pruned else IMPORTED)
            with log_follower(self.node) as log:
                self.node.launch(option, f"-dbcache={self.dice.randint(4, 50)}")
                if self.pruned:
                    self.connect_when_it_answers()
                signal_at(self.node, log, moment, count, imported, delay=delay)
            self.steps.append("kill")
            self.counts["kills"] += 1
            if not imported():
                self.counts["kills during a reindex"] += 1
            if self.dice.random() < 0.25:
                # The user does not give the option again.
                break
        self.start()
        self.work(self.caught_up, WORK)

    # A stop at a height, and imports.

    def stop_at_height(self):
        """Starts the node with -stopatheight a few blocks above its tip, dialling the reference, which has more: the
        node stops with its chain at that height, connecting none of the blocks that the reference goes on sending."""
        if self.invalidated or self.tie:
            return
        self.caught_up()
        self.stop()
        height = self.flushed + self.dice.randint(1, 30)
        beyond = height + self.dice.randint(1, 40) - self.reference_height()
        if beyond > 0:
            self.reference.rpc.generatetoaddress(beyond, self.address)
        offset = (self.node.chain_dir / "debug.log").stat().st_size
        self.node.launch(f"-stopatheight={height}", f"-connect={self.reference.address}",
                         f"-dbcache={self.dice.randint(4, 50)}")
        assert self.node.wait_for_exit() == 0, (self.node.stderr(), self.why())
        tips = re.findall(r"UpdateTip: .* height=(\d+)", self.node.log(offset))
        assert tips and int(tips[-1]) == height, (tips[-3:], height, self.why())
        self.flushed = height
        self.counts["stops at a height"] += 1
        self.start()
        self.work(self.caught_up, WORK)

    def load_blocks(self):
        """Stops the node while the reference grows, and starts it apart with -loadblock of all or some of the files
        that hold the new blocks, in order, and at times of one of the node's own block files, which its data
        directory obfuscates, so that the import names it in a warning instead. The node takes the blocks up to the
        first file left out, and then catches up with the reference."""
        if self.invalidated or self.tie:
            return
        self.caught_up()
        self.stop()
        new = self.reference.rpc.generatetoaddress(self.dice.randint(3, 40), self.address)
        cuts = sorted(self.dice.sample(range(1, len(new)), self.dice.randint(0, min(3, len(new) - 1))))
        files = []
        for number, (first, end) in enumerate(zip([0, *cuts], [*cuts, len(new)])):
            path = self.directory / "imports" / f"{len(self.steps)}-{number}.dat"
            path.parent.mkdir(exist_ok=True)
            blocks = (bytes.fromhex(self.reference.rpc.getblock(block, 0)) for block in new[first:end])
            path.write_bytes(b"".join(REGTEST_START + struct.pack("<I", len(data)) + data for data in blocks))
            files.append((path, end))
        whole = self.dice.random() < 0.5
        paths = [path for path, _ in files if whole or self.dice.random() < 0.5]
        # The blocks up to the first file left out.
        reached = self.flushed
        for path, end in files:
            if path not in paths:
                break
            reached = self.flushed + end
        own = sorted((self.node.chain_dir / "blocks").glob("blk*.dat"))
        obfuscated = own and self.dice.random() < 0.3
        if obfuscated:
            paths.insert(self.dice.randint(0, len(paths)), self.dice.choice(own))
        self.apart = True
        self.start(*(f"-loadblock={path}" for path in paths))
        self.apart = False
        assert self.height == reached, (self.height, reached, self.why())
        if obfuscated:
            assert "was not imported: its data directory obfuscates its block files" in self.node.stderr(), self.why()
            self.counts["imports beside an obfuscated file"] += 1
        self.counts["imports of all the files" if whole else "imports of some of the files"] += 1
        self.cluster.connect(self.node, self.reference)
        self.work(self.caught_up, WORK)

    def connect_when_it_answers(self):
        """Has the reference serve a pruned node that downloads its blocks again, once the node answers."""
        with contextlib.suppress(Exception):
            self.node.wait_for_rpc()
            self.cluster.connect(self.node, self.reference)

    # The wallets.

    def loaded(self):
        return [self.node.wallet(name) for name in WALLETS if name not in self.awaiting | self.unloaded]

    def unlock(self):
        for name in sorted(self.encrypted - self.unloaded - self.awaiting):
            self.node.wallet(name).walletpassphrase(PASSPHRASE, 100_000)

    def send(self):
        self.unlock()
        super().send()

    def bump(self):
        self.unlock()
        super().bump()

    def encrypt(self):
        """Encrypts a wallet, at times killing the node on the way; the user encrypts it again if it is not."""
        candidates = [wallet for wallet in self.loaded() if wallet.getwalletinfo()["walletname"] not in self.encrypted]
        if not candidates:
            return
        wallet = self.dice.choice(candidates)
        name = wallet.getwalletinfo()["walletname"]
        if self.dice.random() < 0.5:
            delay = self.dice.uniform(0, 0.5)
            self.killed_during(lambda: wallet.encryptwallet(PASSPHRASE), ENCRYPTING, delay)
            self.counts["kills during an encryption"] += 1
            self.start()
            wallet = self.node.wallet(name)
        if not is_encrypted(wallet):
            wallet.encryptwallet(PASSPHRASE)
        self.encrypted.add(name)
        self.counts["encryptions"] += 1

    def unload(self):
        """Unloads a wallet, which stays in the start-up list. On a pruned node only once it has caught up: a node told
        to avoid a block may have forgotten so with a kill or a reindex, and follow its reference still."""
        wallets = self.loaded()
        if wallets:
            name = self.dice.choice(wallets).getwalletinfo()["walletname"]
            if self.pruned:
                if self.invalidated or self.tie:
                    return
                self.caught_up()
            self.node.rpc.unloadwallet(name)
            self.unloaded.add(name)

    def load_wallet(self):
        if self.unloaded:
            name = self.dice.choice(sorted(self.unloaded))
            self.node.rpc.loadwallet(name)
            self.unloaded.discard(name)

    def backup(self):
        for wallet in self.loaded():
            name = wallet.getwalletinfo()["walletname"]
            path = self.directory / "backups" / f"{name}-{len(self.backups[name])}.dat"
            path.parent.mkdir(exist_ok=True)
            wallet.backupwallet(str(path))
            self.backups[name].append(path)

    def restore(self):
        """Puts a wallet back from one of its backups: a pruned node only from a fresh one, whose blocks it keeps."""
        if self.pruned:
            self.backup()
        names = [name for name, paths in self.backups.items() if paths and name not in self.awaiting]
        if not names:
            return
        name = self.dice.choice(names)
        path = self.backups[name][-1] if self.pruned else self.dice.choice(self.backups[name])
        if name not in self.unloaded:
            self.node.rpc.unloadwallet(name)
        shutil.rmtree(self.node.chain_dir / "wallets" / name)
        self.node.rpc.restorewallet(name, str(path), True)
        self.unloaded.discard(name)
        self.encrypted.discard(name)
        if is_encrypted(self.node.wallet(name)):
            self.encrypted.add(name)
        self.counts["restores"] += 1

    def pay_apart_behind_the_blocks(self):
        """The node is killed soon after a start that wrote the index of its blocks and not its coins, as a -reindex
        does; cut off from its reference, the wallets pay, and the node is killed again before it relays the
        payments. Its next start loads the wallets while its chain stands below their blocks: nobody abandoned the
        payments, so none is shown abandoned, and each goes back to the mempool once the node is back at its tip."""
        self.stop()
        self.node.start("-reindex", f"-dbcache={self.dice.randint(4, 50)}")
        wait_until(lambda: self.height >= self.flushed, "the reindexed blocks", working=self.node.spent)
        self.node.kill()
        self.counts["kills"] += 1
        self.apart = True
        self.start()
        self.apart = False
        self.unlock()
        payments = []
        for wallet in self.loaded():
            try:
                payments.append((wallet.getwalletinfo()["walletname"],
                                 wallet.sendtoaddress(elsewhere(self.dice), Decimal(self.dice.randint(1, 500)) / 100,
                                                      fee_rate=self.dice.randint(1, 20))))
            except RpcError as error:
                refused("sendtoaddress", error)
        self.node.rpc.syncwithvalidationinterfacequeue()
        self.node.kill()
        self.steps.append("kill")
        self.counts["kills"] += 1
        self.counts["payments apart behind the blocks"] += len(payments)
        self.start()
        self.node.rpc.syncwithvalidationinterfacequeue()

        def state(name, txid):
            entry = self.node.wallet(name).gettransaction(txid)
            return entry["details"][0].get("abandoned", False), entry["confirmations"]

        for name, txid in payments:
            if name in self.awaiting | self.unloaded:
                continue
            assert not state(name, txid)[0], (name, txid, "abandoned", self.why())
        self.work(self.caught_up, WORK)
        for name, txid in payments:
            if name in self.awaiting | self.unloaded:
                continue
            wait_until(lambda: not state(name, txid)[0] and (state(name, txid)[1] != 0 or
                                                              txid in self.node.rpc.getrawmempool()),
                       f"payment {txid} of {name} to return to the mempool, {self.why()}", working=self.node.spent)

    def load_during_a_start(self):
        """A wallet that the start-up list leaves out is loaded as soon as the node answers after a kill, or a moment
        later, while the node connects again the blocks that the kill left out of its coins: the load succeeds, or,
        where the kill took from the node the block that the wallet stored last, says so and succeeds once the
        reference has given it back."""
        wallets = self.loaded()
        if self.invalidated or self.tie or not wallets:
            return
        name = self.dice.choice(wallets).getwalletinfo()["walletname"]
        self.node.rpc.unloadwallet(name, False)
        self.reference.rpc.generatetoaddress(self.dice.randint(1, 40), self.address)
        self.caught_up()
        self.node.kill()
        self.steps.append("kill")
        self.counts["kills"] += 1
        self.node.launch(f"-dbcache={self.dice.randint(4, 50)}")
        self.node.wait_for_rpc()
        time.sleep(self.dice.choice([0, 0, self.dice.uniform(0, 0.5)]))
        if self.height < self.reference_height():
            self.counts["loads during a start below the tip"] += 1
        try:
            answer = self.node.rpc.loadwallet(name, True)
        except RpcError as error:
            assert error.code == -4 and FORGOTTEN_BLOCK in error.message, (name, error, self.why())
            self.cluster.connect(self.node, self.reference)
            self.caught_up()
            answer = self.node.rpc.loadwallet(name, True)
            self.counts["loads during a start that waited for a forgotten block"] += 1
        assert answer["name"] == name and "warnings" not in answer, (answer, self.why())
        self.counts["loads during a start"] += 1
        wait_until(lambda: self.node.rpc.getmempoolinfo()["loaded"], "the mempool to load", working=self.node.spent)
        self.started = True
        self.unloaded.clear()
        wait_until(lambda: self.height >= self.flushed,
                   f"the height {self.flushed} that the node wrote out, {self.why()}", working=self.node.spent)
        self.cluster.connect(self.node, self.reference)

    def fill_under_a_wallet(self):
        """A wallet whose directory lies on a small disk, which is full, is paid by block after block until one that
        it cannot record stops the node, with the fatal error that names the disk as the cause. An address asked for
        while the wallet still records is one that the file keeps, or is refused for the full disk. Once the event has
        failed, that wallet refuses to hand out an address or to pay, saying why, and once the fatal error has asked
        for the stop no wallet pays and nobody mines. The next start, with room on the disk, loads the wallet with
        every coinbase that the chain pays it and every address that it handed out, and hands out none of those
        again."""
        if self.disk is None or self.invalidated or self.tie:
            return
        name = str(self.disk.mount_point / "full")
        if (self.disk.path / "full").exists():
            self.node.rpc.loadwallet(name)
        else:
            self.node.rpc.createwallet(name)
        wallet = self.node.wallet(name)
        address = wallet.getnewaddress()
        handed_out = [address]
        # The other wallets could pay, but for the stop.
        self.unlock()
        healthy = self.loaded()
        self.caught_up()
        failed, fatal = Logged(self.node, [EVENT_NOT_RECORDED]), Logged(self.node, [FATAL_ERROR])
        self.disk.fill()

        def recorded(block):
            with cut_off(RpcError):
                return wallet.getwalletinfo()["lastprocessedblock"]["hash"] == block
            return False

        for _ in range(200):
            [block] = self.reference.rpc.generatetoaddress(1, address)
            self.paid_on_the_full_disk[block] = self.reference.rpc.getblock(block)["tx"][0]
            wait_until(lambda: failed() or self.node.process.poll() is not None or recorded(block),
                       f"wallet {name} to record block {block}", working=self.node.spent)
            if failed() or self.node.process.poll() is not None:
                break
            try:
                handed_out.append(wallet.getnewaddress())
            except RpcError as error:
                assert "The disk is full" in error.message, (error, self.why())
        else:
            raise AssertionError(f"wallet {name} recorded 200 blocks on a full disk, {self.why()}")
        # The wallet whose event failed writes nothing from the moment that it logged so.
        for call in (wallet.getnewaddress, lambda: wallet.sendtoaddress(elsewhere(self.dice), Decimal("0.01"))):
            stopped_writing(call, self.why())
        wait_until(lambda: fatal() or self.node.process.poll() is not None, "the fatal error", working=self.node.spent)
        for call in (lambda: self.node.rpc.generatetoaddress(1, address),
                     *(lambda other=other: other.sendtoaddress(elsewhere(self.dice), Decimal("0.01"))
                       for other in healthy)):
            stopped_writing(call, self.why())
        assert self.node.wait_for_exit() == 1, (self.node.stderr(), self.why())
        stderr = self.node.stderr()
        said = stderr.find(f"Wallet {name} could not record an event of the chain: ")
        assert said >= 0 and "The disk is full" in stderr[said:].splitlines()[0], (stderr, self.why())
        self.counts["stops for a full disk under a wallet"] += 1
        self.disk.make_room()
        self.start()
        self.caught_up()
        self.node.rpc.loadwallet(name)
        wallet = self.node.wallet(name)
        self.node.rpc.syncwithvalidationinterfacequeue()
        # Those of blocks that a reorganisation took away since are given up.
        in_chain = {coinbase for block, coinbase in self.paid_on_the_full_disk.items()
                    if self.node.rpc.getblockheader(block)["confirmations"] > 0}
        wait_until(lambda: recorded(self.node.rpc.getbestblockhash()), f"wallet {name} to catch up",
                   working=self.node.spent)
        coinbases = {entry["txid"] for entry in wallet.listtransactions("*", 100_000, 0, True)
                     if entry["category"] in ("generate", "immature")}
        assert coinbases == in_chain, (coinbases ^ in_chain, self.why())
        for handed in handed_out:
            assert wallet.getaddressinfo(handed)["ismine"], (handed, self.why())
        again = {wallet.getnewaddress() for _ in range(3)} & set(handed_out)
        assert not again, (again, self.why())
        self.node.rpc.unloadwallet(name)
        if self.pruned:
            # Its next load would need the blocks that the node prunes meanwhile.
            shutil.rmtree(self.disk.path / "full")
            self.paid_on_the_full_disk.clear()

    def invalidate(self):
        tip = self.height
        super().invalidate()
        self.below(tip - 31)

    def summary(self):
        return (f"seed {self.seed} ({self.kind}): {dict(sorted(self.counts.items()))}; steps {' '.join(self.steps)}")


@pytest.mark.skipif(MINUTES > 0, reason="QUORVANE_RANDOM_MINUTES runs the long test instead")
@pytest.mark.parametrize("seed", SEEDS, ids=[f"{KINDS[seed % len(KINDS)]} {seed}" for seed in SEEDS])
def test_a_node_comes_back_whole_from_random_reindexes_reorganisations_and_kills(tmp_path, snapshots, seed):
    live(seed, tmp_path, snapshots, STEPS, Walk)


@pytest.mark.skipif(MINUTES <= 0, reason="QUORVANE_RANDOM_MINUTES sets how long the lives go on")
def test_nodes_walking_where_users_go_come_back_whole_for_as_long_as_asked(tmp_path, snapshots):
    live_for_minutes(tmp_path, snapshots, STEPS, Walk)
