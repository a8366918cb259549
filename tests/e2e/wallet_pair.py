"""The start that the wallet command tests share: two nodes, one wallet with coins and one without."""

import pytest


@pytest.fixture
def pair(cluster):
    """Two connected nodes; the first's wallet owns the coinbases of 101 blocks, the second's wallet is empty."""
    first, second = cluster.start_node(), cluster.start_node()
    cluster.connect(first, second)
    payer, payee = first.create_wallet("payer"), second.create_wallet("payee")
    first.rpc.generatetoaddress(101, payer.getnewaddress())
    cluster.sync_blocks()
    return cluster, first, second, payer, payee
