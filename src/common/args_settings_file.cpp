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
    if (!GetSettingsPath(&path)) return true;

    LOCK(cs_args);
    std::vector<std::string> read_errors;
    if (!ReadSettings(path, m_settings.rw_settings, read_errors)) {
        SaveErrors(read_errors, errors);
        return false;
    }
    for (const auto& [key, value] : m_settings.rw_settings) {
        // The value is kept all the same: it may belong to another program that shares the file.
        if (!GetArgFlagsLocked("-" + InterpretKey(key).name)) LogWarning("Ignoring unknown rw_settings value %s", key);
    }
    return true;
}

bool ArgsManager::WriteSettingsFile(std::vector<std::string>* errors, bool backup) const
{
    fs::path path;
    fs::path temp_path;
    if (!GetSettingsPath(&path, /*temp=*/false, backup) || !GetSettingsPath(&temp_path, /*temp=*/true, backup)) {
        // The values stay in memory; the caller learns that they were not saved.
        SaveErrors({"Attempt to write settings file when dynamic settings are disabled."}, errors);
        return false;
    }

    LOCK(cs_args);
    std::vector<std::string> write_errors;
    if (!WriteSettings(temp_path, m_settings.rw_settings, write_errors)) {
        SaveErrors(write_errors, errors);
        return false;
    }
    bool renamed{false};
    util::CountedNodeChange("rename", PathToUtf8String(path), 0, 0,
                            [&] { renamed = ReplaceFileByRename(temp_path, path); });
    if (!renamed) {
        SaveErrors({strprintf("Failed renaming settings file %s to %s\n", PathToUtf8String(temp_path),
                              PathToUtf8String(path))},
                   errors);
        return false;
    }
    return true;
}
