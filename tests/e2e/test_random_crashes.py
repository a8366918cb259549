"""A node that lives through a random sequence of chain events, commands and kills comes back whole from each: every
start neither aborts nor asks for -reindex and loads every wallet (or says of one that it waits for the blocks under a
snapshot, and that one loads once they are there), and once the node has caught up with a reference node it has the
reference's tip and coins, a pruned node reads every block that its `pruneheight` says it keeps, undo data and all,
and each wallet shows what a copy of it rescanned over the blocks that the node has shows.

A life is of one of three kinds. A pruned node follows rival chains from its peer that fork off at heights around
the lowest block that it keeps, and a few just below its tip. A node that is pruned or not loads the regtest snapshots
at 110, 200 and 299 in turn, each validated in the background from its peer before the next, and then follows a chain
that grows and forks beyond them. Both invalidate, reconsider and prefer blocks, prune, dump their coins, send, bump
and abandon payments, restart and are killed at random moments. A pruned node is told by another peer of the headers
of a rival that forks off just above its lowest kept block and leads by one, and each block that the node takes from
its peer ties the rival, which the other peer then puts a header ahead again, in stretches with restarts and kills
between them: pruning keeps every block above the fork until the node's chain has grown by 288 blocks from where the
rival's headers first came, and then goes past it. The seed decides every choice, the moments of the kills
among them as counts of what the node logs; only the node's own timing varies between two lives of one seed.

QUORVANE_RANDOM_SEED lives the lives of these seeds again (comma-separated), QUORVANE_RANDOM_STEPS sets the steps of a
life, and QUORVANE_RANDOM_MINUTES lives lives of new seeds for so many minutes, printing the seed of each that fails
and going on with the next.
"""

import collections
import contextlib
import os
import random
import shlex
import shutil
import struct
import time
import traceback
from concurrent.futures import ThreadPoolExecutor
from decimal import Decimal

import pytest
from harness import messages
from harness.block import build_chain, fetch_block, keeps_what_it_says, submit_blocks
from harness.cluster import Cluster
from harness.messages import REGTEST_START
from harness.ports import held, release
from harness.rpc import RpcError, cut_off
from harness.snapshot import SNAPSHOT_HEIGHTS, snapshot_chain, snapshot_row, submit_headers
from harness.wait import wait_until
from harness.write_stops import NODE_FILES
from test_block_storage import ends_when_stopped
from test_crashes import (
    CONNECTION_LOST,
    FLUSHING,
    FRAGILE,
    MIN_BLOCKS_TO_KEEP,
    RECOVERING,
    REORGANISING,
    SYNCING,
    flush,
    log_follower,
    signal_at,
)
from test_snapshots import chainstates, snapshots  # noqa: F401 (the fixture of the snapshot files)
from test_wallet_moving_chain import REFUSALS
from test_wallet_pruned_crashes import equals_its_rescanned_copy, synced

BLOCKS = snapshot_chain()
LIVES = ("pruned", "snapshot", "ties")
# A short sample: one life of each kind, the pruned one with rivals forking off above its lowest kept block, the next
# through the three snapshots on a pruned node, the last with kills between its stretches of ties.
DEFAULT_SEEDS = (60, 4, 62)
SEEDS = [int(seed) for seed in os.environ.get("QUORVANE_RANDOM_SEED", "").split(",") if seed] or DEFAULT_SEEDS
STEPS = int(os.environ.get("QUORVANE_RANDOM_STEPS", 30))
MINUTES = float(os.environ.get("QUORVANE_RANDOM_MINUTES", 0))

