"""What the mempool keeps through reorganisations, memory pressure and restarts."""

import random
import struct
from typing import NamedTuple

import pytest
from harness.block import fetch_block
from harness.rpc import rpc_error
from harness.script import ANYONE_CAN_SPEND, p2wsh, push_number
from harness.transaction import COIN, Transaction, coins
from harness.wallet import Wallet, coins_of, spend
from harness.wire import Reader, hash_bytes, sized, vector

HOUR = 3600
INCREMENTAL_FEE_RATE = 100
ABSENT_TXID = "ab" * 32


def pool(node):
    return set(node.rpc.getrawmempool())


def txids(*transactions):
    return {tx.txid for tx in transactions}


def confirm(node, *transactions):
    """Mines a block of exactly these, and returns its hash."""
    return node.rpc.generateblock(f"raw({ANYONE_CAN_SPEND.hex()})", [tx.hex() for tx in transactions])["hash"]


def copy_blocks(source, target, first_height):
    for height in range(first_height, source.rpc.getblockcount() + 1):
        target.rpc.submitblock(source.rpc.getblock(source.rpc.getblockhash(height), 0))
    assert target.rpc.getbestblockhash() == source.rpc.getbestblockhash()


def freeze_time(node):
    now = node.rpc.getblockheader(node.rpc.getbestblockhash())["time"]
    node.rpc.setmocktime(now)
    return now


def test_a_longer_chain_gives_back_what_it_neither_confirms_nor_contradicts(cluster, node, wallet):
    rival = cluster.start_node()
    copy_blocks(node, rival, 1)
    fork_height = node.rpc.getblockcount()

    contested, contested_in_pool = wallet.coin(), wallet.coin()
    free, shared, beaten = wallet.create(fee=0), wallet.create(), spend(contested)
    # A block may hold what policy would not relay: only the fee floor and the version-3 rules are waived on return.
    other_version, nonstandard = spend(*coins_of(free), version=3), wallet.create(version=4)
    confirm(node, free, shared, beaten)
    confirm(node, other_version, nonstandard)
    grandchild = wallet.send(*coins_of(other_version))
    waits_a_block = wallet.send(*coins_of(shared), sequence=1)
    for doomed in *coins_of(beaten), *coins_of(nonstandard), contested_in_pool:
        wallet.send(*coins_of(wallet.send(doomed)))

    confirm(rival, spend(contested, contested_in_pool))
    confirm(rival)
    confirm(rival, shared)
    copy_blocks(rival, node, fork_height + 1)
    assert pool(node) == txids(free, other_version, grandchild, waits_a_block)
    assert node.rpc.getmempoolentry(grandchild.txid)["ancestorcount"] == 3

    node.mine()
    assert len(fetch_block(node).transactions) == 5


def test_a_shorter_chain_drops_what_has_to_wait_again(node, wallet):
    parent = wallet.create(outputs=2)
    confirm(node, parent)
    tip = confirm(node)
    height = node.rpc.getblockcount()
    locks = [
        wallet.send(lock_time=height, sequence=0),
        wallet.send(coins_of(parent)[0], sequence=2),
        wallet.send(*coins_of(fetch_block(node, node.rpc.getblockhash(height - 99)).transactions[0])),
    ]
    for locked in locks:
        wallet.send(*coins_of(locked))
    a_block_older = [
        wallet.send(lock_time=height - 1, sequence=0),
        wallet.send(coins_of(parent)[1], sequence=1),
        wallet.send(*coins_of(fetch_block(node, node.rpc.getblockhash(height - 100)).transactions[0])),
    ]
    node.rpc.invalidateblock(tip)
    assert pool(node) == txids(*a_block_older)


def test_a_returning_parent_keeps_the_best_children_that_fit_the_size_limit(cluster):
    node = cluster.start_node("-limitclustersize=10")
    wallet = Wallet(node)
    parent = wallet.create(outputs=5)
    block = confirm(node, parent)
    children = [wallet.send(coin, fee=10_000 + coin.vout, padding=3000) for coin in coins_of(parent)]
    node.rpc.invalidateblock(block)
    assert pool(node) == txids(parent, *children[2:])
    with rpc_error(-26, "too-large-cluster"):
        node.rpc.sendrawtransaction(children[0].hex())


