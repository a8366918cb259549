"""The fee estimates of a running node, and the files that carry them over a restart."""

import os
import time

import pytest
from harness.rpc import rpc_error
from harness.script import ANYONE_CAN_SPEND
from harness.transaction import coins
from harness.wallet import Wallet, spend

FAST, SLOW = 50, 5
NO_DATA = ["Insufficient data or no feerate found"]


def send_at(wallet, rate, **options):
    coin = wallet.coin()
    return wallet.send(coin, fee=rate * spend(coin, **options).vsize, **options)


def estimate(node, estimator, target=2, mode="economical"):
    return node.rpc.estimatesmartfee(target, mode, {"fee_rate_estimator": estimator})


def estimates_file(node):
    return node.chain_dir / "fees" / "block_policy_estimates.dat"


@pytest.fixture
def market(node):
    """A wallet whose node has seen FAST transactions mined at once, and SLOW ones in the fourth block."""
    wallet = Wallet(node, 260)
    slow = []
    for _ in range(30):
        slow.append([send_at(wallet, SLOW).txid for _ in range(4)])
        mined = [send_at(wallet, FAST).txid for _ in range(4)] + (slow.pop(0) if len(slow) == 4 else [])
        node.rpc.generateblock(f"raw({ANYONE_CAN_SPEND.hex()})", mined)
    return wallet


def test_a_fresh_node_has_no_estimate_and_checks_its_arguments(node):
    assert node.rpc.estimatesmartfee(6) == {"errors": NO_DATA, "blocks": 0}
    assert "Not enough recent block data" in estimate(node, "MEMPOOL_POLICY")["errors"][0]
    assert [list(node.rpc.estimaterawfee(target)) for target in (12, 13, 49)] == [
        ["short", "medium", "long"],
        ["medium", "long"],
        ["long"],
    ]
    assert list(node.rpc.estimaterawfee(1)["short"]) == ["decay", "scale", "fail", "errors"]
    for arguments, code, text in [
        ((1009,), -8, "between 1 and 1008"),
        ((2, "eager"), -8, "Invalid estimate_mode"),
        ((2, None, {"fee_rate_estimator": "oracle"}), -8, "Invalid fee_rate_estimator"),
        ((2, None, {"speed": 1}), -3, "Unexpected key speed"),
    ]:
        with rpc_error(code, text):
            node.rpc.estimatesmartfee(*arguments)
    with rpc_error(-8, "Invalid threshold"):
        node.rpc.estimaterawfee(2, 1.01)

    node.restart("-blocksonly")
    with rpc_error(-32603, "Fee estimation disabled"):
        node.rpc.estimatesmartfee(6)


def test_both_estimators_follow_the_traffic_and_the_lower_one_wins(node, market):
    # Large transactions at 20 to 12 zequin a byte: the sixth fills half a block, and the eighth three quarters.
    for rate in range(12, 21):
        send_at(market, rate, padding=99_000)
    for mode, mempool_rate in ("economical", 13), ("conservative", 15):
        from_mempool = {"feerate": coins(mempool_rate * 1000), "blocks": 2}
        assert estimate(node, "block_policy", 2, mode) == {"feerate": coins(FAST * 1000), "blocks": 2}
        assert estimate(node, "mempool_policy", 500, mode) == from_mempool
        assert estimate(node, "auto", 2, mode) == {**from_mempool, "estimator": "mempool_policy"}
    assert estimate(node, "auto", 8) == {"feerate": coins(SLOW * 1000), "estimator": "block_policy", "blocks": 8}

    raw = node.rpc.estimaterawfee(2)["short"]
    assert raw["feerate"] == coins(FAST * 1000) and raw["fail"]["withintarget"] == 0
    health = node.rpc.estimatesmartfee(2, None, {"verbosity": 2})["mempool_health_statistics"]
    tip = node.rpc.getblockcount()
    assert [block["block_height"] for block in health] == list(range(tip, tip - 6, -1))
    assert all(block["block_weight"] == block["mempool_txs_weight"] > 0 for block in health)


def test_estimates_survive_a_restart_but_never_undercut_the_relay_fee(node, market):
    before = [estimate(node, name) for name in ("block_policy", "mempool_policy")]
    assert all("feerate" in answer for answer in before)
    node.restart()
    assert [estimate(node, name) for name in ("block_policy", "mempool_policy")] == before

    # The recorded blocks say nothing about a mempool that was not restored.
    node.restart("-persistmempool=0", "-minrelaytxfee=0.001")
    assert "errors" in estimate(node, "mempool_policy")
    assert estimate(node, "auto") == {"feerate": coins(100_000), "estimator": "block_policy", "blocks": 2}


def test_an_old_file_is_moved_and_a_stale_or_damaged_one_ignored(node, market):
    path, legacy = estimates_file(node), node.chain_dir / "fee_estimates.dat"
    node.stop()
    sound = path.read_bytes()

    def has_estimate_with(contents, *arguments, at=path, hours_old=0):
        at.write_bytes(contents)
        os.utime(at, (time.time() - hours_old * 3600,) * 2)
        answer = estimate(node.start(*arguments), "block_policy")
        node.stop()
        return "feerate" in answer

    assert not has_estimate_with(sound[:-1])
    assert not has_estimate_with(sound, hours_old=61)
    assert has_estimate_with(sound, "-acceptstalefeeestimates", hours_old=61)
    assert has_estimate_with(b"superseded", at=legacy) and not legacy.exists()
    path.unlink()
    assert has_estimate_with(sound, at=legacy) and not legacy.exists()


def test_stale_estimates_are_for_regtest_only(cluster):
    node = cluster.add_node(chain="signet")
    node.start_fails("acceptstalefeeestimates is not supported on signet chain.", "-acceptstalefeeestimates")
