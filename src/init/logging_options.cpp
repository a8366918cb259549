/*
 * Declares the logging options and turns their parsed values into settings of the one global
 * logger. Registration comes first; once the values are known, destination and line format,
 * categories and levels are written into the logger. Opening the log comes after these, since it
 * reads the path and the category state they leave behind. A bad category or level travels back to
 * the caller as an error value, whereas a log file that cannot be opened is reported here.
 */
#include "init/logging_options.h"

#include "common/args.h"
#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "logging/logger.h"
#include "logging/rate_limiter.h"
#include "util/build_settings.h"
#include "util/client_version.h"
#include "util/text.h"
#include "util/time.h"
#include "util/translation.h"

#include <algorithm>
#include <string>
#include <vector>

namespace init {
namespace {

/// No category has a shorter name, so a colon before this position does not end one.
constexpr size_t MIN_CATEGORY_NAME_SIZE{3};

/// The values of -debug that follow its last "0" or "none".
std::vector<std::string> WantedCategories(const ArgsManager& args)
{
    const std::vector<std::string> values{args.GetArgs("-debug")};
    // Searching backwards finds the last reset, and base() of that reverse iterator points to the
    // element just after it. The values "net", "0", "mempool" leave only "mempool". Without a
    // reset, base() is the beginning and all values stay; a reset in last place leaves none.
    const auto last_reset{std::find_if(values.rbegin(), values.rend(),
                                       [](const std::string& value) { return value == "0" || value == "none"; })};
    return {last_reset.base(), values.end()};
}

util::Error UnsupportedCategory(const char* option, const std::string& category)
{
    return util::Error{strprintf(Translate("Unsupported logging category %s=%s."), option, category)};
}

// Tells the two forms of the option apart by a colon and leaves the checking of names to the
// logger, whose setters return false for one they do not accept.
util::Result<void> ApplyLogLevel(QZLog::Logger& logger, const std::string& value)
{
    // The search starts at position 3. "net:debug" has its colon there and is read as a category
    // with a level, while "ab:debug" has it at 2, is taken for a global level and is refused with
    // the message about those.
    if (value.find(':', MIN_CATEGORY_NAME_SIZE) == std::string::npos) {
        if (logger.SetGlobalLevelByName(value)) return {};
        return util::Error{strprintf(Translate("Unsupported global logging level %s=%s. Valid values: %s."),
                                     "-loglevel", value, QZLog::Logger::ListLevelNames())};
    }
    const std::vector<std::string> parts{SplitAtSeparators(value, ":")};
    // Exactly two parts are needed, so "net:debug:info" with its three goes to the error below
    // without touching the logger.
    if (parts.size() == 2 && logger.SetCategoryLevelByName(parts[0], parts[1])) return {};
    // The numbered placeholders let the option's name appear twice while it is passed once.
    return util::Error{
        strprintf(Translate("Unsupported category-specific logging level %1$s=%2$s. Expected "
                            "%1$s=<category>:<loglevel>. Valid categories: %3$s. Valid loglevels: %4$s."),
                  "-loglevel", value, logger.CategoryListText(), QZLog::Logger::ListLevelNames())};
}

// The order of the tests matters: a negated option is settled before the path is looked at, and a
// directory is tested for before existence, since a directory exists as well. A missing file earns
// the user a warning only if -conf named it; a missing default file is normal and is just logged.
void ReportConfigFile(const ArgsManager& args)
{
    const fs::path path{args.GetConfigFilePath()};
    const std::string shown{PathToUtf8String(path)};
    if (args.IsArgNegated("-conf")) {
        LogInfo("Config file: <disabled>");
    } else if (fs::is_directory(path)) {
        LogWarning("Config file: %s (is directory, not file)", shown);
    } else if (fs::exists(path)) {
        LogInfo("Config file: %s", shown);
    } else if (args.IsArgSet("-conf")) {
        InitWarning(strprintf(Translate("The specified config file %s does not exist"), shown));
    } else {
        LogInfo("Config file: %s (not found, skipping)", shown);
    }
}

} // namespace

void AddLoggingArgs(ArgsManager& args)
{
    const std::string categories{GlobalLogger().CategoryListText()};
    // Places an option in the debugging section of the help and accepts any form of value unless
    // other flags are passed.
    const auto add = [&](const std::string& name, const std::string& help,
                         unsigned int flags = ArgsManager::ALLOW_ANY) {
        args.AddArg(name, help, flags, OptionsCategory::DEBUG_TEST);
    };

    // Registered directly, not through `add`, because it is listed among the general options.
    args.AddArg("-debuglogfile=<file>",
                strprintf("Specify location of debug log file (default: %s). Relative paths will be prefixed by a "
                          "net-specific datadir location. Pass -nodebuglogfile to disable writing the log to a file.",
                          QZLog::DEFAULT_DEBUGLOGFILE),
                ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    add("-debug=<category>",
        "Output debug and trace logging (default: -nodebug, supplying <category> is optional). If <category> is not "
        "supplied or if <category> is 1 or \"all\", output all debug logging. If <category> is 0 or \"none\", any "
        "other categories are ignored. Other valid values for <category> are: " +
            categories + ". This option can be specified multiple times to output multiple categories.");
    add("-debugexclude=<category>",
        "Exclude debug and trace logging for a category. Can be used in conjunction with -debug=1 to output debug and "
        "trace logging for all categories except the specified category. This option can be specified multiple times "
        "to exclude multiple categories. This takes priority over \"-debug\"");
    add("-logips", strprintf("Include IP addresses in log output (default: %u)", DEFAULT_LOGIPS));
    // Negation and a missing value are refused by these flags, so ApplyLogLevel can expect a text
    // that the user wrote.
    add("-loglevel=<level>|<category>:<level>",
        strprintf("Set the global or per-category severity level for logging categories enabled with the -debug "
                  "configuration option or the logging RPC. Possible values are %s (default=%s). The following levels "
                  "are always logged: error, warning, info. If <category>:<level> is supplied, the setting will "
                  "override the global one and may be specified multiple times to set multiple category-specific "
                  "levels. <category> can be: %s.",
                  QZLog::Logger::ListLevelNames(), LogLevelName(QZLog::DEFAULT_LOG_LEVEL), categories),
        ArgsManager::DISALLOW_NEGATION | ArgsManager::DISALLOW_ELISION | ArgsManager::DEBUG_ONLY);
    add("-logtimestamps", strprintf("Prepend debug output with timestamp (default: %u)", QZLog::DEFAULT_LOGTIMESTAMPS));
    add("-logthreadnames", strprintf("Prepend debug output with name of the originating thread (default: %u)",
                                     QZLog::DEFAULT_LOGTHREADNAMES));
    add("-logsourcelocations", strprintf("Prepend debug output with name of the originating source location (source "
                                         "file, line number and function name) (default: %u)",
                                         QZLog::DEFAULT_LOGSOURCELOCATIONS));
    // Passed flags replace the default of `add`, which is why ALLOW_ANY is repeated here.
    add("-logtimemicros",
        strprintf("Add microsecond precision to debug timestamps (default: %u)", QZLog::DEFAULT_LOGTIMEMICROS),
        ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY);
    add("-loglevelalways",
        strprintf("Always prepend a category and level (default: %u)", QZLog::DEFAULT_LOGLEVELALWAYS));
    add("-logratelimit",
        strprintf("Apply rate limiting to unconditional logging to mitigate disk-filling attacks (default: %u)",
                  QZLog::DEFAULT_LOGRATELIMIT));
    add("-printtoconsole", "Send trace/debug info to console (default: 1, 0 in quorvane-qt. To disable logging to "
                           "file, set -nodebuglogfile)");
    add("-shrinkdebugfile", "Shrink debug log file on client startup (default: 1 when no -debug)");
}

void SetLoggingOptions(const ArgsManager& args)
{
    QZLog::Logger& logger{GlobalLogger()};
    // Only the negated form turns the file off; any other value is a path.
    logger.m_to_file = !args.IsArgNegated("-debuglogfile");
    logger.m_file_path = AbsPathForConfigVal(args, args.GetPathArg("-debuglogfile", QZLog::DEFAULT_DEBUGLOGFILE));
    // A daemon has no console to write to, so -daemon turns the default off. An explicit
    // -printtoconsole wins in either case.
    logger.m_to_console = args.GetBoolArg("-printtoconsole", !args.GetBoolArg("-daemon", false));
    logger.m_show_timestamps = args.GetBoolArg("-logtimestamps", QZLog::DEFAULT_LOGTIMESTAMPS);
    logger.m_show_micros = args.GetBoolArg("-logtimemicros", QZLog::DEFAULT_LOGTIMEMICROS);
    logger.m_show_thread_names = args.GetBoolArg("-logthreadnames", QZLog::DEFAULT_LOGTHREADNAMES);
    logger.m_show_source_locations = args.GetBoolArg("-logsourcelocations", QZLog::DEFAULT_LOGSOURCELOCATIONS);
    logger.m_always_show_level = args.GetBoolArg("-loglevelalways", QZLog::DEFAULT_LOGLEVELALWAYS);
    // This one is a global of its own, not a member of the logger.
    g_log_ips = args.GetBoolArg("-logips", DEFAULT_LOGIPS);
}

void LogPackageVersion()
{
    LogInfo("%s version %s (release build)", build::PRODUCT_NAME, FullVersionString());
}

util::Result<void> SetLoggingCategories(const ArgsManager& args)
{
    // Categories are switched on one by one, so those before an unknown name stay on when the
    // error is returned.
    for (const std::string& category : WantedCategories(args)) {
        if (!GlobalLogger().TurnOnCategory(category)) return UnsupportedCategory("-debug", category);
    }
    // Runs second so that exclusion wins: -debug=1 with -debugexclude=net leaves all but "net" on.
    // A "0" or "none" has no resetting effect here, as these values do not pass through
    // WantedCategories.
    for (const std::string& category : args.GetArgs("-debugexclude")) {
        if (!GlobalLogger().TurnOffCategory(category)) return UnsupportedCategory("-debugexclude", category);
    }
    LogInfo("Log output may contain privacy-sensitive information. Be cautious when sharing logs.");
    return {};
}

util::Result<void> SetLoggingLevel(const ArgsManager& args)
{
    // Values are applied in the order given, so a later one for the same category, or for the
    // global level, replaces an earlier one.
    for (const std::string& value : args.GetArgs("-loglevel")) {
        if (auto result{ApplyLogLevel(GlobalLogger(), value)}; !result) return result;
    }
    return {};
}

bool StartLogging(const ArgsManager& args)
{
    QZLog::Logger& logger{GlobalLogger()};
    // The file is shrunk before it is opened for logging. By default this happens only while no
    // category is enabled, so -debug output from earlier runs is kept. The categories must
    // therefore have been applied by now.
    if (logger.m_to_file && args.GetBoolArg("-shrinkdebugfile", logger.NoCategoryEnabled())) logger.ShrinkDebugFile();
    if (!logger.StartLogging()) {
        return InitError(
            Untranslated(strprintf("Could not open debug log file %s", PathToUtf8String(logger.m_file_path))));
    }

    // With timestamps off no line would tell when the run began, so it is written once.
    if (!logger.m_show_timestamps) LogInfo("Startup time: %s", FormatIsoDateTime(GetTimeSeconds()));
    LogInfo("Default data directory %s", PathToUtf8String(GetDefaultDataDir()));
    LogInfo("Using data directory %s", PathToUtf8String(args.GetDataDirNet()));
    ReportConfigFile(args);
    args.LogArgs();
    return true;
}

} // namespace init
