"""The commands that control the node, and those that work on addresses, descriptors, messages and proofs."""

import base64
import json
import struct
import sys

from harness.address import base58check, private_key, witness_address
from harness.block import fetch_block, submit_blocks
from harness.rpc import rpc_error
from harness.script import p2wsh, push
from harness.wait import wait_until
from harness.wallet import Wallet, coins_of, spend
from harness.wire import hash_bytes, merkle_root, sized, vector

# The curve's generator, which is the public key of the secret 1, and the hashes of its two encodings.
KEY = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
FULL_KEY = "04" + KEY[2:] + "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"
KEY_HASH = bytes.fromhex("751e76e8199196d454941c45d1b3a323f1433bd6")
FULL_KEY_HASH = bytes.fromhex("91b24bf9f5288532960ac687abb035127b1d28a5")
LEGACY_ADDRESS = base58check(b"\x6f" + KEY_HASH)
WITNESS_ADDRESS = witness_address(b"\0" + push(KEY_HASH))
# An extended private key with the secret 1 and a chain code of sevens.
ROOT = base58check(bytes.fromhex("04358394") + bytes(9) + b"\x07" * 32 + (1).to_bytes(33, "big"))


def with_checksum(node, descriptor):
    return f"{descriptor}#{node.rpc.getdescriptorinfo(descriptor)['checksum']}"


def test_echo(node):
    values = [1, "two", {"three": [3]}, None]
    assert node.rpc.echo(*values) == node.rpc.echojson(*values) == values
    assert node.rpc.echo(arg1="trigger_internal_bug") == [None, "trigger_internal_bug"]
    assert node.rpc.echoipc("") == ""
    with rpc_error(-1, "Internal bug detected"):
        node.rpc.echo(arg9="trigger_internal_bug")


def test_clocks_move_on_regtest_only(node, cluster):
    node.rpc.setmocktime(2**32 - 1)
    node.rpc.setmocktime(2_000_000_000)
    assert node.rpc.getblockheader(node.mine()[0])["time"] == 2_000_000_000
    for time in (-1, 2**32):
        with rpc_error(-8, f"Mocktime must be in the range [0, 4294967295], not {time}."):
            node.rpc.setmocktime(time)

    # The addresses of peers are saved every quarter of an hour.
    with node.expect_log("peers.dat"):
        node.rpc.mockscheduler(900)
    for delta in (0, 3601):
        with rpc_error(-1, "delta_time must be between 1 and 3600 seconds"):
            node.rpc.mockscheduler(delta)

    main = cluster.start_node(chain="main")
    for command in ("setmocktime", "mockscheduler"):
        with rpc_error(-1, f"{command} is for regression testing (-regtest mode) only"):
            getattr(main.rpc, command)(-1)


def test_examples_in_the_help_are_valid_on_the_main_network(cluster):
    rpc = cluster.start_node(chain="main").rpc

    def example(command):
        return json.loads(rpc.help(command).rpartition('"params": ')[2].rpartition("}'")[0])

    assert rpc.validateaddress(*example("validateaddress"))["isvalid"]
    assert rpc.verifymessage(example("verifymessage")[0], "", "") is False
    assert rpc.getdescriptorinfo(*example("getdescriptorinfo"))["issolvable"]
    assert len(rpc.deriveaddresses(example("deriveaddresses")[0], [0, 2])) == 3
    assert rpc.createmultisig(*example("createmultisig"))["descriptor"].startswith("sh(multi(2,")


def test_logging_categories_change_at_run_time(node):
    def enabled(*arguments):
        return {name for name, on in node.rpc.logging(*arguments).items() if on}

    names = list(node.rpc.logging())
    assert names == sorted(names) and ", ".join(names) in node.rpc.help("logging")
    assert enabled(["all"]) == set(names)
    assert enabled(None, ["1"]) == set()
    assert enabled(["rpc", "tor"], ["tor"]) == {"rpc"}
    with node.expect_log("method=uptime"):
        node.rpc.uptime()
    with rpc_error(-8, "unknown logging category Tor"):
        node.rpc.logging(["net", "Tor", "http"], ["rpc"])
    assert enabled() == {"net", "rpc"}


def test_memory_and_index_reports(node):
    locked = node.rpc.getmemoryinfo()["locked"]
    assert locked["used"] + locked["free"] == locked["total"]
    for mode, message in (("mallocinfo", "mallocinfo mode not available"), ("Stats", "unknown mode Stats")):
        with rpc_error(-8, message):
            node.rpc.getmemoryinfo(mode)

    node.mine(3)
    assert node.rpc.getindexinfo() == {}
    node.restart("-blockfilterindex", "-txospenderindex", "-coinstatsindex", "-txindex")
    done = {"synced": True, "best_block_height": 3}
    names = ["txindex", "coinstatsindex", "txospenderindex", "basic block filter index"]
    wait_until(lambda: list(node.rpc.getindexinfo("").items()) == [(name, done) for name in names], "the indexes")
    assert node.rpc.getindexinfo("txindex") == {"txindex": done}
    assert node.rpc.getindexinfo("other") == {}


