import concurrent.futures
import contextlib
import json
import os
import pty
import re
import signal
import socket
import subprocess
import termios
import threading
import time

import pytest

from harness.ports import free_port
from harness.programs import BIN, ROOT, run
from harness.wait import wait_until


def output(result):
    assert (result.returncode, result.stderr) == (0, "")
    return result.stdout.removesuffix("\n")


def assert_fails(result, message, status=1):
    assert (result.returncode, result.stdout) == (status, "")
    assert message in result.stderr


def http(body, status=200):
    """A reply with this JSON value, or with these bytes as they stand."""
    body = body if isinstance(body, bytes) else json.dumps(body).encode()
    return b"HTTP/1.1 %d X\r\nContent-Length: %d\r\n\r\n" % (status, len(body)) + body


def batch(*results):
    return http([{"id": number, "result": result} for number, result in enumerate(results)])


def against(replies, *arguments, requests=None, **options):
    """Runs the client against a server that gives these raw replies, one for each connection, byte by byte.

    An empty reply closes the connection once the request has come in.
    """
    client_ended = threading.Event()

    def accept(listener):
        while not client_ended.is_set():
            with contextlib.suppress(TimeoutError):
                return listener.accept()[0]
        return None

    def serve(listener):
        for reply in replies:
            if not (connection := accept(listener)):
                return
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with connection, connection.makefile("rb") as stream:
                lines = list(iter(stream.readline, b"\r\n"))
                if requests is not None:
                    requests.append((lines[0].split()[1].decode(), json.loads(stream.readline())))
                for byte in reply:
                    connection.send(bytes([byte]))

    with socket.create_server(("127.0.0.1", 0)) as listener, concurrent.futures.ThreadPoolExecutor() as pool:
        listener.settimeout(0.05)
        pool.submit(serve, listener)
        port = listener.getsockname()[1]
        try:
            return run("quorvane-cli", "-noconf", "-rpcpassword=x", f"-rpcport={port}", *arguments, **options)
        finally:
            client_ended.set()


def test_arguments_come_from_words_names_and_standard_input(node):
    genesis = node.rpc.getblockhash(0)
    assert output(node.cli("getblockhash", "0")) == genesis
    assert output(node.cli("-named", "getblockhash", "height=0")) == genesis
    assert json.loads(output(node.cli("-named", "echo", "a", "arg2=b=c"))) == ["a", None, "b=c"]
    assert json.loads(output(node.cli("-stdin", "echojson", "1", stdin='[2]\n"3"\n'))) == [1, [2], "3"]
    assert output(node.cli("ping")) == ""
    assert_fails(node.cli("getblockhash", "abc"), "error: Error parsing JSON: abc")
    assert_fails(node.cli("getblockhash", "1"), "error code: -8\nerror message:\nBlock height out of range", 8)
    assert_fails(node.cli("nosuchcommand"), "Method not found", 89)
    assert_fails(node.cli("-norpccookiefile", "uptime"), "Cookie file was disabled")
    assert_fails(node.cli("-rpccookiefile=absent", "uptime"), "Failed to read cookie file")


def test_password_authentication(cluster):
    node = cluster.start_node(config={"rpcuser": "user", "rpcpassword": "secret"})
    assert output(node.cli("getblockcount")) == "0"
    assert output(node.cli("-rpcpassword=x", "-stdinrpcpass", "-stdin", "getblockhash", stdin="secret\n0\n"))
    assert_fails(node.cli("-rpcpassword=x", "uptime"), "Authorization failed: Incorrect rpcuser or rpcpassword")


def test_standard_input_holds_the_password_then_the_passphrase_then_arguments():
    requests = []
    options = ("-stdinrpcpass", "-stdinwalletpassphrase", "-stdin")
    output(against([http({"result": None})], *options, "walletpassphrase", requests=requests, stdin="a\nb c\n60\n"))
    assert requests[0][1]["params"] == ["b c", 60]


def test_named_arguments_that_hold_an_equals_sign():
    requests = []
    named = ("-named", "echojson", '["a=b"]', "c=d", "arg1=2", "x=1", "c=e")
    output(against([http({"result": None})], *named, requests=requests))
    output(against([http({"result": None})], "-named", "sendtoaddress", "x=y", "amount=1", requests=requests))
    assert [request["params"] for _, request in requests] == [
        {"c": "e", "arg1": 2, "x": "1", "args": [["a=b"]]},
        {"amount": 1, "args": ["x=y"]},
    ]


