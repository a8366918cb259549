#include "apps/quorvane-cli/getinfo.h"

#include "apps/quorvane-cli/call.h"
#include "apps/quorvane-cli/options.h"
#include "common/args.h"
#include "platform/terminal.h"
#include "util/amount.h"
#include "util/format.h"
#include "util/text.h"

#include <algorithm>

namespace {

/// The ids of the calls in the batch.
enum Call { NETWORK_INFO, BLOCKCHAIN_INFO, WALLET_INFO, BALANCES, CALL_COUNT };

enum class Color { GREEN = 32, YELLOW, BLUE, MAGENTA, CYAN };

class Painter
{
public:
    explicit Painter(const std::string& setting)
        : m_enabled{setting == "always" || (setting == "auto" && platform::StdoutTerminal())}
    {
        if (setting != "always" && setting != "auto" && setting != "never") {
            throw std::runtime_error{"Invalid value for -color option. Valid values: always, auto, never."};
        }
    }

    std::string operator()(Color color, const std::string& text) const
    {
        return m_enabled ? strprintf("\x1b[%dm%s\x1b[0m", static_cast<int>(color), text) : text;
    }

private:
    bool m_enabled;
};

void CopyMembers(JsonValue& to, const JsonValue& from, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        to.AppendMember(name, from[name]);
    }
}

std::string ProgressBar(double progress)
{
    constexpr double CELL{0.05};
    constexpr double NEARLY_DONE{0.99};
    if (progress >= NEARLY_DONE) return "";
    if (progress < 0) return " ";
    std::string bar;
    for (int cell{0}; cell < progress / CELL; ++cell) {
        bar += "\u2592";
    }
    for (int cell{0}; cell < (1 - progress) / CELL; ++cell) {
        bar += "\u2591";
    }
    return bar + " ";
}

std::string ChainSection(const JsonValue& summary, const Painter& paint)
{
    const double progress{summary["verificationprogress"].GetReal()};
    return paint(Color::BLUE, "Chain: " + summary["chain"].Text()) + "\n" +
           strprintf("Blocks: %s\n", summary["blocks"].Text()) + strprintf("Headers: %s\n", summary["headers"].Text()) +
           strprintf("Verification progress: %s%.4f%%\n", ProgressBar(progress), progress * 100) +
           strprintf("Difficulty: %s\n\n", summary["difficulty"].Text());
}

/// Each proxy once, with the networks that use it.
std::string ProxiesText(const JsonValue& networks)
{
    using Use = std::pair<std::string, std::vector<std::string>>;
    std::vector<Use> uses;
    for (const JsonValue& network : networks.GetValues()) {
        const std::string& proxy{network["proxy"].Text()};
        if (proxy.empty()) continue;
        const auto known{std::ranges::find(uses, proxy, &Use::first)};
        (known != uses.end() ? *known : uses.emplace_back(Use{proxy, {}})).second.push_back(network["name"].Text());
    }
    if (uses.empty()) return "n/a";
    return Join(uses, ", ", [](const Use& use) { return strprintf("%s (%s)", use.first, Join(use.second, ", ")); });
}

std::string NetworkSection(const JsonValue& summary, const Painter& paint)
{
    return paint(Color::GREEN, strprintf("Network: in %s, out %s, total %s", summary["connections_in"].Text(),
                                         summary["connections_out"].Text(), summary["connections"].Text())) +
           strprintf("\nVersion: %s\n", summary["version"].Text()) +
           strprintf("Time offset (s): %s\n", summary["timeoffset"].Text()) +
           strprintf("Proxies: %s\n", ProxiesText(summary["networks"])) +
           strprintf("Min tx relay fee rate (%s/kvB): %s\n\n", CURRENCY_UNIT, summary["relayfee"].Text());
}

std::string WalletName(const std::string& name)
{
    return name.empty() ? "\"\"" : name;
}

std::string BalancesTable(const JsonValue& balances)
{
    size_t width{10};
    for (const JsonValue& balance : balances.GetValues()) {
        width = std::max(width, balance.Text().size());
    }
    std::string table;
    for (const std::string& wallet : balances.GetKeys()) {
        table += strprintf("%*s %s\n", width, balances[wallet].Text(), WalletName(wallet));
    }
    return table;
}

std::string WalletSection(const JsonValue& summary, const Painter& paint)
{
    std::string text;
    if (summary.HasMember("walletname")) {
        text += paint(Color::MAGENTA, "Wallet: " + WalletName(summary["walletname"].Text()));
        text += strprintf("\nKeypool size: %s\n", summary["keypoolsize"].Text());
        if (!summary["unlocked_until"].IsNull())
            text += strprintf("Unlocked until: %s\n", summary["unlocked_until"].Text());
    }
    if (!summary["balance"].IsNull())
        text += strprintf("%s %s\n\n", paint(Color::CYAN, "Balance:"), summary["balance"].Text());
    if (!summary["balances"].IsNull()) {
        text += strprintf("%s\n%s\n", paint(Color::CYAN, "Balances"), BalancesTable(summary["balances"]));
    }
    return text;
}

std::string WarningsText(const JsonValue& warnings)
{
    const std::string text{warnings.IsArray() ? Join(warnings.GetValues(), "\n", &JsonValue::Text) : warnings.Text()};
    return text.empty() ? "(none)" : text;
}

} // namespace

JsonValue GetinfoRequestHandler::BuildRequest(std::span<const std::string> words)
{
    if (!words.empty()) throw std::runtime_error{"-getinfo takes no arguments"};
    return BatchOf({"getnetworkinfo", "getblockchaininfo", "getwalletinfo", "getbalances"});
}

JsonValue GetinfoRequestHandler::HandleReply(const JsonValue& reply) const
{
    const std::vector<JsonValue> replies{RepliesOf(reply, CALL_COUNT)};
    // The other two fail whenever there is not exactly one wallet.
    for (const Call required : {NETWORK_INFO, BLOCKCHAIN_INFO}) {
        if (IsError(replies[required])) return replies[required];
    }
    JsonValue summary{JsonValue::Object};
    CopyMembers(summary, replies[NETWORK_INFO]["result"],
                {"version", "timeoffset", "connections", "connections_in", "connections_out", "networks", "relayfee",
                 "warnings"});
    CopyMembers(summary, replies[BLOCKCHAIN_INFO]["result"],
                {"chain", "blocks", "headers", "verificationprogress", "difficulty"});
    if (const JsonValue & wallet{replies[WALLET_INFO]["result"]}; !wallet.IsNull()) {
        CopyMembers(summary, wallet, {"walletname", "keypoolsize", "unlocked_until"});
    }
    summary.AppendMember("balance", replies[BALANCES]["result"]["mine"]["trusted"]);
    return ReplyWith(std::move(summary));
}

void AddWalletBalances(JsonValue& summary)
{
    const JsonValue listing{CallRPC("listwallets", std::nullopt)};
    if (IsError(listing) || listing["result"].size() <= 1) return;
    JsonValue balances{JsonValue::Object};
    for (const JsonValue& wallet : listing["result"].GetValues()) {
        balances.SetMember(wallet.GetString(), CallRPC("getbalances", wallet.GetString())["result"]["mine"]["trusted"]);
    }
    summary.AppendMember("balances", std::move(balances));
}

std::string GetinfoResultToString(const JsonValue& summary)
{
    const Painter paint{gArgs.GetArg("-color", DEFAULT_COLOR_SETTING)};
    return ChainSection(summary, paint) + NetworkSection(summary, paint) + WalletSection(summary, paint) +
           paint(Color::YELLOW, "Warnings:") + " " + WarningsText(summary["warnings"]);
}
