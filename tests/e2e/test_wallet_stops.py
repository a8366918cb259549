"""A stop of the node that cuts a long wallet step short is a stop, not a failure: the step's caller is told
"Shutting down", the node exits with status 0, and what the step had not finished is done at the next start."""

import shutil

import pytest
from harness.rpc import RpcError, in_background
from harness.wait import wait_until
from harness.write_stops import logged_lines
from test_wallet_damaged_files import STOPPING, exit_status_within, wallet_file
from test_wallet_encryption import hardened_range_wallet
from test_wallet_long_steps import start_holding_writes

# Blocks that a wallet has not seen, enough for its catch-up to scan for some seconds: a stop that is asked for once
# the scan has begun lands well inside it.
UNSEEN_BLOCKS = 12_000


def stop_while(node, call, offset, started):
    """Makes `call` in the background, stops the node once `started` is logged, and returns the call's outcome."""
    outcome = []
    in_background(call, outcome, catching=RpcError)
    wait_until(lambda: outcome or started in node.log(offset), f"'{started}' to be logged")
    assert not outcome, outcome
    node.rpc.stop()
    assert exit_status_within(node, 3 * STOPPING) == 0, node.stderr()
    wait_until(lambda: outcome, "the call to end")
    return outcome[0]


def stop_while_the_rescan_is_held(node, writes, name, call, offset):
    """Makes `call` in the background with the changes to the files of wallet `name` held one at a time: each change
    made before its rescan began goes through, and the first one made after is held until the node has been asked to
    stop, so that the stop reaches the rescan under way however quick the machine. Returns the call's outcome."""
    hold, held, numbered = writes / "hold", writes / "held", writes / "writes"
    prefix = f"{node.chain_dir / 'wallets' / name}/\n"
    hold.write_text(prefix)
    outcome = []
    in_background(call, outcome, catching=RpcError)
    while True:
        wait_until(lambda: outcome or held.exists(), f"a change to wallet {name}", working=node.spent)
        assert not outcome, outcome
        if "Rescan started from block" in node.log(offset):
            break
        count = len(logged_lines(numbered))
        held.unlink()
        hold.unlink()
        wait_until(lambda: len(logged_lines(numbered)) > count, "the change to go through")
        hold.write_text(prefix)
    node.rpc.stop()
    hold.unlink()
    assert node.wait_for_exit() == 0, node.stderr()
    wait_until(lambda: outcome, "the call to end")
    return outcome[0]


