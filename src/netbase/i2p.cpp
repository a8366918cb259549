/*
 * Speaks the line-based SAM protocol to an I2P router's bridge and hands out streams. One
 * long-lived control connection keeps a session alive, and each stream runs over a further
 * connection that names the session by its id. An incoming stream takes `Listen` and then `Accept`
 * on the same `conn`; an outgoing one takes `Connect` alone. The private steps throw, while these
 * public methods catch or receive the failure, log it and return false. They also drop a session
 * found dead, so that the next `Listen` or `Connect` builds a new one. The mutex guards the
 * session's state but is not held while waiting for a peer.
 */
#include "netbase/i2p.h"

#include "logging/log.h"
#include "netbase/key_file.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/random.h"
#include "util/text.h"
#include "util/thread_interrupt.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace i2p::sam {
namespace {

constexpr size_t SESSION_ID_BYTES{5};

// Five random bytes in hex make a ten-character id, which has no space or "=" that could upset the
// SAM line it is put into.
std::string NewSessionId()
{
    std::array<uint8_t, SESSION_ID_BYTES> random;
    GetRandomBytes(random);
    return HexStr(random);
}

} // namespace

Session::Session(const fs::path& private_key_file, const Proxy& control_host,
                 std::shared_ptr<CThreadInterrupt> interrupt)
    : m_private_key_file{private_key_file},
      m_control_host{control_host},
      m_interrupt{std::move(interrupt)},
      m_transient{false}
{}

Session::Session(const Proxy& control_host, std::shared_ptr<CThreadInterrupt> interrupt)
    : m_control_host{control_host}, m_interrupt{std::move(interrupt)}, m_transient{true}
{}

Session::~Session()
{
    // `Disconnect` demands the mutex, even here.
    LOCK(m_mutex);
    Disconnect();
}

// The lock spans both creating the session and using its id, so no other thread can replace the
// session in between. It ends with the try block, because `CheckControlSock` takes the mutex
// itself.
bool Session::Listen(Connection& conn)
{
    try {
        LOCK(m_mutex);
        CreateIfNotCreatedAlready();
        conn.me = m_my_addr;
        conn.sock = StreamAccept();
        return true;
    } catch (const std::runtime_error& error) {
        LogError("Couldn't listen: %s\n", error.what());
    }
    CheckControlSock();
    return false;
}

// SILENT=false makes the bridge send the peer's destination as a first line on this same socket,
// which `AwaitPeer` later reads. The result is checked here rather than in
// `SendRequestAndGetReply`, since INVALID_ID needs an action before the throw.
std::unique_ptr<Sock> Session::StreamAccept()
{
    auto sock{Hello()};
    const Reply reply{SendRequestAndGetReply(*sock, strprintf("STREAM ACCEPT ID=%s SILENT=false", m_session_id),
                                             /*check_result_ok=*/false)};
    const std::string& result{reply.Get("RESULT")};
    if (result == "OK") return sock;
    // The bridge no longer knows the id, so the session is useless even if its control socket
    // still seems connected.
    if (result == "INVALID_ID") Disconnect();
    throw std::runtime_error{strprintf("\"%s\"", reply.full)};
}

// Waits without the mutex, so other threads can go on using the session, and takes it only to
// clean up after a failure.
bool Session::Accept(Connection& conn)
{
    const std::optional<AcceptFailure> failure{AwaitPeer(conn)};
    if (!failure) return true;

    if (m_interrupt->IsInterrupted()) {
        LogDebug(QZLog::I2P, "Accept was interrupted\n");
    } else {
        LogDebug(QZLog::I2P, "Error accepting%s: %s\n", failure->close_session ? " (will close the session)" : "",
                 failure->message);
    }
    if (failure->close_session) {
        LOCK(m_mutex);
        Disconnect();
    } else {
        CheckControlSock();
    }
    return false;
}

std::optional<Session::AcceptFailure> Session::AwaitPeer(Connection& conn) const
{
    // There is no overall time limit: `occurred` stays 0 when a slice passes without data, and the
    // loop then looks at the interrupt again.
    for (Sock::Event occurred{0}; occurred == 0;) {
        if (m_interrupt->IsInterrupted()) return AcceptFailure{};
        if (!conn.sock->Wait(IO_WAIT_SLICE, Sock::RECV, &occurred)) return AcceptFailure{"wait on socket failed"};
    }

    // Declared outside the try block so that the handler can inspect it. If the read itself
    // throws, it is still empty and the session is kept.
    std::string line;
    try {
        line = conn.sock->RecvUntilTerminator('\n', IO_WAIT_SLICE, *m_interrupt, SAM_MAX_LINE);
        conn.peer = CService{DestBinToAddr(DecodeI2PBase64(line)), I2P_SAM_PORT};
        return std::nullopt;
    } catch (const std::runtime_error& error) {
        // A router that is shutting down sends a status here, while its control socket may still look alive.
        if (line.find("RESULT=I2P_ERROR") == std::string::npos) return AcceptFailure{error.what()};
        return AcceptFailure{strprintf("unexpected reply that hints the session is unusable: %s", line), true};
    }
}

