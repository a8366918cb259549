/*
 * Hashes the serialized header fields and packs the version word.
 */
#include "primitives/pure_header.h"

#include "crypto/hash_writer.h"

#include <cassert>

uint256 CPureBlockHeader::GetHash() const
{
    return (HashWriter{} << *this).GetHash();
}

void CPureBlockHeader::SetBaseVersion(int32_t nBaseVersion, int32_t chain_id)
{
    assert(nBaseVersion >= 1 && nBaseVersion < VERSION_AUXPOW);
    assert(!IsAuxpow());
    // Base version 2 and chain ID 5 give 0x00050002.
    nVersion = nBaseVersion | (chain_id * VERSION_CHAIN_START);
}
