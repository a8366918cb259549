"""A wallet command whose changes fail one at a time, each of them in turn, as on a failing disk: every failure is
told, the wallet holds in memory what its file holds, and the file loads.

Each case makes its wallet once, keeps a copy of its directory, and counts the changes that the command makes on
another copy. Then, for each change, the command runs on a fresh copy, loaded under a name of its own, with that change
failed (see `harness.write_stops`). Where the node goes on, what the wallet shows before an unload is what it shows once
loaded again. Where the failed change is the sync that ends a commit which the file may hold, the wallet stops writing
and the node stops with it: the next start loads the wallet, which holds either what it held before the command or
what the command makes."""

import json
import shutil

import pytest
from harness.address import witness_address
from harness.rpc import CONNECTION_LOST, RpcError
from harness.script import ANYONE_CAN_SPEND
from harness.wallet import listed_ranges, stored_ranges, stored_records
from harness.write_stops import WriteStops
from test_wallet_full_disk import EARLIER_FILES, write_earlier_file

FATAL = "A fatal internal error occurred"
OUTSIDE = witness_address(ANYONE_CAN_SPEND)


def shown(wallet, addresses=()):
    """What the loaded wallet shows of the state that the commands below change."""
    info = wallet.getwalletinfo()
    return {
        "info": {key: info.get(key) for key in ("keypoolsize", "keypoolsize_hd_internal", "avoid_reuse", "blank",
                                                "birthtime", "flags", "txcount")},
        "descriptors": sorted((entry["desc"], entry["active"], entry.get("internal"), tuple(entry.get("range", ())),
                               entry.get("next_index")) for entry in wallet.listdescriptors()["descriptors"]),
        "hd keys": sorted((key["xpub"], key["has_private"], sorted((d["desc"], d["active"]) for d in key["descriptors"]))
                          for key in wallet.gethdkeys()),
        "locks": sorted((coin["txid"], coin["vout"]) for coin in wallet.listlockunspent()),
        "owned": [(address, (found := wallet.getaddressinfo(address))["ismine"], found.get("parent_desc"))
                  for address in addresses],
    }


def difference(first, second):
    """What differs between two of `shown`'s answers, shortly: for each part, what only the first holds, then what
    only the second does."""
    def items(value):
        return {repr(item) for item in (value.items() if isinstance(value, dict) else value)}

    return "; ".join(f"{key}: {sorted(items(first[key]) - items(second[key]))} then "
                     f"{sorted(items(second[key]) - items(first[key]))}"
                     for key in first if first[key] != second[key])


class Case:
    """A wallet made ready, and a command on it, on a node whose key pools are small, so that a load is quick. `prepare` makes the wallet "w" on the node, whose file each point
    copies; `ready` gives a loaded copy what its file cannot hold; `run` makes the call on a wallet client; `addresses`
    are those whose ownership the case watches, from the answer of the call."""

    arguments = ("-keypool=10",)

    def prepare(self, node):
        raise NotImplementedError

    def ready(self, wallet):
        pass

    def run(self, wallet):
        raise NotImplementedError

    def addresses(self, node, result):
        return ()

    def shown(self, wallet, addresses):
        """What a loaded copy shows of the state that the command changes."""
        return shown(wallet, addresses)


class CreateDescriptor(Case):
    """`createwalletdescriptor bech32m` for one chain, or for both where `internal` is None, from a key that
    `addhdkey` added or from the one key of the wallet's active descriptors, on a wallet that a pass phrase may
    encrypt, unlocked."""

    def __init__(self, internal, added, passphrase=None):
        self.internal = internal
        self.added = added
        self.passphrase = passphrase
        self.xpub = None

    def prepare(self, node):
        if self.added:
            wallet = node.create_wallet("w", **({"passphrase": self.passphrase} if self.passphrase else {}))
            self.ready(wallet)
            self.xpub = wallet.addhdkey()["xpub"]
            return
        keys = node.create_wallet("keys")
        wallet = node.create_wallet("w", blank=True, **({"passphrase": self.passphrase} if self.passphrase else {}))
        self.ready(wallet)
        imported = wallet.importdescriptors([
            {"desc": entry["desc"], "timestamp": "now", "active": True, "internal": entry["internal"]}
            for entry in keys.listdescriptors(True)["descriptors"] if entry["desc"].startswith("wpkh(")])
        assert all(entry["success"] for entry in imported), imported
        keys.unloadwallet()

    def ready(self, wallet):
        if self.passphrase:
            wallet.walletpassphrase(self.passphrase, 600)

    def run(self, wallet):
        chains = {} if self.internal is None else {"internal": self.internal}
        options = {**chains, **({"hdkey": self.xpub} if self.added else {})}
        return wallet.createwalletdescriptor("bech32m", options)

    def addresses(self, node, result):
        assert len(result["descs"]) == (2 if self.internal is None else 1), result
        return [address for created in result["descs"] for address in node.rpc.deriveaddresses(created, [0, 2])]


