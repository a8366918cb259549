"""The way of a partially signed transaction through the commands that need no wallet."""

import hashlib
import struct

import pytest
from harness.address import base58check, private_key, witness_address
from harness.keys import FEE, fund, public_key, sweep
from harness.psbt import Psbt
from harness.rpc import rpc_error
from harness.script import ANYONE_CAN_SPEND, OP_RETURN, OP_TRUE, push
from harness.transaction import COIN, Transaction, TxIn, TxOut, coins
from harness.wait import wait_until
from harness.wire import hash_bytes, sha256, sha256d, sized, vector

TXID = "ab" * 31 + "01"
INPUT = {"txid": TXID, "vout": 3}
OUTPUT = {witness_address(ANYONE_CAN_SPEND): 1}
MAX_MONEY = 15_100_000 * COIN

# Keys 0 and 2 sign. The last input has its script path only, because nobody signs with key 1.
SPENDING_POLICIES = [
    "wsh(multi(2,{0},{1},{2}))",
    "sh(wpkh({0}))",
    "pkh({2})",
    "tr({0})",
    "tr({1},multi_a(2,{0},{2}))",
]


def u32(number):
    return struct.pack("<I", number)


def ripemd160(data):
    return hashlib.new("ripemd160", data).digest()


def descriptors(node, policies=SPENDING_POLICIES, signer=None):
    keys = [private_key(i + 1) if i == signer else public_key(node, i + 1) for i in range(3)]
    return [policy.format(*keys) for policy in policies]


def utxo_kinds(node, psbt):
    return [{key for key in given if key.endswith("_utxo")} for given in node.rpc.decodepsbt(psbt)["inputs"]]


