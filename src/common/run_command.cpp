#include "common/run_command.h"

#include "util/format.h"
#include "util/subprocess.h"
#include "util/text.h"

#include <stdexcept>

namespace {

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

JsonValue RunCommandParseJSON(const std::vector<std::string>& command, const std::string& input)
{
    if (command.empty()) return {};

    childproc::Popen child{command};
    // Feeding and draining happen together, so a child that prints before it has read everything cannot block us.
    const auto [output, error_output]{child.Communicate(input)};
    if (const int exit_code{child.wait()}; exit_code != 0) {
        throw std::runtime_error{strprintf("RunCommandParseJSON error: process(%s) returned %d: %s\n",
                                           Join(command, " "), exit_code, FirstLine(error_output))};
    }

    const std::string line{FirstLine(output)};
    JsonValue answer;
    if (!answer.Read(line)) throw std::runtime_error{"Unable to parse JSON: " + line};
    return answer;
}
