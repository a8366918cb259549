import time

# So many times the mean of a random delay that it has passed.
TRICKLE_DUE = 200
ADDRESSES_DUE = 1200


class Clock:
    """Stops the clock of these nodes, so that their timers fire only when the test says."""

    def __init__(self, *nodes):
        self.nodes = nodes
        self.now = int(time.time())
        self.advance(0)

    def advance(self, seconds, *peers):
        """Moves on, and returns once each of `peers` has been sent what became due."""
        self.now += seconds
        for node in self.nodes:
            node.rpc.setmocktime(self.now)
        for peer in peers:
            peer.sync()
