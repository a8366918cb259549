"""What becomes of a wallet's payment that a longer branch conflicts, or that the user gives up."""

from decimal import Decimal

import pytest

from harness.block import build_chain, fetch_block, submit_blocks
from harness.programs import run
from harness.rpc import rpc_error
from harness.wait import wait_until
from harness.wallet import copy_descriptors
from test_wallet_damaged_records import read_records, text, wallet_file, write_records

SUBSIDY = Decimal(50)


def test_a_conflicted_payment_is_confirmed_again_when_its_branch_returns(cluster):
    first, second = cluster.start_node(), cluster.start_node()
    cluster.connect(first, second)
    original = first.create_wallet("original")
    first.rpc.generatetoaddress(101, original.getnewaddress())
    cluster.sync_blocks()

    # The same keys on the second node spend the same mature coin another way while the nodes are apart.
    copy = second.create_wallet("copy", blank=True)
    copy_descriptors(original, copy)
    cluster.disconnect(first, second)

    payment = original.sendtoaddress(original.getnewaddress(), 10, fee_rate=5)
    own_branch = first.mine()
    rival = copy.sendtoaddress(copy.getnewaddress(), 20, fee_rate=5)
    second.mine(2)
    assert original.gettransaction(payment)["confirmations"] == 1

    cluster.connect(first, second)
    cluster.sync_blocks()
    conflicted = original.gettransaction(payment)
    assert conflicted["confirmations"] == -2
    assert conflicted["walletconflicts"] == [rival]
    assert original.gettransaction(rival)["confirmations"] == 2
    assert original.getbalances()["mine"]["trusted"] == copy.getbalances()["mine"]["trusted"]

    # Throwing the rival branch out brings the first one back, and with it the payment.
    rival_block = second.rpc.getblockhash(102)
    first.rpc.invalidateblock(rival_block)
    assert first.rpc.getbestblockhash() == own_branch[0]
    first.rpc.syncwithvalidationinterfacequeue()
    assert original.gettransaction(payment)["confirmations"] == 1
    assert original.gettransaction(rival)["confirmations"] == -1


def test_abandoning_a_payment_that_reached_nobody_frees_its_coin(cluster):
    node = cluster.start_node("-walletbroadcast=0")
    payer = node.create_wallet("payer", load_on_startup=True)
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    coinbase = payer.listtransactions("*", 1000)[0]["txid"]
    stuck = payer.sendtoaddress(payer.getnewaddress(), 10, fee_rate=5)
    assert node.rpc.getrawmempool() == []
    # Its coin counts as spent, only by a payment outside the mempool.
    assert payer.getbalance() == 0
    assert payer.getbalances()["mine"]["nonmempool"] == -SUBSIDY

    with rpc_error(-5, "Transaction not eligible for abandonment"):
        payer.abandontransaction(coinbase)
    payer.abandontransaction(stuck)
    assert all(detail["abandoned"] for detail in payer.gettransaction(stuck)["details"])
    assert payer.getbalance() == SUBSIDY
    assert payer.getbalances()["mine"]["nonmempool"] == 0
    # Giving it up twice changes nothing.
    payer.abandontransaction(stuck)

    # Once the wallet broadcasts, the coin pays for something else, and what was given up stays behind.
    node.restart("-walletbroadcast=1")
    payer = node.wallet("payer")
    again = payer.sendtoaddress(payer.getnewaddress(), 10, fee_rate=5)
    assert node.rpc.getrawmempool() == [again]
    assert all(detail["abandoned"] for detail in payer.gettransaction(stuck)["details"])


