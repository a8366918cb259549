#include "util/fs.h"

#include "platform/file.h"
#include "util/text.h"

#include <cassert>
#include <cerrno>

std::string QuotePath(const std::string& text)
{
    constexpr char QUOTE{'"'};
    constexpr char ESCAPE{'&'};

    std::string quoted{QUOTE};
    for (const char c : text) {
        if (c == QUOTE || c == ESCAPE) quoted += ESCAPE;
        quoted += c;
    }
    return quoted += QUOTE;
}

fs::path AbsolutePathJoin(const fs::path& base, const fs::path& path)
{
    assert(base.is_absolute());
    return path.empty() ? base : base / path;
}

FILE* OpenFile(const fs::path& path, const char* mode)
{
    // The system would read the path only up to the NUL, and so open another file than the one named.
    if (ContainsNul(path.native())) {
        errno = EINVAL;
        return nullptr;
    }
    return platform::OpenStream(path.c_str(), mode);
}
