"""The test signer that wallet tests give the node as -signer, driven here as the node drives it."""

import json
import subprocess
import sys
from pathlib import Path

from harness.keys import FEE
from harness.programs import BIN
from harness.rpc import rpc_error
from harness.transaction import COIN, TxOut, coins

from signer_device import ACCOUNTS, FINGERPRINT

DEVICE = Path(__file__).resolve().parent / "signer_device.py"


def device(node, *arguments, stdin=""):
    command = [sys.executable, DEVICE, BIN / "quorvane-cli", f"-datadir={node.datadir}", *arguments]
    done = subprocess.run(command, input=stdin, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def test_the_device_lists_itself_and_its_descriptors(node):
    (found,) = device(node, "enumerate")
    fingerprint = found["fingerprint"]
    args = ("--fingerprint", fingerprint, "--chain", "regtest")
    listed = device(node, *args, "getdescriptors", "--account", "0")
    assert [text.split("(")[0] for text in listed["receive"]] == ["pkh", "sh", "wpkh", "tr"]
    for kind, chain in (("receive", "/0/*"), ("internal", "/1/*")):
        for text in listed[kind]:
            assert f"[{fingerprint}/" in text and chain in text
            assert node.rpc.getdescriptorinfo(text)["isrange"]
    for refused in (("--fingerprint", fingerprint, "--chain", "main"), ("--fingerprint", "00000000", *args[2:])):
        assert "error" in device(node, *refused, "getdescriptors", "--account", "0")
    assert "error" in device(node, *args, "getdescriptors", "--account", "1")


def test_the_device_shows_the_address_of_a_descriptor(node):
    (found,) = device(node, "enumerate")
    args = ("--fingerprint", found["fingerprint"], "--chain", "regtest")
    receive = device(node, *args, "getdescriptors", "--account", "0")["receive"][2]
    (expected,) = node.rpc.deriveaddresses(receive, [4, 4])
    shown = device(node, *args, "displayaddress", "--desc", receive.split("#")[0].replace("/0/*", "/0/4"))
    assert shown == {"address": expected}
    assert "error" in device(node, *args, "displayaddress", "--desc", "addr(" + expected + ")")


def test_the_device_signs_what_its_keys_can_spend(node, wallet):
    (found,) = device(node, "enumerate")
    args = ("--fingerprint", found["fingerprint"], "--chain", "regtest")
    receive = device(node, *args, "getdescriptors", "--account", "0")["receive"]
    scripts = []
    for text in receive:
        (address,) = node.rpc.deriveaddresses(text, [1, 1])
        scripts.append(bytes.fromhex(node.rpc.validateaddress(address)["scriptPubKey"]))
    tx = wallet.send(pay=[TxOut(COIN // 10, script) for script in scripts])
    inputs = [{"txid": tx.txid, "vout": 1 + i} for i in range(len(scripts))]
    outputs = {node.rpc.deriveaddresses(receive[2], [7, 7])[0]: coins(len(inputs) * COIN // 10 - FEE)}
    psbt = node.rpc.utxoupdatepsbt(node.rpc.createpsbt(inputs, outputs), receive)

    signed = device(node, "--stdin", *args, stdin=f"signtx {psbt}\n")["psbt"]
    final = node.rpc.finalizepsbt(signed)
    assert final["complete"]
    assert node.rpc.testmempoolaccept([final["hex"]])[0]["allowed"]


def test_a_wallet_is_created_from_the_device_and_shows_its_addresses_on_it(node):
    node.restart(f"-signer={sys.executable} {DEVICE} {BIN / 'quorvane-cli'} -datadir={node.datadir}")
    signer = node.create_wallet("signer", disable_private_keys=True, external_signer=True)
    (found,) = device(node, "enumerate")
    args = ("--fingerprint", found["fingerprint"], "--chain", "regtest")
    listed = device(node, *args, "getdescriptors", "--account", "0")
    active = {entry["desc"].split("#")[0] for entry in signer.listdescriptors()["descriptors"]}
    assert active == {text.split("#")[0] for text in listed["receive"] + listed["internal"]}

    address = signer.getnewaddress(address_type="bech32")
    assert address == node.rpc.deriveaddresses(listed["receive"][2], [0, 0])[0]
    assert signer.walletdisplayaddress(address) == {"address": address}


def test_a_device_that_lists_one_descriptor_twice_makes_no_wallet(node, tmp_path):
    receive = f"wpkh([{FINGERPRINT}/84h/1h/0h]{ACCOUNTS[84]}/0/*)"
    change = f"wpkh([{FINGERPRINT}/84h/1h/0h]{ACCOUNTS[84]}/1/*)"
    answers = {
        "enumerate": [{"fingerprint": FINGERPRINT, "model": "test"}],
        "getdescriptors": {"receive": [receive, receive], "internal": [change]},
    }
    script = tmp_path / "device.py"
    script.write_text(
        "import json, sys\n"
        f"answers = {answers!r}\n"
        "print(json.dumps(next(answers[a] for a in sys.argv[1:] if a in answers)))\n"
    )
    node.restart(f"-signer={sys.executable} {script}")
    with rpc_error(-4, "is already in the wallet"):
        node.rpc.createwallet("signer", disable_private_keys=True, external_signer=True)
    assert node.rpc.listwallets() == []
    assert not (node.chain_dir / "wallets" / "signer").exists()
