/*
 * Runs a real HTTP server on a loopback port and talks to it through scripted clients. The socket
 * thread parses requests and passes them to one worker, which runs the "/echo/" handler registered
 * by Start; replies travel back over the client's connection. Two latches let a test hold the
 * worker inside the handler, and m_served counts the requests that got past that point. The tests
 * cover reply order, closing, overload, shutdown, slow readers and timeouts.
 */
#include "http/dispatch.h"
#include "http/server.h"
#include "netbase/connect.h"
#include "netbase/resolve.h"
#include "unit/support/loopback.h"
#include "util/text.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// One such reply stays below the 32 MiB of unsent data allowed to a client; two exceed it.
constexpr size_t LARGE_REPLY_SIZE{20'000'000};

std::string Get(const std::string& target, const std::string& headers = "")
{
    // `headers` must bring its own line ends, since only the blank line is added here.
    return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

std::string Repeated(const std::string& request, int count)
{
    std::string requests;
    for (int i = 0; i < count; ++i) {
        requests += request;
    }
    return requests;
}

std::string ReadHead(const ScriptedPeer& client)
{
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
        // Byte by byte, so that nothing of the body or the next reply is taken.
        head += client.Read(1);
    }
    return head;
}

/// The status code, a space and the body.
std::string ReadReply(const ScriptedPeer& client)
{
    constexpr std::string_view LENGTH{"Content-Length: "};
    const std::string head{ReadHead(client)};
    // In "HTTP/1.1 200 OK" the four characters from position 9 are "200 ". The reply must have a
    // Content-Length and a body of that size, so this can't read the answer to a HEAD request.
    return head.substr(9, 4) + client.Read(std::stoul(head.substr(head.find(LENGTH) + LENGTH.size())));
}

/// A server with one worker and room for one waiting request. "/echo/x" answers "x".
class HttpServer : public testing::Test
{
protected:
    void Start(const char* allowed = "127.0.0.1", std::chrono::seconds idle_timeout = 0s, size_t max_connections = 8)
    {
        RegisterHTTPHandler("/echo/", false, [this](HTTPRequest* request, const std::string& suffix) {
            if (suffix == "throw") throw std::runtime_error{"boom"};
            if (suffix == "block") {
                // Tells the test that the worker is now occupied. The latch starts at 1, so a test
                // may ask for "block" once.
                m_blocked.count_down();
                m_release.wait();
            }
            // Counted before the reply is sent, so a client that has the reply can rely on the
            // count.
            ++m_served;
            request->SendReply(HTTP_OK, suffix == "large" ? std::string(LARGE_REPLY_SIZE, 'x') : suffix);
        });
        // With one request running and one waiting, the next is refused.
        SetHTTPWorkQueueDepth(1);
        ASSERT_TRUE(StartHTTPWorkers(1));
        m_server.emplace(HTTPServer::Options{{LookupSubNet(allowed)}, idle_timeout, max_connections},
                         MaybeDispatchRequestToWorker);
        ASSERT_TRUE(m_server->BindAndStartListening(m_address).has_value());
        m_server->StartSocketsThreads();
    }

    void TearDown() override
    {
        // The workers stop first, while the server whose requests they answer still exists. The
        // handler uses the fixture, so it is unregistered before the fixture goes away.
        StopHTTPWorkers();
        m_server.reset();
        UnregisterHTTPHandler("/echo/", false);
    }

    ScriptedPeer Send(const std::string& bytes) const
    {
        ScriptedPeer client{ConnectDirectly(m_address, /*manual_connection=*/false, TEST_PATIENCE)};
        client.Write(bytes);
        return client;
    }

    // Held until the server listens on it.
    const HeldPort m_held_port;
    // Initialised from m_held_port, which must stay declared before it.
    const CService m_address{m_held_port.Address()};
    std::optional<HTTPServer> m_server;
    std::latch m_blocked{1};
    std::latch m_release{1};
    std::atomic<int> m_served{0};
};

TEST_F(HttpServer, KeepsPipelinedRepliesInOrderAndInStep)
{
    Start();
    const auto client{Send(Get("/echo/a") + "HEAD /echo/bb HTTP/1.1\r\n\r\n" + Get("/none") +
                           "PATCH /echo/ HTTP/1.1\r\n\r\n" + Get("/echo/c", "Connection: Close\r\n") + Get("/echo/d"))};
    EXPECT_EQ(ReadReply(client), "200 a");
    // Only the head is read: a body sent by mistake would put every later reply out of step.
    EXPECT_THAT(ReadHead(client), HasSubstr("Content-Length: 2\r\n"));
    EXPECT_EQ(ReadReply(client), "404 ");
    EXPECT_EQ(ReadReply(client), "405 ");
    // The stream ends with "c", so the request for "/echo/d" after the closing one got no answer.
    EXPECT_THAT(client.ReadToEnd(), EndsWith("Connection: close\r\n\r\nc"));
}

TEST_F(HttpServer, NeverWaitsOutThePollBetweenRequests)
{
    // At one poll timeout apiece these would take 25 seconds.
    constexpr int COUNT{500};
    Start();
    const auto start{SteadyClock::now()};
    const auto client{Send(Repeated(Get("/echo/a"), COUNT))};
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(ReadReply(client), "200 a");
    }
    // The limit lies well below those 25 seconds, yet leaves room for a slow machine.
    EXPECT_LT(SteadyClock::now() - start, 15s);
}

