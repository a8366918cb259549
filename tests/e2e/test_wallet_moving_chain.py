"""A soak of a moving chain beside the wallets' work. Each round a node's blocks are invalidated and reconsidered while
a second node's longer chain arrives, and meanwhile other threads rescan, import with a rescan from the start, abandon,
bump, send and poll as the GUI does. After each round the node is alive, every payment answered as made entered the
mempool, every wallet has followed the node to its tip, and every wallet's balance is that of a fresh wallet of the
same descriptors that scanned the final chain.

The node under test is run by quorvaned, and by quorvane-qt offscreen with its wallets open, whose models poll them
as they do for a user. QUORVANE_SOAK_ROUNDS sets the number of rounds (5 by default), and QUORVANE_SOAK_SEED repeats a
run's choices of how the chain moves."""

import collections
import os
import random
import threading
import time

import pytest

from harness.address import witness_address
from harness.rpc import RpcError, in_background
from harness.script import ANYONE_CAN_SPEND, OP_DROP, OP_TRUE, p2wsh, push
from test_qt import GuiNode

ROUNDS = int(os.environ.get("QUORVANE_SOAK_ROUNDS", 5))
SEED = int(os.environ.get("QUORVANE_SOAK_SEED", random.randrange(1 << 32)))
ANYONE = witness_address(ANYONE_CAN_SPEND)

# The refusals that a call may meet while the chain moves under it, by command: any other error, and above all an
# internal one, fails the round.
REFUSALS = {
    # Another scan holds the wallet; the tip went below the height asked; a block left the chain during the scan.
    "rescanblockchain": {(-4, "currently rescanning"), (-8, "Invalid start_height"), (-1, "Rescan failed")},
    "importdescriptors": {(-4, "currently rescanning")},
    # In a block or the mempool, or already abandoned; or the transaction was replaced and forgotten meanwhile.
    "abandontransaction": {(-5, "not eligible"), (-5, "Invalid or non-wallet transaction id")},
    "bumpfee": {
        (-4, ""),
        (-8, ""),
        (-5, "Invalid or non-wallet transaction id"),
        (-6, "Insufficient funds"),
        # A block or another caller spent one of its coins meanwhile, or the mempool let the parent of one go.
        (-1, "is already spent"),
        (-1, "comes from a transaction that is neither in a block nor in the mempool"),
    },
    # Too few confirmed coins, or unconfirmed ones whose chain the mempool would refuse.
    "send": {(-4, ""), (-6, "")},
    "sendtoaddress": {(-4, ""), (-6, "")},
}


def unique_address(rng):
    """An address that no other block of the test pays, so that no block mined again on the same parent in the same
    second is the very block that was declared invalid."""
    return witness_address(p2wsh(push(rng.randbytes(8)) + OP_DROP + OP_TRUE))


