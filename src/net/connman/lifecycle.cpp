// Configuring, starting and stopping the connection manager.

#include "net/connman/connman.h"

#include "common/args.h"
#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "net/local_addresses.h"
#include "net/net_group.h"
#include "net/peer_files.h"
#include "netbase/socks5.h"
#include "util/random.h"
#include "util/scheduler.h"
#include "util/thread.h"
#include "util/translation.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

namespace {

// Takes the connection manager from its options to running threads and back. `Start` applies the
// options, binds the listeners, loads the anchors and resets the interrupts before the first
// thread exists, so that the threads find this state complete. Stopping takes three steps in a
// fixed order: `InterruptThreads` signals, `JoinThreads` waits, and `StopNodes` saves the
// addresses and destroys the peers, which it does without looking at their reference counts. The
// destructor runs all three, and each one tolerates being run again or without a successful start.
constexpr size_t MAX_ANCHORS{2};
constexpr auto DUMP_ADDRESSES_INTERVAL{15min};
constexpr auto ASMAP_CHECK_INTERVAL{24h};

fs::path AnchorsPath()
{
    return gArgs.GetDataDirNet() / "anchors.dat";
}

// The smaller of the two sizes is used because `resize` would otherwise pad a short list with
// default addresses.
std::vector<CAddress> FirstAnchors(std::vector<CAddress> addresses)
{
    addresses.resize(std::min(addresses.size(), MAX_ANCHORS));
    return addresses;
}

/// Rounded down; 0 for a result that is negative or absurdly large.
int PercentOf(int percent, int whole)
{
    // 50 percent of 189 gives 94.5 and so 94. The upper bound keeps the cast within what an `int`
    // can hold, since converting a larger double is undefined behaviour.
    const double share{percent / 100.0 * whole};
    return share > 0 && share < std::numeric_limits<int>::max() + 1.0 ? static_cast<int>(share) : 0;
}

// Does nothing while `slots` is empty, which is the case before `PrepareForThreads` and after
// `StopNodes`.
void ReleasePermits(std::optional<Semaphore>& slots, int count)
{
    for (int i = 0; slots && i < count; ++i) {
        slots->Release();
    }
}

} // namespace

CConnman::CConnman(uint64_t seed0, uint64_t seed1, AddrMan& addrman, const NetGroupManager& groups,
                   const CChainParams& params, bool network_active, std::shared_ptr<CThreadInterrupt> interrupt_net)
    : m_seed0{seed0},
      m_seed1{seed1},
      m_address_manager{addrman},
      m_group_manager{groups},
      m_params{params},
      m_interrupt_net{std::move(interrupt_net)}
{
    SetTryNewOutboundPeer(false);
    // Gives the limits and pointers their default values before `Start`. The interface pointer is
    // null after this, so the `SetNetworkActive` call below notifies nobody.
    ApplyOptions({});
    SetNetworkActive(network_active);
}

// Interrupting must come first, or the join could wait forever. The nodes go last, because a
// running thread might still be using them.
CConnman::~CConnman()
{
    InterruptThreads();
    JoinThreads();
    StopNodes();
}

// Splits the connection limit, serving outbound first. With 200 and the default 50 percent: 8 full
// relay, 2 block relay and 1 feeler make 11 outbound, which leaves 189 inbound, 94 of them
// relaying transactions.
void CConnman::DeriveLimits(const Options& options)
{
    const int limit{options.connection_limit};
    m_max_automatic_connections = limit;
    m_max_outbound_full_relay = std::min(limit, MAX_OUTBOUND_FULL_RELAY_CONNECTIONS);
    m_max_outbound_block_relay = std::min(limit - m_max_outbound_full_relay, MAX_BLOCK_RELAY_ONLY_CONNECTIONS);
    m_max_automatic_outbound = m_max_outbound_full_relay + m_max_outbound_block_relay + MAX_FEELER_CONNECTIONS;
    // A small limit can be less than the outbound total. With 9 the split is 8 + 1 + 1 = 10, and 9
    // - 10 would be negative, so there are no inbound slots.
    m_max_inbound = std::max(0, limit - m_max_automatic_outbound);
    m_max_inbound_relay = PercentOf(options.inbound_relay_percent, m_max_inbound);
}