class SetFlag(Case):
    """`setwalletflag avoid_reuse`, turning it on, or off once it is on."""

    def __init__(self, value):
        self.value = value

    def prepare(self, node):
        wallet = node.create_wallet("w")
        if not self.value:
            wallet.setwalletflag("avoid_reuse", True)

    def run(self, wallet):
        return wallet.setwalletflag("avoid_reuse", self.value)


class Locks(Case):
    """`lockunspent` over three coins of the wallet: `locked` says how each is locked before the call ("stored",
    "memory" or None), `unlock` and `listed` (indexes of the coins, or None for all) make the call, which stores its
    locks."""

    def __init__(self, locked, unlock, listed):
        self.locked = locked
        self.unlock = unlock
        self.listed = listed
        self.coins = []

    def prepare(self, node):
        wallet = node.create_wallet("w")
        node.rpc.generatetoaddress(103, wallet.getnewaddress())
        node.rpc.syncwithvalidationinterfacequeue()
        self.coins = sorted(({"txid": coin["txid"], "vout": coin["vout"]} for coin in wallet.listunspent()),
                            key=lambda coin: coin["txid"])
        assert len(self.coins) == len(self.locked)
        self.lock(wallet, "stored")

    def ready(self, wallet):
        self.lock(wallet, "memory")

    def lock(self, wallet, kind):
        chosen = [coin for coin, how in zip(self.coins, self.locked) if how == kind]
        if chosen:
            assert wallet.lockunspent(False, chosen, kind == "stored")

    def run(self, wallet):
        if self.listed is None:
            return wallet.lockunspent(self.unlock)
        return wallet.lockunspent(self.unlock, [self.coins[index] for index in self.listed], True)


class Payment(Case):
    """`send` or `sendall` with "lock_unspents" from a wallet of three coins, the first locked in the file and the
    second in memory before the call, paying from the coins at `named` (indexes) or from those that the wallet
    chooses. The node offers the payment to nobody, so that every copy can make it again."""

    arguments = ("-keypool=10", "-walletbroadcast=0")

    def __init__(self, command, named):
        self.command = command
        self.named = named
        self.locks = Locks(["stored", "memory", None], unlock=False, listed=None)

    def prepare(self, node):
        self.locks.prepare(node)

    def ready(self, wallet):
        self.locks.ready(wallet)

    def run(self, wallet):
        options = {"lock_unspents": True}
        if self.named is not None:
            options["inputs"] = [self.locks.coins[index] for index in self.named]
        if self.command == "send":
            return wallet.send({OUTSIDE: 1}, None, "unset", 2, options)
        return wallet.sendall([OUTSIDE], None, "unset", 2, options)


