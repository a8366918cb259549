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
from harness.scratch import short_directory
from harness.wait import TIMEOUT

WHOLE_NODE = programs.ROOT / "bench" / "whole_node.py"
# A measurement of the smallest size takes a few seconds; the limit only keeps a hung one from holding the run.
LIMIT = 10 * TIMEOUT
FIGURE = re.compile(r"^(\w+) -?[0-9.]+$", re.MULTILINE)


def whole_node(*arguments, temporary=None):
    environment = {**os.environ, "QUORVANE_BIN": str(programs.BIN), "PYTHONPATH": str(programs.ROOT / "tests" / "e2e")}
    if temporary:
        environment["TMPDIR"] = str(temporary)
    return subprocess.run([sys.executable, WHOLE_NODE, *arguments], capture_output=True, text=True, env=environment,
                          timeout=LIMIT)


# What stands for the names that a program could not list, so that the run goes on and this case fails saying why.
UNLISTED = "unlisted"


def listed_names(list_them):
    """The names that `list_them` gives, or UNLISTED with what failed, so that the other tests still run."""
    try:
        return list_them(), None
    except (OSError, AssertionError) as failure:
        return [UNLISTED], str(failure)


def list_in_process():
    listed = programs.run("quorvane-bench", "--smallest", "--benchmark_list_tests")
    assert listed.returncode == 0, listed.stderr
    return [line.split("/")[0] for line in listed.stdout.split()]


def list_whole_node():
    listed = whole_node("--list")
    assert listed.returncode == 0, listed.stderr
    return listed.stdout.split()


IN_PROCESS, IN_PROCESS_FAILURE = listed_names(list_in_process)
WHOLE_NODE_NAMES, WHOLE_NODE_FAILURE = listed_names(list_whole_node)


def printed_figures(result):
    assert result.returncode == 0, f"ended with {result.returncode}: {result.stderr[-3000:]}"
    return FIGURE.findall(result.stdout)


@pytest.mark.parametrize("name", IN_PROCESS)
def test_a_measurement_without_a_daemon_runs_and_prints_its_figure(name):
    assert name != UNLISTED, f"quorvane-bench lists no measurement: {IN_PROCESS_FAILURE}"
    result = programs.run("quorvane-bench", "--smallest", f"--benchmark_filter=^{name}/")
    assert printed_figures(result) == [name], result.stdout


@pytest.mark.parametrize("name", WHOLE_NODE_NAMES)
def test_a_measurement_of_running_daemons_runs_and_prints_its_figure_and_leaves_no_temporary_file(name):
    assert name != UNLISTED, f"bench/whole_node.py lists no measurement: {WHOLE_NODE_FAILURE}"
    # The graphical node's sockets lie in the temporary directory, whose path must stay short.
    temporary = short_directory()
    result = whole_node(name, "--smallest", temporary=temporary)
    sanitizers.check_status(result.returncode, result.stderr)
    assert printed_figures(result) == [name], result.stdout
    assert [path.name for path in temporary.iterdir()] == []
