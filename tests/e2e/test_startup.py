"""Starting and stopping the daemon, and what it does when it cannot start."""

import errno
import functools
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import time

import pytest
from harness import programs
from harness.block import build_block, build_chain, submit_blocks
from harness.messages import REGTEST_START
from harness.rpc import RpcError, in_background
from harness.snapshot import snapshot_chain, submit_headers
from harness.wait import wait_until
from harness.wallet import Wallet
from test_crashes import log_follower, signal_at

GENESIS_HASH = "0fdcb176b05cd4ab6111bf7d6c36a4e05afc6d9624c6a623e6b53adb2bc4ca6d"
GENESIS_TIME = 1296688602
# How many moments of start-up the shutdown tests try; more find rarer races.
SHUTDOWN_ROUNDS = int(os.environ.get("QUORVANE_SHUTDOWN_ROUNDS", 12))
# Blocks that a start connects after the rest of it.
STORED_AHEAD = 100
# The test option that holds the import after each block that it connects while a file of its name is in the
# network's data directory, and what the daemon logs as it holds.
IMPORT_HOLD = "import_hold"
IMPORT_HELD = "The import holds at height"
# What the daemon logs as a command for a wallet of the start begins to wait.
COMMAND_WAITS = "[w] A command waits until the start has put the wallet in use"


@functools.cache
def chain(length):
    first = build_block(GENESIS_HASH, 1, GENESIS_TIME + 1)
    return [first, *build_chain(first, length - 1)]


def import_option(node, blocks):
    """Writes a file with these blocks, and returns the option that imports it."""
    path = node.datadir / "import.dat"
    records = (REGTEST_START + struct.pack("<I", len(data)) + data for data in map(bytes, blocks))
    path.write_bytes(b"".join(records))
    return f"-loadblock={path}"


def run_to_end(node, *arguments):
    node.launch(*arguments)
    assert node.wait_for_exit() == 0, node.stderr()


def shutdowns_during_start_up(node, request, rounds=SHUTDOWN_ROUNDS):
    """Asks `node` to shut down by `request(node, offset)` at moments spread evenly over a whole start-up, and returns
    a line for each round that did not end with the ordinary shutdown; the round's log begins at `offset`."""
    began = time.monotonic()
    node.start()
    start_up = time.monotonic() - began
    node.stop()
    failures = []
    for number in range(rounds):
        path = node.chain_dir / "debug.log"
        offset = path.stat().st_size if path.exists() else 0
        node.launch()
        time.sleep(start_up * number / rounds)
        try:
            request(node, offset)
            status = node.wait_for_exit()
        except (TimeoutError, subprocess.TimeoutExpired):
            node.kill()
            failures.append(f"round {number}: did not stop; {node.log(offset)[-600:]!r}")
            continue
        log, stderr = node.log(offset), node.stderr()
        # A start-up that had not yet opened its log has nothing to say there, and one that had not yet set its
        # handlers is ended by the signal itself.
        if not log and status == -signal.SIGTERM:
            continue
        if status != 0 or "xception" in stderr or (log and "Shutdown done" not in log):
            failures.append(f"round {number}: status {status}, {stderr.strip()[-300:]!r}, log {log[-300:]!r}")
    return failures


def stored_height(node):
    """The height at which a node that is not running comes up."""
    node.start().stop()
    return int(re.findall(r"nBestHeight = (\d+)", node.log())[-1])


def written_text(path):
    return wait_until(lambda: path.exists() and path.read_text(), f"{path.name} to be written")


@pytest.mark.parametrize("request_stop", [None, signal.SIGINT, signal.SIGTERM], ids=["stop", "SIGINT", "SIGTERM"])
def test_a_stopped_node_exits_cleanly_and_keeps_its_tip(cluster, request_stop):
    node = cluster.add_node()
    node.start(import_option(node, chain(20)))
    assert (node.chain_dir / "quorvaned.pid").read_text() == f"{node.process.pid}\n"

    node.process.send_signal(request_stop) if request_stop else node.rpc.stop()
    assert node.wait_for_exit() == 0
    assert node.stderr() == ""
    assert not (node.chain_dir / "quorvaned.pid").exists()
    assert not (node.chain_dir / ".cookie").exists()
    assert (node.chain_dir / "mempool.dat").exists()
    assert stored_height(node) == 20