void CConnman::ApplyOptions(const Options& options)
{
    // A snapshot that was confirmed while the node was starting has added a service already.
    AddLocalServices(options.services);
    DeriveLimits(options);
    m_use_addrman_outgoing = options.use_addrman;
    m_client_interface = options.ui_interface;
    m_msgproc = options.message_handler;
    m_banman = options.ban_manager;
    m_send_buffer_limit = options.send_buffer_limit;
    m_receive_flood_size = options.receive_flood_size;
    m_connect_timeout = options.connect_timeout;
    WITH_LOCK(m_sent_mutex, m_upload_target = options.upload_target);
    m_whitelist_incoming = options.whitelist_incoming;
    m_whitelist_outgoing = options.whitelist_outgoing;
    m_whitelist_force_relay = options.whitelist_force_relay;
    m_whitelist_relays = options.whitelist_relays;
    m_onion_binds = options.tor_binds;
    m_capture_messages = options.capture_messages;

    LOCK(m_added_node_list_mutex);
    // Entries are appended to the list, not put in place of those already there.
    for (const std::string& node_text : options.added_nodes) {
        m_added_node_list.push_back({node_text, OffersV2()});
    }
}

bool CConnman::Start(CScheduler& scheduler, const Options& options)
{
    // A second start is possible only after `JoinThreads` has emptied the list.
    assert(m_threads.empty());
    ApplyOptions(options);
    if (g_listen && !BindAll(options)) {
        ShowError(Translate("Failed to listen on any port. Use -listen=0 if you want this."));
        return false;
    }
    // Must precede `StartThreads`, which starts the accepting thread only if the session exists.
    if (options.i2p_accept) OpenI2PSession();
    if (m_use_addrman_outgoing) LoadAnchors();

    if (m_client_interface) m_client_interface->InitMessage(Translate("Starting network threads…").Translation());
    PrepareForThreads();
    // On false some threads may be running already, so the caller still has to interrupt and join
    // them, or leave that to the destructor.
    if (!StartThreads(options)) return false;
    ScheduleTasks(scheduler);
    return true;
}

void CConnman::ShowError(const bilingual_str& message) const
{
    if (m_client_interface) m_client_interface->ThreadSafeMessageBox(message, NodeUiSignals::MSG_ERROR);
}

// Without an I2P proxy the session stays null. Then no I2P peers are accepted, and outbound I2P
// connections use transient sessions.
void CConnman::OpenI2PSession()
{
    if (const auto proxy{GetProxy(NET_I2P)}) {
        m_i2p_sam_session =
            std::make_unique<i2p::sam::Session>(gArgs.GetDataDirNet() / "i2p_private_key", *proxy, m_interrupt_net);
    }
}

void CConnman::LoadAnchors()
{
    m_anchors = FirstAnchors(ReadAnchors(AnchorsPath()));
    LogInfo("%i block-relay-only anchors will be tried for connections.\n", m_anchors.size());
}

void CConnman::PrepareForThreads()
{
    assert(m_msgproc);
    // From here on `StopNodes` will write the address files. A start that failed earlier, for
    // instance while binding, leaves them alone.
    m_addresses_ready = true;
    // The feeler can push the outbound total above the whole limit: with a limit of 9 the total is
    // 10, and 9 permits are made.
    if (!m_outbound_slots) m_outbound_slots.emplace(std::min(m_max_automatic_outbound, m_max_automatic_connections));
    if (!m_addnode_slots) m_addnode_slots.emplace(MAX_ADDNODE_CONNECTIONS);

    // An interrupt left over from an earlier stop would make the new threads quit at once.
    m_interrupt_net->Reset();
    g_proxy_interrupt.Reset();
    m_interrupt_msgproc = false;
    WITH_LOCK(m_msgproc_mutex, m_msgproc_wake = false);
}

