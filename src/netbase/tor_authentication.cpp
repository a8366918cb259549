/*
 * Authenticates a Tor control connection and then starts the work that depends on it. Each
 * callback handles the reply to the command sent by the step before. `protocolinfo_cb` chooses a
 * method and either sends AUTHENTICATE at once or starts a cookie challenge, whose reply goes to
 * `authchallenge_cb`; both routes end in `auth_cb`. The cookie and the client nonce stay in
 * members between the challenge and its reply, because both proofs are computed from them. A step
 * that fails logs a warning and sends nothing further, which ends the sequence.
 */
#include "netbase/tor_control.h"

#include "crypto/hmac.h"
#include "logging/log.h"
#include "support/bytes.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "util/text.h"

#include <set>

namespace {

constexpr size_t TOR_COOKIE_SIZE{32};
constexpr size_t TOR_NONCE_SIZE{32};

/// The HMAC keys that the control protocol fixes for the two proofs.
constexpr std::string_view TOR_SAFE_SERVERKEY{"Tor safe cookie authentication server-to-controller hash"};
constexpr std::string_view TOR_SAFE_CLIENTKEY{"Tor safe cookie authentication controller-to-server hash"};

struct AuthenticationOffer {
    std::set<std::string> methods;
    std::string cookie_path;
};

// Collects what the AUTH line offers and skips lines with unknown keywords.
// "METHODS=COOKIE,SAFECOOKIE" becomes a set of two names. Without an AUTH line the offer stays
// empty, and `protocolinfo_cb` then finds no usable method.
AuthenticationOffer ReadProtocolInfo(const TorControlReply& reply)
{
    AuthenticationOffer offer;
    for (const std::string& line : reply.lines) {
        const auto [keyword, rest] = SplitTorReplyLine(line);
        const auto values{ParseTorReplyMapping(rest)};
        if (keyword == "AUTH") {
            if (values.contains("METHODS")) {
                const auto methods{SplitAtSeparators(values.at("METHODS"), ",")};
                offer.methods = {methods.begin(), methods.end()};
            }
            if (values.contains("COOKIEFILE")) offer.cookie_path = values.at("COOKIEFILE");
        } else if (keyword == "VERSION" && values.contains("Tor")) {
            LogDebug(QZLog::TOR, "Connected to Tor version %s", values.at("Tor"));
        }
    }
    for (const std::string& method : offer.methods) {
        LogDebug(QZLog::TOR, "Supported authentication method: %s", method);
    }
    return offer;
}

std::string Quote(std::string text)
{
    // Backslashes must be doubled first; otherwise the ones added in front of quotes would be
    // doubled too. The text a"b becomes "a\"b" with its outer quotes.
    ReplaceAllOccurrences(text, "\\", "\\\\");
    ReplaceAllOccurrences(text, "\"", "\\\"");
    return '"' + text + '"';
}

struct Challenge {
    std::vector<uint8_t> server_hash;
    std::vector<uint8_t> server_nonce;
};

// Reads only the first line of the reply. The nonce's length is checked here, while the hash is
// left for `authchallenge_cb` to compare.
std::optional<Challenge> ReadChallenge(const TorControlReply& reply)
{
    if (reply.lines.empty()) {
        LogWarning("tor: AUTHCHALLENGE reply was empty");
        return std::nullopt;
    }
    const auto [keyword, rest] = SplitTorReplyLine(reply.lines.front());
    if (keyword != "AUTHCHALLENGE") {
        LogWarning("tor: Invalid reply to AUTHCHALLENGE");
        return std::nullopt;
    }
    auto values{ParseTorReplyMapping(rest)};
    if (values.empty()) {
        LogWarning("tor: Error parsing AUTHCHALLENGE parameters: %s", SanitizeString(rest));
        return std::nullopt;
    }

    // Indexing turns a missing parameter into an empty string instead of throwing. A missing nonce
    // then fails the length check below, and a missing hash fails the later comparison.
    Challenge challenge{ParseHex(values["SERVERHASH"]), ParseHex(values["SERVERNONCE"])};
    LogDebug(QZLog::TOR, "AUTHCHALLENGE ServerHash %s ServerNonce %s", HexStr(challenge.server_hash),
             HexStr(challenge.server_nonce));
    if (challenge.server_nonce.size() != TOR_NONCE_SIZE) {
        LogWarning("tor: ServerNonce is not 32 bytes, as required by spec");
        return std::nullopt;
    }
    return challenge;
}

} // namespace

// HMAC-SHA256 over the cookie, the client nonce and the server nonce, in that order. Tor computes
// the same over the same sequence, so reordering the writes would make every proof fail. The key
// alone decides whose proof it is.
std::vector<uint8_t> ComputeResponse(std::string_view key, std::span<const uint8_t> cookie,
                                     std::span<const uint8_t> client_nonce, std::span<const uint8_t> server_nonce)
{
    std::vector<uint8_t> proof(CHMAC_SHA256::OUTPUT_SIZE);
    CHMAC_SHA256{UCharPointer(key.data()), key.size()}
        .Write(cookie.data(), cookie.size())
        .Write(client_nonce.data(), client_nonce.size())
        .Write(server_nonce.data(), server_nonce.size())
        .Finalize(proof.data());
    return proof;
}