def test_a_signal_at_any_moment_of_start_up_ends_with_the_ordinary_shutdown(cluster):
    node = cluster.add_node()
    # With a wallet to load and blocks to read, start-up has more steps to be stopped in.
    node.start()
    node.create_wallet("w")
    node.mine(10)
    node.stop()
    assert shutdowns_during_start_up(node, lambda node, offset: node.process.send_signal(signal.SIGTERM)) == []


def test_an_interrupted_reindex_is_taken_up_again(cluster):
    node = cluster.add_node()
    run_to_end(node, import_option(node, chain(2000)), "-checkblockindex=0", "-stopafterblockimport")
    # A pool that was never loaded must not replace the stored one.
    assert not (node.chain_dir / "mempool.dat").exists()

    # Checking the whole index after every block keeps the reindex busy until the signal arrives.
    with node.expect_log("Reindexing block file"):
        node.launch("-reindex", "-checkblockindex=1")
    node.process.terminate()
    assert node.wait_for_exit() == 0
    assert not (node.chain_dir / "quorvaned.pid").exists()
    assert "Exit reindexing" in node.log()

    run_to_end(node, "-checkblockindex=0", "-stopafterblockimport")
    assert stored_height(node) == 2000


def test_a_reindex_that_had_wiped_only_the_block_index_starts_over(cluster):
    node = cluster.start_node("-txindex")
    tip = node.mine(20)[-1]
    node.stop()
    # A coins database that cannot be opened ends start-up where a signal can, but every time.
    coins = node.chain_dir / "chainstate"
    aside = coins.rename(node.datadir / "aside")
    coins.touch()
    node.start_fails("Error", "-reindex")
    coins.unlink()
    aside.rename(coins)

    node.start()
    assert node.rpc.getbestblockhash() == tip
    wait_until(lambda: node.rpc.getindexinfo()["txindex"]["best_block_height"] == 20, "the index")


def test_a_node_still_at_genesis_starts_again_without_its_block_index(cluster):
    node = cluster.start_node()
    node.stop()
    shutil.rmtree(node.chain_dir / "blocks" / "index")

    node.start()
    assert node.rpc.getbestblockhash() == GENESIS_HASH
    tip = node.mine()[-1]
    assert node.restart().rpc.getbestblockhash() == tip


def test_a_failed_start_does_not_wait_for_the_import_to_end(cluster):
    node = cluster.add_node()
    node.start_fails("Invalid P2P permission", import_option(node, chain(2000)), "-whitelist=nonsense@127.0.0.1")
    assert "Exit block importing" in node.log()


def test_a_second_instance_is_refused_and_leaves_the_first_alone(cluster):
    first = cluster.start_node()
    second = programs.run("quorvaned", f"-datadir={first.datadir}")
    assert second.returncode == 1
    assert f"Cannot obtain a lock on directory {first.chain_dir}. Quorvane Core is probably" in second.stderr
    cluster.add_node().start_fails(f"lock on directory {first.chain_dir / 'blocks'}.", f"-blocksdir={first.datadir}")

    assert (first.chain_dir / "quorvaned.pid").read_text() == f"{first.process.pid}\n"
    first.wait_for_rpc()


