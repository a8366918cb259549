/*
 * Passes a random password to clients through a file. Generation writes the file under a temporary
 * name and then renames it, so a reader of the final path does not meet a half-written cookie.
 * Reading and deletion work out the path from the same option, so a client finds the file only if
 * its settings lead to the same place. A flag records that this process has published a cookie,
 * and keeps deletion off a file that it did not write.
 */
#include "rpc/cookie.h"

#include "common/args.h"
#include "logging/log.h"
#include "platform/file.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "util/text.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <system_error>

namespace {

// Written as hexadecimal, so the password has 64 characters.
constexpr size_t COOKIE_PASSWORD_BYTES{32};

std::atomic<bool> g_cookie_generated{false};

/// The file is private from its first moment, so nobody can open it early and read the password later.
bool WritePrivateFile(const fs::path& path, std::string_view contents)
{
    // The system would read the path only up to a NUL, and so put the password in another file than the one named.
    if (ContainsNul(path.native())) {
        LogWarning("Unable to open cookie authentication file %s for writing", PathToUtf8String(path));
        return false;
    }
    // A file left by a crash may have any permissions.
    std::error_code ignored;
    fs::remove(path, ignored);

    FILE* const file{platform::CreatePrivateStream(path.c_str())};
    if (!file) {
        LogWarning("Unable to open cookie authentication file %s for writing", PathToUtf8String(path));
        return false;
    }
    const bool written{std::fwrite(contents.data(), 1, contents.size(), file) == contents.size()};
    // Closing writes out what is still buffered, so a full disk may show only here. It comes first
    // in the condition so that the file is closed after a short write too.
    if (std::fclose(file) == 0 && written) return true;

    LogWarning("Unable to write cookie authentication file %s", PathToUtf8String(path));
    return false;
}

bool Publish(TemporaryFile& temporary, const fs::path& path, std::optional<fs::perms> permissions)
{
    if (!temporary.Replace()) {
        LogWarning("Unable to rename cookie authentication file %s to %s", PathToUtf8String(temporary.path()),
                   PathToUtf8String(path));
        return false;
    }
    std::error_code error;
    // The mode is set on the final path, so the rename has to come first. Without `permissions`
    // the error stays clear, and the file keeps the mode it was created with.
    if (permissions) fs::permissions(path, *permissions, fs::perm_options::replace, error);
    if (error) LogWarning("Unable to set permissions on cookie authentication file %s", PathToUtf8String(path));
    return !error;
}

} // namespace

fs::path AuthCookiePath(bool temporary)
{
    fs::path path{gArgs.GetPathArg("-rpccookiefile", CookieAuthFile)};
    // An empty path means that cookies are disabled. It must be returned before the suffix is
    // added, since ".tmp" alone would no longer be empty.
    if (path.empty()) return path;
    if (temporary) path += ".tmp";
    return AbsPathForConfigVal(gArgs, path);
}

AuthCookieResult GenerateAuthCookie(std::optional<fs::perms> permissions, std::string& user, std::string& password)
{
    const fs::path temporary_path{AuthCookiePath(/*temporary=*/true)};
    if (temporary_path.empty()) return AuthCookieResult::Disabled;

    std::array<unsigned char, COOKIE_PASSWORD_BYTES> secret;
    GetRandomBytes(secret);
    const std::string secret_text{HexStr(secret)};

    const fs::path path{AuthCookiePath()};
    TemporaryFile temporary{temporary_path, path};
    if (!WritePrivateFile(temporary.path(), strprintf("%s:%s", CookieAuthUser, secret_text)) ||
        !Publish(temporary, path, permissions)) {
        return AuthCookieResult::Failed;
    }
    g_cookie_generated = true;
    LogInfo("Generated RPC authentication cookie %s\n", PathToUtf8String(path));
    LogInfo("Permissions used for cookie: %s\n", FormatPermissions(fs::status(path).permissions()));

    // The outputs are set only here, so a failure leaves the caller's strings as they were.
    user = CookieAuthUser;
    password = secret_text;
    return AuthCookieResult::Succeeded;
}

AuthCookieResult ReadAuthCookie(std::string& cookie)
{
    const fs::path path{AuthCookiePath()};
    if (path.empty()) return AuthCookieResult::Disabled;

    const auto [readable, contents]{ReadBinaryFileContents(path)};
    if (!readable) return AuthCookieResult::Failed;
    // Without a line feed `find` gives `npos`, and the whole file is taken.
    cookie = contents.substr(0, contents.find('\n'));
    return AuthCookieResult::Succeeded;
}

void DeleteAuthCookie()
{
    if (!g_cookie_generated) return;
    try {
        // A file that is already gone is no error; only other failures throw.
        fs::remove(AuthCookiePath());
    } catch (const fs::filesystem_error& error) {
        LogWarning("Unable to remove random auth cookie file %s: %s\n", PathToUtf8String(error.path1()),
                   error.code().message());
    }
}
