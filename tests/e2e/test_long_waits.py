"""How the harness waits for a program that works long: as long as it works, and not for ever."""

import os
import signal
import subprocess
import sys

import pytest
from harness.wait import wait_until
from harness.work import processor_seconds

# A program whose every step waits for what never comes, one that spins without end, one that works a while and then
# shows that it is done, and one that leaves that work to a program of its own, as the node leaves a signing to the
# signer's program.
IDLE = "import time; time.sleep(3600)"
SPINNING = "while True: pass"
DONE_AFTER_WORK = """
import sys, time
spent = time.process_time
while spent() < float(sys.argv[1]):
    pass
open(sys.argv[2], "w").close()
time.sleep(3600)
"""
BY_A_CHILD = f"""
import subprocess, sys
subprocess.run([sys.executable, "-c", {DONE_AFTER_WORK!r}, *sys.argv[1:]])
"""
PATIENCE = 0.5


@pytest.fixture
def program():
    started = []

    # Each program leads a process group of its own, so that the programs that it runs end with it.
    def start(code, *arguments):
        started.append(subprocess.Popen([sys.executable, "-c", code, *map(str, arguments)], process_group=0))
        return lambda: processor_seconds(started[-1].pid)

    yield start
    for process in started:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


@pytest.mark.parametrize("code", [IDLE, SPINNING], ids=["idle", "spinning"])
def test_a_wait_for_what_never_comes_gives_up_whether_the_program_sleeps_or_spins(program, code):
    working = program(code)
    with pytest.raises(TimeoutError):
        wait_until(lambda: False, "what never comes", timeout=PATIENCE, working=working)


@pytest.mark.parametrize("code", [DONE_AFTER_WORK, BY_A_CHILD], ids=["itself", "by-a-child"])
def test_a_wait_goes_on_past_its_patience_while_the_program_works_toward_what_it_waits_for(program, tmp_path, code):
    done = tmp_path / "done"
    working = program(code, 4 * PATIENCE, done)
    wait_until(done.exists, "the work to end", timeout=PATIENCE, working=working)
