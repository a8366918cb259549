/*
 * Turns console lines into node calls through RPCConsole::ParseCommandLine, without a window, and
 * checks the calls made, the text returned and the form kept for the history. RunLine executes a
 * line against a RecordingNode, whose mock logs a call before it picks an answer. Filtered parses
 * with execution off and no node, and hands back only the history text. The tests that count calls
 * build a new RecordingNode for each line, so the count starts from zero.
 */
#include "interfaces/handler.h"
#include "qt/node/rpcconsole.h"
#include "unit/qt/mock_node.h"
#include "json/json_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using testing::_;
using testing::Invoke;
using testing::NiceMock;

namespace {

// One call as the mock saw it. The parameters are kept as JSON text, so a comparison tells the
// number 0, written [0], from the string "0", written ["0"].
struct Call {
    std::string method;
    std::string params;
    std::string endpoint;
};

/// A node that records each call and answers from a small chain: a block hash for `getblockhash`, a block with two
/// transactions for `getblock`, and an echo of the parameters for anything else.
class RecordingNode
{
public:
    RecordingNode()
    {
        // The callback captures this, so it stays tied to the calls vector of the object it was
        // set up in.
        ON_CALL(node, executeRpc(_, _, _))
            .WillByDefault(Invoke([this](const std::string& method, const JsonValue& params, const std::string& uri) {
                // Logged before the answer is chosen. An inner command runs before the one around
                // it, so in a nested line calls[0] is the inner call and calls[1] the outer.
                calls.push_back({method, params.Write(), uri});
                if (method == "getblockhash") return JsonValue{"00ab"};
                if (method == "getblock") {
                    JsonValue block{JsonValue::Object};
                    // The first parameter comes back as the hash, so the outer answer shows what
                    // the inner call passed on.
                    block.AppendMember("hash", params[0]);
                    JsonValue txs{JsonValue::Array};
                    txs.Append("tx-one");
                    txs.Append("tx-two");
                    block.AppendMember("tx", txs);
                    return block;
                }
                if (method == "nothing") return JsonValue{};
                return JsonValue{params};
            }));
    }

    NiceMock<interfaces::MockNode> node;
    std::vector<Call> calls;
};

// Executes the line and asks for no filtered copy, hence the null argument. Returns whether the
// parser took the line as complete; its exceptions go through to the test.
bool RunLine(RecordingNode& rec, const std::string& line, std::string& result, const QString& wallet = {})
{
    return RPCConsole::ParseCommandLine(&rec.node, result, line, true, nullptr, wallet);
}

// Needs no node because execution is off. The parser's return value and the result are dropped, as
// the callers compare the filtered text alone.
std::string Filtered(const std::string& line)
{
    std::string result;
    std::string filtered;
    RPCConsole::ParseCommandLine(nullptr, result, line, false, &filtered);
    return filtered;
}

TEST(ConsoleParser, PlainNestedAndCommaFormsMakeTheSameCall)
{
    // Quotes do not turn the argument into a string here: the last form also reaches the node as
    // [0].
    for (const std::string line : {"getblockhash 0", "getblockhash(0)", "getblockhash,0", "getblockhash \"0\""}) {
        RecordingNode rec;
        std::string result;
        EXPECT_TRUE(RunLine(rec, line, result)) << line;
        // An ASSERT, because the lines below index calls[0].
        ASSERT_EQ(rec.calls.size(), 1u) << line;
        EXPECT_EQ(rec.calls[0].method, "getblockhash");
        EXPECT_EQ(rec.calls[0].params, "[0]") << line;
        EXPECT_EQ(rec.calls[0].endpoint, "");
        EXPECT_EQ(result, "00ab") << line;
    }
}

TEST(ConsoleParser, NestedCallsAndResultQueries)
{
    RecordingNode rec;
    std::string result;
    EXPECT_TRUE(RunLine(rec, "getblock(getblockhash(0),1)[tx][0]", result));
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].method, "getblock");
    EXPECT_EQ(rec.calls[1].params, R"(["00ab",1])");
    EXPECT_EQ(result, "tx-one");

    // A selected string comes back bare, an array as indented JSON, and an unknown key or an index
    // past the end as null. 007 is read as index 7, beyond the two transactions. For [x[hash] the
    // answer is that of hash, so what stands before the second bracket is dropped.
    const struct {
        std::string line;
        std::string result;
    } queries[]{
        {"getblock(getblockhash(0),1)[tx]", "[\n  \"tx-one\",\n  \"tx-two\"\n]"},
        {"getblock(getblockhash(0),1)[tx][007]", "null"},
        {"getblock(getblockhash(0),1)[missing]", "null"},
        {"getblock(getblockhash(0),1)[x[hash]", "00ab"},
        {"nothing()", "null"},
    };
    for (const auto& q : queries) {
        RecordingNode other;
        std::string text;
        EXPECT_TRUE(RunLine(other, q.line, text)) << q.line;
        EXPECT_EQ(text, q.result) << q.line;
    }
    // These raise an error where the queries above give null: an index into a plain string, and
    // array indexes that are not made of digits alone.
    for (const std::string line :
         {"getblockhash(0)[0]", "getblock(getblockhash(0),1)[tx][one]", "getblock(getblockhash(0),1)[tx][-1]"}) {
        RecordingNode other;
        std::string text;
        EXPECT_THROW(
            {
                try {
                    RunLine(other, line, text);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Invalid result query");
                    // EXPECT_THROW checks only the type, so the inner catch compares the message
                    // and passes the exception on.
                    throw;
                }
            },
            std::runtime_error)
            << line;
    }
}

