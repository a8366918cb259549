"""Block templates, the submission of blocks and headers, and mining inside the node."""

import time
from concurrent.futures import ThreadPoolExecutor
from decimal import Decimal

import pytest
from harness.address import witness_address
from harness.block import CHAIN_ID, VERSION, Block, build_block, fetch_block, subsidy, target_of
from harness.rpc import rpc_error
from harness.script import ANYONE_CAN_SPEND
from harness.transaction import Transaction, TxOut
from harness.wait import TIMEOUT, wait_until
from harness.wallet import Wallet, coins_of, spend
from harness.wire import NULL_HASH

ADDRESS = witness_address(ANYONE_CAN_SPEND)
# The generator of the curve, and its hash.
KEY = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
KEY_HASH = "751e76e8199196d454941c45d1b3a323f1433bd6"


def get_template(node, **request):
    return node.rpc.getblocktemplate({"rules": ["segwit"], **request})


def propose(node, block):
    return get_template(node, mode="proposal", data=block.hex())


def txids_of(template):
    return [entry["txid"] for entry in template["transactions"]]


def block_from(template, extra_reward=0):
    transactions = [Transaction.from_hex(entry["data"]) for entry in template["transactions"]]
    fees = template["coinbasevalue"] - subsidy(template["height"]) + extra_reward
    previous, bits = template["previousblockhash"], int(template["bits"], 16)
    return build_block(previous, template["height"], template["curtime"], transactions, fees, bits=bits)


def test_block_built_from_a_template_is_accepted(node):
    wallet = Wallet(node)
    parent = wallet.send(fee=1000, outputs=2)
    child = wallet.send(*coins_of(parent), fee=500)
    template = get_template(node)
    assert template["transactions"] == [
        dict(data=tx.hex(), txid=tx.txid, hash=tx.wtxid, depends=depends, fee=fee, sigops=0, weight=tx.weight)
        for tx, depends, fee in ((parent, [], 1000), (child, [1, 1], 500))
    ]
    assert (template["version"], template["coinbasevalue"]) == (VERSION, subsidy(102) + 1500)
    assert int(template["target"], 16) == target_of(int(template["bits"], 16))
    assert template["rules"][:2] == ["csv", "!segwit"]

    block, greedy = block_from(template), block_from(template, extra_reward=1)
    assert block.transactions[0].outputs[-1].script.hex() == template["default_witness_commitment"]
    assert propose(node, greedy) == node.rpc.submitblock(greedy.hex()) == "bad-cb-amount"
    assert propose(node, greedy) == "duplicate-invalid"
    assert propose(node, block) is None
    assert propose(node, block.child()) == "inconclusive-not-best-prevblk"

    # The node supplies the coinbase's witness, which the work does not cover.
    block.transactions[0].inputs[0].witness = []
    assert node.rpc.submitblock(block.hex()) is None
    assert node.rpc.getbestblockhash() == block.hash and node.rpc.getrawmempool() == []
    assert propose(node, block) == node.rpc.submitblock(block.hex()) == "duplicate"
    assert node.rpc.submitblock(block_from(template, extra_reward=-1).hex()) == "inconclusive"