# The offsets from the lowest block kept at which a rival chain of a pruned node forks off: the node can follow those
# from the last pruned block up, and not those below it.
FORK_OFFSETS = range(-10, 31)
# Those at which the rival of a life of ties forks off, which the node can follow, as far as they lie below the blocks
# that pruning always keeps.
TIE_FORK_OFFSETS = range(0, 21)
# Between two blocks of a stretch of ties the node is killed more rarely than at a step.
TIE_KILL_CHANCE = 0.03
KILL_CHANCE = 0.35
WORK = (SYNCING, REORGANISING, FLUSHING, "UpdateTip")
LOADING = ("[snapshot] loading", "[snapshot] loaded", "[snapshot] validated snapshot", "[snapshot] successfully")
VALIDATING = (SYNCING, FLUSHING, "[snapshot] computing UTXO stats", "has been fully validated")
STARTING = (*RECOVERING, "[snapshot] cleaning up", "[snapshot] deleting background", "[snapshot] moving snapshot")
AWAITS_BLOCKS = "being downloaded out of order when using assumeutxo snapshots"
UNFOLLOWABLE = "below the blocks that this pruned node keeps, so the node does not switch to it"
# Late enough that a node whose tip is any block of the snapshots' chain is not far behind, and so serves its blocks.
SNAPSHOT_LIFE_TIME = BLOCKS[-1].time + 1000
WALLETS = ("w", "v")
# What a node may be told to import and then to stop during the import: files that hold no block and never end, or end
# only after a terabyte, and the reference's newest blocks.
IMPORTS = ("/dev/zero", "a FIFO that nothing writes to", "a sparse file of a terabyte", "blocks")


def replay_command(seed, test):
    return f"QUORVANE_RANDOM_SEED={seed} scripts/test e2e {shlex.quote(test)}"


def refused(command, error):
    """Lets pass a refusal that a wallet command may meet while the chain moves under it."""
    if not any(error.code == code and text in error.message for code, text in REFUSALS[command]):
        raise error