TEST(ConsoleParser, SyntaxErrorsStopBeforeOrAfterWhatRan)
{
    // The first two lines fail before the node is asked anything. In the other two the first
    // echo() has already run when the error is found, so a syntax error does not take back earlier
    // calls.
    const struct {
        std::string line;
        size_t calls_made;
    } cases[]{{"abc,,def", 0}, {"getblockhash(0,)", 0}, {"echo() echo()", 1}, {"echo() abc", 1}};
    for (const auto& c : cases) {
        RecordingNode rec;
        std::string result{"unchanged"};
        try {
            RunLine(rec, c.line, result);
            ADD_FAILURE() << c.line << " parsed";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid Syntax") << c.line;
        }
        EXPECT_EQ(rec.calls.size(), c.calls_made) << c.line;
    }
}

TEST(ConsoleParser, WhatTheLineEndReturns)
{
    // The field complete is the parser's return value. The result keeps its old text when the line
    // ends without a final answer, even for getblockhash(0)[tx, whose call was made. With two
    // commands on a line that both run, the answer of the last one is returned.
    const struct {
        std::string line;
        bool complete;
        size_t calls_made;
        std::string result;
    } cases[]{
        {"getblockhash 0 )", true, 1, "00ab"},
        {"echo() getblockhash 0", true, 2, "00ab"},
        {"echo 'open", false, 0, "before"},
        {"echo \"open", false, 0, "before"},
        {"getblockhash(0)[tx", false, 1, "before"},
        {"echo a\\", true, 0, "before"},
        {"()()", false, 0, "before"},
    };
    for (const auto& c : cases) {
        RecordingNode rec;
        std::string result{"before"};
        EXPECT_EQ(RunLine(rec, c.line, result), c.complete) << c.line;
        EXPECT_EQ(rec.calls.size(), c.calls_made) << c.line;
        EXPECT_EQ(result, c.result) << c.line;
    }
}

TEST(ConsoleParser, QuotesAndBackslashesGroupCharacters)
{
    // Single quotes keep a backslash as it is. In double quotes it escapes a quote or another
    // backslash but not n, so \n stays two characters, and outside quotes it makes the following
    // space part of the argument. The expected values are JSON text, where one backslash is
    // written as two.
    const struct {
        std::string line;
        std::string params;
    } cases[]{
        {R"(echo 'a b\c')", R"(["a b\\c"])"},
        {R"(echo "say \"hi\" \\ \n")", R"(["say \"hi\" \\ \\n"])"},
        {R"(echo a\ b)", R"(["a b"])"},
        {"echo(a, b\tc)", R"(["a","b","c"])"},
    };
    for (const auto& c : cases) {
        RecordingNode rec;
        std::string result;
        EXPECT_TRUE(RunLine(rec, c.line, result)) << c.line;
        ASSERT_EQ(rec.calls.size(), 1u) << c.line;
        EXPECT_EQ(rec.calls[0].params, c.params) << c.line;
    }
}

TEST(ConsoleParser, WalletNameIsPercentEncodedIntoTheEndpoint)
{
    RecordingNode rec;
    std::string result;
    RunLine(rec, "getbalance", result, QStringLiteral("my wallet"));
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].endpoint, "/wallet/my%20wallet");
}

TEST(ConsoleParser, HistoryHidesTheArgumentsOfCommandsThatTakeSecrets)
{
    // The whole argument span becomes a single (…), so a hidden command nested in another leaves
    // no trace of its own. Names match in any case but keep the spelling typed. A command name
    // that is merely an argument of help stays readable.
    const struct {
        std::string line;
        std::string filtered;
    } cases[]{
        {"walletpassphrase P 60", "walletpassphrase(…)"},
        {"walletpassphrase(P, 60)", "walletpassphrase(…)"},
        {"help(walletpassphrase(P))", "help(walletpassphrase(…))"},
        {"walletpassphrasechange(help(walletpassphrasechange(P)))", "walletpassphrasechange(…)"},
        {"WalletPassphrase P", "WalletPassphrase(…)"},
        {"help walletpassphrase", "help walletpassphrase"},
        {"help encryptwallet", "help encryptwallet"},
        {"signmessagewithprivkey P,Q", "signmessagewithprivkey(…)"},
        {"walletpassphrase", "walletpassphrase(…)"},
        {"getblockcount", "getblockcount"},
        {"help(walletpassphrase(P), encryptwallet(Q))", "help(walletpassphrase(…), encryptwallet(…))"},
        // Spans that the parentheses or an escaped line end leave open are hidden to the end of the line.
        {"walletpassphrase pa(ss 60", "walletpassphrase(…)"},
        {"walletpassphrase secret 60\\", "walletpassphrase(…)"},
        // Commands that take private keys are hidden too.
        {"importdescriptors '[{\"desc\":\"K\"}]'", "importdescriptors(…)"},
        {"addhdkey K", "addhdkey(…)"},
        {"descriptorprocesspsbt P '[\"K\"]'", "descriptorprocesspsbt(…)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Filtered(c.line), c.filtered) << c.line;
    }
}

TEST(ConsoleParser, FilteringDoesNotExecute)
{
    RecordingNode rec;
    // A working node is handed in, so that a stray call would be noticed.
    EXPECT_CALL(rec.node, executeRpc(_, _, _)).Times(0);
    std::string result{"kept"};
    std::string filtered;
    // Executing [tx][x] would raise an error, since x is no array index. With execution off there
    // is no result to query, so the line still parses.
    EXPECT_TRUE(RPCConsole::ParseCommandLine(&rec.node, result, "getblock(getblockhash(0))[tx][x]", false, &filtered));
    EXPECT_EQ(filtered, "getblock(getblockhash(0))[tx][x]");
}

} // namespace
