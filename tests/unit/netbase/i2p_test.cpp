/*
 * Plays the I2P bridge against i2p::sam::Session over loopback sockets. Listen and Connect wait
 * for replies, so they run on a second thread while the test thread accepts connections, checks
 * request lines and writes answers. CreateSession records the session id that AnswerAccept and
 * AnswerConnect expect in later requests, so it has to come before them. The worker thread fills
 * conn and proxy_error, so a test takes the future's result before reading either.
 */
#include "netbase/i2p.h"
#include "netbase/resolve.h"
#include "unit/support/debug_log.h"
#include "unit/support/loopback.h"
#include "unit/support/temp_directory.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "util/thread_interrupt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using namespace std::string_literals;
using testing::HasSubstr;
using testing::Not;

namespace {

/// A destination with a certificate of four bytes. The fills are chosen to need both of I2P's own Base64 digits.
std::string Destination(char fill)
{
    // The two bytes at offset 385 are the certificate's length, a big-endian 4, so the total is
    // 385 + 2 + 4 = 391 bytes. The s suffix keeps the zero byte, at which a plain literal would
    // end.
    return std::string(385, fill) + "\0\4"s + std::string(4, fill);
}

std::string ToI2PBase64(const std::string& bytes)
{
    // Three bytes of 0xfb encode as +/v7 and leave here as -~v7, while a run of 0xff gives slashes
    // and so tildes.
    std::string text{Base64Encode(bytes)};
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '~');
    return text;
}

const std::string KEY{Destination('\xfb') + "secret"};
const std::string MY_ADDRESS{"k4xojk4tm3i2gzqdodos6svl5g42m44poeuwindghvuh37omkz5a.b32.i2p"};
const std::string PEER{ToI2PBase64(Destination('\xff'))};
const std::string PEER_ADDRESS{"55aazqprup6oxd5mau2ehjn4ipptj3g34ibsnpdcswshbz46eyda.b32.i2p"};

struct I2P : testing::Test {
    DebugLog log{QZLog::I2P};
    TempDirectory directory;
    const fs::path key_file{directory / "key"};
    LoopbackListener bridge;
    std::shared_ptr<CThreadInterrupt> interrupt{std::make_shared<CThreadInterrupt>()};
    std::optional<i2p::sam::Session> session{std::in_place, key_file, Proxy{bridge.Address()}, interrupt};
    i2p::Connection conn;
    bool proxy_error{false};
    std::string session_id;

    std::future<bool> StartListening()
    {
        return std::async(std::launch::async, [this] { return session->Listen(conn); });
    }

    std::future<bool> StartConnecting()
    {
        return std::async(std::launch::async,
                          [this] { return session->Connect(LookupNumeric(PEER_ADDRESS), conn, proxy_error); });
    }

    static void Answer(const ScriptedPeer& stream, const std::string& request, const std::string& reply)
    {
        EXPECT_EQ(stream.ReadLine(), request);
        stream.Write(reply + "\n");
    }

    ScriptedPeer Greet()
    {
        ScriptedPeer stream{bridge.Accept()};
        Answer(stream, "HELLO VERSION MIN=3.1 MAX=3.1", "HELLO REPLY RESULT=OK VERSION=3.1");
        return stream;
    }

    ScriptedPeer CreateSession(ScriptedPeer control, const std::string& destination, const std::string& key = KEY)
    {
        const std::string request{control.ReadLine()};
        EXPECT_THAT(request, testing::MatchesRegex("SESSION CREATE STYLE=STREAM ID=[0-9a-f]{10} .*"));
        EXPECT_THAT(request, HasSubstr(" DESTINATION=" + destination + " "));
        const std::string id{request.substr(request.find("ID=") + 3, 10)};
        // exchange stores the new id and yields the previous one, so a session that reuses the id
        // before it fails here.
        EXPECT_NE(std::exchange(session_id, id), id);
        control.Write("SESSION STATUS RESULT=OK DESTINATION=" + ToI2PBase64(key) + "\n");
        return control;
    }

    ScriptedPeer AnswerAccept(const std::string& result)
    {
        ScriptedPeer stream{Greet()};
        Answer(stream, "STREAM ACCEPT ID=" + session_id + " SILENT=false", "STREAM STATUS RESULT=" + result);
        return stream;
    }

    ScriptedPeer AnswerConnect(const std::string& result)
    {
        ScriptedPeer stream{Greet()};
        // VALUE occurs twice in the reply, and the next request must carry PEER, so the first
        // occurrence has to win.
        Answer(stream, "NAMING LOOKUP NAME=" + PEER_ADDRESS, "NAMING REPLY RESULT=OK VALUE=" + PEER + " VALUE=other");
        Answer(stream, "STREAM CONNECT ID=" + session_id + " DESTINATION=" + PEER + " SILENT=false",
               "STREAM STATUS RESULT=" + result);
        return stream;
    }
};