class Work:
    """The threads that use the wallets while the chain moves; each records what it was answered."""

    def __init__(self, node, spender, watcher, payee, rng):
        self.node, self.spender, self.watcher, self.payee = node, spender, watcher, payee
        self.rng = rng
        self.stop = threading.Event()
        self.made = []  # (command, txid) of each payment answered as made
        self.refused = collections.Counter()
        self.calls = collections.Counter()
        self.faults = []
        self.threads = []
        # Whether the watcher's last import reported that its scan failed, as a scan does when a block it reads
        # leaves the chain; the wallet is then told that it may lack transactions, and a later import scans again.
        self.scan_failed = False

    def start(self):
        self.stop.clear()
        for loop in (self.rescans, self.imports, self.abandons, self.bumps, self.sends, self.polls):
            self.threads.append(threading.Thread(target=self.run, args=(loop,), daemon=True))
            self.threads[-1].start()

    def finish(self):
        self.stop.set()
        for thread in self.threads:
            # Each call waits as long as the node works on it, and fails the loop once it no longer does.
            thread.join()
        self.threads = []
        assert not self.faults, "\n".join(self.faults)

    def run(self, loop):
        while not self.stop.is_set():
            try:
                loop()
            except Exception as error:  # noqa: BLE001 (a fault of any kind is reported by the round)
                self.faults.append(f"{loop.__name__}: {error!r}")
                return

    def call(self, command, function):
        """Makes one call, and counts a refusal that the moving chain explains; any other error ends the thread."""
        self.calls[command] += 1
        try:
            return function()
        except RpcError as error:
            # A payment or a bump whose lock time the chain went back below is made again against the new tip; only
            # a chain that went back again under the second one is refused so.
            for once in ("the node refused it (non-final)", "refused the replacement: non-final"):
                assert once not in error.message, (command, error.code, error.message)
            if "also when it was made again" in error.message:
                self.refused[command, "non-final twice"] += 1
                return None
            if any(error.code == code and text in error.message for code, text in REFUSALS.get(command, ())):
                self.refused[command, error.code] += 1
                return None
            raise

    def rescans(self):
        wallet = self.rng.choice((self.spender, self.payee))
        height = max(0, self.node.rpc.getblockcount() - self.rng.randrange(1, 30))
        self.call("rescanblockchain", lambda: wallet.rescanblockchain(height))

    def watcher_requests(self):
        """The spender's public descriptors, as they grow, to import with a scan from the chain's start. A range may
        only grow, and the watcher's own grows as it is paid past its end."""
        held = {d["desc"]: d["range"][1] for d in self.watcher.listdescriptors()["descriptors"] if "range" in d}
        requests = [import_request(descriptor) for descriptor in self.spender.listdescriptors()["descriptors"]]
        for request in requests:
            if "range" in request:
                request["range"][1] = max(request["range"][1], held.get(request["desc"], 0))
        return requests

    def imports(self):
        requests = self.watcher_requests()
        results = self.call("importdescriptors", lambda: self.watcher.importdescriptors(requests))
        if results is None:
            return
        failed = False
        for result in results:
            if not result["success"] and "new range must include current range" in result["error"]["message"]:
                self.refused["importdescriptors", "range"] += 1
            elif not result["success"] and result["error"]["message"].startswith("Rescan failed for descriptor"):
                self.refused["importdescriptors", "scan"] += 1
                failed = True
            else:
                assert result["success"], result
        self.scan_failed = failed

    def import_again(self):
        """After a failed scan: the import that a user told of it makes again, once the chain is still."""
        assert all(result["success"] for result in self.watcher.importdescriptors(self.watcher_requests()))
        self.scan_failed = False

    def unconfirmed(self, wallet):
        return [
            entry["txid"]
            for entry in wallet.listtransactions("*", 50)
            if entry["category"] == "send" and entry["confirmations"] <= 0
        ]

    def abandons(self):
        if txids := self.unconfirmed(self.spender):
            self.call("abandontransaction", lambda: self.spender.abandontransaction(self.rng.choice(txids)))
        time.sleep(0.01)

    def bumps(self):
        if txids := self.unconfirmed(self.spender):
            txid = self.rng.choice(txids)
            if bumped := self.call("bumpfee", lambda: self.spender.bumpfee(txid)):
                self.made.append(("bumpfee", bumped["txid"]))
        time.sleep(0.01)

    def sends(self):
        amount = self.rng.randrange(1, 100) / 100
        address = self.payee.getnewaddress()
        if self.rng.random() < 0.5:
            answer = self.call("send", lambda: self.spender.send([{address: amount}], options={"replaceable": True}))
            if answer:
                assert answer["complete"], answer
                self.made.append(("send", answer["txid"]))
        else:
            txid = self.call("sendtoaddress", lambda: self.spender.sendtoaddress(address, amount, replaceable=True))
            if txid:
                self.made.append(("sendtoaddress", txid))
        time.sleep(0.02)

    def polls(self):
        # What the GUI's models ask of a wallet at each change of the chain or the wallet.
        for wallet in (self.spender, self.watcher, self.payee):
            self.calls["poll"] += 1
            wallet.getbalances()
            wallet.getwalletinfo()
            wallet.listtransactions("*", 20)
            wallet.listunspent(0)
        time.sleep(0.05)


