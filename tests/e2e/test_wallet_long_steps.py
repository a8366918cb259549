"""The coins of a wallet follow the scripts that its key pool adds, however they were added."""

from decimal import Decimal


def test_a_payment_past_the_key_pool_counts_once_a_hand_out_derives_its_script(cluster):
    """Two wallets share their descriptors; one hands out addresses past the other's key pool and pays itself at one
    of them from the coin that both hold. The other holds the payment through its change, and its coins take in the
    paid output as soon as it hands out enough addresses to derive that script, without a reload."""
    pool = 10
    node = cluster.start_node(f"-keypool={pool}", "-fallbackfee=0.0001")
    w3 = node.create_wallet("w3")
    node.rpc.generatetoaddress(101, w3.getnewaddress())
    w2 = node.create_wallet("w2", blank=True)
    requests = [
        {"desc": entry["desc"], "timestamp": 0, "active": True, "internal": entry["internal"]}
        for entry in w3.listdescriptors(True)["descriptors"]
    ]
    assert all(result["success"] for result in w2.importdescriptors(requests))

    # Past the pool of either wallet: the one that pays refills its own first.
    w3.keypoolrefill(2 * pool)
    addresses = [w3.getnewaddress() for _ in range(pool + 1)]
    w3.sendtoaddress(addresses[pool], Decimal("1.1"))
    node.mine(1)

    before = w2.getbalances()["mine"]["trusted"]
    coins = len(w2.listunspent())
    for _ in range(pool + 1):
        w2.getnewaddress()
    assert w2.getaddressinfo(addresses[pool])["ismine"]
    after = w2.getbalances()["mine"]["trusted"]
    assert after == before + Decimal("1.1"), (before, after)
    assert len(w2.listunspent()) == coins + 1
    assert w2.getbalances() == w3.getbalances()