bool CConnman::StartThreads(const Options& options)
{
    const auto start{[this](const char* name, std::function<void()> body) {
        m_threads.emplace_back(&util::TraceThread, name, std::move(body));
    }};

    start("net", [this] { ThreadSocketIO(); });
    if (gArgs.GetBoolArg("-dnsseed", DEFAULT_DNSSEED)) {
        start("dnsseed", [this] { ThreadDNSAddressSeed(); });
    } else {
        LogInfo("DNS seeding disabled\n");
    }
    start("addcon", [this] { ThreadAddedConnections(); });

    if (options.use_addrman && !options.connect_only.empty()) {
        ShowError(Translate(
            "Cannot provide specific connections and have addrman find outgoing connections at the same time."));
        return false;
    }
    if (options.use_addrman || !options.connect_only.empty()) {
        std::vector<std::string> seed_nodes{options.seed_nodes};
        std::ranges::shuffle(seed_nodes, FastRandomContext{});
        // The lambda holds copies of both lists, since the thread may outlive the caller's
        // `options`.
        start("opencon", [this, connect_only = options.connect_only, seed_nodes] {
            ThreadOpenConnections(connect_only, seed_nodes);
        });
    }

    start("msghand", [this] { ThreadMessageLoop(); });
    if (m_i2p_sam_session) start("i2paccept", [this] { ThreadI2PAccept(); });
    if (gArgs.GetBoolArg("-privatebroadcast", DEFAULT_PRIVATE_BROADCAST)) {
        start("privbcast", [this] { ThreadPrivateBroadcast(); });
    }
    return true;
}

void CConnman::ScheduleTasks(CScheduler& scheduler)
{
    scheduler.scheduleEvery([this] { DumpAddresses(); }, DUMP_ADDRESSES_INTERVAL);
    if (!m_group_manager.HasAsmap()) return;
    // Run once directly, because the scheduler's first run comes a full interval later.
    ASMapHealthCheckTask();
    scheduler.scheduleEvery([this] { ASMapHealthCheckTask(); }, ASMAP_CHECK_INTERVAL);
}

// Signals without waiting; `JoinThreads` does the waiting.
void CConnman::InterruptThreads()
{
    // Set under the mutex so that the message thread cannot test its wait condition, miss this
    // change and then sleep through the notification.
    WITH_LOCK(m_msgproc_mutex, m_interrupt_msgproc = true);
    m_msgproc_cond.notify_all();
    m_interrupt_net->Interrupt();
    g_proxy_interrupt.Interrupt();
    m_socket_waker.Wake();

    // Whatever a thread is waiting for is handed to it, so that it gets as far as looking at the interrupt.
    ReleasePermits(m_outbound_slots, m_max_automatic_outbound);
    ReleasePermits(m_addnode_slots, MAX_ADDNODE_CONNECTIONS);
    m_private_broadcast.m_slots.Release();
    RequestPrivateBroadcastConnections(1);
}

void CConnman::JoinThreads()
{
    for (; !m_threads.empty(); m_threads.pop_back()) {
        m_threads.back().join();
    }
}

void CConnman::SaveAddressesAndAnchors()
{
    DumpAddresses();
    if (m_use_addrman_outgoing) DumpAnchors(AnchorsPath(), FirstAnchors(CollectAnchorAddresses()));
}

void CConnman::StopNodes()
{
    // The flag lets the files be written once per start. A second call, such as the destructor's,
    // would find the node list empty and overwrite the anchors with nothing.
    if (std::exchange(m_addresses_ready, false)) SaveAddressesAndAnchors();

    std::vector<std::unique_ptr<CNode>> nodes;
    {
        LOCK(m_node_list_mutex);
        // The list is emptied under the lock, but the nodes are finalized after it has been
        // released.
        nodes.swap(m_node_list);
        m_outbound_per_network = {};
    }
    for (auto& node : nodes) {
        LogDebug(QZLog::NET, "Stopping node, %s", node->DisconnectMessage());
        node->CloseSocketDisconnect();
        DestroyNode(std::move(node));
    }
    for (auto& node : std::exchange(m_disconnected_nodes, {})) {
        DestroyNode(std::move(node));
    }
    // Queued reconnections may hold outbound permits, so they must go before the semaphores do.
    WITH_LOCK(m_reconnect_queue_mutex, m_reconnect_queue.clear());
    m_listen_sockets.clear();

    // Last, since the nodes and the reconnections held their permits.
    m_outbound_slots.reset();
    m_addnode_slots.reset();
}
