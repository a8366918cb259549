/*
 * Answers lookups in one network's snapshot list, checks its genesis block, and keeps the
 * process-wide parameters that `InstallChainParams` must set before `Params` is called.
 */
#include "consensus/chain_params.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace {
std::unique_ptr<const CChainParams> globalChainParams;

template <typename Key>
std::optional<AssumeutxoData> FindSnapshot(const std::vector<AssumeutxoData>& snapshots, Key AssumeutxoData::*field,
                                           const Key& key)
{
    // Takes the first match, so a height or hash listed twice would hide the later entry.
    const auto found{std::ranges::find(snapshots, key, field)};
    if (found == snapshots.end()) return std::nullopt;
    return *found;
}
} // namespace

void CChainParams::SetGenesis(CBlock block, const uint256& recorded_hash, const uint256& recorded_merkle_root)
{
    genesis = std::move(block);
    consensus.hashGenesisBlock = genesis.GetHash();
    // The hash is computed from the block, so a change to a header input stops construction here.
    assert(consensus.hashGenesisBlock == recorded_hash);
    assert(genesis.hashMerkleRoot == recorded_merkle_root);
}

std::optional<AssumeutxoData> CChainParams::AssumeutxoForHeight(int height) const
{
    return FindSnapshot(assumeutxoData, &AssumeutxoData::height, height);
}

std::optional<AssumeutxoData> CChainParams::AssumeutxoForBlockhash(const uint256& blockhash) const
{
    return FindSnapshot(assumeutxoData, &AssumeutxoData::blockhash, blockhash);
}

std::vector<int> CChainParams::ListSnapshotHeights() const
{
    std::vector<int> heights;
    heights.reserve(assumeutxoData.size());
    for (const AssumeutxoData& snapshot : assumeutxoData)
        heights.push_back(snapshot.height);
    return heights;
}

const CChainParams& Params()
{
    assert(globalChainParams);
    return *globalChainParams;
}

void InstallChainParams(std::unique_ptr<const CChainParams> params)
{
    // Destroys the parameters held before, so references that `Params` gave out earlier do not
    // survive a second call.
    globalChainParams = std::move(params);
}

std::optional<ChainType> ChainTypeFromMessageStart(const MessageStartChars& bytes)
{
    // The list builds all five networks, hashing each genesis block, before the first comparison.
    for (const auto& network : {CChainParams::Main(), CChainParams::TestNet(), CChainParams::TestNet4(),
                                CChainParams::RegTest({}), CChainParams::SigNet({})}) {
        if (network->MessageStart() == bytes) return network->GetChainType();
    }
    return std::nullopt;
}
