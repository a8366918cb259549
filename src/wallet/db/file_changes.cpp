#include "wallet/db/file_changes.h"

#include "platform/file.h"
#include "util/fs_helpers.h"
#include "wallet/db/sqlite_write_stops.h"

#include <array>
#include <cerrno>
#include <cstdio>

namespace wallet::disk {
namespace {

bool Stands(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

/// The error that a change which the tests fail finds, as a failing disk would give it.
constexpr int FAILED{EIO};

std::error_code Failure()
{
    return {FAILED, std::generic_category()};
}

/// Makes `change` of the whole file or directory `path`, numbered as `kind`; `failed` gives the result of a change
/// that the tests fail, which it makes as the file system's failure would.
template <typename Change, typename Failed>
auto Counted(const char* kind, const fs::path& path, Change change, Failed failed)
{
    decltype(change()) result{};
    CountedFileChange(
        kind, PathToUtf8String(path), 0, 0, [&] { result = change(); }, [&] { result = failed(); });
    return result;
}

/// The result of a failed change that reports its failure in `code`.
auto FailsWith(std::error_code& code, bool result = false)
{
    return [&code, result] {
        code = Failure();
        return result;
    };
}

/// The failure of a change that throws, as `fs::filesystem_error`.
auto Throws(const char* what, const fs::path& path)
{
    return [what, &path]() -> bool { throw fs::filesystem_error{what, path, Failure()}; };
}

/// Makes `change`, which reports its failure in `code`, of the whole file `path`, numbered as `kind`.
template <typename Change>
void CountedWithCode(const char* kind, const fs::path& path, std::error_code& code, Change change)
{
    Counted(
        kind, path,
        [&] {
            change();
            return true;
        },
        FailsWith(code, true));
}

/// Copies `from` to `to`. The library's copy reports a write that the disk had no room for as an input-output error;
/// this one passes on the system's own code, so that a full disk is told as such.
bool CopyBytes(const fs::path& from, const fs::path& to)
{
    const auto fail = [&](int code) {
        throw fs::filesystem_error{"cannot copy file", from, to, std::error_code{code, std::generic_category()}};
    };
    FILE* const source{OpenRegularFile(from, "rb", platform::Links::FOLLOW)};
    if (source == nullptr) fail(errno);
    FILE* const target{OpenRegularFile(to, "wb", platform::Links::FOLLOW)};
    if (target == nullptr) {
        const int code{errno};
        std::fclose(source);
        fail(code);
    }
    const auto cause = [] { return errno != 0 ? errno : EIO; };
    std::array<char, 1 << 16> buffer;
    int code{0};
    while (code == 0) {
        errno = 0;
        const size_t read{std::fread(buffer.data(), 1, buffer.size(), source)};
        if (read < buffer.size() && std::ferror(source)) code = cause();
        if (code == 0 && read > 0 && std::fwrite(buffer.data(), 1, read, target) != read) code = cause();
        if (read < buffer.size()) break;
    }
    errno = 0;
    if (code == 0 && std::fflush(target) != 0) code = cause();
    std::fclose(source);
    if (std::fclose(target) != 0 && code == 0) code = cause();
    if (code != 0) fail(code);
    return true;
}

} // namespace

bool Remove(const fs::path& path, std::error_code& code)
{
    if (!Stands(path)) return fs::remove(path, code);
    return Counted(
        "remove", path, [&] { return fs::remove(path, code); }, FailsWith(code));
}

bool Remove(const fs::path& path)
{
    if (!Stands(path)) return fs::remove(path);
    return Counted(
        "remove", path, [&] { return fs::remove(path); }, Throws("cannot remove", path));
}

void Copy(const fs::path& from, const fs::path& to)
{
    Counted(
        "copy", to, [&] { return CopyBytes(from, to); },
        [&]() -> bool {
            throw fs::filesystem_error{"cannot copy file", from, to, Failure()};
        });
}

void Rename(const fs::path& from, const fs::path& to, std::error_code& code)
{
    CountedWithCode("rename", to, code, [&] { fs::rename(from, to, code); });
}

bool RenameIf(const fs::path& from, const fs::path& to, std::error_code& code, const std::function<bool()>& still)
{
    bool moved{false};
    CountedWithCode("rename", to, code, [&] {
        if (!still()) return;
        fs::rename(from, to, code);
        moved = !code;
    });
    return moved || code;
}

bool RenameWithoutReplacing(const fs::path& from, const fs::path& to)
{
    return Counted(
        "rename", to, [&] { return platform::RenameWithoutReplacing(from.c_str(), to.c_str()); },
        [] {
            errno = FAILED;
            return false;
        });
}

bool CreateDirectory(const fs::path& path, std::error_code& code)
{
    if (Stands(path)) return fs::create_directory(path, code);
    return Counted(
        "mkdir", path, [&] { return fs::create_directory(path, code); }, FailsWith(code));
}

bool CreateDirectories(const fs::path& path)
{
    std::error_code ignored;
    if (fs::is_directory(path, ignored)) return false;
    return Counted(
        "mkdir", path, [&] { return CreateDirectoriesIfMissing(path); }, Throws("cannot create directory", path));
}

FILE* Create(const fs::path& path, const char* mode)
{
    return Counted(
        "create", path, [&] { return OpenRegularFile(path, mode, platform::Links::KEEP); },
        []() -> FILE* {
            errno = FAILED;
            return nullptr;
        });
}

platform::Descriptor CreateLocked(const fs::path& path)
{
    platform::Descriptor made;
    CountedFileChange(
        "create", PathToUtf8String(path), 0, 0, [&] { made = platform::CreateLockedFile(path.c_str()); },
        [] { errno = FAILED; });
    return made;
}

bool Write(FILE* file, const fs::path& path, std::string_view bytes)
{
    bool written{false};
    CountedFileChange(
        "write", PathToUtf8String(path), 0, static_cast<int64_t>(bytes.size()),
        [&] { written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); }, [] { errno = FAILED; });
    return written;
}

bool Sync(FILE* file, const fs::path& path)
{
    return Counted(
        "sync", path, [&] { return FileCommit(file); },
        [] {
            errno = FAILED;
            return false;
        });
}

bool SyncDirectory(const fs::path& directory)
{
    return Counted(
        "sync", directory, [&] { return platform::SyncDirectory(directory.c_str()); },
        [] {
            errno = FAILED;
            return false;
        });
}

} // namespace wallet::disk
