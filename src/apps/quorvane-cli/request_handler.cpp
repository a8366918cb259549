#include "apps/quorvane-cli/request_handler.h"

#include "apps/quorvane-cli/options.h"
#include "common/args.h"
#include "rpc/client_conversion.h"
#include "rpc/errors.h"
#include "rpc/request.h"
#include "util/format.h"

#include <algorithm>

JsonValue ReplyWith(JsonValue result)
{
    return JSONRPCReplyObject(std::move(result), {}, 1, JSONRPCDialect::V2);
}

JsonValue BatchOf(std::initializer_list<const char*> methods)
{
    JsonValue batch{JsonValue::Array};
    for (const char* method : methods) {
        batch.Append(JSONRPCRequestObject(method, {}, batch.size()));
    }
    return batch;
}

std::vector<JsonValue> RepliesOf(const JsonValue& batch, size_t count)
{
    std::vector<JsonValue> replies{OrderBatchReplies(batch)};
    replies.resize(count);
    if (std::ranges::any_of(replies, &JsonValue::IsNull)) throw std::runtime_error{"Batch reply is incomplete"};
    return replies;
}

JsonValue DefaultRequestHandler::BuildRequest(std::span<const std::string> words)
{
    const auto convert{gArgs.GetBoolArg("-named", DEFAULT_NAMED) ? RPCConvertNamedValues : RPCConvertValues};
    return JSONRPCRequestObject(m_method, convert(m_method, words), gArgs.GetArg("-rpcid", DEFAULT_RPC_ID));
}

JsonValue AddrinfoRequestHandler::BuildRequest(std::span<const std::string> words)
{
    if (!words.empty()) throw std::runtime_error{"-addrinfo takes no arguments"};
    return JSONRPCRequestObject("getaddrmaninfo", {}, 1);
}

JsonValue AddrinfoRequestHandler::HandleReply(const JsonValue& reply) const
{
    if (IsError(reply)) {
        if (reply["error"]["code"].GetInt<int>() != RPC_METHOD_NOT_FOUND) return reply;
        throw std::runtime_error{"-addrinfo requires quorvaned v26.0 or later which supports getaddrmaninfo RPC. "
                                 "Please upgrade your node or use quorvane-cli from the same version."};
    }
    const JsonValue& networks{reply["result"]};
    JsonValue counts{JsonValue::Object};
    // By position, so that a network named twice counts as it was given last.
    for (size_t i{0}; i < networks.GetKeys().size(); ++i) {
        const std::string& network{networks.GetKeys()[i]};
        counts.SetMember(network == "all_networks" ? "total" : network, networks.GetValues()[i]["total"].GetInt<int>());
    }
    JsonValue result{JsonValue::Object};
    result.AppendMember("addresses_known", std::move(counts));
    return ReplyWith(std::move(result));
}

JsonValue GenerateToAddressRequestHandler::BuildRequest(std::span<const std::string> words)
{
    if (words.size() > 2) throw std::runtime_error{"too many arguments (maximum 2 for nblocks and maxtries)"};
    std::vector<std::string> params{words.empty() ? DEFAULT_NBLOCKS : words[0], m_address};
    if (params[0] == "0") {
        throw std::runtime_error{strprintf("the first argument (number of blocks to generate, default: %s) must be an "
                                           "integer value greater than zero",
                                           DEFAULT_NBLOCKS)};
    }
    if (words.size() == 2) params.push_back(words[1]);
    return JSONRPCRequestObject("generatetoaddress", RPCConvertValues("generatetoaddress", params), 1);
}

JsonValue GenerateToAddressRequestHandler::HandleReply(const JsonValue& reply) const
{
    if (IsError(reply.GetObject())) return reply;
    JsonValue result{JsonValue::Object};
    result.AppendMember("address", m_address);
    result.AppendMember("blocks", reply["result"]);
    return ReplyWith(std::move(result));
}
