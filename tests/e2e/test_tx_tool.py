import json

import pytest

from harness.address import private_key, witness_address
from harness.programs import run
from harness.script import ANYONE_CAN_SPEND, OP_CHECKMULTISIG, OP_CHECKSIG, OP_RETURN, OP_TRUE, p2wsh, push
from harness.transaction import COIN, Transaction, TxIn, TxOut
from harness.wallet import Wallet

TXID = "01" * 31 + "02"
# The public key of the secret 1, which is the curve's generator.
KEY = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
LONG_KEY = "04" + KEY[2:] + "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"
KEY_HASH = "751e76e8199196d454941c45d1b3a323f1433bd6"
NO_KEYS = "set=privatekeys:[]"


def edit(*arguments, **options):
    result = run("quorvane-tx", "-regtest", *arguments, **options)
    assert (result.returncode, result.stderr) == (0, "")
    return result.stdout.strip()


def prevtxs(*entries):
    return "set=prevtxs:" + json.dumps([{"txid": TXID, "vout": 0, "scriptPubKey": "51", **entry} for entry in entries])


def test_commands_build_the_same_bytes_as_the_harness():
    assert edit("-create") == "02000000000000000000"
    key = push(bytes.fromhex(KEY))
    expected = Transaction(
        [TxIn(TXID, 1, sequence=5), TxIn(TXID, 111111, sequence=0xFFFFFFFD)],
        [
            TxOut(COIN, ANYONE_CAN_SPEND),
            TxOut(1, key + OP_CHECKSIG),
            TxOut(2, bytes.fromhex("0014" + KEY_HASH)),
            TxOut(3, p2wsh(OP_TRUE + key + OP_TRUE + OP_CHECKMULTISIG)),
            TxOut(4, ANYONE_CAN_SPEND),
            TxOut(0, OP_RETURN + push(b"\xab")),
        ],
        version=3,
        lock_time=7,
    )
    built = edit(
        *("-create", "nversion=3", "locktime=7", f"in={TXID}:0", f"in={TXID}:1: 5 ", f"in={TXID}:111111"),
        *("delin=0", "replaceable", "outdata=1:00", f"outaddr=1:{witness_address(ANYONE_CAN_SPEND)}", "delout=0"),
        *(f"outpubkey=0.00000001:{KEY}", f"outpubkey=0.00000002:{KEY}:W", f"outmultisig=0.00000003:1:1:{KEY}:W"),
        *("outscript=0.00000004:1:W", "outdata=ab"),
    )
    assert built == expected.hex()
    assert edit("-txid", "-", stdin=f" {built}\n") == expected.txid
    assert json.loads(edit("-json", "-txid", built))["hex"] == built


def test_a_raw_scripts_bytes_are_written_after_0x_as_its_help_says():
    script = f"76a914{KEY_HASH}88ac"
    for written in (f"0x{script}", f"DUP OP_HASH160 0x14 0x{KEY_HASH} EQUALVERIFY CHECKSIG"):
        made = json.loads(edit("-json", "-create", f"outscript=1:{written}"))
        assert made["vout"][0]["scriptPubKey"]["hex"] == script, written
    said = " ".join(run("quorvane-tx", "-help").stdout.split())
    assert "bytes in hexadecimal after 0x: the script 76a914...88ac is written 0x76a914...88ac." in said


def test_a_node_accepts_signed_legacy_and_witness_spends(node, tmp_path):
    scripts = [f"76a914{KEY_HASH}88ac", f"0014{KEY_HASH}"]
    funding = Wallet(node).send(pay=[TxOut(COIN, bytes.fromhex(script)) for script in scripts])
    (tmp_path / "keys").write_text(json.dumps([private_key(1)]))
    for vout, script in enumerate(scripts, 1):
        signed = edit(
            *("-create", f"in={funding.txid}:{vout}", "outscript=0.999:1:W", f"load=privatekeys:{tmp_path / 'keys'}"),
            *(prevtxs({"txid": funding.txid, "vout": vout, "scriptPubKey": script, "amount": 1}), "sign=ALL"),
        )
        node.rpc.sendrawtransaction(signed)


