import os
import time

from .work import Progress

# Slow builds, such as those with sanitizers, stretch every timeout through this variable.
FACTOR = float(os.environ.get("QUORVANE_TIMEOUT_FACTOR", 1))
TIMEOUT = 60 * FACTOR


def wait_until(condition, what="a condition", timeout=TIMEOUT, working=None):
    """Polls `condition` until it gives a true value, and returns that. It gives up after `timeout` seconds; given
    `working`, a function that tells the seconds that the program doing the work has spent at work (as
    `Node.spent`), only after `timeout` seconds in which that program did no work, so that a long step is waited for as
    long as it goes on."""
    started = time.monotonic()
    deadline = started + timeout
    progress = Progress(working, timeout) if working else None
    pause = 0.002
    while not (value := condition()):
        if time.monotonic() > deadline:
            if not (progress and progress.moved()):
                if not progress:
                    raise TimeoutError(f"waited {timeout:g} s for {what}")
                waited = time.monotonic() - started
                raise TimeoutError(f"waited {waited:.0f} s for {what}, {progress.why(timeout)}")
            deadline = time.monotonic() + timeout
        time.sleep(pause)
        pause = min(2 * pause, 0.05)
    return value