TEST_F(I2P, GeneratesOneKeyAcceptsAPeerAndRecoversEveryLostSession)
{
    auto listening{StartListening()};
    ScriptedPeer control{Greet()};
    Answer(control, "DEST GENERATE SIGNATURE_TYPE=7", "DEST REPLY PUB=x PRIV=" + ToI2PBase64(KEY));
    control = CreateSession(std::move(control), ToI2PBase64(KEY));
    ScriptedPeer stream{AnswerAccept("OK")};
    ASSERT_TRUE(listening.get());
    EXPECT_EQ(ReadBinaryFileContents(key_file).second, KEY);
    EXPECT_EQ(fs::status(key_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The first line names the caller and the rest is its data. Accept must stop reading at the
    // newline, or hello would be missing from the socket handed over in conn.
    stream.Write(PEER + "\nhello\n");
    ASSERT_TRUE(session->Accept(conn));
    EXPECT_EQ(conn.peer.ToStringAddrPort(), PEER_ADDRESS + ":0");
    EXPECT_EQ(ScriptedPeer{std::move(conn.sock)}.ReadLine(), "hello");

    // No DEST GENERATE is answered here, because the key now comes from the file. That keeps the
    // address at MY_ADDRESS across sessions.
    const auto listen_in_new_session = [&] {
        listening = StartListening();
        control = CreateSession(Greet(), ToI2PBase64(KEY));
        stream = AnswerAccept("OK");
        EXPECT_TRUE(listening.get());
        EXPECT_EQ(conn.me.ToStringAddr(), MY_ADDRESS);
    };
    control.Close();
    listen_in_new_session();

    stream.Write("STREAM STATUS RESULT=I2P_ERROR MESSAGE=\"shutting down\"\n");
    EXPECT_FALSE(session->Accept(conn));
    listen_in_new_session();

    listening = StartListening();
    // The expected request carries the current session_id with no SESSION CREATE before it, so the
    // session is still in use until this refusal.
    AnswerAccept("INVALID_ID");
    EXPECT_FALSE(listening.get());
    listen_in_new_session();

    interrupt->Interrupt();
    EXPECT_FALSE(session->Accept(conn));
    EXPECT_THAT(log.Text(), Not(HasSubstr(ToI2PBase64(KEY))));
}

TEST_F(I2P, ConnectsAndTellsAnUnreachablePeerFromAFaultOfTheBridge)
{
    session.emplace(Proxy{bridge.Address()}, interrupt);
    // Port 1 is turned down before the bridge is contacted, so the bridge is not blamed.
    EXPECT_FALSE(session->Connect(LookupNumeric(PEER_ADDRESS, 1), conn, proxy_error));
    EXPECT_FALSE(proxy_error || bridge.HasPendingConnection());

    auto connecting{StartConnecting()};
    const ScriptedPeer control{CreateSession(Greet(), "TRANSIENT")};
    AnswerConnect("OK").Write("hello\n");
    ASSERT_TRUE(connecting.get());
    EXPECT_EQ(conn.me.ToStringAddr(), MY_ADDRESS);
    EXPECT_EQ(ScriptedPeer{std::move(conn.sock)}.ReadLine(), "hello");

    // The rounds share one session: each expects the same session_id with no SESSION CREATE
    // between, so the first three failures must not end it.
    for (const auto& [result, blames_bridge] :
         {std::pair{"CANT_REACH_PEER", false}, {"TIMEOUT", false}, {"I2P_ERROR", true}, {"INVALID_ID", true}}) {
        connecting = StartConnecting();
        AnswerConnect(result);
        EXPECT_FALSE(connecting.get());
        EXPECT_EQ(proxy_error, blames_bridge) << result;
    }
    EXPECT_EQ(control.ReadToEnd(), "");
    EXPECT_TRUE(fs::is_empty(directory.Path()));
}

TEST_F(I2P, NeverReplacesAKeyFileThatItCannotRead)
{
    // The link's target does not exist, so a check that follows links finds no file although
    // something is there. Listen has to fail instead of asking the bridge for a new key.
    fs::create_symlink(directory / "unmounted", key_file);
    auto listening{StartListening()};
    EXPECT_EQ(Greet().ReadToEnd(), "");
    EXPECT_FALSE(listening.get());
    EXPECT_TRUE(fs::is_symlink(key_file));
}

TEST_F(I2P, RefusesMalformedKeysAndEndlessLinesWithoutLoggingTheKey)
{
    auto listening{StartListening()};
    Answer(Greet(), "DEST GENERATE SIGNATURE_TYPE=7", "DEST REPLY PRIV=topsecret!");
    EXPECT_FALSE(listening.get());
    EXPECT_THAT(log.Text(), HasSubstr("Cannot decode Base64"));
    EXPECT_THAT(log.Text(), Not(HasSubstr("topsecret")));
    EXPECT_FALSE(fs::exists(key_file));

    session.emplace(Proxy{bridge.Address()}, interrupt);
    // The length field ends at byte 387, so 386 bytes cut it in half. With 390 bytes it can be
    // read, and its 4 then demands 387 + 4 = 391.
    for (const auto& [size, message] : {std::pair{386, "too short (386 < 387)"}, {390, "should be 391 bytes"}}) {
        listening = StartListening();
        CreateSession(Greet(), "TRANSIENT", KEY.substr(0, size));
        EXPECT_FALSE(listening.get());
        EXPECT_THAT(log.Text(), HasSubstr(message));
    }

    listening = StartListening();
    // Holding this peer leaves the connection open, so it is the limit and not a close that ends
    // the read.
    const ScriptedPeer endless{bridge.Accept()};
    endless.Write(std::string(i2p::sam::SAM_MAX_LINE, 'x'));
    EXPECT_FALSE(listening.get());
    EXPECT_THAT(log.Text(), HasSubstr("too many bytes without a terminator (65536)"));
}

} // namespace
