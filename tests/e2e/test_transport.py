"""What the node makes of the bytes on a connection, and of peers that stop moving them."""

import random
import socket
import struct
import time

import pytest
from harness import messages
from harness.messages import FRAME_HEADER, REGTEST_START
from harness.wait import TIMEOUT, wait_until

MAX_PAYLOAD_SIZE = 32 * 1024 * 1024
KEY_SIZE, GARBAGE_LIMIT, TERMINATOR_SIZE = 64, 4095, 16


def raw_socket(node):
    return socket.create_connection(("127.0.0.1", node.port), TIMEOUT)


def wait_for_close(connection):
    try:
        while connection.recv(65536):
            pass
    except ConnectionResetError:
        pass


def test_nodes_encrypt_when_both_can_and_fall_back_when_one_cannot(cluster):
    node, modern, plain = cluster.start_node(), cluster.start_node(), cluster.start_node("-v2transport=0")
    cluster.connect(node, modern)
    with node.expect_log("retrying with v1 transport protocol"):
        cluster.connect(node, plain)
    cluster.connect(plain, modern)

    def link(a, b):
        (info,) = cluster.links(a, b)
        return info["transport_protocol_type"], info["session_id"]

    transport, session = link(node, modern)
    assert (transport, len(session)) == ("v2", 64)
    assert link(modern, node) == (transport, session)
    assert link(node, plain) == link(modern, plain) == ("v1", "")
    node.mine(3)
    cluster.sync_blocks()


def test_a_handshake_may_arrive_one_byte_at_a_time(cluster, node):
    peer = cluster.inbound_peer(node, handshake=False)
    for count, byte in enumerate(messages.frame("version", messages.version()) + messages.frame("verack"), start=1):
        peer.send_raw(bytes([byte]))
        wait_until(lambda: node.rpc.getnettotals()["totalbytesrecv"] >= count, "the byte to be read")
    peer.sync()


def test_a_damaged_message_is_dropped_but_a_damaged_header_drops_the_peer(cluster, node):
    peer = cluster.inbound_peer(node)
    with node.expect_log("Wrong checksum (ping, 8 bytes)", "Invalid message type"):
        peer.send_raw(FRAME_HEADER.pack(REGTEST_START, b"ping", 8, b"oops") + b"ignored!")
        peer.send("ping\0x", b"ignored!")
        peer.send_and_sync("largest", bytes(MAX_PAYLOAD_SIZE))
    assert b"ignored!" not in peer.all("pong")

    for start, size, reason in [
        (b"\x01\x02\x03\x04", 0, "Wrong MessageStart 01020304"),
        (REGTEST_START, MAX_PAYLOAD_SIZE + 1, "Size too large (block, 33554433 bytes)"),
    ]:
        peer = cluster.inbound_peer(node)
        with node.expect_log(reason):
            peer.send_raw(FRAME_HEADER.pack(start, b"block", size, bytes(4)))
            peer.wait_for_disconnect()


def test_an_opening_that_is_neither_transport_drops_the_peer(node):
    for opening, reason in [
        (messages.frame("version", messages.version(), b"\x01\x02\x03\x04"), "V1 peer with wrong MessageStart"),
        (b"\x00" + random.randbytes(KEY_SIZE - 1 + GARBAGE_LIMIT + TERMINATOR_SIZE), "missing garbage terminator"),
    ]:
        with raw_socket(node) as connection, node.expect_log(reason):
            connection.sendall(opening)
            wait_for_close(connection)


@pytest.mark.parametrize("ending", ["reset", "timeout"])
def test_a_peer_that_never_reads_holds_nobody_up(cluster, ending):
    now = int(time.time())
    node = cluster.start_node(f"-mocktime={now}", "-peertimeout=60")
    with raw_socket(node) as deaf:
        deaf.sendall(messages.frame("version", messages.version()) + messages.frame("verack"))
        wait_until(lambda: any("ping" in info["bytessent_per_msg"] for info in node.rpc.getpeerinfo()), "the handshake")
        queued = 0
        while node.rpc.getpeerinfo()[0]["bytessent"] > queued - 3_000_000:
            node.rpc.sendmsgtopeer(0, "filler", "00" * 1_000_000)
            queued += 1_000_000
        cluster.inbound_peer(node).close()

        if ending == "reset":
            deaf.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            deaf.close()
        else:
            node.rpc.setmocktime(now + 20 * 60 + 1)
        wait_until(lambda: node.rpc.getconnectioncount() == 0, "the peer to be dropped")
    cluster.inbound_peer(node)


def test_peers_that_do_not_finish_the_handshake_time_out(cluster):
    now = int(time.time())
    node = cluster.start_node(f"-mocktime={now}", "-peertimeout=3")
    finished = cluster.inbound_peer(node)
    unfinished = cluster.inbound_peer(node, handshake=False)
    unfinished.send("version", messages.version())
    unfinished.wait_for("verack")
    with raw_socket(node) as silent, raw_socket(node) as half_encrypted:
        half_encrypted.sendall(bytes(KEY_SIZE))
        assert half_encrypted.recv(1)
        node.rpc.setmocktime(now + 3)
        finished.sync()
        assert node.rpc.getconnectioncount() == 4

        with node.expect_log(
            "no message in first 3 seconds, never received from peer, never sent to peer",
            "V2 handshake timeout",
            "version handshake timeout",
        ):
            node.rpc.setmocktime(now + 4)
        wait_for_close(silent)
        wait_for_close(half_encrypted)
    unfinished.wait_for_disconnect()
    finished.sync()


def read_capture(path):
    """The time, type and payload of each record."""
    data, records = path.read_bytes(), []
    while data:
        moment, kind, size = struct.unpack_from("<q12sI", data)
        records.append((moment, kind.rstrip(b"\0").decode(), data[24 : 24 + size]))
        data = data[24 + size :]
    return records


def test_messages_are_captured_and_a_failed_capture_is_only_logged(cluster):
    now = int(time.time())
    node = cluster.start_node("-capturemessages", f"-mocktime={now}")
    captures = node.chain_dir / "message_capture"
    captures.write_text("in the way")
    with node.expect_log("Failed to capture a message"):
        peer = cluster.inbound_peer(node)

    captures.unlink()
    peer.send_and_sync("ping", b"captured")
    folder = captures / node.rpc.getpeerinfo()[0]["addr"].replace(":", "_")
    node.stop()
    assert (now * 1_000_000, "ping", b"captured") in read_capture(folder / "msgs_recv.dat")
    assert (now * 1_000_000, "pong", b"captured") in read_capture(folder / "msgs_sent.dat")
