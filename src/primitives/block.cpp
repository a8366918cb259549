/*
 * Keeps a header's proof and version flag in step, and renders a block with its transactions as
 * text.
 */
#include "primitives/block.h"

#include "util/format.h"

void CBlockHeader::SetAuxpow(std::unique_ptr<CAuxPow> proof)
{
    auxpow = std::move(proof);
    // Tests the member because `proof` is null after the move.
    SetAuxpowFlag(auxpow != nullptr);
}

std::string CBlock::ToString() const
{
    std::string text{strprintf(
        "CBlock(hash=%s, ver=0x%08x, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, nNonce=%u, vtx=%u)\n",
        GetHash().ToString(), nVersion, hashPrevBlock.ToString(), hashMerkleRoot.ToString(), nTime, nBits, nNonce,
        vtx.size())};
    for (const CTransactionRef& tx : vtx)
        text += "  " + tx->ToString() + "\n";
    return text;
}
