"""Creating, decoding, signing, combining and looking up transactions without a wallet."""

import pytest
from harness.address import private_key, witness_address
from harness.block import fetch_block
from harness.keys import fund, public_key, script_of, sweep
from harness.rpc import rpc_error
from harness.script import ANYONE_CAN_SPEND, OP_CHECKSIG, OP_RETURN, OP_TRUE, p2wsh, push
from harness.transaction import COIN, Transaction, TxIn, TxOut, coins
from harness.wait import wait_until
from harness.wallet import DEFAULT_FEE

TXID = "ab" * 31 + "01"
INPUT = {"txid": TXID, "vout": 3}
ADDRESS = witness_address(ANYONE_CAN_SPEND)
MULTISIG_WRAPPINGS = ["sh({})", "wsh({})", "sh(wsh({}))"]


def test_created_transactions_are_what_was_asked_for(node):
    created = node.rpc.createrawtransaction([INPUT], [{"data": "0102"}, {ADDRESS: "1.5"}], 7, version=3)
    outputs = [TxOut(0, OP_RETURN + push(b"\1\2")), TxOut(3 * COIN // 2, ANYONE_CAN_SPEND)]
    expected = Transaction([TxIn(TXID, 3, sequence=0xFFFFFFFD)], outputs, version=3, lock_time=7)
    assert created == expected.hex()
    decoded = node.rpc.decoderawtransaction(created)
    assert list(decoded) == ["txid", "hash", "version", "size", "vsize", "weight", "locktime", "vin", "vout"]
    assert (decoded["txid"], decoded["weight"]) == (expected.txid, expected.weight)

    for given, lock_time, replaceable, sequence in [
        ({}, 0, False, 0xFFFFFFFF),
        ({}, 1, False, 0xFFFFFFFE),
        ({"sequence": 0xFFFFFFFE}, 0, None, 0xFFFFFFFE),
        ({"sequence": 5}, 0, False, 5),
    ]:
        created = node.rpc.createrawtransaction([INPUT | given], {ADDRESS: 1}, lock_time, replaceable)
        assert Transaction.from_hex(created).inputs[0].sequence == sequence

    # An empty list of inputs looks like the marker of the witness form.
    no_inputs = node.rpc.createrawtransaction([], {ADDRESS: 1}, 0, True)
    assert node.rpc.decoderawtransaction(no_inputs)["vout"][0]["value"] == 1
    with rpc_error(-22, "TX decode failed"):
        node.rpc.decoderawtransaction(no_inputs, True)


def test_bad_arguments_give_their_codes(node):
    create, sign = node.rpc.createrawtransaction, node.rpc.signrawtransactionwithkey
    tx, other = create([INPUT], {ADDRESS: 1}), create([INPUT], {ADDRESS: 2})
    prevout = INPUT | {"scriptPubKey": ANYONE_CAN_SPEND.hex()}
    for code, text, command, *arguments in [
        (-3, "not of expected type array", create, "x", {}),
        (-8, "txid must be of length 64", create, [{"txid": "00", "vout": 0}], {}),
        (-8, "missing vout key", create, [INPUT | {"vout": "3"}], {}),
        (-8, "vout cannot be negative", create, [INPUT | {"vout": -1}], {}),
        (-8, "sequence number is out of range", create, [INPUT | {"sequence": 1 << 32}], {}),
        (-8, "contradict replaceable", create, [INPUT | {"sequence": 0xFFFFFFFE}], {}, 0, True),
        (-8, "locktime out of range", create, [], {}, -1),
        (-8, "version out of range(1~3)", create, [], {}, 0, True, 4),
        (-8, "must be non-null", create, [], None),
        (-8, "exactly one key", create, [], [{}]),
        (-8, "duplicate key: data", create, [], [{"data": "00"}, {"data": "01"}]),
        (-8, "duplicated address", create, [], [{ADDRESS: 1}, {ADDRESS.upper(): 1}]),
        (-3, "Amount out of range", create, [], {"nobody": -1}),
        (-5, "Invalid Quorvane address: nobody", create, [], {"nobody": 1}),
        (-22, "TX decode failed", node.rpc.decoderawtransaction, tx + "00"),
        (-8, "argument must be hexadecimal", node.rpc.decodescript, "5"),
        (-22, "at least one input", sign, "zz", []),
        (-5, "Invalid private key", sign, tx, [private_key(1), "x"]),
        (-8, "'all' is not a valid sighash", sign, tx, [], None, "all"),
        (-3, "Missing scriptPubKey", sign, tx, [], [INPUT]),
        (-8, "Missing redeemScript/witnessScript", sign, tx, [], [prevout]),
        (-8, "does not match scriptPubKey", sign, tx, [], [prevout | {"witnessScript": "52"}]),
        (-8, "does not correspond", sign, tx, [], [prevout | {"witnessScript": "51", "redeemScript": "52"}]),
        (-3, "Missing amount for", sign, tx, [], [prevout | {"witnessScript": "51"}]),
        (-22, "scriptPubKey mismatch:\n1\nvs:\n2", sign, tx, [], [INPUT | {"scriptPubKey": s} for s in ("51", "52")]),
        (-22, "At least two", node.rpc.combinerawtransaction, [tx]),
        (-22, "for tx 2.", node.rpc.combinerawtransaction, [tx, other, "zz"]),
        (-8, "number 2 not compatible", node.rpc.combinerawtransaction, [tx, other]),
        (-25, "Input not found or already spent", node.rpc.combinerawtransaction, [tx, tx]),
        (-8, "parameter 1 must be of length 64", node.rpc.getrawtransaction, "00"),
        (-3, "not of expected type number", node.rpc.getrawtransaction, TXID, "1"),
        (-5, "Block hash not found", node.rpc.getrawtransaction, TXID, 0, TXID),
        (-5, "genesis block coinbase", node.rpc.getrawtransaction, fetch_block(node).merkle_root),
    ]:
        with rpc_error(code, text):
            command(*arguments)
    assert [error["error"] for error in sign(tx, [])["errors"]] == ["Input not found or already spent"]


def test_decodescript_offers_only_wrappings_that_can_be_spent(node):
    key = public_key(node, 1)
    uncompressed = b"\4" + bytes(range(64))
    key_hash_program = script_of(node, f"wpkh({key})")
    multisig = OP_TRUE + push(bytes.fromhex(key)) + OP_TRUE + b"\xae"
    for script, has_p2sh, program in [
        (b"", True, p2wsh(b"")),
        (push(bytes.fromhex(key)) + OP_CHECKSIG, True, key_hash_program),
        (script_of(node, f"pkh({key})"), True, key_hash_program),
        (multisig, True, p2wsh(multisig)),
        (push(uncompressed) + OP_CHECKSIG, True, None),
        (OP_TRUE + push(uncompressed) + OP_TRUE + b"\xae", True, None),
        (key_hash_program, True, None),
        (script_of(node, f"sh(pk({key}))"), False, None),
        (script_of(node, f"tr({key})"), False, None),
        (OP_RETURN, False, None),
        (b"\xba", False, None),
        (b"\x50", False, None),
        (b"\x4c", False, None),
    ]:
        decoded = node.rpc.decodescript(script.hex())
        assert ("p2sh" in decoded, decoded.get("segwit", {}).get("hex")) == (has_p2sh, program and program.hex())
    assert node.rpc.decodescript(multisig.hex())["segwit"]["desc"].startswith(f"wsh(multi(1,{key}))")


def test_two_of_three_is_signed_twice_combined_and_accepted(node, wallet):
    keys = [public_key(node, secret) for secret in (1, 2, 3)]
    script = node.rpc.createmultisig(2, keys)["redeemScript"]
    descriptors = [wrapping.format(f"multi(2,{','.join(keys)})") for wrapping in MULTISIG_WRAPPINGS]
    inputs = fund(wallet, *descriptors)
    prevouts = [
        given | {"scriptPubKey": script_of(node, descriptor).hex(), "redeemScript": script, "amount": "0.1"}
        for given, descriptor in zip(inputs, descriptors)
    ]
    unsigned = node.rpc.createrawtransaction(inputs, sweep(inputs))
    halves = [node.rpc.signrawtransactionwithkey(unsigned, [private_key(secret)], prevouts) for secret in (3, 1)]
    for half in halves:
        assert not half["complete"] and [error["vout"] for error in half["errors"]] == [1, 2, 3]

    combined = node.rpc.combinerawtransaction([unsigned] + [half["hex"] for half in halves])
    in_turn = node.rpc.signrawtransactionwithkey(halves[0]["hex"], [private_key(1)], prevouts)
    assert in_turn == {"hex": combined, "complete": True}
    assert node.rpc.sendrawtransaction(combined) in node.rpc.getrawmempool()


def test_a_taproot_signature_survives_further_signing_and_combining(node, wallet):
    inputs = fund(wallet, f"rawtr({public_key(node, 1)})", f"wpkh({public_key(node, 2)})")
    unsigned = node.rpc.createrawtransaction(inputs, sweep(inputs))
    taproot, other = (node.rpc.signrawtransactionwithkey(unsigned, [private_key(s)])["hex"] for s in (1, 2))

    in_turn = node.rpc.signrawtransactionwithkey(taproot, [private_key(2)])
    assert in_turn["complete"]
    assert node.rpc.combinerawtransaction([other, taproot]) == in_turn["hex"]
    node.rpc.sendrawtransaction(in_turn["hex"])


def test_lookup_in_the_pool_by_block_and_by_index(node, wallet):
    lookup = node.rpc.getrawtransaction
    tx = wallet.send()
    assert lookup(tx.txid) == lookup(tx.txid, False) == lookup(tx.txid, -1) == tx.hex()
    pooled = lookup(tx.txid, verbose=True)
    assert pooled["vsize_adjusted"] == tx.vsize and "blockhash" not in pooled and lookup(tx.txid, 2) == pooled

    block, later = node.mine(2)
    with rpc_error(-5, "Use -txindex or provide a block hash"):
        lookup(tx.txid)
    with rpc_error(-5, "No such transaction found in the provided block. Use gettransaction"):
        lookup(tx.txid, 0, later)
    full = lookup(tx.txid, 2, block)
    assert (full.pop("in_active_chain"), full["confirmations"], full["fee"]) == (True, 2, coins(DEFAULT_FEE))
    assert full["vin"][0]["prevout"]["value"] == coins(tx.outputs[0].value + DEFAULT_FEE)
    assert full["time"] == full["blocktime"] == fetch_block(node, block).time
    assert "fee" not in lookup(tx.txid, 1, block)
    assert "fee" not in lookup(fetch_block(node, block).transactions[0].txid, 2, block)

    node.restart("-txindex")
    wait_until(lambda: node.rpc.getindexinfo()["txindex"]["synced"])
    assert node.rpc.getrawtransaction(tx.txid, 2) == full
    with rpc_error(-5, "No such mempool or blockchain transaction"):
        node.rpc.getrawtransaction(TXID)


def test_a_block_that_was_never_connected_shows_no_fee(node, wallet):
    tx = wallet.create()
    stale, unseen = (fetch_block(node).child([tx], tag=tag) for tag in (b"a", b"b"))
    node.mine()
    node.rpc.submitblock(stale.hex())
    found = node.rpc.getrawtransaction(tx.txid, 2, stale.hash)
    assert (found["in_active_chain"], found["confirmations"]) == (False, 0)
    assert not {"fee", "time"} & set(found)

    node.rpc.submitheader(unseen.header().hex())
    with rpc_error(-1, "Block not available"):
        node.rpc.getrawtransaction(tx.txid, 0, unseen.hash)
