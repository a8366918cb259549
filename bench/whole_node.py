"""The measurements that need running daemons; scripts/bench runs them.
Usage: whole_node.py NAME [--smallest]    one measurement
       whole_node.py --list               the names of the measurements

With --smallest each measurement runs once, as small as it can be, so that its figure means nothing: the tests use it
to see that every measurement runs.
"""

import base64
import contextlib
import multiprocessing
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from statistics import median

from harness import programs
from harness.block import OVERSIZED_SHAPES, fetch_block
from harness.cluster import Cluster
from harness.compact import oversized_messages
from harness.peer import Peer
from harness.wait import wait_until
from harness.rpc import RpcError, in_background
from test_qt import GuiNode

SMALLEST = "--smallest" in sys.argv[2:]


def sized(full, smallest):
    return smallest if SMALLEST else full


RUNS = sized(5, 1)
RPC_RUNS = sized(15, 1)
ROUND_TRIPS_PER_RUN = sized(1000, 10)
SAMPLING_INTERVAL = 0.002
SETTLING_TIME = 1
# The graphical program fills its wallet's pages after the wallet has loaded.
GUI_SETTLING_TIME = 3
HISTORY_SIZE = sized(100_000, 10)
SENDERS = 6
SENDING_WALLETS = 3
COINS_PER_WALLET = sized(150, 5)
CONNECTED_BLOCKS = sized(20, 1)
# The senders fill the mempool and the wallets' queues for this long before the first block is timed, and between two.
SENDING_TIME = 1
BLOCK_INTERVAL = 0.25

# A daemon's defaults, in place of the logging and the checks that tests and regtest turn on.
DAEMON_CONFIG = {
    **dict.fromkeys(["debug", "debugexclude", "logthreadnames", "par"]),
    **dict.fromkeys(["rpcdoccheck", "checkblockindex", "checkmempool", "checkaddrman"], 0),
}
# A range whose every index needs a private derivation: connect_beside_import times a block this long into its import.
HARDENED_KEYS = sized(30_000, 10)
INTO_IMPORT = 1

# The options that make the program that supplies chains and wallets as small as the measurement.
BENCH_SIZE = ["--smallest"] if SMALLEST else []

# The chain is dated long ago. This lets the serving node count as up to date; the other stays in initial download.
ANY_TIP_AGE = "-maxtipage=4000000000"


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def report_ratio(name, runs):
    """Prints the median of the ratios of these pairs of seconds."""
    print(f"{name} {median(numerator / denominator for numerator, denominator in runs):.2f}", flush=True)
    numerator, denominator = (1e3 * median(side) for side in zip(*runs))
    print(f"  {numerator:.4g} ms over {denominator:.4g} ms, {len(runs)} runs", file=sys.stderr)


@contextlib.contextmanager
def daemon(*arguments):
    """A fresh node, which is stopped and deleted afterwards."""
    with tempfile.TemporaryDirectory(prefix="quorvane-bench-") as directory:
        with contextlib.closing(Cluster(Path(directory))) as cluster:
            yield cluster.start_node(*arguments, config=DAEMON_CONFIG)


def anonymous_memory(pid):
    """In MiB, or None once the process has ended."""
    with contextlib.suppress(OSError):
        if found := re.search(r"RssAnon:\s*(\d+) kB", Path(f"/proc/{pid}/status").read_text()):
            return int(found[1]) / 1024
    return None


def peak_memory(pid):
    """Watches a process until it ends."""
    peak = 0
    while (memory := anonymous_memory(pid)) is not None:
        peak = max(peak, memory)
        time.sleep(SAMPLING_INTERVAL)
    return peak


@contextlib.contextmanager
def served_chain():
    """A node that has the chain of full blocks, and a function that times the signatures of that chain."""
    command = [programs.BIN / "quorvane-bench", *BENCH_SIZE, "sync-chain"]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as supplier:

        def time_signatures():
            print(file=supplier.stdin, flush=True)
            return float(supplier.stdout.readline())

        with daemon(ANY_TIP_AGE) as source:
            while block := supplier.stdout.readline().strip():
                assert source.rpc.submitblock(block) is None
            assert source.rpc.getblockcount() > 0
            yield source, time_signatures


