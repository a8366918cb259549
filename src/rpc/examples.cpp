/*
 * Formats the sample command lines shown in help, either for the command-line client or for curl.
 * The named forms take JSON values and write them in the syntax of each tool, while the positional
 * forms insert the caller's text as it is.
 */
#include "rpc/examples.h"

#include "util/format.h"
#include "util/text.h"

namespace {

constexpr std::string_view EXAMPLE_ENDPOINT{"http://127.0.0.1:9732/"};

std::string CurlExample(std::string_view method, std::string_view params)
{
    // `params` is inserted as it stands, so it must already be JSON text, either an array or an
    // object.
    return strprintf("> curl --user myusername --data-binary '{\"jsonrpc\": \"2.0\", \"id\": \"curltest\", "
                     "\"method\": \"%s\", \"params\": %s}' -H 'content-type: application/json' %s\n",
                     method, params, EXAMPLE_ENDPOINT);
}

std::string ShellQuoteIfNeeded(std::string text)
{
    if (text.find_first_of(" \"'") == std::string::npos) return text;
    return ShellQuoted(text);
}

} // namespace

std::string CliUsageExample(std::string_view method, std::string_view args)
{
    return strprintf("> quorvane-cli %s %s\n", method, args);
}

std::string CliNamedUsageExample(std::string_view method, const RPCExampleArgs& args)
{
    std::string line{strprintf("> quorvane-cli -named %s", method)};
    for (const auto& [name, value] : args) {
        // A string is written without JSON quotes. Other values are written as JSON, so an array
        // such as ["a"] contains quotes and gets shell quoting.
        line += strprintf(" %s=%s", name, ShellQuoteIfNeeded(value.IsString() ? value.GetString() : value.Write()));
    }
    return line + "\n";
}

std::string JsonRpcUsageExample(std::string_view method, std::string_view args)
{
    // The brackets make an array of the caller's comma-separated values; empty `args` gives [].
    return CurlExample(method, strprintf("[%s]", args));
}

std::string JsonRpcNamedUsageExample(std::string_view method, const RPCExampleArgs& args)
{
    JsonValue params{JsonValue::Object};
    for (const auto& [name, value] : args) {
        params.SetMember(name, value);
    }
    return CurlExample(method, params.Write());
}

std::string UsageExamples(std::string_view method, std::string_view cli_args, std::string_view json_args)
{
    return CliUsageExample(method, cli_args) + JsonRpcUsageExample(method, json_args);
}