CASES = {
    "createwalletdescriptor-internal-added key": CreateDescriptor(internal=True, added=True),
    "createwalletdescriptor-external-added key": CreateDescriptor(internal=False, added=True),
    "createwalletdescriptor-internal-own key": CreateDescriptor(internal=True, added=False),
    "createwalletdescriptor-external-own key": CreateDescriptor(internal=False, added=False),
    "createwalletdescriptor-internal-added key-encrypted": CreateDescriptor(internal=True, added=True,
                                                                            passphrase="a pass phrase"),
    "createwalletdescriptor-both-added key": CreateDescriptor(internal=None, added=True),
    "createwalletdescriptor-external-added key-encrypted": CreateDescriptor(internal=False, added=True,
                                                                            passphrase="a pass phrase"),
    "createwalletdescriptor-internal-own key-encrypted": CreateDescriptor(internal=True, added=False,
                                                                          passphrase="a pass phrase"),
    "createwalletdescriptor-external-own key-encrypted": CreateDescriptor(internal=False, added=False,
                                                                          passphrase="a pass phrase"),
    "setwalletflag-set": SetFlag(True),
    "setwalletflag-clear": SetFlag(False),
    "lockunspent-unlock all": Locks(["stored", "stored", "stored"], unlock=True, listed=None),
    "lockunspent-unlock all beside a lock in memory": Locks(["stored", "memory", "stored"], unlock=True, listed=None),
    "lockunspent-unlock one": Locks(["stored", "stored", "stored"], unlock=True, listed=[1]),
    "lockunspent-unlock a list": Locks(["memory", "stored", "stored"], unlock=True, listed=[0, 1, 2]),
    "lockunspent-lock a list": Locks(["memory", None, None], unlock=False, listed=[0, 1, 2]),
}
PAYMENTS = {
    "send-locking the coins that it chooses": Payment("send", named=None),
    "send-locking the coins named, one locked before": Payment("send", named=[0, 2]),
    "sendall-locking every coin free": Payment("sendall", named=None),
    "sendall-locking the coins named, one locked before": Payment("sendall", named=[0, 2]),
}


class Fixture:
    """The node whose wallet changes are numbered, the copy of the case's wallet, and the copies loaded from it."""

    def __init__(self, cluster, tmp_path, case):
        self.case = case
        self.node = cluster.add_node(*case.arguments)
        self.stops = WriteStops(self.node, tmp_path / "writes")
        self.stops.start()
        case.prepare(self.node)
        self.node.rpc.unloadwallet("w")
        self.template = tmp_path / "template"
        shutil.copytree(self.wallets / "w", self.template)
        self.copies = 0
        self.addresses = ()

    @property
    def wallets(self):
        return self.node.chain_dir / "wallets"

    def fresh(self):
        """A new copy of the case's wallet, loaded and made ready: its name, and what it shows as its file holds it."""
        self.copies += 1
        name = f"copy{self.copies}"
        shutil.copytree(self.template, self.wallets / name)
        self.node.rpc.loadwallet(name)
        file = self.case.shown(self.node.wallet(name), self.addresses)
        self.case.ready(self.node.wallet(name))
        return name, file

    def count(self):
        """Runs the command once on a fresh copy: the copy's name, the command's result and the changes it made."""
        counted, _ = self.fresh()
        first = len(self.stops.changes())
        result = self.case.run(self.node.wallet(counted))
        return counted, result, len(self.stops.changes()) - first

    def reload(self, name):
        """What the wallet `name` shows once unloaded and loaded again."""
        self.node.rpc.unloadwallet(name)
        self.node.rpc.loadwallet(name)
        return self.case.shown(self.node.wallet(name), self.addresses)

    def fail(self, name, point, answered=False):
        """Runs the command on the loaded wallet `name` with its change `point` failed; returns its error's message,
        or where it answered with success None, or its answer as JSON with `answered`; and whether the node went
        on."""
        fail = self.stops.current / "fail"
        offset = (self.node.chain_dir / "debug.log").stat().st_size
        fail.write_text(f"{len(self.stops.changes()) + point}\n")
        try:
            result = self.case.run(self.node.wallet(name))
            told = json.dumps(result) if answered else None
        except RpcError as error:
            told = error.message
        except TimeoutError:
            raise
        except CONNECTION_LOST as error:
            told = f"no answer: {error}"
        fail.unlink()
        if FATAL not in self.node.log(offset) and self.node.process.poll() is None:
            return told, True
        assert self.node.wait_for_exit() == 1, "the node ended otherwise than with its fatal error"
        return told, False


