#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

/// The text of a path for messages, map keys and C library calls. Paths are bytes, which we read as UTF-8.
inline std::string PathToUtf8String(const fs::path& path)
{
    return path.native();
}

/// The path that `text` names; the inverse of `PathToUtf8String`.
inline fs::path PathFromUtf8(std::string_view text)
{
    return fs::path{text};
}

/// A path's text for a message: in double quotes, with `&` in front of every `"` and `&`.
std::string QuotePath(const std::string& text);

/// `base / path`, or `base` itself when `path` is empty. `base` must be absolute.
fs::path AbsolutePathJoin(const fs::path& base, const fs::path& path);

/// `fopen` by path, not inherited by child processes. Null on failure, with the reason in `errno` (EINVAL for a NUL).
[[nodiscard]] FILE* OpenFile(const fs::path& path, const char* mode);

namespace fsbridge {
/// The shape of `OpenFile`, for code that lets its caller substitute the opener.
using FopenFn = std::function<FILE*(const fs::path&, const char*)>;
} // namespace fsbridge
