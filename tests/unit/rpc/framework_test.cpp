/*
 * Exercises the global RPC table, the HTTP entry point, the help text and the OpenRPC document
 * with two small commands: one returns its parameters as the handler received them, the other
 * returns its first argument or throws. The fixture registers both in g_rpc_table and ends the
 * warmup before a test, then undoes this, because the table, the warmup state and gArgs outlive a
 * test. Call reduces a result or an error object to one string, so that tables of cases can list
 * outcomes of both kinds. A test must remove each command it adds itself.
 */
#include "common/args.h"
#include "rpc/http_endpoint.h"
#include "rpc/openrpc.h"
#include "rpc/server.h"
#include "rpc/table.h"
#include "util/check.h"
#include "util/signal_interrupt.h"
#include "util/stop_requested.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testing::HasSubstr;

// The expectation is not fatal: text that does not parse marks the test as failed, and the caller
// goes on with whatever the value holds.
JsonValue Json(std::string_view text)
{
    JsonValue value;
    EXPECT_TRUE(value.Read(text)) << text;
    return value;
}

// The handler hands back the parameters it was given, so the result of a call shows in which
// position each named parameter landed and which gaps were filled.
RPCMethod EchoMethod()
{
    return {
        .name = "test.echo",
        .description = "Returns its parameters.\n",
        .args = {{"a|alias", ArgType::NUM, RPCArg::OPTIONAL, "First,\n   continued"},
                 {"b", ArgType::ARR, RPCArg::DefaultText{"none"}, "", {{"id", ArgType::STR_HEX, RPCArg::OPTIONAL, ""}}},
                 {"options",
                  ArgType::OBJ_NAMED_PARAMS,
                  RPCArg::OPTIONAL,
                  "",
                  {{"x", ArgType::BOOL, RPCArg::Default{true}, "Flag"}}},
                 {"secret", ArgType::STR, RPCArg::OPTIONAL, "", {.hidden = true}}},
        .results = {{ResultType::ANY_TYPE, "", ""}},
        .handler = [](const RPCCall& call) { return call.request.params; },
    };
}

// The caller chooses the result by passing it as "record", so a test can return an object that
// fits the documented one or differs from it. Passing true as "fail" throws RPC_DATABASE_ERROR,
// which appears as code -20 in the HTTP replies.
RPCMethod RecordMethod()
{
    // The member "n" is required and "list" may be absent; the result check, the help text and the
    // schema are each tested for that difference.
    const RPCResults record{{ResultType::NUM, "n", "Count"},
                            {ResultType::ARR, "list", RPCResult::OPTIONAL, "", {{ResultType::STR, "", ""}}}};
    return {
        .name = "test.record",
        .description = "Returns the record.",
        .args = {{"record", ArgType::OBJ, RPCArg::REQUIRED, "", {}},
                 {"fail", ArgType::BOOL, RPCArg::Default{false}, ""}},
        .results = {{"always", ResultType::OBJ, "", "", record}},
        .examples = CliNamedUsageExample("test.record", {{"record", "it's"}}),
        .handler =
            [](const RPCCall& call) {
                if (call.ArgValue<bool>("fail")) throw JSONRPCErrorObject(RPC_DATABASE_ERROR, "failed");
                return call.Arg("record");
            },
    };
}

class RpcFramework : public testing::Test
{
protected:
    void SetUp() override
    {
        // The table is given the address of a fixture member, so the entry must be gone before the
        // fixture is destroyed; TearDown runs early enough for that.
        g_rpc_table.appendCommand(m_echo.name, &m_echo);
        g_rpc_table.appendCommand(m_record.name, &m_record);
        // While the warmup lasts, a call is answered with code -28 and the warmup status instead
        // of being run.
        SetRPCWarmupFinished();
    }

    void TearDown() override
    {
        SetRPCWarmupStarted();
        // The document check is switched through a global argument, so it is forced off here lest
        // a test that turned it on affect later ones.
        gArgs.ForceSetArg("-rpcdoccheck", "0");
        // Removal reports whether this very command stood under the name, so the expectation also
        // catches a test that took the command out and did not put it back.
        EXPECT_TRUE(g_rpc_table.RemoveCommand(m_echo.name, &m_echo));
        EXPECT_TRUE(g_rpc_table.RemoveCommand(m_record.name, &m_record));
    }

    /// The result as JSON, or the error's code and message.
    static std::string Call(const std::string& method, std::string_view params)
    {
        JSONRPCRequest request;
        request.method = method;
        request.params = Json(params);
        try {
            return g_rpc_table.Execute(request).Write();
        } catch (const JsonValue& error) {
            // An RPC error is thrown as a JSON object. Code and message are joined by a space, as
            // in "-32601 Method not found"; an exception of another type is not caught here and
            // would fail the test.
            return error["code"].Text() + " " + error["message"].Text();
        }
    }

