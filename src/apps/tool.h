#pragma once

#include "util/chain_type.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ArgsManager;

/// What the command-line tools have in common: results go to standard output and errors to standard error.
namespace tool {

/// What a tool has to say, and its exit status. An empty text prints nothing.
struct Outcome {
    std::string text;
    int status{0};
};

struct Description {
    /// Follows the product name in the first line of -help and -version.
    std::string_view title;
    /// Precedes the list of options in -help.
    std::string_view usage;
    /// Registers the options that follow -help and -version.
    void (*register_options)(ArgsManager&);
    /// Whether a bare invocation is answered with the help text.
    bool needs_arguments{true};
};

/// Parses the command line into `gArgs`, and answers -help and -version. Gives an exit status if the tool is done.
std::optional<int> ReadCommandLine(const Description& description, int argc, char* argv[]);

/// Reads the configuration files first when `read_config_files` is set, then hands the chosen network to `select`.
/// Gives an exit status if either fails. A bad choice of network, on the command line or in a file, is reported as
/// "Error: " and its text, as the node reports it.
std::optional<int> SelectNetwork(void (*select)(ChainType), bool read_config_files = false);

/// The words that follow the options (which begin with a dash or a slash), exactly as given. A lone "-", which ends
/// the options, is skipped with them unless `keep_lone_dash` makes it the first word.
std::vector<std::string> Arguments(int argc, char* argv[], bool keep_lone_dash);

/// Reports a failure during start-up, and gives the exit status for it.
int Fail(const std::string& message);

/// Runs `start`, and unless that gives an exit status, `work`, whose outcome or exception it prints.
/// The names tell where an unexpected exception escaped.
int Run(std::string_view start_name, const std::function<std::optional<int>()>& start, std::string_view work_name,
        const std::function<Outcome()>& work);

} // namespace tool