def sync(node, source):
    """Returns the seconds from dialling until the last block is connected."""
    tip = source.rpc.getbestblockhash()

    def download():
        node.rpc.addnode(source.address, "onetry")
        assert node.rpc.waitforblock(tip)["hash"] == tip

    return timed(download)


def sync_vs_signatures():
    runs = []
    with served_chain() as (source, time_signatures):
        for _ in range(RUNS):
            with daemon() as node:
                runs.append((time_signatures(), sync(node, source)))
    report_ratio("sync_vs_signatures", runs)


def sync_memory():
    peaks = []
    with served_chain() as (source, _), ThreadPoolExecutor() as watcher:
        for _ in range(RUNS):
            with daemon("-dbcache=100") as node:
                peaks.append(watcher.submit(peak_memory, node.process.pid))
                sync(node, source)
    print(f"sync_memory {median(peak.result() for peak in peaks):.0f}")


def idle_memory():
    figures = []
    for _ in range(RUNS):
        with daemon() as node:
            time.sleep(SETTLING_TIME)
            figures.append(anonymous_memory(node.process.pid))
    print(f"idle_memory {median(figures):.0f}")


@contextlib.contextmanager
def history_wallet():
    """The directory of a wallet of HISTORY_SIZE transactions, and the blocks that confirm them."""
    with tempfile.TemporaryDirectory(prefix="quorvane-bench-") as directory:
        wallet = Path(directory) / "history"
        command = [programs.BIN / "quorvane-bench", *BENCH_SIZE, "history-wallet", wallet, str(HISTORY_SIZE)]
        blocks = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout.split()
        yield wallet, blocks


def wallet_memory():
    figures = []
    with history_wallet() as (wallet, blocks):
        for _ in range(RUNS):
            with daemon() as node:
                for block in blocks:
                    assert node.rpc.submitblock(block) is None
                loaded = node.datadir / "history"
                shutil.copytree(wallet, loaded)
                node.rpc.loadwallet(str(loaded))
                time.sleep(SETTLING_TIME)
                figures.append(anonymous_memory(node.process.pid))
    print(f"wallet_memory {median(figures):.0f}")


def gui_idle_memory():
    figures = []
    for _ in range(RUNS):
        with tempfile.TemporaryDirectory(prefix="quorvane-bench-") as directory:
            node = GuiNode(Path(directory) / "gui", config=DAEMON_CONFIG)
            node.start()
            try:
                node.create_wallet("idle")
                time.sleep(GUI_SETTLING_TIME)
                figures.append(anonymous_memory(node.process.pid))
            finally:
                node.stop()
    print(f"gui_idle_memory {median(figures):.0f}")


def time_blocks(node):
    """The seconds from handing each of CONNECTED_BLOCKS new blocks to the node until it is the tip."""
    times = []
    for _ in range(CONNECTED_BLOCKS):
        time.sleep(BLOCK_INTERVAL)
        times.append(timed(lambda: node.mine(1)))
    return times


