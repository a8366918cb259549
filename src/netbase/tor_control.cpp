#include "netbase/tor_control.h"

#include "common/args.h"
#include "common/text_arg.h"
#include "consensus/chain_params.h"
#include "logging/log.h"
#include "util/thread.h"

#include <algorithm>
#include <utility>

namespace {

constexpr double RECONNECT_TIMEOUT_EXP{1.5};
constexpr std::chrono::duration<double> RECONNECT_TIMEOUT_MAX{600.0};

constexpr std::string_view PRIVATE_KEY_FILE_NAME{"onion_v3_private_key"};

bool OnlynetAllowsOnion(const std::vector<std::string>& networks)
{
    return networks.empty() ||
           std::ranges::any_of(networks, [](const std::string& name) { return ParseNetwork(name) == NET_ONION; });
}

} // namespace

CService DefaultOnionServiceTarget(uint16_t port)
{
    return {CNetAddr::FromIPv4({127, 0, 0, 1}), port};
}

TorControlOptions ReadTorControlOptions(const ArgsManager& args, const CService& target)
{
    return {
        .control_center = args.GetArg("-torcontrol", DEFAULT_TOR_CONTROL),
        .password = GetTextArg(args, "-torpassword"),
        .target = target,
        .service_port = Params().GetDefaultPort(),
        .key_file = args.GetDataDirNet() / PRIVATE_KEY_FILE_NAME,
        .configure_onion_proxy = args.GetArg("-onion", "").empty(),
        .onion_allowed = OnlynetAllowsOnion(args.GetArgs("-onlynet")),
    };
}

TorController::TorController(TorControlOptions options, Advertiser advertiser)
    : m_options{std::move(options)},
      m_advertiser{std::move(advertiser)},
      m_reconnect_timeout{m_options.first_reconnect_delay},
      m_thread{util::TraceThread, "torcontrol", [this] { ThreadControl(); }}
{}

TorController::~TorController()
{
    Interrupt();
    Join();
}

void TorController::Interrupt()
{
    m_interrupt.Interrupt();
}

void TorController::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

void TorController::ThreadControl()
{
    LogDebug(QZLog::TOR, "Entering Tor control thread");
    while (!m_interrupt.IsInterrupted()) {
        LogDebug(QZLog::TOR, "Attempting to connect to Tor control port %s", m_options.control_center);
        if (m_conn.Connect(m_options.control_center)) {
            connected_cb();
            ServeConnection();
        } else {
            LogWarning("tor: Initiating connection to Tor control port %s failed", m_options.control_center);
        }
        disconnected_cb();
    }
    LogDebug(QZLog::TOR, "Exited Tor control thread");
}

void TorController::ServeConnection()
{
    while (!m_interrupt.IsInterrupted()) {
        if (m_conn.WaitForData(IO_WAIT_SLICE)) {
            if (!m_conn.ReceiveAndProcess()) return;
        } else if (!m_conn.IsConnected()) {
            LogDebug(QZLog::TOR, "Lost connection to Tor control port");
            return;
        }
    }
}

bool TorController::Send(const std::string& command, Handler handler)
{
    return m_conn.Command(
        command, [this, handler](TorControlConnection&, const TorControlReply& reply) { (this->*handler)(reply); });
}

void TorController::connected_cb()
{
    m_reconnect_timeout = m_options.first_reconnect_delay;
    if (!Send("PROTOCOLINFO 1", &TorController::protocolinfo_cb)) {
        LogWarning("tor: Error sending initial protocolinfo command");
    }
}

void TorController::disconnected_cb()
{
    if (m_service.IsValid()) m_advertiser.remove_local(m_service);
    m_service = {};
    if (m_interrupt.IsInterrupted()) return;

    LogDebug(QZLog::TOR, "Not connected to Tor control port %s, retrying in %.2f s", m_options.control_center,
             m_reconnect_timeout.count());
    m_conn.Disconnect();
    m_interrupt.SleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(m_reconnect_timeout));
    m_reconnect_timeout = std::min(m_reconnect_timeout * RECONNECT_TIMEOUT_EXP, RECONNECT_TIMEOUT_MAX);
}