    // The first argument is the help category. The echo command is registered first but belongs to
    // "second", so the help test can tell sorting by category from registration order.
    const CRPCCommand m_echo{"second", EchoMethod};
    const CRPCCommand m_record{"first", RecordMethod};
};

TEST_F(RpcFramework, PutsNamedParametersInTheirPositions)
{
    // Positions follow the declaration: "a" is first and "secret" fourth, so giving those two
    // yields [1,null,null,"s"], with nulls in the gaps and none after the last value given. "x" is
    // no position of its own but is gathered into the "options" object, the third. An array under
    // "args" supplies the leading positions and may be mixed with names, as long as no position is
    // filled twice.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({})", "[]"},
        {R"({"alias":1})", "[1]"},
        {R"({"secret":"s","a":1})", R"([1,null,null,"s"])"},
        {R"({"x":false})", R"([null,null,{"x":false}])"},
        {R"({"args":[1],"x":false})", R"([1,null,{"x":false}])"},
        {R"({"args":"ignored"})", "[]"},
        {R"({"a":1,"a":1})", "-8 Parameter a specified multiple times"},
        {R"({"a":1,"alias":1})", "-8 Unknown named parameter alias"},
        {R"({"x":true,"options":{}})", "-8 Parameter options conflicts with parameter x"},
        {R"({"args":[1],"a":1})", "-8 Parameter a|alias specified twice both as positional and named argument"},
    };
    for (const auto& [params, outcome] : cases) {
        EXPECT_EQ(Call("test.echo", params), outcome) << params;
    }
}

TEST_F(RpcFramework, ChecksACallBeforeRunningIt)
{
    EXPECT_EQ(Call("test.Echo", "[]"), "-32601 Method not found");
    // A wrong number of arguments is answered with the command's whole help text: the empty list
    // lacks the required "record", and three values are one more than the command declares.
    EXPECT_EQ(Call("test.record", "[]"), "-1 " + RecordMethod().ToString());
    EXPECT_EQ(Call("test.record", "[{},true,1]"), "-1 " + RecordMethod().ToString());
    // Types are checked for the whole list before an error is raised, so both mismatches are
    // reported at once, with positions counted from 1.
    EXPECT_EQ(Call("test.record", "[null,1]"), R"x(-3 Wrong type passed:
{
    "Position 1 (record)": "JSON value of type null is not of expected type object",
    "Position 2 (fail)": "JSON value of type number is not of expected type bool"
})x");
    SetRPCWarmupStarted();
    SetRPCWarmupStatus("Loading");
    EXPECT_EQ(Call("test.echo", "[]"), "-28 Loading");
}

TEST_F(RpcFramework, DocCheckRejectsAResultThatDiffersFromItsDocument)
{
    // With the check off, an object without the required "n" is returned as it is; the same call
    // is refused below, once the check is on.
    EXPECT_EQ(Call("test.record", "[{}]"), "{}");
    gArgs.ForceSetArg("-rpcdoccheck", "1");
    EXPECT_EQ(Call("test.record", R"([{"n":1}])"), R"({"n":1})");
    EXPECT_THAT(Call("test.record", "[{}]"), HasSubstr(R"("n": "key missing, despite not being optional in doc")"));
    EXPECT_THAT(Call("test.record", R"([{"n":1,"m":1}])"), HasSubstr(R"("m": "key returned that was not in doc")"));
    // Elements of an array are named by their index from 0, so "1" is the number 2 in second
    // place.
    EXPECT_THAT(Call("test.record", R"([{"n":1,"list":["a",2]}])"),
                HasSubstr(R"("1": "returned type is number, but declared as string in doc")"));
}

TEST_F(RpcFramework, ACommandThatDeclinesLetsTheNextOneRun)
{
    // A handler that returns false declines the call. Its last argument tells whether another
    // command under the same name is still to be tried.
    const auto only_if_last{[](const JSONRPCRequest&, JsonValue&, bool last_handler) { return last_handler; }};
    const CRPCCommand declining{"", "test.echo", only_if_last, {}, 1};
    // The echo command is taken out and appended again later so that the declining one stands
    // first. Alone, it is the last handler, accepts and leaves the result null; with the echo
    // command behind it, it declines and [1] comes from there.
    g_rpc_table.RemoveCommand("test.echo", &m_echo);
    g_rpc_table.appendCommand("test.echo", &declining);
    EXPECT_EQ(Call("test.echo", "[1]"), "null");
    g_rpc_table.appendCommand("test.echo", &m_echo);
    EXPECT_EQ(Call("test.echo", "[1]"), "[1]");
    EXPECT_TRUE(g_rpc_table.RemoveCommand("test.echo", &declining));
    EXPECT_FALSE(g_rpc_table.RemoveCommand("test.echo", &declining));
}

