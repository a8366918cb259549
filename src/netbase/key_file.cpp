/*
 * Loads and stores a private key as a whole file. A new key goes to a neighbouring temporary file,
 * is committed there and only then takes the real name.
 */
#include "netbase/key_file.h"

#include "platform/file.h"
#include "util/fs_helpers.h"

#include <cstdio>
#include <system_error>
#include <utility>

namespace {

bool WriteNewPrivateFile(const fs::path& path, std::string_view contents)
{
    FILE* const file{platform::CreatePrivateStream(path.c_str())};
    if (!file) return false;
    const bool written{std::fwrite(contents.data(), 1, contents.size(), file) == contents.size() && FileCommit(file)};
    // Closes the file even after a failed write, and counts a failed close as a failure too.
    return std::fclose(file) == 0 && written;
}

} // namespace

KeyFile ReadKeyFile(const fs::path& path)
{
    if (auto [read, contents] = ReadBinaryFileContents(path); read)
        return {KeyFile::Status::Loaded, std::move(contents)};

    // A dangling link is not absence: its target may be on a volume that is not mounted.
    std::error_code error;
    // This call does not follow links. An error other than "not found", such as a denied
    // directory, gives another type and so counts as unreadable.
    const bool absent{fs::symlink_status(path, error).type() == fs::file_type::not_found};
    return {absent ? KeyFile::Status::Absent : KeyFile::Status::Unreadable, {}};
}

bool WriteKeyFile(const fs::path& path, std::string_view contents)
{
    TemporaryFile temporary{fs::path{path} += ".tmp", path};
    std::error_code ignored;
    // Clears what an interrupted earlier attempt may have left. Usually there is nothing, hence
    // the ignored error.
    fs::remove(temporary.path(), ignored);

    if (!WriteNewPrivateFile(temporary.path(), contents) || !temporary.Replace()) return false;
    // Must follow the replacement, since it is the changed directory entry that has to reach the
    // disk.
    FlushDirectory(path.parent_path());
    return true;
}
