import os
import subprocess
from pathlib import Path

from . import sanitizers
from .wait import TIMEOUT

ROOT = Path(__file__).resolve().parents[3]
BIN = Path(os.environ.get("QUORVANE_BIN", ROOT / "build" / "bin"))


def run(program, *arguments, stdin="", **options):
    """Runs one of the built programs to its end, and returns its status and output."""
    command = [BIN / program, *map(str, arguments)]
    result = subprocess.run(command, input=stdin, capture_output=True, text=True, timeout=TIMEOUT, **options)
    sanitizers.check_status(result.returncode, result.stderr)
    return result
