/*
 * Mines full blocks on a funded node, writes its chain as text, and then times the collected
 * signatures again for each request line. The signatures stay in memory, so a request costs no
 * block reading.
 */
#include "bench/sync_chain.h"

#include "bench/funded_node.h"
#include "bench/signatures.h"
#include "serialize/streams.h"
#include "util/check.h"
#include "util/encodings.h"

#include <istream>
#include <iterator>
#include <ostream>
#include <string>

namespace {

constexpr int FULL_BLOCK_COUNT{30};

/// Returns their signatures.
std::vector<Signature> MineFullBlocks(FundedNode& node)
{
    std::vector<Signature> signatures;
    for (int count{0}; count < Sized(FULL_BLOCK_COUNT, 2); ++count) {
        Payments payments{node.payer.FillBlock()};
        const BlockRef block{node.BuildFullBlock(payments.txs)};
        node.Submit(block);
        // The next block builds on this one, so it must have become the tip by now.
        Assert(node.Tip().GetBlockHash() == block->GetHash());
        std::ranges::move(payments.signatures, std::back_inserter(signatures));
    }
    return signatures;
}

} // namespace

void WriteChain(const ChainFixture& node, std::ostream& output)
{
    const CBlockIndex& tip{node.Tip()};
    for (int height{1}; height <= tip.nHeight; ++height) {
        CBlock block;
        const bool read{node.Chainman().m_blockman.ReadBlock(block, *tip.GetAncestor(height))};
        Assert(read);
        DataStream stream;
        stream << WITH_WITNESS(block);
        output << HexStr(stream) << '\n';
    }
    // The flush matters: a reader may wait for this empty line before it sends a request.
    output << std::endl;
}

void ServeSyncChain(std::istream& input, std::ostream& output)
{
    FundedNode node{COINS_FOR_FULL_BLOCKS};
    const std::vector<Signature> signatures{MineFullBlocks(node)};
    WriteChain(node, output);
    // The text of a request is ignored, and the loop ends with the input.
    for (std::string request; std::getline(input, request);)
        output << TimeSignaturesInParallel(signatures).count() << std::endl;
}
