// A console line of any text either fails with a syntax or conversion error, or is run, and running it reads it as
// the parse alone does. The line kept for the history never shows an argument that a command of secrets was called
// with.

#include "fuzz/fuzz.h"
#include "interfaces/handler.h"
#include "qt/node/rpcconsole.h"
#include "unit/qt/mock_node.h"
#include "util/check.h"
#include "json/json_value.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

using testing::_;
using testing::Invoke;
using testing::NiceMock;

namespace {

/// Stands where a secret would in a line; the rest of the line never contains it.
const std::string SECRET{"Zq7SecretWord"};

const std::vector<std::string> SENSITIVE{"walletpassphrase",  "WalletPassphrase",          "createwallet",
                                         "importdescriptors", "signrawtransactionwithkey", "encryptwallet"};

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool Sensitive(const std::string& method)
{
    return std::ranges::any_of(SENSITIVE, [&](const std::string& name) { return Lower(name) == Lower(method); });
}

std::string WithoutSecret(std::string text)
{
    for (size_t at{text.find(SECRET)}; at != std::string::npos; at = text.find(SECRET))
        text.erase(at, 1);
    return text;
}

/// A node that records the calls and answers with their parameters as an array, an object or a string, so that
/// results can be nested and queried.
struct EchoNode {
    EchoNode()
    {
        ON_CALL(node, executeRpc(_, _, _))
            .WillByDefault(Invoke([this](const std::string& method, const JsonValue& params, const std::string&) {
                calls.emplace_back(method, params);
                // Echoes nested in echoes would grow without end, and only slow the search down.
                if (params.Write().size() > 1'000) return JsonValue{"long"};
                switch (method.size() % 3) {
                case 0: return params;
                case 1: {
                    JsonValue object{JsonValue::Object};
                    object.AppendMember("params", params);
                    object.AppendMember(method, JsonValue{method});
                    return object;
                }
                default: return JsonValue{method};
                }
            }));
    }

    NiceMock<interfaces::MockNode> node;
    std::vector<std::pair<std::string, JsonValue>> calls;
};

bool Contains(const JsonValue& value, const std::string& text)
{
    if (value.IsString()) return value.GetString().find(text) != std::string::npos;
    if (!value.IsArray() && !value.IsObject()) return false;
    for (const JsonValue& element : value.GetValues()) {
        if (Contains(element, text)) return true;
    }
    return false;
}

} // namespace

void FuzzOne(FuzzedDataProvider& input)
{
    static EchoNode echo;
    echo.calls.clear();

    const QString wallet{QString::fromStdString(input.ConsumeRandomLengthString(16))};
    std::string line{WithoutSecret(input.ConsumeRandomLengthString())};
    if (input.ConsumeBool()) {
        line += input.PickValueInArray({" ", "(", ",", "\t"});
        line += SENSITIVE[input.ConsumeIntegralInRange<size_t>(0, SENSITIVE.size() - 1)];
        line += input.PickValueInArray({" ", "(", ",", " \"", "('"});
        line += SECRET;
    }
    line += WithoutSecret(input.ConsumeRemainingBytesAsString());

    // Only running the calls can fail where the parse alone does not: a conversion, or a query of a result.
    std::string result;
    std::string filtered;
    bool complete{false};
    try {
        complete = RPCConsole::ParseCommandLine(nullptr, result, line, /*execute=*/false, &filtered, wallet);
    } catch (const std::runtime_error&) {
        return;
    }
    std::string run_filtered;
    bool run_complete{false};
    try {
        run_complete = RPCConsole::ParseCommandLine(&echo.node, result, line, /*execute=*/true, &run_filtered, wallet);
    } catch (const std::runtime_error&) {
        return;
    }
    Assert(run_complete == complete && run_filtered == filtered);
    for (const auto& [method, params] : echo.calls) {
        if (Sensitive(method) && Contains(params, SECRET)) Assert(run_filtered.find(SECRET) == std::string::npos);
    }
}