def test_templates_follow_chunks_limits_and_priorities(node):
    wallet = Wallet(node)
    parent = wallet.send(fee=200)
    child = wallet.send(*coins_of(parent), fee=9000)
    rich, fair, poor = (wallet.send(fee=fee) for fee in (6000, 3000, 300))
    order = [tx.txid for tx in (rich, parent, child, fair, poor)]
    assert txids_of(get_template(node)) == order

    node.restart("-blockmintxfee=0.0001")
    assert txids_of(get_template(node)) == order[:4]
    node.restart(f"-blockmaxweight={8000 + 2 * rich.weight + 1}")
    assert txids_of(get_template(node)) == [rich.txid, fair.txid]
    info = node.rpc.getmininginfo()
    assert (info["currentblocktx"], info["currentblockweight"], info["pooledtx"]) == (2, 8000 + 2 * rich.weight, 5)

    now = int(time.time())
    node.restart(f"-mocktime={now}")
    get_template(node)
    assert node.rpc.prioritisetransaction(poor.txid, 0, 50_000)
    assert node.rpc.prioritisetransaction(txid=rich.txid, fee_delta=-6000)
    node.rpc.prioritisetransaction(NULL_HASH, None, 7)
    assert node.rpc.getprioritisedtransactions() == {
        poor.txid: {"fee_delta": 50_000, "in_mempool": True, "modified_fee": 50_300},
        rich.txid: {"fee_delta": -6000, "in_mempool": True, "modified_fee": 0},
        NULL_HASH: {"fee_delta": 7, "in_mempool": False},
    }
    with rpc_error(-8, "dummy argument to prioritisetransaction must be 0"):
        node.rpc.prioritisetransaction(poor.txid, 1, 1)

    node.rpc.setmocktime(now + 5)
    assert txids_of(get_template(node)) == order
    node.rpc.setmocktime(now + 6)
    template = get_template(node)
    assert txids_of(template) == [poor.txid, *order[1:4]]
    assert template["coinbasevalue"] == subsidy(102) + 300 + 200 + 9000 + 3000


def test_a_transaction_with_dust_cannot_be_prioritised(node):
    parent = Wallet(node).create(fee=0, pay=[TxOut(0, ANYONE_CAN_SPEND)])
    child = spend(*coins_of(parent))
    assert node.rpc.submitpackage([parent.hex(), child.hex()])["package_msg"] == "success"
    with rpc_error(-8, "not supported for transactions with dust outputs"):
        node.rpc.prioritisetransaction(parent.txid, 0, 1000)
    assert node.rpc.getprioritisedtransactions() == {}


def test_long_poll_wakes_on_a_new_tip_and_at_shutdown(node):
    def start_long_poll():
        poll = executor.submit(get_template, node, longpollid=get_template(node)["longpollid"])
        wait_until(lambda: "getblocktemplate" in str(node.rpc.getrpcinfo()["active_commands"]), "the poll to arrive")
        assert get_template(node) and not poll.done()
        return poll

    with ThreadPoolExecutor() as executor:
        poll = start_long_poll()
        [tip] = node.mine()
        assert poll.result(TIMEOUT / 2)["previousblockhash"] == tip
        assert get_template(node, longpollid=NULL_HASH + "0")["previousblockhash"] == tip

        poll = start_long_poll()
        node.stop()
        with rpc_error(-9, "Shutting down"):
            poll.result(TIMEOUT / 2)


def test_bad_template_requests_are_refused(node):
    for request, code, message in [
        ({"rules": "segwit"}, -8, "must be called with the segwit rule set"),
        ({"mode": "Template"}, -8, "Invalid mode"),
        ({"mode": 1}, -8, "Invalid mode"),
        ({"mode": "proposal"}, -3, "Missing data String key for proposal"),
        ({"mode": "proposal", "data": "00"}, -22, "Block decode failed"),
        ({"longpollid": "abc"}, -8, "longpollid"),
    ]:
        with rpc_error(code, message):
            get_template(node, **request)


def test_the_main_network_gets_no_work_from_a_node_that_is_alone_or_behind(cluster):
    node = cluster.start_node("-maxtipage=0", chain="main")
    with rpc_error(-9, "Quorvane Core is not connected!"):
        get_template(node)

    cluster.connect(node, cluster.start_node(chain="main"))
    with rpc_error(-10, "Quorvane Core is in initial sync and waiting for blocks..."):
        get_template(node)
    with rpc_error(-10, "Quorvane is downloading blocks..."):
        node.rpc.submitauxblock(NULL_HASH, "00")


