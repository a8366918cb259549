"""The extended keys behind a wallet's descriptors."""

import pytest
from harness.rpc import rpc_error


def test_added_keys_derive_and_make_descriptors(node):
    wallet = node.create_wallet("w")
    [active] = wallet.gethdkeys()
    assert active["has_private"] and len(active["descriptors"]) == 8 and "xprv" not in active
    assert all(descriptor["active"] for descriptor in active["descriptors"])

    added = wallet.addhdkey()["xpub"]
    assert added != active["xpub"] and wallet.addhdkey()["xpub"] != added
    with rpc_error(-5, "Unable to determine which HD key to use. Please specify with 'hdkey'"):
        wallet.derivehdkey("m/87h/0h/0h")

    derived = wallet.derivehdkey("m/87h/0'/0h", hdkey=added, private=True)
    assert derived["origin"].endswith("/87h/0h/0h]") and len(derived["origin"]) == len("[12345678/87h/0h/0h]")
    assert {"origin", "xpub", "xprv"} == set(derived)
    with rpc_error(-8, "Derivation path requires at least one hardened step"):
        wallet.derivehdkey("m/0/1", hdkey=added)

    created = wallet.createwalletdescriptor("bech32m", hdkey=added)["descs"]
    fingerprint = derived["origin"][1:9]
    assert len(created) == 2 and all(desc.startswith(f"tr([{fingerprint}/86h/") for desc in created)
    with rpc_error(-4, "Descriptor already exists"):
        wallet.createwalletdescriptor("bech32m", hdkey=added)
    with rpc_error(-5, "Unable to determine which HD key to use from active descriptors"):
        wallet.createwalletdescriptor("bech32")
    with rpc_error(-5, "Unknown address type 'nonesuch'"):
        wallet.createwalletdescriptor("nonesuch")

    listed = {key["xpub"]: key for key in wallet.gethdkeys(private=True)}
    assert listed[added]["has_private"] and "xprv" in listed[added]
    assert sorted(d["desc"] for d in listed[added]["descriptors"] if d["active"]) == sorted(created)
    assert wallet.getaddressinfo(wallet.getnewaddress("", "bech32m"))["parent_desc"] in created

    with rpc_error(-4, "HD key already exists"):
        wallet.addhdkey(listed[added]["xprv"])
    with rpc_error(-5, "Extended public key (xpub) provided"):
        wallet.addhdkey(added)


def test_a_watch_only_wallet_has_no_keys_to_add_or_derive(node):
    wallet = node.create_wallet("w", disable_private_keys=True)
    assert wallet.gethdkeys() == []
    with rpc_error(-4, "addhdkey is not available for wallets without private keys"):
        wallet.addhdkey()
    with rpc_error(-4, "derivehdkey is not available for watch-only wallets"):
        wallet.derivehdkey("m/0h")


def import_requests(entries):
    """The import of each entry of a listing, as the listing describes it."""
    requests = []
    for entry in entries:
        request = {"desc": entry["desc"], "timestamp": entry["timestamp"], "active": entry["active"]}
        if "internal" in entry:
            request["internal"] = entry["internal"]
        if "range" in entry:
            request.update(range=entry["range"], next_index=entry["next_index"])
        requests.append(request)
    return requests


@pytest.mark.parametrize("key", ["a new key", "the active descriptors' key"])
@pytest.mark.parametrize("order", ["as listed", "reversed"])
def test_a_private_listing_imported_into_a_blank_wallet_makes_a_whole_copy(node, key, order):
    """An unused() descriptor lists after the descriptors that derive from its key, whose import brings the key in."""
    wallet = node.create_wallet("w")
    if key == "a new key":
        added = wallet.addhdkey()["xpub"]
        wallet.createwalletdescriptor("bech32m", hdkey=added)
    else:
        [active] = wallet.gethdkeys(private=True)
        added = wallet.addhdkey(active["xprv"])["xpub"]
    entries = wallet.listdescriptors(True)["descriptors"]
    assert any(entry["desc"].startswith("unused(") for entry in entries) and entries[-1]["desc"].startswith("wpkh(")
    if order == "reversed":
        entries.reverse()

    copy = node.create_wallet("copy", blank=True)
    results = copy.importdescriptors(import_requests(entries))
    assert all(result["success"] for result in results), results
    assert copy.listdescriptors(True) == {**wallet.listdescriptors(True), "wallet_name": "copy"}
    assert copy.derivehdkey("m/87h/0h/0h", hdkey=added) == wallet.derivehdkey("m/87h/0h/0h", hdkey=added)

    # The same unused() descriptor again adds nothing, and is refused as before.
    [unused] = [request for request in import_requests(entries) if request["desc"].startswith("unused(")]
    [again] = copy.importdescriptors([unused])
    assert again["error"] == {"code": -4, "message": "Cannot import an unused() descriptor when its private key is "
                                                     "already in the wallet"}, again
