
#include "wallet/db/file_changes.h"
#include "util/fs_helpers.h"
#include "wallet/db/sqlite_write_stops.h"

namespace wallet::disk {
namespace {

bool Stands(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

} // namespace

bool Remove(const fs::path& path, std::error_code& code)
{
    if (Stands(path)) CountFileChange("remove", path);
    return fs::remove(path, code);
}

bool Remove(const fs::path& path)
{
    if (Stands(path)) CountFileChange("remove", path);
    return fs::remove(path);
}

void Copy(const fs::path& from, const fs::path& to)
{
    CountFileChange("copy", to);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void Rename(const fs::path& from, const fs::path& to, std::error_code& code)
{
    CountFileChange("rename", to);
    fs::rename(from, to, code);
}

void Link(const fs::path& from, const fs::path& to, std::error_code& code)
{
    CountFileChange("link", to);
    fs::create_hard_link(from, to, code);
}

bool CreateDirectory(const fs::path& path, std::error_code& code)
{
    if (!Stands(path)) CountFileChange("mkdir", path);
    return fs::create_directory(path, code);
}

bool CreateDirectories(const fs::path& path)
{
    std::error_code ignored;
    if (fs::is_directory(path, ignored)) return false;
    CountFileChange("mkdir", path);
    return CreateDirectoriesIfMissing(path);
}

FILE* Create(const fs::path& path, const char* mode)
{
    CountFileChange("create", path);
    return OpenFile(path, mode);
}

platform::Descriptor CreateLocked(const fs::path& path)
{
    CountFileChange("create", path);
    return platform::CreateLockedFile(path.c_str());
}

bool Write(FILE* file, const fs::path& path, std::string_view bytes)
{
    CountFileChange("write", path);
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

} // namespace wallet::disk
