#include "apps/quorvane-cli/driver.h"

#include "apps/quorvane-cli/call.h"
#include "apps/quorvane-cli/getinfo.h"
#include "apps/quorvane-cli/netinfo.h"
#include "common/args.h"
#include "platform/terminal.h"
#include "rpc/errors.h"
#include "util/format.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

using Words = std::vector<std::string>;

/// The line feed that the user typed was not echoed, or there was none.
void EndTerminalLine()
{
    if (platform::StdinTerminal()) std::cout << '\n';
}

std::string ReadSecret(const char* prompt, const char* failure)
{
    const platform::StdinEchoGuard no_echo;
    if (platform::StdinTerminal()) std::cerr << prompt << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) throw std::runtime_error{failure};
    EndTerminalLine();
    return line;
}

/// Standard input holds, as far as they are asked for, the password, the passphrase, and then further words.
void ReadStandardInput(Words& words)
{
    if (gArgs.GetBoolArg("-stdinrpcpass", false)) {
        gArgs.ForceSetArg("-rpcpassword", ReadSecret("RPC password> ",
                                                     "-stdinrpcpass specified but failed to read from standard input"));
    }
    if (gArgs.GetBoolArg("-stdinwalletpassphrase", false)) {
        if (words.empty() || !words[0].starts_with("walletpassphrase")) {
            throw std::runtime_error{"-stdinwalletpassphrase is only applicable for walletpassphrase(change)"};
        }
        words.insert(words.begin() + 1,
                     ReadSecret("Wallet passphrase> ",
                                "-stdinwalletpassphrase specified but failed to read from standard input"));
    }
    if (gArgs.GetBoolArg("-stdin", false)) {
        for (std::string line; std::getline(std::cin, line);) {
            words.push_back(line);
        }
        EndTerminalLine();
    }
}

std::optional<std::string> RpcWalletName()
{
    return gArgs.IsArgNegated("-rpcwallet") ? std::nullopt : gArgs.GetArg("-rpcwallet");
}

/// An exit status has eight bits, and must not be 0 after an error.
int ExitStatus(int64_t code)
{
    const int status = std::abs(code) % 256;
    return status != 0 ? status : EXIT_FAILURE;
}

tool::Outcome FormatRpcError(const JsonValue& error)
{
    if (!error["code"].IsNumber()) return {"error: " + error.Write(), EXIT_FAILURE};
    const int code{error["code"].GetInt<int>()};
    std::string text{"error code: " + error["code"].Text() + "\n"};
    if (error["message"].IsString()) text += "error message:\n" + error["message"].Text();
    if (code == RPC_WALLET_NOT_SPECIFIED) {
        text += " Or for the CLI, specify the \"-rpcwallet=<walletname>\" option before the command"
                " (run \"quorvane-cli -h\" for help or \"quorvane-cli listwallets\" to see which wallets are currently "
                "loaded).";
    }
    return {text, ExitStatus(code)};
}

template <typename Handler>
tool::Outcome Call(Handler handler, std::span<const std::string> words)
{
    const JsonValue reply{CallRPC(handler, words, RpcWalletName())};
    if (IsError(reply)) return FormatRpcError(reply["error"]);
    const JsonValue& result{reply["result"]};
    if (result.IsNull()) return {};
    return {result.IsString() ? result.Text() : result.Write(2)};
}

tool::Outcome Getinfo(const Words& words)
{
    GetinfoRequestHandler handler;
    const JsonValue reply{CallRPC(handler, words, RpcWalletName())};
    if (IsError(reply)) return FormatRpcError(reply["error"]);
    JsonValue summary{reply["result"]};
    if (!RpcWalletName()) AddWalletBalances(summary);
    return {GetinfoResultToString(summary)};
}

tool::Outcome Netinfo(const Words& words)
{
    if (!words.empty() && (words[0] == "h" || words[0] == "help")) return {NetinfoHelp()};
    return Call(NetinfoRequestHandler{}, words);
}

tool::Outcome Generate(const Words& words)
{
    const JsonValue address{CallRPC("getnewaddress", RpcWalletName())};
    if (IsError(address)) return FormatRpcError(address["error"]);
    return Call(GenerateToAddressRequestHandler{address["result"].GetString()}, words);
}

/// An option that turns the client into one of its front ends, and whether arguments may follow it.
struct FrontEnd {
    std::string_view name;
    bool takes_arguments;
};

constexpr std::array<FrontEnd, 4> FRONT_ENDS{{
    {"-getinfo", false},
    {"-netinfo", true},
    {"-generate", true},
    {"-addrinfo", false},
}};

/// Such an option is a switch: a value given to it, as in -netinfo=4 or -generate=5, would be dropped unread, and the
/// front end would run as if its arguments had been left out.
void CheckFrontEndValues()
{
    for (const FrontEnd& front_end : FRONT_ENDS) {
        const std::string name{front_end.name};
        const std::optional<std::string> value{gArgs.GetArg(name)};
        if (!value || *value == "" || *value == "0" || *value == "1") continue;
        const std::string advice{front_end.takes_arguments
                                     ? strprintf("write its arguments after it, as in quorvane-cli %s %s", name, *value)
                                     : strprintf("it takes no arguments either, so write it alone, as in "
                                                 "quorvane-cli %s",
                                                 name)};
        throw std::runtime_error{
            strprintf("%s=%s gives %s a value, which it does not read: %s", name, *value, name, advice)};
    }
}

} // namespace

tool::Outcome CommandLineRPC(Words words)
{
    ReadStandardInput(words);
    gArgs.CheckMultipleCLIArgs();
    CheckFrontEndValues();
    if (gArgs.GetBoolArg("-getinfo", false)) return Getinfo(words);
    if (gArgs.GetBoolArg("-netinfo", false)) return Netinfo(words);
    if (gArgs.GetBoolArg("-generate", false)) return Generate(words);
    if (gArgs.GetBoolArg("-addrinfo", false)) return Call(AddrinfoRequestHandler{}, words);
    if (words.empty()) throw std::runtime_error{"too few parameters (need at least command)"};
    return Call(DefaultRequestHandler{words[0]}, std::span{words}.subspan(1));
}
