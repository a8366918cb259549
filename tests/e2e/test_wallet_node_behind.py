"""A wallet that loads while its node's chain stands below the wallet's blocks gives up nothing for it.

A node killed soon after a restart has written its block index but not its coins past the genesis block: the next start
loads the wallet at height 0 and then connects the blocks of its disk again, those of the wallet's coinbases among them,
while the blocks mined after the restart are lost. A coinbase is given up only once the chain has another block at its
height, or its block is invalid; a payment only by its user or by the node's refusal. The payments of the lost blocks,
and those that were waiting in the mempool at the kill, go back to the mempool and are confirmed by the next blocks.
"""

import shutil

import pytest
from harness.address import witness_address
from harness.script import ANYONE_CAN_SPEND
from harness.wait import wait_until

PASSPHRASE = "a pass phrase"
PAYEE = witness_address(ANYONE_CAN_SPEND)
# Mature coinbases for the wallet to pay from: the coins of the first ten blocks.
FUNDING_BLOCKS = 110


def abandoned(wallet, txid):
    return wallet.gettransaction(txid)["details"][0].get("abandoned", False)


def chain_back_at_genesis(node):
    """Starts the node, which must log that its chain state stands at the genesis block."""
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.start()
    assert "Loaded best chain: " in node.log(offset) and " height=0 " in node.log(offset)


class Payer:
    """Node A and its wallet "a", which a coinbase or a payment funded, and node B, which shares A's first blocks."""

    def __init__(self, cluster, funded_by="coinbase", encrypted=False, pruned=False):
        self.cluster = cluster
        self.encrypted = encrypted
        self.node = cluster.start_node("-fallbackfee=0.0001", *(("-prune=550", "-fastprune") if pruned else ()))
        self.peer = cluster.start_node()
        if pruned:
            # A node in its initial block download takes no block from a pruned peer: B leaves it with a block of its
            # own, which A's longer chain then replaces.
            self.peer.mine()
        options = {"passphrase": PASSPHRASE} if encrypted else {}
        self.node.create_wallet("a", load_on_startup=True, **options)
        if funded_by == "coinbase":
            self.node.rpc.generatetoaddress(FUNDING_BLOCKS, self.wallet.getnewaddress())
        else:
            miner = self.node.create_wallet("miner", load_on_startup=True)
            self.node.rpc.generatetoaddress(FUNDING_BLOCKS, miner.getnewaddress())
            miner.sendtoaddress(self.wallet.getnewaddress(), 200)
            self.node.mine()
        self.node.rpc.syncwithvalidationinterfacequeue()
        # Killed before it ever wrote its chain out, the node takes its blocks again from its files at the next start,
        # and writes their index, but not its coins.
        self.node.kill()
        self.node.start()
        self.cluster.connect(self.node, self.peer)
        self.cluster.sync_blocks(self.node, self.peer)
        self.cluster.disconnect(self.node, self.peer)

    @property
    def wallet(self):
        return self.node.wallet("a")

    def pay_twice(self, mined, coin=None):
        """Two payments, the second from the first's change, each mined by A alone when `mined`; the first spends
        `coin` when given."""
        wallet = self.wallet
        if self.encrypted:
            wallet.walletpassphrase(PASSPHRASE, 100_000)
        if coin:
            first = wallet.send({PAYEE: 10}, options={"inputs": [{"txid": coin, "vout": 0}], "add_inputs": False})
            first = first["txid"]
        else:
            first = wallet.sendtoaddress(PAYEE, 10)
        if mined:
            self.node.mine()
        change = next(out["n"] for out in wallet.decoderawtransaction(wallet.gettransaction(first)["hex"])["vout"]
                      if out["value"] != 10)
        second = wallet.send({PAYEE: 5}, options={"inputs": [{"txid": first, "vout": change}],
                                                  "add_inputs": False})["txid"]
        if mined:
            self.node.mine()
        self.node.rpc.syncwithvalidationinterfacequeue()
        if self.encrypted:
            wallet.walletlock()
        return [first, second]

    def confirm(self, payments):
        """A joins B, which mines a block; A's mempool takes both payments back, and the block that A mines then holds
        them. Their confirmations in the wallet."""
        self.cluster.connect(self.node, self.peer)
        self.cluster.sync_blocks(self.node, self.peer)
        self.peer.mine()
        self.cluster.sync_blocks(self.node, self.peer)

        def pooled_or_confirmed():
            pool = set(self.node.rpc.getrawmempool())
            return all(txid in pool or self.wallet.gettransaction(txid)["confirmations"] > 0 for txid in payments)

        wait_until(pooled_or_confirmed, "the payments to return to the mempool")
        self.node.mine()
        self.cluster.sync_blocks(self.node, self.peer)
        return [self.wallet.gettransaction(txid)["confirmations"] for txid in payments]


