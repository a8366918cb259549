"""A wallet that could not record an event of the chain takes nothing more, and a node whose fatal error asked for its
stop takes no more commands.

A payment to the last key of the wallet's pool makes its event derive a pool of new keys, which a full disk has no room
for: the wallet then stands behind the chain, and its fatal error stops the node. Each command of the wallet that
writes, called while the event runs, waits for it and is then refused with the words that say why, or, once the stop
was asked for, as every command is then; none of its payments reaches the node or the wallet's file. The graphical
program holds its stop while the box of the fatal error is open, and meanwhile refuses every command that pays, mines
or writes a wallet as a stopping node does, though the disk has room again.
"""

import threading
from decimal import Decimal

from harness.disk import small_disk
from harness.rpc import CONNECTION_LOST, RpcError, cut_off
from harness.script import ANYONE_CAN_SPEND
from harness.transaction import COIN, TxOut
from harness.wait import wait_until
from harness.wallet import Wallet as Coins
from harness.wallet import spend
from test_qt import GuiNode, answer_box, display, screen_reader  # noqa: F401 (fixtures)
from test_wallet_crashes import OUTSIDE
from test_wallet_write_failures import WRITES_NOTHING, served_wallet_commands

# What the wallet whose event failed says of each write that it refuses.
BEHIND = "The wallet stopped writing: it could not record an event of the chain"
STOPPING = (-9, "Shutting down")
# Keys that each descriptor keeps ahead of those handed out.
POOL = 10_000


# Each command of the wallet's table that writes the wallet's file, with its arguments, some taken from what the
# preparation made (`state`). Those that make, load, unload, copy or restore a wallet are not commands of the wallet
# whose event failed: they change which wallets are loaded, or copy the file as it stands.
WALLET_WRITES = {
    "getnewaddress": lambda state: ["a label", "bech32"],
    "getrawchangeaddress": lambda state: ["bech32m"],
    "setlabel": lambda state: [state["address"], "relabelled"],
    "keypoolrefill": lambda state: [POOL + 100],
    "sendtoaddress": lambda state: [OUTSIDE, Decimal("1.5")],
    "sendmany": lambda state: ["", {OUTSIDE: Decimal("0.8")}],
    "send": lambda state: [[{OUTSIDE: Decimal("0.9")}]],
    "sendall": lambda state: [[OUTSIDE], None, "unset", None, {"inputs": [state["other coin"]]}],
    "bumpfee": lambda state: [state["unconfirmed"]],
    "abandontransaction": lambda state: [state["replaced"]],
    "lockunspent": lambda state: [False, [state["coin"]], True],
    "setwalletflag": lambda state: ["avoid_reuse", True],
    "addhdkey": lambda state: [],
    "createwalletdescriptor": lambda state: ["bech32m", {"hdkey": state["hdkey"], "internal": True}],
    "fundrawtransaction": lambda state: [state["raw"]],
    "walletcreatefundedpsbt": lambda state: [[], [{OUTSIDE: Decimal("0.2")}]],
    "getauxblock": lambda state: [],
    "importdescriptors": lambda state: [[{"desc": state["descriptor"], "timestamp": "now", "range": [0, 5]}]],
    "rescanblockchain": lambda state: [0],
    "encryptwallet": lambda state: ["a pass phrase"],
    "importprunedfunds": lambda state: [state["pruned"][0], state["pruned"][1]],
    "removeprunedfunds": lambda state: [state["confirmed"]],
}
# Commands that write no file of the wallet that they are called on, or none of a loaded one.
NOT_OF_THE_WALLET = {"createwallet", "loadwallet", "unloadwallet", "restorewallet", "migratewallet", "backupwallet",
                     "exportwatchonlywallet", "walletpassphrasechange"}


def test_the_table_holds_every_wallet_command_that_writes(cluster):
    served = served_wallet_commands(cluster)
    writing = served - set(WRITES_NOTHING) - NOT_OF_THE_WALLET
    assert writing == set(WALLET_WRITES), \
        f"left out: {sorted(writing - set(WALLET_WRITES))}, no longer served: {sorted(set(WALLET_WRITES) - writing)}"