def test_templates_on_other_networks(cluster):
    signet = cluster.start_node("-signetchallenge=51", chain="signet")
    with rpc_error(-8, "must be called with the signet rule set"):
        get_template(signet)
    template = get_template(signet, rules=["segwit", "signet"])
    assert "!signet" in template["rules"]
    assert template["signet_challenge"] == signet.rpc.getmininginfo()["signet_challenge"] == "51"

    template = get_template(cluster.start_node("-testactivationheight=segwit@10"))
    assert (template["sigoplimit"], template["sizelimit"]) == (20_000, 1_000_000)
    assert "weightlimit" not in template and "!segwit" not in template["rules"]

    # The chain's own number stays in the upper half when a test network overrides the version.
    older = cluster.start_node("-blockversion=3", "-testactivationheight=cltv@10")
    assert get_template(older)["version"] == CHAIN_ID << 16 | 3
    assert older.rpc.createauxblock(ADDRESS)["chainid"] == CHAIN_ID


def test_submitheader(node):
    block = fetch_block(node).child()
    with rpc_error(-25, f"Must submit previous header ({block.hash}) first"):
        node.rpc.submitheader(block.child().header().hex())
    with rpc_error(-25, "time-too-old"):
        node.rpc.submitheader(fetch_block(node).child(time=1).header().hex())
    with rpc_error(-22, "Block header decode failed"):
        node.rpc.submitheader(block.merge_mine().pure_header().hex())

    assert node.rpc.submitheader(block.header().hex()) is None
    assert propose(node, block) == "duplicate-inconclusive"
    assert node.rpc.submitblock(block.hex()) is None


def test_generateblock_mines_exactly_what_it_is_given(node):
    wallet = Wallet(node)
    parent, left_out = wallet.send(), wallet.send()
    child = spend(*coins_of(parent))
    for transactions, code, message in [
        ([child.hex(), parent.txid], -25, "TestBlockValidity failed: bad-txns-inputs-missingorspent"),
        ([child.txid], -5, f"Transaction {child.txid} not in mempool."),
        (["00"], -22, "Transaction decode failed for 00."),
    ]:
        with rpc_error(code, message):
            node.rpc.generateblock(ADDRESS, transactions)

    result = node.rpc.generateblock(ADDRESS, [parent.txid, child.hex()], False)
    block = Block.from_hex(result["hex"])
    assert block.hash == result["hash"] != node.rpc.getbestblockhash()
    assert [tx.txid for tx in block.transactions[1:]] == [parent.txid, child.txid]
    assert sum(output.value for output in block.transactions[0].outputs) == subsidy(102)
    assert node.rpc.submitblock(result["hex"]) is None
    assert node.rpc.getrawmempool() == [left_out.txid]


def test_generating_pays_the_right_script_within_the_budget(node):
    [block_hash] = node.rpc.generatetodescriptor(1, f"combo({KEY})")
    assert fetch_block(node, block_hash).transactions[0].outputs[0].script.hex() == "0014" + KEY_HASH
    assert node.rpc.generatetoaddress(-1, ADDRESS) == node.rpc.generatetoaddress(5, ADDRESS, 0) == []
    assert len(node.rpc.generatetoaddress(200, ADDRESS, 10)) < 200

    with rpc_error(-5, "Error: Invalid address"):
        node.rpc.generatetoaddress(1, "nowhere")
    with rpc_error(-5, "Error: Invalid address or descriptor"):
        node.rpc.generateblock("nowhere", [])
    with rpc_error(-32601, "has been replaced by the -generate cli option"):
        node.rpc.generate()


def test_hash_rate_and_mining_info(node):
    info = node.rpc.getmininginfo()
    assert (info["networkhashps"], info["blockmintxfee"], info["next"]["height"]) == (0, Decimal("1e-8"), 1)
    assert "currentblocktx" not in info

    # Every block stands for two hashes.
    start = fetch_block(node).time
    for seconds in (10, 20, 100):
        node.rpc.setmocktime(start + seconds)
        node.mine()
    for arguments, rate in [((), 6 / 100), ((1,), 2 / 80), ((-1, 2), 4 / 20), ((5, 0), 0)]:
        assert float(node.rpc.getnetworkhashps(*arguments)) == pytest.approx(rate)
    with rpc_error(-8, "Invalid nblocks"):
        node.rpc.getnetworkhashps(0, 4)
    with rpc_error(-8, "Block does not exist at specified height"):
        node.rpc.getnetworkhashps(1, 4)
