/*
 * Walks back from the tip through blocks that have both kinds of data and reports the height just
 * below that run.
 */
#include "storage/prune_height.h"

#include "consensus/chain.h"
#include "storage/block_manager.h"

std::optional<int> GetPruneHeight(const node::BlockManager& blockman, const CChain& chain)
{
    const CBlockIndex* const first_block{chain[1]};
    if (!first_block) return std::nullopt;

    const CBlockIndex& tip{*chain.Tip()};
    // GetFirstBlock asserts both bits on the block it starts from, so this check must come first.
    if ((tip.nStatus & BLOCK_HAVE_MASK) != BLOCK_HAVE_MASK) return tip.nHeight;

    const CBlockIndex& first_unpruned{blockman.GetFirstBlock(tip, BLOCK_HAVE_MASK, first_block)};
    if (&first_unpruned == first_block) return std::nullopt;
    return first_unpruned.nHeight - 1;
}