bool Session::Connect(const CService& to, Connection& conn, bool& proxy_error)
{
    // Streams carry no port here, so any other port is refused before the bridge is contacted, and
    // the bridge is not blamed.
    if (to.GetPort() != I2P_SAM_PORT) {
        LogDebug(QZLog::I2P, "Error connecting to %s, connection refused due to arbitrary port %s\n",
                 to.ToStringAddrPort(), to.GetPort());
        proxy_error = false;
        return false;
    }

    // Blames the bridge until `StreamConnect` gets a result that speaks of the peer, so a failed
    // handshake or name lookup leaves this true.
    proxy_error = true;
    conn.peer = to;
    try {
        StreamConnect(conn, proxy_error);
        return true;
    } catch (const std::runtime_error& error) {
        LogDebug(QZLog::I2P, "Error connecting to %s: %s\n", to.ToStringAddrPort(), error.what());
    }
    CheckControlSock();
    return false;
}

// Holds the mutex only while the session is ensured and the connection opened. The id and address
// are copied out, because the two requests that follow may each wait up to `SAM_REPLY_TIMEOUT` and
// would otherwise block every other user of the session.
void Session::StreamConnect(Connection& conn, bool& proxy_error)
{
    std::string session_id;
    std::unique_ptr<Sock> sock;
    {
        LOCK(m_mutex);
        CreateIfNotCreatedAlready();
        session_id = m_session_id;
        conn.me = m_my_addr;
        sock = Hello();
    }

    // STREAM CONNECT is given the full destination, which the lookup returns as VALUE for the
    // peer's ".b32.i2p" name. A lookup whose RESULT is not OK throws here.
    const Reply lookup{SendRequestAndGetReply(*sock, strprintf("NAMING LOOKUP NAME=%s", conn.peer.ToStringAddr()))};
    const Reply reply{SendRequestAndGetReply(
        *sock, strprintf("STREAM CONNECT ID=%s DESTINATION=%s SILENT=false", session_id, lookup.Get("VALUE")),
        /*check_result_ok=*/false)};

    const std::string& result{reply.Get("RESULT")};
    if (result == "OK") {
        conn.sock = std::move(sock);
        return;
    }
    if (result == "INVALID_ID") {
        LOCK(m_mutex);
        Disconnect();
        throw std::runtime_error{"Invalid session id"};
    }
    // These two results concern the peer; any other leaves the blame with the bridge.
    if (result == "CANT_REACH_PEER" || result == "TIMEOUT") proxy_error = false;
    throw std::runtime_error{strprintf("\"%s\"", reply.full)};
}

// The reference points into `keys`, so the `Reply` must outlive its use.
const std::string& Session::Reply::Get(const std::string& key) const
{
    const auto found{keys.find(key)};
    if (found == keys.end() || !found->second) {
        throw std::runtime_error{strprintf("Missing %s= in the reply to \"%s\"", key, request)};
    }
    return *found->second;
}

// Sends one line and reads one line back. Pass false for `check_result_ok` when the reply has no
// RESULT or when the caller tells its values apart.
Session::Reply Session::SendRequestAndGetReply(const Sock& sock, const std::string& request, bool check_result_ok) const
{
    sock.SendComplete(request + "\n", IO_WAIT_SLICE, *m_interrupt);

    Reply reply;
    reply.request = request.starts_with("SESSION CREATE") ? "SESSION CREATE ..." : request;
    reply.full = sock.RecvUntilTerminator('\n', SAM_REPLY_TIMEOUT, *m_interrupt, SAM_MAX_LINE);
    // "HELLO REPLY RESULT=OK VERSION=3.1" yields HELLO and REPLY without a value, RESULT as "OK"
    // and VERSION as "3.1". If a key occurs twice, `emplace` keeps the first.
    for (const std::string& word : SplitAtSeparators(reply.full, " ")) {
        // Splitting at the first "=" keeps Base64 padding in the value: "VALUE=abc==" gives
        // "abc==".
        const size_t equals{word.find('=')};
        reply.keys.emplace(word.substr(0, equals),
                           equals == std::string::npos ? std::nullopt : std::optional{word.substr(equals + 1)});
    }

    if (check_result_ok && reply.Get("RESULT") != "OK") {
        throw std::runtime_error{strprintf("Reply to \"%s\": had a RESULT not equal to OK.", reply.request)};
    }
    return reply;
}

