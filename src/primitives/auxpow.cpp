#include "primitives/auxpow.h"

#include "consensus/params.h"
#include "crypto/endian.h"
#include "crypto/hash.h"
#include "logging/log.h"
#include "primitives/block.h"

#include <algorithm>
#include <cassert>

namespace {
using Bytes = std::span<const unsigned char>;

/// Without a marker, the root must start no later than this in the coinbase script.
constexpr ptrdiff_t MAX_UNMARKED_ROOT_OFFSET{20};
/// The tree size and the nonce that follow the root, 32 bits each.
constexpr size_t TREE_DESCRIPTION_SIZE{8};

/// A coinbase holds the root with its bytes reversed.
std::array<unsigned char, sizeof(uint256)> CoinbaseOrder(const uint256& root)
{
    std::array<unsigned char, sizeof(uint256)> bytes;
    std::reverse_copy(root.begin(), root.end(), bytes.begin());
    return bytes;
}

Bytes::iterator FindMarker(Bytes::iterator from, Bytes::iterator end)
{
    return std::search(from, end, MERGED_MINING_HEADER.begin(), MERGED_MINING_HEADER.end());
}

// The functions below return the reason for refusing a proof, or null.

/// The position is pinned so that a coinbase cannot hold two roots.
const char* FindPlacementFault(Bytes script, Bytes::iterator root)
{
    const auto marker{FindMarker(script.begin(), script.end())};
    if (marker == script.end()) {
        if (root - script.begin() <= MAX_UNMARKED_ROOT_OFFSET) return nullptr;
        return "Aux POW chain merkle root must start in the first 20 bytes of the parent coinbase";
    }
    if (FindMarker(marker + 1, script.end()) != script.end()) return "Multiple merged mining headers in coinbase";
    if (marker + MERGED_MINING_HEADER.size() != root)
        return "Merged mining header is not just before chain merkle root";
    return nullptr;
}

const char* FindSlotFault(const CAuxPow& proof, Bytes after_root, int32_t chain_id)
{
    if (after_root.size() < TREE_DESCRIPTION_SIZE) {
        return "Aux POW missing chain merkle tree size and nonce in parent coinbase";
    }
    const uint32_t tree_size{ReadLE32(after_root.data())};
    const uint32_t nonce{ReadLE32(after_root.data() + sizeof(tree_size))};
    const auto height{static_cast<unsigned>(proof.m_chain_merkle_branch.size())};
    if (tree_size != uint32_t{1} << height) return "Aux POW merkle branch size does not match parent coinbase";
    if (proof.m_chain_index != CAuxPow::ExpectedChainIndex(nonce, chain_id, height)) return "Aux POW wrong index";
    return nullptr;
}

const char* FindCommitmentFault(const CAuxPow& proof, const uint256& block_hash, int32_t chain_id)
{
    const Bytes script{proof.m_parent_coinbase->vin.front().scriptSig};
    const auto root_bytes{
        CoinbaseOrder(CAuxPow::CheckMerkleBranch(block_hash, proof.m_chain_merkle_branch, proof.m_chain_index))};
    const auto root{std::search(script.begin(), script.end(), root_bytes.begin(), root_bytes.end())};
    if (root == script.end()) return "Aux POW missing chain merkle root in parent coinbase";
    if (const char* fault{FindPlacementFault(script, root)}) return fault;
    return FindSlotFault(proof, {root + root_bytes.size(), script.end()}, chain_id);
}

const char* FindFault(const CAuxPow& proof, const uint256& block_hash, int32_t chain_id, bool strict_chain_id)
{
    if (strict_chain_id && proof.m_parent_block.GetChainId() == chain_id) return "Aux POW parent has our chain ID";
    if (proof.m_chain_merkle_branch.size() > CAuxPow::MAX_CHAIN_BRANCH_LENGTH) {
        return "Aux POW chain merkle branch too long";
    }
    const CTransaction& coinbase{*proof.m_parent_coinbase};
    const uint256 parent_root{CAuxPow::CheckMerkleBranch(coinbase.GetHash().ToUint256(), proof.m_merkle_branch, 0)};
    if (parent_root != proof.m_parent_block.hashMerkleRoot) return "Aux POW merkle root incorrect";
    if (coinbase.vin.empty()) return "Aux POW coinbase has no inputs";
    return FindCommitmentFault(proof, block_hash, chain_id);
}
} // namespace

bool CAuxPow::check(const uint256& block_hash, int32_t chain_id, const Consensus::Params& params) const
{
    const char* const fault{FindFault(*this, block_hash, chain_id, params.fStrictMergedMiningChainId)};
    if (fault) LogError("%s", fault);
    return fault == nullptr;
}

uint256 CAuxPow::CheckMerkleBranch(uint256 leaf, std::span<const uint256> branch, int32_t index)
{
    if (index == -1) return {};
    for (const uint256& sibling : branch) {
        leaf = (index & 1) ? Hash(sibling, leaf) : Hash(leaf, sibling);
        index >>= 1;
    }
    return leaf;
}

int32_t CAuxPow::ExpectedChainIndex(uint32_t nonce, int32_t chain_id, unsigned height)
{
    const auto scramble{[](uint32_t value) { return value * 1103515245U + 12345U; }};
    const uint32_t mixed{scramble(scramble(nonce) + static_cast<uint32_t>(chain_id))};
    return static_cast<int32_t>(mixed % (uint32_t{1} << height));
}

std::unique_ptr<CAuxPow> CAuxPow::createAuxPow(const CPureBlockHeader& header)
{
    assert(header.IsAuxpow());

    // A tree of one leaf is its own root. Its size is 1 and any nonce will do.
    std::array<unsigned char, sizeof(uint256) + TREE_DESCRIPTION_SIZE> commitment{};
    std::ranges::copy(CoinbaseOrder(header.GetHash()), commitment.begin());
    WriteLE32(commitment.data() + sizeof(uint256), 1);

    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{}, CScript{} << commitment);
    assert(coinbase.vout.empty());

    auto proof{std::make_unique<CAuxPow>(MakeTransactionRef(std::move(coinbase)))};
    proof->m_parent_block.nVersion = CPureBlockHeader::LEGACY_VERSION;
    proof->m_parent_block.hashMerkleRoot = proof->m_parent_coinbase->GetHash().ToUint256();
    return proof;
}

CPureBlockHeader& CAuxPow::initAuxPow(CBlockHeader& header)
{
    // The flag is part of the hash that the proof commits to.
    header.SetAuxpowFlag(true);
    header.SetAuxpow(createAuxPow(header));
    return header.auxpow->m_parent_block;
}