class MovingChain:
    """The node under test, and a second node that mines a longer chain apart from it and then hands it over."""

    def __init__(self, cluster, node, rng):
        self.cluster, self.node, self.rng = cluster, node, rng
        self.other = cluster.start_node()
        cluster.connect(self.other, node)
        cluster.sync_blocks(node, self.other)
        cluster.disconnect(self.other, node)

    def address(self):
        return unique_address(self.rng)

    def round(self, spender):
        node, other = self.node, self.other
        # The node mines the wallets' payments, and at times pays a coinbase to the spender that a reorganisation may
        # take back before it matures.
        for _ in range(self.rng.randrange(1, 3)):
            node.rpc.generatetoaddress(1, spender.getnewaddress() if self.rng.random() < 0.5 else self.address())
        # The other node's branch leaves the common chain up to two blocks below its tip, and outweighs the node's.
        fork = other.rpc.getblockcount() - self.rng.randrange(0, 3)
        left = None
        if fork < other.rpc.getblockcount():
            left = other.rpc.getblockhash(fork + 1)
            other.rpc.invalidateblock(left)
        # Two blocks more than the node can reach by the end of the round, so that the rounds end on one chain.
        for _ in range(node.rpc.getblockcount() - fork + self.rng.randrange(2, 4)):
            other.rpc.generateblock(self.address(), [])
        if left:
            # The other node holds no block failed when it serves its chain, which outweighs the branch let go.
            other.rpc.reconsiderblock(left)
        # The node invalidates one of its last four blocks, and the other chain arrives while it does so.
        depth = self.rng.randrange(1, 5)
        invalid = node.rpc.getblockhash(node.rpc.getblockcount() - depth + 1)
        outcome = []
        invalidation = in_background(lambda: node.rpc.invalidateblock(invalid), outcome)
        time.sleep(self.rng.uniform(0, 0.5))
        self.cluster.connect(other, node)
        invalidation.join()
        assert outcome == [None]
        node.rpc.generatetoaddress(self.rng.randrange(1, 3), self.address())
        node.rpc.reconsiderblock(invalid)
        # Headers that built on the invalid block were refused, and the node learns them again from the other's next
        # announcement. The node may also have mined on the other's chain meanwhile: the other outgrows it.
        for _ in range(max(1, node.rpc.getblockcount() - other.rpc.getblockcount() + 1)):
            other.rpc.generateblock(self.address(), [])
        self.cluster.sync_blocks(node, other)
        self.cluster.disconnect(other, node)


def settle(node, wallets):
    """Mines what the mempool holds, and abandons what is left unconfirmed outside it, so that every balance is one of
    confirmed coins alone. Returns how many transactions were abandoned."""
    while node.rpc.getrawmempool():
        node.rpc.generatetoaddress(1, ANYONE)
    node.rpc.syncwithvalidationinterfacequeue()
    abandoned = 0
    for wallet in wallets:
        for entry in wallet.listtransactions("*", 1000):
            if entry["confirmations"] == 0 and not entry.get("abandoned"):
                try:
                    wallet.abandontransaction(entry["txid"])
                    abandoned += 1
                except RpcError as error:
                    # The same transaction is listed once for each of its outputs, and an abandon takes descendants.
                    assert error.code == -5 and "not eligible" in error.message, error
    return abandoned


def import_request(descriptor):
    """A request to import, with a scan from the chain's start, a descriptor as `listdescriptors` shows it."""
    request = {"desc": descriptor["desc"], "timestamp": 0, "internal": descriptor.get("internal", False)}
    if "range" in descriptor:
        request["range"] = [0, descriptor["range"][1]]
    return request


def rescanned_balances(node, wallet, name):
    """The balances of a fresh watch-only wallet of `wallet`'s public descriptors that scanned the whole chain."""
    clone = node.create_wallet(name, disable_private_keys=True, blank=True)
    requests = [import_request(descriptor) for descriptor in wallet.listdescriptors()["descriptors"]]
    assert all(result["success"] for result in clone.importdescriptors(requests))
    balances = clone.getbalances()["mine"]
    clone.unloadwallet()
    return balances


def refusal_at_commit(log, txid):
    """The reason for which the node refused `txid` when the wallet first offered it, if it did."""
    lines = [line.removeprefix("[*] ").split(maxsplit=2) for line in log.splitlines()]
    for number, line in enumerate(lines):
        if len(line) == 3 and line[2].endswith(f"Submitting wtx {txid} to mempool and for broadcast to peers"):
            for later in lines[number + 1 :]:
                if len(later) == 3 and later[1] == line[1]:
                    if "Transaction cannot be broadcast immediately, " in later[2]:
                        return later[2].split("Transaction cannot be broadcast immediately, ", 1)[1]
                    if "Submitting wtx" in later[2]:
                        return None
    return None


