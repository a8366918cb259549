"""A node whose user puts block files in, removes them or damages them between its starts never aborts, refuses a
start that it cannot make in its own words, never writes over or removes what was put in, and once rebuilt has its
reference's chain, as the lives of test_random_crashes.py check it.

The lives are those of test_random_crashes.py, of its three kinds, with one step more: the node is stopped and its
blocks directory changed. Files are put in after its last block or undo file, or past a gap: a file of the reference's
newest blocks (some of them new to the node) under the node's own key, as a later copy of its data directory holds
them; the same under another key, as another node's; or a pruned node's pair of block files with their undo files,
under another key. Or one of its own block files is removed (the last, or one in the middle, which leaves a gap), or
damaged: its start or a stretch in its middle overwritten, the file cut short, or xor.dat removed. Or, on a pruned
node, a copy of one of its own pairs of block and undo files is put in, which a plain start removes as holding only
what the node has, and that start is killed between the removal of the block file and of the undo file; another file
may then be put in the undo file's place. The node then
starts plainly, with -reindex-chainstate or with -reindex, and either starts or ends with status 1 and one of the
refusals that tell its user what to do; it is then started as it was told (xor.dat put back, or a -reindex) and
catches up with the reference. A life of ties neither reindexes nor loses blocks, since a reindex forgets the headers
whose hold of pruning that life checks, and a lost block is taken again only by one.

A -reindex that a life asks for is, more often than not, held once it has taken a block at or above a height that
dice of its own choose, while the node mines blocks or takes them submitted (generatetoaddress, generateblock,
submitblock and submitauxblock, one to three of them); once it has ended, every block that stood in the node's block
files is as it was, but in the files that a pruned node's reindex said that it removed, and every new block reads, then
and after the plain start that follows. Those dice are the seed's own too, so a seed's other steps are as they were.

A file that was put in begins with what was put in at every start and check, a reindex having perhaps taken its
blocks and grown it; only a pruned node may remove it, and only once a -reindex has looked at it, or when it holds only
blocks that the node has or has pruned. The undo file that a kill left between a pair's removals goes at the next
start, whether plain or a reindex, unless another file was put in its place, which stays as other files put in do.

A life of syncs does all that, and has the node also sync stretches of blocks that hold payments which it meets first
in them, signatures and all, from its reference, killed at a count of what it logs as it syncs or before one of its
changes to its own files; it then starts again and catches up, whole.

The seeds and the steps are set as in test_random_crashes.py (QUORVANE_RANDOM_SEED, QUORVANE_RANDOM_STEPS), and
QUORVANE_RANDOM_MINUTES lives lives of syncs of new seeds for so many minutes.
"""

import contextlib
import hashlib
import os
import random
import struct
from decimal import Decimal

import pytest
from harness.messages import REGTEST_START
from harness.rpc import RpcError, cut_off
from harness.transaction import Transaction
from harness.wait import wait_until
from harness.wire import hash_of
from harness.write_stops import NODE_FILES, STOPPED, logged_lines
from test_block_file_removals import removed_names
from test_blocks_during_loads import (
    IMPORT_HELD,
    IMPORT_HOLD,
    block_bytes,
    generateblock,
    generatetoaddress,
    loaded,
    records,
    submitauxblock,
    submitblock,
    take_while_held,
)
from test_crashes import CONNECTION_LOST
from test_random_crashes import LIVES, MINUTES, STEPS, Life, live, live_for_minutes, refused
from test_snapshots import snapshots  # noqa: F401 (the fixture of the snapshot files)
from test_wallet_damaged_records import read_records, wallet_file
from test_wallet_pruned_crashes import BEST_BLOCK, equals_its_rescanned_copy