class Life:
    """One node, its wallets and a reference node that serves it the chain, through the steps that a seed chooses."""

    # The test that lives the life of a seed again.
    test = "test_random_crashes.py::test_a_node_comes_back_whole_from_random_chain_events_commands_and_kills"
    # That of the encrypted wallets.
    passphrase = None

    def __init__(self, seed, directory, snapshots):
        self.seed, self.dice = seed, random.Random(seed)
        self.kind = LIVES[seed % len(LIVES)]
        self.directory, self.snapshots = directory, snapshots
        self.counts = collections.Counter()
        self.fork_offsets = collections.Counter()
        self.deck = []
        self.steps = []
        self.invalidated = []
        # The node writes what it was told of a block with its block index, now and then: a kill may take it back to
        # an invalidation that it had been told to reconsider, which its user then reconsiders again.
        self.reconsidered = set()
        self.awaiting = set()
        self.tie = None
        # The headers of the rival of a life of ties, the height where it forks off and the height at which the hold
        # of pruning for it ends.
        self.rival, self.rival_fork, self.hold_end = [], None, None
        # While the node waits for a snapshot, it must not take the blocks beyond the snapshot's base.
        self.apart = False
        self.started = False
        self.loads_in_a_row = 0
        self.cluster = Cluster(directory)
        self.reference = self.cluster.start_node("-checkblockindex=0")
        self.pruned = self.kind in ("pruned", "ties") or self.dice.random() < 0.5
        self.node = self.cluster.add_node(*FRAGILE, "-keypool=10", *(["-prune=1"] if self.pruned else []))

    def why(self):
        return f"seed {self.seed}, a {self.kind} life, after {' '.join(self.steps[-12:])}"

    def live(self, steps):
        if self.kind == "snapshot":
            self.snapshot_life()
        elif self.kind == "ties":
            self.ties_life()
        else:
            self.pruned_life()
        for _ in range(steps):
            self.step(self.dice.choices(*zip(*self.choices()))[0])
        while self.kind == "ties" and self.node.rpc.getblockcount() <= self.hold_end:
            self.step(self.grow_tying)
        self.assert_whole()
        self.cluster.close()

    def step(self, operation):
        self.steps.append(operation.__name__)
        self.counts[operation.__name__] += 1
        operation()
        # A start is checked whole once the node can catch up: not while it avoids blocks or prefers a rival that it
        # was told to, which the next check undoes.
        if self.started and not (self.invalidated or self.tie):
            self.assert_whole()

    def choices(self):
        """The operations that a step may choose, with their weights."""
        if self.kind == "ties":
            return [(self.grow_tying, 6), (self.restart, 1), (self.assert_whole, 1), (self.send, 1)]
        chain = [(self.grow, 2), (self.fork, 4 if self.kind == "pruned" else 2), (self.tie_and_prefer, 1)]
        node = [(self.invalidate, 1), (self.reconsider, 1), (self.dump, 1), (self.restart, 1), (self.assert_whole, 1)]
        node += [(self.stop_during_import, 1)]
        wallets = [(self.send, 2), (self.bump, 1), (self.abandon, 1)]
        pruned = [(self.prune, 1)] + ([(self.kill_in_the_removal, 1)] if self.kind == "pruned" else [])
        return chain + node + wallets + (pruned if self.pruned else [])

    # The two kinds of life, up to the point where their steps begin.

    def pruned_life(self):
        self.start()
        self.create_wallets()
        # High enough that pruning up to the blocks that the node must keep empties the first block files.
        height = self.dice.randint(MIN_BLOCKS_TO_KEEP + 180, MIN_BLOCKS_TO_KEEP + 300)
        self.reference.rpc.generatetoaddress(height, self.address)
        self.work(self.caught_up, WORK)
        self.work(lambda: self.node.rpc.pruneblockchain(height - MIN_BLOCKS_TO_KEEP - 10), (*WORK, "their blocks were pruned"))
        assert self.lowest_kept() > 1, self.why()

    def snapshot_life(self):
        self.reference.rpc.setmocktime(SNAPSHOT_LIFE_TIME)
        self.start()
        submit_blocks(self.node, BLOCKS[: self.dice.randint(0, 5)])
        self.create_wallets()
        for number, base in enumerate(SNAPSHOT_HEIGHTS):
            later = SNAPSHOT_HEIGHTS[number + 1] if number + 1 < len(SNAPSHOT_HEIGHTS) else base + 1
            self.load(base, self.dice.randrange(base, later))
            if base == SNAPSHOT_HEIGHTS[-1]:
                # The reference may already have blocks of its own beyond the last base.
                self.reference.rpc.generatetoaddress(self.dice.randint(0, 3), self.address)
            for _ in range(self.dice.randint(0, 3)):
                self.step(self.dice.choice([self.invalidate, self.reconsider, self.dump, self.restart]))
            self.rejoin()
            self.work(self.validated, VALIDATING)
            self.assert_whole()
            self.restart()
        self.reference.rpc.generatetoaddress(self.dice.randint(101, 130), self.address)

    def ties_life(self):
        self.pruned_life()
        tip = self.node.rpc.getblockcount()
        # Below the blocks that pruning always keeps, so that the hold has some to keep.
        lowest = self.lowest_kept()
        self.rival_fork = lowest + self.dice.choice(TIE_FORK_OFFSETS[: tip - MIN_BLOCKS_TO_KEEP - lowest])
        self.rival = build_chain(fetch_block(self.reference, self.reference.rpc.getblockhash(self.rival_fork)),
                                 tip + 1 - self.rival_fork, tag=self.dice.randbytes(4))
        self.rival_peer().close()
        # The node writes the hold with its block index, so that a kill from here on leaves it as it began.
        flush(self.node)
        self.hold_end = tip + MIN_BLOCKS_TO_KEEP
        self.check_hold()

    def create_wallets(self):
        for name in WALLETS:
            self.node.create_wallet(name, load_on_startup=True)
        self.address = self.node.wallet("w").getnewaddress()
        self.script = bytes.fromhex(self.node.wallet("w").getaddressinfo(self.address)["scriptPubKey"])

    # Starts, kills and checks.

    def start(self, *options, env=None):
        """Starts the node, at times killing it once on the way, and checks that the start is whole. `env` is the
        environment of the start that goes on."""
        log_file = self.node.chain_dir / "debug.log"
        if log_file.exists() and self.dice.random() < 0.2:
            moment, delay = self.dice.choice(STARTING), self.dice.choice([0, 0.01])
            with log_follower(self.node) as log, log_follower(self.node) as end:
                self.node.launch(*options)
                signal_at(self.node, log, moment, work_is_done=lambda: end.count("Done loading"), delay=delay)
            self.steps.append("kill")
            self.counts["kills"] += 1
            self.counts["kills during a start"] += 1
        offset = log_file.stat().st_size if log_file.exists() else 0
        self.node.start(*options, **({"env": env} if env else {}))
        self.counts["starts"] += 1
        self.started = True
        # A reindex that the user asked for may tell of files that it could not read, but no start asks for one.
        assert "-reindex" not in self.node.stderr(), self.why()
        if self.kind == "snapshot":
            self.node.rpc.setmocktime(SNAPSHOT_LIFE_TIME)
        for block in sorted(self.reconsidered):
            self.on_block("reconsiderblock", block)
        listed = set(self.node.rpc.listwallets())
        self.awaiting = set()
        expected = set(WALLETS) if (self.node.chain_dir / "wallets" / WALLETS[0]).exists() else set()
        for name in expected - listed:
            # A wallet that needs the blocks under a snapshot waits for them, and says so.
            assert AWAITS_BLOCKS in self.node.log(offset) and len(chainstates(self.node)) == 2, (name, self.why())
            self.awaiting.add(name)
        assert listed <= expected, self.why()
        if not self.apart:
            self.cluster.connect(self.node, self.reference)

    def work(self, act, moments, kill_chance=KILL_CHANCE, again=True):
        """Does `act`, the node's part of a step, and at times kills the node on the way or just after, at a count of
        one of the `moments` that it logs, starts it again and, `again`, does `act` once more as its user would.
        Returns whether it killed the node."""
        if self.dice.random() >= kill_chance:
            act()
            return False
        moment, count = self.dice.choice(moments), self.dice.randint(1, 30)
        delay = self.dice.choice([0, 0, self.dice.uniform(0, 0.05)])
        with ThreadPoolExecutor(1) as pool, log_follower(self.node) as log:
            worker = pool.submit(act)
            signal_at(self.node, log, moment, count, worker.done, delay=delay)
            with cut_off():
                worker.result()
        self.steps.append("kill")
        self.counts["kills"] += 1
        self.start()
        if again:
            act()
        return True

    def caught_up(self):
        """Waits until the node has the reference's tip, unless a block that it was told to avoid or an equal rival
        that it prefers keeps it away."""
        if self.invalidated or self.tie:
            return
        tip = self.reference.rpc.getbestblockhash()
        wait_until(lambda: self.node.rpc.getbestblockhash() == tip, "the reference's tip", working=self.node.spent)

    def validated(self):
        self.caught_up()
        wait_until(lambda: len(chainstates(self.node)) == 1, "the snapshot to be validated", working=self.node.spent)

    def rejoin(self):
        """Undoes what the node was told to avoid or prefer, so that it follows the reference again."""
        self.reconsider(kill_chance=0)
        self.reconsidered.update(self.invalidated)
        self.invalidated.clear()
        if self.tie:
            self.reference.rpc.generatetoaddress(1, self.address)
            self.tie = None
        # A fresh connection asks again for the headers that the node refused while a block was invalid.
        self.cluster.disconnect(self.node, self.reference)
        self.cluster.connect(self.node, self.reference)

    def assert_whole(self):
        """Lets the node catch up with the reference, and compares the two."""
        self.rejoin()
        self.validated()
        # The load that the warning of a wallet waiting for the blocks under a snapshot told of.
        for name in sorted(self.awaiting - set(self.node.rpc.listwallets())):
            self.node.rpc.loadwallet(name)
        self.awaiting.clear()
        assert sorted(self.node.rpc.listwallets()) == sorted(WALLETS), self.why()
        assert flush(self.node) == flush(self.reference), self.why()
        keeps_what_it_says(self.node)
        self.node.rpc.syncwithvalidationinterfacequeue()
        for name in WALLETS:
            wait_until(lambda: synced(self.node, self.node.wallet(name)), f"wallet {name} to reach the tip")
            equals_its_rescanned_copy(self.node, self.node.wallet(name), self.directory, self.why(), self.passphrase)
        self.counts["checks"] += 1
        self.started = False

    def restart(self):
        # A start that neither broadcasts nor keeps the mempool leaves the unconfirmed payments to be abandoned.
        options = self.dice.choice([(), (), ("-walletbroadcast=0", "-persistmempool=0")])
        self.node.stop()
        self.start(*options)

    def stop_during_import(self):
        """Restarts the node with an import, and stops it during the import: it ends at once and then starts whole."""
        if self.apart:
            return
        kind = self.dice.choice(IMPORTS)
        self.steps[-1] += f"({kind})"
        path = self.directory / "imports" / f"{len(self.steps)}.dat"
        path.parent.mkdir(exist_ok=True)
        if kind == "/dev/zero":
            path = "/dev/zero"
        elif kind == "a FIFO that nothing writes to":
            os.mkfifo(path)
        elif kind == "a sparse file of a terabyte":
            with open(path, "wb") as file:
                file.truncate(1 << 40)
        else:
            tip = self.reference_height()
            hashes = (self.reference.rpc.getblockhash(height) for height in range(max(1, tip - 30), tip + 1))
            blocks = (bytes.fromhex(self.reference.rpc.getblock(block, 0)) for block in hashes)
            path.write_bytes(b"".join(REGTEST_START + struct.pack("<I", len(data)) + data for data in blocks))
        self.node.stop()
        with self.node.expect_log(f"Importing blocks file {path}..."):
            self.node.launch(f"-loadblock={path}")
            self.node.wait_for_rpc()
        time.sleep(self.dice.choice([0, 0, 0.01, 0.2]))
        self.node.rpc.stop()
        assert ends_when_stopped(self.node) == 0, (self.node.stderr(), self.why())
        self.counts["stops during imports"] += 1
        self.start()

    def kill_in_the_removal(self):
        """Restarts the pruned node with -reindex, and kills it as it removes the block and undo files that the reindex
        cannot read, before the removal of one of them. The plain start after removes the rest, and the node takes its
        chain again from the reference."""
        # A reindex forgets what the node was told to avoid or prefer, as its user knows.
        self.rejoin()
        self.caught_up()
        blocks = self.node.chain_dir / "blocks"
        block_files = sorted(blocks.glob("blk?????.dat"))
        run = 0
        while run < len(block_files) and block_files[run].name == f"blk{run:05d}.dat":
            run += 1
        unusable = [*sorted(blocks.glob("rev?????.dat")), *block_files[run:]]
        if not unusable:
            return
        held = self.dice.choice(unusable)
        self.node.stop()
        writes = self.directory / "writes" / str(len(self.steps))
        writes.mkdir(parents=True)
        (writes / "hold").write_text(f"{held}\n")
        self.node.launch("-reindex", env={**os.environ, NODE_FILES: str(writes)})
        wait_until(lambda: (writes / "held").exists(), f"the removal of {held.name}", working=self.node.spent)
        self.node.kill()
        self.steps.append(f"kill@{held.name}")
        self.counts["kills"] += 1
        self.counts["kills in the removal"] += 1
        # Apart from the reference until the files are looked at, so that none is written anew before.
        self.apart = True
        self.start()
        self.apart = False
        # The reindex reads the unbroken run of block files and writes undo data for it again, and nothing beyond.
        left = [path.name for path in unusable if path.exists() and int(path.name[3:8]) >= run]
        assert not left, (left, self.why())
        self.cluster.connect(self.node, self.reference)
        self.work(self.caught_up, WORK)

    # The chain.

    def reference_height(self):
        return self.reference.rpc.getblockcount()

    def grow(self):
        self.reference.rpc.generatetoaddress(self.dice.randint(1, 20), self.address)
        self.tie = None
        self.work(self.caught_up, WORK)

    def lowest_kept(self):
        return self.node.rpc.getblockchaininfo().get("pruneheight", 1)

    def fork(self):
        """Has the reference switch to a rival chain with more work, which the node follows if it keeps the blocks
        that it must undo; otherwise it warns, and the reference then goes back to a longer chain of the old branch."""
        self.caught_up()
        tip = self.reference_height()
        if self.kind == "pruned" and self.lowest_kept() > 1 and self.dice.random() < 0.75:
            if not self.deck:
                self.deck = self.dice.sample(FORK_OFFSETS, len(FORK_OFFSETS))
            offset = self.deck.pop()
            height = self.lowest_kept() + offset
            assert 0 < height < tip, (height, offset, tip, self.why())
            self.fork_offsets[offset] += 1
            self.steps[-1] += f"@{offset:+d}"
        else:
            # Not below the snapshot's base, whose history the reference may not have.
            height = max(tip - self.dice.randint(1, 6), SNAPSHOT_HEIGHTS[-1] if self.kind == "snapshot" else 1)
            offset = None
        old = fetch_block(self.reference)
        rival = build_chain(fetch_block(self.reference, self.reference.rpc.getblockhash(height)),
                            tip - height + self.dice.randint(1, 3), script=self.script, tag=self.dice.randbytes(4))
        submit_blocks(self.reference, rival)
        self.tie = None
        if offset is None or offset >= -1:
            self.work(self.caught_up, WORK)
            return

        def warned():
            wait_until(lambda: any(UNFOLLOWABLE in warning for warning in self.warnings()), "the warning")

        self.work(warned, (SYNCING, "Not switching"))
        back = build_chain(old, rival[-1].height - old.height + 1, script=self.script, tag=self.dice.randbytes(4))
        submit_blocks(self.reference, back)
        self.work(self.caught_up, WORK)
        # Below a block that it was told to avoid, the node's own chain may still have less work than the rival.
        if not self.invalidated:
            assert not any(UNFOLLOWABLE in warning for warning in self.warnings()), self.why()

    def rival_peer(self):
        """A new peer that puts the rival a header ahead of the node's tip, with every header from the fork up, as the
        node may have lost some to a kill."""
        peer = self.cluster.inbound_peer(self.node)
        self.renew_rival(peer, everything=True)
        return peer

    def renew_rival(self, peer, everything=False):
        count = self.node.rpc.getblockcount() + 1 - self.rival_fork
        if count > len(self.rival):
            self.rival += build_chain(self.rival[-1], count - len(self.rival), tag=self.dice.randbytes(4))
        peer.send_and_sync("headers", messages.headers(self.rival[: count] if everything else [self.rival[count - 1]]))
        assert self.node.rpc.getblockchaininfo()["headers"] == self.rival[count - 1].height, self.why()

    def grow_tying(self):
        """A stretch of blocks from the reference, each of which ties the rival, which a peer then puts a header ahead
        again; now and then a kill between two of them. Then a look at what pruning keeps."""
        peer = self.rival_peer()
        for _ in range(self.dice.randint(1, 40)):
            self.reference.rpc.generatetoaddress(1, self.address)
            if self.work(self.caught_up, WORK, kill_chance=TIE_KILL_CHANCE):
                peer.close()
                peer = self.rival_peer()
            else:
                self.renew_rival(peer)
            self.counts["tied blocks"] += 1
        peer.close()
        self.check_hold()

    def check_hold(self):
        """Until the node's chain reaches the end of the hold, pruning keeps every block above the rival's fork; from
        there it goes past it."""
        tip = self.node.rpc.getblockcount()
        pruned = self.node.rpc.pruneblockchain(tip)
        if tip < self.hold_end:
            assert pruned <= self.rival_fork, (tip, pruned, self.rival_fork, self.hold_end, self.why())
        else:
            assert pruned > self.rival_fork, (tip, pruned, self.rival_fork, self.hold_end, self.why())
            self.counts["checks past the hold"] += 1
        keeps_what_it_says(self.node)

    def warnings(self):
        warnings = self.node.rpc.getblockchaininfo()["warnings"]
        return warnings if isinstance(warnings, list) else [warnings]

    def tie_and_prefer(self):
        """Gives the node a rival of its tip with as much work, and has it prefer that one."""
        # Only a node that has caught up has no other work that might take it off the rival.
        if self.tie or self.invalidated:
            return
        self.caught_up()
        tip = self.node.rpc.getblockcount()
        depth = min(self.dice.randint(1, 3), tip - self.lowest_undoable())
        if depth < 1:
            return
        # The reference has every block of the node's chain, also those that the node has pruned.
        parent = fetch_block(self.reference, self.node.rpc.getblockhash(tip - depth))
        rival = build_chain(parent, depth, script=self.script, tag=self.dice.randbytes(4))
        submit_blocks(self.node, rival)
        self.node.rpc.preciousblock(rival[-1].hash)
        assert self.node.rpc.getbestblockhash() == rival[-1].hash, self.why()
        self.tie = rival[-1].hash

    def lowest_undoable(self):
        """The lowest block whose invalidation the node can carry out."""
        if self.kind == "snapshot":
            # The chain keeps the snapshots' blocks, for the next load and for the rollbacks of the dumps.
            tip = self.node.rpc.getblockcount()
            return max([self.lowest_kept(), *(base for base in SNAPSHOT_HEIGHTS if base <= tip)])
        return self.lowest_kept()

    def invalidate(self):
        tip = self.node.rpc.getblockcount()
        low = self.lowest_undoable() + 1
        if low > tip:
            return
        block = self.node.rpc.getblockhash(self.dice.randint(max(low, tip - 30), tip))
        self.invalidated.append(block)
        self.reconsidered.discard(block)
        self.work(lambda: self.on_block("invalidateblock", block), WORK)

    def reconsider(self, kill_chance=KILL_CHANCE / 3):
        """Reconsiders every block invalidated since the last check, which count as avoided until then."""
        for block in reversed(self.invalidated):
            self.work(lambda: self.on_block("reconsiderblock", block), WORK, kill_chance=kill_chance)

    def on_block(self, command, block):
        try:
            getattr(self.node.rpc, command)(block)
        except RpcError as error:
            # A kill made the node forget a block that it had not written yet, and what it was told of it.
            assert (error.code, error.message) == (-5, "Block not found"), (error, self.why())

    def prune(self):
        # A chain that the node was told to avoid may be the one with more work: the node prunes the blocks that
        # switching to it would undo, as it was told, and stays off it for good once it is reconsidered.
        if self.invalidated:
            return
        height = self.node.rpc.getblockcount() - MIN_BLOCKS_TO_KEEP - self.dice.randint(0, 30)
        if height > 0:
            self.work(lambda: self.node.rpc.pruneblockchain(height), (*WORK, "their blocks were pruned"))

    def dump(self):
        """Dumps the node's coins, at its tip or rolled back to a snapshot's base, and checks the set hash."""
        path = self.node.chain_dir / "dump.dat"
        rollback = [base for base in SNAPSHOT_HEIGHTS if base <= self.node.rpc.getblockcount()]
        # Below a snapshot whose history is still to come, the node has no blocks to roll back over.
        rollback = rollback[-1:] if len(chainstates(self.node)) == 2 else rollback
        base = self.dice.choice(rollback) if self.kind == "snapshot" and rollback and self.dice.random() < 0.5 else None

        def act():
            # What a dump that a kill cut short left is no obstacle to the next.
            path.unlink(missing_ok=True)
            tip = flush(self.node)
            try:
                if base:
                    answer = self.node.rpc.dumptxoutset(str(path), rollback=base)
                    assert answer["txoutset_hash"] == snapshot_row(base)["txoutset_hash"], self.why()
                else:
                    answer = self.node.rpc.dumptxoutset(str(path), "latest")
                    if answer["base_hash"] == tip[0]:
                        assert answer["txoutset_hash"] == tip[1], self.why()
            except RpcError as error:
                # A pruned node has no undo data for the blocks to roll back over.
                assert self.pruned and base and "pruned" in error.message, (error, self.why())

        self.work(act, (*WORK, "Disconnect block"))
        path.unlink(missing_ok=True)

    # The wallets.

    def loaded(self):
        return [self.node.wallet(name) for name in WALLETS if name not in self.awaiting]

    def send(self):
        wallets = self.loaded()
        if not wallets:
            return
        payer, payee = self.dice.choice(wallets), self.dice.choice(wallets)
        amount = Decimal(self.dice.randint(1, 2000)) / 100
        try:
            payer.sendtoaddress(payee.getnewaddress(), amount, fee_rate=self.dice.randint(1, 20))
        except RpcError as error:
            refused("sendtoaddress", error)

    def bump(self):
        self.on_unconfirmed("bumpfee", in_mempool=True)

    def abandon(self):
        self.on_unconfirmed("abandontransaction", in_mempool=False)

    def on_unconfirmed(self, command, in_mempool):
        """Calls `command` on one of the wallets' unconfirmed sends that are, or are not, in the mempool."""
        mempool = set(self.node.rpc.getrawmempool())
        candidates = sorted((wallet.getwalletinfo()["walletname"], entry["txid"]) for wallet in self.loaded() for entry
                            in wallet.listtransactions("*", 100_000, 0, True) if entry["category"] == "send" and
                            entry["confirmations"] == 0 and not entry.get("abandoned") and
                            (entry["txid"] in mempool) == in_mempool)
        if candidates:
            name, txid = self.dice.choice(candidates)
            try:
                getattr(self.node.wallet(name), command)(txid)
                self.counts[command] += 1
            except RpcError as error:
                refused(command, error)

    # Snapshots.

    def load(self, base, target):
        """Loads the snapshot at `base`, while the reference's chain reaches `target`, and has the node catch up."""
        self.cluster.disconnect(self.node, self.reference)
        submit_blocks(self.reference, BLOCKS[self.reference_height() : target])
        submit_headers(self.node, BLOCKS[:base])

        def act():
            answer = self.node.rpc.loadtxoutset(str(self.snapshots[base]))
            assert (answer["base_height"], answer["tip_hash"]) == (base, BLOCKS[base - 1].hash), self.why()

        self.steps.append(f"load{base}")
        self.apart = True
        while self.node.rpc.getblockcount() < base:
            if self.work(act, LOADING, again=False):
                # A kill before the load took the headers that the node had not written yet.
                submit_headers(self.node, BLOCKS[:base])
        self.apart = False
        self.loads_in_a_row += 1
        self.counts["loads"] += 1
        self.cluster.connect(self.node, self.reference)

    def summary(self):
        forks = " ".join(f"{offset:+d}:{count}" for offset, count in sorted(self.fork_offsets.items()))
        return (f"seed {self.seed} ({self.kind}{', pruned' if self.pruned and self.kind == 'snapshot' else ''}): "
                f"{dict(sorted(self.counts.items()))}; snapshot loads in a row {self.loads_in_a_row}; "
                f"forks by offset from the lowest block kept {forks or 'none'}; steps {' '.join(self.steps)}")


