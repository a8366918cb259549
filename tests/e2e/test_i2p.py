"""Peers on I2P, through a scripted router."""

import base64
import contextlib
import queue
import socket
import threading

from harness.peer import Peer
from harness.wait import TIMEOUT, wait_until
from harness.wire import sha256


def destination(filler):
    """Public keys, and an empty certificate."""
    return filler * 384 + bytes(3)


def encoded(data):
    return base64.b64encode(data, b"-~").decode()


def host_of(data):
    return base64.b32encode(sha256(data)).decode().lower().rstrip("=") + ".b32.i2p"


OURS, CALLER, CALLED = map(destination, (b"o", b"i", b"c"))
REPLIES = {
    "HELLO VERSION": "HELLO REPLY RESULT=OK VERSION=3.1",
    "DEST GENERATE": f"DEST REPLY PRIV={encoded(OURS + bytes(288))}",
    "SESSION CREATE": "SESSION STATUS RESULT=OK",
    "NAMING LOOKUP": f"NAMING REPLY RESULT=OK VALUE={encoded(CALLED)}",
    "STREAM ACCEPT": "STREAM STATUS RESULT=OK",
    "STREAM CONNECT": "STREAM STATUS RESULT=OK",
}


class Router:
    """Grants every request, and puts the sockets that have become streams in `streams`."""

    def __init__(self, listener):
        self.streams = {"STREAM ACCEPT": queue.Queue(), "STREAM CONNECT": queue.Queue()}
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def _accept(self, listener):
        with contextlib.suppress(OSError):
            while True:
                threading.Thread(target=self._serve, args=(listener.accept()[0],), daemon=True).start()

    def _serve(self, connection):
        with contextlib.suppress(OSError), connection.makefile("rb", buffering=0) as lines:
            for line in lines:
                command = " ".join(line.decode().split()[:2])
                connection.sendall(f"{REPLIES[command]}\n".encode())
                if command in self.streams:
                    return self.streams[command].put(connection)
        connection.close()


def test_the_node_advertises_accepts_and_dials_on_i2p(cluster):
    with socket.create_server(("127.0.0.1", 0)) as listener:
        router = Router(listener)
        node = cluster.start_node("-i2psam=%s:%d" % listener.getsockname())
        cluster.peers += [Peer(), Peer()]
        caller, called = cluster.peers

        stream = router.streams["STREAM ACCEPT"].get(timeout=TIMEOUT)
        stream.sendall(f"{encoded(CALLER)}\n".encode())
        caller.attach(stream)
        node.rpc.addnode(host_of(CALLED), "onetry", False)
        called.attach(router.streams["STREAM CONNECT"].get(timeout=TIMEOUT))

        assert [(info["addr"], info["addrbind"], info["network"]) for info in node.rpc.getpeerinfo()] == [
            (f"{host_of(CALLER)}:0", f"{host_of(OURS)}:0", "i2p"),
            (host_of(CALLED), f"{host_of(OURS)}:0", "i2p"),
        ]
        assert node.rpc.getnetworkinfo()["localaddresses"] == [{"address": host_of(OURS), "port": 0, "score": 4}]

        # The router goes away.
        listener.shutdown(socket.SHUT_RDWR)
        router.streams["STREAM ACCEPT"].get(timeout=TIMEOUT).close()
        wait_until(lambda: node.rpc.getnetworkinfo()["localaddresses"] == [], "the address to be withdrawn")
