/*
 * Follows payment URIs through PaymentServer: saved from a command line, forwarded to a listening
 * instance, kept until uiReady and then reported as payment or message signals. Both ends run in
 * one process, so the event loop must turn before the server handles what was forwarded. Each test
 * gets its own data and runtime directories, and signal spies record what comes out.
 */
#include "common/args.h"
#include "common/chain_selection.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/app/paymentserver.h"
#include "unit/qt/qt_application.h"
#include "unit/support/temp_directory.h"
#include "util/chain_type.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Arguments, chain and environment are process-wide, so SetUp sets them anew for each test, before
// a PaymentServer exists.
class PaymentServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::MAIN);
        gArgs.ForceSetArg("-datadir", PathToUtf8String(m_data_dir.Path()));
        const fs::path runtime{m_runtime_dir / "runtime"};
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", PathToUtf8String(runtime).c_str(), 1);
    }
    // Drops the cached paths, so that the next test does not look in this one's data directory.
    void TearDown() override { gArgs.ClearPathCache(); }

    static QString Uri(const char* parameters)
    {
        return "quorvane:" + QString::fromStdString(EncodeDestination(WitnessV0KeyHash{uint160{}})) + parameters;
    }

    /// Hands `arguments` to the payment server as a second instance's command line would.
    static void SaveCommandLine(const std::vector<std::string>& arguments)
    {
        // The server takes writable char pointers, so they point into copies, which must outlive
        // the call and not be resized meanwhile.
        std::vector<std::string> copies{arguments};
        std::vector<char*> argv{const_cast<char*>("quorvane-qt")};
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        PaymentServer::saveCommandLineURIs(static_cast<int>(argv.size()), argv.data());
    }

    TempDirectory m_data_dir;
    TempDirectory m_runtime_dir;
};

TEST_F(PaymentServerTest, ASecondInstanceHandsItsUrisToTheFirst)
{
    PaymentServer server{nullptr, /*start_local_server=*/true};
    QSignalSpy payments{&server, &PaymentServer::receivedPaymentRequest};
    QSignalSpy messages{&server, &PaymentServer::message};

    const QString good{Uri("?amount=1.5")};
    const QString unknown_required{"QUORVANE:" + Uri("?req-pay=1").mid(9)};
    // The option and report.txt yield neither a payment nor a message, and the good URI, though
    // given twice, is reported once.
    SaveCommandLine({"-min", good.toStdString(), "report.txt", unknown_required.toStdString(), good.toStdString()});
    ASSERT_TRUE(PaymentServer::forwardSavedURIs());

    // Until the window is ready, what arrives is only kept.
    QTest::qWait(200);
    // The wait above ran the event loop; without it the count would be zero even if the server
    // held nothing back.
    EXPECT_EQ(payments.count(), 0);
    server.uiReady();

    ASSERT_EQ(payments.count(), 1);
    EXPECT_EQ(payments.at(0).at(0).value<SendCoinsRecipient>().amount, 150000000);
    // The URI with an unknown required parameter is refused.
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString().toStdString(), "URI handling");
    EXPECT_TRUE(messages.at(0).at(1).toString().startsWith("URI cannot be parsed"));
}

TEST_F(PaymentServerTest, WithoutARunningInstanceNothingIsForwarded)
{
    SaveCommandLine({Uri("").toStdString()});
    // Asked before this test creates a server, so nothing listens for the connection.
    EXPECT_FALSE(PaymentServer::forwardSavedURIs());
    PaymentServer server{nullptr, /*start_local_server=*/false};
    server.uiReady();
}

TEST_F(PaymentServerTest, AStaleSocketFileIsReplacedAndTheSocketIsTheUsersOwn)
{
    const QString path{LocalServerPath()};
    {
        QFile stale{path};
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    PaymentServer server{nullptr, /*start_local_server=*/true};
    struct stat status {
    };
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // The mask covers the bits of group and others: mode 0700 gives 0, while 0755 would leave 055.
    EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST_F(PaymentServerTest, ReportsWhatItCannotPay)
{
    PaymentServer server{nullptr, /*start_local_server=*/false};
    // Comes first, since earlier URIs are only kept. The spies follow it and so count just what
    // the four calls below cause.
    server.uiReady();
    QSignalSpy payments{&server, &PaymentServer::receivedPaymentRequest};
    QSignalSpy messages{&server, &PaymentServer::message};

    server.handleURIOrFile("quorvane://" + Uri("").mid(9));
    server.handleURIOrFile("quorvane:notanaddress?r=https://example.org/");
    server.handleURIOrFile("quorvane:x?amount=1,5");
    server.handleURIOrFile("no such file and no URI");

    EXPECT_EQ(payments.count(), 0);
    ASSERT_EQ(messages.count(), 4);
    EXPECT_EQ(messages.at(0).at(2).toUInt(), 0x10000402u);
    EXPECT_TRUE(messages.at(1).at(1).toString().startsWith("Cannot process payment request"));
    EXPECT_EQ(messages.at(1).at(2).toUInt(), 1u);
    EXPECT_EQ(messages.at(2).at(2).toUInt(), 0x10000402u);
    EXPECT_TRUE(messages.at(3).at(1).toString().startsWith("URI cannot be parsed"));
}

} // namespace
