#include "net/ban_manager.h"
#include "net/connman/connman.h"
#include "netbase/reachable.h"
#include "netbase/resolve.h"
#include "node/context.h"
#include "rpc/errors.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "rpc/methods/network/common.h"
#include "rpc/methods/network/network.h"
#include "rpc/table.h"
#include "util/format.h"

namespace {

struct BanTarget {
    /// For a single address, the subnet of that host alone.
    CSubNet subnet;
    /// Absent if the text named a subnet.
    std::optional<CNetAddr> address{};
};

BanTarget ParseBanTarget(std::string_view text)
{
    if (text.find('/') != std::string_view::npos) {
        if (const CSubNet subnet{LookupSubNet(text)}; subnet.IsValid()) return {subnet};
    } else if (const auto host{LookupHost(text, /*allow_lookup=*/false)}) {
        const CNetAddr address{ReclassifyAsCJDNS(CService{*host, 0})};
        if (address.IsValid()) return {CSubNet{address}, address};
    }
    throw JSONRPCErrorObject(RPC_INVALID_IP_OR_SUBNET, "Error: Invalid IP/Subnet");
}

void AddBan(const RPCCall& call, BanMan& banman, const BanTarget& target)
{
    // An address counts as banned also when a wider ban covers it.
    if (target.address ? banman.IsAddressBanned(*target.address) : banman.IsSubnetBanned(target.subnet)) {
        throw JSONRPCErrorObject(RPC_PEER_ALREADY_ADDED, "Error: IP/Subnet already banned");
    }
    const int64_t ban_time{call.ArgValue<int64_t>("bantime")};
    const bool absolute{call.ArgValue<bool>("absolute")};
    if (absolute && ban_time < GetTimeSeconds())
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Error: Absolute timestamp is in the past");
    banman.BanSubnet(target.subnet, ban_time, absolute);
    if (const auto& connman{EnsureAnyNodeContext(call.context).connman}) connman->DisconnectNode(target.subnet);
}

JsonValue SetBan(const RPCCall& call)
{
    const auto command{call.ArgValue<std::string_view>("command")};
    if (command != "add" && command != "remove") throw std::runtime_error{call.method.ToString()};
    BanMan& banman{EnsureAnyNodeBanman(call.context)};
    const BanTarget target{ParseBanTarget(call.ArgValue<std::string_view>("subnet"))};
    if (command == "add") {
        AddBan(call, banman, target);
    } else if (!banman.UnbanSubnet(target.subnet)) {
        throw JSONRPCErrorObject(RPC_INVALID_IP_OR_SUBNET,
                                 "Error: Unban failed. Requested address/subnet was not previously manually banned.");
    }
    return {};
}

RPCMethod SetBanMethod()
{
    return {
        .name = "setban",
        .description = "Attempts to add or remove an IP/Subnet from the banned list.\n",
        .args =
            {
                {"subnet", ArgType::STR, RPCArg::REQUIRED,
                 "The IP/Subnet (see getpeerinfo for nodes IP) with an optional netmask (default is "
                 "/32 = single IP)"},
                {"command", ArgType::STR, RPCArg::REQUIRED,
                 "'add' to add an IP/Subnet to the list, 'remove' to remove an IP/Subnet from the list"},
                {"bantime", ArgType::NUM, RPCArg::Default{0},
                 "time in seconds how long (or until when if [absolute] is set) the IP is banned (0 or"
                 " empty means using the default time of 24h which can also be overwritten by the "
                 "-bantime startup argument)"},
                {"absolute", ArgType::BOOL, RPCArg::Default{false},
                 "If set, the bantime must be an absolute timestamp expressed in " + UNIX_EPOCH_TIME_TEXT},
            },
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = CliUsageExample("setban", R"("192.0.2.6" "add" 86400)") +
                    CliUsageExample("setban", R"("192.0.2.0/24" "add")") +
                    JsonRpcUsageExample("setban", R"("192.0.2.6", "add", 86400)"),
        .handler = SetBan,
    };
}

JsonValue ListBanned(const RPCCall& call)
{
    banmap_t bans;
    EnsureAnyNodeBanman(call.context).CopyBanMap(bans);
    const int64_t now{GetTimeSeconds()};
    JsonValue entries{JsonValue::Array};
    for (const auto& [subnet, ban] : bans) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("address", subnet.ToString());
        entry.AppendMember("ban_created", ban.ban_created);
        entry.AppendMember("banned_until", ban.banned_until);
        entry.AppendMember("ban_duration", ban.banned_until - std::max<int64_t>(ban.ban_created, 0));
        entry.AppendMember("time_remaining", ban.banned_until - now);
        entries.Append(std::move(entry));
    }
    return entries;
}

RPCResults BanDoc()
{
    return {
        {ResultType::STR, "address", "The IP/Subnet of the banned node"},
        {ResultType::NUM_UNIX_TIME, "ban_created", "The " + UNIX_EPOCH_TIME_TEXT + " the ban was created"},
        {ResultType::NUM_UNIX_TIME, "banned_until", "The " + UNIX_EPOCH_TIME_TEXT + " the ban expires"},
        {ResultType::NUM_UNIX_TIME, "ban_duration", "The ban duration, in seconds"},
        {ResultType::NUM_UNIX_TIME, "time_remaining", "The time remaining until the ban expires, in seconds"},
    };
}

RPCMethod ListBannedMethod()
{
    return {
        .name = "listbanned",
        .description = "List all manually banned IPs/Subnets.\n",
        .results = {{ResultType::ARR, "", "", {{ResultType::OBJ, "", "", BanDoc()}}}},
        .examples = UsageExamples("listbanned"),
        .handler = ListBanned,
    };
}

JsonValue ClearBanned(const RPCCall& call)
{
    EnsureAnyNodeBanman(call.context).ClearAll();
    return {};
}

RPCMethod ClearBannedMethod()
{
    return {
        .name = "clearbanned",
        .description = "Clear all banned IPs.\n",
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = UsageExamples("clearbanned"),
        .handler = ClearBanned,
    };
}

} // namespace

void RegisterBanRpcMethods(CRPCTable& table)
{
    table.Register(NETWORK_RPC_CATEGORY, {SetBanMethod, ListBannedMethod, ClearBannedMethod});
}
