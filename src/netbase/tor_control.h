#pragma once

#include "netbase/net_address.h"
#include "netbase/tor_connection.h"
#include "util/fs.h"
#include "util/thread_interrupt.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class ArgsManager;

/// The default of -torcontrol.
inline const std::string DEFAULT_TOR_CONTROL{"127.0.0.1:" + std::to_string(DEFAULT_TOR_CONTROL_PORT)};
inline constexpr uint16_t DEFAULT_TOR_SOCKS_PORT{9050};
/// The default of -listenonion: an onion service of its own, where the Tor controller can be reached.
inline constexpr bool DEFAULT_LISTEN_ONION{true};

/// Where Tor forwards the onion service's connections unless the user binds an address for them.
CService DefaultOnionServiceTarget(uint16_t port);

struct TorControlOptions {
    /// "host" or "host:port".
    std::string control_center{DEFAULT_TOR_CONTROL};
    /// When not empty, the only way of authenticating that is tried.
    std::string password;
    /// The local end of the onion service.
    CService target;
    /// The port of the onion service as peers see it.
    uint16_t service_port{0};
    fs::path key_file;
    /// Whether Tor's SOCKS listener becomes the proxy for onion addresses.
    bool configure_onion_proxy{true};
    /// Whether that also makes the onion network reachable.
    bool onion_allowed{true};
    /// The wait after the first failure; each further one waits half as long again, up to ten minutes.
    std::chrono::milliseconds first_reconnect_delay{1000};
};

/// The options that -torcontrol, -torpassword, -onion, -onlynet, the data directory and the selected chain give.
TorControlOptions ReadTorControlOptions(const ArgsManager& args, const CService& target);

/// Publishes the node's onion service through Tor's control port, from the thread "torcontrol".
///
/// Every failure is logged and none is fatal: the connection stays idle until it drops, and is then made again.
class TorController
{
public:
    /// How the onion address enters and leaves the node's own addresses, as one that was set by hand.
    /// Called on the controller's thread.
    struct Advertiser {
        std::function<void(const CService&)> add_local;
        std::function<void(const CService&)> remove_local;
    };

    /// Starts the thread.
    TorController(TorControlOptions options, Advertiser advertiser);
    /// Stops the thread, which withdraws the address, and waits for it.
    ~TorController();

    /// Asks the thread to stop, and returns at once. Any thread may call it.
    void Interrupt();
    /// Waits for the interrupted thread to end.
    void Join();

private:
    using Handler = void (TorController::*)(const TorControlReply&);

    void ThreadControl();
    void ServeConnection();
    bool Send(const std::string& command, Handler handler);
    void connected_cb();
    void disconnected_cb();

    void protocolinfo_cb(const TorControlReply& reply);
    void AuthenticateWithPassword();
    void ChallengeWithCookie(const std::string& cookie_path);
    void authchallenge_cb(const TorControlReply& reply);
    void auth_cb(const TorControlReply& reply);

    void get_socks_cb(const TorControlReply& reply);

    /// False when there is a key file that cannot be used. A new key would then take the place of the old one.
    [[nodiscard]] bool LoadPrivateKey();
    void SavePrivateKey();
    void RequestOnionService(bool with_defenses);
    void add_onion_cb(const TorControlReply& reply, bool defenses_requested);
    void AdvertiseOnionService(const TorControlReply& reply);

    const TorControlOptions m_options;
    const Advertiser m_advertiser;
    CThreadInterrupt m_interrupt;

    // Only the thread touches these.
    TorControlConnection m_conn{m_interrupt};
    std::chrono::duration<double> m_reconnect_timeout;
    std::vector<uint8_t> m_cookie;
    std::vector<uint8_t> m_client_nonce;
    /// In the form in which Tor gave it; empty until it is loaded or received.
    std::string m_private_key;
    /// What the key file is known to hold.
    std::string m_saved_private_key;
    /// The onion address without ".onion".
    std::string m_service_id;
    /// Invalid while nothing is advertised.
    CService m_service;

    std::thread m_thread;
};

/// The proof, under `key`, that a party to safe-cookie authentication knows the cookie.
std::vector<uint8_t> ComputeResponse(std::string_view key, std::span<const uint8_t> cookie,
                                     std::span<const uint8_t> client_nonce, std::span<const uint8_t> server_nonce);