def test_a_leading_slash_marks_an_option():
    requests = []
    assert output(against([http({"result": 7})], "/rpcid=a", "getblockcount", requests=requests)) == "7"
    assert (requests[0][1]["method"], requests[0][1]["id"]) == ("getblockcount", "a")
    # A lone dash ends the options, and the words that begin with one after it are skipped as well.
    assert output(against([http({"result": 7})], "-", "-x", "getblockcount", requests=requests)) == "7"
    assert requests[1][1]["method"] == "getblockcount"


def test_rpcwait_outlasts_a_closed_port_and_the_warm_up(cluster):
    # With a cookie, an attempt could fall between the opening of the port and the writing of the file.
    node = cluster.add_node(config={"rpcuser": "user", "rpcpassword": "secret"})
    assert_fails(node.cli("uptime"), "Could not connect to the server")
    assert_fails(node.cli("-rpcwait", "-rpcwaittimeout=1", "uptime"), "timeout on transient error")
    with concurrent.futures.ThreadPoolExecutor() as pool:
        waiting = pool.submit(node.cli, "-rpcwait", "getblockcount")
        node.start()
        assert output(waiting.result()) == "0"
    assert output(against([http({"error": {"code": -28}}), http({"result": 7})], "-rpcwait", "x")) == "7"


@pytest.mark.parametrize("cut_off, complaint", [(b"", "(EOF)"), (b"HTTP/1.1 ?\r\n\r\n", "(HTTP error: ")])
def test_rpcwait_sends_no_request_twice(cut_off, complaint):
    # The server may have made the payment before the reply broke off.
    requests = []
    waiting = ("-rpcwait", "-rpcwaittimeout=5", "-named", "sendtoaddress", "address=x", "amount=1")
    assert_fails(against([cut_off, http({"result": "paid again"})], *waiting, requests=requests), complaint)
    assert [request["method"] for _, request in requests] == ["sendtoaddress"]


def test_reports_on_a_real_node(cluster):
    node, other = cluster.start_node(), cluster.start_node()
    cluster.connect(node, other)
    node.mine(2)
    node.rpc.addpeeraddress("1.2.3.4", 18444)

    info = output(node.cli("-getinfo"))
    assert "Chain: regtest\nBlocks: 2\n" in info and "Network: in 0, out 1, total 1" in info and "\x1b" not in info
    assert output(node.cli("-getinfo", "-color=always")).startswith("\x1b[34mChain: regtest\x1b[0m")
    assert json.loads(output(node.cli("-addrinfo")))["addresses_known"]["total"] == 1
    # Levels above the highest, 4, up to 255 are read as 4, as the help document of -netinfo says.
    for level in (0, 1, 2, 3, 4, 5, 255):
        dashboard = output(node.cli("-netinfo", level))
        assert bool(re.search(r"^out manual +npr", dashboard, re.M)) == (level > 0)
        assert (other.address in dashboard) == (level in (2, 4) or level > 4)
        assert (f"({other})" in dashboard) == (level >= 3)
    assert "values above 4 up to 255 are parsed as 4" in output(node.cli("-netinfo", "help"))
    assert "<->" not in output(other.cli("-netinfo", "4", "outonly"))


