"""Tells a program that is still working from one that hangs, by the time that it spends on a processor or waiting in
line for one.

A long step, such as a rescan, a derivation of many keys or the load of a large wallet, takes as long as the machine
lets it: on a busy machine many times what it takes alone. A thread that has work to do but finds every processor
taken waits in the scheduler's queue, and that time counts as work as much as the time that it runs: a machine can be
so busy that a working program runs for next to nothing in a whole period. A test waits for a step as long as the
program spends time on it, and gives up only once a whole period of patience has gone by in which the program spent
next to none: a thread that waits for a lock, or for a condition that never comes, neither runs nor queues. A thread
that spins without end spends all the time there is, so a wait also ends once it has lasted `LONGEST_WAIT` periods of
patience, far longer than any step of ours works however busy the machine.
"""

import os
import threading
import time
from pathlib import Path

# The threads of the daemon that wake on their own however idle it is, and so tell nothing of a step's progress.
_OWN_LOOPS = frozenset({"q-http", "q-net"})
# The least part of a period that a working program spends on a processor or in line for one: a program that has work
# spends nearly all of it, however busy the machine. An idle daemon that answers a test's quick calls, forty a second,
# spends a third of it on a quiet machine, and one left alone a twentieth; on a busy machine each of those calls also
# waits in line, so that a daemon that hangs there while a test polls it is given up only after `LONGEST_WAIT` periods.
WORKING_SHARE = 0.02
# The most periods of patience that a wait lasts while the program works: thirty minutes at the usual minute's patience.
LONGEST_WAIT = 30
_TICK = os.sysconf("SC_CLK_TCK")
# The seconds in line of every thread seen at work, by the program that the wait follows and then by thread. The
# kernel forgets them when a thread, or a program that the followed one runs, ends, while its time on a processor
# stays counted; kept here, the time at work never goes back. Waits in several threads of a test read them.
_QUEUED = {}
_QUEUED_LOCK = threading.Lock()


def _fields(stat):
    """The fields of a line of /proc's `stat` that follow the name, from the state on."""
    return stat[stat.rindex(")") + 2 :].split()


def _times(stat):
    """The user and system time, in ticks, of a line of /proc's `stat`."""
    fields = _fields(stat)
    return int(fields[11]) + int(fields[12])


def _queued(pid, task):
    """The seconds that a thread has waited for a processor while it had work, from its scheduler statistics; 0 where
    the kernel keeps none."""
    try:
        return int(Path(f"/proc/{pid}/task/{task}/schedstat").read_text().split()[1]) / 1e9
    except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
        return 0


def _children():
    """The running processes by their parent's process id."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parent = int(_fields(Path(f"/proc/{entry}/stat").read_text())[1])
            except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    return children


def _started(stat):
    """When the process or thread of a line of /proc's `stat` started, which tells it from a later one of its id."""
    return int(_fields(stat)[19])


def _spent(pid, children, own_loops, queued=None):
    """The seconds that the process, its running descendants and the children that it has reaped have spent on a
    processor, but for its threads named in `own_loops`; None once it has ended. Given `queued`, a dictionary, it puts
    there the seconds that each of the other running threads has waited for a processor, by thread."""
    try:
        fields = _fields(Path(f"/proc/{pid}/stat").read_text())
        tasks = os.listdir(f"/proc/{pid}/task")
    except (FileNotFoundError, ProcessLookupError):
        return None
    total = sum(int(field) for field in fields[11:15]) / _TICK
    for task in tasks:
        try:
            stat = Path(f"/proc/{pid}/task/{task}/stat").read_text()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if stat[stat.index("(") + 1 : stat.rindex(")")] in own_loops:
            total -= _times(stat) / _TICK
        elif queued is not None:
            queued[(int(task), _started(stat))] = _queued(pid, task)
    return total + sum(_spent(child, children, frozenset(), queued) or 0 for child in children.get(pid, ()))


def processor_seconds(pid):
    """The processor time that the process has spent, but for its threads that wake on their own, with that of the
    programs that it runs, such as a signer's or a notification's; None once it has ended. Unlike the time on the
    clock, it does not stretch with a busy machine."""
    return _spent(pid, _children(), _OWN_LOOPS)


def working_seconds(pid):
    """The seconds that the process has spent on a processor or waiting for one, counted as `processor_seconds`, since
    a step that waits for a program that it runs goes on while that program works; None once it has ended. It never
    goes back while the process runs, also when one of its threads or programs ends."""
    queued = {}
    spent = _spent(pid, _children(), _OWN_LOOPS, queued)
    try:
        program = (pid, _started(Path(f"/proc/{pid}/stat").read_text()))
    except (FileNotFoundError, ProcessLookupError):
        return None
    if spent is None:
        return None
    with _QUEUED_LOCK:
        seen = _QUEUED.setdefault(program, {})
        for thread, seconds in queued.items():
            seen[thread] = max(seconds, seen.get(thread, 0))
        return spent + sum(seen.values())


class Progress:
    """Follows what `spent`, a function that gives the seconds spent at work so far (as `working_seconds`) or None,
    tells of a program from the moment that this is made, for a wait whose period of patience is `patience` seconds."""

    def __init__(self, spent, patience):
        self._spent = spent
        self._began = self._since = time.monotonic()
        self._longest = LONGEST_WAIT * patience
        self._was = spent()
        self.outlasted = False

    def moved(self):
        """Whether the program has worked since it was last asked, or since this was made: whether it has spent at
        least `WORKING_SHARE` of the time gone by. Never once the wait has lasted `LONGEST_WAIT` periods of patience,
        which sets `outlasted`: a program that works that long spins rather than moves on."""
        now, spent = time.monotonic(), self._spent()
        moved = spent is not None and self._was is not None and spent - self._was >= WORKING_SHARE * (now - self._since)
        self._since, self._was = now, spent
        if moved and now - self._began > self._longest:
            self.outlasted = True
            return False
        return moved

    def why(self, patience):
        """Why the wait ends, for its message: the work that went on too long, or a whole patience without work."""
        if self.outlasted:
            return f"though the program worked, for longer than {LONGEST_WAIT} periods of patience"
        return f"the last {patience:g} s of them without work"
