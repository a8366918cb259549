"""Taking in a proven transaction without a rescan, and dropping one."""

from harness.rpc import rpc_error


def test_a_removed_payment_comes_back_with_its_proof(cluster):
    node = cluster.start_node("-deprecatedrpc=removeprunedfunds")
    wallet = node.create_wallet("w")
    [block_hash] = node.rpc.generatetoaddress(1, wallet.getnewaddress())
    [txid] = node.rpc.getblock(block_hash)["tx"]
    raw = node.rpc.getrawtransaction(txid, False, block_hash)
    proof = node.rpc.gettxoutproof([txid], block_hash)
    assert wallet.getwalletinfo()["txcount"] == 1

    wallet.removeprunedfunds(txid)
    assert wallet.getwalletinfo()["txcount"] == 0
    with rpc_error(-4, "does not belong to this wallet"):
        wallet.removeprunedfunds(txid)

    stranger = node.create_wallet("stranger")
    with rpc_error(-5, "No addresses in wallet correspond to included transaction"):
        stranger.importprunedfunds(raw, proof)
    with rpc_error(-5, "Something wrong with merkleblock"):
        wallet.importprunedfunds(raw, proof[:-64] + "00" * 32)
    wallet.importprunedfunds(raw, proof + "00")
    assert wallet.getwalletinfo()["txcount"] == 1


def test_removal_needs_the_deprecation_switch(node):
    wallet = node.create_wallet("w")
    with rpc_error(-32, "DEPRECATION WARNING"):
        wallet.removeprunedfunds("nonsense")
