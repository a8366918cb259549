import contextlib
import socket
import threading
from dataclasses import dataclass

from .rpc import cut_off
from .wait import TIMEOUT, wait_until

VERSION = 5
NO_AUTHENTICATION, PASSWORD = 0, 2
CONNECT, DOMAIN_NAME = 1, 3
SUCCEEDED, CONNECTION_REFUSED = 0, 5


@dataclass
class Request:
    """One destination that the node asked for, and the peer that played it (None if it was refused)."""

    host: str
    port: int
    credentials: tuple | None
    peer: object = None

    @property
    def address(self):
        return f"[{self.host}]:{self.port}" if ":" in self.host else f"{self.host}:{self.port}"


class SocksProxy:
    """A SOCKS5 server that connects to nothing, so a node may dial any address and still stay on loopback.

    `answer(request)` gives the unattached `Peer` that plays the destination, or None to refuse the connection; it
    may be replaced at any time. Use the proxy in a `with` block, and start the node with `-proxy={proxy.address}`.
    A `Peer` speaks only the plain transport, so add `-v2transport=0` if the node would dial it encrypted.
    """

    def __init__(self, answer=lambda request: None):
        self.answer = answer
        self.requests = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.address = "%s:%d" % self._listener.getsockname()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        self._listener.shutdown(socket.SHUT_RDWR)
        self._thread.join()
        self._listener.close()
        for request in self.requests:
            if request.peer:
                request.peer.close()

    def addresses(self):
        """Every destination so far, in the order asked."""
        return [request.address for request in list(self.requests)]

    def wait_for(self, address):
        """The latest request for this destination. Its peer's handshake may still be under way."""
        found = wait_until(lambda: [r for r in list(self.requests) if r.address == address], f"a dial of {address}")
        return found[-1]

    def _accept(self):
        with contextlib.suppress(OSError):
            while True:
                connection = self._listener.accept()[0]
                threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        connection.settimeout(TIMEOUT)
        try:
            request = read_request(connection)
        except TimeoutError:
            # A node that dials and then says nothing for a whole timeout hangs; one that hangs up is done.
            connection.close()
            raise
        except OSError:
            return connection.close()
        request.peer = self.answer(request)
        self.requests.append(request)
        # The node may hang up before the handshake is over, as it does on a feeler.
        with cut_off(AssertionError):
            connection.sendall(bytes([VERSION, SUCCEEDED if request.peer else CONNECTION_REFUSED, 0, 1]) + bytes(6))
            if request.peer:
                request.peer.attach(connection)
        if not request.peer:
            connection.close()


def read_request(connection):
    def read(count):
        data = b""
        while len(data) < count:
            if not (more := connection.recv(count - len(data))):
                raise ConnectionError("the node hung up")
            data += more
        return data

    def read_counted():
        return read(read(1)[0])

    assert read(1)[0] == VERSION
    method = PASSWORD if PASSWORD in read_counted() else NO_AUTHENTICATION
    connection.sendall(bytes([VERSION, method]))
    credentials = None
    if method == PASSWORD:
        assert read(1) == b"\x01"
        credentials = (read_counted().decode(), read_counted().decode())
        connection.sendall(b"\x01\x00")
    assert read(4) == bytes([VERSION, CONNECT, 0, DOMAIN_NAME])
    return Request(read_counted().decode(), int.from_bytes(read(2), "big"), credentials)
