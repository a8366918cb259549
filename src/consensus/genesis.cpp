/*
 * Builds a first block from a headline, an output and header fields. The two shorter overloads
 * only choose the headline or output and pass on to the full one, which makes a single coinbase
 * and derives the merkle root from it. No nonce is searched for; the caller's is used as given.
 */
#include "consensus/genesis.h"

#include "primitives/merkle.h"
#include "util/encodings.h"

#include <span>

namespace {
// Every genesis coinbase opens with these two numbers, pushed as data.
constexpr int64_t COINBASE_TARGET_NUMBER{486604799};
constexpr int64_t COINBASE_EXTRA_NONCE{4};

constexpr std::string_view DEFAULT_HEADLINE{"Quorvane test genesis 3271744"};
constexpr std::string_view DEFAULT_OUTPUT_KEY{"04678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb6"
                                              "49f6bc3f4cef38c4f35504e51ec112de5c384df7ba0b8d578a4c702b6bf11d5f"};
} // namespace

CBlock CreateGenesisBlock(std::string_view headline, const CScript& output_script, uint32_t time, uint32_t nonce,
                          uint32_t bits, CAmount reward)
{
    CScript input_script;
    // Each push changes the coinbase's bytes, and through the merkle root the block hash, so order
    // and encoding are fixed.
    input_script << CScriptNum::Encode(COINBASE_TARGET_NUMBER) << CScriptNum::Encode(COINBASE_EXTRA_NONCE)
                 << std::as_bytes(std::span{headline});

    CMutableTransaction coinbase;
    coinbase.version = 1;
    // A null outpoint is what marks a coinbase input.
    coinbase.vin.emplace_back(COutPoint{}, std::move(input_script));
    coinbase.vout.emplace_back(reward, output_script);

    CBlock block;
    block.nVersion = CBlock::LEGACY_VERSION;
    block.nTime = time;
    block.nBits = bits;
    block.nNonce = nonce;
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    // Must come after the push, as the root is computed from `vtx`.
    block.hashMerkleRoot = BlockMerkleRoot(block);
    return block;
}

CBlock CreateGenesisBlock(std::string_view headline, uint32_t time, uint32_t nonce, uint32_t bits, CAmount reward)
{
    return CreateGenesisBlock(headline, CScript{} << OP_RETURN, time, nonce, bits, reward);
}

CBlock CreateGenesisBlock(uint32_t time, uint32_t nonce, uint32_t bits, CAmount reward)
{
    const CScript output_script{CScript{} << ParseHex(DEFAULT_OUTPUT_KEY) << OP_CHECKSIG};
    return CreateGenesisBlock(DEFAULT_HEADLINE, output_script, time, nonce, bits, reward);
}
