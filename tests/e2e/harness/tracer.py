"""Runs a program under strace, which sees or changes its system calls: to count its writes, or to fail or cut off one
of them; and takes the stacks of a running program's threads under gdb, for a wait that found it doing nothing. A program built with the address sanitizer cannot run its leak check under a tracer, which ends it with a
fatal error of its own, so every program traced from here runs in `sanitizers.traced_environment()`. A test that
traces a program goes through this module, which a test of the suite's own checks."""

import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

from . import sanitizers

INSTALLED = shutil.which("strace") is not None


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


def stacks(pid):
    """The stack of each thread of the running process `pid`, one of the test's own, as gdb prints them; what went
    wrong where they cannot be taken."""
    # Without the user's own settings and without looking anything up elsewhere.
    command = ["gdb", "-nx", "-iex", "set debuginfod enabled off", "-p", str(pid), "-batch", "-ex",
               "thread apply all bt 30"]
    try:
        taken = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                               timeout=120)
    except Exception as error:  # noqa: BLE001 - the stacks only add to the error that the caller raises
        return f"no stacks: {error}"
    lines = [line for line in taken.stdout.splitlines() if line.startswith(("Thread ", "#"))]
    return "\n".join(lines) or f"no stacks: {taken.stderr.strip()[-500:]}"