BAD_OPTIONS = {
    "-nosuchoption": "Error parsing command line arguments: Invalid parameter -nosuchoption",
    "-ipcbind=unix": "Invalid parameter -ipcbind",
    "-proxy": "Can not set -proxy with no value",
    "-proxy=unix:/tmp/x.sock": "-proxy=unix:/tmp/x.sock: proxies are reached over TCP only, not through a Unix socket. "
                               "Give the proxy as <host>:<port>.",
    "-onion=unix:/tmp/x.sock": "-onion=unix:/tmp/x.sock: proxies are reached over TCP only",
    "word": "Command line contains unexpected token 'word'",
    "-daemon": "-daemon is not supported on this operating system: quorvaned does not put itself in the background. "
               "Start it from a service manager",
    "-blocksdir=/no/such": 'Specified blocks directory "/no/such" does not exist.',
    "-blocksdir=": 'Specified blocks directory "" does not exist.',
    "-blockfilterindex=Basic": "Unknown -blockfilterindex value Basic.",
    "-peerblockfilters": "Cannot set -peerblockfilters without -blockfilterindex.",
    "-prune=1 -txindex": "Prune mode is incompatible with -txindex.",
    "-prune=1 -reindex-chainstate": "Use full -reindex instead.",
    "-prune=549": "550 MiB",
    "-forcednsseed": "Cannot set -forcednsseed to true when setting -dnsseed to false.",
    "-listen=0": "Cannot set -bind or -whitebind together with -listen=0",
    "-maxconnections=-1": "-maxconnections must be greater or equal than zero",
    "-rpcmaxconnections=0 -server=0": "-rpcmaxconnections must be greater than zero.",
    "-rpcmaxconnections=1100": "1024 available, 1112 required.",
    "-rpcmaxconnections=17 -maxconnections=2000": "using the default value of 16",
    "-rpcmaxconnections=2147483647": "Too many file descriptors requested.",
    "-debug=nonsense": "Unsupported logging category",
    "-peertimeout=0": "peertimeout must be a positive integer.",
    "-blockreservedweight=1999": "-blockreservedweight (1999) is lower than minimum safety value of (2000)",
    "-blockmaxweight=-1": "exceeds consensus maximum block weight",
    "-blockversion=0": "-blockversion must be between 1 and 255.",
    "-blockversion=256": "-blockversion must be between 1 and 255.",
    "-mocktime=-1": "-mocktime must be between 0 and 4294967295.",
    "-mocktime=4294967296": "-mocktime must be between 0 and 4294967295.",
    "-minrelaytxfee=x": "Invalid amount for -minrelaytxfee=<amount>: 'x'",
    "-maxmempool=1": "-maxmempool must be at least",
    "-maxuploadtarget=1x": "Unable to parse -maxuploadtarget: '1x'",
    "-pid=no/such/file": "No such file or directory (2)",
    "-pid=/dev/full": "Unable to create the PID file '/dev/full': No space left on device",
    "-port=+1": "Invalid port specified in -port: '+1'",
    "-rpcbind=[::1]:0": "Invalid port specified in -rpcbind: '[::1]:0'",
    "-rpcallowip=nonsense": "Unable to start HTTP server. Invalid -rpcallowip subnet specification: nonsense.",
    "-rpcallowip=1.2.3.4 -rpcbind=127.0.0.1:nonsense": "Invalid port specified in -rpcbind: '127.0.0.1:nonsense'",
    "-onlynet=mars": "Unknown network specified in -onlynet: 'mars'",
    "-onlynet=cjdns -cjdnsreachable=0": "but -cjdnsreachable is not provided",
    "-onlynet=i2p": "but -i2psam is not provided",
    "-onlynet=onion": "none of -proxy, -onion or -listenonion is given",
    "-onlynet=onion -onion=0": "explicitly forbidden: -onion=0",
    "-onlynet=onion -dnsseed=1": "-onlynet forbids connections to IPv4/IPv6",
    "-asmap=2026.map": "Could not find asmap file",
    "-asmap=../quorvane.conf": "Could not parse asmap file",
    "-uacomment=a/b": "User Agent comment (a/b) contains unsafe characters.",
    f"-uacomment={'a' * 256}": "exceeds maximum length (256)",
    "-proxy=127.0.0.1=": "ends with '='",
    "-proxy=127.0.0.1=i2p": "Unrecognized network in -proxy='127.0.0.1=i2p': 'i2p'",
    "-dns=0 -proxy=name": "Invalid -proxy address or hostname: 'name'",
    "-dns=0 -externalip=name": "Cannot resolve -externalip address: 'name'",
    "-bind=127.0.0.2=tor": "Cannot resolve -bind address: '127.0.0.2=tor'",
    "-bind=127.0.0.2:5000=onion -whitebind=127.0.0.2:5000": "Duplicate binding configuration for address 127.0.0.2:5000",
    "-whitelist=nonsense@127.0.0.1": "Invalid P2P permission",
    "-privatebroadcast": "none of Tor or I2P networks is reachable",
    "-privatebroadcast -onion=127.0.0.1": "but -connect is also configured",
}


@pytest.mark.parametrize("options", BAD_OPTIONS, ids=lambda options: options[:40])
def test_a_bad_option_ends_start_up_with_its_message(cluster, options):
    node = cluster.add_node()
    node.start_fails(BAD_OPTIONS[options], *options.split())
    assert not (node.chain_dir / "quorvaned.pid").exists()