def test_netinfo_lays_out_its_tables():
    now = int(time.time())
    peer = {"subver": "", "version": 0, "addr": "a", "lastsend": 0, "lastrecv": 0, "transport_protocol_type": "v2"}
    peer |= {"zqp152_hb_from": False, "addr_relay_enabled": True}
    inbound = peer | {"id": 17, "inbound": True, "connection_type": "inbound", "network": "ipv4", "zqp152_hb_to": False}
    inbound |= {"servicesnames": ["NETWORK", "WITNESS", "NETWORK_LIMITED"], "minping": 0.0123, "pingtime": 0.0456}
    inbound |= {"last_transaction": 0, "last_block": 0, "conntime": now - 125 * 60}
    outbound = peer | {"id": 3, "inbound": False, "connection_type": "outbound-full-relay", "network": "onion"}
    outbound |= {"servicesnames": ["NETWORK", "WITNESS", "P2P_V2"], "minping": 0.235, "pingtime": 0.3}
    outbound |= {"last_transaction": now - 600, "last_block": now - 1800, "conntime": now - 3000 * 60}
    outbound |= {"zqp152_hb_to": True, "addr_processed": 1234, "addr_rate_limited": 7}
    node = {"version": 320100, "protocolversion": 110017, "subversion": "/x/", "localservicesnames": ["NETWORK"]}
    node |= {"networks": [{"name": name, "reachable": name != "ipv6"} for name in ("ipv4", "ipv6", "onion")]}
    node |= {"localaddresses": [{"address": "192.0.2.1", "port": 1, "score": 4}]}

    assert output(against([batch([outbound, inbound], node)], "-netinfo", "1")).split("\n") == [
        "Quorvane Core client v32.1.0 - server 110017/x/ - services n",
        "",
        "<->   type   net   serv  v  mping   ping send recv  txn  blk  hb addrp addrl  age id ",
        " in         ipv4    nwl  2     12     46                                      125 17 ",
        "out   full onion    nw2  2    235    300             10   30  .   1234     7 3000  3 ",
        "                               ms     ms  sec  sec  min  min                  min",
        "",
        "         ipv4   onion   total   block",
        "in          1       0       1",
        "out         0       1       1       0",
        "total       1       1       2",
        "",
        "Local addresses",
        "192.0.2.1     port      1    score      4",
    ]


def test_getinfo_shows_warnings_and_the_balance_of_every_wallet():
    summary = batch({"networks": [], "warnings": ["one", "two"]}, {"verificationprogress": 0.5}, None, None)
    balances = [http({"result": {"mine": {"trusted": amount}}}) for amount in (1.5, 20)]
    requests = []
    report = output(against([summary, http({"result": ["", "a b"]}), *balances], "-getinfo", requests=requests))
    assert "▒" * 10 + "░" * 10 + " 50.0000%" in report
    assert report.endswith('Balances\n       1.5 ""\n        20 a b\n\nWarnings: one\ntwo')
    assert [path for path, _ in requests[2:]] == ["/wallet/", "/wallet/a%20b"]


def test_addrinfo_counts_each_network_as_the_server_gives_it():
    networks = b'{"result":{"ipv4":{"total":1},"onion":{"total":2},"ipv4":{"total":5},"all_networks":{"total":8}}}'
    report = json.loads(output(against([http(networks)], "-addrinfo")))
    assert list(report["addresses_known"].items()) == [("ipv4", 5), ("onion", 2), ("total", 8)]


def test_the_wallet_hint_follows_a_missing_wallet_error():
    result = against([http({"error": {"code": -19, "message": "Wallet file not specified."}})], "getbalance")
    assert_fails(result, 'not specified. Or for the CLI, specify the "-rpcwallet=<walletname>" option', 19)


def test_generate_mines_to_a_new_address():
    requests = []
    result = against([http({"result": "addr"}), http({"result": ["h"]})], "-generate", "3", "9", requests=requests)
    assert json.loads(output(result)) == {"address": "addr", "blocks": ["h"]}
    assert requests[1][1]["params"] == [3, "addr", 9]
    assert_fails(against([http({"result": "addr"}), http({"error": {"code": -5}})], "-generate"), "code: -5", 5)


@pytest.mark.parametrize(
    "reply",
    [
        b'HTTP/1.1 200\r\nTransfer-Encoding: x, Chunked\r\n\r\na;x=y\r\n{"result":\r\n2\r\n7}\r\n0\r\nA: b\r\n\r\n',
        b'HTTP/1.0 200 OK\r\n\r\n{"result":7}',
        b'HTTP/1.1 500 X\r\ncontent-length:  12 \r\nContent-Length: 1\r\n\r\n{"result":7}',
    ],
)
def test_every_kind_of_body_survives_being_split(reply):
    assert output(against([reply], "-rpcclienttimeout=9223372036854775807", "x")) == "7"


