"""The scripts that a person types answer -h and --help at once: what they do and how to call them, on standard
output, with status 0, and without building, installing or running anything."""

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
