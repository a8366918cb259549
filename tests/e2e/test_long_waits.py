"""How the harness waits for a program that works long: as long as it works, and not for ever."""

import functools
import http.server
import os
import signal
import subprocess
import sys
import threading
import time

import pytest
from harness import node as node_module
from harness.cluster import Cluster
from harness import work
from harness.rpc import RpcClient
from harness.node import Node
from harness.wait import wait_until
from harness.work import working_seconds
from harness.write_stops import STOPPED, WriteStops

# A program whose every step waits for what never comes, one that spins without end, one that works a while and then
# shows that it is done, and one that leaves that work to a program of its own, as the node leaves a signing to the
# signer's program. The work lasts a span on the clock, whatever share of a processor a busy machine gives it, so that
# it outlasts the patience alone, and never the longest wait.
IDLE = "import time; time.sleep(3600)"
SPINNING = "while True: pass"
DONE_AFTER_WORK = """
import sys, time
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    pass
open(sys.argv[2], "w").close()
time.sleep(3600)
"""
BY_A_CHILD = f"""
import subprocess, sys
subprocess.run([sys.executable, "-c", {DONE_AFTER_WORK!r}, *sys.argv[1:]])
"""
# One that works as long again once a program of its own has worked and ended, the two on one processor.
AFTER_A_CHILD = f"""
import os, subprocess, sys
os.sched_setaffinity(0, {{int(sys.argv[3])}})
subprocess.run([sys.executable, "-c", {DONE_AFTER_WORK.split("open(")[0]!r}, sys.argv[1]])
exec({DONE_AFTER_WORK!r})
"""
# Within a period, a program that works beside sixty busy processes on one core runs for less than the working share
# of it, and waits for the processor the rest.
PATIENCE = 2


@pytest.fixture
def program():
    started = []

    # Each program leads a process group of its own, so that the programs that it runs end with it.
    def start(code, *arguments):
        started.append(subprocess.Popen([sys.executable, "-c", code, *map(str, arguments)], process_group=0))
        return lambda: working_seconds(started[-1].pid)

    yield start
    for process in started:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


@pytest.mark.parametrize("code", [IDLE, SPINNING], ids=["idle", "spinning"])
def test_a_wait_for_what_never_comes_gives_up_whether_the_program_sleeps_or_spins(program, code, monkeypatch):
    # A spinning program is waited for the longest wait, here made ten seconds rather than a whole minute.
    monkeypatch.setattr(work, "LONGEST_WAIT", 5)
    working = program(code)
    with pytest.raises(TimeoutError) as gave_up:
        wait_until(lambda: False, "what never comes", timeout=PATIENCE, working=working)
    assert ("longer than 5 periods" in str(gave_up.value)) == (code == SPINNING), gave_up.value


@pytest.mark.parametrize("code", [DONE_AFTER_WORK, BY_A_CHILD], ids=["itself", "by-a-child"])
def test_a_wait_goes_on_past_its_patience_while_the_program_works_toward_what_it_waits_for(program, tmp_path, code):
    done = tmp_path / "done"
    working = program(code, 2 * PATIENCE, done)
    wait_until(done.exists, "the work to end", timeout=PATIENCE, working=working)


def test_a_wait_goes_on_while_the_program_works_after_one_that_it_ran_has_ended(program, tmp_path):
    # Three busy programs on the processor of the two keep the child in line for most of its work, which the kernel
    # forgets once the child ends: more than the next period gains.
    processor = min(os.sched_getaffinity(0))
    for _ in range(3):
        program(f"import os\nos.sched_setaffinity(0, {{{processor}}})\n{SPINNING}")
    done = tmp_path / "done"
    working = program(AFTER_A_CHILD, 3 * PATIENCE, done, processor)
    wait_until(done.exists, "the work to end", timeout=PATIENCE, working=working)


@pytest.fixture
def server():
    """A JSON-RPC server on loopback that answers each call after `delay` seconds, or never when that is None."""
    delay = {"seconds": 0}
    released = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            self.rfile.read(int(self.headers["Content-Length"]))
            if delay["seconds"] is None:
                released.wait()
                return
            time.sleep(delay["seconds"])
            body = b'{"jsonrpc": "2.0", "result": 7, "id": 1}'
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler) as httpd:
        httpd.daemon_threads = True
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        yield httpd.server_address[1], delay
        released.set()
        httpd.shutdown()


def test_a_call_reads_the_servers_work_only_once_its_patience_has_gone_by(server):
    port, delay = server
    readings = []

    def working():
        readings.append(time.monotonic())
        return 0.0

    client = RpcClient(port, "user:password", timeout=PATIENCE, working=working)
    assert [client.getblockcount() for _ in range(20)] == [7] * 20
    assert readings == [], "a call answered within its patience read the server's work, which costs every thread"

    # A server that never answers and does no work is given up, after a period of patience that follows the first.
    delay["seconds"] = None
    with pytest.raises(TimeoutError, match="without work"):
        client.getblockcount()
    assert len(readings) >= 2


def test_a_start_that_is_not_done_in_time_ends_its_daemon_so_that_the_node_starts_again(cluster, monkeypatch):
    node = cluster.add_node()
    started = []

    def never_answers(self):
        started.append(self.process)
        return False

    # As a daemon that a loaded machine keeps from answering before the wait ends.
    monkeypatch.setattr(Node, "_answers", never_answers)
    monkeypatch.setattr(node_module, "wait_until", functools.partial(wait_until, timeout=PATIENCE))
    with pytest.raises(TimeoutError):
        node.start()
    assert node.process is None
    assert started and started[-1].poll() is not None, "the daemon was left running"

    monkeypatch.undo()
    assert node.start().rpc.getblockcount() == 0


@pytest.mark.parametrize("ends", ["dialled", "dialling"])
def test_a_handshake_with_a_node_that_ends_fails_at_once_rather_than_waiting_for_it(cluster, monkeypatch, ends):
    """As a node ended at a chosen change of its files ends, unlooked for, while the other side of its handshake is
    read: that side never sees it again, so the wait must say why at once rather than last its whole timeout."""
    node, other = cluster.start_node(), cluster.start_node()
    ending = other if ends == "dialled" else node
    links = Cluster.links

    def read_after_the_end(a, b):
        if a is not ending and ending.process.poll() is None:
            ending.process.kill()
            wait_until(lambda: not links(a, ending), f"{a} to see {ending} go")
        return links(a, b)

    if ends == "dialled":
        ending.process.kill()
    else:
        # The dialling node's own side is done before the other's is read.
        monkeypatch.setattr(Cluster, "links", staticmethod(read_after_the_end))
    with pytest.raises(ConnectionError, match=f"{ending} ended"):
        cluster.connect(node, other)
    ending.wait_for_exit()


def test_a_command_that_the_daemons_end_cuts_off_fails_if_it_then_waits_out_a_timeout(cluster, tmp_path):
    """A command ended with its daemon fails at once, with a broken connection or an error of the call; one that waits
    out its whole timeout instead is a hang, which a sweep of stops must report rather than take for the end."""
    node = cluster.add_node()
    stops = WriteStops(node, tmp_path / "stops")
    stops.start()
    wallet = node.create_wallet("w")

    def cut_off_then_waits():
        try:
            wallet.getnewaddress()
        finally:
            wait_until(lambda: False, f"{node} to answer again", timeout=PATIENCE)

    with pytest.raises(TimeoutError, match="to answer again"):
        stops.stop_at(1, cut_off_then_waits)
    assert node.wait_for_exit() == STOPPED
