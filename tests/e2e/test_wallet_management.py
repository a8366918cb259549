"""Which wallets a node has, which one a request addresses, and the state of one."""

import pytest
from harness.address import witness_address
from harness.disk import small_disk
from harness.rpc import RpcError, at_once, rpc_error
from harness.script import ANYONE_CAN_SPEND
from harness.write_stops import WriteStops

NO_WALLET, SEVERAL_WALLETS, ALREADY_LOADED, INVALID_PARAMETER = -18, -19, -35, -8


def test_the_path_or_the_only_wallet_is_addressed(node):
    with rpc_error(NO_WALLET, "No wallet is loaded"):
        node.rpc.getwalletinfo()
    spaced = node.create_wallet("a b")
    assert node.rpc.getwalletinfo()["walletname"] == "a b"
    assert spaced.getwalletinfo()["walletname"] == "a b"

    node.create_wallet("other")
    with rpc_error(SEVERAL_WALLETS, "Multiple wallets are loaded"):
        node.rpc.getwalletinfo()
    assert spaced.getwalletinfo()["walletname"] == "a b"
    with rpc_error(NO_WALLET, "Requested wallet does not exist or is not loaded"):
        node.wallet("").getwalletinfo()
    assert node.rpc.listwallets() == ["a b", "other"]


def test_loading_and_unloading_refuse_what_cannot_be_done(node):
    node.create_wallet("w")
    with rpc_error(ALREADY_LOADED, 'Wallet "w" is already loaded.'):
        node.rpc.loadwallet("w")
    with rpc_error(NO_WALLET, "Path does not exist"):
        node.rpc.loadwallet("nonesuch")
    with rpc_error(INVALID_PARAMETER, "specify different wallets"):
        node.wallet("w").unloadwallet("other")
    with rpc_error(INVALID_PARAMETER, "must be provided"):
        node.rpc.unloadwallet()
    with rpc_error(INVALID_PARAMETER, "Wallet name cannot be empty"):
        node.rpc.createwallet("")
    with rpc_error(-4, "descriptors argument must be set"):
        node.rpc.createwallet("legacy", descriptors=False)

    assert node.wallet("w").unloadwallet() == {}
    with rpc_error(NO_WALLET, "Requested wallet does not exist or is not loaded"):
        node.rpc.unloadwallet("w")
    assert node.rpc.listwallets() == []
    assert node.rpc.listwalletdir() == {"wallets": [{"name": "w", "warnings": []}]}
    assert node.rpc.loadwallet("w") == {"name": "w"}


def test_wallet_info_and_flags(node):
    wallet = node.create_wallet("w", passphrase="")
    info = wallet.getwalletinfo()
    assert info["walletversion"] == 169900 and info["format"] == "sqlite"
    assert info["descriptors"] and info["private_keys_enabled"] and info["scanning"] is False
    assert "unlocked_until" not in info and "descriptor_wallet" in info["flags"]
    assert info["lastprocessedblock"] == {"hash": node.rpc.getbestblockhash(), "height": 0}

    changed = wallet.setwalletflag("avoid_reuse")
    assert changed["flag_state"] and "rescan" in changed["warnings"]
    with rpc_error(INVALID_PARAMETER, "Wallet flag is already set to true: avoid_reuse"):
        wallet.setwalletflag("avoid_reuse")
    assert wallet.setwalletflag("avoid_reuse", False) == {"flag_name": "avoid_reuse", "flag_state": False}
    with rpc_error(INVALID_PARAMETER, "Wallet flag is immutable: blank"):
        wallet.setwalletflag("blank")
    with rpc_error(INVALID_PARAMETER, "Unknown wallet flag: nonesuch"):
        wallet.setwalletflag("nonesuch")


def test_an_empty_passphrase_warns_and_does_not_encrypt(node):
    reply = node.rpc.createwallet("w", passphrase="")
    assert reply["warnings"] == ["Empty string given as passphrase, wallet will not be encrypted."]
    assert "unlocked_until" not in node.wallet("w").getwalletinfo()