def test_external_signers_are_listed(node, tmp_path):
    with rpc_error(-1, "Error: restart quorvaned with -signer=<cmd>"):
        node.rpc.enumeratesigners()

    answer, program = tmp_path / "answer", tmp_path / "signer.py"
    program.write_text(f"import sys\nassert sys.argv[1:] == ['enumerate']\nprint(open({str(answer)!r}).read())\n")
    node.restart(f"-signer={sys.executable} {program}")

    first, second = {"fingerprint": "00000001", "model": "first"}, {"fingerprint": "00000002"}
    answer.write_text(json.dumps([first, {**first, "model": "again"}, second]))
    assert node.rpc.enumeratesigners() == {
        "signers": [{"fingerprint": "00000001", "name": "first"}, {"fingerprint": "00000002", "name": ""}]
    }
    answer.write_text("{}")
    with rpc_error(-1, "expected array of signers"):
        node.rpc.enumeratesigners()


def test_addresses_are_validated(node):
    assert node.rpc.validateaddress(LEGACY_ADDRESS) == {
        "isvalid": True,
        "address": LEGACY_ADDRESS,
        "scriptPubKey": f"76a914{KEY_HASH.hex()}88ac",
        "isscript": False,
        "iswitness": False,
    }
    result = node.rpc.validateaddress(WITNESS_ADDRESS.upper())
    assert result["address"] == WITNESS_ADDRESS
    assert (result["witness_version"], result["witness_program"]) == (0, KEY_HASH.hex())

    typo = WITNESS_ADDRESS[:10] + ("q" if WITNESS_ADDRESS[10] != "q" else "p") + WITNESS_ADDRESS[11:]
    for text, locations in ((typo, [10]), ("", []), (base58check(b"\x44" + KEY_HASH), [])):
        result = node.rpc.validateaddress(text)
        assert result.pop("error") and result == {"isvalid": False, "error_locations": locations}


def test_multisig_addresses(node):
    script = b"\x52" + push(bytes.fromhex(KEY)) * 3 + b"\x53\xae"
    multi = f"multi(2,{KEY},{KEY},{KEY})"
    for kind, text in (("legacy", f"sh({multi})"), ("p2sh-segwit", f"sh(wsh({multi}))"), ("bech32", f"wsh({multi})")):
        descriptor = with_checksum(node, text)
        (address,) = node.rpc.deriveaddresses(descriptor)
        expected = {"address": address, "redeemScript": script.hex(), "descriptor": descriptor}
        assert node.rpc.createmultisig(2, [KEY] * 3, kind) == expected
    assert address == witness_address(p2wsh(script))

    legacy, downgraded = node.rpc.createmultisig(1, [FULL_KEY]), node.rpc.createmultisig(1, [FULL_KEY], "bech32")
    assert "Unable to make chosen address type" in downgraded.pop("warnings")[0] and downgraded == legacy

    for code, message, *arguments in (
        (-8, "at least one key", 0, [KEY]),
        (-8, "got 1 keys, but need at least 2", 2, [KEY]),
        (-8, "address creation > 20", 1, [KEY] * 21, "bech32"),
        (-8, "redeemScript exceeds size limit: 547 > 520", 1, [KEY] * 16),
        (-5, "must be cryptographically valid", 1, ["05" + KEY[2:]], "Legacy"),
        (-5, "Unknown address type 'Legacy'", 1, [KEY], "Legacy"),
        (-5, "cannot create bech32m", 1, [KEY], "bech32m"),
    ):
        with rpc_error(code, message):
            node.rpc.createmultisig(*arguments)