def check_point(fixture, copy, told, alive, before, made):
    """What is wrong with the wallet `copy` after the failed change: where the node went on, memory holds what its
    file holds, as it was before the command or as the command makes it; where the node stopped, the file holds
    either. `before` and `made` are each what memory and then the file showed."""
    node = fixture.node
    if not alive:
        node.rpc.loadwallet(copy)
        loaded = shown(node.wallet(copy), fixture.addresses)
        if loaded not in (before[1], made[1]):
            return f"after the stop the file holds a part of the change ({difference(before[1], loaded)})"
        return None
    held = shown(node.wallet(copy), fixture.addresses)
    ranges = listed_ranges(node.wallet(copy))
    node.rpc.unloadwallet(copy)
    stored = stored_ranges(fixture.wallets / copy / "wallet.dat")
    node.rpc.loadwallet(copy)
    loaded = shown(node.wallet(copy), fixture.addresses)
    if held not in (before[0], made[0]):
        return f"memory holds a part of the change ({difference(before[0], held)}): {told}"
    if stored != ranges:
        return f"memory held the ranges {ranges}, the file {stored}: {told}"
    expected = before[1] if held == before[0] else made[1]
    if loaded != expected:
        return f"memory held what the file does not ({difference(expected, loaded)}): {told}"
    return None


@pytest.mark.parametrize("name", CASES)
def test_each_failed_change_of_a_command_is_told_and_leaves_the_wallet_as_its_file(cluster, tmp_path, name):
    case = CASES[name]
    fixture = Fixture(cluster, tmp_path, case)
    node = fixture.node
    counted, _ = fixture.fresh()
    first = len(fixture.stops.changes())
    result = case.run(node.wallet(counted))
    changes = len(fixture.stops.changes()) - first
    assert changes, f"{name} changed nothing"
    fixture.addresses = case.addresses(node, result)
    made = shown(node.wallet(counted), fixture.addresses)
    made_file = fixture.reload(counted)
    node.rpc.unloadwallet(counted)

    failures = []
    stopped = 0
    for point in range(1, changes + 1):
        copy, before_file = fixture.fresh()
        before = shown(node.wallet(copy), fixture.addresses)
        told, alive = fixture.fail(copy, point)
        if not alive:
            stopped += 1
            fixture.stops.start()
        try:
            failure = check_point(fixture, copy, told, alive, (before, before_file), (made, made_file))
        except RpcError as error:
            failure = f"the wallet does not load again: {error.message}"
        if told is None:
            failure = "the command answered with success" + (f", and {failure}" if failure else "")
        if failure:
            failures.append(f"change {point} of {changes}: {failure}")
        if copy in node.rpc.listwallets():
            node.rpc.unloadwallet(copy)
        shutil.rmtree(fixture.wallets / copy)
    summary = f"{name}: {changes} changes failed in turn, {stopped} of them stopped the node"
    print(summary)
    assert not failures, "\n".join([summary] + failures)


def locks(wallet):
    return sorted((coin["txid"], coin["vout"]) for coin in wallet.listlockunspent())


@pytest.mark.parametrize("name", PAYMENTS)
def test_a_payment_that_a_failed_change_refuses_leaves_the_locks_as_they_were(cluster, tmp_path, name):
    """Each change of the payment fails in turn. A payment that was not made locks nothing: the coins that it would
    have spent are free again, and the locks that stood before it, in the file and in memory, stand as they were."""
    fixture = Fixture(cluster, tmp_path, PAYMENTS[name])
    node = fixture.node
    counted, _, changes = fixture.count()
    node.rpc.unloadwallet(counted)

    refused = 0
    for point in range(1, changes + 1):
        copy, _ = fixture.fresh()
        before = locks(node.wallet(copy))
        assert len(before) == 2
        told, alive = fixture.fail(copy, point)
        if not alive:
            fixture.stops.start()
        elif told is not None:
            refused += 1
            assert locks(node.wallet(copy)) == before, f"change {point} of {changes}: {told}"
            assert node.wallet(copy).getwalletinfo()["txcount"] == 103, f"change {point} of {changes}: {told}"
        if copy in node.rpc.listwallets():
            node.rpc.unloadwallet(copy)
        shutil.rmtree(fixture.wallets / copy)
    print(f"{name}: {changes} changes failed in turn, {refused} of them refused the payment")
    assert refused


def spent_by_payment(wallet):
    """The coins that the wallet's one unconfirmed payment spends."""
    [txid] = {entry["txid"] for entry in wallet.listtransactions("*", 1000, 0, True) if entry["confirmations"] == 0}
    return {(txin["txid"], txin["vout"]) for txin in wallet.gettransaction(txid, True, True)["decoded"]["vin"]}