ONION_TAKEN = ("Unable to bind to 127.0.0.1:{onion} on this computer, where the node receives the peers that come "
               "through Tor (-port + 1 unless a -bind=<addr>:<port>=onion names another, also with -listenonion=0): "
               "this node's RPC server already listens at 127.0.0.1:{onion}.")
PEERS_TAKEN = "Unable to bind to {wanted} on this computer for peers: this node's RPC server already listens at {taken}."


# The harness holds each node's port and the one after it, where a node without -bind listens for Tor's peers.
@pytest.mark.parametrize(
    "config, arguments, message",
    [
        ({"bind": None, "rpcport": "{port1}"}, [], ONION_TAKEN),
        ({"bind": None, "rpcport": "{port1}"}, ["-listenonion=1", "-torcontrol=127.0.0.1:1"], ONION_TAKEN),
        ({"bind": "127.0.0.1:{rpc}"}, [], PEERS_TAKEN.format(wanted="127.0.0.1:{rpc}", taken="127.0.0.1:{rpc}")),
        ({"bind": None, "port": "{rpc}"}, [], PEERS_TAKEN.format(wanted="0.0.0.0:{rpc}", taken="127.0.0.1:{rpc}")),
    ],
    ids=["onion", "onion with tor", "bind", "any address"],
)
def test_a_peer_listener_where_the_rpc_server_listens_names_both(cluster, config, arguments, message):
    node = cluster.add_node()
    ports = {"port1": node.port + 1, "rpc": node.rpc_port, "onion": node.port + 1}
    node.config.update({name: value and value.format(**ports) for name, value in config.items()})
    node.write_config()
    node.start_fails(message.format(**ports), *arguments)
    assert "probably already running" not in node.stderr()


def test_without_a_bind_the_node_listens_for_tors_peers_at_the_port_after_its_own_also_without_tor(cluster):
    node = cluster.start_node(config={"bind": None})
    assert f"Bound to 127.0.0.1:{node.port + 1}" in node.log()

def test_a_network_only_option_outside_its_section_is_refused(cluster):
    node = cluster.add_node()
    config = node.datadir / "quorvane.conf"
    config.write_text("addnode=127.0.0.1\n" + config.read_text())
    node.start_fails("Config setting for -addnode only applied on regtest network when in [regtest] section.")


def test_implied_options_are_logged_and_secrets_are_not(cluster):
    left_open = dict.fromkeys(["bind", "listen", "natpmp", "discover", "listenonion", "connect"])
    node = cluster.add_node(config={**left_open, "rpcuser": "alice", "rpcpassword": "sesame"})
    node.start("-proxy=127.0.0.1:1", "-blocksonly", "-whitelistrelay=1", "-torpassword=shibboleth", "-asmap").stop()

    log = node.log()
    assert re.findall(r"parameter interaction: (.*)", log) == [
        "-proxy set -> setting -listen=0",
        "-proxy set -> setting -natpmp=0",
        "-proxy set -> setting -discover=0",
        "-listen=0 -> setting -listenonion=0",
        "-listen=0 -> setting -i2pacceptincoming=0",
        "-blocksonly=1 -> setting -maxmempool=5",
    ]
    assert "rpcpassword=****" in log and "torpassword=****" in log
    assert "sesame" not in log and "shibboleth" not in log
    assert "Opened asmap data (12 bytes) from embedded byte array" in log


def test_doubtful_options_earn_a_warning_but_the_node_runs(cluster):
    node = cluster.start_node("-checkpoints", "-maxconnections=5000", "-test=nonsense")
    assert node.stderr().splitlines() == [
        "Warning: Option '-checkpoints' is set but checkpoints were removed. This option has no effect.",
        "Warning: Reducing -maxconnections from 5000 to 2000.",
        "Warning: Reducing -maxconnections from 2000 to 996, because of system limitations.",
        'Warning: Unrecognised option "nonsense" provided in -test=<option>.',
    ]