void TorController::protocolinfo_cb(const TorControlReply& reply)
{
    if (reply.code != TOR_REPLY_OK) {
        LogWarning("tor: Requesting protocol info failed");
        return;
    }
    const auto [methods, cookie_path] = ReadProtocolInfo(reply);
    const bool takes_password{methods.contains("HASHEDPASSWORD")};

    // Plain COOKIE is never used: it would hand any 32-byte file to whoever listens on the port.
    if (!m_options.password.empty()) {
        if (takes_password) {
            AuthenticateWithPassword();
        } else {
            LogWarning("tor: Password provided with -torpassword, but HASHEDPASSWORD authentication is not available");
        }
    } else if (methods.contains("NULL")) {
        LogDebug(QZLog::TOR, "Using NULL authentication");
        Send("AUTHENTICATE", &TorController::auth_cb);
    } else if (methods.contains("SAFECOOKIE")) {
        ChallengeWithCookie(cookie_path);
    } else if (takes_password) {
        LogWarning("tor: The only supported authentication mechanism left is password, but no password provided with "
                   "-torpassword");
    } else {
        LogWarning("tor: No supported authentication method");
    }
}

void TorController::AuthenticateWithPassword()
{
    // A line break would end the command early, and the rest of the password would be taken for
    // another command. `Quote` escapes only backslashes and quotes, so it does not help here.
    if (HasLineBreak(m_options.password)) {
        LogWarning("tor: The password provided with -torpassword contains a line break and cannot be sent");
        return;
    }
    LogDebug(QZLog::TOR, "Using HASHEDPASSWORD authentication");
    Send("AUTHENTICATE " + Quote(m_options.password), &TorController::auth_cb);
}

void TorController::ChallengeWithCookie(const std::string& cookie_path)
{
    LogDebug(QZLog::TOR, "Using SAFECOOKIE authentication, reading cookie authentication from %s", cookie_path);
    // The other end chose the file, which may be endless; one byte too many is enough to refuse it.
    const auto [read, cookie] = ReadBinaryFileContents(PathFromUtf8(cookie_path), TOR_COOKIE_SIZE + 1);
    if (!read) {
        LogWarning("tor: Authentication cookie %s could not be opened (check permissions)", cookie_path);
        return;
    }
    // One test covers both cases: a short file gives fewer than 32 bytes, and a longer one gives
    // 33 because of the limit above.
    if (cookie.size() != TOR_COOKIE_SIZE) {
        LogWarning("tor: Authentication cookie %s is not exactly %i bytes, as is required by the spec of the "
                   "Tor control protocol",
                   cookie_path, TOR_COOKIE_SIZE);
        return;
    }

    m_cookie.assign(cookie.begin(), cookie.end());
    // The vector gets its size first, since `GetRandomBytes` fills only what is there. A fresh
    // nonce for each challenge keeps a server hash from an earlier exchange from being accepted
    // again.
    m_client_nonce.resize(TOR_NONCE_SIZE);
    GetRandomBytes(m_client_nonce);
    Send("AUTHCHALLENGE SAFECOOKIE " + HexStr(m_client_nonce), &TorController::authchallenge_cb);
}

void TorController::authchallenge_cb(const TorControlReply& reply)
{
    if (reply.code != TOR_REPLY_OK) {
        LogWarning("tor: SAFECOOKIE authentication challenge failed");
        return;
    }
    LogDebug(QZLog::TOR, "SAFECOOKIE authentication challenge successful");
    const std::optional<Challenge> challenge{ReadChallenge(reply)};
    if (!challenge) return;

    // The other end has to prove that it knows the cookie before it gets the client's proof. On a
    // mismatch AUTHENTICATE is not sent.
    const auto expected{ComputeResponse(TOR_SAFE_SERVERKEY, m_cookie, m_client_nonce, challenge->server_nonce)};
    if (challenge->server_hash != expected) {
        LogWarning("tor: ServerHash %s does not match expected ServerHash %s", HexStr(challenge->server_hash),
                   HexStr(expected));
        return;
    }
    // The inputs are the same as for the server's hash, but the different key keeps either proof
    // from being passed off as the other.
    const auto proof{ComputeResponse(TOR_SAFE_CLIENTKEY, m_cookie, m_client_nonce, challenge->server_nonce)};
    Send("AUTHENTICATE " + HexStr(proof), &TorController::auth_cb);
}

void TorController::auth_cb(const TorControlReply& reply)
{
    if (reply.code != TOR_REPLY_OK) {
        LogWarning("tor: Authentication failed");
        return;
    }
    LogDebug(QZLog::TOR, "Authentication successful");

    // The proxy comes first: the onion address is taken up only once its network is reachable.
    if (m_options.configure_onion_proxy) Send("GETINFO net/listeners/socks", &TorController::get_socks_cb);
    // If `LoadPrivateKey` returns false no service is requested, though the listener query above
    // has still been sent.
    if (LoadPrivateKey()) RequestOnionService(/*with_defenses=*/true);
}
