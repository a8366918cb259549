"""A daemon whose changes to its wallets' files, or to its own, are numbered, so that a test can end it before one of
them as a power cut would.

Started with QUORVANE_TEST_WALLET_WRITES naming a directory, the daemon logs there, as a line of the file "writes", each
change that reaches a wallet's database or journal and each copy, rename, removal, directory sync and new directory that
the wallet makes outside the database, numbered from 1, before it makes it; and it ends at once with `STOPPED`, making
nothing more, instead of making the change whose number the file "stop" holds. QUORVANE_TEST_NODE_WRITES does the same,
in a count of its own, for the node's own files: each file that its key-value databases create, write, sync, rename or
remove, and each creation, write, preallocation, truncation, sync and removal of a block or undo file, of the snapshot's
base block file and of the settings. The count starts again at each start, so each start has a directory of its own.
There the file "fail" makes the change of that number, or of each number that it holds one a line, fail instead, as
on a failing disk, in either count: the daemon does not make it, finds the error that the file system would give
(SQLite's input-output error of its kind for a wallet's database or journal, EIO for the wallet's other files), and
goes on. While the file "hold" holds the beginning of a path, each change to a file whose path begins with it waits
before it is made, with whatever locks its caller holds, and the file "held" names the change that waits; while it
holds a number instead, the change of that number waits once numbered, and every change after it with it.
"""

import contextlib
import os
from dataclasses import dataclass

from .rpc import RpcError, cut_off

# The status with which the daemon ends at the chosen change.
STOPPED = 75
# How many of a command's changes a sweep stops it at: a number, or "all".
STOPS = os.environ.get("QUORVANE_WRITE_STOPS", "3")
WALLET_FILES, NODE_FILES = "QUORVANE_TEST_WALLET_WRITES", "QUORVANE_TEST_NODE_WRITES"


def chosen(count):
    """The points, numbered from 1 within a command of `count` changes, at which a sweep stops it: the first, the
    last and others spread evenly between them, as many as QUORVANE_WRITE_STOPS asks for."""
    if STOPS == "all":
        return list(range(1, count + 1))
    wanted = min(int(STOPS), count)
    if wanted <= 1:
        return [count][:wanted]
    return sorted({1 + round(index * (count - 1) / (wanted - 1)) for index in range(wanted)})


def logged_lines(path):
    """The lines of the daemon's log of its changes at `path`, none while there is no log. A read beside the daemon's
    write of a line can find only its beginning: that change is not yet reached, and a later read finds it whole."""
    if not path.exists():
        return []
    logged = path.read_bytes()
    return logged[: logged.rfind(b"\n") + 1].decode().splitlines()


@dataclass(frozen=True)
class Change:
    """One logged change: its kind ("write", "create", "rename", ...), the file or directory, and the bytes."""

    kind: str
    path: str
    offset: int
    length: int


def logged_changes(path):
    """The changes of the log at `path`, in their order."""
    changes = []
    for line in logged_lines(path):
        # A path may hold spaces: the number and the kind come before it, the offset and the length after.
        _, kind, rest = line.split(" ", 2)
        file, offset, length = rest.rsplit(" ", 2)
        changes.append(Change(kind, file, int(offset), int(length)))
    return changes


class WriteStops:
    """Starts `node` with its changes to the files that `variable` names numbered in a new directory under
    `directory` at each start."""

    def __init__(self, node, directory, variable=WALLET_FILES):
        self.node = node
        self.directory = directory
        self.variable = variable
        self.starts = 0
        self.current = None

    def start(self, *arguments):
        self.node.start(*arguments, env=self._next_start())

    def launch(self, *arguments, stop=None, fail=None):
        """Starts the daemon without waiting for it, to end it before its change `stop` or to fail its change `fail`,
        each counted from 1 at this start."""
        environment = self._next_start()
        for name, point in (("stop", stop), ("fail", fail)):
            if point:
                (self.current / name).write_text(f"{point}\n")
        self.node.launch(*arguments, env=environment)

    @contextlib.contextmanager
    def held(self, prefix):
        """Holds the running start's changes to the files whose paths begin with `prefix`, or, given a number, the
        change of that number and those after it, until the block ends; `waiting` tells when one of them waits."""
        (self.current / "held").unlink(missing_ok=True)
        hold = self.current / "hold"
        hold.write_text(f"{prefix}\n")
        try:
            yield
        finally:
            hold.unlink()

    def waiting(self):
        """Whether a change held by `held` waits."""
        return (self.current / "held").exists()

    def _next_start(self):
        """The environment of a start whose changes are numbered in a new directory."""
        self.starts += 1
        self.current = self.directory / f"start{self.starts}"
        self.current.mkdir(parents=True)
        return {**os.environ, self.variable: str(self.current)}

    def changes(self):
        """The changes of the running start, in their order."""
        return logged_changes(self.current / "writes")

    def count(self, command):
        """Runs `command` whole, and returns the changes that it made."""
        before = len(self.changes())
        command()
        return self.changes()[before:]

    def fail_at(self, points, command):
        """Runs `command` with the changes `points` failed, each counted from 1 among those made from now on; returns
        what the command returned and the changes that it made."""
        first = len(self.changes())
        fail = self.current / "fail"
        fail.write_text("".join(f"{first + point}\n" for point in points))
        try:
            returned = command()
        finally:
            fail.unlink()
        return returned, self.changes()[first:]

    def stop_at(self, point, command):
        """Runs `command`, ending the daemon before the change that is `point`, counted from 1, among those made from
        now on; returns the change that it was stopped at, which was not made. The daemon's end may cut the command off
        with a lost connection or an error of the call; a wait in it that runs out fails the sweep."""
        made = len(self.changes())
        (self.current / "stop").write_text(f"{made + point}\n")
        with cut_off(RpcError):
            command()
        status = self.node.wait_for_exit()
        assert status == STOPPED, f"the daemon ended with {status}, not at change {point} of the command"
        changes = self.changes()
        assert len(changes) == made + point, f"stopped at change {len(changes) - made}, not {point}"
        return changes[-1]
