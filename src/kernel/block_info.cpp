/*
 * Copies a block index entry's fields, read under the main lock, into a `BlockInfo`.
 */
#include "kernel/block_info.h"

#include "consensus/block_index.h"
#include "kernel/cs_main.h"

namespace kernel {

interfaces::BlockInfo MakeBlockInfo(const CBlockIndex* entry, const CBlock* data)
{
    // Static because the result holds a reference to it, which must stay valid after the return.
    static constexpr uint256 NO_HASH;
    if (!entry) return {.hash = NO_HASH, .data = data};

    LOCK(cs_main);
    return {
        .hash = *entry->phashBlock,
        .prev_hash = entry->pprev ? entry->pprev->phashBlock : nullptr,
        .height = entry->nHeight,
        .file_number = entry->nFile,
        .data_pos = entry->nBlockDataPos,
        .data = data,
        .chain_time_max = entry->nChainTimeMax,
    };
}

} // namespace kernel