@pytest.mark.parametrize("pause", [None, "node", "wallet"], ids=["running-throughout", "node-restarted", "wallet-reloaded"])
def test_an_abandoned_payment_stays_abandoned_through_a_conflict_that_comes_and_goes(cluster, pause):
    """A block that spent the coin of a payment that the user gave up used to make it a conflicted one, and once that
    block left the chain the wallet offered it again by itself at the next block: the payee was paid twice. The node,
    or the wallet, starts again while the conflict holds and again once its block is gone."""
    node = cluster.start_node()
    node.create_wallet("payer", load_on_startup=True)
    node.create_wallet("payee", load_on_startup=True)
    payer, payee = node.wallet("payer"), node.wallet("payee")
    node.rpc.generatetoaddress(2, payer.getnewaddress())
    node.mine(100)
    first, second = ({"txid": coin["txid"], "vout": coin["vout"]} for coin in payer.listunspent())
    address = payee.getnewaddress()

    def pay(coin):
        return payer.send([{address: 1}], options={"inputs": [coin], "add_inputs": False, "fee_rate": 5})["txid"]

    # Made while the wallet hands nothing to the node, and given up.
    node.restart("-walletbroadcast=0")
    payer = node.wallet("payer")
    payment = pay(first)
    assert node.rpc.getrawmempool() == []
    payer.abandontransaction(payment)
    signed = payer.gettransaction(payment)["hex"]

    # The payee is paid once, from the other coin, two blocks below the tip; the start, to its end, gives back no
    # payment that was given up.
    node.stop()
    node.start_to_its_end()
    payer, payee = node.wallet("payer"), node.wallet("payee")
    assert node.rpc.getrawmempool() == []
    paid = pay(second)
    assert node.rpc.getrawmempool() == [paid]
    # Mined to the payer, so that the blocks mined in their place later are other blocks.
    node.rpc.generatetoaddress(2, payer.getnewaddress())

    def seen():
        node.rpc.syncwithvalidationinterfacequeue()
        record = payer.gettransaction(payment)
        return {
            "in the mempool": payment in node.rpc.getrawmempool(),
            "confirmed": record["confirmations"] > 0,
            "abandoned": all(detail["abandoned"] for detail in record["details"]),
            "payee's trusted balance": payee.getbalances()["mine"]["trusted"],
        }

    given_up = {"in the mempool": False, "confirmed": False, "abandoned": True, "payee's trusted balance": 1}
    assert seen() == given_up

    def start_again():
        if pause == "node":
            node.restart()
        elif pause == "wallet":
            for name in ("payer", "payee"):
                node.rpc.unloadwallet(name)
                node.rpc.loadwallet(name)
        return node.wallet("payer"), node.wallet("payee")

    # Another spend of the payment's coin confirms, final only in a block above the tip. Its fee is below the
    # payment's, so that it cannot take the payment's place in the mempool.
    tip = node.rpc.getblockcount()
    unsigned = node.rpc.createrawtransaction([first], [{payer.getnewaddress(): SUBSIDY - Decimal("0.000002")}], tip)
    rival = payer.signrawtransactionwithwallet(unsigned)["hex"]
    rival_txid = node.rpc.decoderawtransaction(rival)["txid"]
    node.rpc.generateblock(payer.getnewaddress(), [rival])
    assert seen() == given_up
    payer, payee = start_again()
    assert seen() == given_up

    # Without the tip's block the spend is not final, so it stays out of the mempool, and the coin is free again.
    node.rpc.invalidateblock(node.rpc.getblockhash(tip))
    assert seen() == given_up
    payer, payee = start_again()
    assert seen() == given_up
    assert rival_txid not in node.rpc.getrawmempool()

    # The wallet offers its own spend again once it is final, never the payment.
    for _ in range(4):
        block = node.rpc.getblock(node.mine()[0])
        assert payment not in block["tx"]
        assert seen() == given_up
    assert payer.gettransaction(rival_txid)["confirmations"] > 0

    # The user may still send it, where its coin is unspent again.
    node.rpc.invalidateblock(node.rpc.getblockhash(tip))
    assert seen() == given_up
    assert rival_txid not in node.rpc.getrawmempool()
    assert node.rpc.sendrawtransaction(signed) == payment
    assert seen() == {**given_up, "in the mempool": True, "abandoned": False}
    node.mine()
    assert seen() == {**given_up, "confirmed": True, "abandoned": False, "payee's trusted balance": 2}
    assert payer.gettransaction(payment)["confirmations"] == 1