@pytest.mark.parametrize(
    "reply, argument, message",
    [
        (b"HTTP/1.1 200 OK\r\n", "x", "(EOF)"),
        (b"HTTP/1.1 2x0\r\n\r\n", "x", "HTTP error: Invalid status code"),
        (b"HTTP/1.1 200\r\nno colon\r\n\r\n", "x", "Header missing colon (:)"),
        (b"HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", "x", "Chunk size too large"),
        (b"HTTP/1.1 200\r\n\r\n", "x", "no response from server"),
        (http("busy", 503), "x", 'Server response: "busy"'),
        (http({}, 403), "x", "server returned HTTP error 403"),
        (http({"error": {"code": -256}}), "x", "error code: -256"),
        (batch({}), "-getinfo", "Batch reply is incomplete"),
        (batch([]), "-netinfo", "Batch reply is incomplete"),
    ],
)
def test_a_bad_reply_is_an_error(reply, argument, message):
    assert_fails(against([reply], argument), message)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["-named"], "too few parameters (need at least command)"),
        (["-rpcport=70000", "x"], "Invalid port provided in -rpcport: 70000"),
        (["-rpcconnect=127.0.0.1:0", "x"], "Invalid port provided in -rpcconnect"),
        (["-ipcconnect=unix", "x"], "not built with IPC support"),
        (["-getinfo", "-netinfo"], "Only one of"),
        (["-netinfo", "256"], "invalid -netinfo level argument: 256"),
        (["-netinfo", "0", "o"], "only valid for a level greater than 0"),
        (["-stdinwalletpassphrase", "x"], "only applicable for walletpassphrase(change)"),
        (["-stdinrpcpass", "x"], "failed to read from standard input"),
    ],
)
def test_bad_options_fail_before_any_connection(arguments, message):
    assert_fails(run("quorvane-cli", "-noconf", f"-rpcport={free_port()}", *arguments), message)


def front_ends():
    """The options that the client's help lists under its commands."""
    text = run("quorvane-cli", "-help").stdout
    section = text[text.index("CLI Commands:\n") :].split("\n\n", 1)[1]
    section = section[: re.search(r"^\S", section, re.M).start()]
    return re.findall(r"^  (-[a-z]+)$", section, re.M)


def test_a_value_given_to_a_front_end_itself_is_refused_and_a_switchs_value_is_not():
    names = front_ends()
    # -getinfo and -addrinfo take no arguments either, and refuse any written after them.
    alone = {"-getinfo", "-addrinfo"}
    assert {"-netinfo", "-generate", *alone} <= set(names)
    for name in names:
        for value in ("5", "true", "4 outonly"):
            advice = ("it takes no arguments either, so write it alone, as in quorvane-cli " + name if name in alone else
                      f"write its arguments after it, as in quorvane-cli {name} {value}")
            assert_fails(
                run("quorvane-cli", "-noconf", f"-rpcport={free_port()}", f"{name}={value}"),
                f"error: {name}={value} gives {name} a value, which it does not read: {advice}\n",
            )
    networks = http({"result": {"all_networks": {"total": 0}}})
    for switch in ("-addrinfo", "-addrinfo=1", "-addrinfo="):
        assert json.loads(output(against([networks], switch)))["addresses_known"] == {"total": 0}
    assert_fails(run("quorvane-cli", "-noconf", f"-rpcport={free_port()}", "-addrinfo=0"), "too few parameters")


def test_echo_returns_when_the_password_prompt_is_interrupted():
    ours, theirs = pty.openpty()
    echoes = lambda: termios.tcgetattr(theirs)[3] & termios.ECHO  # noqa: E731
    with subprocess.Popen([BIN / "quorvane-cli", "-noconf", "-stdinrpcpass", "x"], stdin=theirs) as client:
        try:
            wait_until(lambda: not echoes(), "the prompt")
        finally:
            client.terminate()
    assert client.returncode == -signal.SIGTERM and echoes()
    os.close(ours)
    os.close(theirs)


def test_the_conversion_table_agrees_with_the_servers_descriptions(node):
    source = (ROOT / "src/rpc/client_conversion_table.cpp").read_text()
    rows = re.findall(r'\{"(\w+)", (\d+), "(\w+)"(?:, (\w+))?\}', source)
    assert all(a[0] != b[0] or int(a[1]) <= int(b[1]) for a, b in zip(rows, rows[1:])), "rows are out of order"
    table = {(method, int(position), name): kind == "STRING" for method, position, name, kind in rows}
    server = {tuple(row[:3]): row[3] for row in node.rpc.help("dump_all_command_conversions")}
    # This one exists to be converted: it declares strings and takes anything.
    served = {method for method, _, _ in server} - {"echojson"}

    expected = {key: is_string for key, is_string in server.items() if key[0] in served}
    assert {key: table.get(key, True) for key in expected} == expected
    assert {key for key in table if key[0] in served} <= expected.keys()
