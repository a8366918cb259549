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
        ("wallet/a.cpp", '"interfaces/chain.h"', True),
        ("wallet/a.cpp", '"node/context.h"', False),
        ("wallet/a.cpp", '"validation/chainstate.h"', False),
        ("wallet/a.cpp", '"rpc/methods/register.h"', False),
        ("qt/a.cpp", '"wallet/spend/coincontrol.h"', True),
        ("qt/a.cpp", '"wallet/wallet.h"', False),
        ("qt/a.cpp", '"wallet/db/walletdb.h"', False),
        ("qt/a.cpp", '"mempool/pool.h"', False),
    ],
)
def test_only_includes_that_point_down_and_keep_to_the_seams_are_allowed(tmp_path, file, include, allowed):
    for path in (tmp_path / "scripts/check_layers.py", tmp_path / "src" / file):
        path.parent.mkdir(parents=True)
    shutil.copy(ROOT / "CMakeLists.txt", tmp_path)
    check = shutil.copy(ROOT / "scripts/check_layers.py", tmp_path / "scripts")
    (tmp_path / "src" / file).write_text(f"#include {include}\n")

    result = subprocess.run([sys.executable, check], capture_output=True, text=True)

    assert (result.returncode == 0) == allowed
    assert allowed or f"src/{file}" in result.stderr
