/*
 * Plays the Tor daemon against the controller: the test accepts the control connection, compares
 * each command line that arrives and writes the reply. The controller works in the background, so
 * a test starts it, answers in protocol order and stops it before reading the recorded events. The
 * tests after the fixture need no controller: they feed raw bytes to a single control connection,
 * or text to the parser of reply values.
 */
#include "crypto/hmac.h"
#include "netbase/proxy.h"
#include "netbase/reachable.h"
#include "netbase/tor_control.h"
#include "support/bytes.h"
#include "unit/support/debug_log.h"
#include "unit/support/loopback.h"
#include "unit/support/temp_directory.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

namespace {

const std::string SERVICE_ID{"aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead"};
const std::string SERVICE{SERVICE_ID + ".onion:9733"};
const std::string KEY{"ED25519-V3:c2VjcmV0IGtleQ=="};
const std::string PORTS{" Port=9733,127.0.0.1:9734"};

std::string HmacHex(std::string_view key, const std::string& message)
{
    std::array<unsigned char, CHMAC_SHA256::OUTPUT_SIZE> mac;
    CHMAC_SHA256{UCharPointer(key.data()), key.size()}
        .Write(UCharPointer(message.data()), message.size())
        .Finalize(mac.data());
    return HexStr(mac);
}

struct Tor : testing::Test {
    DebugLog log{QZLog::TOR};
    TempDirectory directory;
    // Optional, so that a test can close the port and open it again. It is built in place because
    // the options below read its address, which also fixes the order of these members.
    std::optional<LoopbackListener> listener{std::in_place};
    TorControlOptions options{
        .control_center = listener->Address().ToStringAddrPort(),
        .password = {},
        .target = DefaultOnionServiceTarget(9734),
        .service_port = 9733,
        .key_file = directory / "key",
        .configure_onion_proxy = false,
        .first_reconnect_delay = 40ms,
    };
    /// Read only once the controller has stopped.
    std::vector<std::string> events;
    // Declared after the events and options, so it is destroyed before the vector into which its
    // callbacks write.
    std::optional<TorController> controller;
    std::optional<ScriptedPeer> daemon;

    // Records an announced address with a plus and a withdrawn one with a minus, so that one list
    // keeps the order of both. A controller left from an earlier start is destroyed before the new
    // one is built.
    void Start()
    {
        controller.emplace(
            options, TorController::Advertiser{
                         [this](const CService& service) { events.push_back("+" + service.ToStringAddrPort()); },
                         [this](const CService& service) { events.push_back("-" + service.ToStringAddrPort()); }});
    }

    // ReadLine leaves the carriage return in place, so the expected command ends with it.
    void Answer(const std::string& command, const std::string& reply)
    {
        EXPECT_EQ(daemon->ReadLine(), command + "\r");
        daemon->Write(reply + "\r\n");
    }

    // Takes a new connection, dropping the previous one, and answers the controller's first
    // question. The text goes into the AUTH line as it stands, so it can also carry a COOKIEFILE
    // field.
    void Offer(const std::string& methods)
    {
        daemon = listener->Accept();
        Answer("PROTOCOLINFO 1",
               "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=" + methods + "\r\n250-VERSION Tor=\"0.4.8.1\"\r\n250 OK");
    }

    void AdmitWithoutSecret()
    {
        Offer("NULL,SAFECOOKIE");
        Answer("AUTHENTICATE", "250 OK");
    }

