import itertools
import os
import random
import socket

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


def _is_free(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def free_port():
    """A free loopback port whose successor is free too: a node without -bind also listens there."""
    return next(port for port in itertools.islice(_candidates, _RANGE) if _is_free(port) and _is_free(port + 1))
