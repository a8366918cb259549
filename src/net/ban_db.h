#pragma once

#include "netbase/ban_entry.h"
#include "util/fs.h"

/// The ban list on disk. It takes no lock, and logs its failures.
class CBanDB
{
public:
    /// The list is kept at `base_path` with ".json" appended.
    explicit CBanDB(const fs::path& base_path);

    /// Replaces the file; after a failure the old one is still there.
    [[nodiscard]] bool Write(const banmap_t& bans) const;

    /// Adds the stored bans to `bans`. Fails if the file is missing or damaged, and may then have added some.
    [[nodiscard]] bool Read(banmap_t& bans) const;

private:
    /// The binary list of old versions, which only earns a warning.
    const fs::path m_legacy_path;
    const fs::path m_json_path;
};
