"""Wallets that outlive their node: an old wallet migrated into descriptor wallets, and a watch-only export."""

from decimal import Decimal

from harness.keys import public_key, script_of
from harness.rpc import at_once, rpc_error
from harness.wire import sha256d
from test_wallet_tool import old_wallet_file, serialized_text

# The published curve constants that the DER form of a private key spells out.
FIELD_PRIME = bytes.fromhex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f")
GENERATOR = bytes.fromhex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")
ORDER = bytes.fromhex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141")


def der_private_key(secret, pubkey):
    """The 214-byte structure in which the old wallet stores a compressed key."""
    der = b"".join([
        bytes.fromhex("3081d3020101" "0420"), secret.to_bytes(32, "big"),
        bytes.fromhex("a08185" "308182" "020101" "302c" "06072a8648ce3d0101" "022100"), FIELD_PRIME,
        bytes.fromhex("3006040100040107" "0421"), GENERATOR,
        bytes.fromhex("022100"), ORDER,
        bytes.fromhex("020101" "a124032200"), pubkey,
    ])
    assert len(der) == 214
    return der


def one_key_records(node, secret):
    """An old wallet's records that hold one private key: the key's compressed public key, and the records."""
    spendable = bytes.fromhex(public_key(node, secret))
    privkey = der_private_key(secret, spendable)
    return spendable, {
        serialized_text(b"flags"): (0).to_bytes(8, "little"),
        serialized_text(b"key") + serialized_text(spendable): serialized_text(privkey) + sha256d(spendable + privkey),
    }


def write_old_wallet(path, records):
    """Writes an old wallet of these records at `path`, and returns its bytes."""
    path.mkdir(parents=True)
    (path / "wallet.dat").write_bytes(old_wallet_file(records))
    return (path / "wallet.dat").read_bytes()


def address_of(node, descriptor):
    checksum = node.rpc.getdescriptorinfo(descriptor)["checksum"]
    (address,) = node.rpc.deriveaddresses(f"{descriptor}#{checksum}")
    return address


def old_wallet_records(node, secret, spendable, watched_descriptor, solvable, solvable_descriptor):
    """The records of an old wallet that holds the key of `secret` (whose public key is `spendable`), watches the
    script of `watched_descriptor` and can solve the 1-of-1 multisig of `solvable`, as `solvable_descriptor` pays it."""
    privkey = der_private_key(secret, spendable)
    return {
        serialized_text(b"flags"): (0).to_bytes(8, "little"),
        serialized_text(b"key") + serialized_text(spendable): serialized_text(privkey) + sha256d(spendable + privkey),
        serialized_text(b"watchs") + serialized_text(script_of(node, watched_descriptor)): b"1",
        serialized_text(b"cscript") + script_of(node, solvable_descriptor)[2:22]:
            serialized_text(bytes([0x51, 33]) + solvable + bytes([0x51, 0xAE])),
    }