PUT_IN = ("another node's file", "a later copy's file", "a pruned node's files")
REMOVED = ("the last file removed", "a file in the middle removed")
DAMAGED = ("the start overwritten", "the middle overwritten", "a file cut short")
NO_KEY = "xor.dat removed"
PAIR_KILLED = "its own pair copied in, and the start killed between the pair's removals"
STARTS = ((), ("-reindex-chainstate",), ("-reindex",))
PRUNED_REBUILD = "Prune mode is incompatible with -reindex-chainstate"
# What a refused start may say: each tells the user what is wrong with the files, or what to run instead.
REFUSALS = (
    PRUNED_REBUILD,
    "Corrupted block database detected",
    "Error loading block database",
    "Failed to read block",
    # A damaged block that still reads as one, whose transactions no longer match its header.
    "Corrupt block found indicating potential hardware failure",
    "hold data that reads as no block or undo record of this network without the key",
    "The reindex found no block of this network",
    # A wallet that has yet to scan blocks that a damaged file lost, as one does after a stop that came before it heard
    # of them; the node's log names the blocks that it could not read.
    "Failed to rescan the wallet during initialization",
)
# A pruned life that cuts a file short, removes its last one and puts in a pruned node's files, reindexing; an unpruned
# snapshot life that puts in files of each kind and rebuilds over them; and a life of ties that puts files in and
# takes xor.dat away twice; and a pruned snapshot life whose start is killed between the removals of a copy of its own
# pair, and which then reindexes.
DEFAULT_SEEDS = (3, 22, 5, 444661375)
SEEDS = [int(seed) for seed in os.environ.get("QUORVANE_RANDOM_SEED", "").split(",") if seed] or DEFAULT_SEEDS
# A pruned life killed at six changes and two moments of its syncs, and a snapshot life on a pruned node killed at
# two changes and one moment.
SYNC_SEEDS = [int(seed) for seed in os.environ.get("QUORVANE_RANDOM_SEED", "").split(",") if seed] or (12, 4)
# What the node logs as it syncs: a block received, a tip moved on, the end of a connection and of its coins' flush.
# The reference's refusals of a transaction: one that breaks a rule, or whose coins it lacks.
VERIFY_REJECTED, VERIFY_ERROR = -26, -25
SYNC_MOMENTS = ("received block", "UpdateTip", "- Connect total", "- Flush:")
# The ways in which the node takes a block of its own making while a reindex reads its files.
NEW_BLOCKS = (generatetoaddress, generateblock, submitblock, submitauxblock)
MINING_CHANCE = 0.6


def numbered(blocks):
    return [int(path.name[3:8]) for path in blocks.glob("[br][le][kv]?????.dat")]


def blocks_in(path, key):
    """The hash of each block that a block file of this network holds, read with the 8 bytes of its key, and where in
    the file the block ends."""
    data = bytes(byte ^ key[at % 8] for at, byte in enumerate(path.read_bytes()))
    blocks, at = [], 0
    while data[at : at + 4] == REGTEST_START:
        (size,) = struct.unpack_from("<I", data, at + 4)
        at += 8 + size
        blocks.append((hash_of(data[at - size : at - size + 80]), at))
    return blocks


def block_hashes_in(path, key):
    """The hashes of the blocks that a block file of this network holds, read with the 8 bytes of its key."""
    return [block for block, _ in blocks_in(path, key)]


def file_hashes(blocks):
    return {path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in sorted(blocks.iterdir()) if path.is_file()}


