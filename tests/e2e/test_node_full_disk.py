"""The node's own files after their writes fail on a full disk: each file as it was before, and no temporary file of a
write left beside it."""

import os

import pytest
from harness import programs, tracer
from harness.disk import small_disk
from harness.rpc import rpc_error
from harness.wallet import Wallet

# The names under which the node writes a file before it moves it into place.
TEMPORARIES = ("*.tmp", "*.new", "*.incomplete", "peers.dat.*", "anchors.dat.*")


# The estimators' files, which the node writes as it stops.
FEE_ESTIMATES = ("fees/block_policy_estimates.dat", "fees/mempool_policy_estimator.dat")


def temporaries(directory):
    return sorted(str(path.relative_to(directory)) for pattern in TEMPORARIES for path in directory.rglob(pattern))


def contents(directory, *names):
    return {name: (directory / name).read_bytes() for name in names}


@pytest.fixture
def disk(tmp_path):
    with small_disk(tmp_path / "disk", 128 << 20) as disk:
        yield disk


@pytest.fixture
def node(disk, cluster):
    """A node, not started, whose network directory is on the disk; the disk outlives it, and has room again before
    the node is stopped at the end of the test."""
    # A cookie, which the node removes as it stops, would give back room for the writes that follow.
    node = cluster.add_node(config={"rpcuser": "user", "rpcpassword": "secret"})
    node.chain_dir.symlink_to(disk.path)
    yield node
    disk.make_room()


def start(node, paying=True):
    node.start()
    if paying:
        Wallet(node).send()
    node.rpc.setban("192.0.2.9", "add")
    node.rpc.savemempool()


def a_start(node, disk):
    disk.fill()
    node.start_fails("Settings file could not be written")
    return {}


def a_save_of_the_mempool(node, disk):
    start(node)
    kept = contents(node.chain_dir, "mempool.dat", "settings.json")
    disk.fill()
    with rpc_error(-1, "Unable to dump mempool to disk"):
        node.rpc.savemempool()
    return kept


def a_stop(node, disk):
    start(node)
    node.stop()
    kept = contents(node.chain_dir, "mempool.dat", "settings.json", "banlist.json", "peers.dat")
    node.start()
    disk.fill()
    node.rpc.stop()
    # The chain state cannot be flushed either, which the node reports in its status.
    assert node.wait_for_exit() == 1
    return kept


@pytest.mark.parametrize("failing_write", [a_start, a_save_of_the_mempool, a_stop], ids=lambda write: write.__name__)
def test_a_write_that_fails_on_a_full_disk_leaves_the_old_file_and_no_temporary_one(node, disk, failing_write):
    kept = failing_write(node, disk)
    assert temporaries(node.chain_dir) == []
    assert contents(node.chain_dir, *kept) == kept


@tracer.needed("strace fails or cuts off the writes")
@pytest.mark.parametrize("cut", ["error=ENOSPC", "signal=SIGKILL"], ids=["failed", "killed"])
def test_a_write_of_the_fee_estimates_that_fails_or_is_cut_off_leaves_the_old_file(cluster, tmp_path, monkeypatch,
                                                                                    cut):
    """Every write to the estimators' files fails as on a full disk, or the first ends the node as a kill would."""
    node = cluster.start_node()
    Wallet(node).send()
    node.stop()
    kept = contents(node.chain_dir, *FEE_ESTIMATES)
    files = [os.path.realpath(node.chain_dir / name) for name in FEE_ESTIMATES]
    # Whatever name the node gives the file that it writes first, beside the estimates or in their place.
    paths = [f"-P{file}{suffix}" for file in files for suffix in ("", ".new", ".tmp")]
    traced = tmp_path / "traced"
    traced.mkdir()
    tracer.wrapper(traced, ["-f", "-o", "/dev/null", *paths, "-e", "trace=write,writev,pwrite64",
                            "-e", f"inject=write,writev,pwrite64:{cut}"], programs.BIN / "quorvaned")
    monkeypatch.setattr(programs, "BIN", traced)
    node.start()
    node.rpc.stop()
    killed = cut.startswith("signal")
    assert node.wait_for_exit() == (-9 if killed else 0)
    assert contents(node.chain_dir, *FEE_ESTIMATES) == kept
    if killed:
        # A kill leaves what it cut off for the next write of the estimates to replace.
        monkeypatch.undo()
        node.start()
        node.stop()
    assert temporaries(node.chain_dir) == []