def check_round(node, work, wallets, number):
    """Checks what the round left, and returns how many transactions were left outside the mempool and abandoned."""
    assert node.process.poll() is None, f"{node} ended with {node.process.returncode}"
    log = node.log()
    never = [
        (command, txid, refusal_at_commit(log, txid))
        for command, txid in work.made
        if f"TransactionAddedToMempool: txid={txid}" not in log
    ]
    assert not never, f"answered as made but never entered the mempool (command, txid, refusal): {never}"
    # A payment answered as made is in the mempool or a block, or a block or the mempool spends one of its coins: it
    # was replaced by a bump, or a reorganisation left it in conflict.
    mempool = set(node.rpc.getrawmempool())
    spender = wallets["spender"]
    for command, txid in work.made:
        if txid in mempool:
            continue
        record = spender.gettransaction(txid)
        if record.get("blockhash"):
            block = node.rpc.getblock(record["blockhash"])
            if block["confirmations"] > 0 and txid in block["tx"]:
                continue
        inputs = node.rpc.decoderawtransaction(record["hex"])["vin"]
        assert any(node.rpc.gettxout(i["txid"], i["vout"], True) is None for i in inputs), (command, txid, record)

    if work.scan_failed:
        work.import_again()
    abandoned = settle(node, wallets.values())
    tip = node.rpc.getbestblockhash()
    height = node.rpc.getblockcount()
    for name, wallet in wallets.items():
        info = wallet.getwalletinfo()
        assert info["lastprocessedblock"] == {"hash": tip, "height": height}, (name, info)
        mine = wallet.getbalances()["mine"]
        fresh = rescanned_balances(node, wallet, f"rescan-{number}-{name}")
        assert {key: mine[key] for key in fresh} == fresh, (name, mine, fresh)
    work.made.clear()
    return abandoned


@pytest.mark.parametrize("program", ["quorvaned", "quorvane-qt"])
def test_wallets_follow_a_moving_chain_beside_their_work(cluster, tmp_path, program):
    rng = random.Random(SEED)
    print(f"QUORVANE_SOAK_SEED={SEED} QUORVANE_SOAK_ROUNDS={ROUNDS}")
    # The node declares blocks invalid that its peer builds on in good faith, and must not ban it for that.
    arguments = ("-fallbackfee=0.0001", "-whitelist=noban@127.0.0.1")
    # Its log, which tells what entered the mempool, is kept whole.
    config = {"logratelimit": 0, "debugexclude": ["leveldb", "rand", "qt"]}
    if program == "quorvane-qt":
        node = GuiNode(tmp_path / "gui", config={"uacomment": "gui", **config})
        node.arguments += arguments
        cluster.nodes.append(node)
        node.start()
    else:
        node = cluster.start_node(*arguments, config=config)
    spender = node.create_wallet("spender")
    watcher = node.create_wallet("watcher", disable_private_keys=True, blank=True)
    payee = node.create_wallet("payee")
    wallets = {"spender": spender, "watcher": watcher, "payee": payee}
    node.rpc.generatetoaddress(120, spender.getnewaddress())
    chain = MovingChain(cluster, node, rng)
    work = Work(node, spender, watcher, payee, random.Random(SEED + 1))

    started = time.monotonic()
    abandoned, made = 0, 0
    for number in range(ROUNDS):
        work.start()
        try:
            chain.round(spender)
        finally:
            work.finish()
        made += len(work.made)
        abandoned += check_round(node, work, wallets, number)
    print(
        f"{ROUNDS} rounds in {time.monotonic() - started:.0f} s, to height {node.rpc.getblockcount()}: "
        f"{made} payments answered as made, {node.log().count(': made again as ')} made again against a tip that "
        f"went back, {abandoned} left outside the mempool abandoned; "
        f"calls {dict(work.calls)}, refusals {dict(work.refused)}"
    )
