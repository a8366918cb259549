#include "fuzz/fuzz.h"
#include "rpc/http_endpoint.h"
#include "rpc/parsers.h"
#include "rpc/server.h"
#include "rpc/table.h"
#include "util/check.h"
#include "json/json_value.h"

namespace {

/// Reads every argument as its declared type, so that what a client sends reaches the conversions of the framework.
RPCMethod ProbeMethod()
{
    return {
        .name = "probe",
        .description = "Reads its arguments.",
        .args = {{"count|n", ArgType::NUM, RPCArg::OPTIONAL, ""},
                 {"label", ArgType::STR, RPCArg::Default{"none"}, ""},
                 {"hex", ArgType::STR_HEX, RPCArg::OPTIONAL, ""},
                 {"amount", ArgType::AMOUNT, RPCArg::OPTIONAL, ""},
                 {"range", ArgType::RANGE, RPCArg::OPTIONAL, ""},
                 {"list", ArgType::ARR, RPCArg::OPTIONAL, "", {{"item", ArgType::STR, RPCArg::OPTIONAL, ""}}},
                 {"record", ArgType::OBJ_USER_KEYS, RPCArg::OPTIONAL, "", {}},
                 {"options",
                  ArgType::OBJ_NAMED_PARAMS,
                  RPCArg::OPTIONAL,
                  "",
                  {{"flag", ArgType::BOOL, RPCArg::Default{false}, ""}}}},
        .results = {{ResultType::ANY_TYPE, "", ""}},
        .handler =
            [](const RPCCall& call) {
                call.MaybeArg<int64_t>("count");
                call.ArgValue<std::string_view>("label");
                if (!call.Arg("hex").IsNull()) ParseHexValue(call.Arg("hex"), "hex");
                if (!call.Arg("amount").IsNull()) ParseAmountValue(call.Arg("amount"));
                if (!call.Arg("range").IsNull()) ParseRangeArg(call.Arg("range"));
                call.ArgValue<bool>("flag");
                return call.request.params;
            },
    };
}

const CRPCCommand& RegisterProbe()
{
    static const CRPCCommand probe{"fuzz", ProbeMethod};
    g_rpc_table.appendCommand(probe.name, &probe);
    SetRPCWarmupFinished();
    return probe;
}

/// The server answers with one reply object, or an array of them for a batch, or with no body at all.
void CheckReply(const JsonValue& reply, HTTPStatusCode status)
{
    if (reply.IsNull()) {
        Assert(status == HTTP_NO_CONTENT);
        return;
    }
    const auto check_object{[](const JsonValue& object) {
        Assert(object.IsObject() && (object.HasMember("result") || object.HasMember("error")));
    }};
    if (!reply.IsArray()) {
        check_object(reply);
        return;
    }
    Assert(status == HTTP_OK);
    for (const JsonValue& element : reply.GetValues())
        check_object(element);
}

} // namespace

/// What is read can be written and read again unchanged, and the server answers it in the shape that JSON-RPC asks.
void FuzzOne(FuzzedDataProvider& input)
{
    static const CRPCCommand& probe{RegisterProbe()};
    std::ignore = probe;

    JsonValue value;
    if (!value.Read(input.ConsumeRemainingBytesAsString())) return;

    JsonValue again;
    Assert(again.Read(value.Write(/*indent_width=*/2)));
    Assert(again.Write() == value.Write());

    JSONRPCRequest request;
    HTTPStatusCode status{};
    CheckReply(ExecuteHTTPRPC(value, request, status), status);
}
