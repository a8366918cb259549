"""Writes the wallet files of this directory, and what each should show, with the programs of an earlier build.

    QUORVANE_BIN=<the bin directory of that build> python3 generate.py

The files, `chain.hex` and `expected.json` are replaced; see README.md for the build that made them. A regtest node
of that build makes each kind of wallet on a short chain of its own. Each file is copied once its wallet is unloaded,
and only then does the old node load it again and say what it shows: the addresses that it hands out next are those
that a copy of the file must hand out next.
"""

import hashlib
import json
import os
import shutil
import sys
import tempfile
from decimal import Decimal
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1]))
if __name__ == "__main__":
    # The old node's top-up of a million keys and one, its loads of that wallet and the tool's summary of it each
    # take longer than the harness usually waits.
    os.environ.setdefault("QUORVANE_TIMEOUT_FACTOR", "30")

from harness.address import base58check, private_key  # noqa: E402
from harness.keys import public_key, script_of  # noqa: E402
from harness.node import Node  # noqa: E402
from harness.programs import run  # noqa: E402
from harness.rpc import RpcError  # noqa: E402
from test_wallet_lifecycle import old_wallet_records  # noqa: E402
from test_wallet_tool import old_wallet_file  # noqa: E402

ADDRESS_TYPES = ("legacy", "p2sh-segwit", "bech32", "bech32m")
PASSPHRASES = {"encrypted_at_creation": "made locked from the start", "encrypted_later": "locked after some use"}


def extended_private_key(number):
    """A fixed regtest master key: its chain code and secret follow from `number` alone."""
    chain_code = hashlib.sha256(b"earlier wallets chain code %d" % number).digest()
    secret = (1_000_000 + number).to_bytes(32, "big")
    return base58check(bytes.fromhex("04358394") + bytes(9) + chain_code + b"\0" + secret)


def public_form(node, descriptor):
    """The descriptor with its private keys written as public ones, without its checksum."""
    return node.rpc.getdescriptorinfo(descriptor)["descriptor"].split("#")[0]


def checked(node, descriptor):
    return f"{descriptor}#{node.rpc.getdescriptorinfo(descriptor)['checksum']}"


def first_address(node, descriptor):
    text = checked(node, descriptor)
    ranged = node.rpc.getdescriptorinfo(descriptor)["isrange"]
    return node.rpc.deriveaddresses(text, [0, 0])[0] if ranged else node.rpc.deriveaddresses(text)[0]


def import_all(wallet, node, descriptors, **fields):
    requests = [{"desc": checked(node, text), "timestamp": "now", **fields, **extra} for text, extra in descriptors]
    results = wallet.importdescriptors(requests)
    assert all(result["success"] for result in results), results


def imported_descriptors(x):
    """Every form of descriptor that a wallet with private keys imports, built on the keys that `x` numbers."""
    wif = private_key
    return [
        ("wsh(sortedmulti(2," + ",".join(f"{x(i)}/3/*" for i in range(20)) + "))", {"range": [0, 20]}),
        ("wsh(multi(20," + ",".join(wif(3000 + i) for i in range(20)) + "))", {}),
        ("sh(sortedmulti(2," + ",".join(wif(3100 + i) for i in range(15)) + "))", {}),
        (f"wsh(or_d(pk({x(21)}/2/*),and_v(v:pkh({x(22)}/2/*),older(1000))))", {"range": [0, 10]}),
        (f"tr(musig({x(23)},{x(24)},{x(25)})/0/*)", {"range": [0, 10]}),
        (f"tr({x(26)}/0/*,{{pk({x(27)}/0/*),{{and_v(v:pk({x(28)}/0/*),older(10)),"
         f"multi_a(2,{x(29)}/0/*,{x(30)}/0/*,{x(31)}/0/*)}}}})", {"range": [0, 10]}),
        (f"pkh({x(32)}/44'/1h/0'/0/*)", {"range": [0, 10]}),
        (f"wsh(multi(1,{x(33)}/7'/8h/*,{x(34)}/9h/10'/*))", {"range": [0, 10]}),
        (f"wpkh({x(35)}/0h/*')", {"range": [0, 5]}),
        (f"sh(wpkh({x(36)}/6/*))", {"range": [0, 10]}),
        (f"combo({wif(3200)})", {}),
        (f"pk({wif(3201)})", {}),
        (f"wpkh({wif(3202)})", {}),
        (f"rawtr({wif(3203)})", {}),
    ]


def hand_out(wallet):
    """The next receiving and change address of each type, or the error that the node gave instead."""
    handed = {}
    for kind in ADDRESS_TYPES:
        for key, call in ((f"receive {kind}", lambda: wallet.getnewaddress("", kind)),
                          (f"change {kind}", lambda: wallet.getrawchangeaddress(kind))):
            try:
                handed[key] = call()
            except RpcError as error:
                handed[key] = {"code": error.code, "message": error.message}
    return handed


