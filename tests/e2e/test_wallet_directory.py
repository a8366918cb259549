"""What `listwalletdir` finds in the wallets directory."""

from harness.rpc import rpc_error
from test_wallet_tool import old_wallet_file, serialized_text

LEGACY_WARNING = (
    "This wallet is a legacy wallet and will need to be migrated with migratewallet before it can be loaded"
)


def test_old_format_files_are_listed_with_the_migration_warning_beside_new_wallets(node):
    node.create_wallet("new")
    node.rpc.unloadwallet("new")
    wallets = node.chain_dir / "wallets"
    old = old_wallet_file({serialized_text(b"flags"): (0).to_bytes(8, "little")})
    (wallets / "old").mkdir()
    (wallets / "old" / "wallet.dat").write_bytes(old)
    (wallets / "nested" / "deeper").mkdir(parents=True)
    (wallets / "nested" / "deeper" / "wallet.dat").write_bytes(old)
    # An old file may also lie in the directory itself, under any name but that of a copy.
    (wallets / "bare.dat").write_bytes(old)
    (wallets / "old_123.legacy.bak").write_bytes(old)
    (wallets / "junk").mkdir()
    (wallets / "junk" / "wallet.dat").write_bytes(b"not a wallet" * 100)

    listed = node.rpc.listwalletdir()["wallets"]
    assert sorted(listed, key=lambda entry: entry["name"]) == [
        {"name": "bare.dat", "warnings": [LEGACY_WARNING]},
        {"name": "nested/deeper", "warnings": [LEGACY_WARNING]},
        {"name": "new", "warnings": []},
        {"name": "old", "warnings": [LEGACY_WARNING]},
    ]
    # Listed, but refused by the loader until it is migrated.
    with rpc_error(-18, "please use the wallet migration tool"):
        node.rpc.loadwallet("old")
