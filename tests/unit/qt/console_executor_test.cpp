/*
 * Checks how RPCExecutor turns a console line into a reply signal carrying a category and a text.
 * Most tests go through Reply, which runs the executor on the calling thread against a mocked
 * node; the last one moves it to a worker thread and waits for the signal to come back.
 */
#include "interfaces/handler.h"
#include "qt/node/rpcexecutor.h"
#include "rpc/errors.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"
#include "unit/support/patience.h"
#include "json/json_value.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

using testing::_;
using testing::Invoke;
using testing::NiceMock;

namespace {

class ConsoleExecutorTest : public testing::Test
{
protected:
    void SetUp() override { GuiTestApplication(); }

    /// The one reply to `command`, run on this thread.
    std::pair<int, QString> Reply(const QString& command, const QString& wallet = {})
    {
        // The spy has to exist before the request, or it would miss the signal; on one thread the
        // reply is recorded without an event loop.
        RPCExecutor executor{m_node};
        QSignalSpy spy{&executor, &RPCExecutor::reply};
        executor.request(command, wallet);
        EXPECT_EQ(spy.count(), 1);
        // EXPECT_EQ does not stop the function, so this keeps at(0) off an empty list.
        if (spy.count() != 1) return {};
        return {spy.at(0).at(0).toInt(), spy.at(0).at(1).toString()};
    }

    NiceMock<interfaces::MockNode> m_node;
};

TEST_F(ConsoleExecutorTest, HelpConsoleNeedsNoNode)
{
    EXPECT_CALL(m_node, executeRpc(_, _, _)).Times(0);
    const auto [category, text]{Reply(QStringLiteral("help-console"))};
    EXPECT_EQ(category, CategoryReply);
    EXPECT_TRUE(text.startsWith(QStringLiteral("\nThis console accepts RPC commands using the standard syntax.\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("   example:    getblock(getblockhash(0),1)[tx][0]\n\n")));
    // The line count guards the middle of the text, which the two checks above leave open.
    EXPECT_EQ(text.count(QLatin1Char('\n')), 20);
}

TEST_F(ConsoleExecutorTest, EveryOutcomeIsOneReply)
{
    ON_CALL(m_node, executeRpc(_, _, _))
        .WillByDefault(Invoke([](const std::string& method, const JsonValue&, const std::string&) -> JsonValue {
            // The built-in help is matched by exact case, so this spelling reaches the node.
            if (method == "Help-Console") throw JSONRPCErrorObject(-32601, "Method not found");
            if (method == "odd") {
                // With a non-numeric code and no message, the error is shown as its raw JSON.
                JsonValue error{JsonValue::Object};
                error.AppendMember("code", "x");
                throw error;
            }
            if (method == "tip") return "00ab<&>";
            JsonValue result{JsonValue::Object};
            result.AppendMember("blocks", 7);
            return result;
        }));
    // A string result appears without quotes or escaping, an object is indented by two spaces, and
    // `tip()[0]` fails because it indexes into a string.
    const struct {
        QString command;
        int category;
        QString text;
    } cases[]{
        {QStringLiteral("Help-Console"), CategoryError, QStringLiteral("Method not found (code -32601)")},
        {QStringLiteral("odd"), CategoryError, QStringLiteral(R"({"code":"x"})")},
        {QStringLiteral("tip"), CategoryReply, QStringLiteral("00ab<&>")},
        {QStringLiteral("info"), CategoryReply, QStringLiteral("{\n  \"blocks\": 7\n}")},
        {QStringLiteral("echo 'open"), CategoryError, QStringLiteral("Parse error: unbalanced ' or \"")},
        {QStringLiteral("a,,b"), CategoryError, QStringLiteral("Error: Invalid Syntax")},
        {QStringLiteral("tip()[0]"), CategoryError, QStringLiteral("Error: Invalid result query")},
    };
    for (const auto& c : cases) {
        const auto [category, text]{Reply(c.command)};
        EXPECT_EQ(category, c.category) << c.command.toStdString();
        EXPECT_EQ(text, c.text) << c.command.toStdString();
    }
}

TEST_F(ConsoleExecutorTest, RunsOnItsOwnThread)
{
    std::thread::id call_thread;
    ON_CALL(m_node, executeRpc(_, _, _))
        .WillByDefault(Invoke([&](const std::string&, const JsonValue&, const std::string& uri) -> JsonValue {
            call_thread = std::this_thread::get_id();
            return uri;
        }));
    QThread thread;
    auto* executor{new RPCExecutor{m_node}};
    executor->moveToThread(&thread);
    // The executor has no parent, so its deletion hangs on the thread finishing.
    QObject::connect(&thread, &QThread::finished, executor, &QObject::deleteLater);
    // The reply is heard on this thread, as the console hears it.
    QObject console;
    QStringList replies;
    // `console` as context object makes the lambda run on this thread, so `replies` is touched by
    // one thread only.
    QObject::connect(executor, &RPCExecutor::reply, &console, [&](int, const QString& text) { replies << text; });
    thread.start();
    // Calling request directly would run it here; invokeMethod queues it to the thread the
    // executor lives in.
    QMetaObject::invokeMethod(executor,
                              [executor] { executor->request(QStringLiteral("getbalance"), QStringLiteral("a b")); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.isEmpty(); }, TEST_PATIENCE_MS));
    thread.quit();
    // Once the worker has ended, `call_thread` can be read without a race.
    thread.wait();
    EXPECT_NE(call_thread, std::this_thread::get_id());
    // The mock returns the URI it was given, so the reply reveals the percent-encoded wallet name.
    EXPECT_EQ(replies, QStringList{QStringLiteral("/wallet/a%20b")});
}

} // namespace
