import dataclasses
import json

import pytest

from harness.block import Header, target_of
from harness.programs import run
from harness.wire import Reader


def test_grind_changes_only_the_nonce_and_meets_the_target():
    header = Header(time=5).merge_mine()
    header.bits = 0x1E7FFFFF
    ground = Header.read_header(Reader(bytes.fromhex(run("quorvane-util", "grind", header.header().hex()).stdout)))
    assert int(ground.hash, 16) <= target_of(header.bits)
    assert dataclasses.replace(ground, nonce=0) == header


@pytest.mark.parametrize(
    "chain, port, magic, prefix",
    [
        ("main", 9733, "d5f3c7e9", "qzn"),
        ("test", 19733, "c4e7d2f5", "tqzn"),
        ("testnet4", 49733, "b7d1e5c3", "tq"),
        ("signet", 39733, "0a03cf40", "tq"),
        ("regtest", 18444, "fabfb5da", "qvrt"),
    ],
)
def test_getchainparams_describes_each_network(chain, port, magic, prefix):
    params = json.loads(run("quorvane-util", f"-chain={chain}", "getchainparams").stdout)
    assert (params["chain"], params["test_chain"]) == (chain, chain != "main")
    assert (params["net"]["default_port"], params["net"]["magic"]) == (port, magic)
    assert params["addresses"] == {"bech32_hrp": prefix}
    assert ("signet" in params) == (chain == "signet")
    assert ("target_spacing" in params["pow"]) == (chain != "regtest")


@pytest.mark.parametrize(
    "arguments, message",
    [
        ([], "Error: must specify a command"),
        (["polish"], "Error parsing command line arguments: Invalid command 'polish'"),
        (["grind"], "Must specify block header to grind"),
        (["grind", "zz"], "Could not decode block header"),
        (["grind", Header(bits=0).header().hex()], "Could not satisfy difficulty target"),
        (["getchainparams", "x"], "getchainparams does not take arguments"),
    ],
)
def test_bad_input_gives_its_message(arguments, message):
    result = run("quorvane-util", *arguments)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", message + "\n")