@pytest.mark.parametrize("name", PAYMENTS)
def test_a_payment_with_a_failed_change_is_told_as_its_file_holds_it(cluster, tmp_path, name):
    """Each change of the payment fails in turn. Where the node goes on, memory holds what the file holds: the ranges
    of the descriptors with their next indexes, the locks that are stored, and the records. A payment that was refused
    hands out no change address: its next index and its key pools are as the file had them before. One that was
    answered with success is in the file, and no coin that it spends stays locked, in memory or in the file: the
    erasure of a spent coin's stored lock fails the payment with it."""
    fixture = Fixture(cluster, tmp_path, PAYMENTS[name])
    node = fixture.node
    counted, _ = fixture.fresh()
    start = listed_ranges(node.wallet(counted))
    first = len(fixture.stops.changes())
    fixture.case.run(node.wallet(counted))
    changes = len(fixture.stops.changes()) - first
    node.rpc.unloadwallet(counted)
    in_memory = (fixture.case.locks.coins[1]["txid"], fixture.case.locks.coins[1]["vout"])

    failures = []
    refused = 0
    for point in range(1, changes + 1):
        copy, file = fixture.fresh()
        told, alive = fixture.fail(copy, point)
        if not alive:
            fixture.stops.start()
        else:
            wallet = node.wallet(copy)
            held, ranges = shown(wallet), listed_ranges(wallet)
            node.rpc.unloadwallet(copy)
            stored = stored_ranges(fixture.wallets / copy / "wallet.dat")
            node.rpc.loadwallet(copy)
            loaded = shown(node.wallet(copy))
            said = f"change {point} of {changes}: " + ("answered with success" if told is None else f"refused ({told})")
            if stored != ranges:
                failures.append(f"{said}: memory held the ranges {ranges}, the file {stored}")
            if loaded["locks"] != [lock for lock in held["locks"] if lock != in_memory]:
                failures.append(f"{said}: memory held the locks {held['locks']}, the file {loaded['locks']}")
            if told is not None:
                refused += 1
                if ranges != start or held["info"] != file["info"] or loaded != file:
                    failures.append(f"{said}, and the wallet changed: the ranges {start} then {ranges} "
                                    f"({difference(file, held)}; the file {difference(file, loaded)})")
            elif loaded["info"]["txcount"] != 104:
                failures.append(f"{said}, and the file holds no payment")
            elif still := set(held["locks"] + loaded["locks"]) & spent_by_payment(node.wallet(copy)):
                failures.append(f"{said}, and the coins that it spent stay locked: {sorted(still)}")
        if copy in node.rpc.listwallets():
            node.rpc.unloadwallet(copy)
        shutil.rmtree(fixture.wallets / copy)
    print(f"{name}: {changes} changes failed in turn, {refused} of them refused the payment")
    assert not failures, "\n".join(failures)
    assert refused


class PaymentToShownChange(Case):
    """`send` whose change goes, by "change_address", to the change address that `getrawchangeaddress` last gave the
    user, or to the receiving address that `getnewaddress` last gave."""

    arguments = ("-keypool=10", "-walletbroadcast=0")

    def __init__(self, command):
        self.command = command
        self.address = None

    def prepare(self, node):
        wallet = node.create_wallet("w")
        node.rpc.generatetoaddress(101, wallet.getnewaddress())
        node.rpc.syncwithvalidationinterfacequeue()
        self.address = getattr(wallet, self.command)()

    def run(self, wallet):
        return wallet.send({OUTSIDE: 1}, None, "unset", 2, {"change_address": self.address})


@pytest.mark.parametrize("command", ["getrawchangeaddress", "getnewaddress"])
def test_a_refused_payment_keeps_handed_out_the_address_that_the_user_gave_it_for_change(cluster, tmp_path, command):
    """An address that the wallet gave the user stays given, also where a payment that was not made named it for its
    change: the next address of its chain is another one, in memory as in the file."""
    case = PaymentToShownChange(command)
    fixture = Fixture(cluster, tmp_path, case)
    node = fixture.node
    counted, _ = fixture.fresh()
    first = len(fixture.stops.changes())
    case.run(node.wallet(counted))
    changes = len(fixture.stops.changes()) - first
    node.rpc.unloadwallet(counted)
    refused = []
    for point in range(1, changes + 1):
        copy, _ = fixture.fresh()
        told, alive = fixture.fail(copy, point)
        if not alive:
            fixture.stops.start()
            continue
        if told is not None:
            given = [getattr(node.wallet(copy), command)()]
            node.rpc.unloadwallet(copy)
            node.rpc.loadwallet(copy)
            given.append(getattr(node.wallet(copy), command)())
            refused.append((point, told, given))
        node.rpc.unloadwallet(copy)
        shutil.rmtree(fixture.wallets / copy)
        if refused:
            break
    assert refused, f"no change of the {changes} refused the payment"
    point, told, given = refused[0]
    assert case.address not in given, f"change {point} refused the payment ({told}), and {command} gave {given}"