TEST_F(HttpServer, ClosesAnOldClientUnlessItAsksToStay)
{
    Start();
    const auto client{Send("GET /echo/a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /echo/b HTTP/1.0\r\n\r\n")};
    const std::string type{"Content-Type: text/html; charset=ISO-8859-1\r\n\r\n"};
    // The reply that keeps the connection needs a length to mark its end. The second has none,
    // because closing the connection ends it.
    EXPECT_EQ(client.ReadToEnd(), "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n" + type +
                                      "aHTTP/1.0 200 OK\r\n" + type + "b");
}

TEST_F(HttpServer, AnswersAFailureAndCloses)
{
    Start();
    EXPECT_THAT(Send("nonsense\r\n").ReadToEnd(), StartsWith("HTTP/1.1 400 Bad Request\r\nCache-Control: no-store"));
    // One byte over the limit, refused on the header alone; no body is ever sent. ReadToEnd
    // returns once the server has closed.
    EXPECT_THAT(Send(Get("/", "Content-Length: 33554433\r\n")).ReadToEnd(), StartsWith("HTTP/1.1 413 "));
    EXPECT_THAT(Send(Get("/echo/throw")).ReadToEnd(), testing::AllOf(StartsWith("HTTP/1.1 500 "), EndsWith("boom")));
}

TEST_F(HttpServer, RefusesWhatOverflowsTheQueueAndFinishesTheRestAtShutdown)
{
    Start();
    const auto running{Send(Get("/echo/block"))};
    // Without this wait the blocking request might still occupy the queue's only place when the
    // large one arrives.
    m_blocked.wait();
    const auto queued{Send(Get("/echo/large"))};
    const auto refused{Send(Get("/echo/a"))};
    EXPECT_EQ(ReadReply(refused), "503 Work queue depth exceeded");

    m_server->SetDispatcher(RejectRequest);
    // The same connection is used again, which shows that a refusal doesn't close it.
    refused.Write(Get("/echo/a"));
    EXPECT_EQ(ReadReply(refused), "503 ");

    m_release.count_down();
    // Returns after the waiting request has been handled too, so both replies exist before the
    // server drains.
    StopHTTPWorkers();
    // Runs on another thread because Drain waits until the replies are sent, and the large one
    // can't leave until this thread reads it.
    const auto stopped{std::async(std::launch::async, [this] {
        m_server->Drain();
        m_server->Stop();
    })};
    EXPECT_EQ(ReadReply(running), "200 block");
    EXPECT_EQ(ReadReply(queued).size(), 4 + LARGE_REPLY_SIZE);
    EXPECT_EQ(queued.ReadToEnd(), "");
}

TEST_F(HttpServer, AClientThatNeverReadsStallsNobodyElse)
{
    Start();
    const auto deaf{Send(Get("/echo/large", "Connection: close\r\n"))};
    // Having the head proves that the large reply is under way before the client falls silent.
    ReadHead(deaf);
    EXPECT_EQ(ReadReply(Send(Get("/echo/a"))), "200 a");
    // The head was read above, so what remains is exactly the body.
    EXPECT_EQ(deaf.ReadToEnd().size(), LARGE_REPLY_SIZE);
}

TEST_F(HttpServer, ServesNoFurtherRequestOfAClientThatLeavesTooMuchUnread)
{
    // Together more than the socket buffers hold and the 32 MiB of unsent replies that the server allows a client.
    constexpr int COUNT{6};
    Start();
    const auto client{Send(Repeated(Get("/echo/large"), COUNT))};
    const auto deadline{SteadyClock::now() + TEST_PATIENCE};
    // Two replies must be reached before the pause means anything: the server then holds about as
    // much as it allows.
    while (m_served < 2 && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // Many passes of the socket loop, in which it must hand out nothing more.
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(m_served, COUNT);

    // Reading makes room again, so the held requests are served after all, none of them lost.
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(ReadReply(client).size(), 4 + LARGE_REPLY_SIZE);
    }
    EXPECT_EQ(m_served, COUNT);
}

TEST_F(HttpServer, AdmitsAWaitingClientWhenAnIdleOneTimesOut)
{
    Start("127.0.0.1", 1s, /*max_connections=*/1);
    // Taken before the idle client connects, so a full second must pass before its place becomes
    // free.
    const auto start{SteadyClock::now()};
    // An unfinished request doesn't protect a client from the timeout.
    const auto idle{Send("GET")};
    EXPECT_EQ(ReadReply(Send(Get("/echo/a"))), "200 a");
    EXPECT_GE(SteadyClock::now() - start, 1s);
    EXPECT_EQ(idle.ReadToEnd(), "");
}

TEST_F(HttpServer, NeverTimesOutAClientWhoseRequestIsBeingServed)
{
    Start("127.0.0.1", 1s);
    const auto client{Send(Get("/echo/block"))};
    m_blocked.wait();
    // Well over twice the idle timeout, spent entirely inside the handler.
    std::this_thread::sleep_for(2500ms);
    m_release.count_down();
    EXPECT_EQ(ReadReply(client), "200 block");
}

TEST_F(HttpServer, ClosesClientsFromOtherNetworksUnanswered)
{
    Start("192.0.2.0/24");
    EXPECT_EQ(Send("").ReadToEnd(), "");
}

} // namespace
