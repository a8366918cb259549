import base64
import contextlib
import functools
import http.client
import json
import select
import threading
import urllib.parse
from decimal import Decimal

from .wait import TIMEOUT
from .work import Progress

IN_WARMUP = -28

# Stands for the usual patience of a call, read when a client is made rather than when this module is.
_USUAL = object()


def wallet_path(name):
    """The HTTP path that addresses the wallet of that name."""
    return "/wallet/" + urllib.parse.quote(name, safe="")


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__(f"{message} ({code})")
        self.code, self.message = code, message


@contextlib.contextmanager
def rpc_error(code, text=""):
    """Expects the block to fail with this code, and with a message that contains `text`."""
    # Imported here alone, so that the builders of blocks and proofs, which import this module, run on a Python that
    # has nothing beyond its standard library, as the README's line does.
    import pytest

    with pytest.raises(RpcError) as caught:
        yield
    assert caught.value.code == code and text in caught.value.message, caught.value


# What a call fails with when the program at the other end goes: a connection refused, reset or broken, or an answer
# cut short. A wait that runs out is an OSError as well, but it is no sign of an end: a call cut off fails at once, so
# one that waits out its whole patience is a hang, and is never taken for one of these.
CONNECTION_LOST = (OSError, http.client.HTTPException)


@contextlib.contextmanager
def cut_off(*also):
    """Ends the block quietly if the end of the program at the other end cuts it off: on a lost connection, or on an
    error of the kinds in `also`. A TimeoutError goes through."""
    try:
        yield
    except TimeoutError:
        raise
    except (*CONNECTION_LOST, *also):
        pass


def in_background(call, outcomes, catching=RpcError):
    """Makes `call` in a thread of its own, which it returns started: `outcomes` gets what the call returned, or the
    error of the kind `catching` that it raised."""

    def make_call():
        try:
            outcomes.append(call())
        except catching as error:
            outcomes.append(error)

    thread = threading.Thread(target=make_call, daemon=True)
    thread.start()
    return thread


def at_once(call, callers):
    """Makes `call` from that many threads at once: what each returned, or the RpcError that it raised."""
    outcomes = []
    for thread in [in_background(call, outcomes) for _ in range(callers)]:
        thread.join()
    return outcomes


class RpcClient:
    """Every attribute is a command: `rpc.getblock(hash, 2)`, `rpc.getblock(blockhash=hash)`.

    Fractions come back as Decimal. Each thread has a kept-alive connection of its own.
    """

    def __init__(self, port, credentials, path="/", timeout=_USUAL, working=None, stacks=None):
        """`path` is the HTTP path of every call: "/wallet/<name>" addresses a wallet. Each call waits `timeout`
        seconds at most for its answer, or as long as it takes if that is None; by default, this module's `TIMEOUT`
        as it stands when the client is made. Given `working`, a function that tells the seconds that the
        server has spent (as `Node.spent`), a call waits on while the server works, and gives up only after `timeout`
        seconds in which it did no work; given `stacks` too (as `Node.stacks`), its error then shows where each of the
        server's threads waits."""
        self._port = port
        self._credentials = credentials
        self._path = path
        self._timeout = TIMEOUT if timeout is _USUAL else timeout
        self._working = working
        self._stacks = stacks
        self._headers = {"Authorization": "Basic " + base64.b64encode(credentials.encode()).decode()}
        self._local = threading.local()

    def waiting(self, timeout):
        """A client of the same server and path whose calls wait `timeout` seconds for their answers, for a call that
        does more work than a busy machine does in the usual time; None waits for as long as the call takes, for a
        call that the test waits for in its own way."""
        return RpcClient(self._port, self._credentials, self._path, timeout, self._working, self._stacks)

    def prompt(self):
        """A client of the same server and path whose calls wait the usual time at most, however the server works
        meanwhile: for a call whose answer must come without waiting for a long step, such as a refusal made before
        the step begins, or a call beside one."""
        return RpcClient(self._port, self._credentials, self._path, stacks=self._stacks)

    def __getattr__(self, method):
        return functools.partial(self._call, method)

    def _connection(self):
        if not hasattr(self._local, "connection"):
            self._local.connection = http.client.HTTPConnection("127.0.0.1", self._port, timeout=self._timeout)
        connection = self._local.connection
        # An idle connection is readable only if the server has closed it.
        if connection.sock and select.select([connection.sock], [], [], 0)[0]:
            connection.close()
        return connection

    def _wait_for_answer(self, connection, method):
        """Waits until the answer begins to arrive, for as long as the server works on the call.

        The server's work is first read once a whole period of patience has gone by without the answer, and the call
        gives up after a later period in which the server did no work. Reading it costs milliseconds of this process's
        own time, under the interpreter's lock that every thread of a test shares, so a reading at each call would
        delay every other thread's calls by as much, and the callers would time the client rather than the server."""
        if self._timeout is None:
            return
        progress = None
        waited = 0
        while not select.select([connection.sock], [], [], self._timeout)[0]:
            waited += self._timeout
            if progress is None and self._working:
                progress = Progress(self._working, self._timeout)
            elif not (progress and progress.moved()):
                why = f", {progress.why(self._timeout)}" if progress else ""
                stacks = f"\nwhere the server's threads wait:\n{self._stacks()}" if progress and self._stacks else ""
                raise TimeoutError(f"{method} had no answer in {waited:g} s{why}{stacks}")

    def _call(self, method, /, *positional, **named):
        params = {"args": positional, **named} if positional and named else named or positional
        request = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}, default=float)
        connection = self._connection()
        try:
            connection.request("POST", self._path, request.encode(), self._headers)
            self._wait_for_answer(connection, method)
            response = connection.getresponse()
            body = response.read()
        except Exception:
            connection.close()
            raise
        if response.status != 200:
            raise RpcError(response.status, f"HTTP {response.reason}")
        reply = json.loads(body, parse_float=Decimal)
        if "error" in reply:
            raise RpcError(reply["error"]["code"], reply["error"]["message"])
        return reply["result"]