def prepare(node, coins):
    """The wallet "w", funded, with what the table's commands need; and a payment to the last key of its pool of
    receiving keys, whose event derives a whole pool of new keys before it writes them."""
    w = node.create_wallet("w")
    node.rpc.generatetoaddress(110, w.getnewaddress())
    confirmed = w.sendtoaddress(w.getnewaddress(), Decimal("0.4"))
    pruned_payment = w.sendtoaddress(w.getnewaddress(), Decimal("0.3"))
    [block] = node.rpc.generatetoaddress(1, OUTSIDE)
    pruned_raw = w.gettransaction(pruned_payment)["hex"]
    proof = node.rpc.gettxoutproof([pruned_payment], block)
    # The payment to be removed leaves coins of its own, and spends one that the wallet takes for unspent once it is
    # removed, though the chain has it spent: no coin that the set-up spends or the commands are given may be one of
    # them.
    coins_left = [entry for entry in w.listunspent() if entry["txid"] != pruned_payment]
    # A payment that its replacement took out of the mempool may be given up; the replacement may be bumped.
    spent = max(coins_left, key=lambda entry: entry["amount"])
    coins_left.remove(spent)
    replaced = w.send([{OUTSIDE: Decimal("0.5")}], options={
        "inputs": [{"txid": spent["txid"], "vout": spent["vout"]}], "add_inputs": False, "replaceable": True})["txid"]
    unconfirmed = w.bumpfee(replaced)["txid"]
    coin, other_coin = coins_left[:2]
    w.removeprunedfunds(pruned_payment)
    # Nor may the payments that the commands ask for, which select coins before the wallet refuses to record them.
    w.lockunspent(False, [{"txid": entry["txid"], "vout": entry["vout"]}
                          for entry in node.rpc.decoderawtransaction(pruned_raw)["vin"]])
    state = {
        "address": w.getnewaddress(),
        "replaced": replaced,
        "unconfirmed": unconfirmed,
        "confirmed": confirmed,
        "pruned": (pruned_raw, proof),
        "coin": {"txid": coin["txid"], "vout": coin["vout"]},
        "other coin": {"txid": other_coin["txid"], "vout": other_coin["vout"]},
        "hdkey": w.addhdkey()["xpub"],
        "raw": node.rpc.createrawtransaction([], [{OUTSIDE: Decimal("0.1")}]),
        "descriptor": node.rpc.getdescriptorinfo("wpkh(tpubD6NzVbkrYhZ4WaWSyoBvQwbpLkojyoTZPRsgXELWz3Popb3qkjcJyJUGLnL4qH"
                                                 "HoQvao8ESaAstxYSnhyswJ76uZPStJRJCTKvosUCJZL5B/0/*)")["descriptor"],
    }
    receiving = next(entry for entry in w.listdescriptors()["descriptors"]
                     if entry["desc"].startswith("wpkh(") and not entry["internal"] and entry["active"])
    last = receiving["range"][1]
    [far] = node.rpc.deriveaddresses(receiving["desc"], [last, last])
    payment = spend(coins.coin(), pay=[TxOut(COIN // 100, bytes.fromhex(w.getaddressinfo(far)["scriptPubKey"]))])
    return w, state, payment


def call_all(calls):
    """Runs each of `calls` (name, function) in a thread of its own, all at once; their answers or failures. Each
    call makes a client of its own."""
    answers = {}

    def run(name, call):
        try:
            answers[name] = call()
        except (RpcError, *CONNECTION_LOST) as failure:
            answers[name] = failure

    threads = [threading.Thread(target=run, args=(name, call)) for name, call in calls]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return answers


def refused(answer):
    """Whether `answer` is the refusal of a wallet behind the chain or of a stopping node, or a connection that the
    stopping node closed; and which."""
    if isinstance(answer, CONNECTION_LOST) and not isinstance(answer, TimeoutError):
        return "lost"
    if isinstance(answer, RpcError):
        # The HTTP server of a stopping node refuses what it has not begun to serve.
        if (answer.code, answer.message) in (STOPPING, (503, "HTTP Service Unavailable")):
            return "stopping"
        if BEHIND in answer.message:
            return "behind"
    return None


def test_the_wallet_whose_event_failed_refuses_every_write_until_the_daemon_has_stopped(cluster, tmp_path):
    with small_disk(tmp_path / "disk", 64 << 20) as disk:
        node = cluster.add_node("-fallbackfee=0.0001", "-deprecatedrpc=removeprunedfunds", f"-keypool={POOL}",
                                f"-walletdir={disk.mount_point}").start(preexec_fn=disk.enter)
        coins = Coins(node, count=1)
        w, state, payment = prepare(node, coins)
        node.rpc.syncwithvalidationinterfacequeue()
        known = {entry["txid"] for entry in w.listtransactions("*", 10_000)} | {payment.txid}
        disk.fill(leave=64 << 10)
        # The payment's event holds the wallet while it derives the new keys, and then finds no room for them: each
        # command called meanwhile waits for the wallet, or for the event, and comes after the failure. The node
        # answers the payment itself once the wallets have heard of it.
        offset = (node.chain_dir / "debug.log").stat().st_size
        sent = threading.Thread(target=call_all, args=([("sent", lambda: node.rpc.sendrawtransaction(payment.hex()))],))
        sent.start()
        wait_until(lambda: "Detected a used keypool item" in node.log(offset), "the event to derive the new keys")
        answers = call_all([(name, lambda name=name, make=make: getattr(node.wallet("w"), name)(*make(state)))
                            for name, make in WALLET_WRITES.items()])
        sent.join()
        assert node.wait_for_exit() == 1
        assert "Wallet w could not record an event of the chain: " in node.stderr()
        assert "Shutdown done" in node.log()
        kinds = {name: refused(answer) for name, answer in answers.items()}
        wrong = {name: answers[name] for name, kind in kinds.items() if kind is None}
        assert not wrong, f"answered after the wallet failed: {wrong}"
        # The window was met: commands waited for the event and were refused by the wallet itself.
        assert "behind" in kinds.values(), kinds

        disk.make_room()
        node.start(preexec_fn=disk.enter)
        node.rpc.loadwallet("w")
        # No payment of the commands reached the node, nor the wallet's file; and the wallet caught up with the chain
        # that it stood behind: the payment whose event it could not record is its own, and its last block is the tip.
        listed = {entry["txid"] for entry in node.wallet("w").listtransactions("*", 10_000)}
        assert listed <= known, listed - known
        assert payment.txid in listed
        assert node.wallet("w").getwalletinfo()["lastprocessedblock"]["hash"] == node.rpc.getbestblockhash()
        assert set(node.rpc.getrawmempool()) == {state["unconfirmed"], payment.txid}


def test_behind_the_box_of_the_fatal_error_no_command_pays_mines_or_writes_a_wallet(tmp_path, display, screen_reader):
    """The box holds the graphical program's stop until it is answered; the node has asked to stop all the same."""
    with small_disk(tmp_path / "disk", 64 << 20) as disk:
        node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
        node.start("-fallbackfee=0.0001", "-deprecatedrpc=removeprunedfunds", f"-keypool={POOL}",
                   f"-walletdir={disk.mount_point}", preexec_fn=disk.enter)
        try:
            coins = Coins(node, count=2)
            w, state, payment = prepare(node, coins)
            v = node.create_wallet("v")
            node.rpc.generatetoaddress(101, v.getnewaddress())
            other_payment = spend(coins.coin(), pay=[TxOut(COIN // 100, ANYONE_CAN_SPEND)])
            node.rpc.syncwithvalidationinterfacequeue()
            disk.fill(leave=64 << 10)
            with cut_off(RpcError):
                node.rpc.sendrawtransaction(payment.hex())
            box = screen_reader.window("Quorvane Core - Error", node.process, stderr=node.stderr)
            assert "Wallet w could not record an event of the chain: " in box.texts[0], box.texts
            # The disk has room again, as a user may make it while the box is open.
            disk.make_room()
            calls = [(f"w {name}", lambda name=name, make=make: getattr(node.wallet("w"), name)(*make(state)))
                     for name, make in WALLET_WRITES.items()]
            calls += [
                ("v sendtoaddress", lambda: node.wallet("v").sendtoaddress(OUTSIDE, Decimal("1"))),
                ("v getnewaddress", lambda: node.wallet("v").getnewaddress()),
                ("v setlabel", lambda: node.wallet("v").setlabel(state["address"], "x")),
                ("sendrawtransaction", lambda: node.rpc.sendrawtransaction(other_payment.hex())),
                ("generatetoaddress", lambda: node.rpc.generatetoaddress(1, OUTSIDE)),
                ("generateblock", lambda: node.rpc.generateblock(OUTSIDE, [])),
                ("createwallet", lambda: node.rpc.createwallet("x")),
            ]
            answers = call_all(calls)
            kinds = {name: refused(answers[name]) for name, _ in calls}
            wrong = {name: answers[name] for name, kind in kinds.items() if kind is None}
            assert not wrong, f"answered behind the box: {wrong}"
            assert set(kinds.values()) == {"stopping"}, kinds
            answer_box(display, node.process, "Quorvane Core - Error", stderr=node.stderr)
            assert node.wait_for_exit() == 1
        finally:
            if node.process:
                node.kill()
    assert "Shutdown done" in node.log()
