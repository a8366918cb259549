#pragma once

#include "consensus/block_index.h"
#include "consensus/witness_commitment.h"
#include "primitives/block.h"
#include "primitives/merkle.h"
#include "primitives/transaction.h"
#include "validation/block_checks.h"

#include <cstdint>
#include <vector>

/// A valid block at height 17, a coinbase and two payments, in parts that a test may spoil before it builds the block.
struct BlockDraft {
    explicit BlockDraft(int32_t chain_id)
    {
        prev.nHeight = 16;
        prev.nTime = 1'700'000'000;
        prev.nBits = header.nBits = 0x207fffff;
        header.nTime = prev.nTime + 1;
        header.SetBaseVersion(4, chain_id);
        txs[0].vin.emplace_back(COutPoint{}, CScript{} << 17 << OP_0);
        for (uint32_t index{0}; index < txs.size(); ++index) {
            if (index > 0) txs[index].vin.emplace_back(Txid::FromUint256(uint256::ONE), index);
            txs[index].vout.emplace_back(COIN, CScript{} << OP_1);
        }
    }

    /// With the merkle root of the transactions.
    CBlock Block() const
    {
        CBlock block{header};
        for (const CMutableTransaction& tx : txs)
            block.vtx.push_back(MakeTransactionRef(tx));
        block.hashMerkleRoot = BlockMerkleRoot(block);
        return block;
    }

    /// Makes the coinbase commit to the witnesses as they are now.
    void Commit()
    {
        const std::vector<uint8_t> reserved(32, 5);
        const uint256 commitment{ComputeWitnessCommitment(Block(), reserved)};
        CScript script(WITNESS_COMMITMENT_HEADER.begin(), WITNESS_COMMITMENT_HEADER.end());
        script.insert(script.end(), commitment.begin(), commitment.end());
        txs[0].vout.emplace_back(0, script);
        txs[0].vin[0].scriptWitness.stack = {reserved};
    }

    CBlockIndex prev;
    CBlockHeader header;
    std::vector<CMutableTransaction> txs{3};
};
