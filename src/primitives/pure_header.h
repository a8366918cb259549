#pragma once

#include "serialize/serialize.h"
#include "util/uint256.h"

#include <cstdint>

/// The 80 bytes of a block header that are hashed, without any merged-mining proof.
///
/// The version word packs three things: the base version in bits 0 to 7, the merged-mining flag in bit 8, and the chain
/// ID in bits 16 to 31. Consensus reads them by signed division, which differs from shifting when the word is negative.
class CPureBlockHeader
{
public:
    static constexpr int32_t VERSION_AUXPOW{1 << 8};
    static constexpr int32_t VERSION_CHAIN_START{1 << 16};
    /// The whole version word of blocks from before merged mining.
    static constexpr int32_t LEGACY_VERSION{1};

    int32_t nVersion{0};
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    uint32_t nTime{0};
    uint32_t nBits{0};
    uint32_t nNonce{0};

    SERIALIZE_FIELDS(nVersion, hashPrevBlock, hashMerkleRoot, nTime, nBits, nNonce)

    void SetNull() { *this = {}; }
    bool IsNull() const { return nBits == 0; }
    uint256 GetHash() const;
    int64_t GetBlockTime() const { return nTime; }

    int32_t GetBaseVersion() const { return nVersion % VERSION_AUXPOW; }
    int32_t GetChainId() const { return nVersion / VERSION_CHAIN_START; }
    bool IsAuxpow() const { return (nVersion & VERSION_AUXPOW) != 0; }
    bool IsLegacyVersion() const { return nVersion == LEGACY_VERSION; }

    /// Replaces the whole version word. `nBaseVersion` must be 1 to 255 and the merged-mining flag clear.
    void SetBaseVersion(int32_t nBaseVersion, int32_t chain_id);
    void SetAuxpowFlag(bool on) { nVersion = on ? nVersion | VERSION_AUXPOW : nVersion & ~VERSION_AUXPOW; }
};
