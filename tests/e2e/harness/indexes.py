"""The optional indexes of a node."""

from .wait import wait_until

PRUNABLE_INDEXES = ("-blockfilterindex", "-coinstatsindex")
INDEXES = ("-txindex", "-txospenderindex", *PRUNABLE_INDEXES)


def wait_for_indexes(node):
    def synced():
        states = node.rpc.getindexinfo().values()
        return states and all(s == {"synced": True, "best_block_height": node.rpc.getblockcount()} for s in states)

    wait_until(synced, "the indexes")


def spender_of(node, coin):
    """The transaction that spends `coin` and its block; None for what there is not."""
    [answer] = node.rpc.gettxspendingprevout([{"txid": coin.txid, "vout": coin.vout}])
    return answer.get("spendingtxid"), answer.get("blockhash")
