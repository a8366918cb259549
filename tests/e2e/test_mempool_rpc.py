"""The commands that submit unconfirmed transactions and look into the mempool."""

from concurrent.futures import ThreadPoolExecutor

import pytest
from harness.block import fetch_block
from harness.ports import free_port
from harness.rpc import rpc_error
from harness.script import OP_CHECKSIG, OP_DUP, OP_RETURN, push
from harness.transaction import COIN, TxOut, coins
from harness.wait import wait_until
from harness.wallet import Coin, Wallet, coins_of, spend

UNKNOWN_COIN = Coin("ab" * 32, 0, 1_000_000)
OP_HASH160, OP_EQUALVERIFY = 0xA9, 0x88


def hexes(*transactions):
    return [tx.hex() for tx in transactions]


def outpoint(coin):
    return {"txid": coin.txid, "vout": coin.vout}


def test_sendrawtransaction_gives_each_refusal_its_code(node, wallet):
    confirmed = wallet.send()
    node.mine()
    coin = wallet.coin()
    highest_fee = 10_000 * spend(coin).vsize
    burning = wallet.create(pay=[TxOut(1, OP_RETURN)])
    for arguments, code, text in [
        ([spend(coin).hex() + "00"], -22, "TX decode failed"),
        ([burning.hex()], -25, "maxburnamount"),
        ([spend(coin, pay=[TxOut(1, b"\xff")]).hex()], -25, "maxburnamount"),
        ([spend(coin).hex(), 1], -8, "1QZN/kvB"),
        ([spend(coin, fee=highest_fee + 1).hex()], -25, "Fee exceeds maximum"),
        ([spend(coin, fee=0).hex()], -26, "min relay fee not met"),
        ([spend(UNKNOWN_COIN).hex()], -25, "missingorspent"),
        ([confirmed.hex()], -27, "already in utxo set"),
    ]:
        with rpc_error(code, text):
            node.rpc.sendrawtransaction(*arguments)
    assert node.rpc.getrawmempool() == []

    dearest = spend(coin, fee=highest_fee)
    assert node.rpc.sendrawtransaction(dearest.hex()) == node.rpc.sendrawtransaction(dearest.hex()) == dearest.txid
    node.rpc.sendrawtransaction(burning.hex(), maxburnamount=coins(1))
    assert node.rpc.getrawmempool() == [dearest.txid, burning.txid]
    assert node.rpc.getmempoolinfo()["unbroadcastcount"] == 2