def test_an_old_wallet_migrates_into_three_wallets_that_keep_its_coins(cluster):
    node = cluster.start_node("-fallbackfee=0.0001")
    funder = node.create_wallet("funder")
    node.rpc.generatetoaddress(101, funder.getnewaddress())
    spendable, watched, solvable = (bytes.fromhex(public_key(node, secret)) for secret in (1001, 1002, 1003))
    descriptors = {"pkh": f"pkh({spendable.hex()})", "watched": f"wpkh({watched.hex()})",
                   "solvable": f"sh(multi(1,{solvable.hex()}))"}
    amounts = {"pkh": Decimal(3), "watched": Decimal(2), "solvable": Decimal(1)}
    for kind, descriptor in descriptors.items():
        funder.sendtoaddress(address_of(node, descriptor), amounts[kind])
    node.rpc.generatetoaddress(1, funder.getnewaddress())

    records = old_wallet_records(node, 1001, spendable, descriptors["watched"], solvable, descriptors["solvable"])
    path = node.chain_dir / "wallets" / "old"
    path.mkdir(parents=True)
    (path / "wallet.dat").write_bytes(old_wallet_file(records))
    before = (path / "wallet.dat").read_bytes()

    migrated = node.rpc.migratewallet("old")
    assert migrated["wallet_name"] == "old"
    assert migrated["watchonly_name"] == "old_watchonly"
    assert migrated["solvables_name"] == "old_solvables"
    backup = node.chain_dir / "wallets" / migrated["backup_path"]
    assert backup.name.startswith("old_") and backup.name.endswith(".legacy.bak")
    assert backup.read_bytes() == before
    # The help tells where the backup is, and how it is opened again, as it is done here.
    assert backup.parent == node.chain_dir / "wallets"
    explained = node.rpc.help("migratewallet")
    assert "named after the last part of the wallet's path, <last part>_<seconds\nsince 1970>.legacy.bak" in explained
    assert "in the wallets\ndirectory itself" in explained
    assert "copy the backup as wallet.dat into a new directory of the wallets\ndirectory and migrate" in explained
    with rpc_error(-18, "migratewallet"):
        node.rpc.restorewallet("again", str(backup))
    (node.chain_dir / "wallets" / "again").mkdir()
    (node.chain_dir / "wallets" / "again" / "wallet.dat").write_bytes(backup.read_bytes())
    assert node.rpc.migratewallet("again")["wallet_name"] == "again"
    node.rpc.unloadwallet("again")
    node.rpc.unloadwallet("again_watchonly")
    node.rpc.unloadwallet("again_solvables")

    expected = {"old": amounts["pkh"], "old_watchonly": amounts["watched"], "old_solvables": amounts["solvable"]}
    assert sorted(node.rpc.listwallets()) == sorted(["funder", *expected])
    for name, amount in expected.items():
        wallet = node.wallet(name)
        assert wallet.getbalances()["mine"]["trusted"] == amount, name
        info = wallet.getwalletinfo()
        assert info["descriptors"] and info["format"] == "sqlite"
        assert info["private_keys_enabled"] == (name == "old")
    # The key came along: the main wallet can spend its coin.
    node.wallet("old").sendtoaddress(funder.getnewaddress(), 1)

    with rpc_error(-4, "This wallet is already a descriptor wallet"):
        node.rpc.migratewallet("old")


def test_a_watch_only_export_restores_elsewhere_with_the_balance_and_no_key(cluster, tmp_path):
    first, second = cluster.start_node("-fallbackfee=0.0001"), cluster.start_node()
    wallet = first.create_wallet("w")
    first.rpc.generatetoaddress(101, wallet.getnewaddress())
    wallet.sendtoaddress(wallet.getnewaddress(), 7)
    first.rpc.generatetoaddress(1, first.create_wallet("other").getnewaddress())
    locked = [{"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent()[:1]]
    assert locked and wallet.lockunspent(False, locked, True)
    cluster.connect(second, first)
    cluster.sync_blocks()

    destination = tmp_path / "watch.dat"
    wallet.exportwatchonlywallet(str(destination))
    second.rpc.restorewallet("watch", str(destination))
    watch = second.wallet("watch")
    assert watch.getbalances()["mine"] == wallet.getbalances()["mine"]
    assert watch.getbalances()["mine"]["trusted"] > 0
    assert watch.listlockunspent() == wallet.listlockunspent()
    assert not watch.getwalletinfo()["private_keys_enabled"]
    with rpc_error(-4):
        watch.listdescriptors(True)
    assert b"\x30\x81\xd3\x02\x01\x01\x04\x20" not in destination.read_bytes()


def test_migrations_of_one_wallet_at_once_leave_one_migrated_wallet_and_its_backup(cluster):
    # A client that times out and asks again: the calls meet while the first is still at work.
    node = cluster.start_node("-rpcthreads=8")
    spendable, records = one_key_records(node, 2001)
    wallets = node.chain_dir / "wallets"
    for round_number in range(6):
        name = f"old{round_number}"
        before = write_old_wallet(wallets / name, records)
        outcomes = at_once(lambda: node.rpc.migratewallet(name), callers=3)

        migrated = [outcome for outcome in outcomes if isinstance(outcome, dict)]
        refused = [outcome for outcome in outcomes if not isinstance(outcome, dict)]
        assert len(migrated) == 1, outcomes
        # A caller that came after the first had finished finds a descriptor wallet.
        for error in refused:
            assert error.code == -4 and ("being migrated" in error.message or "already a descriptor" in error.message)
        backup = wallets / migrated[0]["backup_path"]
        assert backup.read_bytes() == before
        assert node.wallet(name).getwalletinfo()["descriptors"]
        assert len(list(wallets.glob(f"{name}_*.legacy.bak"))) == 1
