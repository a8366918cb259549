"""Who may reach the RPC server, and how it treats HTTP clients, well-behaved or not."""

import base64
import hmac
import json
import socket
from concurrent.futures import ThreadPoolExecutor

import pytest

from harness.curl import curl
from harness.wait import TIMEOUT, wait_until

UPTIME = {"method": "uptime"}
# scripts/test gives loopback this second address.
FOREIGN_ADDRESS = "198.51.100.7"


def serving(cluster, *arguments, **options):
    node = cluster.add_node(*arguments, **options)
    node.launch()
    node.wait_for_rpc()
    return node


def rpcauth(user, password):
    return f"-rpcauth={user}:salt${hmac.new(b'salt', password.encode(), 'sha256').hexdigest()}"


def raw_request(node, call, headers=""):
    body = json.dumps(call)
    login = base64.b64encode(node.credentials().encode()).decode()
    head = f"POST / HTTP/1.1\r\nAuthorization: Basic {login}\r\nContent-Length: {len(body)}\r\n{headers}\r\n"
    return (head + body).encode()


def connect(node):
    return socket.create_connection(("127.0.0.1", node.rpc_port), TIMEOUT)


def test_the_cookie_is_private_and_lasts_as_long_as_the_node(cluster):
    node = serving(cluster)
    cookie = node.chain_dir / ".cookie"
    assert cookie.stat().st_mode & 0o777 == 0o600
    assert curl(node, UPTIME).status == 200

    with node.expect_log("incorrect password attempt"):
        refused = curl(node, UPTIME, user="__cookie__:wrong")
    assert refused.status == 401 and refused.seconds >= 0.25

    node.stop()
    assert not cookie.exists()
    for argument in ("-rpccookieperms=nobody", "-rpcauth=no-digest"):
        node.start_fails("Unable to start HTTP server", argument)


def test_a_port_that_another_program_holds_is_named_as_the_reason_the_server_cannot_start(cluster):
    node = cluster.add_node()
    holders = []
    for family, host in ((socket.AF_INET6, "::1"), (socket.AF_INET, "127.0.0.1")):
        holder = socket.socket(family, socket.SOCK_STREAM)
        holders.append(holder)
        # As servers do, so that it may listen on the port that the harness holds for the node.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            holder.bind((host, node.rpc_port))
        except OSError:
            continue  # A machine without this address: the node cannot bind it either.
        holder.listen()
    try:
        node.start_fails(f"Unable to start HTTP server. ")
        assert (f"Unable to bind to 127.0.0.1:{node.rpc_port} on this computer. Quorvane Core is probably already "
                f"running.") in node.stderr()
    finally:
        for holder in holders:
            holder.close()


def test_a_password_replaces_the_cookie_and_hashed_logins_add_to_it(cluster):
    node = serving(cluster, rpcauth("bob", "b:1"), config={"rpcuser": "alice", "rpcpassword": "a1"})
    assert not (node.chain_dir / ".cookie").exists()
    for user, status in {"alice:a1": 200, "bob:b:1": 200, "bob:a1": 401}.items():
        assert curl(node, UPTIME, user=user).status == status


def test_one_forbidden_command_refuses_the_whole_batch(cluster):
    logins = [rpcauth("bob", "b"), rpcauth("eve", "e")]
    node = serving(cluster, *logins, "-rpcwhitelist=bob:uptime", "-rpcwhitelist=__cookie__:uptime,stop")
    assert curl(node, [UPTIME], user="bob:b").status == 200
    assert curl(node, UPTIME, user="eve:e").status == 403
    assert curl(node, [{"method": "stop"}, {"method": "help"}]).status == 403
    assert curl(node, UPTIME).status == 200


def test_rpcallowip_adds_to_loopback_and_must_be_a_subnet(cluster):
    node = serving(cluster, "-rpcallowip=192.0.2.0/24", "-rpcbind=127.0.0.1")
    assert "Allowing HTTP connections from: 127.0.0.0/8 ::1/128 192.0.2.0/24" in node.log()
    assert curl(node, UPTIME, "--interface", "127.0.0.5").status == 200
    assert curl(node, UPTIME, host="[::1]").status == 0
    node.stop()
    node.start_fails("Invalid -rpcallowip subnet specification: 192.0.2.0/33", "-rpcallowip=192.0.2.0/33")


def test_only_rpcallowip_admits_a_client_from_another_network(cluster):
    try:
        socket.create_server((FOREIGN_ADDRESS, 0)).close()
    except OSError:
        pytest.skip(f"{FOREIGN_ADDRESS} is not a local address")
    for allowed, status in (("198.51.100.0/30", 0), ("198.51.100.0/29", 200)):
        node = serving(cluster, f"-rpcallowip={allowed}", "-rpcbind=127.0.0.1")
        assert curl(node, UPTIME, "--interface", FOREIGN_ADDRESS).status == status
        assert ("Client network is not allowed HTTP access" in node.log()) == (status == 0)


def test_requests_may_be_chunked_pipelined_or_split_but_not_oversized(cluster):
    node = serving(cluster)
    assert curl(node, UPTIME, "--header", "Transfer-Encoding: chunked").status == 200
    assert curl(node, UPTIME, "--header", "Transfer-Encoding: gzip").status == 400
    assert curl(node, UPTIME, "--header", "X: " + "x" * 8192).status == 400
    assert curl(node, "", "--header", f"Content-Length: {32 * 2**20 + 1}").status == 413

    requests = raw_request(node, {**UPTIME, "id": 1}) + raw_request(node, {**UPTIME, "id": 2}, "Connection: close\r\n")
    for step in (1, len(requests)):
        with connect(node) as client:
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for start in range(0, len(requests), step):
                client.sendall(requests[start : start + step])
            assert [json.loads(line)["id"] for line in client.makefile() if line.startswith("{")] == [1, 2]


def test_a_full_queue_gives_503(cluster):
    node = serving(cluster, "-rpcthreads=1", "-rpcworkqueue=1")
    # Each failed login holds the only worker for a while.
    with ThreadPoolExecutor(8) as pool:
        wait_until(lambda: 503 in list(pool.map(lambda _: curl(node, UPTIME, user="a:b").status, range(8))), "a 503")


def test_a_client_that_never_reads_stalls_nobody_else(cluster):
    node = serving(cluster, "-rpcthreads=1")
    with connect(node) as deaf:
        deaf.sendall(raw_request(node, {**UPTIME, "id": "x" * 20_000_000}))
        deaf.recv(1)
        assert curl(node, UPTIME).status == 200


def test_shutdown_waits_for_the_replies_under_way(cluster):
    node = serving(cluster)
    assert curl(node, {"method": "stop", "params": [500]}).json()["result"] == "Quorvane Core stopping"
    assert node.wait_for_exit() == 0
