"""Payments from a wallet whose unconfirmed coins hang off many large groups of mempool transactions, payments made
at once from one wallet, and payments made without pause between three wallets while blocks arrive."""

import threading
import time

from harness.address import witness_address
from harness.rpc import RpcError, rpc_error
from harness.script import ANYONE_CAN_SPEND
from harness.wait import wait_until
from harness.wallet import Coin, coins_of, spend

COIN = 100_000_000
CHAINS = 21
CHAIN_LENGTH = 24
ROUNDS = 300


def hang_long_chains_off_own_payments(node, wallet):
    """Makes CHAINS payments of 1 QZN from `wallet` to a script anyone can spend, and hangs off each a chain of
    unconfirmed transactions, so that the wallet's unconfirmed change lies in CHAINS groups of CHAIN_LENGTH mempool
    transactions: more than the bump-fee reckoning takes in at once."""
    for _ in range(CHAINS):
        payment = wallet.gettransaction(wallet.sendtoaddress(witness_address(ANYONE_CAN_SPEND), 1), False, True)
        vout = next(out["n"] for out in payment["decoded"]["vout"] if out["value"] == 1)
        coin = Coin(payment["txid"], vout, COIN)
        for _ in range(CHAIN_LENGTH - 1):
            tx = spend(coin)
            assert node.rpc.sendrawtransaction(tx.hex(), 0) == tx.txid
            coin = coins_of(tx)[0]
    assert node.rpc.getmempoolinfo()["size"] == CHAINS * CHAIN_LENGTH


