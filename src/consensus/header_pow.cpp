/*
 * Accepts a block header if its proof of work and its version agree with the network's rules. The
 * genesis hash passes first, then the version is matched with the chain ID and the presence of a
 * merged-mining proof, and only then is work checked, in the header's own hash or in the parent
 * block's.
 */
#include "consensus/header_pow.h"

#include "consensus/params.h"
#include "consensus/pow.h"
#include "logging/log.h"
#include "primitives/block.h"

namespace {

constexpr const char* LOG_PREFIX{"CheckProofOfWork"};

bool CheckVersionFitsProof(const CBlockHeader& header, const Consensus::Params& params)
{
    // Legacy versions are exempt from the chain ID test, whatever the setting.
    if (!header.IsLegacyVersion() && params.fStrictMergedMiningChainId &&
        header.GetChainId() != params.nMergedMiningChainId) {
        LogError("%s : block does not have our chain ID (got %d, expected %d, full nVersion %d)", LOG_PREFIX,
                 header.GetChainId(), params.nMergedMiningChainId, header.nVersion);
        return false;
    }
    // This and the next test make flag and proof agree, so later steps can go by `auxpow` alone.
    if (header.IsAuxpow() && !header.auxpow) {
        LogError("%s : no auxpow on block with auxpow version", LOG_PREFIX);
        return false;
    }
    if (!header.IsAuxpow() && header.auxpow) {
        LogError("%s : auxpow on block with non-auxpow version", LOG_PREFIX);
        return false;
    }
    return true;
}

bool CheckOwnWork(const uint256& hash, uint32_t bits, const Consensus::Params& params)
{
    if (CheckProofOfWork(hash, bits, params)) return true;
    LogError("%s : non-AUX proof of work failed", LOG_PREFIX);
    return false;
}

bool CheckMergedWork(const CBlockHeader& header, const uint256& hash, const Consensus::Params& params)
{
    // The parent's hash must meet this header's `nBits`, not the parent's own; `check` then has to
    // tie that parent to `hash`.
    if (!CheckProofOfWork(header.auxpow->m_parent_block.GetHash(), header.nBits, params)) {
        LogError("%s : AUX proof of work failed", LOG_PREFIX);
        return false;
    }
    if (!header.auxpow->check(hash, header.GetChainId(), params)) {
        LogError("%s : AUX POW is not valid", LOG_PREFIX);
        return false;
    }
    return true;
}

} // namespace

bool CheckProofOfWork(const CBlockHeader& header, const Consensus::Params& params)
{
    const uint256 hash{header.GetHash()};
    // The genesis block is valid by definition, and on some networks it misses its own target.
    if (!header.auxpow && hash == params.hashGenesisBlock) return true;
    if (!CheckVersionFitsProof(header, params)) return false;
    return header.auxpow ? CheckMergedWork(header, hash, params) : CheckOwnWork(hash, header.nBits, params);
}
