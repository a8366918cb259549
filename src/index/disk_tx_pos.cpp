/*
 * Reads one transaction straight from a block file: it decodes the header, skips the given offset
 * and decodes the transaction there.
 */
#include "index/disk_tx_pos.h"

#include "primitives/block.h"
#include "serialize/file_streams.h"

#include <cstdio>

CTransactionRef ReadTransactionOfBlock(AutoFile& file, uint32_t offset_after_header, uint256& block_hash)
{
    CBlockHeader header;
    file >> header;
    file.seek(offset_after_header, SEEK_CUR);
    CTransactionRef tx;
    file >> WITH_WITNESS(tx);
    block_hash = header.GetHash();
    return tx;
}
