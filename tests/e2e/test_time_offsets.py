"""The warning that the clocks of outbound peers disagree with ours."""

from harness.clock import Clock
from harness.wait import wait_until


def test_the_median_of_outbound_peers_sets_and_clears_the_warning(cluster, node):
    clock = Clock(node)

    def meet(connect, count, offset):
        """The node's median offset, and whether it warns, after so many more handshakes."""
        for _ in range(count):
            connect(node, now=clock.now + offset).close()
        wait_until(lambda: not node.rpc.getpeerinfo(), "the peers to be gone")
        info = node.rpc.getnetworkinfo()
        return info["timeoffset"], any("10 minutes out of sync" in warning for warning in info["warnings"])

    assert meet(cluster.inbound_peer, 5, 601) == (0, False)
    assert meet(cluster.outbound_peer, 4, 601) == (0, False)
    assert meet(cluster.outbound_peer, 1, 601) == (601, True)
    assert meet(cluster.outbound_peer, 6, -600) == (-600, False)
