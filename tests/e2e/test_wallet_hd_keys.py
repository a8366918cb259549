"""The extended keys behind a wallet's descriptors."""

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