TEST_F(RpcFramework, AnswersACallThatTheStopEndedAsStoppingAndAFailureAsAFailure)
{
    const CRPCCommand stopping{"",
                               "test.stopping",
                               [](const JSONRPCRequest&, JsonValue&, bool) -> bool { throw util::StopRequested{}; },
                               {},
                               2};
    const CRPCCommand failing{"",
                              "test.failing",
                              [](const JSONRPCRequest&, JsonValue&, bool) -> bool { throw std::runtime_error{"why"}; },
                              {},
                              3};
    // Both commands are locals whose addresses the table holds, hence the removals at the end of
    // the test.
    g_rpc_table.appendCommand("test.stopping", &stopping);
    g_rpc_table.appendCommand("test.failing", &failing);
    EXPECT_EQ(Call("test.stopping", "[]"), "-9 Shutting down");
    EXPECT_EQ(Call("test.failing", "[]"), "-1 why");
    EXPECT_TRUE(g_rpc_table.RemoveCommand("test.stopping", &stopping));
    EXPECT_TRUE(g_rpc_table.RemoveCommand("test.failing", &failing));
}

TEST_F(RpcFramework, RefusesEveryCommandButStopFromTheMomentTheNodeAsksToStop)
{
    // The node's stop may be held up, as the graphical program holds it while a box is open; the commands are
    // refused all the same, and "stop" is still answered. A request taken back, as start-up may take it back, lets
    // them through again.
    const CRPCCommand stop_command{"",
                                   "stop",
                                   [](const JSONRPCRequest&, JsonValue& result, bool) {
                                       result = JsonValue{"stopping"};
                                       return true;
                                   },
                                   {},
                                   4};
    g_rpc_table.appendCommand("stop", &stop_command);
    util::SignalInterrupt stop;
    SetRPCStopSignal(&stop);
    // A signal that is set but not triggered holds nothing back, which shows that the refusals
    // below come from the trigger.
    EXPECT_EQ(Call("test.echo", "[1]"), "[1]");
    ASSERT_TRUE(stop.Trigger());
    for (const auto& [method, params, answer] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"test.echo", "[1]", "-9 Shutting down"},
             {"test.record", "[{}]", "-9 Shutting down"},
             {"stop", "[]", R"("stopping")"},
         }) {
        EXPECT_EQ(Call(method, params), answer) << method;
    }
    ASSERT_TRUE(stop.Reset());
    EXPECT_EQ(Call("test.echo", "[1]"), "[1]");
    // The signal is a local passed by address, so the pointer is cleared before the test returns.
    SetRPCStopSignal(nullptr);
    EXPECT_TRUE(g_rpc_table.RemoveCommand("stop", &stop_command));
}

TEST_F(RpcFramework, AnswersEachRequestFormWithItsStatusAndShape)
{
    const std::string invalid{R"("error":{"code":-32600,"message":"Invalid Request object"})"};
    const std::string failed{R"("error":{"code":-20,"message":"failed"})"};
    // A request marked "jsonrpc":"2.0" gets either a result or an error, and its errors travel
    // with status 200; an older one gets both members, one of them null, and a status that follows
    // the error: 500 for a failure, 404 for an unknown method. A 2.0 request without an id is a
    // notification and is answered by 204 and no body, even within a batch, whereas an id of null
    // still gets a reply. The 1 in the last batch is no object, so it is answered in the older
    // form.
    const std::vector<std::tuple<std::string, int, std::string>> cases{
        {R"({"method":"test.echo"})", 200, R"({"result":[],"error":null})"},
        {R"({"method":"test.record","params":[{},true],"id":1})", 500, R"({"result":null,)" + failed + R"(,"id":1})"},
        {R"({"method":"test.record","params":[{},true],"id":null,"jsonrpc":"2.0"})", 200,
         R"({"jsonrpc":"2.0",)" + failed + R"(,"id":null})"},
        {R"({"method":"x"})", 404, R"({"result":null,"error":{"code":-32601,"message":"Method not found"}})"},
        {R"({"jsonrpc":"2.0"})", 400, R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Missing method"}})"},
        {R"({"method":"test.echo","jsonrpc":"2.0"})", 204, "null"},
        {R"([{"method":"test.echo","jsonrpc":"2.0"}])", 204, "null"},
        {"[]", 200, "[]"},
        {R"([{"method":"test.echo","jsonrpc":"2.0","id":7},1])", 200,
         R"([{"jsonrpc":"2.0","result":[],"id":7},{"result":null,)" + invalid + R"(,"id":null}])"},
    };
    for (const auto& [body, expected_status, reply] : cases) {
        // Request and status are new for each body, so nothing read from one case can carry over
        // to the next.
        JSONRPCRequest request;
        HTTPStatusCode status{};
        EXPECT_EQ(ExecuteHTTPRPC(Json(body), request, status).Write(), reply) << body;
        EXPECT_EQ(status, expected_status) << body;
    }
}