def test_a_payment_the_confirmed_coins_cover_is_made_beside_change_in_large_unconfirmed_groups(cluster):
    node = cluster.start_node("-fallbackfee=0.0001")
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(CHAINS + 1, wallet.getnewaddress())
    node.mine(100)
    hang_long_chains_off_own_payments(node, wallet)
    assert len(wallet.listunspent(0)) == CHAINS + 1

    payee = node.create_wallet("payee").getnewaddress()
    psbt = wallet.walletcreatefundedpsbt([], [{payee: 2}])
    assert len(node.rpc.decodepsbt(psbt["psbt"])["inputs"]) == 1
    txid = wallet.sendtoaddress(payee, 2)
    assert wallet.gettransaction(txid)["amount"] == -2

    # With the confirmed coin locked, the change in those groups pays, each costed within its own group.
    confirmed = [{"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent(1)]
    assert wallet.lockunspent(False, confirmed)
    spent = wallet.gettransaction(wallet.sendtoaddress(payee, 0.5), False, True)["decoded"]["vin"]
    assert spent and all(node.rpc.getmempoolentry(coin["txid"]) for coin in spent)


def test_coins_locked_by_a_funding_are_never_taken_by_a_payment_made_meanwhile(cluster):
    node = cluster.start_node("-fallbackfee=0.0001", "-rpcthreads=8")
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(6, wallet.getnewaddress())
    node.mine(100)
    payee = node.create_wallet("payee").getnewaddress()
    taken, unlisted, stop = [], [], threading.Event()

    def pay():
        while not stop.is_set():
            try:
                wallet.send({payee: 1})
            except RpcError:
                pass

    payer = threading.Thread(target=pay)
    payer.start()
    try:
        for _ in range(ROUNDS):
            try:
                funded = wallet.walletcreatefundedpsbt([], [{payee: 1}], 0, {"lockUnspents": True})
            except RpcError:
                continue
            inputs = {(i["previous_txid"], i["previous_vout"]) for i in node.rpc.decodepsbt(funded["psbt"])["inputs"]}
            locked = {(coin["txid"], coin["vout"]) for coin in wallet.listlockunspent()}
            unlisted += inputs - locked
            taken += [coin for coin in inputs if node.rpc.gettxout(*coin, True) is None]
            try:
                wallet.lockunspent(True, [{"txid": txid, "vout": vout} for txid, vout in inputs & locked])
            except RpcError as error:
                # A locked coin that the payment spent meanwhile is refused.
                taken.append(error.message)
    finally:
        stop.set()
        payer.join()
    assert not taken and not unlisted, f"{len(taken)} taken and {len(unlisted)} unlisted in {ROUNDS} rounds"


def test_a_refused_payment_writes_nothing_to_the_wallet_file(cluster):
    node = cluster.start_node("-fallbackfee=0.0001")
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(1, wallet.getnewaddress())
    node.mine(100)
    payee = node.create_wallet("payee").getnewaddress()
    files = [node.chain_dir / "wallets" / "w" / name for name in ("wallet.dat", "wallet.dat-journal")]

    def stamps():
        return [(path.stat().st_mtime_ns, path.stat().st_size) if path.exists() else None for path in files]

    wallet.sendtoaddress(payee, 1)
    # The payment's arrival in the mempool reaches the wallet as an event, after the call has returned, and moves
    # the payment's record on: it is waited for, as it is no refusal's.
    node.rpc.syncwithvalidationinterfacequeue()
    change = wallet.getrawchangeaddress()
    # The first refusal tops the pool of change addresses up again, which is written.
    with rpc_error(-6, "Insufficient funds"):
        wallet.sendtoaddress(payee, 1000)
    before = stamps()
    # From then on each refusal reserves a change address and hands it back: only memory moves, the file stays.
    for _ in range(10):
        time.sleep(0.01)
        with rpc_error(-6, "Insufficient funds"):
            wallet.sendtoaddress(payee, 1000)
        with rpc_error(-6, "Insufficient funds"):
            wallet.sendmany("", {payee: 1000})
    assert stamps() == before
    # The next change address follows the last one handed out: none is lost and none is given twice.
    index = int(wallet.getaddressinfo(change)["hdkeypath"].rsplit("/", 1)[1])
    assert wallet.getaddressinfo(wallet.getrawchangeaddress())["hdkeypath"].endswith(f"/{index + 1}")


PAYING_WALLETS = 3
SENDERS = 6
TIMED_BLOCKS = 20
PAYING_BEFORE_BLOCKS = 3


def test_blocks_connect_promptly_while_six_threads_pay_between_three_wallets(cluster):
    node = cluster.start_node("-fallbackfee=0.0001", f"-rpcthreads={2 * SENDERS}")
    wallets = [node.create_wallet(f"w{i}") for i in range(PAYING_WALLETS)]
    addresses = [wallet.getnewaddress() for wallet in wallets]
    node.rpc.generatetoaddress(120, addresses[0])
    for wallet in wallets:
        wallets[0].sendmany("", {wallet.getnewaddress(): 2 for _ in range(150)})
    node.mine(1)
    stop, payments, connections = threading.Event(), [], []

    def pay(index):
        payer = node.wallet(f"w{index % PAYING_WALLETS}")
        while not stop.is_set():
            try:
                payments.append(payer.sendtoaddress(addresses[(index + 1) % PAYING_WALLETS], 0.01))
            except RpcError:
                pass

    senders = [threading.Thread(target=pay, args=(index,)) for index in range(SENDERS)]
    began = time.monotonic()
    for sender in senders:
        sender.start()
    try:
        # The payments run a while before the first block, as they would between the blocks of a real chain.
        time.sleep(PAYING_BEFORE_BLOCKS)
        wait_until(lambda: payments, "a first payment", working=node.spent)
        before_blocks = len(payments)
        for _ in range(TIMED_BLOCKS):
            time.sleep(0.25)
            start = time.monotonic()
            node.mine(1)
            connections.append(time.monotonic() - start)
    finally:
        paid = time.monotonic() - began
        stop.set()
        for sender in senders:
            sender.join()
    # The wallets paid before the blocks and beside them, however many payments the machine made room for.
    assert len(payments) > before_blocks, (before_blocks, len(payments))
    # Payments whose chain events pile up keep a block waiting longer the longer they have run, so that one block
    # takes most of the run, past a minute after these three seconds; however busy the machine, each block here takes
    # about as long as the others.
    assert max(connections) < paid / 2, (sorted(connections), paid)
