import os
import subprocess
from pathlib import Path

from . import sanitizers
from .wait import TIMEOUT
from .work import Progress, working_seconds

ROOT = Path(__file__).resolve().parents[3]
BIN = Path(os.environ.get("QUORVANE_BIN", ROOT / "build" / "bin"))


def sanitized(program):
    """Whether the built program runs under the address or the thread sanitizer."""
    linked = subprocess.run(["ldd", BIN / program], capture_output=True, text=True).stdout
    return "libasan" in linked or "libtsan" in linked


def run(program, *arguments, stdin="", **options):
    """Runs one of the built programs to its end, and returns its status and output. It waits as long as the program
    works, and kills it after `TIMEOUT` seconds in which it did none."""
    command = [BIN / program, *map(str, arguments)]
    with subprocess.Popen(
        command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **options
    ) as process:
        progress = Progress(lambda: working_seconds(process.pid), TIMEOUT)
        given = stdin
        while True:
            try:
                stdout, stderr = process.communicate(given, timeout=TIMEOUT)
                break
            except subprocess.TimeoutExpired:
                # What was given to read has been given already; a second time would be refused.
                given = None
                if not progress.moved():
                    process.kill()
                    process.communicate()
                    raise
    result = subprocess.CompletedProcess(command, process.returncode, stdout, stderr)
    sanitizers.check_status(result.returncode, result.stderr)
    return result
