import contextlib
import random
import socket
import threading

from . import messages
from .messages import MSG_WITNESS_FLAG
from .wait import TIMEOUT, wait_until
from .wire import sha256d


class Peer:
    """A scripted peer on the plain transport.

    A thread records every message in `received`, and then calls the method `on_<type>` if there is one. By
    default the peer answers pings and serves what it was given by `offer`; a subclass changes that.
    """

    def __init__(self, handshake=True, features=("wtxidrelay",), start=messages.REGTEST_START, **version):
        """`features` are sent between "version", whose fields `version` sets, and "verack"."""
        self.received = []
        self.connected = False
        self.offered = {}
        self._handshake = handshake
        self._features = features
        self._start = start
        self._version = messages.version(**version)
        self._send_lock = threading.Lock()
        self._socket = self._thread = None

    def dial(self, node):
        return self.attach(socket.create_connection(("127.0.0.1", node.port), TIMEOUT))

    def be_dialled(self, make_node_dial):
        """Listens, calls `make_node_dial` with the address, and takes the connection."""
        with socket.create_server(("127.0.0.1", 0)) as listener:
            listener.settimeout(TIMEOUT)
            make_node_dial("%s:%d" % listener.getsockname())
            return self.attach(listener.accept()[0])

    def attach(self, connection):
        connection.settimeout(None)
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._socket, self.connected = connection, True
        # Published only once it runs: a proxy attaches its peers on another thread than the one that closes them.
        thread = threading.Thread(target=self._receive, daemon=True)
        thread.start()
        self._thread = thread
        if self._handshake:
            self.send("version", self._version)
            self.wait_for("version")
            for feature in (*self._features, "verack"):
                self.send(feature)
            self.wait_for("verack")
            self.sync()
        return self

    @property
    def address(self):
        """Where the node sees it connect from, as its "getpeerinfo" gives it."""
        return "%s:%d" % self._socket.getsockname()

    def close(self):
        if self._thread:
            with contextlib.suppress(OSError):
                self._socket.shutdown(socket.SHUT_RDWR)
            self._thread.join()
            self._socket.close()

    def send_raw(self, data):
        """A peer that has been dropped finds out through `connected`, not here."""
        with self._send_lock, contextlib.suppress(OSError):
            self._socket.sendall(data)

    def send(self, kind, payload=b""):
        self.send_raw(messages.frame(kind, bytes(payload), self._start))

    def sync(self):
        """Returns once the node has handled all that was sent, and has had a turn to send what that led to."""
        for _ in range(2):
            nonce = random.randbytes(8)
            self.send("ping", nonce)
            self.wait_for("pong", lambda payload: payload == nonce)

    def send_and_sync(self, kind, payload=b""):
        self.send(kind, payload)
        self.sync()

    def offer(self, blocks=(), transactions=()):
        """Serves these when the node asks for them. Announcing them is left to the test."""
        self.offered |= {block.hash: ("block", block) for block in blocks}
        self.offered |= {key: ("tx", tx) for tx in transactions for key in (tx.txid, tx.wtxid)}

    def all(self, kind):
        """The decoded payloads of the messages of one type so far."""
        return [payload for received_kind, payload in list(self.received) if received_kind == kind]

    def requested(self):
        """Every hash that the node has asked for, with the inventory type less its witness flag."""
        return {inv.hash: inv.type & ~MSG_WITNESS_FLAG for request in self.all("getdata") for inv in request}

    def announced(self):
        return {inv.hash for announcement in self.all("inv") for inv in announcement}

    def wait_for(self, kind, accept=lambda payload: True):
        """The latest message of this type that `accept` takes; it may have arrived before the call."""

        def matches():
            was_connected = self.connected
            found = [payload for payload in self.all(kind) if accept(payload)]
            assert found or was_connected, f'disconnected while waiting for "{kind}"'
            return found

        return wait_until(matches, f'a "{kind}" message')[-1]

    def wait_for_disconnect(self):
        wait_until(lambda: not self.connected, "the node to drop the peer")

    def on_ping(self, nonce):
        self.send("pong", nonce)

    def on_getdata(self, entries):
        for inv in entries:
            if inv.hash in self.offered:
                self.send(*self.offered[inv.hash])

    def _receive(self):
        try:
            with contextlib.suppress(ConnectionError), self._socket.makefile("rb") as stream:
                while message := self._read_message(stream):
                    self.received.append(message)
                    getattr(self, f"on_{message[0]}", lambda payload: None)(message[1])
        finally:
            self.connected = False

    def _read_message(self, stream):
        header = stream.read(messages.FRAME_HEADER.size)
        if len(header) < messages.FRAME_HEADER.size:
            return None
        start, padded_kind, length, checksum = messages.FRAME_HEADER.unpack(header)
        assert start == self._start
        payload = stream.read(length)
        if len(payload) < length:
            return None
        assert checksum == sha256d(payload)[:4]
        kind = padded_kind.rstrip(b"\0").decode()
        return kind, messages.decode(kind, payload)
