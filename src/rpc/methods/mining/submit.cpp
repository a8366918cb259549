/*
 * Takes a serialized block or a lone header as hex, hands it to validation and turns the verdict
 * into a JSON reply or a thrown error. Both handlers decode first, so malformed input never
 * reaches the chainstate manager, and both then look up the parent. An unknown parent only skips a
 * preparation step for a block, but ends the call for a header.
 */
#include "common/hex_forms.h"
#include "mining/block_submission.h"
#include "rpc/methods/mining/mining.h"
#include "rpc/methods/node_access.h"
#include "validation/chainstate_manager.h"

#include <memory>

namespace {

const CBlockIndex* FindPredecessor(const ChainstateManager& chainman, const CBlockHeader& header)
{
    // Held for the lookup alone and released on return, so callers use the pointer without
    // cs_main.
    LOCK(cs_main);
    return chainman.m_blockman.LookupBlockIndex(header.hashPrevBlock);
}

JsonValue SubmitBlock(const RPCCall& call)
{
    const auto block{std::make_shared<CBlock>()};
    if (!DecodeHexBlk(*block, call.ArgValue<std::string_view>("hexdata"))) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "Block decode failed");
    }
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    // This step needs the parent, so a block with an unknown parent is submitted as decoded.
    if (const CBlockIndex * prev{FindPredecessor(chainman, *block)}) chainman.AddWitnessReservedValue(*block, prev);

    const node::SubmissionOutcome outcome{node::ProcessSubmittedBlock(chainman, block)};
    // Tested before the verdict, so a known block gets this answer even if a verdict came with it.
    if (outcome.IsDuplicate()) return "duplicate";
    // Must precede the dereference below, as the verdict may be absent.
    if (!outcome.verdict) return "inconclusive";
    return BlockValidationResultToJSON(*outcome.verdict);
}

JsonValue SubmitHeader(const RPCCall& call)
{
    CBlockHeader header;
    if (!DecodeHexBlockHeader(header, call.ArgValue<std::string_view>("hexdata"))) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "Block header decode failed");
    }
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    if (!FindPredecessor(chainman, header)) {
        throw JSONRPCErrorObject(RPC_VERIFICATION_FAILED,
                                 "Must submit previous header (" + header.hashPrevBlock.GetHex() + ") first");
    }

    BlockValidationState state;
    // The outcome arrives through `state`, which is all that the lines below consult.
    chainman.ProcessNewBlockHeaders({&header, 1}, /*min_work_proven=*/true, state);
    if (state.IsValid()) return {};
    throw JSONRPCErrorObject(RPC_VERIFICATION_FAILED, state.IsError() ? state.ToString() : state.GetRejectReason());
}

} // namespace

// Null means accepted and a string means rejected. An internal error is thrown instead, because it
// is no judgement on the block.
JsonValue BlockValidationResultToJSON(const BlockValidationState& state)
{
    if (state.IsValid()) return {};
    if (state.IsError()) throw JSONRPCErrorObject(RPC_VERIFICATION_FAILED, state.ToString());
    // An empty reason would make an empty reply, so a fixed word takes its place.
    if (state.GetRejectReason().empty()) return "rejected";
    return state.GetRejectReason();
}

RPCMethod SubmitBlockMethod()
{
    return {
        .name = "submitblock",
        .description = "Attempts to submit new block to network.\n"
                       "See ZQP22 for full specification.\n",
        .args =
            {
                {"hexdata", ArgType::STR_HEX, RPCArg::REQUIRED, "the hex-encoded block data to submit"},
                {"dummy", ArgType::STR, RPCArg::DefaultText{"ignored"},
                 "dummy value, for compatibility with ZQP22. This value is ignored."},
            },
        .results =
            {
                {"If the block was accepted", ResultType::JSON_NULL, "", ""},
                {"Otherwise", ResultType::STR, "", "According to ZQP22"},
            },
        .examples = UsageExamples("submitblock", R"("mydata")", R"("mydata")"),
        .handler = SubmitBlock,
    };
}

RPCMethod SubmitHeaderMethod()
{
    return {
        .name = "submitheader",
        .description = "Decode the given hexdata as a header and submit it as a candidate chain tip if valid.\n"
                       "Throws when the header is invalid.\n",
        .args = {{"hexdata", ArgType::STR_HEX, RPCArg::REQUIRED, "the hex-encoded block header data"}},
        .results = {{ResultType::JSON_NULL, "", "None"}},
        .examples = UsageExamples("submitheader", R"("aabbcc")", R"("aabbcc")"),
        .handler = SubmitHeader,
    };
}
