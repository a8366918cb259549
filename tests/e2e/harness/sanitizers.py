"""Makes every report of a sanitized build fail a test, even where the test expects the program to fail.

A sanitizer ends the program with status 1 by default, which is also what a refused start or a refused command
returns. Here each of them ends it with `STATUS` instead, which no program of ours returns, and writes its report to a
file of this test process's own, which `new_reports` reads after each test. The undefined-behaviour sanitizer, when it
shares the program with the address sanitizer, still writes to standard error: its status alone tells. A build
without sanitizers ignores all of this.
"""

import os
import tempfile
from pathlib import Path

STATUS = 86

_VARIABLES = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")
_directory = None
_shown = set()


def install():
    """Sets the options that the programs started from now on inherit; the caller's own options stay before ours."""
    global _directory
    _directory = Path(tempfile.mkdtemp(prefix="quorvane-sanitizer-"))
    ours = f"exitcode={STATUS}:log_path={_directory / 'report'}"
    for variable in _VARIABLES:
        os.environ[variable] = f"{os.environ[variable]}:{ours}" if os.environ.get(variable) else ours


def new_reports():
    """The reports written since the last call, as one text."""
    found = sorted(set(_directory.iterdir()) - _shown)
    _shown.update(found)
    return "\n".join(f"{path.name}:\n{path.read_text(errors='replace')}" for path in found)


def uninstall():
    """Removes the reports' directory: each report has been shown by the test in which it was written."""
    for path in _directory.iterdir():
        path.unlink()
    _directory.rmdir()


# The variables that `traced_environment` changes.
TRACED_VARIABLES = ("ASAN_OPTIONS", "LSAN_OPTIONS")


def traced_environment():
    """The environment for one of our programs that a test runs under a tracer such as strace, as `tracer` does. The
    leak check stops the program with a fatal error of its own under a tracer, so it is off there; the other checks
    stay on."""
    environment = dict(os.environ)
    for variable in TRACED_VARIABLES:
        given = environment.get(variable)
        environment[variable] = f"{given}:detect_leaks=0" if given else "detect_leaks=0"
    return environment


def check_status(status, output=""):
    """Fails if a program was ended by a sanitizer."""
    assert status != STATUS, f"a sanitizer stopped the program:\n{output}"
