"""Every measurement of `scripts/bench` runs and prints its figure.

Each runs once at its smallest (`--smallest`), which makes the figure meaningless: what is checked is that the
measurement runs to its end and prints its line, never a time or a figure's value. The names come from the programs
that hold the measurements, so that a new one is run here too.
"""

import os
import re
import subprocess
import sys

import pytest
from harness import programs, sanitizers
from harness.wait import TIMEOUT

WHOLE_NODE = programs.ROOT / "bench" / "whole_node.py"
# A measurement of the smallest size takes a few seconds; the limit only keeps a hung one from holding the run.
LIMIT = 10 * TIMEOUT
FIGURE = re.compile(r"^(\w+) -?[0-9.]+$", re.MULTILINE)


def whole_node(*arguments):
    environment = {**os.environ, "QUORVANE_BIN": str(programs.BIN), "PYTHONPATH": str(programs.ROOT / "tests" / "e2e")}
    return subprocess.run([sys.executable, WHOLE_NODE, *arguments], capture_output=True, text=True, env=environment,
                          timeout=LIMIT)


def in_process_names():
    listed = programs.run("quorvane-bench", "--smallest", "--benchmark_list_tests")
    assert listed.returncode == 0, listed.stderr
    return [line.split("/")[0] for line in listed.stdout.split()]


def whole_node_names():
    listed = whole_node("--list")
    assert listed.returncode == 0, listed.stderr
    return listed.stdout.split()


def printed_figures(result):
    assert result.returncode == 0, f"ended with {result.returncode}: {result.stderr[-3000:]}"
    return FIGURE.findall(result.stdout)


@pytest.mark.parametrize("name", in_process_names())
def test_a_measurement_without_a_daemon_runs_and_prints_its_figure(name):
    result = programs.run("quorvane-bench", "--smallest", f"--benchmark_filter=^{name}/")
    assert printed_figures(result) == [name], result.stdout


@pytest.mark.parametrize("name", whole_node_names())
def test_a_measurement_of_running_daemons_runs_and_prints_its_figure(name):
    result = whole_node(name, "--smallest")
    sanitizers.check_status(result.returncode, result.stderr)
    assert printed_figures(result) == [name], result.stdout