def test_descriptors_are_analysed_and_derived(node):
    def derive(descriptor, *positions):
        return node.rpc.deriveaddresses(with_checksum(node, descriptor), *positions)

    secret = node.rpc.getdescriptorinfo(f"wpkh({private_key(1)})")
    assert secret["descriptor"] == with_checksum(node, f"wpkh({KEY})")
    assert (secret["hasprivatekeys"], secret["issolvable"], secret["isrange"]) == (True, True, False)
    assert not secret["descriptor"].endswith(secret["checksum"]) and "multipath_expansion" not in secret
    assert derive(f"wpkh({private_key(1)})") == [WITNESS_ADDRESS]
    assert derive(f"combo({KEY})")[:2] == [LEGACY_ADDRESS, WITNESS_ADDRESS]

    multipath = f"wpkh({ROOT}/<0;1>/*)"
    branches = [[derive(f"wpkh({ROOT}/{branch}/{position})")[0] for position in range(3)] for branch in range(2)]
    assert derive(multipath, 2) == branches
    public = node.rpc.getdescriptorinfo(multipath)["multipath_expansion"]
    assert [node.rpc.deriveaddresses(text, [1, 2]) for text in public] == [branch[1:] for branch in branches]

    hardened = f"wpkh({ROOT}/*h)"
    assert derive(hardened, [2**31 - 1, 2**31 - 1]) == derive(f"wpkh({ROOT}/{2**31 - 1}h)")
    for code, message, *arguments in (
        (-5, "Missing checksum", f"wpkh({KEY})"),
        (-5, "Cannot derive script without private keys", node.rpc.getdescriptorinfo(hardened)["descriptor"], 0),
        (-5, "does not have a corresponding address", with_checksum(node, f"pk({KEY})")),
        (-8, "Range should not be specified", secret["descriptor"], 0),
        (-8, "Range must be specified for a ranged descriptor", public[0]),
        (-8, "Range is too large", "nonsense", [0, 1_000_000]),
    ):
        with rpc_error(code, message):
            node.rpc.deriveaddresses(*arguments)


def test_signed_messages(node):
    full_address = base58check(b"\x6f" + FULL_KEY_HASH)
    for key, address, other, headers in (
        (private_key(1), LEGACY_ADDRESS, full_address, range(31, 35)),
        (base58check(b"\xef" + (1).to_bytes(32, "big")), full_address, LEGACY_ADDRESS, range(27, 31)),
    ):
        for message in ("", "two\nlines"):
            signature = node.rpc.signmessagewithprivkey(key, message)
            assert base64.b64decode(signature)[0] in headers
            assert node.rpc.verifymessage(address, signature, message) is True
            assert node.rpc.verifymessage(other, signature, message) is False
            assert node.rpc.verifymessage(address, signature, message + " ") is False
    assert node.rpc.verifymessage(LEGACY_ADDRESS, "AAAA", "") is False

    for code, message, address in (
        (-5, "Invalid address", "nonsense"),
        (-3, "Address does not refer to key", WITNESS_ADDRESS),
        (-3, "Malformed base64 encoding", LEGACY_ADDRESS),
    ):
        with rpc_error(code, message):
            node.rpc.verifymessage(address, "!", "")
    with rpc_error(-5, "Invalid private key"):
        node.rpc.signmessagewithprivkey(private_key(0), "")


def test_inclusion_proofs_of_a_merged_mined_block(node):
    wallet = Wallet(node)
    first, second, third = (wallet.create() for _ in range(3))
    block = fetch_block(node).child([first, second, third]).merge_mine()
    spender = spend(*coins_of(first))
    submit_blocks(node, [block, block.child([spender])])

    # The two transactions asked for are the right half of the tree, so the left half is a single hash.
    proof = node.rpc.gettxoutproof([third.txid, second.txid])
    left = merkle_root([block.transactions[0].txid, first.txid])
    tree = vector([left, second.txid, third.txid], hash_bytes) + sized(bytes([0b11101]))
    assert bytes.fromhex(proof) == block.header() + struct.pack("<I", 4) + tree
    assert node.rpc.verifytxoutproof(proof) == node.rpc.verifytxoutproof(proof + "00") == [second.txid, third.txid]

    # A tree that ends one level early has the right root, and passes an inner node off as a transaction.
    right = merkle_root([second.txid, third.txid])
    shallow = struct.pack("<I", 2) + vector([left, right], hash_bytes) + sized(bytes([0b101]))
    assert node.rpc.verifytxoutproof((block.header() + shallow).hex()) == []
    assert node.rpc.verifytxoutproof(proof.replace(hash_bytes(left).hex(), "11" * 32)) == []
    with rpc_error(-1, "end of data"):
        node.rpc.verifytxoutproof(proof[:-2])

    for code, message, *arguments in (
        (-8, "cannot be empty", []),
        (-8, "duplicated txid", [second.txid, second.txid.upper()]),
        (-5, "Transaction not yet in block", [first.txid]),
        (-5, "Not all transactions found", [second.txid, spender.txid]),
        (-5, "Block not found", [second.txid], "11" * 32),
    ):
        with rpc_error(code, message):
            node.rpc.gettxoutproof(*arguments)

    fully_spent = node.rpc.gettxoutproof([first.txid], block.hash)
    node.restart("-txindex")
    wait_until(lambda: node.rpc.getindexinfo()["txindex"]["synced"], "the index")
    assert node.rpc.gettxoutproof([first.txid]) == fully_spent

    node.rpc.invalidateblock(block.hash)
    with rpc_error(-5, "Block not found in chain"):
        node.rpc.verifytxoutproof(proof)