@pytest.mark.parametrize(
    "options, warning",
    [
        (
            ["-zmqpubrawblock=tcp://127.0.0.1:28332"],
            "Option '-zmqpubrawblock' is set but this node sends no ZeroMQ notifications. This option has no effect.",
        ),
        (
            ["-zmqpubhashtx=tcp://127.0.0.1:28333", "-zmqpubsequencehwm=1000", "-nozmqpubrawtx"],
            "Options '-zmqpubhashtx', '-zmqpubsequencehwm' are set but this node sends no ZeroMQ notifications. These "
            "options have no effect.",
        ),
        (["-nozmqpubrawtx"], None),
        (["-zmqpubrawblock="], None),
    ],
    ids=["one", "two", "negated", "empty"],
)
def test_a_zeromq_notification_option_warns_at_start_and_among_the_warnings_that_nothing_is_published(
    cluster, options, warning
):
    node = cluster.start_node(*options)
    expected = [warning] if warning else []
    assert node.stderr().splitlines() == [f"Warning: {line}" for line in expected]
    logged = [line.partition(" [init] ")[2] for line in node.log().splitlines() if "ZeroMQ" in line]
    assert logged == [f"[warning] {line}" for line in expected]
    assert node.rpc.getblockchaininfo()["warnings"] == expected
    assert node.rpc.getnetworkinfo()["warnings"] == expected


@pytest.mark.parametrize("remedy", ["-reindex", "-test=reindex_after_failure_noninteractive_yes"])
@pytest.mark.parametrize(
    "pruning, advice",
    # A pruned node refuses -reindex-chainstate.
    [((), "-reindex or -reindex-chainstate"), (("-prune=1",), "-reindex")],
    ids=["unpruned", "pruned"],
)
def test_a_corrupt_block_index_asks_for_a_reindex_which_recovers(cluster, pruning, advice, remedy):
    node = cluster.add_node(*pruning)
    run_to_end(node, import_option(node, chain(20)), "-stopafterblockimport")
    for path in (node.chain_dir / "blocks" / "index").glob("MANIFEST-*"):
        path.write_bytes(b"\xff" * path.stat().st_size)

    node.start_fails(f"Error opening block database.\nPlease restart with {advice} to recover.")
    run_to_end(node, remedy, "-stopafterblockimport")
    assert stored_height(node) == 20


def test_a_chain_stored_before_witness_rules_applied_asks_for_a_reindex_in_one_sentence_each(cluster):
    node = cluster.add_node()
    node.start("-testactivationheight=segwit@100")
    node.mine(5)
    node.stop()

    node.start_fails(
        "Witness data for blocks after height 0 requires validation. Please restart with -reindex.\n"
        "Please restart with -reindex or -reindex-chainstate to recover."
    )


def test_notify_commands_run_and_inherit_no_lock_or_socket(cluster, tmp_path):
    def list_descriptors(event):
        path = tmp_path / event
        written, listing = shlex.quote(f"{path}.new"), shlex.quote(str(path))
        return f"-{event}notify=sleep 0.2; ls -l /proc/self/fd > {written} && mv {written} {listing}"

    events = ("startup", "block", "shutdown")
    node = cluster.start_node(*map(list_descriptors, events))
    cluster.inbound_peer(node)
    cluster.outbound_peer(node)
    node.mine()
    for event in events[:2]:
        written_text(tmp_path / event)
    assert node.rpc.getconnectioncount() == 2
    node.stop()

    # Shutdown has waited for its command.
    for event in events:
        descriptors = (tmp_path / event).read_text()
        assert "socket:" not in descriptors and str(node.chain_dir) not in descriptors


def test_a_negated_command_or_password_is_none_rather_than_zero(cluster):
    node = cluster.start_node("-nostartupnotify", "-noblocknotify", "-norpcpassword", "-shutdownnotify=sleep 0.2")
    assert node.cli("-rpcpassword=0", "uptime").returncode == 1
    assert node.cli("-norpcpassword", "uptime").returncode == 0
    node.mine()
    node.stop()
    assert "runCommand" not in node.log()


def test_blocknotify_is_silent_until_the_node_has_caught_up(cluster, tmp_path):
    node, notified = cluster.add_node(), tmp_path / "notified"
    node.start(import_option(node, chain(20)), f"-blocknotify=echo %s %s >> {shlex.quote(str(notified))}")
    (new_block,) = node.mine()
    assert written_text(notified).split() == [new_block] * 2


def test_a_restart_restores_the_tip_the_mempool_and_the_bans(node):
    payment = Wallet(node).send()
    tip = node.rpc.getbestblockhash()
    node.rpc.setban("192.0.2.0/24", "add")

    node.restart()
    assert node.rpc.getbestblockhash() == tip
    assert node.rpc.getrawmempool() == [payment.txid]
    assert [ban["address"] for ban in node.rpc.listbanned()] == ["192.0.2.0/24"]


