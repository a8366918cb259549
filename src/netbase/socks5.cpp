/*
 * Runs the client's half of a SOCKS5 handshake on a socket that the caller owns, and on success
 * leaves the stream at the first byte of the tunnelled connection. `Socks5` builds a `Handshake`
 * and runs its two phases in order: agreeing on authentication, then asking for the connection.
 * Replies are read at exactly their expected length, so that nothing the peer sends afterwards is
 * swallowed. A failed send throws and a failed receive gives a result; `Socks5` turns both into
 * false. The time limit and the interrupt are globals shared by all handshakes.
 */
#include "netbase/socks5.h"

#include "logging/log.h"
#include "netbase/net_address.h"
#include "netbase/sock.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/random.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <vector>

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Twenty seconds for each step and not for the whole handshake, which can therefore take several
// times as long.
milliseconds g_proxy_timeout{20'000};
CThreadInterrupt g_proxy_interrupt;

namespace {

constexpr uint8_t SOCKS_VERSION{0x05};
constexpr uint8_t METHOD_NO_AUTHENTICATION{0x00};
constexpr uint8_t METHOD_PASSWORD{0x02};
constexpr uint8_t PASSWORD_EXCHANGE_VERSION{0x01};
constexpr uint8_t COMMAND_CONNECT{0x01};
constexpr uint8_t RESERVED{0x00};
constexpr uint8_t SUCCEEDED{0x00};
constexpr uint8_t ADDRESS_IPV4{0x01};
constexpr uint8_t ADDRESS_DOMAIN_NAME{0x03};
constexpr uint8_t ADDRESS_IPV6{0x04};

/// Texts are sent behind a length of one byte.
constexpr size_t MAX_TEXT_LENGTH{255};

enum class InterruptibleRecvResult {
    Ok,
    Timeout,
    Disconnected,
    NetworkError,
    Interrupted,
};

/// Fills all of `buffer`, watching `g_proxy_interrupt` while it waits.
InterruptibleRecvResult InterruptibleRecv(std::span<uint8_t> buffer, milliseconds timeout, const Sock& sock)
{
    // The deadline is fixed once, so a proxy that trickles single bytes cannot extend it.
    const auto deadline{steady_clock::now() + timeout};
    while (!buffer.empty()) {
        // Rounding up keeps a remainder below one millisecond alive: 0.4 ms left becomes a wait of
        // 1 ms, where rounding down would report a time-out early.
        const auto left{std::chrono::ceil<milliseconds>(deadline - steady_clock::now())};
        if (left <= milliseconds::zero()) return InterruptibleRecvResult::Timeout;

        // Reading comes before waiting, so bytes that have already arrived cost no wait.
        const std::ptrdiff_t received{sock.Recv(std::as_writable_bytes(buffer))};
        if (received == 0) return InterruptibleRecvResult::Disconnected;
        if (received > 0) {
            // A short read only shrinks the window. A reply of 4 bytes that arrives as 1 and then
            // 3 takes two passes.
            buffer = buffer.subspan(static_cast<size_t>(received));
        } else if (IsPermanentSocketError(platform::LastSocketError()) ||
                   !sock.Wait(std::min(left, IO_WAIT_SLICE), Sock::RECV)) {
            // Reached only when `Recv` gave -1. A wait that merely times out counts as success, so
            // the loop goes round and checks the deadline again.
            return InterruptibleRecvResult::NetworkError;
        }
        // Checked after each pass, even the one that filled the buffer, so an interruption wins
        // over a complete read.
        if (g_proxy_interrupt.IsInterrupted()) return InterruptibleRecvResult::Interrupted;
    }
    // An empty buffer comes straight here, without touching the socket or looking at the
    // interrupt.
    return InterruptibleRecvResult::Ok;
}

// Appends one length byte and then the text. The caller must have checked the text against
// `MAX_TEXT_LENGTH`: a size of 256 would be written as 0, and the proxy would misread everything
// after it.
void AppendText(std::vector<uint8_t>& message, std::string_view text)
{
    message.push_back(static_cast<uint8_t>(text.size()));
    message.insert(message.end(), text.begin(), text.end());
}

/// The client's side of one handshake. A phase logs why it failed; a failed send throws instead.
class Handshake
{
public:
    Handshake(const Sock& sock, std::string_view destination, uint16_t port)
        : m_sock{sock}, m_destination{destination}, m_port{port}
    {}

    bool Negotiate(const ProxyCredentials* credentials) const;
    bool RequestConnection() const;

private:
    bool Authenticate(const ProxyCredentials& credentials) const;
    bool SkipBoundAddress(uint8_t address_type) const;

    void Send(const std::vector<uint8_t>& message) const
    {
        m_sock.SendComplete(std::as_bytes(std::span{message}), g_proxy_timeout, g_proxy_interrupt);
    }

    // Folds every kind of failure into false. `RequestConnection` calls `InterruptibleRecv` itself
    // where it has to tell a time-out from the rest.
    bool Receive(std::span<uint8_t> buffer) const
    {
        return InterruptibleRecv(buffer, g_proxy_timeout, m_sock) == InterruptibleRecvResult::Ok;
    }

    // The socket is borrowed and the destination is only a view, so both must outlive the
    // handshake.
    const Sock& m_sock;
    const std::string_view m_destination;
    const uint16_t m_port;
};

// Sends the version, the number of methods offered and the methods, then reads the proxy's choice.
// With credentials the message is 05 02 00 02, without them 05 01 00.
bool Handshake::Negotiate(const ProxyCredentials* credentials) const
{
    if (credentials) {
        Send({SOCKS_VERSION, 2, METHOD_NO_AUTHENTICATION, METHOD_PASSWORD});
    } else {
        Send({SOCKS_VERSION, 1, METHOD_NO_AUTHENTICATION});
    }

    std::array<uint8_t, 2> reply;
    if (!Receive(reply)) {
        LogInfo("Socks5() connect to %s:%d failed: InterruptibleRecv() timeout or other failure\n", m_destination,
                m_port);
        return false;
    }
    const auto [version, method] = reply;
    if (version != SOCKS_VERSION) {
        LogError("Proxy failed to initialize\n");
        return false;
    }
    // The proxy may pick no authentication even when credentials were offered, and then they are
    // not sent. If it picks the password method without having been offered it, the next check
    // rejects the answer.
    if (method == METHOD_PASSWORD && credentials) return Authenticate(*credentials);
    if (method != METHOD_NO_AUTHENTICATION) {
        LogError("Proxy requested wrong authentication method %02x\n", unsigned{method});
        return false;
    }
    return true;
}

bool Handshake::Authenticate(const ProxyCredentials& credentials) const
{
    // Checked before anything is appended, because `AppendText` cuts the length down to one byte.
    if (credentials.username.size() > MAX_TEXT_LENGTH || credentials.password.size() > MAX_TEXT_LENGTH) {
        LogError("Proxy username or password too long\n");
        return false;
    }
    // The password exchange carries its own version number, 1, and not that of SOCKS.
    std::vector<uint8_t> request{PASSWORD_EXCHANGE_VERSION};
    AppendText(request, credentials.username);
    AppendText(request, credentials.password);
    LogDebug(QZLog::PROXY, "SOCKS5 sending username/password authentication\n");
    Send(request);

    std::array<uint8_t, 2> reply;
    if (!Receive(reply)) {
        LogError("Error reading proxy authentication response\n");
        return false;
    }
    if (reply != std::array{PASSWORD_EXCHANGE_VERSION, SUCCEEDED}) {
        LogError("Proxy authentication unsuccessful\n");
        return false;
    }
    return true;
}

bool Handshake::RequestConnection() const
{
    std::vector<uint8_t> request{SOCKS_VERSION, COMMAND_CONNECT, RESERVED, ADDRESS_DOMAIN_NAME};
    AppendText(request, m_destination);
    // The port goes out high byte first: 9050 is 0x235A and is sent as 23 5A.
    request.push_back(static_cast<uint8_t>(m_port >> 8));
    request.push_back(static_cast<uint8_t>(m_port));
    Send(request);

    // Only these four bytes have a fixed length. The size of the address behind them depends on
    // the last one.
    std::array<uint8_t, 4> reply;
    const InterruptibleRecvResult result{InterruptibleRecv(reply, g_proxy_timeout, m_sock)};
    // The proxy is still trying to reach the peer, which is too common to be worth a line.
    if (result == InterruptibleRecvResult::Timeout) return false;
    if (result != InterruptibleRecvResult::Ok) {
        LogError("Error while reading proxy response\n");
        return false;
    }

    const auto [version, code, reserved, address_type] = reply;
    if (version != SOCKS_VERSION) {
        LogError("Proxy failed to accept request\n");
        return false;
    }
    // A refusal returns with the rest of the reply unread, which is one reason why the socket
    // cannot be used again.
    if (code != SUCCEEDED) {
        LogDebug(QZLog::NET, "Socks5() connect to %s:%d failed: %s\n", m_destination, m_port, Socks5ReplyText(code));
        return false;
    }
    if (reserved != RESERVED ||
        (address_type != ADDRESS_IPV4 && address_type != ADDRESS_IPV6 && address_type != ADDRESS_DOMAIN_NAME)) {
        LogError("Error: malformed proxy response\n");
        return false;
    }
    if (!SkipBoundAddress(address_type)) {
        LogError("Error reading from proxy\n");
        return false;
    }
    return true;
}

// Reads the address and port that end the reply and discards them. Left in the socket, they would
// look like the first bytes from the peer.
bool Handshake::SkipBoundAddress(uint8_t address_type) const
{
    // For a domain name this value is only a placeholder, which the length byte from the proxy
    // overwrites. No such byte can exceed 255, so the address fits the array, and a length of 0
    // simply reads nothing.
    uint8_t length{static_cast<uint8_t>(address_type == ADDRESS_IPV4 ? ADDR_IPV4_SIZE : ADDR_IPV6_SIZE)};
    if (address_type == ADDRESS_DOMAIN_NAME && !Receive({&length, 1})) return false;

    std::array<uint8_t, MAX_TEXT_LENGTH> address;
    std::array<uint8_t, sizeof(m_port)> port;
    return Receive(std::span{address}.first(length)) && Receive(port);
}

// Eight random bytes give 16 hex digits and a dash, which set this process's credentials apart
// from those of others.
std::string MakeIsolationPrefix()
{
    std::array<unsigned char, 8> random;
    GetRandomBytes(random);
    return HexStr(random) + "-";
}

} // namespace

bool Socks5(std::string_view destination, uint16_t port, const ProxyCredentials* credentials, const Sock& sock)
{
    LogDebug(QZLog::NET, "SOCKS5 connecting %s\n", destination);
    if (destination.size() > MAX_TEXT_LENGTH) {
        LogError("Hostname too long\n");
        return false;
    }
    try {
        const Handshake handshake{sock, destination, port};
        // The second phase runs only if the first succeeded, as the proxy takes no request before
        // authentication is settled.
        if (!handshake.Negotiate(credentials) || !handshake.RequestConnection()) return false;
    } catch (const std::runtime_error& error) {
        LogError("Error during SOCKS5 proxy handshake: %s\n", error.what());
        return false;
    }
    LogDebug(QZLog::NET, "SOCKS5 connected %s\n", destination);
    return true;
}

std::string Socks5ReplyText(uint8_t code)
{
    switch (code) {
    case 0x01: return "general failure";
    case 0x02: return "connection not allowed";
    case 0x03: return "network unreachable";
    case 0x04: return "host unreachable";
    case 0x05: return "connection refused";
    case 0x06: return "TTL expired";
    case 0x07: return "protocol error";
    case 0x08: return "address type not supported";
    case 0xF0: return "onion service descriptor can not be found";
    case 0xF1: return "onion service descriptor is invalid";
    case 0xF2: return "onion service introduction failed";
    case 0xF3: return "onion service rendezvous failed";
    case 0xF4: return "onion service missing client authorization";
    case 0xF5: return "onion service wrong client authorization";
    case 0xF6: return "onion service invalid address";
    case 0xF7: return "onion service introduction timed out";
    // Success, 0x00, also lands here, since callers ask only about failures. The cast makes the
    // code print as a number, for example "unknown (0x09)".
    default: return strprintf("unknown (0x%02x)", unsigned{code});
    }
}

ProxyCredentials NextIsolationCredentials()
{
    // The prefix is made once, on the first call, and the atomic counter gives concurrent callers
    // different numbers. Tor can keep streams with different SOCKS credentials on separate
    // circuits, so uniqueness is what matters here and not secrecy.
    static const std::string prefix{MakeIsolationPrefix()};
    static std::atomic<uint64_t> counter{0};
    const std::string text{strprintf("%s%i", prefix, counter.fetch_add(1))};
    return {text, text};
}