class Maker:
    def __init__(self, directory):
        self.node = Node(directory / "node", ["-fallbackfee=0.0001"])
        self.expected = {}

    def start(self):
        self.node.start()
        self.funder = self.node.create_wallet("funder")
        self.node.rpc.generatetoaddress(101, self.funder.getnewaddress())

    def pay(self, *destinations):
        """Pays each (address, amount) from the funder, in one transaction."""
        self.funder.sendmany("", {address: Decimal(amount) for address, amount in destinations})

    def confirm(self):
        self.node.rpc.generatetoaddress(1, self.funder.getnewaddress())

    def default(self):
        wallet = self.node.create_wallet("default")
        addresses = {kind: wallet.getnewaddress(f"label {kind}", kind) for kind in ADDRESS_TYPES}
        self.pay((addresses["bech32"], 3), (addresses["bech32m"], 2), (addresses["legacy"], 1))
        return wallet

    def blank(self):
        return self.node.create_wallet("blank", blank=True)

    def watchonly(self):
        wallet = self.node.create_wallet("watchonly", disable_private_keys=True, blank=True)
        node, x = self.node, extended_private_key
        import_all(wallet, node, [(public_form(node, f"wpkh({x(40)}/0/*)"), {"active": True}),
                                  (public_form(node, f"wpkh({x(40)}/1/*)"), {"active": True,
                                                                                      "internal": True}),
                                  (public_form(node, f"tr({x(41)}/0/*)"), {"active": True})])
        watched = public_form(node, f"wsh(multi(2,{x(42)}/0/*,{x(43)}/0/*))")
        musig = public_form(node, f"tr(musig({x(44)},{x(45)})/0/*)")
        address = first_address(node, f"wpkh({private_key(3300)})")
        raw = script_of(node, f"sh(wpkh({private_key(3301)}))").hex()
        import_all(wallet, node, [(watched, {"range": [0, 10]}), (musig, {"range": [0, 10]}),
                                  (f"addr({address})", {"label": "watched address"}), (f"raw({raw})", {})])
        self.pay((wallet.getnewaddress("", "bech32"), 4), (wallet.getnewaddress("", "bech32m"), 1),
                 (first_address(node, watched), 2), (address, Decimal("0.5")))
        return wallet

    def encrypted_at_creation(self):
        wallet = self.node.create_wallet("encrypted_at_creation", passphrase=PASSPHRASES["encrypted_at_creation"])
        self.pay((wallet.getnewaddress(), 2), (wallet.getnewaddress("", "bech32m"), 1))
        return wallet

    def encrypted_later(self):
        wallet = self.node.create_wallet("encrypted_later")
        self.pay((wallet.getnewaddress(), 5))
        self.confirm()
        wallet.sendtoaddress(self.funder.getnewaddress(), Decimal("1.5"))
        wallet.encryptwallet(PASSPHRASES["encrypted_later"])
        self.pay((wallet.getnewaddress("after encryption", "p2sh-segwit"), 1))
        return wallet

    def imports(self):
        wallet = self.node.create_wallet("imports", blank=True)
        x = extended_private_key
        cosigners = [public_form(self.node, f"pk({x(number)})")[3:-1] for number in (38, 39)]
        descriptors = imported_descriptors(x) + [
            (f"wsh(multi(2,{x(37)}/0/*,{cosigners[0]}/0/*,{cosigners[1]}/0/*))", {"range": [0, 10]})]
        import_all(wallet, self.node, descriptors)
        self.pay(*[(first_address(self.node, text), Decimal("0.1") * (1 + i)) for i, (text, _) in
                   enumerate(descriptors) if not text.startswith(("combo", "pk("))])
        return wallet

    def refilled(self):
        wallet = self.node.create_wallet("refilled")
        wallet.keypoolrefill(2500)
        self.pay((wallet.getnewaddress(), 1))
        return wallet

    def watchonly_refilled_million(self):
        wallet = self.node.create_wallet("watchonly_refilled_million", disable_private_keys=True, blank=True)
        import_all(wallet, self.node,
                   [(public_form(self.node, f"wpkh({extended_private_key(50)}/0/*)"), {"active": True})])
        wallet.keypoolrefill(1_000_001)
        return wallet

    def migrated(self):
        """An old-format file, as the tests write one, with a key, a watched script and a solvable script, each paid
        to, which the old node migrates into three wallets."""
        node = self.node
        spendable, watched, solvable = (bytes.fromhex(public_key(node, secret)) for secret in (3400, 3401, 3402))
        descriptors = {"key": f"pkh({spendable.hex()})", "watched": f"wpkh({watched.hex()})",
                       "solvable": f"sh(multi(1,{solvable.hex()}))"}
        self.pay((first_address(node, descriptors["key"]), 3), (first_address(node, descriptors["watched"]), 2),
                 (first_address(node, descriptors["solvable"]), 1))
        self.confirm()
        records = old_wallet_records(node, 3400, spendable, descriptors["watched"], solvable, descriptors["solvable"])
        path = node.chain_dir / "wallets" / "migrated"
        path.mkdir(parents=True)
        (path / "wallet.dat").write_bytes(old_wallet_file(records))
        migrated = node.rpc.migratewallet("migrated")
        return [migrated[field] for field in ("wallet_name", "watchonly_name", "solvables_name")]

    def make(self):
        """Makes every kind of wallet, each paid to in a block of its own, and returns their names."""
        kinds = [self.default, self.blank, self.watchonly, self.encrypted_at_creation, self.encrypted_later,
                 self.imports, self.refilled, self.watchonly_refilled_million]
        names = []
        for kind in kinds:
            kind()
            names.append(kind.__name__)
            self.confirm()
        names += self.migrated()
        # A payment with change from a wallet that holds its keys, confirmed too.
        self.node.wallet("default").sendtoaddress(self.funder.getnewaddress(), Decimal("0.25"))
        self.confirm()
        return names

    def keep(self, names):
        node = self.node
        for name in names:
            node.rpc.unloadwallet(name)
            source = node.chain_dir / "wallets" / name / "wallet.dat"
            shutil.copyfile(source, HERE / f"{name}.dat")
        tip = node.rpc.getblockcount()
        blocks = [node.rpc.getblock(node.rpc.getblockhash(height), 0) for height in range(1, tip + 1)]
        (HERE / "chain.hex").write_text("\n".join(blocks) + "\n")
        for name in names:
            node.rpc.loadwallet(name)
            self.expected[name] = self.describe(name)
        self.expected = {"tool_info": self.tool_info(names), **self.expected}

    def describe(self, name):
        """What the old node shows of the wallet just loaded from its file: its private descriptors too, unlocked
        for them if it is encrypted, and last the addresses that it hands out next, locked again."""
        wallet = self.node.wallet(name)
        info = wallet.getwalletinfo()
        shown = {
            "info": {field: info[field] for field in ("format", "descriptors", "private_keys_enabled", "avoid_reuse",
                                                    "external_signer", "blank", "keypoolsize",
                                                    "keypoolsize_hd_internal", "txcount") if field in info},
            "encrypted": "unlocked_until" in info,
            "descriptors": wallet.listdescriptors(False)["descriptors"],
            "balances": wallet.getbalances()["mine"],
            "unspent": sorted((coin["txid"], coin["vout"], str(coin["amount"]), coin.get("address", ""))
                              for coin in wallet.listunspent(0)),
            "labels": {label: sorted(wallet.getaddressesbylabel(label)) for label in wallet.listlabels()},
        }
        if name in PASSPHRASES:
            shown["passphrase"] = PASSPHRASES[name]
            wallet.walletpassphrase(PASSPHRASES[name], 600)
        if info["private_keys_enabled"]:
            shown["private_descriptors"] = wallet.listdescriptors(True)["descriptors"]
        if name in PASSPHRASES:
            wallet.walletlock()
        shown["next"] = hand_out(wallet)
        return json.loads(json.dumps(shown, default=str))

    def tool_info(self, names):
        """The old wallet tool's summary of each file, made from a copy in a data directory of its own."""
        shown = {}
        with tempfile.TemporaryDirectory() as directory:
            wallets = Path(directory) / "regtest" / "wallets"
            wallets.mkdir(parents=True)
            for name in names:
                (wallets / name).mkdir()
                shutil.copyfile(HERE / f"{name}.dat", wallets / name / "wallet.dat")
                result = run("quorvane-wallet", f"-datadir={directory}", "-regtest", f"-wallet={name}", "info")
                assert result.returncode == 0, result.stderr
                shown[name] = result.stdout
        return shown


def main():
    if "QUORVANE_BIN" not in os.environ:
        sys.exit("Set QUORVANE_BIN to the bin directory of the build that is to write the files.")
    with tempfile.TemporaryDirectory() as directory:
        maker = Maker(Path(directory))
        maker.start()
        try:
            names = maker.make()
            maker.keep(names)
        finally:
            maker.node.stop()
    commit = run("quorvaned", "-version").stdout.splitlines()[0]
    (HERE / "expected.json").write_text(json.dumps({"made_by": commit, **maker.expected}, indent=1) + "\n")


if __name__ == "__main__":
    main()