    /// Stops the controller once it has dealt with all that was written so far, and returns what more it sent.
    std::string Finish()
    {
        // The watch starts before the line is sent, or its message could be missed. Lines are
        // handled in order, so once this notification is logged, everything written earlier has
        // been dealt with.
        const DebugLog from_here{QZLog::NONE};
        daemon->Write("650 SYNC\r\n");
        EXPECT_TRUE(from_here.Await("Received async notification 650"));
        controller->Interrupt();
        // Gives the controller's read something to return with after the interrupt has been set.
        daemon->Write("\n");
        controller.reset();
        // The stream ends once the controller has closed its side, so this read comes after the
        // reset.
        return daemon->ReadToEnd();
    }
};

TEST_F(Tor, AuthenticatesByCookieAndKeepsItsAddressAcrossARestart)
{
    const std::string cookie(32, 'c');
    const std::string server_nonce(32, 'n');
    ASSERT_TRUE(WriteBinaryFileContents(directory / "cookie", cookie));
    options.configure_onion_proxy = true;
    // Switched off first, so that finding it reachable later shows the controller's own doing.
    g_reachable_networks.Remove(NET_ONION);

    Start();
    Offer("COOKIE,SAFECOOKIE COOKIEFILE=\"" + PathToUtf8String(directory / "cookie") + "\"");
    const std::string challenge{daemon->ReadLine()};
    ASSERT_THAT(challenge, testing::MatchesRegex("AUTHCHALLENGE SAFECOOKIE [0-9a-f]{64}\r"));
    // The command and its two spaces take 13 + 1 + 10 + 1 = 25 characters, so the hex digits of
    // the nonce start there.
    const auto nonce{ParseHex(challenge.substr(25))};
    // Both proofs cover the cookie, the controller's nonce and the daemon's nonce in this order.
    // They differ in the HMAC key alone, so one side's proof cannot serve as the other's.
    const std::string message{cookie + std::string(nonce.begin(), nonce.end()) + server_nonce};
    daemon->Write(
        "250 AUTHCHALLENGE SERVERHASH=" + HmacHex("Tor safe cookie authentication server-to-controller hash", message) +
        " SERVERNONCE=" + HexStr(server_nonce) + "\r\n");
    Answer("AUTHENTICATE " + HmacHex("Tor safe cookie authentication controller-to-server hash", message), "250 OK");
    // Of the three listeners the middle one is on the loopback address, and it must become the
    // proxy for onion addresses.
    Answer("GETINFO net/listeners/socks",
           "250-net/listeners/socks=\"10.0.0.1:9150\" \"127.0.0.1:9151\" \"10.0.0.2:1\"\r\n250 OK");
    Answer("ADD_ONION NEW:ED25519-V3 PoWDefensesEnabled=1" + PORTS,
           "250-ServiceID=" + SERVICE_ID + "\r\n250-PrivateKey=" + KEY + "\r\n250 OK");
    EXPECT_EQ(Finish(), "");

    EXPECT_EQ(GetProxy(NET_ONION).value().ToString(), "127.0.0.1:9151");
    EXPECT_TRUE(GetProxy(NET_ONION).value().m_stream_isolation);
    EXPECT_TRUE(g_reachable_networks.Contains(NET_ONION));
    EXPECT_EQ(ReadBinaryFileContents(options.key_file).second, KEY);
    EXPECT_EQ(fs::status(options.key_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A day-old time makes a second write of the key visible, since writing would set the present
    // time.
    const auto long_ago{fs::last_write_time(options.key_file) - 24h};
    fs::last_write_time(options.key_file, long_ago);
    options.configure_onion_proxy = false;
    Start();
    AdmitWithoutSecret();
    // The second start sends the stored key instead of asking for a new one. A 512 reply makes the
    // controller repeat the command without the keyword argument.
    Answer("ADD_ONION " + KEY + " PoWDefensesEnabled=1" + PORTS, "512 Unrecognized keyword argument");
    Answer("ADD_ONION " + KEY + PORTS, "250-ServiceID=" + SERVICE_ID + "\r\n250 OK");
    EXPECT_EQ(Finish(), "");

    EXPECT_EQ(events, (std::vector{"+" + SERVICE, "-" + SERVICE, "+" + SERVICE, "-" + SERVICE}));
    EXPECT_TRUE(fs::last_write_time(options.key_file) == long_ago) << "the key was written again";
    EXPECT_THAT(log.Text(), Not(HasSubstr("c2VjcmV0")));
}

TEST_F(Tor, ProvesNothingToADaemonThatDoesNotKnowTheCookie)
{
    ASSERT_TRUE(WriteBinaryFileContents(directory / "cookie", std::string(32, 'c')));
    Start();
    Offer("SAFECOOKIE COOKIEFILE=\"" + PathToUtf8String(directory / "cookie") + "\"");
    daemon->ReadLine();
    // Both fields are well formed, 64 hex digits for 32 bytes, so it is the comparison of the hash
    // that fails. The empty result of Finish shows that no AUTHENTICATE followed.
    daemon->Write("250 AUTHCHALLENGE SERVERHASH=" + std::string(64, '0') + " SERVERNONCE=" + std::string(64, '1') +
                  "\r\n");
    EXPECT_EQ(Finish(), "");
    EXPECT_THAT(log.Text(), HasSubstr("does not match expected ServerHash"));

    Start();
    // This file never ends, so the reader has to stop by itself once it has seen more than 32
    // bytes.
    Offer("SAFECOOKIE COOKIEFILE=\"/dev/zero\"");
    EXPECT_EQ(Finish(), "");
    EXPECT_THAT(log.Text(), HasSubstr("/dev/zero is not exactly 32 bytes"));
}

TEST_F(Tor, QuotesThePasswordAndRefusesOneThatWouldInjectACommand)
{
    options.password = R"(a"b\c)";
    Start();
    Offer("NULL,HASHEDPASSWORD");
    // The quote and the backslash inside the password each get a backslash before them. The
    // password is sent even though NULL is offered too.
    Answer(R"(AUTHENTICATE "a\"b\\c")", "250 OK");
    // Unlike a 512 reply, a 510 brings no second attempt, so nothing more is sent.
    Answer("ADD_ONION NEW:ED25519-V3 PoWDefensesEnabled=1" + PORTS, "510 Unrecognized command");
    EXPECT_EQ(Finish(), "");

    // Sent as it is, the line break would end the AUTHENTICATE line and make the rest a command of
    // its own. The controller sends nothing instead.
    options.password = "a\r\nSIGNAL HALT";
    Start();
    Offer("HASHEDPASSWORD");
    EXPECT_EQ(Finish(), "");
}

TEST_F(Tor, NeverReplacesAKeyFileThatItCannotUse)
{
    // The link points to a file that does not exist, as with a key on storage that is not mounted.
    // This must not count as having no key, or a new one would take the place of the link.
    fs::create_symlink(directory / "unmounted", options.key_file);
    Start();
    AdmitWithoutSecret();
    EXPECT_EQ(Finish(), "");
    EXPECT_TRUE(fs::is_symlink(options.key_file));

    // The link now leads to a file, but a second line follows the key. Nothing of it is sent and
    // no address is announced.
    ASSERT_TRUE(WriteBinaryFileContents(directory / "unmounted", KEY + "\nSIGNAL HALT"));
    Start();
    AdmitWithoutSecret();
    EXPECT_EQ(Finish(), "");
    EXPECT_TRUE(events.empty());
}

TEST_F(Tor, KeepsTheKeyOfAMalformedReplyOutOfTheLog)
{
    Start();
    AdmitWithoutSecret();
    // The reply lacks its ServiceID line, which makes it malformed, and its text is logged with
    // the key blanked out.
    Answer("ADD_ONION NEW:ED25519-V3 PoWDefensesEnabled=1" + PORTS, "250-PrivateKey=" + KEY + "\r\n250 OK");
    Finish();
    EXPECT_THAT(log.Text(), HasSubstr("PrivateKey=(redacted)"));
    EXPECT_THAT(log.Text(), Not(HasSubstr("c2VjcmV0")));
}

TEST_F(Tor, WithdrawsItsAddressAndBacksOffUntilTheDaemonReturns)
{
    ASSERT_TRUE(WriteBinaryFileContents(options.key_file, KEY));
    const auto publish = [&] {
        AdmitWithoutSecret();
        Answer("ADD_ONION " + KEY + " PoWDefensesEnabled=1" + PORTS, "250-ServiceID=" + SERVICE_ID + "\r\n250 OK");
    };
    const uint16_t port{listener->Address().GetPort()};
    Start();
    publish();
    // The port closes before the connection does, so the controller's attempts to reconnect are
    // refused. Each wait is one and a half times the last: 40 ms, 60 ms, 90 ms.
    listener.reset();
    daemon.reset();
    for (const char* delay : {"retrying in 0.04 s", "retrying in 0.06 s", "retrying in 0.09 s"}) {
        EXPECT_TRUE(log.Await(delay)) << delay;
    }

    // The controller keeps trying the address from its options, so the listener must return on the
    // same port.
    listener.emplace(port);
    publish();
    // The first log already holds this delay from the earlier loss. A new watch sees just what
    // follows, and so shows that a success puts the delay back to 40 ms.
    const DebugLog after_success{QZLog::NONE};
    daemon.reset();
    EXPECT_TRUE(after_success.Await("retrying in 0.04 s"));
    controller.reset();
    EXPECT_EQ(events, (std::vector{"+" + SERVICE, "-" + SERVICE, "+" + SERVICE, "-" + SERVICE}));
}

/// Feeds `input` to a connection with one command outstanding, and gives its reply unless the connection broke first.
std::optional<TorControlReply> ReplyFrom(const std::string& input)
{
    const LoopbackListener listener;
    const CThreadInterrupt interrupt;
    TorControlConnection connection{interrupt};
    EXPECT_TRUE(connection.Connect(listener.Address().ToStringAddrPort()));
    const ScriptedPeer daemon{listener.Accept()};

    std::optional<TorControlReply> result;
    connection.Command("GETINFO", [&](TorControlConnection&, const TorControlReply& reply) { result = reply; });
    // Written from another thread, since a long input can fill the socket's buffers while nothing
    // is reading yet.
    const auto writing{std::async(std::launch::async, [&] { daemon.Write(input); })};
    while (!result) {
        // The exception keeps a connection that still waits for input apart from one that broke,
        // which ends the loop and gives an empty result.
        if (!connection.WaitForData(TEST_PATIENCE)) throw std::runtime_error{"the connection is waiting for more"};
        if (!connection.ReceiveAndProcess()) break;
    }
    return result;
}

TEST(TorConnection, GroupsLinesIntoRepliesAndPassesOverEvents)
{
    // The 650 line is passed over. From every other line the first four characters are cut, so
    // that datablock leaves block, and the lone dot is too short to count. A carriage return
    // inside a line stays. The space after 251 ends the reply, which takes its code from that
    // line.
    const TorControlReply reply{ReplyFrom("650 EVENT\r\n250+key=\r\ndatablock\n.\r\n250-a\rb\r\n251 \r\n").value()};
    EXPECT_EQ(reply.code, 251);
    EXPECT_EQ(reply.lines, (std::vector<std::string>{"key=", "block", "a\rb", ""}));
    // A code that is not a number becomes 0, and a bare newline is enough to end the line.
    EXPECT_EQ(ReplyFrom("abc OK\n").value().code, 0);
}

TEST(TorConnection, CutsOffLinesAndRepliesAtTheirLimits)
{
    // The prefix is 4 characters, so this line has 100,000 before its newline and is accepted.
    // With one more the connection breaks without waiting for the line to end.
    EXPECT_TRUE(ReplyFrom("250 " + std::string(99'996, 'x') + "\n"));
    EXPECT_FALSE(ReplyFrom("250 " + std::string(99'997, 'x')));

    std::string lines;
    for (int i = 0; i < 999; ++i) {
        lines += "250-x\r\n";
    }
    // 999 lines and the final one make 1000, which is accepted; the next input has 1001.
    EXPECT_TRUE(ReplyFrom(lines + "250 OK\r\n"));
    EXPECT_FALSE(ReplyFrom(lines + "250-x\r\n250 OK\r\n"));
}

TEST(TorReply, ParsesQuotedAndBareValues)
{
    using Mapping = std::map<std::string, std::string>;
    // The last of several equal keys wins, and a value runs on past a second equals sign. Octal
    // escapes stop before they exceed a byte: \4101 is \41, an exclamation mark, followed by 01,
    // and \18 is byte 1 followed by an 8. A word without an equals sign ends the parsing when a
    // space follows, keeping what was read; at the end of the text it voids the whole result, as
    // do an open quote and a dangling backslash.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, Mapping>>{
             {R"(A=x=y B="p q" C= A=2)", {{"A", "2"}, {"B", "p q"}, {"C", ""}}},
             {R"(A="\n\t\r\q\"\\" B=1)", {{"A", "\n\t\rq\"\\"}, {"B", "1"}}},
             {R"(A="\101\4101\18\377")", {{"A", "A!01\0018\xff"}}},
             {"A=1 B C", {{"A", "1"}}},
             {"A=1 B", {}},
             {R"(A=1 B="open\")", {}},
             {R"(A="\)", {}},
         }) {
        EXPECT_EQ(ParseTorReplyMapping(text), expected) << text;
    }
}

} // namespace
