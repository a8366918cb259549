"""What a run of the suite leaves in its temporary directory, and what its summary says of a failed test: seen on a copy
of the harness that runs a small suite of planted tests."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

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


@pytest.mark.parametrize("workers", [[], ["--numprocesses", "2"]], ids=["one process", "two workers"])
def test_a_run_keeps_only_what_failed_tests_left_and_says_how_to_run_them_again(tmp_path, workers):
    suite = tmp_path / "suite"
    suite.mkdir()
    for name in ("conftest.py", "pytest.ini"):
        shutil.copy(HERE / name, suite / name)
    shutil.copytree(HERE / "harness", suite / "harness", ignore=shutil.ignore_patterns("__pycache__"))
    for name, text in PLANTED.items():
        (suite / name).write_text("import pytest\n" + text)
    base = tmp_path / "base"
    scratch = tmp_path / "scratch"
    scratch.mkdir()

    result = subprocess.run(
        [sys.executable, "-m", "pytest", f"--basetemp={base}", *workers],
        cwd=suite,
        capture_output=True,
        text=True,
        env={"PATH": "/usr/bin:/bin", "TMPDIR": str(scratch), "PRESET": "asan"},
    )
    assert result.returncode == 1, result.stdout + result.stderr

    left = sorted(path.relative_to(base).as_posix() for path in base.rglob("*"))
    assert {Path(name).name for name in left if (base / name).is_file()} == {"kept"}, left
    names = {Path(name).name for name in left}
    assert any(name.startswith("failing_chain") for name in names), left
    assert not any(name.startswith(("passing_chain", "test_passes", "test_one", "test_two")) for name in names), left
    assert not any(path.name.startswith("qzn-") for path in scratch.iterdir())

    summary = result.stdout[result.stdout.index("to run a failed test again") :]
    assert "PRESET=asan scripts/test e2e test_alone.py::test_fails\n" in summary
    assert "PRESET=asan scripts/test e2e 'test_alone.py::test_fails_with_a_case[a b]'\n" in summary
    assert "PRESET=asan scripts/test e2e test_shared_failing.py::test_fails\n" in summary
    assert "test_passes" not in summary