TEST_F(RpcFramework, LaysOutHelpInTwoColumns)
{
    // The hidden fourth argument of test.echo appears neither in this list nor in its detailed
    // help. The arguments in parentheses are those that may be left out.
    EXPECT_EQ(g_rpc_table.Help("", {}), R"x(== First ==
test.record {} ( fail )

== Second ==
test.echo ( a ["id",...] {"x":bool,...} ))x");
    EXPECT_EQ(g_rpc_table.Help("x", {}), "help: unknown command: x");
    // The line break and the three spaces in the description of "a" become a continuation aligned
    // with the text column, and the alias is not shown.
    EXPECT_EQ(g_rpc_table.Help("test.echo", {}), R"x(test.echo ( a ["id",...] {"x":bool,...} )

Returns its parameters.

Arguments:
1. a            (numeric, optional) First,
                continued
2. b            (json array, optional, default=none)
     [
       "id",    (string)
       ...
     ]
3. options      (json object, optional) Options object that can be used to pass named arguments, listed below.

Named Arguments:
x    (boolean, optional, default=true) Flag

Result:
xxx    (any)
)x");
    EXPECT_THAT(RecordMethod().ToString(), testing::EndsWith(R"x(
Result (always):
{               (json object)
  "n" : n,      (numeric) Count
  "list" : [    (json array, optional)
    "str",      (string)
    ...
  ]
}

Examples:
> quorvane-cli -named test.record record='it'\''s'
)x"));
}

TEST_F(RpcFramework, DescribesCommandsAsSchemas)
{
    const JsonValue methods{OpenRPCDocument(g_rpc_table, /*show_hidden=*/false)["methods"]};
    ASSERT_EQ(methods.size(), 2U);
    // The expected text is parsed and written again, which drops the layout of the literal but
    // keeps every member and value comparable as one string.
    EXPECT_EQ(methods[0]["params"].Write(), Json(R"x([
        {"name":"a","required":false,"schema":{"type":"number"},"x-quorvane-aliases":["alias"],
         "description":"First,\n   continued"},
        {"name":"b","required":false,"schema":{"type":"array",
         "items":{"type":"string","pattern":"^([0-9a-fA-F]{2})*$"},"x-quorvane-default-hint":"none"}},
        {"name":"options","required":false,"schema":{"type":"object",
         "properties":{"x":{"type":"boolean","default":true,"description":"Flag"}},"additionalProperties":false}}])x")
                                                .Write());
    EXPECT_EQ(methods[1]["result"]["schema"].Write(), Json(R"({"type":"object","properties":{
        "n":{"type":"number","description":"Count"},"list":{"type":"array","items":{"type":"string"}}},
        "additionalProperties":false,"required":["n"]})")
                                                          .Write());
    // Showing hidden arguments adds "secret" to the three parameters compared above.
    EXPECT_EQ(OpenRPCDocument(g_rpc_table, /*show_hidden=*/true)["methods"][0]["params"].size(), 4U);
}

TEST(RpcDeclaration, RefusesARepeatedNameAndAnUnfitDefault)
{
    // The first repeats a name nested in "options", the second repeats the alias of "a", and the
    // third gives a number a default of text.
    for (const RPCArg& extra :
         {RPCArg{"x", ArgType::NUM, RPCArg::OPTIONAL, ""}, RPCArg{"y|alias", ArgType::NUM, RPCArg::OPTIONAL, ""},
          RPCArg{"y", ArgType::NUM, RPCArg::Default{"text"}, ""}}) {
        RPCMethod method{EchoMethod()};
        method.args.push_back(extra);
        EXPECT_THROW(method.CheckDeclaration(), NonFatalCheckError) << extra.m_names;
    }
}

TEST(RpcBatchReplies, AreOrderedById)
{
    // An id is the place of its reply in the result, so a batch of one allows the id 0 alone; -1
    // and 1 both fall outside it.
    EXPECT_EQ(OrderBatchReplies(Json(R"([{"id":1},{"id":0}])")).front().Write(), R"({"id":0})");
    EXPECT_THROW(OrderBatchReplies(Json(R"([{"id":-1}])")), std::runtime_error);
    EXPECT_THROW(OrderBatchReplies(Json(R"([{"id":1}])")), std::runtime_error);
}

} // namespace
