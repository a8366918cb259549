/*
 * Resolves the data, blocks and settings paths from the options and caches the directories.
 * GetDataDir serves both the base and the network directory, and the blocks and settings paths
 * build on it. The network paths go through BaseParams, which aborts if no network is selected, so
 * they need SelectBaseParams first. An empty path stands for a directory that does not exist or a
 * setting that is turned off.
 */
#include "common/args.h"

#include "common/chain_selection.h"
#include "platform/process.h"
#include "util/text.h"

namespace {

constexpr char DEFAULT_DATA_DIRNAME[] = ".quorvane";
constexpr char BLOCKS_DIRNAME[] = "blocks";

/// The absolute form of `path`, or the empty path if it is not a directory. The system would read a path only up to
/// a NUL, and so take another directory than the one named.
fs::path ExistingDirectory(const fs::path& path)
{
    return !ContainsNul(path.native()) && fs::is_directory(path) ? fs::absolute(path) : fs::path{};
}

fs::path NetworkSubdirectory(const fs::path& base)
{
    return AbsolutePathJoin(base, PathFromUtf8(BaseParams().DataDir()));
}

} // namespace

fs::path GetDefaultDataDir()
{
    return fs::absolute(fs::path{platform::HomeDirectory()} / DEFAULT_DATA_DIRNAME);
}

// An absent or empty -datadir passes, since the default directory is used then.
bool CheckDataDirOption(const ArgsManager& args)
{
    const fs::path datadir{args.GetPathArg("-datadir")};
    return datadir.empty() || !ExistingDirectory(datadir).empty();
}

fs::path AbsPathForConfigVal(const ArgsManager& args, const fs::path& path, bool use_network_dir)
{
    if (path.empty() || path.is_absolute()) return path;
    return AbsolutePathJoin(use_network_dir ? args.GetDataDirNet() : args.GetDataDirBase(), path);
}

fs::path ArgsManager::GetPathArg(const std::string& name, const fs::path& default_value) const
{
    LOCK(cs_args);
    return GetPathArgLocked(name, default_value);
}

fs::path ArgsManager::GetPathArgLocked(const std::string& name, const fs::path& default_value) const
{
    const common::SettingsValue value{GetSettingLocked(name)};
    // A negated option gives the empty path even if there is a default, whereas an empty value
    // gives the default. GetSettingsPath relies on this to tell -nosettings from an unset option.
    if (common::IsNegation(value)) return {};
    const std::string text{SettingToString(value, "")};
    if (text.empty()) return default_value;
    const fs::path path{PathFromUtf8(text).lexically_normal()};
    // Drops a trailing separator: "/data/x/" has no filename after normalizing, so its parent path
    // "/data/x" is returned.
    return path.has_filename() ? path : path.parent_path();
}

// The caller must hold cs_args, which guards the cached paths.
fs::path ArgsManager::GetDataDir(bool use_network_dir) const
{
    fs::path& cached{use_network_dir ? m_cached_network_datadir_path : m_cached_datadir_path};
    if (!cached.empty()) return cached;

    const fs::path option{GetPathArgLocked("-datadir")};
    const fs::path base{option.empty() ? GetDefaultDataDir() : ExistingDirectory(option)};
    // A missing directory is not cached, so a later call looks again and succeeds once it exists.
    if (base.empty()) return {};
    cached = use_network_dir ? NetworkSubdirectory(base) : base;
    return cached;
}

fs::path ArgsManager::GetDataDirBase() const
{
    LOCK(cs_args);
    return GetDataDir(/*use_network_dir=*/false);
}

fs::path ArgsManager::GetDataDirNet() const
{
    LOCK(cs_args);
    return GetDataDir(/*use_network_dir=*/true);
}

fs::path ArgsManager::GetBlocksDirPath() const
{
    LOCK(cs_args);
    if (!m_cached_blocks_path.empty()) return m_cached_blocks_path;

    // The base is taken without the network directory because NetworkSubdirectory adds it below.
    // On regtest the result is base/regtest/blocks; starting from the network directory would put
    // "regtest" in twice.
    const fs::path base{GetSettingLocked("-blocksdir").IsNull() ? GetDataDir(/*use_network_dir=*/false)
                                                                : ExistingDirectory(GetPathArgLocked("-blocksdir"))};
    if (base.empty()) return {};
    const fs::path blocks{NetworkSubdirectory(base) / BLOCKS_DIRNAME};
    fs::create_directories(blocks);
    m_cached_blocks_path = blocks;
    return blocks;
}

bool ArgsManager::GetSettingsPath(fs::path* path, bool temp, bool backup) const
{
    fs::path settings{GetPathArg("-settings", QUORVANE_SETTINGS_FILENAME)};
    if (settings.empty()) return false;
    // The suffixes add up in this order, so the temporary file of a backup ends in ".bak.tmp" and
    // cannot collide with that of the settings file itself.
    if (backup) settings += ".bak";
    if (temp) settings += ".tmp";
    if (path) *path = AbsolutePathJoin(GetDataDirNet(), settings);
    return true;
}

// Needed after a change of -datadir, -blocksdir or network, because a cached path is returned
// without looking at them again.
void ArgsManager::ClearPathCache()
{
    LOCK(cs_args);
    m_cached_datadir_path.clear();
    m_cached_network_datadir_path.clear();
    m_cached_blocks_path.clear();
}
