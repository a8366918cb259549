"""Wallet files whose active pointers, flags or caches say what no writer of this wallet makes: a receiving pointer to
a descriptor that cannot hand out its type, values with bytes after their end, a second flags row, keys in a wallet
without private keys, and a cache that its flag calls complete though rows are gone. Each is refused as corrupted, by
a load, a restore, the wallet tool and at start-up, and the refusal changes no file beside the wallet's and leaves the
node running."""

import re
import struct

import pytest
from harness.programs import run
from harness.rpc import RpcError
from test_wallet_damaged_records import read_records, text, wallet_file, write_records
from test_wallet_load_repairs import directory_state

FLAGS = text("flags")
ACTIVE_EXTERNAL, ACTIVE_INTERNAL = text("activeexternalspk"), text("activeinternalspk")
DESCRIPTOR, KEY, LAST_HARDENED_CACHE = text("walletdescriptor"), text("walletdescriptorkey"), text("walletdescriptorlhcache")
CRYPTED_KEY = text("walletdescriptorckey")
PASSPHRASE = "secret"
LEGACY, BECH32 = 0, 2
DISABLE_PRIVATE_KEYS = 1 << 32
AVOID_REUSE = 1 << 0


def compact_text(value):
    """The text that begins a record's value, after its compact length."""
    if value[0] < 253:
        return value[1 : 1 + value[0]].decode()
    (length,) = struct.unpack("<H", value[1:3])
    return value[3 : 3 + length].decode()


def descriptor_ids(records, pattern):
    """The ids of the descriptors whose text matches `pattern` from its start."""
    return [
        key[len(DESCRIPTOR) :]
        for key, value in records.items()
        if key.startswith(DESCRIPTOR) and len(key) == len(DESCRIPTOR) + 32 and re.match(pattern, compact_text(value))
    ]


def imported(node, name, descriptors, **options):
    """A wallet `name` that imported `descriptors` (texts without a checksum, in which TPRV stands for its own key),
    unloaded: its records."""
    wallet = node.create_wallet(name, **options)
    (tprv,) = {re.search(r"tprv\w+", entry["desc"])[0] for entry in wallet.listdescriptors(True)["descriptors"]}
    requests = []
    for descriptor in descriptors:
        descriptor = descriptor.replace("TPRV", tprv)
        descriptor += "#" + node.rpc.getdescriptorinfo(descriptor)["checksum"]
        requests.append({"desc": descriptor, "timestamp": "now", **({"range": [0, 9]} if "*" in descriptor else {})})
    for result in wallet.importdescriptors(requests):
        assert result["success"], result
    node.rpc.unloadwallet(name)
    return read_records(wallet_file(node, name))


def made(node, name, **options):
    node.rpc.createwallet(name, **options)
    node.rpc.unloadwallet(name)
    return read_records(wallet_file(node, name))


def pointer_to(pattern):
    """The receiving pointer of native segwit set to the imported descriptor that matches `pattern`."""

    def damage(node, name):
        records = imported(node, name, ["combo(TPRV/7'/*)", "wpkh(TPRV/8')"])
        (target,) = descriptor_ids(records, pattern)
        return [], {ACTIVE_EXTERNAL + bytes([BECH32]): target}

    return damage


def pointer_to_another_type(node, name):
    records = made(node, name)
    return [], {ACTIVE_EXTERNAL + bytes([BECH32]): records[ACTIVE_EXTERNAL + bytes([LEGACY])]}


def pointer_with_trailing_bytes(node, name):
    records = made(node, name)
    key = ACTIVE_INTERNAL + bytes([BECH32])
    return [], {key: records[key] + bytes(1)}


def pointer_key_with_trailing_bytes(node, name):
    records = made(node, name)
    key = ACTIVE_EXTERNAL + bytes([BECH32])
    return [key], {key + bytes(1): records[key]}


def flags_of(records):
    (flags,) = struct.unpack("<Q", records[FLAGS])
    return flags


def flags_with_trailing_bytes(node, name):
    records = made(node, name)
    return [], {FLAGS: records[FLAGS] + bytes(1)}


def second_flags_row(node, name):
    records = made(node, name)
    return [], {FLAGS + bytes(1): struct.pack("<Q", flags_of(records) | AVOID_REUSE)}


def private_keys_disabled_with_keys(**options):
    def damage(node, name):
        records = made(node, name, **options)
        return [], {FLAGS: struct.pack("<Q", flags_of(records) | DISABLE_PRIVATE_KEYS)}

    return damage


def key_rows_in_a_watch_only_wallet(node, name):
    """The key rows of a wallet with keys, beside the descriptors of a watch-only one."""
    keys = {key: value for key, value in made(node, f"{name}-keys").items() if key.startswith(KEY)}
    made(node, name, disable_private_keys=True)
    assert keys
    return [], keys


def last_hardened_cache_gone(**options):
    """The rows gone while the flag still says the cache holds them."""

    def damage(node, name):
        records = made(node, name, **options)
        removed = [key for key in records if key.startswith(LAST_HARDENED_CACHE)]
        assert removed and flags_of(records) & (1 << 2)
        return removed, {}

    return damage


