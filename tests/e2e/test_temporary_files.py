"""What a run of the suite leaves in its temporary directory, and what its summary says of a failed test: seen on a copy
of the harness that runs a small suite of planted tests."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from harness import programs

HERE = Path(__file__).parent

PLANTED = {
    "test_alone.py": """
from harness.scratch import short_directory

def test_passes(tmp_path):
    (tmp_path / "datadir").mkdir()
    (tmp_path / "datadir" / "blocks").write_bytes(bytes(1000))
    (short_directory() / "socket").touch()

def test_fails(tmp_path):
    (tmp_path / "kept").write_text("for the reader")
    assert False

@pytest.mark.parametrize("case", ["a b"])
def test_fails_with_a_case(tmp_path, case):
    assert False
""",
    "test_shared_passing.py": """
@pytest.fixture(scope="module")
def chain(tmp_path_factory):
    directory = tmp_path_factory.mktemp("passing_chain")
    (directory / "blocks").write_bytes(bytes(1000))
    return directory

def test_one(chain):
    assert chain.exists()

def test_two(chain, tmp_path):
    assert chain.exists()
""",
    "test_shared_failing.py": """
@pytest.fixture(scope="module")
def chain(tmp_path_factory):
    return tmp_path_factory.mktemp("failing_chain")

def test_passes(chain):
    pass

def test_fails(chain):
    assert False
""",
}


def run_planted(tmp_path, planted, *arguments, environment=None, numbered=False):
    """Runs the planted tests in a suite of their own under a copy of the harness; gives the run and its base
    temporary directory and scratch directory. Files that the caller put in the suite's directory stay. A `numbered`
    run takes a base directory of pytest's own numbering under the scratch directory, which a later call keeps."""
    suite = tmp_path / "suite"
    suite.mkdir(parents=True, exist_ok=True)
    for name in ("conftest.py", "pytest.ini"):
        shutil.copy(HERE / name, suite / name)
    shutil.copytree(HERE / "harness", suite / "harness", ignore=shutil.ignore_patterns("__pycache__"),
                    dirs_exist_ok=True)
    for name, text in planted.items():
        (suite / name).write_text("import pytest\n" + text)
    base = tmp_path / "base"
    scratch = tmp_path / "scratch"
    scratch.mkdir(exist_ok=numbered)
    result = subprocess.run(
        [sys.executable, "-m", "pytest", *([] if numbered else [f"--basetemp={base}"]), *arguments],
        cwd=suite,
        capture_output=True,
        text=True,
        env={"PATH": "/usr/bin:/bin", "TMPDIR": str(scratch), **(environment or {})},
    )
    return result, base, scratch


@pytest.mark.parametrize("workers", [[], ["--numprocesses", "2"]], ids=["one process", "two workers"])
def test_a_run_keeps_only_what_failed_tests_left_and_says_how_to_run_them_again(tmp_path, workers):
    result, base, scratch = run_planted(tmp_path, PLANTED, *workers, environment={"PRESET": "asan"})
    assert result.returncode == 1, result.stdout + result.stderr

    left = sorted(path.relative_to(base).as_posix() for path in base.rglob("*"))
    assert {Path(name).name for name in left if (base / name).is_file()} == {"kept"}, left
    names = {Path(name).name for name in left}
    assert any(name.startswith("failing_chain") for name in names), left
    assert not any(name.startswith(("passing_chain", "test_passes", "test_one", "test_two")) for name in names), left
    assert not any(path.name.startswith("qzn-") for path in scratch.iterdir())

    summary = result.stdout[result.stdout.index("to run a failed test again") :]
    # The commands come last, after pytest's own summary.
    assert "short test summary info" not in summary and "3 failed" not in summary, result.stdout
    assert result.stdout.splitlines()[-1].startswith("PRESET=asan scripts/test e2e "), result.stdout
    assert "PRESET=asan scripts/test e2e test_alone.py::test_fails\n" in summary
    assert "PRESET=asan scripts/test e2e 'test_alone.py::test_fails_with_a_case[a b]'\n" in summary
    assert "PRESET=asan scripts/test e2e test_shared_failing.py::test_fails\n" in summary
    assert "test_passes" not in summary


SHARED_NODE = {
    "test_shared_node.py": """
from harness.cluster import Cluster

class Chain:
    def __init__(self, cluster):
        self.node = cluster.start_node()

@pytest.fixture(scope="module")
def chain(tmp_path_factory):
    cluster = Cluster(tmp_path_factory.mktemp("node_chain"))
    yield Chain(cluster)
    cluster.close()

def test_passes(chain):
    assert chain.node.rpc.getblockcount() == 0

def test_fails(chain):
    chain.node.rpc.getblockcount()
    assert False
""",
}


@pytest.mark.parametrize("workers", [[], ["--numprocesses", "2"]], ids=["one process", "two workers"])
def test_a_failed_test_shows_the_log_of_a_node_that_a_shared_fixture_keeps_and_a_name_not_found_is_named(
    tmp_path, workers
):
    result, _, _ = run_planted(
        tmp_path / "failing", SHARED_NODE, *workers, environment={"QUORVANE_BIN": str(programs.BIN)}
    )
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stdout.count("end of the log of node0") == 1, result.stdout
    tail = result.stdout[result.stdout.index("end of the log of node0") :]
    assert "init message: Done loading" in tail, result.stdout

    # A file that is not there ends the collection before any name is looked for in the others.
    for case, missing, said in (
        (
            "names",
            ["test_shared_node.py::test_missing", "test_shared_node.py::test_fails[case]"],
            [
                "not found: test_shared_node.py::test_missing: no test named 'test_missing' in that file",
                "not found: test_shared_node.py::test_fails[case]: no test named 'test_fails[case]' in that file",
            ],
        ),
        ("file", ["test_absent.py::test_fails"], ["not found: test_absent.py: no such file"]),
    ):
        result, _, _ = run_planted(tmp_path / case, SHARED_NODE, *workers, *missing)
        assert result.returncode not in (0, 5), result.stdout + result.stderr
        assert all(line in result.stdout for line in said), result.stdout
        assert "to run a failed test again" not in result.stdout


SOMETIMES_FAILING = {
    "test_sometimes.py": """
import os

def test_sometimes(tmp_path):
    (tmp_path / "kept").write_text(os.environ["RUN"])
    assert os.environ["RUN"].startswith("passing")
""",
}


@pytest.mark.parametrize("workers", [[], ["--numprocesses", "2"]], ids=["one process", "two workers"])
def test_what_a_failed_test_left_stays_while_later_runs_pass_until_three_later_runs_failed(tmp_path, workers):
    def run(name):
        result, _, scratch = run_planted(tmp_path, SOMETIMES_FAILING, *workers, environment={"RUN": name},
                                         numbered=True)
        assert result.returncode == (0 if name.startswith("passing") else 1), result.stdout + result.stderr
        return sorted(path.read_text() for path in scratch.rglob("kept"))

    assert run("failing 1") == ["failing 1"]
    # A run that leaves nothing leaves no directory behind, so that it does not count among the runs that pytest keeps.
    for number in range(4):
        assert run(f"passing {number}") == ["failing 1"]
    assert run("failing 2") == ["failing 1", "failing 2"]
    assert run("failing 3") == ["failing 1", "failing 2", "failing 3"]
    assert run("passing again") == ["failing 1", "failing 2", "failing 3"]
    # pytest keeps the directories of the last three runs, and ours of the runs that left something.
    assert run("failing 4") == ["failing 2", "failing 3", "failing 4"]