@pytest.mark.parametrize("how", ["spent-otherwise", "replaced"])
def test_an_abandoned_payment_whose_coin_a_block_spent_counts_its_confirmations_from_that_block(cluster, how):
    """A payment given up whose coin a block spent showed 0 confirmations, while one that was not given up shows as
    many below zero as the block has. Both are conflicted; the first stays given up when the block goes and comes."""
    node = cluster.start_node(*(["-walletbroadcast=0"] if how == "spent-otherwise" else []))
    payer = node.create_wallet("payer", load_on_startup=True)
    address = node.create_wallet("payee").getnewaddress()
    node.rpc.generatetoaddress(2, payer.getnewaddress())
    node.mine(100)
    coins = [{"txid": coin["txid"], "vout": coin["vout"]} for coin in payer.listunspent()]

    def pay(coin):
        return payer.send([{address: 1}], options={"inputs": [coin], "add_inputs": False, "fee_rate": 5})["txid"]

    given_up, kept = pay(coins[0]), pay(coins[1])
    if how == "replaced":
        conflicts = [payer.bumpfee(txid, {"fee_rate": 10})["txid"] for txid in (given_up, kept)]
        mined = conflicts
    else:
        mined = []
        for coin in coins:
            unsigned = node.rpc.createrawtransaction([coin], [{payer.getnewaddress(): SUBSIDY - Decimal("0.0001")}])
            mined.append(payer.signrawtransactionwithwallet(unsigned)["hex"])
        conflicts = [node.rpc.decoderawtransaction(signed)["txid"] for signed in mined]
    payer.abandontransaction(given_up)
    conflicting_block = node.rpc.generateblock(payer.getnewaddress(), mined)["hash"]
    node.mine(2)

    def shown():
        node.rpc.syncwithvalidationinterfacequeue()
        listed = payer.listtransactions("*", 1000) + payer.listsinceblock()["transactions"]
        result = {}
        for name, txid in (("given up", given_up), ("kept", kept)):
            record = payer.gettransaction(txid)
            entries = [entry for entry in listed if entry["txid"] == txid]
            assert len(entries) == 2, entries
            result[name] = {
                "confirmations": {record["confirmations"], *(entry["confirmations"] for entry in entries)},
                "abandoned": {detail["abandoned"] for detail in record["details"] + entries},
                "in the mempool": txid in node.rpc.getrawmempool(),
            }
        return result

    def conflicted(depth):
        return {"given up": {"confirmations": {depth}, "abandoned": {True}, "in the mempool": False},
                "kept": {"confirmations": {depth}, "abandoned": {False}, "in the mempool": False}}

    assert [payer.gettransaction(txid)["confirmations"] for txid in conflicts] == [3, 3]
    assert shown() == conflicted(-3)
    # Giving it up again changes nothing; the other is not given up while its coin is spent.
    payer.abandontransaction(given_up)
    with rpc_error(-5, "Transaction not eligible for abandonment"):
        payer.abandontransaction(kept)
    assert shown() == conflicted(-3)

    node.rpc.unloadwallet("payer")
    node.rpc.loadwallet("payer")
    assert shown() == conflicted(-3)
    node.restart()
    payer = node.wallet("payer")
    assert shown() == conflicted(-3)
    node.mine()
    assert shown() == conflicted(-4)

    # Without the block, neither is conflicted; the one given up stays so, through a restart too.
    node.rpc.invalidateblock(conflicting_block)
    assert shown() == conflicted(0)
    node.restart()
    payer = node.wallet("payer")
    assert shown() == conflicted(0)
    node.rpc.reconsiderblock(conflicting_block)
    assert shown() == conflicted(-4)


