/*
 * Loads the configuration file and the files it includes into m_settings.config_sections.
 * ReadConfigFiles drives this: it fixes the path, reads the main file, then the includes, and last
 * checks the data directory. The command line must be parsed before, because -conf and
 * -noincludeconf are taken from it. Main and included files both end in ReadConfigStream, which
 * adds to what is already stored, so the callers do the clearing. Methods here take cs_args for
 * themselves and release it between the steps.
 */
#include "common/args.h"

#include "common/config_parser.h"
#include "common/option_key.h"
#include "logging/log.h"
#include "util/check.h"
#include "util/format.h"
#include "util/fs_helpers.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <system_error>
#include <utility>

namespace {

constexpr char INCLUDE_OPTION[] = "includeconf";

// Judges the name without its section, so conf is refused inside a section too. A reindex line
// only draws a warning, but it stays in the file and so applies again at the next start.
bool IsConfSupported(const KeyInfo& key, std::string& error)
{
    if (key.name == "conf") {
        error = "conf cannot be set in the configuration file; use includeconf= if you want to include additional "
                "config files";
        return false;
    }
    if (key.name == "reindex") {
        LogWarning("reindex=1 is set in the configuration file, which will significantly slow down startup. Consider "
                   "removing or commenting out this option for better performance, unless there is currently a "
                   "condition which makes rebuilding the indexes necessary");
    }
    return true;
}

/// No result unless the whole file could be read.
std::optional<std::istringstream> OpenConfigFile(const fs::path& path)
{
    // The file is taken in as a whole, so a read that fails midway cannot pass for a shorter file.
    // An empty file still yields a stream.
    auto [read, text]{ReadBinaryFileContents(path)};
    if (!read) return std::nullopt;
    return std::istringstream{std::move(text)};
}

/// A path that cannot be examined is no directory; opening it then fails with a better message.
bool IsDirectory(const fs::path& path)
{
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

/// True only if we can tell that nothing is there, not even a dangling link.
bool IsAbsent(const fs::path& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link reports its own type. A lookup that
    // fails for another reason, such as missing permission, does not report not_found either.
    return fs::symlink_status(path, ignored).type() == fs::file_type::not_found;
}

} // namespace

fs::path ArgsManager::GetConfigFilePath() const
{
    LOCK(cs_args);
    // The path exists only once ReadConfigFiles or SetConfigFilePath has run; asking earlier is a
    // programming error. The caller gets a copy, which stays valid after the lock is released.
    Assert(m_config_path.has_value());
    return *m_config_path;
}

void ArgsManager::SetConfigFilePath(fs::path path)
{
    LOCK(cs_args);
    // Can be set once, and not after ReadConfigFiles, which assigns m_config_path itself without
    // this check.
    Assert(!m_config_path);
    m_config_path = std::move(path);
}

// Parses the whole stream before storing anything, so a syntax error adds no settings. An option
// refused later in the loop does leave the ones before it stored. Values are appended, which puts
// those of the main file ahead of those from includes.
bool ArgsManager::ReadConfigStream(std::istream& stream, const std::string& file_name, std::string& error,
                                   bool skip_unregistered)
{
    LOCK(cs_args);
    std::vector<ConfigOption> options;
    if (!GetConfigOptions(stream, file_name, error, options, m_config_sections)) return false;

    for (const ConfigOption& option : options) {
        const KeyInfo key{InterpretKey(option.name)};
        if (!IsConfSupported(key, error)) return false;
        if (const std::optional<unsigned int> flags{GetArgFlagsLocked("-" + key.name)}) {
            std::optional<common::SettingsValue> value{InterpretValue(key, &option.value, *flags, error)};
            if (!value) return false;
            m_settings.config_sections[key.section][key.name].push_back(std::move(*value));
        } else if (skip_unregistered) {
            LogWarning("Ignoring unknown configuration value %s", option.name);
        } else {
            error = strprintf("Invalid configuration value %s", option.name);
            return false;
        }
    }
    return true;
}

// Replaces the stored configuration, where ReadConfigStream alone would add to it. The lock covers
// just the clearing, since ReadConfigStream takes it again; the caller learns of a failure but not
// its text.
bool ArgsManager::ReadConfigText(const std::string& text)
{
    {
        LOCK(cs_args);
        m_settings.config_sections.clear();
        m_config_sections.clear();
    }
    std::istringstream stream{text};
    std::string ignored_error;
    return ReadConfigStream(stream, /*file_name=*/"", ignored_error);
}

bool ArgsManager::ReadConfigFiles(std::string& error, bool skip_unregistered)
{
    bool includes_disabled;
    {
        LOCK(cs_args);
        m_settings.config_sections.clear();
        m_config_sections.clear();
        const fs::path path{GetPathArgLocked("-conf", QUORVANE_CONF_FILENAME)};
        // An empty path must stay empty, because ReadMainConfigFile takes it to mean that there is
        // no file to read. A relative one is joined to the data directory without the network
        // part, as the chain may still be changed by the file.
        const bool relative{!path.empty() && path.is_relative()};
        m_config_path = relative ? AbsolutePathJoin(GetDataDir(/*use_network_dir=*/false), path) : path;

        // The command line is refused unless its last word on includes is -noincludeconf.
        const auto it{m_settings.command_line_values.find(INCLUDE_OPTION)};
        // Mere presence is enough to mean disabled, since ParseParameters fails for an
        // -includeconf still in force. A caller that carried on after that failure would trip the
        // Assert.
        includes_disabled = it != m_settings.command_line_values.end();
        Assert(!includes_disabled || common::SettingsSpan{it->second}.last_negated());
    }
    if (!ReadMainConfigFile(error, skip_unregistered)) return false;
    if (!includes_disabled && !ReadIncludedConfigFiles(error, skip_unregistered)) return false;

    // Only now may a datadir= line take effect: the includes above are relative to the directory we started with.
    ClearPathCache();
    if (!CheckDataDirOption(*this)) {
        error = strprintf("specified data directory \"%s\" does not exist.", GetArg("-datadir", ""));
        return false;
    }
    return true;
}

bool ArgsManager::ReadMainConfigFile(std::string& error, bool skip_unregistered)
{
    const fs::path path{GetConfigFilePath()};
    if (path.empty()) return true;
    const std::string shown{PathToUtf8String(path)};
    if (IsDirectory(path)) {
        error = strprintf("Config file \"%s\" is a directory.", shown);
        return false;
    }
    if (std::optional<std::istringstream> stream{OpenConfigFile(path)}) {
        return ReadConfigStream(*stream, shown, error, skip_unregistered);
    }
    // Running on without a file that is there would quietly drop its proxy, network or access settings.
    if (!IsArgSet("-conf") && IsAbsent(path)) return true;
    // Reached when -conf named the file, or when something is there, or may be, that cannot be
    // read. A missing default file has already returned success.
    error = strprintf("specified config file \"%s\" could not be opened.", shown);
    return false;
}

// Appends the includes of one section to names and returns how many values the section holds, not
// how many were added. Passing that count back as skip later picks out only newer values: with {a,
// b} stored and skip 1, b is added and 2 returned. Values up to the last negation are passed over
// as well, whatever skip says.
size_t ArgsManager::CollectIncludes(const std::string& section, size_t skip, std::vector<std::string>& names) const
{
    LOCK(cs_args);
    const auto options{m_settings.config_sections.find(section)};
    if (options == m_settings.config_sections.end()) return 0;
    const auto includes{options->second.find(INCLUDE_OPTION)};
    if (includes == options->second.end()) return 0;

    const std::vector<common::SettingsValue>& values{includes->second};
    for (size_t i{std::max(skip, common::SettingsSpan{values}.negated())}; i < values.size(); ++i) {
        names.push_back(SettingToString(values[i], ""));
    }
    return values.size();
}

bool ArgsManager::ReadIncludedConfigFiles(std::string& error, bool skip_unregistered)
{
    const std::string chain{GetChainTypeString()};
    std::vector<std::string> names;
    // Names are copied and counts noted before any included file is read, because reading one
    // appends to these same lists. The loop below therefore never follows an include found in an
    // included file.
    const size_t chain_count{CollectIncludes(chain, /*skip=*/0, names)};
    const size_t default_count{CollectIncludes("", /*skip=*/0, names)};

    for (const std::string& name : names) {
        const fs::path path{AbsPathForConfigVal(*this, PathFromUtf8(name), /*use_network_dir=*/false)};
        if (IsDirectory(path)) {
            error = strprintf("Included config file \"%s\" is a directory.", PathToUtf8String(path));
            return false;
        }
        std::optional<std::istringstream> stream{OpenConfigFile(path)};
        if (!stream) {
            // A relative name is looked for in the data directory, which may not be where the user looked.
            error = strprintf("Failed to include configuration file %s: \"%s\" could not be opened.", name,
                              PathToUtf8String(path));
            return false;
        }
        if (!ReadConfigStream(*stream, name, error, skip_unregistered)) return false;
        LogInfo("Included configuration file %s\n", name);
    }

    // Whatever now lies beyond the noted counts came from the included files. If the default
    // section had 2 includes and now has 3, skipping 2 leaves the third, which is reported and not
    // read.
    std::vector<std::string> nested;
    CollectIncludes(chain, chain_count, nested);
    CollectIncludes("", default_count, nested);
    if (const std::string new_chain{GetChainTypeString()}; new_chain != chain) {
        // An included file has switched the chain. This section was not collected before, so there
        // is no count to skip.
        CollectIncludes(new_chain, /*skip=*/0, nested);
    }
    for (const std::string& name : nested) {
        std::fprintf(stderr, "warning: -includeconf cannot be used from included files; ignoring -includeconf=%s\n",
                     name.c_str());
    }
    return true;
}