def test_signing_keeps_a_finished_taproot_witness(node):
    scripts = [f"5120{KEY[2:]}", f"76a914{KEY_HASH}88ac"]
    funding = Wallet(node).send(pay=[TxOut(COIN, bytes.fromhex(script)) for script in scripts])
    unsigned = edit("-create", f"in={funding.txid}:1", f"in={funding.txid}:2", "outscript=1.999:1:W")
    signed = node.rpc.signrawtransactionwithkey(unsigned, [private_key(1)])["hex"]
    spent = [{"txid": funding.txid, "vout": n, "scriptPubKey": s, "amount": 1} for n, s in enumerate(scripts, 1)]
    for listed in (spent, spent[:1]):
        assert edit(signed, NO_KEYS, prevtxs(*listed), "sign") == signed
    node.rpc.sendrawtransaction(signed)


@pytest.mark.parametrize(
    "commands, message",
    [
        (["-"], "unknown command"),
        (["nversion=2=3"], "Invalid TX version requested: '2=3'"),
        (["locktime=4294967296"], "Invalid TX locktime requested: '4294967296'"),
        (["replaceable=0"], "Invalid TX input index '0'"),
        (["delout=0"], "Invalid TX output index '0'"),
        (["in=00"], "TX input missing separator"),
        (["in=00:0"], "invalid TX input txid"),
        ([f"in={TXID}:111112"], "invalid TX input vout '111112'"),
        ([f"in={TXID}:0:x"], "invalid TX sequence id 'x'"),
        (["outaddr=1:a:b"], "TX output missing or too many separators"),
        (["outaddr=1e3:a"], "invalid TX output value"),
        ([f"outaddr=1:{witness_address(ANYONE_CAN_SPEND, 'qzn')}"], "invalid TX output address"),
        (["outpubkey=1:02"], "invalid TX output pubkey"),
        ([f"outpubkey=1:{LONG_KEY}:W"], "Uncompressed pubkeys are not useable for SegWit outputs"),
        (["outmultisig=1:1"], "Not enough multisig parameters"),
        (["outmultisig=1:1:4294967295"], "incorrect number of multisig pubkeys"),
        ([f"outmultisig=1:2:1:{KEY}"], "multisig parameter mismatch. Required 2 of 1signatures."),
        ([f"outmultisig=1:1:1:{KEY}:W:S"], "Too many parameters"),
        ([f"outmultisig=1:1:16:{':'.join([KEY] * 16)}:S"], "redeemScript exceeds size limit: 547 > 520"),
        (["outscript=1"], "TX output missing separator"),
        (["outscript=1:0x" + "61" * 10001], "script exceeds size limit: 10001 > 10000"),
        # Hexadecimal without its 0x is read as the name of an opcode.
        ([f"outscript=1:76a914{KEY_HASH}88ac"], "script parse error: unknown opcode"),
        (["outdata=:00"], "TX output value not specified"),
        (["outdata=1:"], "invalid TX output data"),
        (["set=a:"], "Register input requires NAME:VALUE"),
        (["set=a:[1"], "Cannot parse JSON for key a"),
        (["load=a:/nonexistent"], "Cannot open file /nonexistent"),
        (["load=a:/"], "Error reading file /"),
        (["sign=all"], "unknown sighash flag/sign option"),
        (["sign"], "privatekeys register variable must be set."),
        (['set=privatekeys:["x"]', "sign"], "privatekey not valid"),
        ([NO_KEYS, "sign"], "prevtxs register variable must be set."),
        ([NO_KEYS, prevtxs({"vout": "0"}), "sign"], "prevtxs internal object typecheck fail"),
        ([NO_KEYS, prevtxs({"vout": -1}), "sign"], "vout cannot be negative"),
        ([NO_KEYS, prevtxs({"amount": -1}), "sign"], "Amount out of range"),
        ([NO_KEYS, prevtxs({}, {"scriptPubKey": "52"}), "sign"], "Previous output scriptPubKey mismatch:\n1\nvs:\n2"),
        (
            [f"in={TXID}:0", f'set=privatekeys:["{private_key(1)}"]', prevtxs({"scriptPubKey": f"0014{KEY_HASH}"}), "sign"],
            f"Missing amount for CTxOut with scriptPubKey=0014{KEY_HASH}",
        ),
    ],
    ids=lambda value: value[:30] if isinstance(value, str) else "",
)
def test_a_bad_command_prints_its_message_and_no_transaction(commands, message):
    result = run("quorvane-tx", "-regtest", "-create", *commands)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", f"error: {message}\n")