// Equal MIN and MAX pin the version, so a bridge that cannot speak 3.1 answers with another RESULT
// and this throws.
std::unique_ptr<Sock> Session::Hello() const
{
    auto sock{m_control_host.Connect()};
    if (!sock) throw std::runtime_error{strprintf("Cannot connect to %s", m_control_host.ToString())};
    SendRequestAndGetReply(*sock, "HELLO VERSION MIN=3.1 MAX=3.1");
    return sock;
}

// The address, id and control socket are stored only after every step that can throw. On a failure
// the local `sock` closes, and the next call starts afresh.
void Session::CreateIfNotCreatedAlready()
{
    if (std::string error; m_control_sock && m_control_sock->IsConnected(error)) return;

    const std::string type{m_transient ? "transient" : "persistent"};
    const std::string session_id{NewSessionId()};
    LogDebug(QZLog::I2P, "Creating %s I2P SAM session %s with %s\n", type, session_id, m_control_host.ToString());

    auto sock{Hello()};
    if (m_transient) {
        CreateTransient(*sock, session_id);
    } else {
        CreatePersistent(*sock, session_id);
    }

    // Needs `m_private_key`, which both branches above have set by now.
    m_my_addr = CService{DestBinToAddr(MyDestination()), I2P_SAM_PORT};
    m_session_id = session_id;
    m_control_sock = std::move(sock);
    LogInfo("%s I2P SAM session %s created, my address=%s", Capitalize(type), m_session_id,
            m_my_addr.ToStringAddrPort());
}

// The bridge makes up the key and returns it in the reply, so the address changes each time the
// session is created again.
void Session::CreateTransient(const Sock& sock, const std::string& session_id)
{
    const Reply reply{SendRequestAndGetReply(
        sock, strprintf("SESSION CREATE STYLE=STREAM ID=%s DESTINATION=TRANSIENT SIGNATURE_TYPE=7 "
                        "i2cp.leaseSetEncType=4,0 inbound.quantity=1 outbound.quantity=1",
                        session_id))};
    m_private_key = DecodePrivateKey(reply.Get("DESTINATION"));
}

// Reads the key file each time a session is created. A new key is saved before SESSION CREATE, so
// no session ever runs under a persistent address whose key could not be stored.
void Session::CreatePersistent(const Sock& sock, const std::string& session_id)
{
    const auto [status, key] = ReadKeyFile(m_private_key_file);
    switch (status) {
    case KeyFile::Status::Loaded: m_private_key.assign(key.begin(), key.end()); break;
    case KeyFile::Status::Absent: GenerateAndSavePrivateKey(sock); break;
    // Generating a key here could overwrite one that still exists, so creation fails instead.
    case KeyFile::Status::Unreadable:
        throw std::runtime_error{
            strprintf("Cannot read I2P private key from %s", QuotePath(PathToUtf8String(m_private_key_file)))};
    }

    SendRequestAndGetReply(sock, strprintf("SESSION CREATE STYLE=STREAM ID=%s DESTINATION=%s "
                                           "i2cp.leaseSetEncType=4,0 inbound.quantity=3 outbound.quantity=3",
                                           session_id, SwapBase64(Base64Encode(m_private_key))));
}

void Session::GeneratePrivateKey(const Sock& sock)
{
    // Type 7 is Ed25519. The reply to this request has no RESULT.
    const Reply reply{SendRequestAndGetReply(sock, "DEST GENERATE SIGNATURE_TYPE=7", /*check_result_ok=*/false)};
    // PRIV starts with the public destination, so nothing else from the reply needs keeping.
    m_private_key = DecodePrivateKey(reply.Get("PRIV"));
}

void Session::GenerateAndSavePrivateKey(const Sock& sock)
{
    GeneratePrivateKey(sock);
    // After a failed save the key stays in memory but is not used: the throw ends the attempt, and
    // the next one consults the file again.
    if (!WriteKeyFile(m_private_key_file, std::string{m_private_key.begin(), m_private_key.end()})) {
        throw std::runtime_error{
            strprintf("Cannot save I2P private key to %s", QuotePath(PathToUtf8String(m_private_key_file)))};
    }
}

// A view into `m_private_key`, valid only until that is next assigned.
std::span<const uint8_t> Session::MyDestination() const
{
    return DestinationOfPrivateKey(m_private_key);
}

void Session::CheckControlSock()
{
    LOCK(m_mutex);
    if (std::string error; m_control_sock && !m_control_sock->IsConnected(error)) {
        LogDebug(QZLog::I2P, "Control socket error: %s\n", error);
        Disconnect();
    }
}

// Closing the control socket is what ends the session at the bridge. Without a session this
// changes nothing, and the private key and address stay as they were.
void Session::Disconnect()
{
    // The id is set together with the socket, so a session is never half made.
    if (m_control_sock) LogInfo("Destroying I2P SAM session %s", m_session_id);
    m_control_sock.reset();
    m_session_id.clear();
}

} // namespace i2p::sam
