import os
import time

# Slow builds, such as those with sanitizers, stretch every timeout through this variable.
FACTOR = float(os.environ.get("QUORVANE_TIMEOUT_FACTOR", 1))
TIMEOUT = 60 * FACTOR


def wait_until(condition, what="a condition", timeout=TIMEOUT):
    """Polls `condition` until it gives a true value, and returns that."""
    deadline = time.monotonic() + timeout
    pause = 0.002
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited {timeout:g} s for {what}")
        time.sleep(pause)
        pause = min(2 * pause, 0.05)
    return value
