#include "net/ban_db.h"

#include "common/settings_file.h"
#include "logging/log.h"
#include "serialize/file_streams.h"
#include "util/build_settings.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "json/json_value.h"

#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char* BANS_KEY{"banned_nets"};

fs::path WithSuffix(fs::path path, const char* suffix)
{
    return path += suffix;
}

bool MoveIntoPlace(TemporaryFile& temporary, std::vector<std::string>& errors)
{
    AutoFile file{OpenFile(temporary.path(), "ab")};
    if (!file.IsNull() && file.Commit() && file.close() == 0 && temporary.Replace()) return true;
    errors.push_back(strprintf("Failed to move %s into place", PathToUtf8String(temporary.path())));
    return false;
}

} // namespace

CBanDB::CBanDB(const fs::path& base_path)
    : m_legacy_path{WithSuffix(base_path, ".dat")}, m_json_path{WithSuffix(base_path, ".json")}
{}

bool CBanDB::Write(const banmap_t& bans) const
{
    TemporaryFile temporary{WithSuffix(m_json_path, ".tmp"), m_json_path};
    std::vector<std::string> errors;
    if (WriteSettings(temporary.path(), {{BANS_KEY, BanMapToJson(bans)}}, errors) && MoveIntoPlace(temporary, errors)) {
        return true;
    }

    for (const std::string& error : errors) {
        LogError("%s\n", error);
    }
    return false;
}

bool CBanDB::Read(banmap_t& bans) const
{
    if (fs::exists(m_legacy_path)) {
        LogWarning("banlist.dat ignored because it can only be read by %s version 22.x. Remove %s to silence this "
                   "warning.",
                   build::PRODUCT_NAME, QuotePath(PathToUtf8String(m_legacy_path)));
    }
    if (!fs::exists(m_json_path)) return false;

    std::map<std::string, common::SettingsValue> members;
    std::vector<std::string> errors;
    if (!ReadSettings(m_json_path, members, errors)) {
        for (const std::string& error : errors) {
            LogWarning("Cannot load banlist %s: %s", PathToUtf8String(m_json_path), error);
        }
        return false;
    }

    try {
        BanMapFromJson(members[BANS_KEY], bans);
    } catch (const std::runtime_error& error) {
        LogWarning("Cannot parse banlist %s: %s", PathToUtf8String(m_json_path), error.what());
        return false;
    }
    return true;
}
