/*
 * Divides the file descriptors that sockets may use between fixed needs and peer connections.
 * PlanConnectionBudget reads the options, adds up what the listeners, the reserve and the HTTP
 * clients must have, raises the process's limit, and leaves the rest to automatic connections.
 * Invalid options, or too few descriptors for the fixed needs, give an error. A lack of room for
 * peers merely lowers their number with a warning, unless more HTTP clients than the default were
 * configured.
 */
#include "init/connection_budget.h"

#include "common/args.h"
#include "http/service.h"
#include "init/defaults.h"
#include "interfaces/ui_signals.h"
#include "net/connman/options.h"
#include "util/fs_helpers.h"

#include <algorithm>
#include <limits>

namespace init {
namespace {

constexpr int MAX_SOCKET_DESCRIPTORS{1024};
/// Databases and block files share the process's limit with the sockets, so we always ask for this much.
constexpr int MIN_DESCRIPTOR_LIMIT{2 * MAX_SOCKET_DESCRIPTORS};
/// The added nodes, and the file that captures messages.
constexpr int RESERVED_DESCRIPTORS{MAX_ADDNODE_CONNECTIONS + 1};
/// The loopback addresses of IPv4 and IPv6.
constexpr size_t DEFAULT_RPC_BINDS{2};

// Zero is accepted and means no automatic connections. A value above the cap is lowered, not
// refused: 3000 gives a warning and 2000.
util::Result<int> ReadConnectionLimit(const ArgsManager& args)
{
    const int wanted{args.GetIntegerArg<int>("-maxconnections", DEFAULT_MAX_CONNECTIONS)};
    if (wanted < 0) return util::Error{Untranslated("-maxconnections must be greater or equal than zero")};
    if (wanted <= MAX_AUTOMATIC_CONNECTIONS) return wanted;
    InitWarning(strprintf(Translate("Reducing -maxconnections from %d to %d."), wanted, MAX_AUTOMATIC_CONNECTIONS));
    return MAX_AUTOMATIC_CONNECTIONS;
}

} // namespace

size_t CountPeerBinds(const ArgsManager& args)
{
    return args.GetArgs("-bind").size() + args.GetArgs("-whitebind").size();
}

util::Result<ConnectionBudget> PlanConnectionBudget(const ArgsManager& args)
{
    const auto wanted{ReadConnectionLimit(args)};
    if (!wanted) return util::Error{wanted.error()};

    const int client_limit{args.GetIntegerArg<int>("-rpcmaxconnections", DEFAULT_HTTP_MAX_CONNECTIONS)};
    if (client_limit < 1) {
        return util::Error{
            Untranslated("-rpcmaxconnections must be greater than zero. Use -server=0 to disable HTTP.")};
    }
    const bool server{args.GetBoolArg("-server", false)};
    const int64_t http_clients{server ? client_limit : 0};
    // Counts two listeners even if a single -rpcbind is given; without a server neither listeners
    // nor clients take anything.
    const size_t http_listeners{server ? std::max(args.GetArgs("-rpcbind").size(), DEFAULT_RPC_BINDS) : 0};
    const size_t peer_listeners{std::max<size_t>(CountPeerBinds(args), 1)};
    const int private_broadcasts{
        args.GetBoolArg("-privatebroadcast", DEFAULT_PRIVATE_BROADCAST) ? MAX_PRIVATE_BROADCAST_CONNECTIONS : 0};

    // Summed in 64 bits, because -rpcmaxconnections has no upper bound here and could overflow an
    // int. The narrowing casts below rely on the range check that follows.
    const int64_t required{static_cast<int64_t>(http_listeners + peer_listeners) + RESERVED_DESCRIPTORS + http_clients};
    const int64_t requested{required + *wanted + private_broadcasts};
    if (requested > std::numeric_limits<int>::max()) {
        return util::Error{Untranslated("Too many file descriptors requested. Try lower values for -rpcmaxconnections "
                                        "or -maxconnections, or fewer settings of -rpcbind, -bind and -whitebind")};
    }

    const int limit{RaiseFileDescriptorLimit(std::max(static_cast<int>(requested), MIN_DESCRIPTOR_LIMIT))};
    const int available{std::min(limit, MAX_SOCKET_DESCRIPTORS)};
    if (available < required) {
        return util::Error{strprintf(Translate("Not enough file descriptors available. %d available, %d required."),
                                     available, required)};
    }
    // A large -rpcmaxconnections is refused here, so that it does not silently eat into the share
    // of the peers.
    if (available < requested && http_clients > DEFAULT_HTTP_MAX_CONNECTIONS) {
        return util::Error{strprintf(Translate("Not enough file descriptors available. Try reducing -rpcmaxconnections "
                                               "or using the default value of %d"),
                                     DEFAULT_HTTP_MAX_CONNECTIONS)};
    }

    // Cannot be negative, since `available` is at least `required` by now. With 20 required, 2000
    // wanted and 1024 available, 1004 are granted.
    const int granted{std::min(*wanted, available - static_cast<int>(required))};
    if (granted < *wanted) {
        InitWarning(strprintf(Translate("Reducing -maxconnections from %d to %d, because of system limitations."),
                              *wanted, granted));
    }
    return ConnectionBudget{.descriptors = available, .automatic_connections = granted};
}

} // namespace init