class FirstUnlock(Case):
    """`walletpassphrase` of an encrypted wallet whose file an earlier version wrote, which its first unlock completes
    (see `EARLIER_FILES`)."""

    def __init__(self, make):
        self.make = make
        self.lacking = []

    def prepare(self, node):
        self.lacking = write_earlier_file(node, "w", node.chain_dir / "wallets" / "w" / "wallet.dat", self.make)
        node.rpc.loadwallet("w")

    def run(self, wallet):
        return wallet.walletpassphrase("pass", 600)

    def shown(self, wallet, addresses):
        return unlock_shown(wallet, self.lacking)


def unlock_records(path):
    """The records of the wallet file at `path` that an unlock completes: the flags, and the cached keys of the
    descriptors."""
    return stored_records(path, "flags", "walletdescriptorcache", "walletdescriptorlhcache")


def unlock_shown(wallet, lacking):
    """What the loaded wallet shows of what an unlock completes: whether it is unlocked, its flags, whether it can list
    its descriptors (those of a file from before the cache of the last hardened keys cannot while locked), and which
    of the addresses that its file lacked it owns."""
    info = wallet.getwalletinfo()
    try:
        listed = len(wallet.listdescriptors()["descriptors"])
    except RpcError as error:
        listed = error.message
    return {"unlocked": info["unlocked_until"] > 0, "flags": sorted(info["flags"]), "listed": listed,
            "owned": [wallet.getaddressinfo(address)["ismine"] for address in lacking]}


@pytest.mark.parametrize("earlier", EARLIER_FILES)
def test_an_unlock_whose_changes_fail_in_turn_stays_locked_and_leaves_the_records_for_the_next_one(
        cluster, tmp_path, earlier):
    """Each change of the first unlock of a file from an earlier version fails in turn. Where the unlock is refused,
    the wallet stays locked, and memory and the file hold what they held before, none of what the unlock writes; the
    next unlock writes it all. Where the unlock is answered with success, the file holds all of it: the writes after
    its commit, those of the best block, are not a part of the unlock, and one that fails leaves a best block from
    before in the file, which the next load scans again from. Where the node stops at a commit that the file may hold,
    the next start finds the file as before the unlock or as after it."""
    case = FirstUnlock(EARLIER_FILES[earlier])
    fixture = Fixture(cluster, tmp_path, case)
    node = fixture.node
    lacking = case.lacking
    before_file = unlock_records(fixture.template / "wallet.dat")
    counted, before = fixture.fresh()
    first = len(fixture.stops.changes())
    case.run(node.wallet(counted))
    changes = len(fixture.stops.changes()) - first
    made = unlock_shown(node.wallet(counted), lacking)
    assert made["unlocked"] and "last_hardened_xpub_cached" in made["flags"] and all(made["owned"]), made
    node.rpc.unloadwallet(counted)
    made_file = unlock_records(fixture.wallets / counted / "wallet.dat")
    assert made_file != before_file

    failures = []
    refused = 0
    for point in range(1, changes + 1):
        copy, _ = fixture.fresh()
        told, alive = fixture.fail(copy, point)
        said = f"change {point} of {changes}: " + ("answered with success" if told is None else f"refused ({told})")
        if not alive:
            fixture.stops.start()
            node.rpc.loadwallet(copy)
            node.rpc.unloadwallet(copy)
            if unlock_records(fixture.wallets / copy / "wallet.dat") not in (before_file, made_file):
                failures.append(f"{said}: after the stop the file holds a part of the unlock")
        else:
            wallet = node.wallet(copy)
            held = unlock_shown(wallet, lacking)
            node.rpc.unloadwallet(copy)
            stored = unlock_records(fixture.wallets / copy / "wallet.dat")
            if told is None:
                if held != made or stored != made_file:
                    failures.append(f"{said}, and the wallet lacks a part of the unlock: {held}")
            else:
                refused += 1
                if not told.endswith(" The wallet stayed locked."):
                    failures.append(f"{said}, and the answer does not say that the wallet stayed locked")
                if held != before:
                    failures.append(f"{said}, and memory holds {held} where it held {before}")
                if stored != before_file:
                    failures.append(f"{said}, and the file holds a part of the unlock")
                node.rpc.loadwallet(copy)
                if (loaded := unlock_shown(node.wallet(copy), lacking)) != before:
                    failures.append(f"{said}, and once loaded again the wallet shows {loaded}")
                node.wallet(copy).walletpassphrase("pass", 600)
                if (again := unlock_shown(node.wallet(copy), lacking)) != made:
                    failures.append(f"{said}, and the next unlock shows {again}")
                node.rpc.unloadwallet(copy)
                if unlock_records(fixture.wallets / copy / "wallet.dat") != made_file:
                    failures.append(f"{said}, and the next unlock did not write everything")
        shutil.rmtree(fixture.wallets / copy)
    summary = f"{earlier}: {changes} changes failed in turn, {refused} of them refused the unlock"
    print(summary)
    assert not failures, "\n".join([summary] + failures)
    assert refused