def test_testmempoolaccept_judges_without_adding(node, wallet):
    coin = wallet.coin()
    parent = spend(coin, fee=5000)
    child = spend(*coins_of(parent))

    def verdicts(*transactions, **options):
        answers = node.rpc.testmempoolaccept(hexes(*transactions), **options)
        assert [(a.pop("txid"), a.pop("wtxid")) for a in answers] == [(tx.txid, tx.wtxid) for tx in transactions]
        return answers

    fees = {
        "base": coins(5000),
        "effective-feerate": coins(5000 * 1000 // parent.vsize),
        "effective-includes": [parent.wtxid],
    }
    sizes = dict.fromkeys(["vsize_adjusted", "vsize", "vsize_zqp141"], parent.vsize)
    accepted = verdicts(parent, child)
    assert accepted[0] == {"allowed": True, **sizes, "fees": fees} and accepted[1]["allowed"]
    assert verdicts(child) == [{"allowed": False, "reject-reason": "missing-inputs"}]
    assert verdicts(spend(coin, fee=0))[0]["reject-details"].startswith("min relay fee not met, 0 <")
    too_dear = verdicts(parent, child, maxfeerate=coins(1000))
    assert too_dear == [{"allowed": False, "reject-reason": "max-fee-exceeded"}, {}]
    assert verdicts(parent, spend(coin)) == [{"package-error": "conflict-in-package"}] * 2
    assert node.rpc.getrawmempool() == []

    for raw, code in ([], -8), ([parent.hex()] * 26, -8), ([parent.hex(), "00"], -22):
        with rpc_error(code):
            node.rpc.testmempoolaccept(raw)


def test_submitpackage_lets_a_child_pay_and_reports_each_member(node, wallet):
    coin = wallet.coin()
    original = wallet.send(coin, fee=2000)
    parent = spend(coin, fee=1000)
    child = spend(*coins_of(parent), fee=20_000)
    with rpc_error(-25, "package topology disallowed"):
        node.rpc.submitpackage(hexes(child, parent))

    result = node.rpc.submitpackage(hexes(parent, child))
    assert (result["package_msg"], result["replaced-transactions"]) == ("success", [original.txid])
    assert result["tx-results"][parent.wtxid]["fees"] == {
        "base": coins(1000),
        "effective-feerate": coins(21_000 * 1000 // (parent.vsize + child.vsize)),
        "effective-includes": [parent.wtxid, child.wtxid],
    }
    assert node.rpc.getrawmempool() == [parent.txid, child.txid]

    other_witness = spend(coin, fee=1000)
    other_witness.inputs[0].witness.insert(0, b"extra")
    again = node.rpc.submitpackage(hexes(other_witness, child))["tx-results"]
    assert again[other_witness.wtxid] == {"txid": parent.txid, "other-wtxid": parent.wtxid}
    assert again[child.wtxid]["fees"] == {"base": coins(20_000)}


def test_a_package_can_fail_in_part_or_as_a_whole(node, wallet):
    coin = wallet.coin()
    parent, rival = spend(coin), spend(coin, fee=20_000)
    result = node.rpc.submitpackage(hexes(parent, rival, spend(*coins_of(parent), *coins_of(rival))))
    assert result["package_msg"] == "conflict-in-package"
    assert {member["error"] for member in result["tx-results"].values()} == {"package-not-validated"}

    lavish = spend(*coins_of(parent), fee=5_000_000)
    result = node.rpc.submitpackage(hexes(parent, lavish))
    assert result["package_msg"] == "transaction failed"
    assert "max feerate exceeded" in result["tx-results"][lavish.wtxid]["error"]
    assert node.rpc.getrawmempool() == [parent.txid]
    assert node.rpc.submitpackage(hexes(lavish), 0)["package_msg"] == "success"


def test_a_block_that_overtakes_a_package_is_no_error(node):
    rounds, width = 40, 12
    wallet, tip = Wallet(node, rounds * width), fetch_block(node)
    with ThreadPoolExecutor() as executor:
        for _ in range(rounds):
            parents = [wallet.create() for _ in range(width)]
            package = [*parents, spend(*(coins_of(parent)[0] for parent in parents))]
            tip = tip.child(package)
            raw_package, raw_block = hexes(*package), tip.hex()
            submission = executor.submit(node.rpc.submitpackage, raw_package)
            assert node.rpc.submitblock(raw_block) is None
            assert len(submission.result()["tx-results"]) == len(package)


def test_the_queries_agree_with_each_other(node, wallet):
    rpc = node.rpc
    parent = wallet.send(fee=1000, outputs=2)
    child = wallet.send(*coins_of(parent), fee=30_000)
    grandchild = wallet.send(*coins_of(child), fee=500)
    loner = wallet.send(fee=4000)
    rpc.prioritisetransaction(child.txid, 0, 2000)
    order = [parent, child, loner, grandchild]

    entries = rpc.getrawmempool(True)
    assert list(entries) == rpc.getrawmempool() == [tx.txid for tx in order]
    assert rpc.getrawmempool(False, True) == {"txids": list(entries), "mempool_sequence": 5}
    entry = rpc.getmempoolentry(child.txid)
    assert entry == entries[child.txid]
    assert (entry["depends"], entry["spentby"]) == ([parent.txid], [grandchild.txid])
    assert (entry["ancestorsize"], entry["descendantcount"]) == (parent.vsize + child.vsize, 2)
    fees = {"base": 30_000, "modified": 32_000, "ancestor": 33_000, "descendant": 32_500, "chunk": 33_000}
    assert entry["fees"] == {name: coins(fee) for name, fee in fees.items()}
    assert set(rpc.getmempoolancestors(grandchild.txid)) == {parent.txid, child.txid}
    assert rpc.getmempooldescendants(child.txid, True) == {grandchild.txid: entries[grandchild.txid]}

    pair = parent.weight + child.weight
    assert rpc.getmempoolcluster(grandchild.txid) == {
        "clusterweight": pair + grandchild.weight,
        "txcount": 3,
        "chunks": [
            {"chunkfee": coins(33_000), "chunkweight": pair, "txs": [parent.txid, child.txid]},
            {"chunkfee": coins(500), "chunkweight": grandchild.weight, "txs": [grandchild.txid]},
        ],
    }
    points = [(0, 0), (pair, 33_000), (pair + loner.weight, 37_000), (sum(tx.weight for tx in order), 37_500)]
    assert rpc.getmempoolfeeratediagram() == [{"weight": weight, "fee": coins(fee)} for weight, fee in points]
    info = rpc.getmempoolinfo()
    assert (info["size"], info["bytes"], info["total_fee"]) == (4, sum(tx.vsize for tx in order), coins(35_500))

    for query in rpc.getmempoolentry, rpc.getmempoolancestors, rpc.getmempooldescendants, rpc.getmempoolcluster:
        with rpc_error(-5, "Transaction not in mempool"):
            query(child.wtxid)
    with rpc_error(-8, "cannot contain mempool sequence"):
        rpc.getrawmempool(True, True)


def test_the_diagram_adds_weights_beyond_32_bits(cluster):
    # A pay-to-key-hash output costs four signature operations, which this node counts as the most weight that one
    # transaction can have; enough of them weigh more than 32 bits can count.
    weight, count, fee = (1 << 25) - 1, 65, COIN // 10
    options = f"-bytespersigop={1 << 23}", f"-limitclustersize={weight // 4000 + 1}", "-maxmempool=400"
    node = cluster.start_node(*options)
    wallet = Wallet(node, count)
    key_hash = OP_DUP + bytes([OP_HASH160]) + push(bytes(20)) + bytes([OP_EQUALVERIFY]) + OP_CHECKSIG
    for _ in range(count):
        wallet.send(fee=fee, pay=[TxOut(1000, key_hash)])
    assert count * weight >= 1 << 31
    assert node.rpc.getmempoolfeeratediagram() == [{"weight": n * weight, "fee": coins(n * fee)} for n in range(count + 1)]


def test_deprecated_members_appear_only_on_request(node, wallet):
    signalling, final = wallet.send(sequence=0), wallet.send()
    assert "fullrbf" not in node.rpc.getmempoolinfo()
    assert "zqp125-replaceable" not in node.rpc.getmempoolentry(final.txid)
    node.restart("-deprecatedrpc=fullrbf", "-deprecatedrpc=zqp125")
    assert node.rpc.getmempoolinfo()["fullrbf"]
    assert [node.rpc.getmempoolentry(tx.txid)["zqp125-replaceable"] for tx in (signalling, final)] == [True, False]


def test_a_saved_mempool_is_imported_with_its_metadata_only_on_request(node, wallet, tmp_path):
    # The answer says why, and the log names the file too.
    missing = tmp_path / "missing"
    with node.expect_log(f'Failed to open mempool file "{missing}": No such file or directory (2)'):
        with rpc_error(-1, f'Unable to import mempool file: cannot open "{missing}": No such file or directory (2).'):
            node.rpc.importmempool(str(missing))
    (tmp_path / "other").write_bytes(b"\x07" + bytes(7))
    with rpc_error(-1, f'Unable to import mempool file: "{tmp_path / "other"}" is not a mempool file of a version '
                       f'that this node reads.'):
        node.rpc.importmempool(str(tmp_path / "other"))
    tx = wallet.send()
    node.rpc.prioritisetransaction(tx.txid, 0, 777)
    saved = node.rpc.getrawmempool(True)
    path = node.rpc.savemempool()["filename"]
    assert path == str(node.chain_dir / "mempool.dat")
    later = saved[tx.txid]["time"] + 100

    node.restart("-persistmempool=0", f"-mocktime={later}")
    assert node.rpc.importmempool(path) == {}
    entry = node.rpc.getmempoolentry(tx.txid)
    assert (entry["time"], entry["fees"]["modified"], entry["unbroadcast"]) == (later, entry["fees"]["base"], False)

    node.restart("-persistmempool=0", f"-mocktime={later}")
    node.rpc.importmempool(path, use_current_time=False, apply_fee_delta_priority=True, apply_unbroadcast_set=True)
    assert node.rpc.getrawmempool(True) == saved


def test_spenders_are_found_in_the_mempool_and_then_in_the_index(node, wallet):
    mined, pooled, unspent = wallet.coin(), wallet.coin(), wallet.coin()
    confirmed = wallet.send(mined)
    [block] = node.mine()
    waiting = wallet.send(pooled)
    outputs = [outpoint(coin) for coin in (mined, pooled, unspent)]
    expected = [outputs[0], {**outputs[1], "spendingtxid": waiting.txid, "spendingtx": waiting.hex()}, outputs[2]]
    assert node.rpc.gettxspendingprevout(outputs, return_spending_tx=True) == expected
    with rpc_error(-1, "txospenderindex is unavailable"):
        node.rpc.gettxspendingprevout(outputs, mempool_only=False)
    with rpc_error(-8, "vout cannot be negative"):
        node.rpc.gettxspendingprevout([{"txid": mined.txid, "vout": -1}])

    with node.expect_log("txospenderindex is enabled"):
        node.restart("-txospenderindex")
    expected[0] = {**outputs[0], "spendingtxid": confirmed.txid, "spendingtx": confirmed.hex(), "blockhash": block}
    assert node.rpc.gettxspendingprevout(outputs, return_spending_tx=True) == expected


def test_orphans_are_listed_with_their_announcers(cluster, node, wallet):
    orphan = spend(UNKNOWN_COIN)
    cluster.inbound_peer(node).send_and_sync("tx", bytes(orphan))
    wait_until(lambda: node.rpc.getorphantxs() == [orphan.txid], "the orphan")
    [details] = node.rpc.getorphantxs(2)
    assert (details["weight"], details["from"], details["hex"]) == (orphan.weight, [0], orphan.hex())
    for verbosity, code in (3, -8), (True, -3):
        with rpc_error(code, "erbosity"):
            node.rpc.getorphantxs(verbosity)


def test_a_private_broadcast_bypasses_the_mempool_and_can_be_aborted(cluster):
    # Nothing listens on the proxy's port, which is held for the whole test, so the transaction stays queued.
    proxy_port = free_port()
    node = cluster.start_node(f"-proxy=127.0.0.1:{proxy_port}", config={"connect": None})
    tx = Wallet(node).create()
    with rpc_error(-32601, "-privatebroadcast=1"):
        node.rpc.getprivatebroadcastinfo()

    node.restart("-privatebroadcast")
    assert node.rpc.sendrawtransaction(tx.hex()) == tx.txid
    assert node.rpc.getrawmempool() == []
    [queued] = node.rpc.getprivatebroadcastinfo()["transactions"]
    assert (queued["hex"], queued["peers"]) == (tx.hex(), [])
    removed = node.rpc.abortprivatebroadcast(tx.wtxid)["removed_transactions"]
    assert removed == [{"txid": tx.txid, "wtxid": tx.wtxid, "hex": tx.hex()}]
    with rpc_error(-5, "not in private broadcast queue"):
        node.rpc.abortprivatebroadcast(tx.txid)
