"""A program that a test runs under a tracer runs through `harness.tracer`, in the environment that a sanitized build
needs there."""

import re
import subprocess
from pathlib import Path

import pytest
from harness import tracer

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
