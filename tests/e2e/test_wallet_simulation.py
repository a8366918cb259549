"""Simulating what raw transactions would do to a balance, and exporting a watch-only copy."""

from decimal import Decimal

from harness.rpc import rpc_error


def test_a_chain_of_spends_is_followed(node):
    wallet = node.create_wallet("w")
    stranger = node.create_wallet("stranger").getnewaddress()
    [block_hash] = node.rpc.generatetoaddress(1, wallet.getnewaddress())
    node.mine(100)
    [coinbase] = node.rpc.getblock(block_hash)["tx"]
    value = node.rpc.gettxout(coinbase, 0)["value"]

    change = wallet.getnewaddress()
    first = node.rpc.createrawtransaction([{"txid": coinbase, "vout": 0}], [{stranger: value - 2}, {change: 1}])
    first_txid = node.rpc.decoderawtransaction(first)["txid"]
    second = node.rpc.createrawtransaction([{"txid": first_txid, "vout": 1}], [{stranger: Decimal("0.9")}])
    assert wallet.simulaterawtransaction([])["balance_change"] == 0
    assert wallet.simulaterawtransaction([first])["balance_change"] == 1 - value
    assert wallet.simulaterawtransaction([first, second])["balance_change"] == -value
    assert wallet.simulaterawtransaction([first, second], {"include_watchonly": True})["balance_change"] == -value

    with rpc_error(-8, "One or more transaction inputs are missing or have been spent already"):
        wallet.simulaterawtransaction([second, first])
    with rpc_error(-8, "Transaction(s) are spending the same output more than once"):
        wallet.simulaterawtransaction([first, first])
    with rpc_error(-22, "Transaction hex string decoding failure."):
        wallet.simulaterawtransaction(["00"])


def test_a_watch_only_export_restores_elsewhere(cluster, tmp_path):
    first, second = cluster.start_node(), cluster.start_node()
    wallet = first.create_wallet("w")
    address = wallet.getnewaddress()
    destination = str(tmp_path / "watch.dat")
    assert wallet.exportwatchonlywallet(destination) == {"exported_file": destination}
    with rpc_error(-4):
        wallet.exportwatchonlywallet(destination)
    with rpc_error(-4, "Export destination cannot be empty"):
        wallet.exportwatchonlywallet("")

    second.rpc.restorewallet("watch", destination)
    watch = second.wallet("watch")
    assert not watch.getwalletinfo()["private_keys_enabled"]
    assert watch.getaddressinfo(address)["ismine"]
    assert [d["desc"] for d in watch.listdescriptors()["descriptors"]] == [
        d["desc"] for d in wallet.listdescriptors()["descriptors"]
    ]
