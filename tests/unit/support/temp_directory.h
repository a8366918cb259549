#pragma once

#include "util/fs.h"

/// A new, empty directory that is removed with everything in it when the object goes. It lies in the system's
/// directory for temporary files, or in `parent`.
class TempDirectory
{
public:
    TempDirectory() : TempDirectory{fs::temp_directory_path()} {}
    explicit TempDirectory(const fs::path& parent);
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const fs::path& Path() const { return m_path; }
    fs::path operator/(const fs::path& name) const { return m_path / name; }

private:
    fs::path m_path;
};
