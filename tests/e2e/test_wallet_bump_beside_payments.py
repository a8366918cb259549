"""A fee bump of a transaction beside a payment of its change, on a wallet whose only coin that change is. Each call
chooses its coins under the wallet's lock, asks the signer device without it, and commits under it again; the device
here holds the signings that the test names, so that the two calls meet at their commits in a chosen order. Of the two
one is refused, and a payment answered as made is in the mempool."""

import sys

import pytest

from harness.programs import BIN
from harness.rpc import RpcError, in_background
from harness.wait import wait_until
from test_signer_device import DEVICE

# In front of the test device: the n-th signing request, counted from 1 in the file "signings", marks "started-n" and
# waits while "hold-n" exists, as a device waits for its user.
NUMBERED_DEVICE = f"""
import fcntl, os, pathlib, subprocess, sys, time
here = pathlib.Path(__file__).parent
device = [sys.executable, {str(DEVICE)!r}, *sys.argv[1:]]
if "--stdin" in sys.argv:
    request = sys.stdin.read()
    with open(here / "signings", "a+") as signings:
        fcntl.flock(signings, fcntl.LOCK_EX)
        signings.seek(0)
        number = len(signings.read().splitlines()) + 1
        signings.write(f"{{number}}\\n")
    (here / f"started-{{number}}").touch()
    while (here / f"hold-{{number}}").exists():
        time.sleep(0.05)
    sys.exit(subprocess.run(device, input=request, text=True).returncode)
os.execv(sys.executable, device)
"""


def wallet_of_one_change(cluster, directory):
    """A signer wallet whose only coin is the change of its own unconfirmed, replaceable payment, and that payment."""
    node = cluster.start_node("-fallbackfee=0.0001")
    script = directory / "numbered_device.py"
    script.write_text(NUMBERED_DEVICE)
    node.restart(f"-signer={sys.executable} {script} {BIN / 'quorvane-cli'} -datadir={node.datadir}")
    signer = node.create_wallet("signer", disable_private_keys=True, external_signer=True)
    payer = node.create_wallet("payer")
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    payer.sendmany("", {signer.getnewaddress(address_type="bech32"): 10 for _ in range(3)})
    node.rpc.generatetoaddress(1, payer.getnewaddress())
    original = signer.send([{payer.getnewaddress(): 25}], options={"replaceable": True})["txid"]
    (coin,) = signer.listunspent(0)
    assert coin["txid"] == original
    (directory / "signings").unlink()
    for started in directory.glob("started-*"):
        started.unlink()
    return node, signer, payer, original


def payment(signer, command, payee):
    if command == "send":
        return lambda: signer.send([{payee: 1}])
    return lambda: signer.sendall([payee])


def check_bump_refused(node, signer, original, bump, paid, code):
    """The bump is refused as one of a transaction with a descendant, and the payment answered as made is in the
    mempool beside the original, which nothing replaced."""
    assert isinstance(bump, RpcError) and bump.code == code, bump
    assert bump.message == "Transaction has descendants in the wallet"
    assert not isinstance(paid, RpcError), paid
    assert set(node.rpc.getrawmempool()) == {original, paid["txid"]}
    assert "replaced_by_txid" not in signer.gettransaction(original)


@pytest.mark.parametrize("command", ["send", "sendall"])
def test_a_bump_made_while_a_payment_of_the_change_waits_is_refused(cluster, tmp_path, command):
    node, signer, payer, original = wallet_of_one_change(cluster, tmp_path)
    (tmp_path / "hold-1").touch()
    paid, bump = [], []
    paying = in_background(payment(signer, command, payer.getnewaddress()), paid)
    try:
        wait_until(lambda: (tmp_path / "started-1").exists(), "the device to be asked for the payment")
        # The bump would be signed at once, and committed while the payment waits. Its call waits as long as the node or
        # the device's program works on it, however busy the machine.
        in_background(lambda: signer.bumpfee(original), bump).join()
        assert bump, "no answer to the bump"
    finally:
        (tmp_path / "hold-1").unlink()
        paying.join()

    (bump,), (paid,) = bump, paid
    check_bump_refused(node, signer, original, bump, paid, -8)


@pytest.mark.parametrize("command", ["send", "sendall"])
def test_a_bump_committed_after_a_payment_chose_the_change_is_refused(cluster, tmp_path, command):
    node, signer, payer, original = wallet_of_one_change(cluster, tmp_path)
    for number in (1, 2):
        (tmp_path / f"hold-{number}").touch()
    paid, bump = [], []
    threads = [in_background(lambda: signer.bumpfee(original), bump)]
    try:
        wait_until(lambda: (tmp_path / "started-1").exists(), "the device to be asked for the bump")
        # The original is not replaced yet, so the payment chooses its change.
        threads.append(in_background(payment(signer, command, payer.getnewaddress()), paid))
        wait_until(lambda: (tmp_path / "started-2").exists() or paid, "the device to be asked for the payment")
        assert not paid, paid
        # The bump commits first, the payment after it.
        (tmp_path / "hold-1").unlink()
        threads[0].join()
        assert bump, "no answer to the bump"
    finally:
        for number in (1, 2):
            (tmp_path / f"hold-{number}").unlink(missing_ok=True)
        for thread in threads:
            thread.join()

    (bump,), (paid,) = bump, paid
    check_bump_refused(node, signer, original, bump, paid, -4)