def test_a_cluster_count_of_zero_admits_only_lone_transactions(cluster):
    wallet = Wallet(cluster.start_node("-checkmempool=1", "-limitclustercount=0"))
    lone = wallet.send()
    with rpc_error(-26, "too-large-cluster"):
        wallet.send(*coins_of(lone))


def test_the_largest_delta_does_not_wrap_the_effective_rate(node, wallet):
    tx = wallet.create()
    for delta in 2**63 - 1, 2**62, 2**61:
        node.rpc.prioritisetransaction(tx.txid, 0, delta)
        [verdict] = node.rpc.testmempoolaccept([tx.hex()])
        assert verdict["fees"]["effective-feerate"] > 21_000_000
        node.rpc.prioritisetransaction(tx.txid, 0, -delta)


def test_a_full_pool_evicts_by_chunk_and_its_minimum_fee_decays_after_a_block(cluster):
    node = cluster.start_node("-maxmempool=1", "-limitclustersize=25")
    wallet = Wallet(node, count=60)
    now = freeze_time(node)

    def minimum_fee():
        return int(node.rpc.getmempoolinfo()["mempoolminfee"] * COIN)

    # The parent pays least of all, but it is judged together with its child.
    sponsored = wallet.send(fee=3000, padding=20_000)
    sponsor = wallet.send(*coins_of(sponsored), fee=500_000)
    worst = wallet.send(fee=100_000, padding=20_000)
    while worst.txid in pool(node):
        wallet.send(fee=200_000, padding=20_000)
    assert txids(sponsored, sponsor) <= pool(node)
    assert node.rpc.getmempoolinfo()["usage"] <= 1_000_000
    raised = 100_000 * 1000 // worst.vsize + INCREMENTAL_FEE_RATE
    with rpc_error(-26, "mempool min fee not met"):
        node.rpc.sendrawtransaction(worst.hex())

    node.rpc.setmocktime(now + 12 * HOUR)
    assert minimum_fee() == raised
    confirm(node)
    node.rpc.setmocktime(now + 24 * HOUR)
    assert abs(minimum_fee() - raised / 2) <= 1
    node.mine()
    node.rpc.setmocktime(now + 48 * HOUR)
    assert minimum_fee() == INCREMENTAL_FEE_RATE


def test_random_traffic_and_reorganisations_leave_a_pool_that_can_be_mined(cluster):
    node = cluster.start_node("-checkmempool=1", "-limitclustercount=12")
    known = Wallet(node, count=40).coins
    chance = random.Random(1)
    blocks = []

    def random_spend(*inputs):
        inputs = {*inputs, *chance.sample(known[-40:], chance.randint(0 if inputs else 1, 2))}
        fee = chance.choice([0, 200, 2000, 20_000]) + chance.randrange(100)
        sequence = chance.choice([0, 0, 0, 1])
        return spend(*sorted(inputs), fee=fee, outputs=chance.randint(1, 3), sequence=sequence)

    for step in range(300):
        action = chance.randrange(25)
        parent = random_spend()
        # Unlike a package, a single transaction is followed by the consistency check.
        node.rpc.testmempoolaccept([parent.hex()])
        if action == 0:
            # A payee of its own keeps the block from repeating one that was invalidated.
            blocks += node.mine(script=p2wsh(push_number(step)))
        elif action == 1 and blocks:
            node.rpc.invalidateblock(blocks.pop())
        elif action == 2 and pool(node):
            node.rpc.prioritisetransaction(chance.choice(sorted(pool(node))), 0, chance.randrange(30_000))
        elif min(coin.value for coin in coins_of(parent)) > 100_000:
            package = [parent, random_spend(coins_of(parent)[0])][: chance.randint(1, 2)]
            node.rpc.submitpackage([tx.hex() for tx in package], 0)
            known += [coin for tx in package if tx.txid in pool(node) for coin in coins_of(tx)]
        # Coins that the pool spends stay on offer, for replacements.
        if step % 10 == 0:
            pooled = pool(node)
            known = [coin for coin in known if coin.txid in pooled or node.rpc.gettxout(coin.txid, coin.vout, False)]

    assert pool(node)
    node.mine()
    assert not pool(node)


