#include "netbase/tor_control.h"

#include "logging/log.h"
#include "netbase/key_file.h"
#include "netbase/proxy.h"
#include "netbase/reachable.h"
#include "netbase/resolve.h"
#include "util/format.h"
#include "util/text.h"

namespace {

/// Stands in the place of a key to ask Tor for a new one.
constexpr std::string_view NEW_KEY_REQUEST{"NEW:ED25519-V3"};

std::string_view Unquote(std::string_view text)
{
    const bool quoted{text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()};
    return quoted ? text.substr(1, text.size() - 2) : text;
}

/// Of Tor's SOCKS listeners, the one on loopback, or else the last.
std::string ChooseSocksListener(const TorControlReply& reply)
{
    constexpr std::string_view PREFIX{"net/listeners/socks="};
    std::string chosen;
    for (const std::string_view line : reply.lines) {
        if (!line.starts_with(PREFIX)) continue;
        for (const std::string_view item : SplitAtSeparators<std::string_view>(line.substr(PREFIX.size()), " ")) {
            if (Unquote(item).empty()) continue;
            chosen = Unquote(item);
            if (chosen.starts_with("127.0.0.1:")) break;
        }
    }
    return chosen;
}

/// The listener that Tor reports, or an empty text.
std::string ReadSocksListener(const TorControlReply& reply)
{
    if (reply.code == TOR_REPLY_UNRECOGNIZED) {
        LogWarning("tor: Get SOCKS port command failed with unrecognized command (You probably should upgrade Tor)");
        return {};
    }
    if (reply.code != TOR_REPLY_OK) {
        LogWarning("tor: Get SOCKS port command failed; error code %d", reply.code);
        return {};
    }
    std::string listener{ChooseSocksListener(reply)};
    if (listener.empty()) {
        LogWarning("tor: Get SOCKS port command returned nothing");
    } else {
        LogDebug(QZLog::TOR, "Get SOCKS port command yielded %s", listener);
    }
    return listener;
}

/// A reply line that is fit for the log. A malformed line cannot be trusted to say where a key in it ends.
std::string RedactPrivateKey(std::string_view line)
{
    constexpr std::string_view FIELD{"PrivateKey"};
    const size_t position{line.find(FIELD)};
    if (position == std::string_view::npos) return SanitizeString(line);
    return SanitizeString(line.substr(0, position + FIELD.size())) + "=(redacted)";
}

} // namespace

void TorController::get_socks_cb(const TorControlReply& reply)
{
    CService listener{LookupNumeric(ReadSocksListener(reply), DEFAULT_TOR_SOCKS_PORT)};
    if (!listener.IsValid()) listener = LookupNumeric("127.0.0.1", DEFAULT_TOR_SOCKS_PORT);

    LogDebug(QZLog::TOR, "Configuring onion proxy for %s", listener.ToStringAddrPort());
    SetProxy(NET_ONION, Proxy{listener, /*stream_isolation=*/true});
    if (m_options.onion_allowed) g_reachable_networks.Add(NET_ONION);
}

bool TorController::LoadPrivateKey()
{
    if (!m_private_key.empty()) return true;

    const std::string path{PathToUtf8String(m_options.key_file)};
    const auto [status, key] = ReadKeyFile(m_options.key_file);
    if (status == KeyFile::Status::Absent) return true;
    if (status == KeyFile::Status::Unreadable) {
        LogWarning("tor: Service private key %s could not be read; not creating an onion service", path);
        return false;
    }
    if (HasLineBreak(key)) {
        LogWarning("tor: Service private key %s contains a line break; not creating an onion service", path);
        return false;
    }
    LogDebug(QZLog::TOR, "Reading cached private key from %s", path);
    m_private_key = key;
    m_saved_private_key = key;
    return true;
}

void TorController::SavePrivateKey()
{
    if (m_private_key == m_saved_private_key) return;

    const std::string path{PathToUtf8String(m_options.key_file)};
    if (WriteKeyFile(m_options.key_file, m_private_key)) {
        LogDebug(QZLog::TOR, "Cached service private key to %s", path);
        m_saved_private_key = m_private_key;
    } else {
        LogWarning("tor: Error writing service private key to %s", path);
    }
}

void TorController::RequestOnionService(bool with_defenses)
{
    const std::string command{strprintf(
        "ADD_ONION %s%s Port=%i,%s", m_private_key.empty() ? NEW_KEY_REQUEST : m_private_key,
        with_defenses ? " PoWDefensesEnabled=1" : "", m_options.service_port, m_options.target.ToStringAddrPort())};
    m_conn.Command(command, [this, with_defenses](TorControlConnection&, const TorControlReply& reply) {
        add_onion_cb(reply, with_defenses);
    });
}

void TorController::add_onion_cb(const TorControlReply& reply, bool defenses_requested)
{
    if (reply.code == TOR_REPLY_OK) {
        LogDebug(QZLog::TOR, "ADD_ONION successful (PoW defenses %s)", defenses_requested ? "enabled" : "disabled");
        AdvertiseOnionService(reply);
    } else if (reply.code == TOR_REPLY_UNRECOGNIZED) {
        LogWarning("tor: Add onion failed with unrecognized command (You probably need to upgrade Tor)");
    } else if (reply.code == TOR_REPLY_SYNTAX_ERROR && defenses_requested) {
        LogDebug(QZLog::TOR, "ADD_ONION failed with PoW defenses, retrying without");
        RequestOnionService(/*with_defenses=*/false);
    } else {
        LogWarning("tor: Add onion failed; error code %d", reply.code);
    }
}

void TorController::AdvertiseOnionService(const TorControlReply& reply)
{
    for (const std::string& line : reply.lines) {
        const auto values{ParseTorReplyMapping(line)};
        if (values.contains("ServiceID")) m_service_id = values.at("ServiceID");
        // A quoted value can spell a line break, and the key goes back to Tor in later commands.
        if (values.contains("PrivateKey") && !HasLineBreak(values.at("PrivateKey"))) {
            m_private_key = values.at("PrivateKey");
        }
    }
    if (m_service_id.empty()) {
        LogWarning("tor: Error parsing ADD_ONION parameters:");
        for (const std::string& line : reply.lines) {
            LogWarning("    %s", RedactPrivateKey(line));
        }
        return;
    }

    m_service = LookupNumeric(m_service_id + ".onion", m_options.service_port);
    LogInfo("Got tor service ID %s, advertising service %s", m_service_id, m_service.ToStringAddrPort());
    SavePrivateKey();
    m_advertiser.add_local(m_service);
}
