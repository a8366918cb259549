"""Payments, fee bumps and PSBT signings that found the wallet unlocked while its unlock runs out: each is signed whole
with the keys it began with or refused as on a locked wallet, and none gives its coins away to the lock."""

import threading
import time

from harness.rpc import RpcError
from harness.wait import wait_until

PASSPHRASE = "pass phrase"
# Each kind of address has a key manager of its own, and the wallet lets its lock go between two managers' signing.
ADDRESS_TYPES = ["legacy", "p2sh-segwit", "bech32", "bech32m"]
COINS_PER_TYPE = 6
SIGNERS = 6
# While signings did not check that their unlock outlasted them, an unlock that ran out under six busy signers left
# one of them with a part of its signatures in 9 of 10 rounds: five rounds meet one all but always.
ROUNDS = 5


# How each kind of call tells that it signed the whole transaction.
SIGNED_WHOLE = {
    "walletprocesspsbt": lambda reply: reply["complete"],
    "send": lambda reply: reply["complete"],
    "bumpfee": lambda reply: "txid" in reply,
}


def signed_inputs(node, psbt):
    """How many of the PSBT's inputs carry a signature or are final."""
    return sum(1 for entry in node.rpc.decodepsbt(psbt)["inputs"]
               if entry.get("partial_signatures") or "final_scriptwitness" in entry or "final_scriptSig" in entry)


def test_a_signing_that_the_unlock_outlasts_is_whole_or_refused_as_locked(cluster):
    node = cluster.start_node("-fallbackfee=0.0001")
    wallet = node.create_wallet("w", passphrase=PASSPHRASE)
    payer = node.create_wallet("payer")
    node.rpc.generatetoaddress(101, payer.getnewaddress())
    payments = {wallet.getnewaddress("", kind): 1 for kind in ADDRESS_TYPES for _ in range(COINS_PER_TYPE)}
    bump_coin_address = wallet.getnewaddress("", "bech32")
    payer.sendmany("", {**payments, bump_coin_address: 5})
    node.mine(1)
    payee = payer.getnewaddress()
    # A payment of a coin of its own to bump, again and again: its change stays unconfirmed and out of the lists below.
    (bump_coin,) = [{"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent()
                    if coin["address"] == bump_coin_address]
    wallet.walletpassphrase(PASSPHRASE, 60)
    bumped = {"txid": wallet.send([{payee: 1}], None, "unset", None,
                                  {"inputs": [bump_coin], "add_inputs": False, "replaceable": True})["txid"]}
    wallet.walletlock()
    coins = [{"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent()]
    assert len(coins) == len(ADDRESS_TYPES) * COINS_PER_TYPE
    unsigned = wallet.walletcreatefundedpsbt(coins, [{payee: len(coins) - 1}], 0, {"add_inputs": False})["psbt"]
    by_type = {}
    for coin in wallet.listunspent():
        kind = wallet.getaddressinfo(coin["address"])["desc"].split("(")[0]
        by_type.setdefault(kind, []).append({"txid": coin["txid"], "vout": coin["vout"]})
    assert len(by_type) == len(ADDRESS_TYPES)

    def process():
        return wallet.walletprocesspsbt(unsigned)

    def sender(index):
        # A coin of each kind, its own: a coin that one send reserves is refused to another.
        inputs = [of_kind[index] for of_kind in by_type.values()]
        return lambda: wallet.send([{payee: len(inputs) - 1}], None, "unset", None,
                                   {"inputs": inputs, "add_inputs": False, "add_to_wallet": False})

    def bump():
        # One chain of replacements: each bump replaces the last one that stood.
        reply = wallet.bumpfee(bumped["txid"])
        bumped["txid"] = reply["txid"]
        return reply

    for _ in range(ROUNDS):
        wallet.walletpassphrase(PASSPHRASE, 600)
        stop = threading.Event()
        outcomes = {name: [] for name in SIGNED_WHOLE}

        def sign_until_stopped(name, call):
            while not stop.is_set():
                try:
                    outcomes[name].append(call())
                except RpcError as error:
                    outcomes[name].append(error)

        calls = ([("walletprocesspsbt", process)] * (SIGNERS // 2) + [("send", sender(i)) for i in range(SIGNERS // 2)]
                 + [("bumpfee", bump)])
        threads = [threading.Thread(target=sign_until_stopped, args=pair, daemon=True) for pair in calls]
        for thread in threads:
            thread.start()

        def signed_by_each():
            return all(any(not isinstance(reply, RpcError) and SIGNED_WHOLE[name](reply) for reply in list(replies))
                       for name, replies in outcomes.items())

        # Each kind signs while unlocked, however long the machine takes to start them; the unlock then runs out
        # beside them, a second later.
        wait_until(signed_by_each, "a signing of each kind while unlocked", working=node.spent)
        wallet.walletpassphrase(PASSPHRASE, 1)
        wait_until(lambda: wallet.getwalletinfo()["unlocked_until"] == 0, "the unlock to run out")
        # Signings that began before the lock end meanwhile.
        time.sleep(0.3)
        stop.set()
        for thread in threads:
            thread.join()

        for name, replies in outcomes.items():
            refused = [reply for reply in replies if isinstance(reply, RpcError)]
            assert all(error.code == -13 and "walletpassphrase first" in error.message for error in refused), refused
            signed = [reply for reply in replies if not isinstance(reply, RpcError) and SIGNED_WHOLE[name](reply)]
            assert signed, f"no {name} was signed while the wallet was unlocked"
        # A bump that the lock refused committed nothing: the last one that stood is the only one sent.
        assert node.rpc.getrawmempool() == [bumped["txid"]]
        # The signing is asked of a locked wallet only by a send, which chooses first and never checks the lock:
        # it signs nothing then, rather than some inputs.
        assert all(reply["complete"] for reply in outcomes["walletprocesspsbt"] if not isinstance(reply, RpcError))
        for reply in outcomes["send"]:
            if not isinstance(reply, RpcError) and not reply["complete"]:
                assert signed_inputs(node, reply["psbt"]) == 0, reply

    # Every refused send gave its coins back.
    wallet.walletpassphrase(PASSPHRASE, 60)
    swept = wallet.sendall([payee])
    assert swept["complete"]
    spent = [{"txid": entry["txid"], "vout": entry["vout"]}
             for entry in node.rpc.getrawtransaction(swept["txid"], True)["vin"]]
    assert all(coin in spent for coin in coins)