def test_a_snapshot_can_be_confirmed_by_the_import_at_start_up(cluster):
    history = snapshot_chain()[:110]
    source, node = cluster.start_node(), cluster.start_node("-txindex")
    submit_blocks(source, history)
    submit_headers(node, history)
    node.rpc.loadtxoutset(source.rpc.dumptxoutset("utxo.dat", "latest")["path"])

    with node.expect_log("[snapshot] restarting indexes"):
        node.restart(import_option(node, history))
    wait_until(lambda: node.rpc.getindexinfo()["txindex"] == {"synced": True, "best_block_height": 110}, "the index")
    assert "NETWORK" in node.rpc.getnetworkinfo()["localservicesnames"]


@pytest.mark.parametrize("source", ["a file", "a peer"])
@pytest.mark.parametrize("height", [7, 203])
def test_stopatheight_stops_the_node_there(cluster, source, height):
    """A peer goes on sending blocks while the node shuts down, and the node connects none of them."""
    node = cluster.add_node()
    if source == "a file":
        blocks = import_option(node, chain(height + 40))
    else:
        peer = cluster.start_node()
        peer.mine(height + 40)
        blocks = f"-connect={peer.address}"
    run_to_end(node, blocks, f"-stopatheight={height}")
    assert re.findall(r"UpdateTip: .* height=(\d+)", node.log())[-1] == str(height)


def test_a_fatal_error_ends_the_node_with_status_1(cluster):
    node = cluster.add_node()
    node.start().stop()
    # An undo file that cannot be written: a link that leads to itself, which cannot be opened, nor told from a file.
    (undo := node.chain_dir / "blocks" / "rev00000.dat").unlink(missing_ok=True)
    undo.symlink_to(undo.name)
    node.start_fails("Error: A fatal internal error occurred, see debug.log for details:", import_option(node, chain(20)))
    assert not (node.chain_dir / "quorvaned.pid").exists()


def test_help_shows_the_defaults_and_hides_what_is_not_for_users(tmp_path):
    def output(*options):
        result = programs.run("quorvaned", f"-datadir={tmp_path}", *options)
        assert result.returncode == 0
        return " ".join(result.stdout.split())

    plain, debug = output("-help"), output("-help-debug")
    assert "(default: 9733, testnet3: 19733, testnet4: 49733, signet: 39733, regtest: 18444)" in plain
    assert "regtest: 127.0.0.1:18445=onion" in plain
    assert "-checkblocks" not in plain and "-checkblocks=<n>" in debug
    assert "-zmqpub" not in debug and "-checkpoints" not in debug
    assert "its RPC and REST services" in plain and "ZMQ" not in debug
    assert re.fullmatch(r"Quorvane Core daemon version v\S+ quorvaned Copyright .*", output("-help", "-version"))


def test_a_signal_during_the_wallet_rescan_of_start_up_ends_with_the_ordinary_shutdown(cluster):
    node = cluster.add_node()
    node.start()
    node.create_wallet("w")
    node.rpc.unloadwallet("w")
    # Blocks the wallet has not seen, for it to scan when it is loaded at the next start.
    for _ in range(6):
        node.mine(500)
    node.stop()
    wallet = node.chain_dir / "wallets" / "w"
    unscanned = node.datadir / "unscanned"
    shutil.copytree(wallet, unscanned)
    # The scan lasts some tens of milliseconds, so on a loaded machine the signal may come only after it has ended.
    # That start, too, must end with the ordinary shutdown; the wallet as it was is then put back for another try.
    for _ in range(5):
        offset = (node.chain_dir / "debug.log").stat().st_size
        with log_follower(node) as log:
            node.launch("-wallet=w")
            status = signal_at(node, log, "Rescanning last", signal_number=signal.SIGTERM)
        text = node.log(offset)
        assert status == 0 and "Error" not in node.stderr(), node.stderr()
        assert "Shutdown done" in text, text[-2000:]
        if "Rescan interrupted by shutdown request" in text:
            return
        assert "Rescan completed" in text, text[-2000:]
        shutil.rmtree(wallet)
        shutil.copytree(unscanned, wallet)
    pytest.fail("every signal came after the wallet's rescan had ended")


