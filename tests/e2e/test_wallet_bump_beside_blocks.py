"""A fee bump of a transaction at the moment that a block mines that transaction: a replacement answered as made has
entered the mempool. A block built before it did may still take the original in its place, as any block may."""

import random
import threading
import time

from harness.rpc import RpcError

ROUNDS = 100
# The block comes up to this many seconds after the bump starts, mostly while the bump is between its making and its
# commit.
BLOCK_DELAY = 0.004


def test_a_bump_answered_as_made_while_a_block_mines_its_original_has_entered_the_mempool(cluster):
    node = cluster.start_node("-fallbackfee=0.0001")
    wallet = node.create_wallet("bumper")
    payee = wallet.getnewaddress()
    node.rpc.generatetoaddress(ROUNDS + 101, payee)
    lost = []
    for number in range(ROUNDS):
        offset = (node.chain_dir / "debug.log").stat().st_size
        original = wallet.sendtoaddress(address=payee, amount=1, replaceable=True)
        start = threading.Barrier(2)
        outcome = {}

        def call(name, function, delay=0.0):
            start.wait()
            time.sleep(delay)
            try:
                outcome[name] = function()
            except RpcError as error:
                outcome[name] = error

        threads = [threading.Thread(target=call, args=("bump", lambda: wallet.bumpfee(original))),
                   threading.Thread(target=call, args=("block", lambda: node.rpc.generateblock(payee, [original]),
                                                    random.uniform(0, BLOCK_DELAY)))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

        bump = outcome["bump"]
        if isinstance(bump, RpcError):
            assert bump.code in (-4, -1), bump
        elif f"TransactionAddedToMempool: txid={bump['txid']}" not in node.log(offset):
            lost.append(number)
        # What is left in the mempool is mined, so that every round starts from confirmed coins.
        node.rpc.generatetoaddress(1, payee)
    assert not lost, f"{len(lost)} of {ROUNDS} bumps answered as made never entered the mempool"
