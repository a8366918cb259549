"""Wallet files whose records no writer of this wallet produces: rows of another wallet, missing rows and damaged key
and master-key rows. Each is refused as corrupted without being used, and a failed load leaves the file as it was. A
transaction whose stored block the chain has never held is placed again by a rescan before the wallet answers."""

import hashlib
import re
import shutil
import sqlite3
import struct

import pytest
from harness.programs import run
from harness.rpc import RpcError, rpc_error
from harness.wallet import reindexed_with_wallet, spent_on

PASSPHRASE = "secret"
WALLET_ERROR, WRONG_PASSPHRASE = -4, -14


def wallet_file(node, name):
    return node.chain_dir / "wallets" / name / "wallet.dat"


def text(name):
    """A short text as the records store it: its length, then its bytes."""
    return bytes([len(name)]) + name.encode()


def read_records(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        records = dict(db.execute("SELECT key, value FROM main"))
    db.close()
    return records


def write_records(path, removed, added):
    with sqlite3.connect(path) as db:
        db.executemany("DELETE FROM main WHERE key = ?", [(key,) for key in removed])
        db.executemany("INSERT OR REPLACE INTO main VALUES (?, ?)", list(added.items()))
    db.close()


def descriptor_id(records, internal):
    """The id of the wallet's receiving or change descriptor for native segwit addresses."""
    prefix = text("walletdescriptor")
    for key, value in records.items():
        if key.startswith(prefix) and len(key) == len(prefix) + 32:
            descriptor = value[1 : 1 + value[0]].decode()
            if descriptor.startswith("wpkh(") and f"/{int(internal)}/*)" in descriptor:
                return key[len(prefix) :]
    raise AssertionError("no native segwit descriptor")


def rows_of(records, kind, id):
    """The records of one kind that belong to a descriptor, by what follows the id in their key."""
    prefix = text(kind) + id
    return {key[len(prefix) :]: value for key, value in records.items() if key.startswith(prefix)}


def move_rows(records, kinds, source, target, source_records=None):
    """The records of `kinds` that turn `target`'s rows into those that `source` has: the keys to remove, and the rows
    to add. `source_records` are those of the wallet that `source` comes from, by default the same wallet."""
    source_records = source_records if source_records is not None else records
    removed, added = [], {}
    for kind in kinds:
        removed += [text(kind) + target + suffix for suffix in rows_of(records, kind, target)]
        for suffix, value in rows_of(source_records, kind, source).items():
            added[text(kind) + target + suffix] = value
    return removed, added


def two_wallets(node, **options):
    """Wallets "a" and "b", created alike and unloaded: the records of each."""
    for name in ("a", "b"):
        node.rpc.createwallet(name, **options)
        node.rpc.unloadwallet(name)
    return read_records(wallet_file(node, "a")), read_records(wallet_file(node, "b"))


def file_digest(node, name):
    return hashlib.sha256(wallet_file(node, name).read_bytes()).hexdigest()


def assert_refused_everywhere(node, tmp_path, name):
    """Every way in refuses the wallet as corrupted, and none of them changes its file."""
    before = file_digest(node, name)
    backup = tmp_path / f"{name}-backup.dat"
    shutil.copy(wallet_file(node, name), backup)
    with pytest.raises(RpcError, match="Wallet corrupted"):
        node.rpc.loadwallet(name)
    with pytest.raises(RpcError, match="Wallet corrupted"):
        node.rpc.restorewallet(f"{name}-restored", str(backup))
    tool = run("quorvane-wallet", f"-datadir={node.datadir}", "-regtest", f"-wallet={name}", "info")
    assert tool.returncode == 1 and "Wallet corrupted" in tool.stderr, tool
    assert node.rpc.listwallets() == []
    node.stop()
    node.start_fails("Wallet corrupted", f"-wallet={name}")
    node.start()
    assert file_digest(node, name) == before


def descriptor_of_the_other_wallet(records, other):
    """Under the id of a's receiving descriptor, b's descriptor with all its rows: each row agrees with the others, but
    the text does not give the id under which it is stored."""
    target, source = descriptor_id(records, False), descriptor_id(other, False)
    removed, added = [], {}
    for kind in ("walletdescriptor", "walletdescriptorcache", "walletdescriptorlhcache", "walletdescriptorkey"):
        more_removed, more_added = move_rows(records, [kind], source, target, other)
        removed += more_removed
        added.update(more_added)
    return removed, added


def key_row_of_the_other_wallet(records, other, kind="walletdescriptorkey"):
    target, source = descriptor_id(records, False), descriptor_id(other, False)
    return move_rows(records, [kind], source, target, other)


def missing_key_row(records, other, kind="walletdescriptorkey"):
    target = descriptor_id(records, False)
    return [text(kind) + target + suffix for suffix in rows_of(records, kind, target)], {}


@pytest.mark.parametrize(
    "damage",
    [descriptor_of_the_other_wallet, key_row_of_the_other_wallet, missing_key_row],
    ids=["descriptor text of another wallet", "key row of another wallet", "missing key row"],
)
def test_a_descriptor_with_rows_its_writer_never_makes_is_refused_as_corrupted(node, tmp_path, damage):
    records, other = two_wallets(node)
    write_records(wallet_file(node, "a"), *damage(records, other))
    assert_refused_everywhere(node, tmp_path, "a")


def many_keys(tprv):
    return ",".join(f"{tprv}/48'/1'/0'/{number}'/*" for number in range(5))


def many_keys_within_miniscript(tprv):
    """Seventeen keys, each of whose hardened markers count in the id."""
    return ",".join(f"{'s:' if number else ''}pk({tprv}/48'/{number}'/*)" for number in range(17))


@pytest.mark.parametrize(
    "descriptor",
    [lambda tprv: f"wsh(multi(1,{many_keys(tprv)}))", lambda tprv: f"wsh(thresh(1,{many_keys_within_miniscript(tprv)}))"],
    ids=["many markers in few keys", "seventeen keys within miniscript"],
)
def test_a_many_keyed_descriptor_text_of_another_wallet_is_refused_as_corrupted(node, tmp_path, descriptor):
    """Each key writes its hardened markers one way, so many markers in few keys still leave the id checked; and
    however many keys within miniscript mark them, the id is checked for each way of marking them."""
    stored_ids = []
    for name in ("a", "b"):
        descriptors = node.create_wallet(f"{name}-keys").listdescriptors(True)["descriptors"]
        node.rpc.unloadwallet(f"{name}-keys")
        (tprv,) = {re.search(r"tprv\w+", entry["desc"])[0] for entry in descriptors}
        desc = descriptor(tprv)
        desc += "#" + node.rpc.getdescriptorinfo(desc)["checksum"]
        (result,) = node.create_wallet(name, blank=True).importdescriptors([{"desc": desc, "timestamp": "now"}])
        assert result["success"], result
        node.rpc.unloadwallet(name)
        prefix = text("walletdescriptor")
        (key,) = [
            key
            for key in read_records(wallet_file(node, name))
            if key.startswith(prefix) and len(key) == len(prefix) + 32
        ]
        stored_ids.append(key[len(prefix) :])
    records, other = read_records(wallet_file(node, "a")), read_records(wallet_file(node, "b"))
    kinds = ("walletdescriptor", "walletdescriptorcache", "walletdescriptorlhcache", "walletdescriptorkey")
    removed, added = [], {}
    for kind in kinds:
        more_removed, more_added = move_rows(records, [kind], stored_ids[1], stored_ids[0], other)
        removed += more_removed
        added.update(more_added)
    write_records(wallet_file(node, "a"), removed, added)
    assert_refused_everywhere(node, tmp_path, "a")


@pytest.mark.parametrize("damage", [key_row_of_the_other_wallet, missing_key_row], ids=["other wallet's", "missing"])
def test_an_encrypted_key_row_of_another_wallet_or_none_is_refused_as_corrupted(node, tmp_path, damage):
    records, other = two_wallets(node, passphrase=PASSPHRASE)
    write_records(wallet_file(node, "a"), *damage(records, other, kind="walletdescriptorckey"))
    assert_refused_everywhere(node, tmp_path, "a")


def test_encrypted_keys_without_their_master_key_are_refused_as_corrupted(node, tmp_path):
    records, _ = two_wallets(node, passphrase=PASSPHRASE)
    write_records(wallet_file(node, "a"), [key for key in records if key.startswith(text("mkey"))], {})
    assert_refused_everywhere(node, tmp_path, "a")


@pytest.mark.parametrize("internal", [False, True], ids=["receiving", "change"])
def test_cache_rows_of_another_encrypted_wallet_are_found_at_the_first_unlock_and_hand_out_no_more(node, internal):
    """A locked wallet hands out from its cache before the keys can check it. When they find it wrong at the first
    unlock, the wallet stays locked as corrupted, logs what that range handed out since the load, and hands out nothing
    more from it until it is loaded again; its other ranges go on."""
    records, other = two_wallets(node, passphrase=PASSPHRASE)
    target, source = descriptor_id(records, internal), descriptor_id(other, internal)
    kinds = ("walletdescriptorcache", "walletdescriptorlhcache")
    write_records(wallet_file(node, "a"), *move_rows(records, kinds, source, target, other))
    node.rpc.loadwallet("a")
    wallet = node.wallet("a")
    damaged, sound = (wallet.getrawchangeaddress, wallet.getnewaddress)
    if not internal:
        damaged, sound = sound, damaged
    handed_out = [damaged(), damaged()]
    sound()
    with node.expect_log(f"from it since the wallet was loaded, which the wallet may not be able to spend from: "
                         f"{handed_out[0]}, {handed_out[1]}."):
        with rpc_error(WALLET_ERROR, "Wallet corrupted"):
            wallet.walletpassphrase(PASSPHRASE, 600)
    assert wallet.getwalletinfo()["unlocked_until"] == 0
    with rpc_error(-12, "Wallet corrupted. The cached keys of this address range disagree with its private keys"):
        damaged()
    sound()
    with rpc_error(WALLET_ERROR, "Wallet corrupted"):
        wallet.walletpassphrase(PASSPHRASE, 600)
    with rpc_error(WRONG_PASSPHRASE, "The wallet passphrase entered was incorrect."):
        wallet.walletpassphrase("wrong", 600)
    # A load starts again: the range hands out from its cache until the keys look at it.
    node.rpc.unloadwallet("a")
    node.rpc.loadwallet("a")
    assert damaged() not in handed_out


def flip_bit_in_key_row(records, which):
    """A's ckey rows in key order; the value is the length of the encrypted secret, then its bytes."""
    rows = sorted(key for key in records if key.startswith(text("walletdescriptorckey")))
    key = rows[which]
    value = bytearray(records[key])
    value[1 + 8] ^= 0x10
    return [], {key: bytes(value)}


def master_key_row(records, change):
    """The master key's fields: encrypted key, salt, derivation method, iterations, parameters."""
    (key,) = [key for key in records if key.startswith(text("mkey"))]
    value = records[key]
    encrypted = value[1 : 1 + value[0]]
    rest = value[1 + value[0] :]
    salt = rest[1 : 1 + rest[0]]
    method, iterations = struct.unpack("<II", rest[1 + rest[0] : 9 + rest[0]])
    tail = rest[9 + rest[0] :]
    method, iterations = change(method, iterations)
    changed = bytes([len(encrypted)]) + encrypted + bytes([len(salt)]) + salt + struct.pack("<II", method, iterations)
    return [], {key: changed + tail}


@pytest.mark.parametrize(
    "damage",
    [
        lambda records: flip_bit_in_key_row(records, 0),
        lambda records: flip_bit_in_key_row(records, -1),
        lambda records: master_key_row(records, lambda method, iterations: (1, iterations)),
        lambda records: master_key_row(records, lambda method, iterations: (method, 0)),
    ],
    ids=["first key row", "last key row", "derivation method 1", "no iterations"],
)
def test_a_damaged_key_or_master_key_row_is_called_corrupted_not_a_wrong_passphrase(node, damage):
    records, _ = two_wallets(node, passphrase=PASSPHRASE)
    write_records(wallet_file(node, "a"), *damage(records))
    node.rpc.loadwallet("a")
    wallet = node.wallet("a")
    with rpc_error(WALLET_ERROR, "Wallet corrupted"):
        wallet.walletpassphrase(PASSPHRASE, 600)
    with rpc_error(WALLET_ERROR, "Wallet corrupted"):
        wallet.walletpassphrasechange(PASSPHRASE, "other")
    assert wallet.getwalletinfo()["unlocked_until"] == 0


def test_a_descriptor_replaced_with_other_hardened_markers_loads_at_once(node):
    """A replacement keeps the id of the descriptor it replaced, which inside miniscript depends on how each key marks
    its hardened steps. The stored text keeps the markers that gave the id, so that a load of thirty such keys need not
    try each way of marking them."""
    source = node.create_wallet("source")
    (tprv,) = {re.search(r"tprv\w+", entry["desc"])[0] for entry in source.listdescriptors(True)["descriptors"]}
    wallet = node.create_wallet("w", blank=True)

    def import_with(marker):
        keys = ",".join(f"{'s:' if n else ''}pk({tprv}/7{marker(n)}/{n}{marker(n)}/*)" for n in range(30))
        desc = f"wsh(thresh(1,{keys}))"
        desc += "#" + node.rpc.getdescriptorinfo(desc)["checksum"]
        (result,) = wallet.importdescriptors([{"desc": desc, "range": [0, 999], "timestamp": "now"}])
        assert result["success"], result

    import_with(lambda n: "h" if n % 3 == 1 else "'")
    import_with(lambda n: "'" if n % 3 == 1 else "h")
    node.rpc.unloadwallet("w")
    # The text is longer than one length byte tells, and only what it holds matters here.
    stored = [
        value.decode("latin-1")
        for key, value in read_records(wallet_file(node, "w")).items()
        if key.startswith(text("walletdescriptor")) and len(key) == len(text("walletdescriptor")) + 32
    ]
    assert len(stored) == 1 and "/7h/1h/*" in stored[0] and "/7'/2'/*" in stored[0], stored
    node.rpc.loadwallet("w")
    assert len(wallet.listdescriptors()["descriptors"]) == 1


# Bits of the stored block hash, from its first byte to its last.
FLIPPED_BITS = [0, 9, 63, 128, 201, 255]


def flip_block_hash(node, name, txid, block, bit):
    """Flips one bit of the block hash in the transaction's record; returns the hash as it now reads."""
    path = wallet_file(node, name)
    key = text("tx") + bytes.fromhex(txid)[::-1]
    value = read_records(path)[key]
    stored = bytes.fromhex(block)[::-1]
    assert value.count(stored) == 1
    flipped = bytearray(stored)
    flipped[bit // 8] ^= 1 << (bit % 8)
    write_records(path, [], {key: value.replace(stored, bytes(flipped))})
    return bytes(flipped)[::-1].hex()


def what_the_wallet_answers(wallet, txids):
    return wallet.getbalances()["mine"], [wallet.gettransaction(txid)["confirmations"] for txid in txids]


@pytest.mark.parametrize("damaged", [0, 1], ids=["coinbase spent by a confirmed payment", "confirmed payment"])
def test_a_flipped_bit_in_the_block_of_a_record_is_placed_again_by_a_rescan_before_the_wallet_answers(node, damaged):
    """A load that took the record as in no block answered a balance that the chain does not give, with no warning and
    after every reload; a coinbase so taken was abandoned with its confirmed spender, which stopped the node."""
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    coinbase = node.rpc.getblock(node.rpc.getblockhash(1))["tx"][0]
    # The only mature coin is that coinbase.
    payment = wallet.sendtoaddress(node.create_wallet("other").getnewaddress(), 10, fee_rate=5)
    node.rpc.generatetoaddress(1, wallet.getnewaddress())
    txids = [coinbase, payment]
    answers = what_the_wallet_answers(wallet, txids)
    block = wallet.gettransaction(txids[damaged])["blockhash"]
    node.rpc.unloadwallet("w")
    sound = wallet_file(node, "w").read_bytes()
    for bit in FLIPPED_BITS:
        wallet_file(node, "w").write_bytes(sound)
        flipped = flip_block_hash(node, "w", txids[damaged], block, bit)
        offset = (node.chain_dir / "debug.log").stat().st_size
        loaded = node.rpc.loadwallet("w")
        assert what_the_wallet_answers(wallet, txids) == answers, bit
        assert "Rescanning wallet" in str(loaded.get("warnings")), (bit, loaded)
        assert f"The transaction {txids[damaged]} names block {flipped}, which the chain does not have" in node.log(offset)
        assert wallet.gettransaction(txids[damaged])["blockhash"] == block
        # The rescan stored the place that it found: the next load has nothing to look for.
        node.rpc.unloadwallet("w")
        assert node.rpc.loadwallet("w") == {"name": "w"}
        assert what_the_wallet_answers(wallet, txids) == answers, bit
        node.rpc.unloadwallet("w")


@pytest.mark.parametrize("coinbases", [0, 1, 5], ids=["one record", "two records", "six records"])
def test_a_record_of_a_block_never_held_refuses_the_wallet_by_name_when_the_rescan_would_need_pruned_blocks(
    cluster, coinbases
):
    """A lost branch leaves such records by the hundred: the refusal named every one of them, and ran to tens of
    kilobytes. It names the first, and counts the others."""
    node = cluster.start_node("-prune=1", "-fastprune")
    wallet = node.create_wallet("w")
    node.rpc.generatetoaddress(101, wallet.getnewaddress())
    payment = wallet.sendtoaddress(node.create_wallet("other").getnewaddress(), 10, fee_rate=5)
    node.rpc.generatetoaddress(1, wallet.getnewaddress())
    block = wallet.gettransaction(payment)["blockhash"]
    # Coinbases of the wallet, from the highest down, so that none of them is the coin that the payment spends.
    others = [node.rpc.getblock(node.rpc.getblockhash(height))["tx"][0] for height in range(101, 101 - coinbases, -1)]
    blocks = {txid: wallet.gettransaction(txid)["blockhash"] for txid in others}
    node.mine(700)
    assert node.rpc.pruneblockchain(700) > 0
    node.rpc.unloadwallet("w")
    sound = wallet_file(node, "w").read_bytes()

    flipped = {txid: flip_block_hash(node, "w", txid, blocks[txid], 77) for txid in others}
    flipped[payment] = flip_block_hash(node, "w", payment, block, 77)
    damaged = file_digest(node, "w")
    with pytest.raises(RpcError) as refused:
        node.rpc.loadwallet("w")
    message = refused.value.message
    assert refused.value.code == WALLET_ERROR
    assert "Prune: last wallet synchronisation goes beyond pruned data" in message
    # The wallet keeps its records in the order of their stored transaction ids.
    first, *rest = sorted(flipped, key=lambda txid: bytes.fromhex(txid)[::-1])
    assert f"The transaction {first} names block {flipped[first]}, which this node does not have." in message
    assert message.count("names block") == 1, message
    assert all(txid not in message and flipped[txid] not in message for txid in rest), message
    counted = f"{len(rest)} other transactions name blocks that this node does not have."
    assert (counted in message) == bool(rest), message
    assert file_digest(node, "w") == damaged
    wallet_file(node, "w").write_bytes(sound)
    assert node.rpc.loadwallet("w") == {"name": "w"}
    assert wallet.gettransaction(payment)["blockhash"] == block


@pytest.mark.parametrize("damaged", [0, 1], ids=["coinbase spent by a confirmed payment", "spent payment"])
def test_a_record_of_a_block_never_held_whose_coins_are_spent_refuses_a_pruned_wallet_by_name(cluster, damaged):
    """On a pruned node, such a record under a best block that the node has loaded as in no block, without a word,
    though the chain holds its transaction: a payment whose coin was spent on, or the coinbase that a confirmed payment
    spends. No unspent coin of it tells its block, and the rescan that it calls for needs pruned blocks: the load is
    refused by its name, with the file left as it was, and the -reindex that the refusal asks for places it."""
    node = cluster.start_node("-prune=1", "-fastprune")
    # A pruned node serves only its last blocks: the reference mines them.
    reference = cluster.start_node()
    cluster.connect(node, reference)
    wallet = node.create_wallet("w")
    other = node.create_wallet("other")
    reference.rpc.generatetoaddress(101, wallet.getnewaddress())
    coinbase = reference.rpc.getblock(reference.rpc.getblockhash(1))["tx"][0]
    cluster.sync_blocks(node, reference)
    # The only mature coin is that coinbase: the payment takes it whole, and the other wallet spends what it got.
    payment = spent_on(cluster, node, reference, wallet, other, other.getnewaddress())
    reference.mine(700)
    cluster.sync_blocks(node, reference)
    txids = [coinbase, payment]
    answers = what_the_wallet_answers(wallet, txids)
    block = wallet.gettransaction(txids[damaged])["blockhash"]
    assert node.rpc.pruneblockchain(700) > 0
    node.rpc.unloadwallet("w")
    flipped = flip_block_hash(node, "w", txids[damaged], block, 77)
    digest = file_digest(node, "w")

    offset = (node.chain_dir / "debug.log").stat().st_size
    with pytest.raises(RpcError) as refused:
        node.rpc.loadwallet("w")
    message = refused.value.message
    assert refused.value.code == WALLET_ERROR
    assert "Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex" in message
    assert f"The transaction {txids[damaged]} names block {flipped}, which this node does not have." in message
    told = (f"The transaction {txids[damaged]} names block {flipped}, which the chain does not have though it has the "
            "wallet's last block")
    assert told in node.log(offset)
    assert file_digest(node, "w") == digest
    reindexed_with_wallet(cluster, node, reference, "w")
    assert what_the_wallet_answers(node.wallet("w"), txids) == answers
