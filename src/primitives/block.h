#pragma once

#include "primitives/auxpow.h"
#include "primitives/pure_header.h"
#include "primitives/transaction.h"
#include "serialize/serialize.h"
#include "util/uint256.h"

#include <cassert>
#include <memory>
#include <string>
#include <vector>

/// A header as it travels: the hashed fields, then the merged-mining proof if their version announces one.
class CBlockHeader : public CPureBlockHeader
{
public:
    /// Set exactly when `IsAuxpow`. Copies of a header share the proof.
    std::shared_ptr<CAuxPow> auxpow;

    void Serialize(auto& stream) const
    {
        CPureBlockHeader::Serialize(stream);
        if (!IsAuxpow()) return;
        assert(auxpow != nullptr);
        auxpow->Serialize(stream);
    }

    void Unserialize(auto& stream)
    {
        CPureBlockHeader::Unserialize(stream);
        auxpow = IsAuxpow() ? std::make_shared<CAuxPow>() : nullptr;
        if (auxpow) auxpow->Unserialize(stream);
    }

    void SetNull() { *this = {}; }
    /// Attaches `proof`, or detaches the present one if it is null, and sets the version flag to match.
    void SetAuxpow(std::unique_ptr<CAuxPow> proof);
};

class CBlock : public CBlockHeader
{
public:
    /// The coinbase comes first.
    std::vector<CTransactionRef> vtx;

    // Checks that this block has passed, so that validation need not repeat them. They are not serialized.
    mutable bool m_block_checked{false};
    mutable bool m_witness_commitment_checked{false};
    mutable bool m_merkle_root_checked{false};
    mutable bool m_transactions_checked{false};

    CBlock() = default;
    explicit CBlock(const CBlockHeader& header) : CBlockHeader{header} {}

    SERIALIZE_FIELDS(AsBase<CBlockHeader>(*this), vtx)

    void SetNull() { *this = {}; }
    std::string ToString() const;
};

/// Describes a chain to someone who may be on another: hashes from its tip back to genesis, ever further apart.
struct CBlockLocator {
    /// The format begins with a protocol version that no reader looks at.
    static constexpr int32_t WRITTEN_VERSION{70016};

    std::vector<uint256> vHave;

    CBlockLocator() = default;
    explicit CBlockLocator(std::vector<uint256> hashes) : vHave{std::move(hashes)} {}

    SERIALIZE_FIELDS(int32_t{WRITTEN_VERSION}, vHave)

    void SetNull() { vHave.clear(); }
    bool IsNull() const { return vHave.empty(); }
};