def live(seed, directory, snapshots, steps=STEPS, kind=Life):
    """Lives the life of `seed` as a `kind`, and returns it; a failure names the seed and the command that lives it
    again."""
    print(f"QUORVANE_RANDOM_SEED={seed}", flush=True)
    life = kind(seed, directory, snapshots)
    try:
        life.live(steps)
    except BaseException as error:
        ends = "\n".join(f"end of the log of {node}:\n{node.log_tail()}\n{node}'s standard error: {node.stderr()}"
                         for node in life.cluster.nodes)
        with contextlib.suppress(Exception):
            life.cluster.close()
        failure = AssertionError(f"{life.why()}\n{ends}\nto live it again: {replay_command(seed, life.test)}")
        failure.life = life
        raise failure from error
    finally:
        # A node holds its ports until it is collected, which the cycles of a life put off: the lives that follow in a
        # long run need them back now.
        for node in life.cluster.nodes:
            release(node.port)
            release(node.rpc_port)
    print(life.summary(), flush=True)
    return life


def live_for_minutes(directory, snapshots, steps=STEPS, kind=Life):
    """Lives lives of new seeds as `kind`s for MINUTES, printing the counts so far after each and the totals, the seeds
    lived and those that failed at the end; fails if one did."""
    end, totals, failures, seeds = time.monotonic() + 60 * MINUTES, collections.Counter(), [], []
    offsets, rows = collections.Counter(), collections.Counter()
    started = time.monotonic()
    while time.monotonic() < end:
        seed = random.randrange(1 << 32)
        seeds.append(seed)
        try:
            life = live(seed, directory / str(seed), snapshots, steps, kind)
            shutil.rmtree(directory / str(seed))
        except AssertionError as error:
            # What the failed life left stays for its reader, and its counts are counted as well.
            life = error.life
            failures.append(seed)
            print(f"FAILED {replay_command(seed, life.test)}\n{''.join(traceback.format_exception(error))}", flush=True)
        totals.update(life.counts, lives=1, **{life.kind: 1})
        offsets.update(life.fork_offsets)
        rows[life.loads_in_a_row] += 1
        print(f"so far: {dict(sorted(totals.items()))}; lives by snapshot loads in a row {dict(sorted(rows.items()))}; "
              f"forks by offset {dict(sorted(offsets.items()))}; failed seeds {failures}", flush=True)
    print(f"in {(time.monotonic() - started) / 60:.1f} minutes: {totals['lives']} lives, {totals['kills']} kills, "
          f"{totals['kills during a reindex']} of them during a reindex, {totals['kills in the removal']} in the removal "
          f"of a pruned reindex and {totals['kills during a start']} during a start, {totals['starts']} starts, "
          f"{totals['stops during imports']} stops during imports; seeds {seeds}; failed seeds {failures}", flush=True)
    assert not failures, f"the lives of these seeds failed: {failures}"


@pytest.mark.skipif(MINUTES > 0, reason="QUORVANE_RANDOM_MINUTES runs the long test instead")
@pytest.mark.parametrize("seed", SEEDS, ids=[f"{LIVES[seed % len(LIVES)]} {seed}" for seed in SEEDS])
def test_a_node_comes_back_whole_from_random_chain_events_commands_and_kills(tmp_path, snapshots, seed):
    life = live(seed, tmp_path, snapshots)
    # A long run lives a life after another in one process, and would run out of ports if a life kept its own.
    assert not [port for node in life.cluster.nodes for port in (node.port, node.rpc_port) if held(port)]


@pytest.mark.skipif(MINUTES <= 0, reason="QUORVANE_RANDOM_MINUTES sets how long the lives go on")
def test_nodes_come_back_whole_for_as_long_as_asked(tmp_path, snapshots):
    live_for_minutes(tmp_path, snapshots)