@pytest.mark.parametrize("version", [0, 2])
def test_two_signers_bring_every_kind_of_input_into_the_pool(node, wallet, version):
    rpc = node.rpc
    inputs = fund(wallet, *descriptors(node))
    created = rpc.createpsbt(inputs, sweep(inputs), psbt_version=version)
    assert created == rpc.converttopsbt(rpc.createrawtransaction(inputs, sweep(inputs)), psbt_version=version)
    unknown = {"has_utxo": False, "is_final": False, "next": "updater"}
    assert rpc.analyzepsbt(created) == {"inputs": [unknown] * len(inputs), "next": "updater"}

    bare = rpc.analyzepsbt(rpc.utxoupdatepsbt(created))
    missing = [list(given["missing"]) for given in bare["inputs"][:3]]
    assert missing == [["witnessscript"], ["redeemscript"], ["pubkeys"]]
    assert bare["fee"] == coins(FEE) and "estimated_vsize" not in bare

    updated = rpc.utxoupdatepsbt(created, descriptors(node, signer=0))
    assert not any("sig" in key for given in rpc.decodepsbt(updated)["inputs"] for key in given)
    before = rpc.analyzepsbt(updated)
    assert [given["next"] for given in before["inputs"][:3]] == ["signer"] * 3
    assert len(before["inputs"][0]["missing"]["signatures"]) == 3

    halves = [rpc.descriptorprocesspsbt(updated, descriptors(node, signer=i), finalize=False) for i in (0, 2)]
    assert [list(half) for half in halves] == [["psbt", "complete"]] * 2
    assert not rpc.finalizepsbt(halves[0]["psbt"])["complete"]
    combined = rpc.combinepsbt([half["psbt"] for half in halves])
    final = rpc.finalizepsbt(combined, False)["psbt"]
    tx = Transaction.from_hex(rpc.finalizepsbt(combined)["hex"])

    for psbt, role in [(combined, "finalizer"), (final, "extractor")]:
        analysis = rpc.analyzepsbt(psbt)
        assert (analysis["next"], analysis["estimated_vsize"]) == (role, tx.vsize)
        assert analysis["estimated_feerate"] == coins(FEE * 1000 // tx.vsize)
    assert rpc.descriptorprocesspsbt(final, []) == {"psbt": final, "complete": True, "hex": tx.hex()}
    assert rpc.decodepsbt(final)["psbt_version"] == version

    with rpc_error(-22, "Inputs must not have scriptSigs and scriptWitnesses"):
        rpc.converttopsbt(tx.hex())
    assert rpc.converttopsbt(tx.hex(), True, True, version) == created
    assert rpc.sendrawtransaction(tx.hex()) == tx.txid


def test_joined_transactions_lose_their_signatures_and_are_signed_anew(node, wallet):
    rpc = node.rpc
    keys = descriptors(node, ["wpkh({0})", "tr({0})"], signer=0)
    first, second = ([given] for given in fund(wallet, *keys))
    signed = rpc.descriptorprocesspsbt(rpc.createpsbt(first, sweep(first), 50, version=1, psbt_version=0), keys)
    assert signed["complete"]
    joined = rpc.joinpsbts([signed["psbt"], rpc.createpsbt(second, sweep(second), 20, psbt_version=0)])
    decoded = rpc.decodepsbt(joined)
    assert (decoded["tx"]["version"], decoded["tx"]["locktime"], len(decoded["outputs"])) == (2, 20, 2)
    assert not any("final_scriptwitness" in given for given in decoded["inputs"])

    estimate = rpc.analyzepsbt(rpc.utxoupdatepsbt(joined, keys))["estimated_vsize"]
    tx = Transaction.from_hex(rpc.descriptorprocesspsbt(joined, keys)["hex"])
    assert 0 <= estimate - tx.vsize <= 1
    assert rpc.sendrawtransaction(tx.hex()) == tx.txid

    parts = [rpc.createpsbt([{"txid": TXID, "vout": i}], OUTPUT, psbt_version=0) for i in range(12)]
    assert rpc.joinpsbts(parts) != rpc.joinpsbts(parts)


@pytest.mark.parametrize("policy", ["tr({0})", "tr({1},pk({0}))"])
def test_an_unfinalised_taproot_signature_does_not_outlive_joining(node, wallet, policy):
    keys = descriptors(node, [policy], signer=0)
    parts = [node.rpc.createpsbt([given], sweep([given]), psbt_version=0) for given in fund(wallet, *keys * 2)]
    signed = [node.rpc.descriptorprocesspsbt(part, keys, finalize=False)["psbt"] for part in parts]
    assert node.rpc.sendrawtransaction(node.rpc.descriptorprocesspsbt(node.rpc.joinpsbts(signed), keys)["hex"])


def test_spent_outputs_come_from_the_pool_the_coins_or_the_index(node, wallet):
    public = descriptors(node, ["wpkh({0})", "sh(wpkh({0}))", "pkh({0})", "tr({0})"])
    inputs = fund(wallet, *public)
    psbt = node.rpc.createpsbt([*inputs[:3], inputs[0] | {"vout": 99}], OUTPUT)
    whole, output = {"non_witness_utxo"}, {"witness_utxo"}
    # A transaction that lacks the spent output is not attached, for the result could not be read.
    assert utxo_kinds(node, node.rpc.utxoupdatepsbt(psbt)) == [whole | output, whole, whole, set()]
    assert utxo_kinds(node, node.rpc.utxoupdatepsbt(node.rpc.createpsbt(inputs[3:], OUTPUT))) == [output]

    node.mine()
    assert utxo_kinds(node, node.rpc.utxoupdatepsbt(psbt)) == [output, set(), set(), set()]
    assert utxo_kinds(node, node.rpc.utxoupdatepsbt(psbt, public)) == [output, output, set(), set()]

    node.restart("-txindex")
    wait_until(lambda: node.rpc.getindexinfo()["txindex"]["synced"])
    assert utxo_kinds(node, node.rpc.utxoupdatepsbt(psbt)) == [whole | output, whole, whole, set()]


def test_signing_options(node, wallet):
    keys = descriptors(node, ["wpkh({0})"], signer=0)
    (address,) = node.rpc.deriveaddresses(node.rpc.getdescriptorinfo(keys[0])["descriptor"])
    psbt = node.rpc.createpsbt(fund(wallet, *keys), {address: "0.09"})
    for origins in (False, True):
        signed = node.rpc.descriptorprocesspsbt(psbt, keys, "NONE", origins, False)["psbt"]
        decoded = node.rpc.decodepsbt(signed)
        (given,), (output,) = decoded["inputs"], decoded["outputs"]
        assert ("zqp32_derivs" in given, "zqp32_derivs" in output) == (origins, origins)
        assert given["sighash"] == "NONE" and given["partial_signatures"][public_key(node, 1)].endswith("02")
    with rpc_error(-22, "Specified sighash value does not match value stored in PSBT"):
        node.rpc.descriptorprocesspsbt(signed, keys, "ALL")


@pytest.mark.parametrize("policy, sighash", [("wpkh({0})", "NONE"), ("tr({0})", "ALL"), ("tr({0})", "SINGLE")])
def test_signatures_of_another_type_than_the_default_await_the_finalizer(node, wallet, policy, sighash):
    keys = descriptors(node, [policy], signer=0)
    inputs = fund(wallet, *keys)
    signed = node.rpc.descriptorprocesspsbt(node.rpc.createpsbt(inputs, sweep(inputs)), keys, sighash, True, False)
    analysis = node.rpc.analyzepsbt(signed["psbt"])
    assert (analysis["next"], analysis["inputs"][0]["next"]) == ("finalizer", "finalizer")
    tx = Transaction.from_hex(node.rpc.finalizepsbt(signed["psbt"])["hex"])
    assert analysis["estimated_vsize"] == tx.vsize
    assert node.rpc.sendrawtransaction(tx.hex()) == tx.txid


def test_final_scripts_that_fail_are_not_reported_complete(node, wallet):
    keys = descriptors(node, ["wpkh({0})"], signer=0)
    inputs = fund(wallet, *keys)
    forged = Psbt.from_base64(node.rpc.utxoupdatepsbt(node.rpc.createpsbt(inputs, sweep(inputs))))
    forged.inputs[0][b"\x08"] = vector([b"", bytes.fromhex(public_key(node, 1))], sized)
    for result in (node.rpc.finalizepsbt(forged.base64()), node.rpc.descriptorprocesspsbt(forged.base64(), keys)):
        assert not result["complete"] and "hex" not in result


def test_analysis_names_what_can_never_be_valid(node):
    def with_records(*records, paid=COIN):
        psbt = Psbt.from_base64(node.rpc.createpsbt([INPUT | {"vout": i} for i in range(len(records))], OUTPUT))
        for given, extra in zip(psbt.inputs, records):
            given.update(extra)
        psbt.outputs[0][b"\x03"] = struct.pack("<q", paid)
        return psbt.base64()

    def spends(value, script=ANYONE_CAN_SPEND):
        return {b"\x01": bytes(TxOut(value, script))}

    two_lock_kinds = with_records({b"\x11": u32(500_000_000)}, {b"\x12": u32(5)})
    for psbt, error in [
        (two_lock_kinds, "PSBT cannot be made into a valid transaction"),
        (with_records(spends(MAX_MONEY), spends(1)), "PSBT is not valid. Input 1 has invalid value"),
        (with_records(spends(1, OP_RETURN)), "PSBT is not valid. Input 0 spends unspendable output"),
        (with_records(spends(1), paid=-1), "PSBT is not valid. Output amount invalid"),
    ]:
        assert node.rpc.analyzepsbt(psbt) == {"next": "creator", "error": error}
        assert ("fee" in node.rpc.decodepsbt(psbt)) == ("unspendable" in error)
    with rpc_error(-25, "The transaction cannot be valid"):
        node.rpc.utxoupdatepsbt(two_lock_kinds)
    assert node.rpc.analyzepsbt(with_records())["fee"] == node.rpc.decodepsbt(with_records())["fee"] == -1


def test_bad_arguments_give_their_codes(node):
    rpc = node.rpc
    v0, v2 = (rpc.createpsbt([INPUT], OUTPUT, psbt_version=version) for version in (0, 2))
    for command in (rpc.decodepsbt, rpc.finalizepsbt, rpc.analyzepsbt, rpc.utxoupdatepsbt):
        with rpc_error(-22, "TX decode failed invalid base64"):
            command("*")
        with rpc_error(-3):
            command(1)
    for code, text, command, *arguments in [
        (-8, "can only be 2 or 0", rpc.createpsbt, [], {}, 0, True, 2, 1),
        (-22, "TX decode failed", rpc.converttopsbt, "zz", False, None, 5),
        (-8, "cannot be empty", rpc.combinepsbt, []),
        (-8, "PSBTs not compatible", rpc.combinepsbt, [v0, v2]),
        (-22, "invalid base64", rpc.combinepsbt, [v0, v2, "*"]),
        (-8, "At least two", rpc.joinpsbts, ["*"]),
        (-8, "only operates on version 0", rpc.joinpsbts, [v2, "*"]),
        (-8, f"Input {TXID}:3 exists in multiple PSBTs", rpc.joinpsbts, [v0, v0]),
        (-8, "either a string or an object", rpc.descriptorprocesspsbt, "*", [1], "all"),
        (-8, "not a valid sighash", rpc.descriptorprocesspsbt, "*", [], "all"),
    ]:
        with rpc_error(code, text):
            command(*arguments)


def test_decodepsbt_shows_every_record(node):
    key, other = (bytes.fromhex(public_key(node, secret)) for secret in (1, 2))
    x_only, leaf, root = key[1:], bytes(range(32)), bytes(range(1, 33))
    ecdsa, schnorr, nonce = bytes.fromhex("300602010102010181"), bytes(range(64)), key + other
    control = b"\xc0" + x_only
    xpub = bytes.fromhex("043587cf") + bytes(9) + root + key
    previous = Transaction([TxIn(TXID, 0)], [TxOut(0, OP_RETURN), TxOut(3 * COIN, ANYONE_CAN_SPEND)])

    origin = b"\1\2\3\4" + u32(84 | 1 << 31) + u32(5)
    shown_origin = {"master_fingerprint": "01020304", "path": "m/84h/5"}
    foreign = {b"\xfc\2id\7x": b"\1", b"\xf0k": b"\2"}
    shown_foreign = {
        "proprietary": [{"identifier": "6964", "subtype": 7, "key": "fc0269640778", "value": "01"}],
        "unknown": {"f06b": "02"},
    }
    shown_scripts = {
        "redeem_script": {"asm": "1", "hex": "51", "type": "nonstandard"},
        "witness_script": {"asm": "2", "hex": "52", "type": "nonstandard"},
        "zqp32_derivs": [{"pubkey": key.hex(), **shown_origin}],
    }
    shown_taproot_paths = [{"pubkey": x_only.hex(), **shown_origin, "leaf_hashes": [leaf.hex()]}]
    shown_participants = [{"aggregate_pubkey": key.hex(), "participant_pubkeys": [other.hex(), key.hex()]}]
    shown_session = {"participant_pubkey": other.hex(), "aggregate_pubkey": key.hex()}
    shown_output_script = node.rpc.decoderawtransaction(previous.hex())["vout"][1]["scriptPubKey"]
    hashes = {"ripemd160": ripemd160(b"a"), "sha256": sha256(b"a")}
    hashes |= {"hash160": ripemd160(sha256(b"a")), "hash256": sha256d(b"a")}

    everything = {
        b"\x00": bytes(previous),
        b"\x01": bytes(TxOut(9 * COIN, ANYONE_CAN_SPEND)),
        b"\x02" + key: ecdsa,
        b"\x03": u32(0x81),
        b"\x04": b"\x51",
        b"\x05": b"\x52",
        b"\x06" + key: origin,
        b"\x07": push(ecdsa),
        b"\x08": vector([b"", OP_TRUE], sized),
        **{bytes([0x0A + i]) + digest: b"a" for i, digest in enumerate(hashes.values())},
        b"\x0e": hash_bytes(previous.txid),
        b"\x0f": u32(1),
        b"\x10": u32(0xFFFFFFFE),
        b"\x11": u32(500_000_001),
        b"\x12": u32(12),
        b"\x13": schnorr,
        b"\x14" + x_only + leaf: schnorr + b"\1",
        b"\x15" + control + leaf: b"\x51\xc0",
        b"\x15" + control: b"\x51\xc0",
        b"\x16" + x_only: b"\1" + leaf + origin,
        b"\x17": x_only,
        b"\x18": root,
        b"\x1a" + key: other + key,
        b"\x1b" + other + key: nonce,
        b"\x1c" + other + key + leaf: root,
        **foreign,
    }
    shown_input = {
        "witness_utxo": {"amount": 9, "scriptPubKey": shown_output_script},
        "non_witness_utxo": node.rpc.decoderawtransaction(previous.hex()),
        "partial_signatures": {key.hex(): ecdsa.hex()},
        "sighash": "ALL|ANYONECANPAY",
        **shown_scripts,
        "final_scriptSig": {"asm": ecdsa[:-1].hex() + "[ALL|ANYONECANPAY]", "hex": push(ecdsa).hex()},
        "final_scriptwitness": ["", "51"],
        **{f"{name}_preimages": {digest.hex(): "61"} for name, digest in hashes.items()},
        "previous_txid": previous.txid,
        "previous_vout": 1,
        "sequence": 0xFFFFFFFE,
        "time_locktime": 500_000_001,
        "height_locktime": 12,
        "taproot_key_path_sig": schnorr.hex(),
        "taproot_script_path_sigs": [{"pubkey": x_only.hex(), "leaf_hash": leaf.hex(), "sig": schnorr.hex() + "01"}],
        "taproot_scripts": [
            {"script": "51", "leaf_ver": 0xC0, "control_blocks": [control.hex(), (control + leaf).hex()]}
        ],
        "taproot_zqp32_derivs": shown_taproot_paths,
        "taproot_internal_key": x_only.hex(),
        "taproot_merkle_root": root.hex(),
        "musig2_participant_pubkeys": shown_participants,
        "musig2_pubnonces": [{**shown_session, "pubnonce": nonce.hex()}],
        "musig2_partial_sigs": [{**shown_session, "leaf_hash": leaf.hex(), "partial_sig": root.hex()}],
        **shown_foreign,
    }
    output = {
        b"\x00": b"\x51",
        b"\x01": b"\x52",
        b"\x02" + key: origin,
        b"\x03": struct.pack("<q", COIN),
        b"\x04": ANYONE_CAN_SPEND,
        b"\x05": x_only,
        b"\x06": b"\1\xc0\1\x52" + b"\1\xc0\1\x51",
        b"\x07" + x_only: b"\1" + leaf + origin,
        b"\x08" + key: other + key,
        **foreign,
    }
    shown_output = {
        **shown_scripts,
        "amount": 1,
        "script": shown_output_script,
        "taproot_internal_key": x_only.hex(),
        "taproot_tree": [{"depth": 1, "leaf_ver": 0xC0, "script": script} for script in ("52", "51")],
        "taproot_zqp32_derivs": shown_taproot_paths,
        "musig2_participant_pubkeys": shown_participants,
        **shown_foreign,
    }
    records = {b"\x01" + xpub: origin, b"\x02": u32(0xFFFFFFFF), b"\x03": u32(9), b"\x04": b"\1", b"\x05": b"\1"}
    records |= {b"\x06": b"\5", b"\xfb": u32(2), **foreign}
    expected = {
        "global_xpubs": [{"xpub": base58check(xpub), **shown_origin}],
        "tx_version": 0xFFFFFFFF,
        "fallback_locktime": 9,
        "input_count": 1,
        "output_count": 1,
        "inputs_modifiable": True,
        "outputs_modifiable": False,
        "has_sighash_single": True,
        "psbt_version": 2,
        **shown_foreign,
        "inputs": [shown_input],
        "outputs": [shown_output],
        # The whole previous transaction counts, not the lone output that contradicts it.
        "fee": 2,
    }
    text = Psbt(records, [everything], [output]).base64()
    decoded = node.rpc.decodepsbt(text)
    assert decoded == expected
    assert list(decoded) == list(expected)
    assert (list(decoded["inputs"][0]), list(decoded["outputs"][0])) == (list(shown_input), list(shown_output))
    assert node.rpc.decodepsbt(node.rpc.combinepsbt([text]))["global_xpubs"] == expected["global_xpubs"]

    unsigned = node.rpc.createrawtransaction([INPUT], OUTPUT)
    assert node.rpc.decodepsbt(node.rpc.converttopsbt(unsigned, psbt_version=0)) == {
        "tx": node.rpc.decoderawtransaction(unsigned),
        "global_xpubs": [],
        "psbt_version": 0,
        "proprietary": [],
        "unknown": {},
        "inputs": [{}],
        "outputs": [{}],
    }
