"""Runs a program under strace, which sees or changes its system calls: to count its writes, or to fail or cut off one
of them; and takes the stacks of a running program's threads under gdb, for a wait that found it doing nothing. A program built with the address sanitizer cannot run its leak check under a tracer, which ends it with a
fatal error of its own, so every program traced from here runs in `sanitizers.traced_environment()`. A test that
traces a program goes through this module, which a test of the suite's own checks."""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from . import sanitizers

INSTALLED = shutil.which("strace") is not None
DEBUGGER = shutil.which("gdb") is not None


def needed(reason):
    """Skips a test where strace is not installed; `reason` says what the test needs it for."""
    return pytest.mark.skipif(not INSTALLED, reason=reason)


def command(options, program):
    """The command that runs `program`, a list of arguments, under strace with its `options`."""
    return ["strace", "-qq", *map(str, options), *map(str, program)]


def run(options, *program):
    """Runs `program` under strace with `options` to its end, and returns its status and output."""
    return subprocess.run(command(options, program), capture_output=True, text=True,
                          env=sanitizers.traced_environment())


def wrapper(directory, options, program):
    """Writes into `directory` a script named as `program` that runs it under strace with `options` and the arguments
    that the script is given, so that the directory can stand for the one that the programs are started from."""
    script = Path(directory) / Path(program).name
    traced = sanitizers.traced_environment()
    settings = [f"{name}={traced[name]}" for name in sanitizers.TRACED_VARIABLES]
    script.write_text("#!/bin/sh\n" + shlex.join(["exec", "env", *settings, *command(options, [program])]) + ' "$@"\n')
    script.chmod(0o755)
    return script


# What the state letter of a thread in /proc means.
_STATES = {"R": "running", "S": "sleeping", "D": "uninterruptible sleep", "T": "stopped", "t": "stopped by a tracer",
           "Z": "zombie", "X": "dead", "I": "idle", "P": "parked", "W": "waking"}
# The number of the futex call, by machine, and those of its operations that wait for the word to leave a value.
FUTEX_CALL = {"x86_64": 202, "aarch64": 98}.get(os.uname().machine)
_FUTEX_WAITS = {0, 9}
_FUTEX_OPERATION = 0x7F
# The most frames of a kernel stack that are shown, and the most lines of one frame's locals and their length.
_KERNEL_FRAMES = 16
_LOCAL_LINES = 12
_LOCAL_LENGTH = 200
# A frame of our own code, whose source lies under a tree's src/ at an absolute path outside the system's.
_OWN_FRAME = re.compile(r" at (?!/usr/)/\S*/src/\S+:\d+$")


def _read(path):
    """The text of a file of /proc, or why it cannot be read."""
    try:
        return Path(path).read_text(errors="replace").strip()
    except OSError as error:
        return f"unreadable ({error.strerror or error})"


def _futex_wait(pid, task):
    """What a thread that sleeps in a futex waits for: the word, the value that it waits for it to leave, and the value
    that the word holds now; a word that holds another value than the one waited on is a wake-up that never came."""
    fields = _read(f"/proc/{pid}/task/{task}/syscall").split()
    if FUTEX_CALL is None or len(fields) < 4 or not fields[0].isdigit() or int(fields[0]) != FUTEX_CALL:
        return None
    address, operation, expected = (int(field, 16) for field in fields[1:4])
    if operation & _FUTEX_OPERATION not in _FUTEX_WAITS:
        return f"in futex operation {operation:#x} at {address:#x}"
    expected &= 0xFFFFFFFF
    try:
        with open(f"/proc/{pid}/mem", "rb") as memory:
            memory.seek(address)
            now = int.from_bytes(memory.read(4), sys.byteorder)
    except (OSError, ValueError) as error:
        return f"waits on the futex at {address:#x} while it holds {expected}; its value now is unreadable ({error})"
    changed = "" if now == expected else ", changed without the wake-up"
    return f"waits on the futex at {address:#x} while it holds {expected}; it holds {now} now{changed}"