@pytest.mark.parametrize("parent", ["the payee's own payment", "the payer's coin"])
def test_an_abandoned_payment_whose_coin_another_wallet_spent_in_a_block_keeps_its_confirmations_through_a_load(
        cluster, parent):
    """The payee gives up a payment to it whose coin the payer then spends otherwise in a block, in a transaction that
    is not the payee's: the payment counts its confirmations from that block, before the payee's wallet is loaded
    again and after, as a rescan of every block finds them."""
    node = cluster.start_node("-walletbroadcast=0", "-persistmempool=0")
    payer = node.create_wallet("payer", load_on_startup=True)
    payee = node.create_wallet("payee", load_on_startup=True)
    node.rpc.generatetoaddress(2, payer.getnewaddress())
    node.rpc.generatetoaddress(1, payee.getnewaddress())
    node.mine(100)
    if parent == "the payer's coin":
        coin = payer.listunspent()[0]
    else:
        # The coin is an output of the payee's own confirmed payment, as the payee's records hold it.
        funding = payee.send([{payer.getnewaddress(): 10}], options={"fee_rate": 5, "add_to_wallet": False})["hex"]
        funding_txid = node.rpc.sendrawtransaction(funding)
        node.mine()
        vout = next(output["n"] for output in node.rpc.decoderawtransaction(funding)["vout"]
                    if output["value"] == 10)
        coin = {"txid": funding_txid, "vout": vout, "amount": Decimal(10)}
    inputs = [{"txid": coin["txid"], "vout": coin["vout"]}]
    paid = payer.send([{payee.getnewaddress(): 1}], options={"inputs": inputs, "add_inputs": False, "fee_rate": 5,
                                                              "add_to_wallet": False})["hex"]
    payment = node.rpc.sendrawtransaction(paid)
    node.rpc.syncwithvalidationinterfacequeue()
    # Out of the mempool, so that the payee may give it up.
    node.restart()
    payer, payee = node.wallet("payer"), node.wallet("payee")
    payee.abandontransaction(payment)
    unsigned = node.rpc.createrawtransaction(inputs, [{payer.getnewaddress(): coin["amount"] - Decimal("0.001")}])
    node.rpc.generateblock(payer.getnewaddress(), [payer.signrawtransactionwithwallet(unsigned)["hex"]])
    node.mine(2)
    node.rpc.syncwithvalidationinterfacequeue()

    def confirmations():
        return node.wallet("payee").gettransaction(payment)["confirmations"]

    seen = {"heard": confirmations()}
    node.rpc.unloadwallet("payee")
    node.rpc.loadwallet("payee")
    seen["loaded again"] = confirmations()
    node.restart()
    seen["restarted"] = confirmations()
    assert seen == {"heard": -3, "loaded again": -3, "restarted": -3}


PASSPHRASE = "a pass phrase"
# Pruning keeps this many blocks below the tip.
MIN_BLOCKS_TO_KEEP = 288


def abandoned_payment_spent_by_a_stranger(node, **payee_options):
    """A payment to "payee" that it gives up, whose coin the payer then spends in a block to itself: no record of the
    payee's tells of that block. Returns the payment's txid and the block's hash."""
    payer = node.create_wallet("payer", load_on_startup=True)
    node.create_wallet("payee", load_on_startup=True, **payee_options)
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    coin = payer.listunspent()[0]
    inputs = [{"txid": coin["txid"], "vout": coin["vout"]}]
    paid = payer.send([{node.wallet("payee").getnewaddress(): 1}],
                      options={"inputs": inputs, "add_inputs": False, "fee_rate": 5, "add_to_wallet": False})["hex"]
    payment = node.rpc.sendrawtransaction(paid)
    node.rpc.syncwithvalidationinterfacequeue()
    # Out of the mempool, so that the payee may give it up.
    node.restart()
    payer = node.wallet("payer")
    node.wallet("payee").abandontransaction(payment)
    unsigned = node.rpc.createrawtransaction(inputs, [{payer.getnewaddress(): coin["amount"] - Decimal("0.001")}])
    block = node.rpc.generateblock(payer.getnewaddress(), [payer.signrawtransactionwithwallet(unsigned)["hex"]])
    node.mine(2)
    node.rpc.syncwithvalidationinterfacequeue()
    return payment, block["hash"]


def reload(node, name="payee"):
    node.rpc.unloadwallet(name)
    node.rpc.loadwallet(name)


def tool(node, *arguments):
    result = run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", *arguments)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr


def reloaded(node, payment, block, tmp_path):
    reload(node)
    yield "payee"


def restarted(node, payment, block, tmp_path):
    node.restart()
    yield "payee"


def killed(node, payment, block, tmp_path):
    node.restart()
    node.mine()
    node.rpc.syncwithvalidationinterfacequeue()
    node.kill()
    node.start()
    yield "payee"
    # The blocks after it are lost with the index that the kill did not let the node write, and come again.
    node.restart()
    blocks = [fetch_block(node, hash) for hash in node.mine(2)]
    node.rpc.syncwithvalidationinterfacequeue()
    node.kill()
    node.start()
    submit_blocks(node, [later for later in blocks if later.height > node.rpc.getblockcount()])
    yield "payee"


