"""Merged mining from a wallet, and importing the payment of such a block by its proof."""

from harness.block import AuxPow
from harness.rpc import rpc_error


def payee(node, work):
    return node.rpc.getblock(work["hash"], 2)["tx"][0]["vout"][0]["scriptPubKey"]["address"]


def test_one_address_is_paid_until_a_block_is_accepted(cluster):
    first, second = cluster.start_node("-deprecatedrpc=removeprunedfunds"), cluster.start_node()
    cluster.connect(first, second)
    first.mine(1)
    wallet = first.create_wallet("miner")
    work = wallet.getauxblock()
    again = wallet.getauxblock()
    assert again["hash"] == work["hash"]
    assert wallet.getauxblock(work["hash"], AuxPow.build(work["hash"], chain_id=work["chainid"] + 1).hex()) is False
    assert wallet.getauxblock()["hash"] == work["hash"]

    assert wallet.getauxblock(work["hash"], AuxPow.build(work["hash"]).hex()) is True
    cluster.sync_blocks()
    assert second.rpc.getbestblockhash() == work["hash"]
    paid = payee(first, work)
    assert wallet.getaddressinfo(paid)["ismine"]

    following = wallet.getauxblock()
    assert wallet.getauxblock(following["hash"], AuxPow.build(following["hash"]).hex()) is True
    assert payee(first, following) != paid

    # The payment of the merged-mined block comes back by its proof.
    [coinbase] = first.rpc.getblock(work["hash"])["tx"]
    raw = first.rpc.getrawtransaction(coinbase, False, work["hash"])
    proof = first.rpc.gettxoutproof([coinbase], work["hash"])
    before = wallet.getwalletinfo()["txcount"]
    wallet.removeprunedfunds(coinbase)
    assert wallet.getwalletinfo()["txcount"] == before - 1
    wallet.importprunedfunds(raw, proof)
    assert wallet.getwalletinfo()["txcount"] == before


def test_a_new_wallet_of_the_same_name_is_paid_to_its_own_address(node):
    node.mine(1)
    node.create_wallet("miner").getauxblock()
    node.wallet("miner").unloadwallet()
    (node.chain_dir / "wallets" / "miner").rename(node.chain_dir / "wallets" / "old")
    fresh = node.create_wallet("miner")
    work = fresh.getauxblock()
    assert fresh.getauxblock(work["hash"], AuxPow.build(work["hash"]).hex()) is True
    assert fresh.getaddressinfo(payee(node, work))["ismine"]


def test_bad_calls(node):
    node.mine(1)
    wallet = node.create_wallet("miner")
    with rpc_error(-1, "getauxblock"):
        wallet.getauxblock("00" * 32)
    # A proof is read as the node's submitauxblock reads it, and one refused keeps the block and its address.
    work = wallet.getauxblock()
    proof = AuxPow.build(work["hash"]).hex()
    for text, message in [(proof + "z", "the proof is not hexadecimal"), (proof + "00", "1 byte follows the proof")]:
        with rpc_error(-22, f"AuxPow decode failed: {message}"):
            wallet.getauxblock(work["hash"], text)
    with rpc_error(-1, "DataStream::read(): end of data"):
        wallet.getauxblock(work["hash"], proof[:-2])
    assert wallet.getauxblock()["hash"] == work["hash"]
    assert wallet.getauxblock(work["hash"], proof) is True
    assert wallet.getaddressinfo(payee(node, work))["ismine"]
    watch_only = node.create_wallet("watch", disable_private_keys=True)
    with rpc_error(-4, "Error: Private keys are disabled for this wallet"):
        watch_only.getauxblock()
