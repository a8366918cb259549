// The state of the chain, of its deployments and of the mempool. These exist in JSON only, exactly as RPC gives them.

#include "rest/endpoints.h"
#include "rest/reply.h"
#include "rpc/methods/blockchain/chain_info.h"
#include "rpc/methods/mempool/mempool_json.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

namespace {

// Builds a fresh call that carries the request's context and positional parameters only.
// `SetArray` comes first, so a command without parameters gets an empty array and not a null.
JsonValue RunCommand(const RPCMethod& method, const RestRequest& request, const std::vector<JsonValue>& params = {})
{
    JSONRPCRequest call;
    call.context = request.context;
    call.params.SetArray();
    call.params.AppendAll(params);
    return method.HandleRequest(call);
}

// The fallback is fed in as text, so an absent key passes through the same comparison as a given
// one. The match is exact: `verbose=1` or `verbose=True` ends in a 400 reply.
bool ParseQueryFlag(const RestRequest& request, std::string_view key, bool fallback)
{
    const std::string text{request.Query(key, fallback ? "true" : "false")};
    if (text != "true" && text != "false") {
        throw RestError{HTTP_BAD_REQUEST,
                        strprintf("The \"%s\" query parameter must be either \"true\" or \"false\".", key)};
    }
    return text == "true";
}

JsonValue MempoolContents(const RestRequest& request, const CTxMemPool& mempool)
{
    const bool verbose{ParseQueryFlag(request, "verbose", /*fallback=*/true)};
    const bool with_sequence{ParseQueryFlag(request, "mempool_sequence", /*fallback=*/false)};
    // `verbose` falls back to true, so `?mempool_sequence=true` alone is refused too; the caller
    // has to add `verbose=false`.
    if (verbose && with_sequence) {
        throw RestError{HTTP_BAD_REQUEST,
                        "Verbose results cannot contain mempool sequence values. (hint: set \"verbose=false\")"};
    }
    return MempoolContentsToJSON(mempool, verbose, with_sequence);
}

// Both deployment handlers share this object. It is built on the first call, and the language
// makes concurrent first calls wait until it is complete.
const RPCMethod& DeploymentInfoMethod()
{
    static const RPCMethod method{GetDeploymentInfoMethod()};
    return method;
}

} // namespace

void ServeRestChainInfo(const RestRequest& request)
{
    static const RPCMethod method{GetBlockchainInfoMethod()};
    RequireJsonFormat(request);
    RestSendJson(request, RestCaching::NO_STORE, RunCommand(method, request));
}

void ServeRestDeploymentInfo(const RestRequest& request)
{
    RequireJsonFormat(request);
    RestSendJson(request, RestCaching::NO_STORE, RunCommand(DeploymentInfoMethod(), request));
}

void ServeRestDeploymentInfoAtBlock(const RestRequest& request)
{
    RequireJsonFormat(request);
    const uint256 hash{ParseRestHash(request.param)};
    ChainstateManager& chainman{GetChainman(request)};
    // The lock covers the lookup alone and is released before the command runs. An unknown hash is
    // turned into a `RestError` here, which `Serve` sends as the reply.
    if (!WITH_LOCK(cs_main, return chainman.m_blockman.LookupBlockIndex(hash)))
        throw RestError{HTTP_BAD_REQUEST, "Block not found"};
    // The hash fixes the block that the answer is about, hence IMMUTABLE here but NO_STORE in the
    // handler without a hash.
    RestSendJson(request, RestCaching::IMMUTABLE,
                 RunCommand(DeploymentInfoMethod(), request, {JsonValue{request.param}}));
}

void ServeRestMempool(const RestRequest& request)
{
    // Once this has passed, anything other than "info" must be "contents", which the two-way
    // choice at the end relies on. The query flags are read for "contents" only.
    if (request.param != "contents" && request.param != "info")
        throw RestError{HTTP_BAD_REQUEST, "Invalid URI format. Expected /rest/mempool/<info|contents>.json"};
    const CTxMemPool& mempool{RestGetMempool(request)};
    RequireJsonFormat(request);
    RestSendJson(request, RestCaching::NO_STORE,
                 request.param == "info" ? MempoolSummaryToJSON(mempool) : MempoolContents(request, mempool));
}