def test_help_lists_the_sixty_wallet_commands_by_category(node):
    sections = {}
    for block in node.rpc.help().split("\n\n"):
        title, *lines = block.strip().splitlines()
        sections[title] = {line.split()[0] for line in lines}
    assert len(sections["== Wallet =="]) == 58
    assert "fundrawtransaction" in sections["== Rawtransactions =="]
    assert "getauxblock" in sections["== Mining =="]
    assert "createauxblock" in sections["== Mining =="]
    assert "Creates or submits a merge-mined block." in node.rpc.help("getauxblock")


@pytest.mark.parametrize("passphrase", ["", "a pass phrase"])
@pytest.mark.parametrize("leave", [0, 4096, 64 << 10, 256 << 10] + [n << 12 for n in range(2, 16)])
def test_a_creation_that_finds_the_disk_full_leaves_nothing_and_says_so(cluster, tmp_path, leave, passphrase):
    with small_disk(tmp_path / "disk", 16 << 20) as disk:
        node = cluster.add_node(f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
        disk.fill(leave=leave)
        try:
            node.rpc.createwallet("w", passphrase=passphrase)
            made = True
        except RpcError as error:
            made = False
            # The first words say that no wallet came of it, and the last that the disk is full, which, not the
            # encryption nor the step that found it, is what the user can act on.
            assert error.code == -4, error
            assert error.message.startswith("Wallet creation failed. "), error
            assert error.message.endswith(" The disk is full: no wallet was made, and nothing of it was left."), error
            if "Wallet file verification failed." in error.message:
                assert "database or disk is full" in error.message, error
            assert not (disk.path / "w").exists(), list((disk.path / "w").iterdir())
        disk.make_room()
        if not made:
            # Nothing was left to stand in the name's way.
            node.rpc.createwallet("w", passphrase=passphrase)
        assert node.wallet("w").getnewaddress()
        node.stop()


# Ten rounds in two parts, which run side by side.
@pytest.mark.parametrize("rounds", [range(0, 5), range(5, 10)], ids=["rounds-0-4", "rounds-5-9"])
def test_creations_of_one_name_at_once_make_one_wallet_that_stays_on_the_disk(cluster, rounds):
    # A client that times out and asks again: the calls meet while the first is still at work.
    node = cluster.start_node("-rpcthreads=8")
    wallets = node.chain_dir / "wallets"
    for round_number in rounds:
        name = f"w{round_number}"
        outcomes = at_once(lambda: node.rpc.createwallet(name), callers=6)
        made = [outcome for outcome in outcomes if isinstance(outcome, dict)]
        assert len(made) == 1, outcomes
        for refused in (outcome for outcome in outcomes if not isinstance(outcome, dict)):
            assert refused.code in (-4, -36), refused
        assert (wallets / name / "wallet.dat").exists(), outcomes
        address = node.wallet(name).getnewaddress()
        node.rpc.unloadwallet(name)
        node.rpc.loadwallet(name)
        assert node.wallet(name).getaddressinfo(address)["ismine"]


BEST_BLOCK_NOT_WRITTEN = "The best block could not be written; the next load scans again from the one stored before."


def fail_the_next_wallet_change(stops):
    """Has the next change of a wallet's files fail, as on a failing disk, and the later ones go through."""
    (stops.current / "fail").write_text(f"{len(stops.changes()) + 1}\n")


@pytest.mark.parametrize("written", [True, False], ids=["the best block written", "the best block not written"])
def test_an_unload_says_when_it_could_not_write_the_best_block(cluster, tmp_path, written):
    node = cluster.add_node()
    stops = WriteStops(node, tmp_path / "writes")
    stops.start()
    wallet = node.create_wallet("w")
    # A block that pays no wallet moves the best block along in memory only.
    node.rpc.generatetoaddress(1, witness_address(ANYONE_CAN_SPEND))
    node.rpc.syncwithvalidationinterfacequeue()
    if not written:
        fail_the_next_wallet_change(stops)
    assert node.rpc.unloadwallet("w") == ({} if written else {"warnings": [BEST_BLOCK_NOT_WRITTEN]})
    # The next load scans from the block stored before, and reaches the tip.
    assert node.rpc.loadwallet("w") == {"name": "w"}
    assert wallet.getwalletinfo()["lastprocessedblock"]["hash"] == node.rpc.getbestblockhash()