def _kernel_view(pid):
    """For each thread of `pid`, by its id, its name and what the kernel says of it: its state, where it sleeps, its
    kernel stack (readable by root alone), and for a futex wait the word and its values."""
    try:
        tasks = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
    except OSError as error:
        return {}, f"no threads in /proc: {error}"
    view = {}
    for task in tasks:
        stat = _read(f"/proc/{pid}/task/{task}/stat")
        name, state = (stat[stat.find("(") + 1 : stat.rfind(")")], stat[stat.rfind(")") + 2 :][:1]) if ")" in stat \
            else ("?", "?")
        wchan = _read(f"/proc/{pid}/task/{task}/wchan")
        lines = [f"  kernel: thread {task} \"{name}\", state {state} ({_STATES.get(state, 'unknown')}), "
                 f"wchan {wchan if wchan not in ('', '0') else 'none'}"]
        if futex := _futex_wait(pid, task):
            lines.append(f"  kernel: {futex}")
        stack = _read(f"/proc/{pid}/task/{task}/stack")
        if stack.startswith("unreadable"):
            lines.append(f"  kernel stack: {stack}")
        else:
            frames = [line.split("] ", 1)[-1] for line in stack.splitlines()]
            more = f" < ... {len(frames) - _KERNEL_FRAMES} more" if len(frames) > _KERNEL_FRAMES else ""
            lines.append(f"  kernel stack: {' < '.join(frames[:_KERNEL_FRAMES]) or 'empty'}{more}")
        view[task] = lines
    return view, None


def _frames_and_locals(output):
    """The thread and frame lines of gdb's full backtraces, each frame of our own code with at most a few lines of its
    locals, cut short; locals of frames in system libraries, and the notes where there are none, are left out."""
    kept, own, locals_kept = [], False, 0
    for line in output.splitlines():
        if line.startswith(("Thread ", "#")):
            kept.append(line)
            own = line.startswith("#") and _OWN_FRAME.search(line) is not None
            locals_kept = 0
        elif own and line.startswith(" ") and line.strip() not in ("No locals.", "No symbol table info available."):
            if locals_kept < _LOCAL_LINES:
                kept.append(line if len(line) <= _LOCAL_LENGTH else line[:_LOCAL_LENGTH] + " ...")
            locals_kept += 1
    return kept


def _lwp(line):
    """The thread id that a thread line of gdb names, as in `Thread 2 (Thread 0x7f... (LWP 1234) "name"):`."""
    start = line.find("(LWP ")
    end = line.find(")", start)
    return line[start + 5 : end] if 0 <= start < end else None


def stacks(pid):
    """The stack of each thread of the running process `pid`, one of the test's own, as gdb prints them, with the
    locals of our own frames where the build has them; and before them, for each thread, what the kernel says of it as
    it was before gdb stopped it: its state (a thread in uninterruptible sleep shows D), where in the kernel it sleeps,
    its kernel stack, and for a futex wait the word's value waited on and held now. What went wrong where they cannot
    be taken."""
    # Read first: the debugger stops every thread, which changes what the kernel says of them, and a futex wait that
    # it interrupts begins again and returns at once if the word has changed, so that a lost wake-up ends there.
    try:
        view, no_view = _kernel_view(pid)
    except Exception as error:  # noqa: BLE001 - as for the stacks below
        view, no_view = {}, f"no threads in /proc: {error!r}"
    # Without the user's own settings and without looking anything up elsewhere; values are cut short.
    command = ["gdb", "-nx", "-iex", "set debuginfod enabled off", "-p", str(pid), "-batch",
               "-ex", "set print elements 16", "-ex", "set print max-depth 2", "-ex", "set print frame-arguments scalars",
               "-ex", "thread apply all bt -full 30"]
    try:
        taken = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                               timeout=120)
        lines = _frames_and_locals(taken.stdout)
        failure = None if lines else f"no stacks: {taken.stderr.strip()[-500:]}"
    except Exception as error:  # noqa: BLE001 - the stacks only add to the error that the caller raises
        lines, failure = [], f"no stacks: {error}"
    shown, merged = set(), []
    for line in lines:
        merged.append(line)
        if line.startswith("Thread ") and (task := _lwp(line)) in view:
            merged.extend(view[task])
            shown.add(task)
    merged.extend(line for task, task_lines in view.items() if task not in shown for line in task_lines)
    merged.extend(note for note in (no_view, failure) if note)
    return "\n".join(merged) or "no stacks and no threads"
