from .node import Node
from .peer import Peer
from .wait import wait_until


class Cluster:
    """The nodes and scripted peers of one test."""

    def __init__(self, directory):
        self.directory = directory
        self.nodes = []
        self.peers = []

    def add_node(self, *arguments, **options):
        """Prepares a node, which keeps `arguments` over restarts, without starting it."""
        self.nodes.append(Node(self.directory / f"node{len(self.nodes)}", arguments, **options))
        return self.nodes[-1]

    def start_node(self, *arguments, **options):
        return self.add_node(*arguments, **options).start()

    def inbound_peer(self, node, peer_class=Peer, **options):
        """A scripted peer that has dialled `node`; see `Peer` for the options."""
        self.peers.append(peer_class(**options))
        return self.peers[-1].dial(node)

    def outbound_peer(self, node, connection_type="outbound-full-relay", peer_class=Peer, **options):
        """A scripted peer that `node` has dialled."""
        self.peers.append(peer_class(**options))
        return self.peers[-1].be_dialled(lambda address: node.rpc.addconnection(address, connection_type, False))

    @staticmethod
    def links(node, other):
        """The entries of `node`'s getpeerinfo that are connections with `other`."""
        return [peer for peer in node.rpc.getpeerinfo() if f"({other})" in peer["subver"]]

    def connect(self, node, other, v2transport=None):
        """Has `node` dial `other`, and waits until both have finished the handshake. A node that ends meanwhile, as one
        ended at a chosen change of its files does, fails the wait at once with ConnectionError: the other side would
        never see it again."""
        node.rpc.addnode(other.address, "onetry", *([] if v2transport is None else [v2transport]))
        for a, b in ((node, other), (other, node)):
            wait_until(lambda: self._handshaken(a, b), f"{a} and {b}")

    def _handshaken(self, node, other):
        """Whether `node` has had a pong from `other`, as the handshake ends."""
        if other.process is None or other.process.poll() is not None:
            raise ConnectionError(f"{other} ended before {node} finished the handshake with it")
        return any("pong" in peer["bytesrecv_per_msg"] for peer in self.links(node, other))

    def disconnect(self, node, other):
        for peer in self.links(node, other):
            node.rpc.disconnectnode(nodeid=peer["id"])
        wait_until(lambda: not self.links(node, other) and not self.links(other, node), f"{node} to leave {other}")

    def _running(self, nodes):
        return nodes or [node for node in self.nodes if node.process]

    def sync_blocks(self, *nodes):
        """Waits until these nodes, or all that run, have the same tip, and their wallets have seen it."""
        nodes = self._running(nodes)
        wait_until(lambda: len({node.rpc.getbestblockhash() for node in nodes}) == 1, "equal tips")
        self._tell_wallets(nodes)

    def sync_mempools(self, *nodes):
        """Waits until these nodes, or all that run, have the same mempool, and their wallets have seen each
        transaction in it."""
        nodes = self._running(nodes)
        wait_until(lambda: len({frozenset(node.rpc.getrawmempool()) for node in nodes}) == 1, "equal mempools")
        self._tell_wallets(nodes)

    @staticmethod
    def _tell_wallets(nodes):
        """Waits until each node has handed its wallets the events of what it holds: a node tells them of a block or a
        transaction on a thread of its own, after it shows it."""
        for node in nodes:
            node.rpc.syncwithvalidationinterfacequeue()

    def __enter__(self):
        return self

    def __exit__(self, *raised):
        self.close()

    def close(self):
        """Ends everything that was started, and fails if a node had died or does not end cleanly."""
        for peer in self.peers:
            peer.close()
        running = self._running(())
        try:
            for node in running:
                node.process.terminate()
            for node in running:
                assert node.wait_for_exit() == 0, f"{node}: {node.stderr()}\n{node.log_tail()}"
        finally:
            for node in self._running(()):
                node.kill()
