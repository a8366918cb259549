"""Handing out addresses and labelling them."""

from decimal import Decimal

import pytest

from harness.address import witness_address
from harness.rpc import rpc_error
from harness.script import ANYONE_CAN_SPEND
from harness.wallet import listed_ranges, stored_ranges

INVALID_ADDRESS, INVALID_LABEL, OUT_OF_KEYS = -5, -11, -12


def test_a_refused_label_or_kind_uses_no_key(node):
    wallet = node.create_wallet("w")
    before = wallet.getwalletinfo()["keypoolsize"]
    with rpc_error(INVALID_LABEL, "Invalid label name"):
        wallet.getnewaddress("*")
    for kind in ("Bech32", "unknown"):
        with rpc_error(INVALID_ADDRESS, f"Unknown address type '{kind}'"):
            wallet.getnewaddress("", kind)
    assert wallet.getwalletinfo()["keypoolsize"] == before
    first, second = wallet.getnewaddress(), wallet.getnewaddress()
    assert first != second


def test_labels_and_their_addresses(node):
    wallet = node.create_wallet("w")
    mine = wallet.getnewaddress("cats")
    plain = wallet.getnewaddress()
    change = wallet.getrawchangeaddress()
    other = node.create_wallet("other").getnewaddress()
    wallet.setlabel(other, "friends")

    assert wallet.getaddressesbylabel("cats") == {mine: {"purpose": "receive"}}
    assert wallet.getaddressesbylabel("") == {plain: {"purpose": "receive"}}
    assert wallet.getaddressesbylabel("friends") == {other: {"purpose": "send"}}
    assert wallet.listlabels() == ["", "cats", "friends"] == wallet.listlabels("")
    assert wallet.listlabels("send") == ["friends"]
    assert change not in str(wallet.listlabels())
    with rpc_error(INVALID_LABEL, "No addresses with label dogs"):
        wallet.getaddressesbylabel("dogs")
    with rpc_error(-8, "Invalid 'purpose' argument"):
        wallet.listlabels("Receive")
    with rpc_error(INVALID_ADDRESS, "Invalid Quorvane address"):
        wallet.setlabel("nonsense", "x")

    wallet.setlabel(mine, "dogs")
    assert wallet.getaddressesbylabel("dogs") == {mine: {"purpose": "receive"}}
    assert wallet.listaddressgroupings() == []


def test_the_key_pool_refills_and_a_kind_without_keys_fails(node):
    wallet = node.create_wallet("w")
    wallet.keypoolrefill(1200)
    assert wallet.getwalletinfo()["keypoolsize"] == 4 * 1200
    with rpc_error(-8, "expected valid size"):
        wallet.keypoolrefill(-1)

    blank = node.create_wallet("blank", blank=True)
    with rpc_error(-4, "This wallet has no available keys"):
        blank.getnewaddress()


def test_address_information(node):
    wallet = node.create_wallet("w")
    received = wallet.getaddressinfo(wallet.getnewaddress("cats"))
    assert received["ismine"] and received["solvable"] and not received["ischange"] and not received["iswatchonly"]
    assert received["labels"] == ["cats"] and received["hdkeypath"].startswith("m/84h/")
    assert received["hdseedid"] == "0" * 40 and received["parent_desc"].startswith("wpkh(")
    assert received["iswitness"] and received["witness_version"] == 0 and "iscompressed" not in received

    wrapped = wallet.getaddressinfo(wallet.getnewaddress("", "p2sh-segwit"))
    assert wrapped["script"] == "witness_v0_keyhash" and wrapped["pubkey"] == wrapped["embedded"]["pubkey"]
    assert wrapped["embedded"]["iswitness"] and not wrapped["embedded"]["isscript"]

    legacy = wallet.getaddressinfo(wallet.getnewaddress("", "legacy"))
    assert legacy["iscompressed"] and not legacy["isscript"]

    change = wallet.getaddressinfo(wallet.getrawchangeaddress())
    assert change["ischange"] and change["labels"] == []

    stranger = node.create_wallet("other").getnewaddress()
    unknown = wallet.getaddressinfo(stranger)
    assert not unknown["ismine"] and not unknown["solvable"] and unknown["labels"] == []
    assert "desc" not in unknown and "pubkey" not in unknown and "timestamp" not in unknown
    with rpc_error(INVALID_ADDRESS):
        wallet.getaddressinfo("nonsense")


def test_only_an_external_signer_displays_addresses(node):
    wallet = node.create_wallet("w")
    with rpc_error(-1, "There is no ScriptPubKeyManager for this address"):
        wallet.walletdisplayaddress(wallet.getnewaddress())
    with rpc_error(INVALID_ADDRESS, "Invalid address"):
        wallet.walletdisplayaddress("nonsense")


@pytest.mark.parametrize("pool", [20, 1], ids=["a full pool", "each send taking the last key of a pool of one"])
def test_the_change_range_in_memory_is_the_files_after_sends_that_reach_no_node(cluster, pool):
    """A payment that the wallet does not hand to the node is followed by no top-up, so its change leaves the change
    range a key short of a full pool, as any hand-out does, in memory and in the file alike; a load tops the range up
    and writes what it holds. A send that fails hands its change back in memory only: the file keeps the index that it
    handed out, which a load then passes over."""
    node = cluster.start_node(f"-keypool={pool}", "-walletbroadcast=0", "-changetype=bech32", "-fallbackfee=0.0001")
    node.create_wallet("w")
    wallet = node.wallet("w")
    node.rpc.generatetoaddress(110, wallet.getnewaddress())
    path = node.chain_dir / "wallets" / "w" / "wallet.dat"
    outside = witness_address(ANYONE_CAN_SPEND)

    def change_range():
        [change] = [entry for entry in wallet.listdescriptors()["descriptors"]
                    if entry["internal"] and entry["active"] and entry["desc"].startswith("wpkh(")]
        return (*change["range"], change["next_index"])

    def reloaded():
        node.rpc.unloadwallet("w")
        node.rpc.loadwallet("w")
        return node.wallet("w")

    assert change_range() == (0, pool - 1, 0)
    for sends in (1, 2, 3):
        wallet.sendtoaddress(outside, Decimal("0.5"))
        # The last index is that of the top-up before the hand-out: the next index, less one, plus the pool.
        assert change_range() == (0, sends + pool - 2, sends), sends
        assert listed_ranges(wallet) == stored_ranges(path), sends
    wallet = reloaded()
    assert change_range() == (0, 3 + pool - 1, 3)
    assert listed_ranges(wallet) == stored_ranges(path)

    # The fourth send finds the pool a key short, so that its change is written as it is handed out.
    wallet.sendtoaddress(outside, Decimal("0.5"))
    with rpc_error(-6, "Insufficient funds"):
        wallet.sendtoaddress(outside, Decimal(1000))
    change = ("wpkh", 0, 4 + pool - 1, 4)
    assert change_range() == change[1:]
    assert stored_ranges(path) == sorted(entry if entry != change else (*change[:3], 5)
                                         for entry in listed_ranges(wallet))
    wallet = reloaded()
    assert change_range() == (0, 5 + pool - 1, 5)
    assert listed_ranges(wallet) == stored_ranges(path)
