"""Headers are stored only once their chain has shown enough work."""

from harness import messages
from harness.block import Header
from harness.peer import Peer
from harness.snapshot import GENESIS_HASH, GENESIS_TIME
from harness.wait import wait_until

MAX_HEADERS = 2000
WORK_PER_BLOCK = 2


def header_chain(count):
    headers, previous = [], GENESIS_HASH
    for height in range(1, count + 1):
        header = Header(previous=previous, time=GENESIS_TIME + height)
        headers.append(header.merge_mine() if height % 100 == 0 else header.solve())
        previous = header.hash
    return headers


def serving(headers):
    """A kind of peer that answers from this chain of headers, and has none of its blocks."""
    heights = {GENESIS_HASH: 0} | {header.hash: height for height, header in enumerate(headers, 1)}

    class HeaderServer(Peer):
        def on_getheaders(self, request):
            start = next(heights[block_hash] for block_hash in request[0] if block_hash in heights)
            self.send("headers", messages.headers(headers[start : start + MAX_HEADERS]))

    return HeaderServer


def test_headers_are_stored_only_when_their_chain_has_the_minimum_work(cluster):
    headers = header_chain(MAX_HEADERS + 200)
    node = cluster.start_node(f"-minimumchainwork={WORK_PER_BLOCK * (len(headers) + 1):x}", "-checkblockindex=0")

    for count, verdict in [(50, "low-work chain"), (len(headers) - 1, "incomplete headers message")]:
        with node.expect_log(verdict):
            peer = cluster.outbound_peer(node, peer_class=serving(headers[:count]))
        peer.close()
        wait_until(lambda: not node.rpc.getpeerinfo())
        assert [tip["height"] for tip in node.rpc.getchaintips()] == [0] and not peer.requested()

    with node.expect_log("reached sufficient work", "Initial headers sync complete"):
        peer = cluster.outbound_peer(node, peer_class=serving(headers))
    wait_until(lambda: headers[0].hash in peer.requested(), "the first block to be asked for")
    assert node.rpc.getblockheader(headers[-1].hash)["height"] == len(headers)