def connect_with_senders():
    with daemon("-fallbackfee=0.0001", f"-rpcthreads={2 * SENDERS}") as node:
        wallets = [node.create_wallet(f"w{i}") for i in range(SENDING_WALLETS)]
        addresses = [wallet.getnewaddress() for wallet in wallets]
        node.rpc.generatetoaddress(120, addresses[0])
        for wallet in wallets[1:] + wallets[:1]:
            payments = {wallet.getnewaddress(): 2 for _ in range(COINS_PER_WALLET)}
            wallets[0].sendmany("", payments)
        node.mine(1)
        idle = time_blocks(node)

        stop = threading.Event()
        payments = []

        def pay(index):
            payer = node.wallet(f"w{index % SENDING_WALLETS}")
            payee = addresses[(index + 1) % SENDING_WALLETS]
            while not stop.is_set():
                with contextlib.suppress(RpcError):
                    payer.sendtoaddress(payee, 0.01)
                    payments.append(index)

        senders = [threading.Thread(target=pay, args=(index,)) for index in range(SENDERS)]
        for sender in senders:
            sender.start()
        start = time.perf_counter()
        try:
            time.sleep(SENDING_TIME)
            busy = time_blocks(node)
        finally:
            stop.set()
            for sender in senders:
                sender.join()
        paying_time = time.perf_counter() - start
    report_ratio("connect_with_senders", list(zip(busy, idle)))
    print(f"  {len(payments)} payments in {paying_time:.1f} s", file=sys.stderr)


def time_connection(node, wallet):
    """The seconds from handing a new block to the node until `wallet` has processed it."""

    def connect():
        node.mine(1)
        wallet.getbalances()

    return timed(connect)


def hardened_range(node):
    """A receiving descriptor of a fresh wallet's master key whose last step is hardened."""
    [master] = {
        re.search(r"tprv\w+", entry["desc"])[0]
        for entry in node.create_wallet("keys").listdescriptors(True)["descriptors"]
    }
    desc = f"wpkh({master}/84h/1h/0h/0/*h)"
    return desc + "#" + node.rpc.getdescriptorinfo(desc)["checksum"]


def connect_beside_import():
    with daemon() as node:
        node.mine(1)
        request = {"desc": hardened_range(node), "timestamp": "now", "range": [0, HARDENED_KEYS - 1], "active": True}
        runs = []
        for run in range(RUNS):
            importing = node.create_wallet(f"importing{run}", blank=True)
            # The chain's events reach the wallets in the order they were loaded: this one comes after the import.
            watcher = node.create_wallet(f"watcher{run}")
            time.sleep(BLOCK_INTERVAL)
            idle = time_connection(node, watcher)
            outcome = []
            started = time.perf_counter()
            importer = in_background(lambda wallet=importing: wallet.importdescriptors([request]), outcome)
            time.sleep(INTO_IMPORT)
            # A figure taken after the import is no figure beside it; the smallest import ends at once.
            assert SMALLEST or not outcome, f"the import ended within {INTO_IMPORT} s"
            runs.append((time_connection(node, watcher), idle))
            importer.join()
            [result] = outcome[0]
            assert result["success"], result
            print(f"  an import of {HARDENED_KEYS} keys took {time.perf_counter() - started:.1f} s", file=sys.stderr)
    report_ratio("connect_beside_import", runs)


def without_delay(connection):
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def echo(listener):
    connection = without_delay(listener.accept()[0])
    while data := connection.recv(4096):
        connection.sendall(data)


def time_round_trip(connection, request, reply_end):
    """The average time of one. Both servers are asked by this same loop, which parses nothing."""

    def exchange():
        for _ in range(ROUND_TRIPS_PER_RUN):
            connection.sendall(request)
            reply = b""
            while not reply.endswith(reply_end):
                received = connection.recv(4096)
                assert received, reply
                reply += received

    return timed(exchange) / ROUND_TRIPS_PER_RUN


def rpc_vs_loopback():
    with socket.create_server(("127.0.0.1", 0)) as listener:
        multiprocessing.Process(target=echo, args=(listener,), daemon=True).start()
        bare = without_delay(socket.create_connection(listener.getsockname()))
    with bare, daemon() as node, without_delay(socket.create_connection(("127.0.0.1", node.rpc_port))) as rpc:
        body = b'{"jsonrpc":"2.0","method":"getblockcount","id":1}'
        request = b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic %s\r\nContent-Length: %d\r\n\r\n%s" % (
            base64.b64encode(node.credentials().encode()),
            len(body),
            body,
        )
        runs = [
            (time_round_trip(rpc, request, b'"result":0,"id":1}\n'), time_round_trip(bare, request, body))
            for _ in range(RPC_RUNS)
        ]
    report_ratio("rpc_vs_loopback", runs)