def left_by_invalidateblock(node, payment, block, tmp_path):
    node.rpc.invalidateblock(block)
    yield "payee"
    reload(node)
    yield "payee"
    node.rpc.reconsiderblock(block)
    yield "payee"
    reload(node)
    yield "payee"


def left_by_a_reorganisation(node, payment, block, tmp_path):
    parent = fetch_block(node, node.rpc.getblockheader(block)["previousblockhash"])
    rival = build_chain(parent, node.rpc.getblockcount() - parent.height + 1, tag=b"rival")
    submit_blocks(node, rival)
    assert node.rpc.getbestblockhash() == rival[-1].hash
    yield "payee"
    reload(node)
    yield "payee"
    # The branch with the block comes back as the longer one.
    node.mine(2)
    node.rpc.invalidateblock(rival[0].hash)
    yield "payee"
    reload(node)
    yield "payee"


def rescanned(node, payment, block, tmp_path):
    node.wallet("payee").rescanblockchain()
    yield "payee"
    reload(node)
    yield "payee"


def of_an_earlier_version(node, payment, block, tmp_path):
    """The file as a version that kept the conflict in memory alone wrote it: a plain load takes the payment for
    given up alone, as such a version does, and a scan over the block finds the block again for good."""
    node.rpc.unloadwallet("payee")
    path = wallet_file(node, "payee")
    stored = [key for key in read_records(path) if key.startswith(text("txconflict"))]
    assert len(stored) == 1
    write_records(path, stored, {})
    node.rpc.loadwallet("payee")
    yield "an earlier version's file"
    node.wallet("payee").rescanblockchain(node.rpc.getblockheader(block)["height"])
    yield "payee"
    reload(node)
    yield "payee"


def pruned(node, payment, block, tmp_path):
    node.mine(2 * MIN_BLOCKS_TO_KEEP)
    node.rpc.syncwithvalidationinterfacequeue()
    node.rpc.pruneblockchain(node.rpc.getblockcount() - MIN_BLOCKS_TO_KEEP - 10)
    # The block is gone from the node's files: only its place in the chain is left to read.
    assert node.rpc.getblockchaininfo()["pruneheight"] > node.rpc.getblockheader(block)["height"]
    reload(node)
    yield "payee"
    node.restart()
    yield "payee"


def encrypted(node, payment, block, tmp_path):
    reload(node)
    yield "payee"
    node.wallet("payee").walletpassphrase(PASSPHRASE, 60)
    node.wallet("payee").walletpassphrasechange(PASSPHRASE, PASSPHRASE + "!")
    reload(node)
    yield "payee"


def copied(node, payment, block, tmp_path):
    payee = node.wallet("payee")
    payee.backupwallet(str(tmp_path / "backup.dat"))
    node.rpc.restorewallet("restored", str(tmp_path / "backup.dat"))
    yield "restored"
    payee.exportwatchonlywallet(str(tmp_path / "watchonly.dat"))
    node.rpc.restorewallet("watchonly", str(tmp_path / "watchonly.dat"))
    yield "watchonly"
    node.rpc.unloadwallet("payee")
    tool(node, "-wallet=payee", f"-dumpfile={tmp_path / 'dump'}", "dump")
    tool(node, "-wallet=from-dump", f"-dumpfile={tmp_path / 'dump'}", "createfromdump")
    node.rpc.loadwallet("from-dump")
    yield "from-dump"


WAYS = {
    "loaded again": (reloaded, {}, ()),
    "restarted": (restarted, {}, ()),
    "killed after a block": (killed, {}, ()),
    "its block left by invalidateblock and back": (left_by_invalidateblock, {}, ()),
    "its block left by a reorganisation and back": (left_by_a_reorganisation, {}, ()),
    "rescanned": (rescanned, {}, ()),
    "an earlier version's file": (of_an_earlier_version, {}, ()),
    "pruned": (pruned, {}, ("-prune=1", "-fastprune")),
    "encrypted": (encrypted, {"passphrase": PASSPHRASE}, ()),
    "backed up, exported, dumped": (copied, {}, ()),
}