@pytest.mark.parametrize("call", ["loadwallet", "restorewallet", "rescanblockchain"])
def test_a_rescan_that_the_node_stops_answers_that_it_stops(cluster, tmp_path, call):
    writes = tmp_path / "writes"
    node = start_holding_writes(cluster, writes)
    address = node.create_wallet("w").getnewaddress()
    if call != "rescanblockchain":
        node.rpc.unloadwallet("w")
        shutil.copy(wallet_file(node, "w"), tmp_path / "backup.dat")
    # A payment halfway, whose record the rescan writes while it is under way.
    for block in range(UNSEEN_BLOCKS // 500):
        node.mine(500)
        if block == UNSEEN_BLOCKS // 1000:
            node.rpc.generatetoaddress(1, address)
    settings = (node.chain_dir / "settings.json").read_text()
    offset = (node.chain_dir / "debug.log").stat().st_size
    calls = {
        "loadwallet": ("w", lambda: node.rpc.loadwallet("w", load_on_startup=True)),
        "restorewallet": ("r", lambda: node.rpc.restorewallet("r", str(tmp_path / "backup.dat"),
                                                              load_on_startup=True)),
        "rescanblockchain": ("w", lambda: node.wallet("w").rescanblockchain(0)),
    }

    outcome = stop_while_the_rescan_is_held(node, writes, *calls[call], offset)
    assert isinstance(outcome, RpcError) and (outcome.code, outcome.message) == (-9, "Shutting down"), outcome
    log = node.log(offset)
    assert "Rescan interrupted by shutdown request" in log, log[-2000:]
    assert "Failed to rescan" not in log and "Error" not in node.stderr()
    # A load that the stop ended changes no setting, and a restore's copy goes as after any failed load.
    assert (node.chain_dir / "settings.json").read_text() == settings
    assert not (node.chain_dir / "wallets" / "r").exists()


def receiving_descriptor(wallet):
    [receiving] = [
        entry["desc"]
        for entry in wallet.listdescriptors(True)["descriptors"]
        if entry["desc"].startswith("wpkh(") and not entry["internal"]
    ]
    return receiving


def descriptors(wallet):
    return sorted(entry["desc"] for entry in wallet.listdescriptors()["descriptors"])


@pytest.mark.parametrize("step", ["encryptwallet", "importdescriptors", "createwallet"])
def test_a_long_derivation_that_the_node_stops_answers_that_it_stops_and_leaves_nothing_half_done(node, step):
    # Pools and a range large enough that the derivation takes some seconds, so that the stop lands inside it. The
    # import's range is long of itself, and its wallet of keys is made with the ordinary pool, which keeps it quick.
    if step != "importdescriptors":
        node.restart("-keypool=20000" if step == "encryptwallet" else "-keypool=60000")
    else:
        keys = node.create_wallet("keys")
    if step != "createwallet":
        wallet = node.create_wallet("w", blank=step == "importdescriptors")
        before = descriptors(wallet)
    offset = (node.chain_dir / "debug.log").stat().st_size
    steps = {
        "encryptwallet": (lambda: wallet.encryptwallet("a pass phrase"), "Encrypting Wallet with an nDeriveIterations"),
        "importdescriptors": (
            lambda: wallet.importdescriptors(
                [{"desc": receiving_descriptor(keys), "timestamp": "now", "range": [0, 900_000], "active": True}]
            ),
            "ThreadRPCServer method=importdescriptors",
        ),
        "createwallet": (lambda: node.rpc.createwallet("w"), "ThreadRPCServer method=createwallet"),
    }

    call, started = steps[step]
    outcome = stop_while(node, call, offset, started)
    assert isinstance(outcome, RpcError) and (outcome.code, outcome.message) == (-9, "Shutting down"), outcome
    log = node.log(offset)
    assert "fatal internal error" not in log and "Error" not in node.stderr(), node.stderr()

    # What the step had begun is not in the file: the wallet loads as it was, or is not there to load.
    node.start()
    if step == "createwallet":
        assert not (node.chain_dir / "wallets" / "w").exists()
        assert [entry["name"] for entry in node.rpc.listwalletdir()["wallets"]] == []
        return
    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    assert "unlocked_until" not in wallet.getwalletinfo()
    assert descriptors(wallet) == before


def test_an_import_whose_rescan_the_node_stops_answers_that_it_stops_and_the_next_load_finishes_it(node):
    keys = node.create_wallet("keys")
    descriptor = receiving_descriptor(keys)
    [address] = node.rpc.deriveaddresses(descriptor, [5, 5])
    [paid] = node.rpc.generatetoaddress(1, address)
    for _ in range(UNSEEN_BLOCKS // 500):
        node.mine(500)
    keys.unloadwallet()
    wallet = node.create_wallet("w", blank=True)
    offset = (node.chain_dir / "debug.log").stat().st_size

    outcome = stop_while(
        node,
        lambda: wallet.importdescriptors([{"desc": descriptor, "timestamp": 0, "active": True}]),
        offset,
        "Rescan started from block",
    )
    assert isinstance(outcome, RpcError) and (outcome.code, outcome.message) == (-9, "Shutting down"), outcome
    assert "Rescan interrupted by shutdown request" in node.log(offset)
    assert "Error" not in node.stderr(), node.stderr()

    # The import stands, and its scan, held where it began, goes on from there at the next load.
    node.start()
    node.rpc.loadwallet("w")
    [payment] = node.wallet("w").listtransactions()
    assert (payment["blockhash"], payment["address"]) == (paid, address)


def test_a_stop_during_the_top_up_of_a_block_that_pays_the_pool_s_last_address_ends_in_order(node):
    pool = 5_000
    node.restart(f"-keypool={pool}")
    wallet = node.create_wallet("w")
    [receiving] = [
        entry["desc"]
        for entry in wallet.listdescriptors()["descriptors"]
        if entry["desc"].startswith("wpkh(") and not entry["internal"]
    ]
    [last] = node.rpc.deriveaddresses(receiving, [pool - 1, pool - 1])
    offset = (node.chain_dir / "debug.log").stat().st_size
    # The block's event marks the whole pool used and derives a pool's worth of new addresses.
    [block] = node.rpc.generatetoaddress(1, last)
    wait_until(lambda: f"used keypool item at index {pool - 1}" in node.log(offset), "the block's top-up to begin")
    node.rpc.stop()

    assert exit_status_within(node, 3 * STOPPING) == 0, node.stderr()
    log = node.log(offset)
    assert "fatal internal error" not in log and "could not record" not in log, log[-2000:]
    assert "Error" not in node.stderr(), node.stderr()

    # The block that the wallet had not recorded whole is scanned again, and its payment found; a smaller pool keeps
    # the top-up that the payment calls for short.
    node.start()
    node.rpc.loadwallet("w")
    [payment] = node.wallet("w").listtransactions()
    assert (payment["blockhash"], payment["address"], payment["category"]) == (block, last, "immature")


def test_a_creation_with_a_pass_phrase_that_the_node_stops_leaves_no_wallet_behind(node):
    # A large pool, so that the new keys that the encryption derives take some seconds.
    node.restart("-keypool=20000")
    settings = (node.chain_dir / "settings.json").read_text()
    offset = (node.chain_dir / "debug.log").stat().st_size
    outcome = stop_while(
        node,
        lambda: node.rpc.createwallet("w", passphrase="a pass phrase", load_on_startup=True),
        offset,
        "Encrypting Wallet with an nDeriveIterations",
    )
    assert isinstance(outcome, RpcError) and (outcome.code, outcome.message) == (-9, "Shutting down"), outcome
    log = node.log(offset)
    assert "fatal internal error" not in log and "Error" not in node.stderr(), node.stderr()
    # Nothing of the half-made wallet is left to stand in the name's way, and no setting names it.
    assert not (node.chain_dir / "wallets" / "w").exists()
    assert (node.chain_dir / "settings.json").read_text() == settings
    node.start()
    assert node.rpc.listwalletdir()["wallets"] == []


def test_a_stop_during_the_top_up_of_an_unlock_keeps_the_unlock_and_ends_in_order(cluster):
    node = cluster.start_node("-keypool=1")
    hardened_range_wallet(node)[0].keypoolrefill(20_000)
    # Once loaded again, the first unlock derives the whole range anew to check it, with no stop in between, and the
    # top-up that follows it derives past the range in batches, each of which a stop ends.
    node.restart("-keypool=22000")
    node.rpc.loadwallet("w")
    wallet = node.wallet("w")
    offset = (node.chain_dir / "debug.log").stat().st_size

    outcome = stop_while(
        node, lambda: wallet.walletpassphrase("pw", 600), offset, "ThreadRPCServer method=walletpassphrase"
    )
    # The wallet was unlocked, so the caller is told so; the stop only cut its pool short.
    assert outcome is None, outcome
    log = node.log(offset)
    assert "The key pool was not topped up: the node is stopping" in log, log[-2000:]
    assert "fatal internal error" not in log and "Error" not in node.stderr(), node.stderr()