HOSTILE_PEERS = sized((1, 8, 16), (1,))
# The node's memory may settle for this long once its peers are gone.
SETTLING_LIMIT = sized(60, 1)
SETTLED_WITHIN = 50


def memory_status(pid):
    """The resident and the peak resident memory in MiB."""
    status = Path(f"/proc/{pid}/status").read_text()
    return [int(re.search(rf"{field}:\s*(\d+) kB", status)[1]) / 1024 for field in ("VmRSS", "VmHWM")]


def send_and_await(peer, kind, payload):
    """Until the node has handled the payload, or dropped the peer for it."""
    peer.send(kind, payload)
    nonce = random.randbytes(8)
    peer.send("ping", nonce)
    wait_until(lambda: not peer.connected or nonce in peer.all("pong"), "the payload to be handled", timeout=300)


def hostile_round(node, kind, shape, peers):
    """The node's resident memory before, its peak while the peers send, and after they are gone, in MiB."""
    senders = [Peer().dial(node) for _ in range(peers)]
    payloads, _ = oversized_messages(kind, fetch_block(node), senders, [shape] * peers, int(time.time()))
    time.sleep(SETTLING_TIME)
    before, _ = memory_status(node.process.pid)
    # Resets the peak.
    Path(f"/proc/{node.process.pid}/clear_refs").write_text("5")
    with ThreadPoolExecutor(peers) as pool:
        list(pool.map(lambda sender: send_and_await(sender[0], kind, sender[1]), zip(senders, payloads)))
    dropped = sum(not peer.connected for peer in senders)
    for peer in senders:
        peer.close()
    wait_until(lambda: node.rpc.getconnectioncount() == 0, "the peers to be gone")
    gone = time.monotonic()
    while (after := memory_status(node.process.pid)[0]) > before + SETTLED_WITHIN:
        if time.monotonic() - gone > SETTLING_LIMIT:
            break
        time.sleep(0.5)
    peak = memory_status(node.process.pid)[1]
    return before, peak, after, time.monotonic() - gone, dropped


# Every shape of a "block"; of the compact messages, which take their transactions one at a time as the message
# thread comes to them, the tiny transactions.
HOSTILE_MESSAGES = {
    "block": sized(OVERSIZED_SHAPES, OVERSIZED_SHAPES[:1]),
    "blocktxn": OVERSIZED_SHAPES[:1],
    "cmpctblock": OVERSIZED_SHAPES[:1],
}


def hostile_block_memory():
    """Prints the largest raise of the peak for the most peers sending tiny transactions; the whole table goes to
    stderr."""
    figure = 0
    for peers in HOSTILE_PEERS:
        for kind, shapes in HOSTILE_MESSAGES.items():
            for shape in shapes:
                with daemon() as node:
                    before, peak, after, settled, dropped = hostile_round(node, kind, shape, peers)
                print(
                    f"  {peers:2} peers, {kind}, {shape}: {before:.0f} MiB before, peak {peak:.0f}"
                    f" (+{peak - before:.0f}), {after:.0f} after ({after - before:+.0f}, {settled:.0f} s after they"
                    f" left), {dropped} dropped",
                    file=sys.stderr,
                    flush=True,
                )
                if shape == "tiny transactions" and peers == HOSTILE_PEERS[-1]:
                    figure = max(figure, peak - before)
    print(f"hostile_block_memory {figure:.0f}")


MEASUREMENTS = {
    measurement.__name__: measurement
    for measurement in (sync_vs_signatures, rpc_vs_loopback, idle_memory, sync_memory, wallet_memory, gui_idle_memory,
                        connect_with_senders, connect_beside_import, hostile_block_memory)
}

if __name__ == "__main__":
    if sys.argv[1] == "--list":
        print("\n".join(MEASUREMENTS))
    else:
        MEASUREMENTS[sys.argv[1]]()
