/*
 * Carries a command-line tool from its arguments to an exit status. The start-up steps share one
 * convention: an empty optional means go on, and a value means that the tool is done with that
 * status. `Run` applies it to the start function, then prints the outcome of the work. Options
 * live in the global `gArgs`, so `ReadCommandLine` has to come before `SelectNetwork`, which takes
 * the network from there.
 */
#include "apps/tool.h"

#include "common/args.h"
#include "common/license_info.h"
#include "util/build_settings.h"
#include "util/client_version.h"
#include "util/exception_report.h"
#include "util/format.h"
#include "util/text.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace tool {
namespace {

int Print(const Outcome& outcome)
{
    if (outcome.text.empty()) return outcome.status;
    std::ostream& stream{outcome.status == EXIT_SUCCESS ? std::cout : std::cerr};
    // `std::endl` flushes, so a failed write shows in the stream's state before that is tested.
    stream << outcome.text << std::endl;
    // A result that was lost, to a full disk say, is no success.
    return stream || outcome.status != EXIT_SUCCESS ? outcome.status : EXIT_FAILURE;
}

// A `std::exception` from the work becomes an ordinary failed outcome; anything else thrown goes
// on to `Run`.
Outcome CatchErrors(const std::function<Outcome()>& work)
{
    try {
        return work();
    } catch (const std::exception& error) {
        return {strprintf("error: %s", error.what()), EXIT_FAILURE};
    }
}

} // namespace

std::optional<int> ReadCommandLine(const Description& description, int argc, char* argv[])
{
    gArgs.SetupHelpOptions();
    gArgs.AddArg("-version", "Print version and exit", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    description.register_options(gArgs);
    if (std::string error; !gArgs.ParseParameters(argc, argv, error)) {
        return Fail(strprintf("Error parsing command line arguments: %s", error));
    }

    // A bare call has `argc` 1. If arguments are needed, it gets the help on standard output, then
    // an error and a failure status, whereas -help itself succeeds.
    const bool too_few{argc < 2 && description.needs_arguments};
    const bool version{gArgs.GetBoolArg("-version", false)};
    if (!too_few && !version && !HelpRequested(gArgs)) return std::nullopt;
    std::cout << strprintf("%s %s version %s\n", build::PRODUCT_NAME, description.title, FullVersionString());
    if (version) {
        std::cout << WrapParagraph(LicenseInfo());
    } else {
        std::cout << description.usage << gArgs.GetHelpMessage();
    }
    return too_few ? Fail("Error: too few parameters") : EXIT_SUCCESS;
}

std::optional<int> SelectNetwork(void (*select)(ChainType), bool read_config_files)
{
    try {
        // The files may name a network too, so reading them already reads the choice.
        if (std::string error; read_config_files && !gArgs.ReadConfigFiles(error, /*skip_unregistered=*/true)) {
            return Fail(strprintf("Error reading configuration file: %s", error));
        }
        select(gArgs.GetChainType());
    } catch (const std::exception& error) {
        return Fail(strprintf("Error: %s", error.what()));
    }
    return std::nullopt;
}

std::vector<std::string> Arguments(int argc, char* argv[], bool keep_lone_dash)
{
    // The parser takes a leading slash for a dash as well.
    const auto is_option = [&](std::string_view word) {
        // Take the words `-a - x -b`. The lone dash has size 1, so it is skipped when the limit is
        // 0, which gives `x -b`, and kept when the limit is 1, which gives `- x -b`.
        return word.size() > (keep_lone_dash ? 1 : 0) && (word.starts_with('-') || word.starts_with('/'));
    };
    return {std::find_if_not(argv + 1, argv + argc, is_option), argv + argc};
}

int Fail(const std::string& message)
{
    return Print({message, EXIT_FAILURE});
}

int Run(std::string_view start_name, const std::function<std::optional<int>()>& start, std::string_view work_name,
        const std::function<Outcome()>& work)
{
    // Tracks the phase, so that the handlers below can name the one that threw.
    std::string_view stage{start_name};
    try {
        if (const auto status{start()}) return *status;
        stage = work_name;
        return Print(CatchErrors(work));
    } catch (const std::exception& error) {
        PrintExceptionContinue(&error, stage);
    } catch (...) {
        PrintExceptionContinue(nullptr, stage);
    }
    return EXIT_FAILURE;
}

} // namespace tool