@pytest.mark.parametrize("way", WAYS)
def test_an_abandoned_payment_spent_by_a_stranger_counts_its_conflicting_block_wherever_its_wallet_goes(
        cluster, tmp_path, way):
    """The block that conflicts a payment given up, where only the chain tells of it, stays the payment's through every
    way that its wallet is read again or copied, while the block is on the chain: its confirmations are those that the
    chain gives the block, and 0 while the block is off it."""
    walk, payee_options, arguments = WAYS[way]
    node = cluster.start_node("-walletbroadcast=0", "-persistmempool=0", *arguments)
    payment, block = abandoned_payment_spent_by_a_stranger(node, **payee_options)
    for name in walk(node, payment, block, tmp_path):
        wallet = node.wallet("payee" if name == "an earlier version's file" else name)
        wait_until(lambda: wallet.getwalletinfo()["lastprocessedblock"]["hash"] == node.rpc.getbestblockhash())
        header = node.rpc.getblockheader(block)
        on_chain = header["confirmations"] > 0
        expected = 0 if name == "an earlier version's file" or not on_chain else -header["confirmations"]
        shown = wallet.gettransaction(payment)
        assert (name, shown["confirmations"]) == (name, expected)


NO_SUCH_TXID = "11" * 32
NO_SUCH_BLOCK = "22" * 32


def internal(hex_hash):
    return bytes.fromhex(hex_hash)[::-1]


# Each way to spoil or misplace the record that holds the block conflicting the payment: the wallet that gets the
# records, the keys removed from it, the records added, whether the load warns that data is damaged, and whether the
# payment still counts its confirmations from the block.
STORED_CONFLICTS = {
    "its block hash a byte short": lambda key, value: ("payee", [key], {key: value[:-1]}, True, False),
    "a byte after its block hash": lambda key, value: ("payee", [key], {key: value + b"\0"}, True, False),
    "a byte after its txid": lambda key, value: ("payee", [key], {key + b"\0": value}, True, False),
    "a block the chain never held": lambda key, value: ("payee", [], {key: internal(NO_SUCH_BLOCK)}, False, False),
    "beside it one of a txid with no record": lambda key, value: (
        "payee", [], {text("txconflict") + internal(NO_SUCH_TXID): value}, False, True),
    "in a wallet whose record of the payment is conflicted, not given up": lambda key, value: (
        "payer", [], {key: value}, False, True),
}


@pytest.mark.parametrize("spoiled", STORED_CONFLICTS)
def test_a_damaged_or_stray_record_of_a_conflicting_block_loads_its_wallet_and_counts_only_whole(cluster, spoiled):
    """A record of the block that conflicts a payment given up which is damaged, names an unknown block or another
    transaction, or lies beside a record that is not given up, never refuses its wallet: the damaged one is told of as
    damaged transaction data, and none of them gives the payment confirmations that the chain does not."""
    node = cluster.start_node("-walletbroadcast=0", "-persistmempool=0")
    payment, block = abandoned_payment_spent_by_a_stranger(node)
    node.rpc.unloadwallet("payee")
    [(key, value)] = [(key, value) for key, value in read_records(wallet_file(node, "payee")).items()
                      if key.startswith(text("txconflict"))]
    assert (key, value) == (text("txconflict") + internal(payment), internal(block))
    name, removed, added, damaged, counted = STORED_CONFLICTS[spoiled](key, value)
    if name != "payee":
        node.rpc.loadwallet("payee")
        node.rpc.unloadwallet(name)
    write_records(wallet_file(node, name), removed, added)

    warnings = node.rpc.loadwallet(name).get("warnings", [])
    told = any("All keys read correctly, but transaction data" in warning for warning in warnings)
    wallet = node.wallet(name)
    wait_until(lambda: wallet.getwalletinfo()["lastprocessedblock"]["hash"] == node.rpc.getbestblockhash())
    expected = -node.rpc.getblockheader(block)["confirmations"] if counted else 0
    assert (told, wallet.gettransaction(payment)["confirmations"]) == (damaged, expected), warnings
