"""The check behind scripts/lint, run on a copy with one planted include."""

import shutil
import subprocess
import sys

import pytest

from harness.programs import ROOT


@pytest.mark.parametrize(
    "file, include, allowed",
    [
        ("validation/a.cpp", '"util/time.h"', True),
        ("util/a.cpp", '"logging/log.h"', True),
        ("platform/a.cpp", "<unistd.h>", True),
        ("util/a.cpp", '"validation/chainstate.h"', False),
        ("rpc/a.cpp", '"rpc/methods/register.h"', False),
        ("util/a.cpp", '"../net/connection.h"', False),
        ("net/a.cpp", "<sys/socket.h>", False),
        ("a.cpp", "<vector>", False),
    ],
)
def test_only_includes_that_point_down_are_allowed(tmp_path, file, include, allowed):
    for path in (tmp_path / "scripts/check_layers.py", tmp_path / "src" / file):
        path.parent.mkdir(parents=True)
    shutil.copy(ROOT / "CMakeLists.txt", tmp_path)
    check = shutil.copy(ROOT / "scripts/check_layers.py", tmp_path / "scripts")
    (tmp_path / "src" / file).write_text(f"#include {include}\n")

    result = subprocess.run([sys.executable, check], capture_output=True, text=True)

    assert (result.returncode == 0) == allowed
    assert allowed or f"src/{file}" in result.stderr
