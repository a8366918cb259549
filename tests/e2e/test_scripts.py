"""The scripts that a person types answer -h and --help at once: what they do and how to call them, on standard
output, with status 0, and without building, installing or running anything. Arguments that a script does not take
it refuses as soon, saying which and why before it shows how to call it, on standard error, with status 2."""

import os
import subprocess

import pytest

from harness.programs import ROOT

# Each script of scripts/ that its own comment gives a usage line; scripts/run hands every option, a help among them,
# to the node that it has built, whose own help answers.
SCRIPTS = sorted(
    path.name
    for path in (ROOT / "scripts").iterdir()
    if path.is_file() and os.access(path, os.X_OK) and "Usage: scripts/" in path.read_text() and path.name != "run"
)


@pytest.mark.parametrize("script", SCRIPTS)
@pytest.mark.parametrize("flag", ["-h", "--help"])
def test_a_script_answers_help_on_standard_output_with_status_0(script, flag):
    result = subprocess.run([ROOT / "scripts" / script, flag], capture_output=True, text=True, timeout=30)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    assert f"Usage: scripts/{script}" in result.stdout


REFUSALS = [
    ("test", ["bogus"], "no such command: bogus"),
    ("test", ["ratio", "run.xml"], "ratio takes a report and a count of workers, and was given run.xml"),
    ("test", ["durations"], "durations takes a report, and was given nothing"),
    ("bench", ["nosuchbench"], "no measurement named nosuchbench"),
    ("bench", ["idle_memory", "sync_memory"], "one name at most, not 2: idle_memory sync_memory"),
    ("lint", ["--fixed"], "no such option: --fixed"),
    ("setup", ["--fuz"], "takes --fuzz or nothing, not: --fuz"),
    ("fuzz", ["nosuchtarget"], "no fuzz target named nosuchtarget"),
    ("screenshots", ["a", "b"], "one directory at most, not 2: a b"),
]


@pytest.mark.parametrize(
    "script, arguments, said", REFUSALS, ids=[f"{script} {' '.join(arguments)}" for script, arguments, _ in REFUSALS]
)
def test_a_script_says_which_argument_it_refuses_before_its_usage_with_status_2(script, arguments, said):
    assert script in SCRIPTS
    result = subprocess.run([ROOT / "scripts" / script, *arguments], capture_output=True, text=True, timeout=30)
    assert (result.returncode, result.stdout) == (2, ""), result.stderr
    first, _, rest = result.stderr.partition("\n")
    assert first == f"scripts/{script}: {said}"
    assert rest.startswith(f"Usage: scripts/{script}"), result.stderr
