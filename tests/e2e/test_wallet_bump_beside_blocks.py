"""A fee bump of a transaction raced against a block that mines that transaction, and against a payment of its change:
of two such calls one is refused, and a transaction answered as made has entered the mempool. A block built before it
did may still take the original in its place, as any block may."""

import concurrent.futures
import random
import threading
import time

import pytest

from harness.rpc import RpcError

ROUNDS = 100
# The block comes up to this many seconds after the bump starts, mostly while the bump is between its making and its
# commit.
BLOCK_DELAY = 0.004
# The bump comes up to this many seconds after the payment starts, mostly after the payment has chosen its coins.
BUMP_DELAY = 0.002


class Racer:
    """Makes calls at once, each on a thread of its own that every race reuses, so that each keeps its one connection
    to the node: threads made for each race would leave the node's connections taken by idle clients."""

    def __init__(self, count):
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=count)
        self.count = count

    def race(self, calls, delays=None):
        """What each call returned, or the RpcError that it raised, by name; a call starts after its delay."""
        assert len(calls) == self.count
        start = threading.Barrier(self.count)

        def call(name, function):
            start.wait()
            time.sleep((delays or {}).get(name, 0))
            try:
                return function()
            except RpcError as error:
                return error

        futures = {name: self.pool.submit(call, name, function) for name, function in calls.items()}
        return {name: future.result() for name, future in futures.items()}


def test_a_bump_answered_as_made_while_a_block_mines_its_original_has_entered_the_mempool(cluster):
    node = cluster.start_node("-fallbackfee=0.0001")
    wallet = node.create_wallet("bumper")
    payee = wallet.getnewaddress()
    node.rpc.generatetoaddress(ROUNDS + 101, payee)
    lost = []
    racer = Racer(2)
    for number in range(ROUNDS):
        offset = (node.chain_dir / "debug.log").stat().st_size
        original = wallet.sendtoaddress(address=payee, amount=1, replaceable=True)
        outcome = racer.race({"bump": lambda: wallet.bumpfee(original),
                              "block": lambda: node.rpc.generateblock(payee, [original])},
                             delays={"block": random.uniform(0, BLOCK_DELAY)})
        bump = outcome["bump"]
        if isinstance(bump, RpcError):
            assert bump.code in (-4, -1), bump
        elif f"TransactionAddedToMempool: txid={bump['txid']}" not in node.log(offset):
            lost.append(number)
        # What is left in the mempool is mined, so that every round starts from confirmed coins.
        node.rpc.generatetoaddress(1, payee)
    assert not lost, f"{len(lost)} of {ROUNDS} bumps answered as made never entered the mempool"


@pytest.mark.parametrize("command", ["send", "sendall"])
def test_a_bump_and_a_payment_of_the_change_of_its_original_are_not_both_answered_as_made(cluster, command):
    """The wallet's one coin is the change of its own unconfirmed payment when the bump of that payment and a payment
    of the change start together."""
    node = cluster.start_node("-fallbackfee=0.0001")
    wallet = node.create_wallet("bumper")
    other = node.create_wallet("other")
    payee = other.getnewaddress()
    node.rpc.generatetoaddress(1, wallet.getnewaddress())
    node.rpc.generatetoaddress(101, payee)
    lost, both = [], []
    racer = Racer(2)
    for number in range(ROUNDS):
        offset = (node.chain_dir / "debug.log").stat().st_size
        original = wallet.send([{payee: 0.1}], options={"replaceable": True})["txid"]
        if command == "send":
            pay = lambda: wallet.send([{payee: 0.1}])["txid"]  # noqa: E731
        else:
            pay = lambda: wallet.sendall([payee])["txid"]  # noqa: E731
        outcome = racer.race({"bump": lambda: wallet.bumpfee(original)["txid"], "payment": pay},
                             delays={"bump": random.uniform(0, BUMP_DELAY)})
        made = [txid for txid in outcome.values() if not isinstance(txid, RpcError)]
        lost += [(number, txid) for txid in made if f"TransactionAddedToMempool: txid={txid}" not in node.log(offset)]
        if len(made) == 2:
            both.append(number)
        node.rpc.generatetoaddress(1, payee)
        if wallet.getbalances()["mine"]["trusted"] < 1:
            # A sendall gives all away, and bumps wear the coin down: the wallet gets one coin for the next round.
            other.sendtoaddress(wallet.getnewaddress(), 5)
            node.rpc.generatetoaddress(1, payee)
    assert not lost and not both, f"of {ROUNDS} rounds, {len(both)} answered both as made, {len(lost)} never entered"