class Unload(Case):
    """`unloadwallet`, which writes the best block as it lets the wallet go."""

    def prepare(self, node):
        node.create_wallet("w")

    def run(self, wallet):
        return wallet.unloadwallet()


class Backup(Case):
    """`backupwallet` to a new file each time, which writes the best block before it copies the file."""

    def __init__(self):
        self.directory = None
        self.made = 0

    def prepare(self, node):
        self.directory = node.datadir / "backups"
        self.directory.mkdir()
        node.create_wallet("w")

    def run(self, wallet):
        self.made += 1
        return wallet.backupwallet(str(self.directory / f"{self.made}.bak"))


class ChangePassphrase(Case):
    """`walletpassphrasechange` of an encrypted wallet, whose last change clears the old record from the journal."""

    def prepare(self, node):
        node.create_wallet("w", passphrase="the old one")

    def run(self, wallet):
        return wallet.walletpassphrasechange("the old one", "the new one")


ANSWERED_BEFORE_A_STOP = {"unloadwallet": Unload(), "backupwallet": Backup(),
                          "walletpassphrasechange": ChangePassphrase()}
NODE_STOPS = "the node stops"


@pytest.mark.parametrize("name", ANSWERED_BEFORE_A_STOP)
def test_an_answer_given_before_the_node_stops_says_that_it_stops_and_why(cluster, tmp_path, name):
    """Each change of the command fails in turn. Where the failure stops the node, as the sync that ends a commit which
    the file may hold does, the command's answer, a success with warnings or an error, says that the node stops and
    why, and nothing that the stop makes untrue; where the node goes on, the answer does not say that it stops."""
    fixture = Fixture(cluster, tmp_path, ANSWERED_BEFORE_A_STOP[name])
    node = fixture.node
    counted, _, changes = fixture.count()
    assert changes, f"{name} changed nothing"
    if counted in node.rpc.listwallets():
        node.rpc.unloadwallet(counted)

    failures = []
    stopped = 0
    for point in range(1, changes + 1):
        copy, _ = fixture.fresh()
        answer, alive = fixture.fail(copy, point, answered=True)
        if not alive:
            stopped += 1
            fixture.stops.start()
            if "scans again from the one stored before" in answer or answer == "null":
                failures.append(f"change {point} of {changes}: the node stopped after the answer {answer}")
        if (NODE_STOPS in answer.lower()) == alive:
            failures.append(f"change {point} of {changes}: the node {'went on' if alive else 'stopped'}, and the "
                            f"answer was {answer}")
        if copy in node.rpc.listwallets():
            node.rpc.unloadwallet(copy)
        shutil.rmtree(fixture.wallets / copy)
    summary = f"{name}: {changes} changes failed in turn, {stopped} of them stopped the node"
    print(summary)
    assert stopped, summary
    assert not failures, "\n".join([summary] + failures)
