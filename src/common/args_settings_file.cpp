/*
 * Loads, saves and resets the settings that the program itself can change. Three members work
 * together under cs_args: m_settings.rw_settings holds the values in use, m_saved_rw_settings what
 * the file was last known to hold, and m_unsaved_settings the names whose last write failed. The
 * writers resolve their paths through SettingsPaths and end in WriteSettingsLocked, and the saved
 * copy is updated after a successful write, so it keeps matching the file.
 */
#include "common/args.h"

#include "common/option_key.h"
#include "common/settings_file.h"
#include "logging/log.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/write_stops.h"

namespace {

/// Hands `errors` to the caller's list, or to the log if there is none.
void SaveErrors(const std::vector<std::string>& errors, std::vector<std::string>* out)
{
    for (const std::string& error : errors) {
        if (out) {
            out->push_back(error);
        } else {
            LogWarning("%s", error);
        }
    }
}

} // namespace

bool ArgsManager::ReadSettingsFile(std::vector<std::string>* errors)
{
    fs::path path;
    // Settings that are turned off count as success, and the values in memory stay as they are.
    // The path is resolved before the lock because GetSettingsPath locks cs_args itself.
    if (!GetSettingsPath(&path)) return true;

    LOCK(cs_args);
    std::vector<std::string> read_errors;
    if (!ReadSettings(path, m_settings.rw_settings, read_errors)) {
        SaveErrors(read_errors, errors);
        return false;
    }
    m_saved_rw_settings = m_settings.rw_settings;
    m_unsaved_settings.clear();
    for (const auto& [key, value] : m_settings.rw_settings) {
        // The value is kept all the same: it may belong to another program that shares the file.
        if (!GetArgFlagsLocked("-" + InterpretKey(key).name)) LogWarning("Ignoring unknown rw_settings value %s", key);
    }
    return true;
}

bool ArgsManager::WriteSettingsFile(std::vector<std::string>* errors, bool backup)
{
    fs::path path;
    fs::path temp_path;
    if (!SettingsPaths(path, temp_path, backup, errors)) return false;
    LOCK(cs_args);
    if (!WriteSettingsLocked(m_settings.rw_settings, path, temp_path, errors)) return false;
    // A backup goes to another file, so it says nothing about what the settings file holds, and
    // the record of saved and unsaved values must stay.
    if (!backup) {
        m_saved_rw_settings = m_settings.rw_settings;
        m_unsaved_settings.clear();
    }
    return true;
}

// Returns true only if both the backup and the emptied file were written.
bool ArgsManager::ResetSettingsFile(std::vector<std::string>* errors)
{
    fs::path backup_path;
    fs::path backup_temp_path;
    fs::path path;
    fs::path temp_path;
    const bool enabled{SettingsPaths(backup_path, backup_temp_path, /*backup=*/true, errors) &&
                       SettingsPaths(path, temp_path, /*backup=*/false, errors)};
    LOCK(cs_args);
    // The backup takes the saved values, not those in memory, so it reproduces the file and leaves
    // out changes that never reached it.
    const bool backed_up{enabled && WriteSettingsLocked(m_saved_rw_settings, backup_path, backup_temp_path, errors)};
    m_settings.rw_settings.clear();
    m_unsaved_settings.clear();
    // The values stay in memory as they were emptied even where the file could not follow.
    if (!enabled || !WriteSettingsLocked(m_settings.rw_settings, path, temp_path, errors)) return false;
    m_saved_rw_settings.clear();
    return backed_up;
}

bool ArgsManager::WriteSettingLocked(const std::string& name, const fs::path& path, const fs::path& temp_path,
                                     std::vector<std::string>* errors)
{
    AssertLockHeld(cs_args);
    // The hook runs before the copy below, so the copy has the settings as they stand when it
    // returns.
    if (m_setting_write_hold) m_setting_write_hold(name, cs_args);
    auto values{m_settings.rw_settings};
    // Writing one setting must not carry along others whose own write failed, since their callers
    // were told so. If "a" went from 1 to 2 unsaved and "b" is now set to 5, the file gets a=1 and
    // b=5, while memory keeps a=2.
    for (const std::string& unsaved : m_unsaved_settings) {
        if (unsaved == name) continue;
        const auto saved{m_saved_rw_settings.find(unsaved)};
        common::SetOrEraseSetting(values, unsaved,
                                  saved == m_saved_rw_settings.end() ? common::SettingsValue{} : saved->second);
    }
    if (!WriteSettingsLocked(values, path, temp_path, errors)) {
        // Remembering the name makes later writes of other settings put its saved value in the
        // file.
        m_unsaved_settings.insert(name);
        return false;
    }
    m_saved_rw_settings = std::move(values);
    m_unsaved_settings.erase(name);
    return true;
}

bool ArgsManager::SettingsPaths(fs::path& path, fs::path& temp_path, bool backup,
                                std::vector<std::string>* errors) const
{
    if (GetSettingsPath(&path, /*temp=*/false, backup) && GetSettingsPath(&temp_path, /*temp=*/true, backup)) {
        return true;
    }
    // The values stay in memory; the caller learns that they were not saved.
    SaveErrors({"Attempt to write settings file when dynamic settings are disabled."}, errors);
    return false;
}

// Writes the whole map to the temporary file and replaces the settings file afterwards, so a
// failed write leaves the old file in place. Updating the saved state is left to the callers,
// because this also writes backups.
bool ArgsManager::WriteSettingsLocked(const std::map<std::string, common::SettingsValue>& values, const fs::path& path,
                                      const fs::path& temp_path, std::vector<std::string>* errors) const
{
    AssertLockHeld(cs_args);
    TemporaryFile temporary{temp_path, path};
    std::vector<std::string> write_errors;
    if (!WriteSettings(temporary.path(), values, write_errors)) {
        SaveErrors(write_errors, errors);
        return false;
    }
    // Starts as false so that the rename counts as failed unless the callback ran and succeeded.
    bool renamed{false};
    util::CountedNodeChange("rename", PathToUtf8String(path), 0, 0, [&] { renamed = temporary.Replace(); });
    if (!renamed) {
        SaveErrors({strprintf("Failed renaming settings file %s to %s\n", PathToUtf8String(temp_path),
                              PathToUtf8String(path))},
                   errors);
        return false;
    }
    return true;
}
