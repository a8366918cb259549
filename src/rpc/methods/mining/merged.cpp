#include "keys/key_io.h"
#include "rpc/methods/mining/auxpow_miner.h"
#include "rpc/methods/mining/mining.h"

namespace {

JsonValue CreateAuxBlock(const RPCCall& call)
{
    const CTxDestination destination{DecodeDestination(call.ArgValue<std::string_view>("address"))};
    if (!IsValidDestination(destination)) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Error: Invalid coinbase payout address");
    }
    return AuxpowMiner::get().createAuxBlock(call.request, GetScriptForDestination(destination));
}

JsonValue SubmitAuxBlock(const RPCCall& call)
{
    return AuxpowMiner::get().submitAuxBlock(call.request, call.ArgValue<std::string_view>("hash"),
                                             call.ArgValue<std::string_view>("auxpow"));
}

} // namespace

RPCMethod CreateAuxBlockMethod()
{
    const RPCResults members{
        {ResultType::STR_HEX, "hash", "hash of the created block"},
        {ResultType::NUM, "chainid", "chain ID for this block"},
        {ResultType::STR_HEX, "previousblockhash", "hash of the previous block"},
        {ResultType::NUM, "coinbasevalue", "value of the block's coinbase"},
        {ResultType::STR_HEX, "bits", "compressed target of the block"},
        {ResultType::NUM, "height", "height of the block"},
        {ResultType::STR_HEX, "_target", "target in reversed byte order, deprecated"},
    };
    return {
        .name = "createauxblock",
        .description = "Creates a new block and returns information required to merge-mine it.\n",
        .args = {{"address", ArgType::STR, RPCArg::REQUIRED, "Payout address for the coinbase transaction"}},
        .results = {{ResultType::OBJ, "", "", members}},
        .examples = UsageExamples("createauxblock", R"("address")", R"("address")"),
        .handler = CreateAuxBlock,
    };
}

RPCMethod SubmitAuxBlockMethod()
{
    return {
        .name = "submitauxblock",
        .description = "Submits a solved auxpow for a block that was previously created by 'createauxblock'.\n",
        .args =
            {
                {"hash", ArgType::STR_HEX, RPCArg::REQUIRED, "Hash of the block to submit"},
                {"auxpow", ArgType::STR_HEX, RPCArg::REQUIRED, "Serialised auxpow found"},
            },
        .results = {{ResultType::BOOL, "", "whether the submitted block was correct"}},
        .examples = UsageExamples("submitauxblock", R"("hash" "serialised auxpow")", R"("hash", "serialised auxpow")"),
        .handler = SubmitAuxBlock,
    };
}