CASES = {
    # form: how the wallet was funded, whether A mined the payments, how A ended, and the options of its next start.
    "coinbase, mined, killed": ("coinbase", True, "kill", ()),
    "coinbase, mined, stopped": ("coinbase", True, "stop", ()),
    "payment, mined, killed": ("payment", True, "kill", ()),
    "coinbase, in the mempool, killed": ("coinbase", False, "kill", ()),
    "coinbase, in the mempool, stopped": ("coinbase", False, "stop", ()),
    "coinbase, mined, killed, -reindex": ("coinbase", True, "kill", ("-reindex",)),
    "coinbase, mined, killed, -reindex-chainstate": ("coinbase", True, "kill", ("-reindex-chainstate",)),
    "coinbase, mined, killed, encrypted": ("coinbase", True, "kill", ()),
    "coinbase, mined, killed, pruned": ("coinbase", True, "kill", ()),
}


@pytest.mark.parametrize("case", CASES)
def test_payments_of_a_wallet_that_loads_below_its_blocks_are_kept_and_confirmed(cluster, case):
    """The wallet pays twice, cut off from B; A is killed or stopped before it relays them. Whatever A's chain stands
    at when the wallet loads, neither payment is given up: once A has joined B and B's block came, both are in A's
    mempool and then in A's next block, and the wallet holds what it held before the kill."""
    funded_by, mined, end, arguments = CASES[case]
    payer = Payer(cluster, funded_by, encrypted="encrypted" in case, pruned="pruned" in case)
    node = payer.node
    payments = payer.pay_twice(mined)
    before = payer.wallet.getbalances()["mine"]
    if end == "kill":
        node.kill()
        if arguments:
            node.start(*arguments)
        else:
            chain_back_at_genesis(node)
    else:
        node.stop()
        node.start()
    wallet = payer.wallet
    node.rpc.syncwithvalidationinterfacequeue()
    assert [abandoned(wallet, txid) for txid in payments] == [False, False]

    confirmations = payer.confirm(payments)
    assert all(count >= 1 for count in confirmations), confirmations
    assert [abandoned(wallet, txid) for txid in payments] == [False, False]
    after = wallet.getbalances()["mine"]
    # The payee got 15 once: the wallet holds what it held once it had paid.
    assert after["trusted"] + after["immature"] == before["trusted"] + before["immature"] + before["untrusted_pending"]
    assert after["nonmempool"] == 0 and after["untrusted_pending"] == 0


def test_a_wallet_whose_node_s_chain_state_lies_a_few_blocks_behind_keeps_its_payments(cluster, tmp_path):
    """The node's coins stand five blocks up, below the coinbase that the wallet pays from, and its index at its tip:
    as above, the coinbase waits for its block, and the payments go on to the next block."""
    payer = Payer(cluster)
    node = payer.node
    # The coins written at height 5, and then the index written at the tip.
    sixth = node.rpc.getblockhash(6)
    node.rpc.invalidateblock(sixth)
    node.stop()
    saved = tmp_path / "chainstate"
    shutil.copytree(node.chain_dir / "chainstate", saved)
    node.start()
    node.rpc.reconsiderblock(sixth)
    assert node.rpc.getblockcount() == FUNDING_BLOCKS
    node.stop()
    shutil.rmtree(node.chain_dir / "chainstate")
    shutil.copytree(saved, node.chain_dir / "chainstate")
    node.start()
    coin = node.rpc.getblock(node.rpc.getblockhash(8))["tx"][0]
    payments = payer.pay_twice(mined=True, coin=coin)
    node.kill()
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.start()
    assert " height=5 " in node.log(offset)
    wallet = payer.wallet
    assert [abandoned(wallet, txid) for txid in payments] == [False, False]
    assert all(count >= 1 for count in payer.confirm(payments))


def test_a_wallet_loaded_while_the_node_connects_its_blocks_again_keeps_its_payments(cluster):
    """The wallet is not loaded at the start: `loadwallet` loads it as soon as the node answers, while the node, which
    builds its chain state again, may still be connecting the blocks of its disk. Its payments are kept all the same."""
    payer = Payer(cluster)
    node = payer.node
    payments = payer.pay_twice(mined=True)
    node.rpc.unloadwallet("a", load_on_startup=False)
    node.kill()
    node.launch("-reindex-chainstate")
    node.wait_for_rpc()
    node.rpc.loadwallet("a")
    wallet = payer.wallet
    wait_until(lambda: node.rpc.getmempoolinfo()["loaded"])
    node.rpc.syncwithvalidationinterfacequeue()
    assert [abandoned(wallet, txid) for txid in payments] == [False, False]
    assert all(count >= 1 for count in payer.confirm(payments))
