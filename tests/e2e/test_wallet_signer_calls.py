"""Calls that run the external signer: showing an address on it, an unload that waits for such a call, and an export
that needs none."""

import sys
import threading
import time
from pathlib import Path

from harness.programs import BIN
from harness.rpc import rpc_error
from harness.wait import TIMEOUT, wait_until

DEVICE = Path(__file__).resolve().parent / "signer_device.py"

# In front of the test device: it adds each call's arguments to "calls"; while "hold" exists it marks that a display
# has begun and waits; while "refuse" exists it refuses every display.
HOLDING_DEVICE = f"""
import os, pathlib, sys, time
here = pathlib.Path(__file__).parent
with open(here / "calls", "a") as calls:
    calls.write(" ".join(sys.argv[1:]) + "\\n")
if "displayaddress" in sys.argv:
    if (here / "refuse").exists():
        print('{{"error": "the user declined"}}')
        sys.exit(0)
    if (here / "hold").exists():
        (here / "started").touch()
        while (here / "hold").exists():
            time.sleep(0.05)
os.execv(sys.executable, [sys.executable, {str(DEVICE)!r}, *sys.argv[1:]])
"""


def start_with_device(node, directory):
    script = directory / "holding_device.py"
    script.write_text(HOLDING_DEVICE)
    node.restart(f"-signer={sys.executable} {script} {BIN / 'quorvane-cli'} -datadir={node.datadir}")
    return node.create_wallet("signer", disable_private_keys=True, external_signer=True)


def test_an_address_is_shown_on_the_device_or_the_failure_is_reported(node, tmp_path):
    signer = start_with_device(node, tmp_path)
    address = signer.getnewaddress()
    assert signer.walletdisplayaddress(address) == {"address": address}

    with rpc_error(-5, "Invalid address"):
        signer.walletdisplayaddress("not an address")
    (tmp_path / "refuse").touch()
    with rpc_error(-1, "Signer returned error: the user declined"):
        signer.walletdisplayaddress(address)
    (tmp_path / "refuse").unlink()

    # A wallet that keeps its own keys has no signer to show its addresses on.
    plain = node.create_wallet("plain")
    with rpc_error(-1, "There is no ScriptPubKeyManager for this address"):
        plain.walletdisplayaddress(plain.getnewaddress())

    node.restart()
    node.rpc.loadwallet("signer")
    with rpc_error(-1, "restart quorvaned with -signer=<cmd>"):
        node.wallet("signer").walletdisplayaddress(address)


def test_an_unload_returns_only_once_a_call_that_holds_the_wallet_is_done(node, tmp_path):
    signer = start_with_device(node, tmp_path)
    address = signer.getnewaddress()
    (tmp_path / "hold").touch()
    finished = {}

    def call(name, function):
        function()
        finished[name] = time.monotonic()

    display = threading.Thread(target=call, args=("display", lambda: signer.walletdisplayaddress(address)))
    display.start()
    wait_until(lambda: (tmp_path / "started").exists())
    unload = threading.Thread(target=call, args=("unload", lambda: node.rpc.unloadwallet("signer")))
    unload.start()

    unload.join(2)
    assert unload.is_alive() and not finished
    (tmp_path / "hold").unlink()
    display.join(TIMEOUT)
    unload.join(TIMEOUT)
    assert finished["display"] <= finished["unload"]
    assert node.rpc.listwallets() == []
    with rpc_error(-18):
        signer.getwalletinfo()


def test_a_watch_only_export_of_a_signer_wallet_asks_the_device_nothing(node, tmp_path):
    signer = start_with_device(node, tmp_path)
    signer.getnewaddress()
    calls = tmp_path / "calls"
    assert "getdescriptors" in calls.read_text()
    calls.unlink()

    exported = tmp_path / "export.dat"
    assert signer.exportwatchonlywallet(str(exported)) == {"exported_file": str(exported)}
    assert not calls.exists()
    node.rpc.restorewallet("copy", str(exported))
    listed = [sorted(entry["desc"] for entry in wallet.listdescriptors()["descriptors"])
              for wallet in (signer, node.wallet("copy"))]
    assert listed[0] == listed[1] and listed[0]