class HeldFile:
    """A pipe in the place of a file that the daemon reads from its beginning to its end: once the daemon has opened
    it, the daemon waits there until the test gives it the file's bytes."""

    def __init__(self, path):
        self.path, self.data, self.writer = path, path.read_bytes(), None
        path.unlink()
        os.mkfifo(path)

    def wait_until_opened(self, node):
        """Waits until `node` has opened the file, where it is then held: it reads nothing until `release`."""

        def opened():
            try:
                self.writer = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:
                if error.errno != errno.ENXIO:
                    raise
            return self.writer is not None

        wait_until(opened, f"{node} to open {self.path.name}", working=node.spent)

    def release(self):
        """Gives the daemon the file's bytes, and then its end."""
        os.set_blocking(self.writer, True)
        with open(self.writer, "wb") as writer:
            self.writer = None
            writer.write(self.data)

    def close(self):
        """Ends a hold that was not released, so that the daemon reads a file cut short and can stop."""
        if self.writer is not None:
            os.close(self.writer)


def test_a_start_that_connects_blocks_stored_beyond_its_tip_starts_its_wallets_before_it_has_connected_them(
        cluster, tmp_path):
    """A rebuild of the coins killed part way leaves the blocks beyond its tip stored and not connected, and the next
    plain start connects them before it loads the mempool's file. Meanwhile its wallets answer, and -startupnotify has
    run: the import is held after the first block that it connects until the test has seen them."""
    node = cluster.start_node()
    wallet = node.create_wallet("w", load_on_startup=True)
    node.rpc.generatetoaddress(STORED_AHEAD, wallet.getnewaddress())
    node.stop()
    hold = node.chain_dir / IMPORT_HOLD
    hold.touch()
    with log_follower(node) as log:
        node.launch("-reindex-chainstate", f"-test={IMPORT_HOLD}")
        signal_at(node, log, IMPORT_HELD)

    started = tmp_path / "started"
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.launch(f"-test={IMPORT_HOLD}", f"-startupnotify=touch {shlex.quote(str(started))}")
    held = wait_until(lambda: re.search(IMPORT_HELD + r" (\d+)", node.log(offset)), "the import to hold",
                      working=node.spent)
    node.wait_for_rpc()
    wait_until(started.exists, "the start to run -startupnotify")
    assert node.wallet("w").getwalletinfo()["walletname"] == "w"
    assert not node.rpc.getmempoolinfo()["loaded"]
    assert node.rpc.getblockcount() == int(held[1]) < STORED_AHEAD

    hold.unlink()
    wait_until(lambda: node.rpc.getmempoolinfo()["loaded"], "the start to load", working=node.spent)
    assert node.rpc.getblockcount() == STORED_AHEAD
    node.rpc.syncwithvalidationinterfacequeue()
    assert node.wallet("w").getwalletinfo()["lastprocessedblock"]["height"] == STORED_AHEAD


@pytest.mark.parametrize("command", ["getnewaddress", "unloadwallet"])
def test_a_command_for_a_wallet_of_the_start_waits_until_the_start_has_put_it_in_use(cluster, command):
    """The commands are open while the start brings back the mempool's file, whose payments its wallets record before
    they are in use, and which it may refuse them for: until then a command for such a wallet waits, and writes
    nothing to it. Here the start is held at the reading of the file until the command has begun to wait."""
    node = cluster.start_node()
    node.create_wallet("w", load_on_startup=True)
    Wallet(node).send()
    node.stop()
    mempool_file = HeldFile(node.chain_dir / "mempool.dat")
    offset = (node.chain_dir / "debug.log").stat().st_size
    outcomes = []
    try:
        node.launch()
        node.wait_for_rpc()
        mempool_file.wait_until_opened(node)
        in_background(getattr(node.wallet("w"), command), outcomes)
        wait_until(lambda: outcomes or COMMAND_WAITS in node.log(offset), f"{command} to wait or to answer")
        assert not outcomes, f"{command} answered {outcomes} while the start read the mempool's file"
        assert not node.rpc.getmempoolinfo()["loaded"]
        mempool_file.release()
    finally:
        mempool_file.close()
    wait_until(lambda: outcomes, f"{command} to answer", working=node.spent)
    assert not isinstance(outcomes[0], RpcError), outcomes
    assert node.rpc.getmempoolinfo()["loaded"]
