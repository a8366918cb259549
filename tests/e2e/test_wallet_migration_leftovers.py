"""The unnamed wallet, whose files lie in the wallets directory itself, migrates by the empty name or by the path of that
directory, which the refusals of a load give for it, and either way its wallets are made inside that directory."""

import shutil

import pytest
from harness.keys import public_key
from harness.rpc import RpcError
from harness.write_stops import WriteStops
from test_wallet_backup import number_of
from test_wallet_lifecycle import old_wallet_records, write_old_wallet
from test_wallet_tool import old_wallet_file

SUFFIXES = ("_watchonly", "_solvables")


def old_records(node):
    """The records of an old wallet that holds a key, watches a script and can solve another, so that a migration
    makes both extra wallets."""
    spendable, watched, solvable = (bytes.fromhex(public_key(node, secret)) for secret in (1001, 1002, 1003))
    return old_wallet_records(node, 1001, spendable, f"wpkh({watched.hex()})", solvable,
                              f"sh(multi(1,{solvable.hex()}))")


class Migrations:
    """A node whose wallet changes are numbered, on which old wallets are migrated and stopped part-way."""

    def __init__(self, cluster, tmp_path):
        self.node = cluster.add_node("-keypool=10")
        self.stops = WriteStops(self.node, tmp_path / "writes")
        self.stops.start()
        self.wallets = self.node.chain_dir / "wallets"
        self.tmp_path = tmp_path
        self.records = old_records(self.node)
        write_old_wallet(self.wallets / "counted", self.records)
        self.counted = self.stops.count(lambda: self.node.rpc.migratewallet("counted"))
        for name in ("counted", *(f"counted{suffix}" for suffix in SUFFIXES)):
            self.node.rpc.unloadwallet(name)

    def point(self, kind, suffix, file="wallet.dat"):
        """The number of the change of `kind` to `file` of the extra wallet of `suffix` in a whole migration."""
        return number_of(self.counted, kind, file) if not suffix else next(
            number for number, change in enumerate(self.counted, 1)
            if change.kind == kind and change.path == str(self.wallets / f"counted{suffix}" / file))

    def migrate(self, name):
        """Migrates `name`: its error's message, or None on success."""
        try:
            self.node.rpc.migratewallet(name)
            return None
        except RpcError as error:
            return error.message

    def fail(self, name, points):
        """Migrates `name` with its changes `points` failed, counted from 1: its answer, and the changes it made."""
        return self.stops.fail_at(points, lambda: self.migrate(name))


def unnamed_old_wallet(migrations):
    (migrations.wallets / "wallet.dat").write_bytes(old_wallet_file(migrations.records))


def test_the_unnamed_wallet_migrates_by_the_path_of_the_wallets_directory_into_wallets_inside_it(cluster, tmp_path):
    """The unnamed wallet migrates by the path of the wallets directory as it does by the empty name: its wallets are
    "default_wallet_watchonly" and "default_wallet_solvables" inside the directory, which `listwalletdir` lists,
    its backup begins with "default_wallet", and nothing is made beside the directory. A migration of it that failed,
    leaving the migrated file, is refused by the load in words that name the directory's path; asked so, the migration
    puts the old wallet back and migrates it, and the same after a migration by either name that was killed."""
    migrations = Migrations(cluster, tmp_path)
    node, wallets = migrations.node, migrations.wallets
    top = str(wallets)
    failures = []

    def check(row, spelled):
        told = migrations.migrate(spelled)
        if told is not None:
            return failures.append(f"{row}: refused: {told}")
        beside = sorted(p.name for p in wallets.parent.iterdir() if p.name.startswith(wallets.name + "_"))
        if beside:
            failures.append(f"{row}: {beside} made beside the wallets directory")
        listed = {entry["name"] for entry in node.rpc.listwalletdir()["wallets"]}
        for suffix in SUFFIXES:
            if f"default_wallet{suffix}" not in listed or not (wallets / f"default_wallet{suffix}").is_dir():
                failures.append(f"{row}: no default_wallet{suffix} in the wallets directory: {sorted(listed)}")
        if not list(wallets.glob("default_wallet_*.legacy.bak")):
            failures.append(f"{row}: no backup named for the unnamed wallet: {sorted(p.name for p in wallets.iterdir())}")

    def clear():
        for name in node.rpc.listwallets():
            node.rpc.unloadwallet(name, load_on_startup=False)
        for path in wallets.iterdir():
            if path.name.startswith("default_wallet") or path.name.startswith("wallet.dat"):
                shutil.rmtree(path) if path.is_dir() else path.unlink()
        for path in wallets.parent.iterdir():
            if path.name.startswith(wallets.name + "_"):
                shutil.rmtree(path)

    for spelled in ("", top, top + "/"):
        unnamed_old_wallet(migrations)
        check(f"a migration of {spelled!r}", spelled)
        clear()

    # The migration of the unnamed wallet by its empty name, counted, gives the points to stop it at.
    unnamed_old_wallet(migrations)
    unnamed = migrations.stops.count(lambda: migrations.migrate(""))
    clear()
    made = next(number for number, change in enumerate(unnamed, 1)
                if change.kind == "create" and change.path == str(wallets / "default_wallet_solvables" / "wallet.dat"))

    unnamed_old_wallet(migrations)
    _, changes = migrations.fail("", [made + 2])
    own = str(wallets / "wallet.dat")
    removal = next(number for number, change in enumerate(changes, 1)
                   if number > made + 2 and change.kind == "remove" and change.path == own)
    for backup in wallets.glob("default_wallet_*.legacy.bak"):
        backup.unlink()
    told, _ = migrations.fail("", [made + 2, removal])
    assert told and "Unable to cleanup failed migration" in told, told
    with pytest.raises(RpcError) as refusal:
        node.rpc.loadwallet("")
    assert f"with the path of the wallets directory, '{top}', as the name" in refusal.value.message, \
        refusal.value.message
    check("asked again as the load's refusal says", top)
    clear()

    for first, again in (("", top), (top, "")):
        unnamed_old_wallet(migrations)
        migrations.stops.stop_at(made + 2, lambda: migrations.migrate(first))
        migrations.stops.start()
        check(f"killed as {first!r}, asked again as {again!r}", again)
        clear()
    assert not failures, "\n".join(failures)
