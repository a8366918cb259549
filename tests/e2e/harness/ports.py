import itertools
import os
import random
import socket
import weakref

# Each pytest worker has a range of its own, below the ports that the kernel gives to outgoing connections.
_RANGE = 600
_FIRST = 10_000 + _RANGE * (int(os.environ.get("PYTEST_XDIST_WORKER", "gw0")[2:]) % 36)
# Another run on this machine has workers of the same names and so the same ranges: each process begins at a place of
# its own in its range, since a port that both found free at the same moment starts only one of their nodes.
_start = random.randrange(_FIRST, _FIRST + _RANGE, 2)
# The node warns about a listening port that peers are known to refuse, and the graphical program shows that warning
# in a box that holds back every wallet unload until someone answers it; so no node is given such a port.
_REFUSED_BY_PEERS = {10080, 27017}
_candidates = itertools.cycle(
    port
    for port in [*range(_start, _FIRST + _RANGE, 2), *range(_FIRST, _start, 2)]
    if port not in _REFUSED_BY_PEERS
)


# Each port held now, with its successor, by the sockets that hold the pair.
_held = {}
# The ports held for the test that runs now, rather than for an owner.
_held_for_the_test = []


def _hold(port):
    """A socket bound to `port` on loopback without listening, or None if another socket has the port, held or in use.

    The bind asks for no reuse, so that it fails on a port that another run holds as this one does; the reuse is asked
    for once it is bound, so that a server that asks for it too, as the node and Python's own servers do, may bind the
    port and listen on it while it is held. The system gives a held port to no one else, and a connection to it is
    refused."""
    holder = socket.socket()
    try:
        holder.bind(("127.0.0.1", port))
    except OSError:
        holder.close()
        return None
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    return holder


def _close(holders):
    for holder in holders:
        holder.close()


def free_port(owner=None):
    """A free loopback port whose successor is free too, since a node without -bind also listens there.

    Both stay held, so that nothing else takes them before the server meant for them binds them, until `release`, or
    until `owner` (such as the node that will listen there) is gone, or without an owner until the test ends."""
    for port in itertools.islice(_candidates, _RANGE):
        if port in _held or (holder := _hold(port)) is None:
            continue
        if (successor := _hold(port + 1)) is None:
            holder.close()
            continue
        _held[port] = holders = [holder, successor]
        if owner is None:
            _held_for_the_test.append((port, holders))
        else:
            weakref.finalize(owner, _forget, port, holders)
        return port
    raise RuntimeError("no free port left in this worker's range")


def _forget(port, holders):
    """Closes `holders`, which may have been released already, and forgets them if they still hold `port`."""
    _close(holders)
    if _held.get(port) is holders:
        del _held[port]


def held(port):
    """Whether `port` is held here for a server that is to listen there."""
    return port in _held


def release(port):
    """Lets others have `port` and its successor."""
    _close(_held.pop(port, ()))


def release_the_tests_ports():
    """Releases the ports held without an owner; called as each test ends."""
    while _held_for_the_test:
        _forget(*_held_for_the_test.pop())
