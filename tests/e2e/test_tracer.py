"""A program that a test runs under a tracer runs through `harness.tracer`, in the environment that a sanitized build
needs there."""

import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest
from harness import tracer
from harness.wait import wait_until

HERE = Path(__file__).parent
STARTED = re.compile(r"""["'](strace|ltrace|gdb)["']""")


def test_no_test_starts_a_tracer_of_its_own():
    own = {HERE / "harness" / "tracer.py", Path(__file__)}
    found = [f"{path.relative_to(HERE)}:{number}: {line.strip()}"
             for path in sorted(HERE.rglob("*.py")) if path not in own
             for number, line in enumerate(path.read_text().splitlines(), 1) if STARTED.search(line)]
    assert found == [], "a tracer started other than through harness.tracer"


@tracer.needed("the program runs under strace")
@pytest.mark.parametrize("started", ["run", "wrapper"])
def test_a_traced_program_runs_without_the_leak_check(tmp_path, monkeypatch, started):
    monkeypatch.setenv("ASAN_OPTIONS", "exitcode=86")
    monkeypatch.delenv("LSAN_OPTIONS", raising=False)
    options = ["-e", "trace=write", "-o", tmp_path / "trace"]
    if started == "run":
        result = tracer.run(options, "/usr/bin/env")
    else:
        script = tracer.wrapper(tmp_path, options, "/usr/bin/env")
        result = subprocess.run([script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert {"ASAN_OPTIONS=exitcode=86:detect_leaks=0", "LSAN_OPTIONS=detect_leaks=0"} <= set(result.stdout.splitlines())
    assert "write(" in (tmp_path / "trace").read_text()


# Sleeps in a futex on a word that holds 1, then changes the word to 2 without a wake-up, as a lost one would leave it,
# and tells the sleeping thread's id once the change is made.
LOST_WAKE_UP = r"""
import ctypes, sys, threading
from pathlib import Path
futex_call = int(sys.argv[1])
libc = ctypes.CDLL(None, use_errno=True)
word = ctypes.c_int(1)
waiter = threading.Thread(target=lambda: libc.syscall(futex_call, ctypes.byref(word), 128, 1, None))
waiter.start()
calls = Path(f"/proc/self/task/{waiter.native_id}/syscall")
while calls.read_text().split()[0] != str(futex_call):
    pass
word.value = 2
print(waiter.native_id, flush=True)
waiter.join()
"""


def kernel_stack_refusal():
    """Why the kernel refuses this process the kernel stacks of its threads, or None where it shows them. It shows them
    only to a holder of CAP_SYS_ADMIN in the first user namespace, which root in a namespace of its own, as the scripts
    run the tests where only loopback exists, is not."""
    try:
        Path("/proc/self/stack").read_text()
    except OSError as error:
        return error.strerror
    return None


@pytest.mark.skipif(not tracer.DEBUGGER or tracer.FUTEX_CALL is None, reason="gdb takes the stacks of a futex wait")
def test_the_stacks_tell_each_threads_state_and_a_futex_wait_whose_word_changed_without_its_wake_up():
    helper = subprocess.Popen([sys.executable, "-c", LOST_WAKE_UP, str(tracer.FUTEX_CALL)], stdout=subprocess.PIPE,
                              text=True)
    try:
        waiter = helper.stdout.readline().strip()
        stacks = tracer.stacks(helper.pid).splitlines()
    finally:
        helper.kill()
        helper.wait()
    threads = [at for at, line in enumerate(stacks) if line.startswith("Thread ")]
    assert len(threads) == 2, stacks
    (at,) = [at for at in threads if f"(LWP {waiter})" in stacks[at]]
    state, futex, kernel_stack = stacks[at + 1 : at + 4]
    assert re.fullmatch(rf'  kernel: thread {waiter} ".*", state S \(sleeping\), wchan \S*futex\S*', state), state
    assert re.fullmatch(r"  kernel: waits on the futex at 0x[0-9a-f]+ while it holds 1; it holds 2 now, changed "
                        r"without the wake-up", futex), futex
    if (refusal := kernel_stack_refusal()) is None:
        assert re.match(r"  kernel stack: \S*futex", kernel_stack), kernel_stack
    else:
        assert kernel_stack == f"  kernel stack: unreadable ({refusal})", kernel_stack
    assert stacks[at + 4].startswith("#0 "), stacks


def state(task):
    """The state letter of a thread, from its directory in /proc."""
    stat = (task / "stat").read_text()
    return stat[stat.rindex(")") + 2]


@pytest.mark.skipif(not tracer.DEBUGGER, reason="gdb takes the stacks of the daemon")
def test_a_call_that_finds_the_daemon_stopped_gives_up_with_every_threads_state_and_stack(node):
    tasks = Path(f"/proc/{node.process.pid}/task")
    threads = os.listdir(tasks)
    os.kill(node.process.pid, signal.SIGSTOP)
    try:
        # The stop spreads to the other threads only once one thread has taken the signal, which on a busy machine
        # waits for a processor while the others may still answer.
        wait_until(lambda: {state(tasks / thread) for thread in threads} == {"T"}, "every thread to stop")
        with pytest.raises(TimeoutError) as raised:
            node.rpc.waiting(1).uptime()
    finally:
        os.kill(node.process.pid, signal.SIGCONT)
    message = str(raised.value)
    assert "uptime had no answer" in message and "without work" in message, message
    for thread in threads:
        assert re.search(rf'\(LWP {thread}\) ".*"\):\n  kernel: thread {thread} ".*", state T \(stopped\)', message), \
            message
    assert re.search(r"^#\d+ .* in CCheckQueue<.*>::Loop", message, re.MULTILINE), message
    node.rpc.uptime()