class MempoolFile(NamedTuple):
    """The contents of mempool.dat. A record is a transaction, its entry time and its fee delta."""

    records: list
    deltas: dict = {}
    unbroadcast: list = []

    @staticmethod
    def _obfuscate(body, key):
        header_size = 17
        return bytes(byte ^ key[offset % 8] for offset, byte in enumerate(body, header_size))

    @classmethod
    def decode(cls, data, version):
        reader = Reader(data)
        assert reader.number("Q") == version
        if version == 2:
            key = reader.sized()
            reader = Reader(cls._obfuscate(reader.read(), key))
        count = reader.number("Q")
        records = [(Transaction.read(reader), reader.number("q"), reader.number("q")) for _ in range(count)]
        deltas = dict(reader.vector(lambda _: (reader.hash(), reader.number("q"))))
        contents = cls(records, deltas, reader.vector(Reader.hash))
        assert not reader.read()
        return contents

    def encode(self, version):
        body = struct.pack("<Q", len(self.records))
        body += b"".join(bytes(tx) + struct.pack("<qq", time, delta) for tx, time, delta in self.records)
        body += vector(self.deltas.items(), lambda item: hash_bytes(item[0]) + struct.pack("<q", item[1]))
        body += vector(self.unbroadcast, hash_bytes)
        key = bytes(range(1, 9))
        return struct.pack("<Q", version) + (sized(key) + self._obfuscate(body, key) if version == 2 else body)


def restart_with_file(node, data, *arguments):
    node.stop()
    (node.chain_dir / "mempool.dat").write_bytes(data)
    node.start(*arguments)


@pytest.mark.parametrize("read_version, written_version", [(1, 2), (2, 1)])
def test_either_file_version_carries_times_deltas_and_the_unbroadcast_set(node, wallet, read_version, written_version):
    now = freeze_time(node)
    free = wallet.create(fee=0)
    # It is larger than a read buffer, so the key must stay aligned from one to the next.
    child = spend(*coins_of(free), fee=100_000, padding=70_001)
    kept = MempoolFile([(free, now - HOUR + 1, 500), (child, now - 5, 0)], {ABSENT_TXID: -7}, [child.txid])
    expired, unpaid = (wallet.create(), now - HOUR, 0), (wallet.create(fee=0), now, 0)
    given = MempoolFile([*kept.records, expired, unpaid], kept.deltas, [child.txid, ABSENT_TXID])

    arguments = f"-mocktime={now}", "-mempoolexpiry=1", f"-persistmempoolv1={int(written_version == 1)}"
    with node.expect_log("2 succeeded, 1 failed, 1 expired, 0 already there, 2 waiting for initial broadcast"):
        restart_with_file(node, given.encode(read_version), *arguments)
    entries = node.rpc.getrawmempool(True)
    assert {txid: (e["time"], e["fees"]["modified"], e["unbroadcast"]) for txid, e in entries.items()} == {
        free.txid: (now - HOUR + 1, coins(500), False),
        child.txid: (now - 5, coins(100_000), True),
    }
    node.stop()
    assert MempoolFile.decode((node.chain_dir / "mempool.dat").read_bytes(), written_version) == kept


def test_a_damaged_file_does_not_stop_the_node(node, wallet):
    now = freeze_time(node)
    first, second = wallet.create(), wallet.create()
    contents = MempoolFile([(first, now, 0), (second, now, 0)])
    plain, obfuscated = contents.encode(1), contents.encode(2)
    for data, survivors in [
        (b"", []),
        (contents.encode(3), []),
        (obfuscated[:8] + b"\x07" + obfuscated[9:], []),
        (obfuscated[:17] + random.Random(1).randbytes(1000), []),
        (obfuscated[:-30], [first]),
        (plain[:8] + b"\xff" * 8 + plain[16:], [first, second]),
        (plain[:-2] + b"\xfe\x00\x00\x00\x01", [first, second]),
    ]:
        restart_with_file(node, data)
        assert pool(node) == txids(*survivors)


def test_the_file_is_left_alone_if_writing_fails_or_is_turned_off(node, wallet):
    saved = wallet.send()
    node.rpc.savemempool()
    wallet.send()
    (node.chain_dir / "mempool.dat.new").symlink_to("/dev/full")
    with node.expect_log("Failed to dump mempool"), rpc_error(-1, "Unable to dump mempool to disk"):
        node.rpc.savemempool()

    node.restart("-persistmempool=0")
    (node.chain_dir / "mempool.dat.new").unlink()
    assert not pool(node)
    wallet.send()
    node.restart()
    assert pool(node) == txids(saved)