POINTER = "the 'activeexternalspk' record for bech32 addresses names descriptor"
# Each damage, and what the log says of the record that the load refuses.
DAMAGES = {
    "receiving pointer to combo()": (pointer_to(r"combo\("), f"{POINTER} {{}}, which has another type"),
    "receiving pointer to a descriptor without a range": (pointer_to(r"wpkh\([^*]*#"), f"{POINTER} {{}}, which has no range"),
    "receiving pointer to a descriptor of another type": (pointer_to_another_type, f"{POINTER} {{}}, which has another type"),
    "change pointer with a byte after the id": (
        pointer_with_trailing_bytes,
        "the 'activeinternalspk' record of type 2 has bytes after its id",
    ),
    "receiving pointer with a byte after its type": (
        pointer_key_with_trailing_bytes,
        "the 'activeexternalspk' record of type 2 has bytes after its type",
    ),
    "flags with a byte after them": (flags_with_trailing_bytes, "the 'flags' record has bytes after the flags"),
    "a second flags row": (second_flags_row, "a second 'flags' record"),
    "private keys disabled in a wallet with keys": (
        private_keys_disabled_with_keys(),
        "'walletdescriptorkey' records in a wallet with private keys disabled",
    ),
    "private keys disabled in a wallet with encrypted keys": (
        private_keys_disabled_with_keys(passphrase=PASSPHRASE),
        "'walletdescriptorckey' records in a wallet with private keys disabled",
    ),
    "key rows in a watch-only wallet": (
        key_rows_in_a_watch_only_wallet,
        "'walletdescriptorkey' records in a wallet with private keys disabled",
    ),
    "last hardened cache gone, flag set": (last_hardened_cache_gone(), "the 'walletdescriptorlhcache' records of descriptor"),
    "last hardened cache gone, flag set, encrypted": (
        last_hardened_cache_gone(passphrase=PASSPHRASE),
        "the 'walletdescriptorlhcache' records of descriptor",
    ),
}


def wallet_tool(node, *arguments):
    return run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", *arguments)


@pytest.mark.parametrize("damage", DAMAGES)
def test_a_damaged_pointer_flag_or_cache_is_refused_as_corrupted_with_nothing_written(node, tmp_path, damage):
    make, logged = DAMAGES[damage]
    removed, added = make(node, "w")
    write_records(wallet_file(node, "w"), removed, added)
    # A pointer's message names the descriptor that the damaged record points to.
    pointed = [value for key, value in added.items() if key.startswith(ACTIVE_EXTERNAL) and len(value) == 32]
    logged = logged.format(pointed[0][::-1].hex() if pointed else "")
    before = directory_state(wallet_file(node, "w"))
    with node.expect_log(f"Error reading wallet database: {logged}"):
        with pytest.raises(RpcError, match="Wallet corrupted"):
            node.rpc.loadwallet("w")
    assert "w" not in node.rpc.listwallets()
    assert node.rpc.getblockcount() == 0
    assert directory_state(wallet_file(node, "w")) == before
    # A restore refuses its copy and keeps none of it; the tool's summary refuses the file, and its dump reads it.
    backup = tmp_path / "backup.dat"
    backup.write_bytes(wallet_file(node, "w").read_bytes())
    with pytest.raises(RpcError, match="Wallet corrupted"):
        node.rpc.restorewallet("restored", str(backup))
    assert not (node.chain_dir / "wallets" / "restored").exists()
    info = wallet_tool(node, "-wallet=w", "info")
    assert info.returncode == 1 and "Wallet corrupted" in info.stderr and "Wallet info" not in info.stdout, info
    dump = wallet_tool(node, "-wallet=w", f"-dumpfile={tmp_path / 'dump.txt'}", "dump")
    assert dump.returncode == 0, dump
    assert directory_state(wallet_file(node, "w")) == before
    node.stop()
    node.start_fails("Wallet corrupted", "-wallet=w")
    assert directory_state(wallet_file(node, "w")) == before
    node.start()
    assert node.rpc.listwallets() == []


@pytest.mark.parametrize("internal", [True, False], ids=["receiving made change", "change made receiving"])
def test_a_descriptor_moved_to_the_other_chain_by_an_import_stays_there_across_a_load(node, internal):
    """The import leaves one pointer naming the descriptor, that of the chain it now serves; the other chain hands out
    no addresses of its type until another descriptor is made active for it."""
    wallet = node.create_wallet("w")
    (moved,) = [
        entry["desc"]
        for entry in wallet.listdescriptors(True)["descriptors"]
        if entry["desc"].startswith("wpkh(") and entry["internal"] != internal
    ]
    (result,) = wallet.importdescriptors([{"desc": moved, "timestamp": "now", "active": True, "internal": internal}])
    assert result["success"], result
    receiving, change = (lambda: wallet.getnewaddress("", "bech32")), (lambda: wallet.getrawchangeaddress("bech32"))
    served, left = (change, receiving) if internal else (receiving, change)
    given = served()
    node.rpc.unloadwallet("w")
    records = read_records(wallet_file(node, "w"))
    pointers = [pointer + bytes([BECH32]) in records for pointer in (ACTIVE_EXTERNAL, ACTIVE_INTERNAL)]
    assert pointers == [not internal, internal]

    node.rpc.loadwallet("w")
    address = served()
    assert address != given and wallet.getaddressinfo(address)["ischange"] == internal
    with pytest.raises(RpcError, match="No bech32 addresses available"):
        left()


def test_both_pointers_on_one_descriptor_load_it_as_the_change_one(node):
    """Earlier versions left the receiving pointer in place when an import made the receiving descriptor the change
    one; such a file loads as that wallet was, the change pointer read last."""
    records = made(node, "w")
    write_records(
        wallet_file(node, "w"), [], {ACTIVE_INTERNAL + bytes([BECH32]): records[ACTIVE_EXTERNAL + bytes([BECH32])]}
    )
    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    assert wallet.getaddressinfo(wallet.getrawchangeaddress("bech32"))["ischange"]
    with pytest.raises(RpcError, match="No bech32 addresses available"):
        wallet.getnewaddress("", "bech32")