class FileLife(Life):
    """A life of test_random_crashes.py whose user also puts in, removes and damages block files."""

    test = "test_random_block_files.py::test_a_node_comes_back_whole_from_block_files_put_in_removed_and_damaged"

    def __init__(self, seed, directory, snapshots):
        super().__init__(seed, directory, snapshots)
        # What was put in each file that was, and the names of those that a -reindex has looked at since.
        self.copied, self.reindexed = {}, set()
        # The blocks that the node mined or was handed while a reindex read its files, until the next start reads them.
        self.new_blocks = []
        # The hashes of the blocks in each file put in that holds blocks of the reference under the node's own key.
        self.readable = {}
        # Dice of their own for the blocks that the node takes during its reindexes, so that a seed's other steps are
        # those that it had before there were any.
        self.mining = random.Random(f"{seed} mining")

    def choices(self):
        return [*super().choices(), (self.tamper, 2)]

    def start(self, *options, env=None):
        self.reindexing(options)
        log = self.node.chain_dir / "debug.log"
        offset = log.stat().st_size if log.exists() else 0
        if "-reindex" in options and env is None and self.mining.random() < MINING_CHANCE and self.has_key():
            self.check_the_held_reindex(*self.hold_the_reindex_and_mine())
            self.node.stop()
            options = tuple(option for option in options if option != "-reindex")
        super().start(*options, env=env)
        # The blocks taken during the last reindex read after the next start too.
        for block in self.new_blocks:
            self.node.rpc.getblock(block, 0)
        self.new_blocks = []
        # The node may have made a file of its own since at the name of one that the start removed, for new blocks.
        self.check_copied(gone=removed_names(self.node.log(offset), self.node.chain_dir / "blocks"))

    def assert_whole(self):
        super().assert_whole()
        self.check_copied()

    def kill_in_the_removal(self):
        # Its -reindex removes the files past the first gap, those that were put in among them.
        self.reindexed.update(self.copied)
        super().kill_in_the_removal()

    def reindexing(self, options):
        if "-reindex" in options:
            self.reindexed.update(self.copied)

    def tamper(self):
        """Stops the node, changes its blocks directory, and starts it in one of the ways that its user may."""
        if self.apart:
            return
        ties = self.kind == "ties"
        kind = self.dice.choice(
            (*PUT_IN, NO_KEY) if ties else (*PUT_IN, *REMOVED, *DAMAGED, NO_KEY, *([PAIR_KILLED] if self.pruned else []))
        )
        options = self.dice.choice(STARTS[:2] if ties else STARTS)
        # A reindex forgets what the node was told to avoid or prefer, as its user knows.
        self.rejoin()
        self.caught_up()
        self.node.stop()
        blocks = self.node.chain_dir / "blocks"
        own = sorted((path for path in blocks.glob("blk?????.dat") if path.name not in self.copied), key=str)
        left = None
        if kind in PUT_IN:
            where = self.put_in(kind, blocks)
        elif kind == PAIR_KILLED:
            where, left = self.kill_between_the_removals_of_a_pair(blocks, own)
        elif kind == NO_KEY:
            key = (blocks / "xor.dat").read_bytes()
            (blocks / "xor.dat").unlink()
            where = "xor.dat"
            before = file_hashes(blocks)
        elif kind in REMOVED:
            path = own[-1] if kind == REMOVED[0] or len(own) < 3 else self.dice.choice(own[1:-1])
            path.unlink()
            (blocks / f"rev{path.name[3:]}").unlink(missing_ok=True)
            where = path.name
        else:
            # Not a file that the node has only begun, which holds nothing to damage.
            path = self.dice.choice([path for path in own if path.stat().st_size])
            data = bytearray(path.read_bytes())
            if kind == "a file cut short":
                del data[self.dice.randrange(len(data)) :]
            else:
                start = 0 if kind == "the start overwritten" else self.dice.randrange(len(data) // 3, len(data))
                length = min(self.dice.randint(1, 4096), len(data) - start)
                data[start : start + length] = self.dice.randbytes(length)
            path.write_bytes(data)
            where = path.name
        self.steps[-1] += f"({kind}@{where}, {' '.join(options) or 'plain'})"
        self.counts[f"tampered: {kind}"] += 1
        started = self.attempt(options)
        self.counts[f"{'started' if started else 'refused'} after tampering, {' '.join(options) or 'plain'}"] += 1
        if kind == NO_KEY:
            # Without its key the node reads none of its blocks, and writes nothing, not even a key of its own.
            if any(key):
                assert not started, self.why()
                assert file_hashes(blocks) == before, self.why()
            (blocks / "xor.dat").write_bytes(key)
            self.start()
        elif kind in (*PUT_IN, PAIR_KILLED):
            # The node's own files are whole, and so is a start whatever lies beside them.
            assert started or PRUNED_REBUILD in self.node.stderr(), (self.node.stderr(), self.why())
            self.start()
            # The node recorded the undo file that the kill left as it was removing it, and knows it at any start.
            assert not left or not (blocks / left).exists(), (f"{left} was left", self.why())
        elif started and "-reindex" in options:
            self.start()
        else:
            self.start("-reindex")

    def has_key(self):
        """Whether the blocks directory holds its key, without which the files cannot be read to be compared."""
        return (self.node.chain_dir / "blocks" / "xor.dat").exists()

    def hold_the_reindex_and_mine(self):
        """Starts the node, which is stopped, with -reindex, holds the reindex once it has taken a block at or above a
        height chosen among the reference's, has the node mine or take submitted blocks meanwhile, and waits for the
        start to end. Returns what `check_the_held_reindex` checks."""
        blocks, hold = self.node.chain_dir / "blocks", self.node.chain_dir / IMPORT_HOLD
        # Forgets the files that were put in and that an earlier start removed, whose names the new blocks may take.
        self.check_copied()
        height = self.mining.choice(self.heights_to_reindex(blocks) or [self.reference_height()])
        before = block_bytes(blocks)
        hold.write_text(f"{height}\n")
        offset = (self.node.chain_dir / "debug.log").stat().st_size
        self.node.launch("-reindex", f"-test={IMPORT_HOLD}")
        try:
            wait_until(
                lambda: IMPORT_HELD in self.node.log(offset) or "Reindexing finished" in self.node.log(offset)
                or self.node.process.poll() is not None,
                "the reindex to hold, or to end",
                working=self.node.spent,
            )
            self.node.wait_for_rpc()
            said = self.node.log(offset)
            held = IMPORT_HELD in said
            # Held as it connects the blocks once it has read them all, the start waits for the hold to end to take a
            # block that it is handed, and so takes only one.
            connecting = held and "Reindexing finished" in said[: said.index(IMPORT_HELD)]
            new = []
            for _ in range(self.mining.randint(1, 3) if held else 0):
                source = self.mining.choice(NEW_BLOCKS)
                self.counts[f"blocks during reindexes: {source.__name__}"] += 1
                if connecting:
                    new.append(take_while_held(self.node, lambda: source(self.node, self.cluster)))
                    break
                new.append(source(self.node, self.cluster))
        finally:
            hold.unlink(missing_ok=True)
        self.steps[-1] += f"(reindex held at {height}: {len(new)} new blocks)" if held else f"(no block at {height})"
        self.counts["reindexes held" if held else "reindexes that took no block to hold at"] += 1
        wait_until(lambda: loaded(self.node), "the reindex to end", working=self.node.spent)
        return before, offset, new

    def heights_to_reindex(self, blocks):
        """The heights of the reference's blocks in the block files that a reindex reads: on a pruned node only those
        of the unbroken run from the first file, as it removes the rest."""
        key = (blocks / "xor.dat").read_bytes()
        numbers = sorted(int(path.name[3:8]) for path in blocks.glob("blk?????.dat"))
        if self.pruned:
            numbers = [number for at, number in enumerate(numbers) if number == at]
        heights = []
        for number in numbers:
            for block, _, _ in records(blocks / f"blk{number:05d}.dat", key):
                with contextlib.suppress(RpcError):
                    heights.append(self.reference.rpc.getblockheader(block)["height"])
        return sorted(heights)

    def check_the_held_reindex(self, before, offset, new):
        """Every block that stood in the node's block files before the reindex is as it was, but in the files that a
        pruned node's reindex said that it removed, and every new block reads, now and after the next start."""
        gone = removed_names(self.node.log(offset), self.node.chain_dir / "blocks")
        after = block_bytes(self.node.chain_dir / "blocks")
        for name, records in before.items():
            if name in gone:
                assert self.pruned, (f"{name} was removed", self.why())
                continue
            assert after.get(name, [])[: len(records)] == records, (f"{name} was written over", self.why())
        for block in new:
            self.node.rpc.getblock(block, 0)
        self.new_blocks += new
        return gone

    def put_in(self, kind, blocks):
        """Puts files of the reference's newest blocks after the node's last block or undo file, or past a gap."""
        if self.kind != "ties":
            self.reference.rpc.generatetoaddress(self.dice.randint(0, 20), self.address)
        tip = self.reference_height()
        hashes = [self.reference.rpc.getblockhash(height) for height in range(max(1, tip - 30), tip + 1)]
        raw = [bytes.fromhex(self.reference.rpc.getblock(block, 0)) for block in hashes]
        records = [REGTEST_START + struct.pack("<I", len(data)) + data for data in raw]
        key = (blocks / "xor.dat").read_bytes()[-8:] if kind == "a later copy's file" else self.dice.randbytes(8)
        number = max(numbered(blocks)) + self.dice.choice([1, 2])
        if kind == "a pruned node's files":
            half = len(records) // 2
            parts = [records[:half], records[half:]]
        else:
            parts = [records]
        names = []
        for offset, part in enumerate(parts):
            contents = b"".join(part)
            files = {f"blk{number + offset:05d}.dat": bytes(byte ^ key[at % 8] for at, byte in enumerate(contents))}
            if kind == "a pruned node's files":
                # Undo data of another node, which this one cannot read.
                files[f"rev{number + offset:05d}.dat"] = self.dice.randbytes(self.dice.randint(100, 3000))
            for name, data in files.items():
                (blocks / name).write_bytes(data)
                self.copied[name] = data
                self.reindexed.discard(name)
            if kind == "a later copy's file":
                self.readable[f"blk{number + offset:05d}.dat"] = hashes
            names.append(f"blk{number + offset:05d}.dat")
        return "+".join(names)

    def kill_between_the_removals_of_a_pair(self, blocks, own):
        """Copies one of the node's own pairs of block and undo files after its last file, or past a gap, and starts
        the node plainly, to kill it as it removes the copy's undo file once it has removed the block file. A start
        that keeps the copy, as it does once the original is damaged, goes on and is stopped. The name of the undo file
        that the kill left is returned, unless another file is then put in its place."""
        pairs = [path for path in own if path.stat().st_size and (blocks / f"rev{path.name[3:]}").is_file()]
        if not pairs:
            return "nothing", None
        original = self.dice.choice(pairs)
        undo = blocks / f"rev{original.name[3:]}"
        number = max(numbered(blocks)) + self.dice.choice([1, 2])
        key = (blocks / "xor.dat").read_bytes()[-8:]
        held = {}
        for prefix in ("blk", "rev"):
            name = f"{prefix}{number:05d}.dat"
            data = (original if prefix == "blk" else undo).read_bytes()
            (blocks / name).write_bytes(data)
            self.copied[name] = data
            self.reindexed.discard(name)
            # Either may go with the pair, which holds only blocks that the node has.
            self.readable[name] = block_hashes_in(original, key)
            held[prefix] = name
        writes = self.directory / "writes" / str(len(self.steps))
        writes.mkdir(parents=True)
        (writes / "hold").write_text(f"{blocks / held['rev']}\n")
        offset = (self.node.chain_dir / "debug.log").stat().st_size
        self.node.launch(env={**os.environ, NODE_FILES: str(writes)})
        wait_until(
            lambda: (writes / "held").exists()
            or "Done loading" in self.node.log(offset)
            or self.node.process.poll() is not None,
            f"the removal of {held['rev']}, or the start",
            working=self.node.spent,
        )
        if not (writes / "held").exists():
            self.node.wait_for_rpc()
            self.node.stop()
            self.counts["pairs kept by the start"] += 1
            return f"{held['blk']}, kept", None
        self.node.kill()
        self.counts["kills"] += 1
        self.counts["kills between the removals of a pair"] += 1
        assert not (blocks / held["blk"]).exists() and (blocks / held["rev"]).exists(), self.why()
        if self.dice.random() < 0.3:
            # Not the file that the node recorded, and so the user's to keep: bytes of its own, or another undo file.
            others = [path for path in sorted(blocks.glob("rev?????.dat")) if path.name not in (held["rev"], undo.name)]
            data = self.dice.choice([None, *others[-1:]])
            data = data.read_bytes() if data else self.dice.randbytes(self.dice.randint(100, 3000))
            (blocks / held["rev"]).unlink()
            (blocks / held["rev"]).write_bytes(data)
            self.copied[held["rev"]] = data
            del self.readable[held["rev"]]
            return f"kill@{held['rev']}, another file put in its place", None
        return f"kill@{held['rev']}", held["rev"]

    def attempt(self, options):
        """Starts the node after its files were changed, and stops it again; or sees it refuse the start, ending with
        status 1 and a refusal that tells its user what to do. Returns whether it started."""
        self.reindexing(options)
        held = None
        try:
            if "-reindex" in options and self.mining.random() < MINING_CHANCE and self.has_key():
                held = self.hold_the_reindex_and_mine()
            else:
                self.node.start(*options)
        except (AssertionError, RpcError, *CONNECTION_LOST):
            if self.node.process is None:
                raise
            wait_until(lambda: self.node.process.poll() is not None, "the refused start to end", working=self.node.spent)
            status, said = self.node.wait_for_exit(), self.node.stderr()
            assert status == 1, (status, said, self.why())
            assert any(refusal in said for refusal in REFUSALS), (said, self.why())
            assert "Assertion" not in said, (said, self.why())
            self.counts["refused starts"] += 1
            self.check_copied()
            return False
        self.counts["starts"] += 1
        # The new blocks may have gone to a file of the node's own at the name of one that the start removed.
        self.check_copied(gone=self.check_the_held_reindex(*held) if held else ())
        self.node.stop()
        return True

    def check_copied(self, gone=()):
        """Each file that was put in begins with what was put in, unless a pruned node's -reindex has looked at it and
        it is gone, or a pruned node removed it holding only blocks that the node has or has pruned. Those named in
        `gone` the node said that it removed."""
        blocks = self.node.chain_dir / "blocks"
        for name, data in list(self.copied.items()):
            if name in gone or not (blocks / name).exists():
                assert self.pruned and (name in self.reindexed or name in self.readable), (
                    f"{name} was removed",
                    self.why(),
                )
                if name not in self.reindexed:
                    if self.node.process is None:
                        # Asked once the node runs again.
                        continue
                    assert all(self.has_or_pruned(block) for block in self.readable[name]), (
                        f"{name} was removed",
                        self.why(),
                    )
                del self.copied[name]
                continue
            assert (blocks / name).read_bytes()[: len(data)] == data, (f"{name} was written over", self.why())

    def has_or_pruned(self, block):
        try:
            self.node.rpc.getblock(block, 0)
            return True
        except RpcError as error:
            return "pruned data" in str(error)


class SyncLife(FileLife):
    """A life of block files whose node is also killed while it syncs a stretch of blocks full of signatures from its
    reference: at a count of what it logs as it syncs, or before one of its changes to its own files, counted from the
    start of the sync. Then it starts again, and once it has caught up it is whole, as at every start."""

    test = "test_random_block_files.py::test_a_node_killed_during_syncs_comes_back_whole"

    def choices(self):
        more = [] if self.kind == "ties" else [(self.sync_killed, 3)]
        return [*super().choices(), *more]

    def sync_killed(self):
        if self.apart:
            return
        self.rejoin()
        self.caught_up()
        at_a_write = self.dice.random() < 0.5
        if at_a_write:
            writes = self.directory / "sync writes" / str(len(self.steps))
            writes.mkdir(parents=True)
            self.node.stop()
            # The start's own changes are counted too, and the stop is set from the sync's first change on.
            self.start(env={**os.environ, NODE_FILES: str(writes)})
        self.cluster.disconnect(self.node, self.reference)
        blocks = self.dice.randint(3, 25)
        payments = self.mine_signed(blocks)
        self.steps[-1] += f"({blocks} blocks, {payments} payments, {'at a write' if at_a_write else 'at a moment'})"
        if at_a_write:
            self.kill_at_a_write(writes, blocks)
        else:
            self.work(self.sync_with_reference, SYNC_MOMENTS, kill_chance=1)
            self.counts["kills during a sync"] += 1

    def mine_signed(self, blocks):
        """Has the reference mine `blocks` blocks that hold payments of the node's wallets, which the wallets sign and
        neither keep nor broadcast: the node meets each signature first in a block of the sync. Returns how many."""
        wallets, made = self.loaded(), 0
        for _ in range(blocks):
            for _ in range(self.dice.randint(0, 4) if wallets else 0):
                payer, payee = self.dice.choice(wallets), self.dice.choice(wallets)
                amount = Decimal(self.dice.randint(1, 2000)) / 100
                # Confirmed coins only: the reference may lack the wallet's unconfirmed payments.
                options = {"add_to_wallet": False, "lock_unspents": True, "minconf": 1,
                           "fee_rate": self.dice.randint(1, 20)}
                try:
                    signed = payer.send([{payee.getnewaddress(): amount}], options=options)
                except RpcError as error:
                    refused("sendtoaddress", error)
                    continue
                try:
                    self.reference.rpc.sendrawtransaction(signed["hex"])
                except RpcError as error:
                    # A coin that the reference does not hold unspent: a payment that the wallet abandoned, or one
                    # that it made while the reference was away, may spend it there.
                    if error.code not in (VERIFY_REJECTED, VERIFY_ERROR):
                        raise
                    # The wallet keeps its coins for later payments, as the lock was only for this one.
                    spent = Transaction.from_hex(signed["hex"]).inputs
                    payer.lockunspent(True, [{"txid": txin.txid, "vout": txin.vout} for txin in spent])
                    self.counts["payments that the reference refused"] += 1
                    continue
                made += 1
            self.reference.rpc.generatetoaddress(1, self.address)
        self.counts["payments in synced blocks"] += made
        return made

    def sync_with_reference(self):
        if not self.cluster.links(self.node, self.reference):
            self.cluster.connect(self.node, self.reference)
        self.caught_up()

    def kill_at_a_write(self, writes, blocks):
        """Ends the node before one of its changes to its own files during the sync, as a power cut would, unless the
        sync is over first; then starts it again."""
        # A block of the sync makes about two changes, its own and its undo data's; a flush may come after them.
        point = self.dice.randint(1, 2 * blocks + 4)
        made = len(logged_lines(writes / "writes"))
        (writes / "stop").write_text(f"{made + point}\n")
        tip = self.reference.rpc.getbestblockhash()
        # The sync may begin, and reach the change, before the handshake is seen to end.
        with contextlib.suppress(ConnectionError):
            self.cluster.connect(self.node, self.reference)

        def ended_or_synced():
            if self.node.process.poll() is not None:
                return True
            with cut_off(RpcError):
                return self.node.rpc.getbestblockhash() == tip
            return self.node.process.poll() is not None

        wait_until(ended_or_synced, f"the sync or its end at change {point}", working=self.node.spent)
        if self.node.process.poll() is None:
            (writes / "stop").unlink()
            self.steps[-1] += f"(done in {len(logged_lines(writes / 'writes')) - made} changes, before change {point})"
            self.counts["syncs done before their chosen change"] += 1
            return
        assert self.node.wait_for_exit() == STOPPED, (self.node.stderr(), self.why())
        self.steps.append(f"kill@{point}")
        self.counts["kills"] += 1
        self.counts["kills at a change during a sync"] += 1
        self.start()


def test_a_wallet_that_must_scan_blocks_of_a_file_cut_short_refuses_the_start_and_is_whole_after_a_reindex(
        cluster, tmp_path):
    """The wallet was unloaded before the node took most of its chain, so that its next load scans those blocks, as it
    does after a stop that came before it had heard of them. One of the files that hold them, not the last, is then cut
    short. A plain start reads them for the wallet and refuses in a way that a life accepts; the -reindex that follows
    takes the lost blocks from a peer, and the wallet, which recorded no block past the first it could not read as
    scanned, is then as a copy of it rescanned over the whole chain."""
    reference = cluster.start_node()
    node = cluster.start_node("-prune=1", "-fastprune")
    wallet = node.create_wallet("w", load_on_startup=True)
    address = wallet.getnewaddress()
    cluster.connect(node, reference)
    reference.rpc.generatetoaddress(110, address)
    cluster.sync_blocks(node, reference)
    node.rpc.unloadwallet("w")
    # Every block pays the wallet, so that each one that it did not scan would be missing from it.
    reference.rpc.generatetoaddress(500, address)
    cluster.sync_blocks(node, reference)
    heights = {node.rpc.getblockhash(height): height for height in range(611)}
    node.stop()
    blocks = node.chain_dir / "blocks"
    key = (blocks / "xor.dat").read_bytes()
    # The last file holds the blocks that every start checks, whose loss the node itself would refuse.
    held = {path: blocks_in(path, key) for path in sorted(blocks.glob("blk?????.dat"))[:-1]}
    cut = next(path for path, held_blocks in held.items() if held_blocks and heights[held_blocks[0][0]] > 110)
    data = cut.read_bytes()
    cut.write_bytes(data[: len(data) // 2])
    lost = min(heights[block] for block, end in held[cut] if end > len(data) // 2)

    node.launch()
    assert node.wait_for_exit() == 1, node.stderr()
    said = node.stderr()
    assert "Failed to rescan the wallet during initialization" in said, said
    assert any(refusal in said for refusal in REFUSALS), said
    assert "Assertion" not in said, said
    # The locator's first entry, after its version and count, is the last block that the scan recorded.
    best = read_records(wallet_file(node, "w"))[BEST_BLOCK][5:37][::-1].hex()
    assert heights[best] < lost, (heights[best], lost, cut.name)

    node.start("-reindex")
    cluster.connect(node, reference)
    cluster.sync_blocks(node, reference)
    node.rpc.syncwithvalidationinterfacequeue()
    assert node.rpc.listwallets() == ["w"]
    wallet = node.wallet("w")
    assert len(wallet.listtransactions("*", 100_000)) == 610
    equals_its_rescanned_copy(node, wallet, tmp_path, f"{cut.name} cut short")


@pytest.mark.skipif(MINUTES > 0, reason="QUORVANE_RANDOM_MINUTES runs the long test instead")
@pytest.mark.parametrize("seed", SYNC_SEEDS, ids=[f"{LIVES[seed % len(LIVES)]} {seed}" for seed in SYNC_SEEDS])
def test_a_node_killed_during_syncs_comes_back_whole(tmp_path, snapshots, seed):
    live(seed, tmp_path, snapshots, STEPS, SyncLife)


@pytest.mark.skipif(MINUTES > 0, reason="QUORVANE_RANDOM_MINUTES runs the long test instead")
@pytest.mark.parametrize("seed", SEEDS, ids=[f"{LIVES[seed % len(LIVES)]} {seed}" for seed in SEEDS])
def test_a_node_comes_back_whole_from_block_files_put_in_removed_and_damaged(tmp_path, snapshots, seed):
    live(seed, tmp_path, snapshots, STEPS, FileLife)


@pytest.mark.skipif(MINUTES <= 0, reason="QUORVANE_RANDOM_MINUTES sets how long the lives go on")
def test_nodes_whose_block_files_are_tampered_with_come_back_whole_for_as_long_as_asked(tmp_path, snapshots):
    live_for_minutes(tmp_path, snapshots, STEPS, SyncLife)
