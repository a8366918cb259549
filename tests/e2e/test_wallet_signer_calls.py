"""Calls that run the external signer: showing an address on it, an unload that waits for such a call, an export
that needs none, and addresses that it shows and payments that it signs while it waits for its user, which keep
neither the wallet nor the chain waiting."""

import sys
import threading
import time
from pathlib import Path

import pytest

from harness.programs import BIN
from harness.rpc import RpcError, in_background, rpc_error
from harness.wait import wait_until

DEVICE = Path(__file__).resolve().parent / "signer_device.py"
BLOCKS = 30

# In front of the test device: it adds each call's arguments to "calls" and keeps each signing request in "request";
# while "hold" exists it marks that a display or a signing has begun and waits, as a device waits for its user; while
# "refuse" exists it refuses every display and signing; while "twice" exists a second device is listed beside it.
HOLDING_DEVICE = f"""
import json, os, pathlib, subprocess, sys, time
here = pathlib.Path(__file__).parent
with open(here / "calls", "a") as calls:
    calls.write(" ".join(sys.argv[1:]) + "\\n")
device = [sys.executable, {str(DEVICE)!r}, *sys.argv[1:]]
if "enumerate" in sys.argv and (here / "twice").exists():
    [found] = json.loads(subprocess.run(device, capture_output=True, text=True, check=True).stdout)
    print(json.dumps([found, {{**found, "fingerprint": "00000001"}}]))
    sys.exit(0)
signing = "--stdin" in sys.argv
if signing or "displayaddress" in sys.argv:
    request = sys.stdin.read() if signing else ""
    if signing:
        (here / "request").write_text(request)
    if (here / "refuse").exists():
        print('{{"error": "the user declined"}}')
        sys.exit(0)
    if (here / "hold").exists():
        (here / "started").touch()
        while (here / "hold").exists():
            time.sleep(0.05)
    if signing:
        sys.exit(subprocess.run(device, input=request, text=True).returncode)
os.execv(sys.executable, device)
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

    # The unload takes the wallet out of the list before it waits for the calls that hold it to let go.
    wait_until(lambda: node.rpc.listwallets() == [], "the unload to take the wallet out of the list",
               working=node.spent)
    assert unload.is_alive() and not finished
    # The two answers may reach this side in either order, but the unload's cannot come before the device answers.
    answered = time.monotonic()
    (tmp_path / "hold").unlink()
    display.join()
    unload.join()
    assert answered < finished["unload"] and "display" in finished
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


def signer_with_coins(cluster, directory):
    """A wallet on the holding device with three confirmed coins of 10 QZN, and a wallet that pays it."""
    node = cluster.start_node("-fallbackfee=0.0001")
    signer = start_with_device(node, directory)
    payer = node.create_wallet("payer")
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    payer.sendmany("", {signer.getnewaddress(address_type="bech32"): 10 for _ in range(3)})
    node.rpc.generatetoaddress(1, payer.getnewaddress())
    return node, signer, payer


def inputs_of(node, psbt):
    return {(i["previous_txid"], i["previous_vout"]) for i in node.rpc.decodepsbt(psbt)["inputs"]}


def outpoint(coin):
    return {"txid": coin["txid"], "vout": coin["vout"]}


def spent_by(wallet, txid):
    return {(coin["txid"], coin["vout"]) for coin in wallet.gettransaction(txid, False, True)["decoded"]["vin"]}


def whole_coin_payment(signer, payee):
    """A replaceable payment of one of the signer's coins, whole, to `payee`: with no change to take its fee from,
    its bump needs a further coin."""
    coin = signer.listunspent()[0]
    return signer.send([{payee: 10}], options={
        "inputs": [outpoint(coin)], "subtract_fee_from_outputs": [0], "replaceable": True})["txid"]


def test_sendtoaddress_and_sendmany_refuse_a_signer_wallet_without_asking_the_device(cluster, tmp_path):
    node, signer, payer = signer_with_coins(cluster, tmp_path)
    payee = payer.getnewaddress()
    (tmp_path / "calls").unlink()
    refusal = "Error: sendtoaddress and sendmany are not supported for wallets with external signers; use send instead"
    with rpc_error(-4, refusal):
        signer.sendtoaddress(payee, 1)
    with rpc_error(-4, refusal):
        signer.sendmany("", {payee: 1})
    assert not (tmp_path / "calls").exists()
    assert signer.listlockunspent() == [] and len(signer.listunspent()) == 3


def test_while_the_device_shows_an_address_the_wallet_answers_and_blocks_connect(cluster, tmp_path):
    node, signer, payer = signer_with_coins(cluster, tmp_path)
    address = signer.getnewaddress()
    balance = signer.getbalances()["mine"]["trusted"]

    (tmp_path / "hold").touch()
    outcome = []
    display = in_background(lambda: signer.walletdisplayaddress(address), outcome)
    try:
        wait_until(lambda: (tmp_path / "started").exists(), "the device to be asked")
        assert signer.getbalances()["mine"]["trusted"] == balance
        # The wallet takes changes meanwhile, of the very address on show too.
        signer.setlabel(address, "shown")
        tip = node.rpc.getblockcount()
        node.rpc.generatetoaddress(BLOCKS, payer.getnewaddress())
        wait_until(lambda: signer.getwalletinfo()["lastprocessedblock"]["height"] == tip + BLOCKS,
                   "the signer's wallet to follow the blocks", working=node.spent)
        assert not outcome
    finally:
        (tmp_path / "hold").unlink()
        display.join()

    assert outcome == [{"address": address}]
    assert signer.getaddressesbylabel("shown") == {address: {"purpose": "receive"}}


@pytest.mark.parametrize("command", ["send", "sendall", "walletprocesspsbt", "bumpfee"])
def test_while_the_device_waits_the_wallet_answers_and_blocks_connect(cluster, tmp_path, command):
    node, signer, payer = signer_with_coins(cluster, tmp_path)
    payee = payer.getnewaddress()
    if command == "send":
        call = lambda: signer.send([{payee: 1}])  # noqa: E731
    elif command == "sendall":
        coin = signer.listunspent()[0]
        call = lambda: signer.sendall([payee], options={"inputs": [outpoint(coin)]})  # noqa: E731
    elif command == "walletprocesspsbt":
        unsigned = signer.walletcreatefundedpsbt([], [{payee: 1}])["psbt"]
        call = lambda: signer.walletprocesspsbt(unsigned)  # noqa: E731
    else:
        original = whole_coin_payment(signer, payee)
        call = lambda: signer.bumpfee(original)  # noqa: E731
    balance = signer.getbalances()["mine"]["trusted"]

    (tmp_path / "hold").touch()
    outcome = []
    signing = threading.Thread(target=lambda: outcome.append(call()))
    signing.start()
    try:
        wait_until(lambda: (tmp_path / "started").exists(), "the device to be asked")
        held = inputs_of(node, (tmp_path / "request").read_text().split()[1])

        assert signer.getbalances()["mine"]["trusted"] == balance
        tip = node.rpc.getblockcount()
        # Empty blocks, which leave a transaction that is being bumped unconfirmed.
        [node.rpc.generateblock(payee, []) for _ in range(BLOCKS)]
        wait_until(lambda: signer.getwalletinfo()["lastprocessedblock"]["height"] == tip + BLOCKS,
                   "the signer's wallet to follow the blocks", working=node.spent)

        if command != "walletprocesspsbt":
            # Another payment meanwhile chooses other coins, and one that names a coin of the waiting payment, be it
            # a coin that the bump added or one that the original spent, is refused.
            funded = signer.walletcreatefundedpsbt([], [{payee: 1}])
            assert not inputs_of(node, funded["psbt"]) & held
            for txid, vout in held:
                with rpc_error(-8, "is being spent by a payment not yet finished"):
                    signer.walletcreatefundedpsbt([{"txid": txid, "vout": vout}], [{payee: 1}])
    finally:
        (tmp_path / "hold").unlink()
        signing.join()

    (result,) = outcome
    if command == "walletprocesspsbt":
        assert result["complete"]
        return
    if command in ("send", "sendall"):
        assert result["complete"]
    else:
        assert result["errors"] == [] and len(held) == 2
        assert signer.gettransaction(original)["replaced_by_txid"] == result["txid"]
    assert spent_by(signer, result["txid"]) == held
    assert node.rpc.getmempoolentry(result["txid"])


def test_a_bump_adds_no_coin_that_a_waiting_send_holds(cluster, tmp_path):
    node, signer, payer = signer_with_coins(cluster, tmp_path)
    payee = payer.getnewaddress()
    original = whole_coin_payment(signer, payee)
    (tmp_path / "hold").touch()
    outcomes = {"send": [], "bump": []}
    threads = []
    try:
        # The send takes one of the two coins left, so that the bump has one to add.
        threads.append(in_background(lambda: signer.send([{payee: 1}]), outcomes["send"]))
        wait_until(lambda: (tmp_path / "started").exists(), "the device to be asked for the send")
        held = inputs_of(node, (tmp_path / "request").read_text().split()[1])
        assert len(held) == 1
        (tmp_path / "started").unlink()

        threads.append(in_background(lambda: signer.bumpfee(original), outcomes["bump"]))
        wait_until(lambda: (tmp_path / "started").exists() or outcomes["bump"],
                   "the device to be asked for the bump", working=node.spent)
        assert not outcomes["bump"], outcomes["bump"]
        bumped = inputs_of(node, (tmp_path / "request").read_text().split()[1])
        assert len(bumped) == 2 and not bumped & held
    finally:
        (tmp_path / "hold").unlink()
        for thread in threads:
            thread.join()

    ((sent,), (bump,)) = outcomes["send"], outcomes["bump"]
    assert sent["complete"] and spent_by(signer, sent["txid"]) == held
    assert spent_by(signer, bump["txid"]) == bumped
    assert set(node.rpc.getrawmempool()) == {sent["txid"], bump["txid"]}


def test_a_bump_of_a_transaction_that_a_waiting_send_replaces_is_refused(cluster, tmp_path):
    node, signer, payer = signer_with_coins(cluster, tmp_path)
    payee = payer.getnewaddress()
    original = whole_coin_payment(signer, payee)
    (coin,) = spent_by(signer, original)

    (tmp_path / "hold").touch()
    outcome = []
    replacing = in_background(lambda: signer.send([{payee: 2}], options={
        "inputs": [{"txid": coin[0], "vout": coin[1]}], "fee_rate": 50}), outcome)
    try:
        wait_until(lambda: (tmp_path / "started").exists(), "the device to be asked")
        with rpc_error(-4, "is being spent by a payment not yet finished"):
            signer.bumpfee(original)
    finally:
        (tmp_path / "hold").unlink()
        replacing.join()

    (sent,) = outcome
    assert sent["complete"] and spent_by(signer, sent["txid"]) == {coin}
    assert node.rpc.getrawmempool() == [sent["txid"]]
    assert "replaced_by_txid" not in signer.gettransaction(original)


@pytest.mark.parametrize("command", ["send", "bumpfee"])
def test_coins_of_a_payment_whose_signature_is_refused_are_free_again(cluster, tmp_path, command):
    node, signer, payer = signer_with_coins(cluster, tmp_path)
    payee = payer.getnewaddress()
    if command == "send":
        call = lambda: signer.send([{payee: 1}])  # noqa: E731
    else:
        # Each bump adds one of the two coins left to the original's.
        original = whole_coin_payment(signer, payee)
        call = lambda: signer.bumpfee(original)  # noqa: E731
    (tmp_path / "refuse").touch()
    for _ in range(3):
        with pytest.raises(RpcError):
            call()
    (tmp_path / "refuse").unlink()
    assert signer.listlockunspent() == []
    # A payment of all but 5 QZN needs every coin left.
    coins = len(signer.listunspent())
    total = 10 * coins - 5
    funded = signer.walletcreatefundedpsbt([], [{payee: total}])
    assert len(inputs_of(node, funded["psbt"])) == coins
    if command == "send":
        assert signer.send([{payee: total}])["complete"]
    else:
        bumped = call()["txid"]
        assert signer.gettransaction(original)["replaced_by_txid"] == bumped


def test_a_payment_or_a_bump_with_two_devices_connected_says_so_and_holds_no_coin(cluster, tmp_path):
    node, signer, payer = signer_with_coins(cluster, tmp_path)
    original = whole_coin_payment(signer, payer.getnewaddress())
    (tmp_path / "twice").touch()
    two = "External signer not found: More than one external signer found. Please connect only one at a time."
    with rpc_error(-25, two):
        signer.send([{payer.getnewaddress(): 1}])
    unsigned = signer.walletcreatefundedpsbt([], [{payer.getnewaddress(): 1}])["psbt"]
    with rpc_error(-25, two):
        signer.walletprocesspsbt(unsigned)
    with rpc_error(-4, "Transaction incomplete. Try psbtbumpfee instead. " + two):
        signer.bumpfee(original)
    (tmp_path / "twice").unlink()
    assert signer.listlockunspent() == []
    assert "replaced_by_txid" not in signer.gettransaction(original)
    assert signer.send([{payer.getnewaddress(): 1}])["complete"]


def test_a_send_whose_coin_a_block_spent_while_the_device_waited_is_refused(cluster, tmp_path):
    node, signer, payer = signer_with_coins(cluster, tmp_path)
    payee = payer.getnewaddress()
    first = signer.send([{payee: 1}], options={"replaceable": True})["txid"]
    coin = signer.gettransaction(first, False, True)["decoded"]["vin"][0]

    # The replacement of `first` waits for the device while a block mines `first` itself.
    (tmp_path / "hold").touch()
    outcome = []

    def replace():
        try:
            outcome.append(signer.send([{payee: 2}], options={
                "inputs": [{"txid": coin["txid"], "vout": coin["vout"]}], "fee_rate": 50}))
        except RpcError as error:
            outcome.append(error)

    signing = threading.Thread(target=replace)
    signing.start()
    try:
        wait_until(lambda: (tmp_path / "started").exists(), "the device to be asked")
        tip = node.rpc.getblockcount()
        node.rpc.generatetoaddress(1, payee)
        wait_until(lambda: signer.getwalletinfo()["lastprocessedblock"]["height"] == tip + 1,
                   "the signer's wallet to follow the block")
    finally:
        (tmp_path / "hold").unlink()
        signing.join()

    (result,) = outcome
    assert isinstance(result, RpcError) and "was already spent" in str(result), result
    assert signer.gettransaction(first)["confirmations"] == 1
    # No other transaction of the wallet spends the coin.
    spenders = {entry["txid"] for entry in signer.listtransactions("*", 100)
                if any((i["txid"], i["vout"]) == (coin["txid"], coin["vout"])
                       for i in signer.gettransaction(entry["txid"], False, True)["decoded"]["vin"])}
    assert spenders == {first}


def test_a_bump_whose_original_a_block_mined_while_the_device_waited_is_refused(cluster, tmp_path):
    node, signer, payer = signer_with_coins(cluster, tmp_path)
    payee = payer.getnewaddress()
    original = whole_coin_payment(signer, payee)

    (tmp_path / "hold").touch()
    outcome = []
    bumping = in_background(lambda: signer.bumpfee(original), outcome)
    try:
        wait_until(lambda: (tmp_path / "started").exists(), "the device to be asked")
        tip = node.rpc.getblockcount()
        node.rpc.generatetoaddress(1, payee)
        wait_until(lambda: signer.getwalletinfo()["lastprocessedblock"]["height"] == tip + 1,
                   "the signer's wallet to follow the block", working=node.spent)
    finally:
        (tmp_path / "hold").unlink()
        bumping.join()

    (result,) = outcome
    assert isinstance(result, RpcError) and result.code == -4, result
    assert result.message == "Transaction has been mined, or is conflicted with a mined transaction"
    assert signer.gettransaction(original)["confirmations"] == 1
    assert "replaced_by_txid" not in signer.gettransaction(original)
    assert node.rpc.getrawmempool() == []
    # Nothing spends the coin that the bump had added, and it is free for a payment.
    assert len(signer.listunspent()) == 2
    assert len(inputs_of(node, signer.walletcreatefundedpsbt([], [{payee: 15}])["psbt"])) == 2
