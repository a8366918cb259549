#pragma once

#include "util/fs.h"

#include <optional>
#include <string>
#include <string_view>

// The cookie is a random password that the node leaves in its data directory for clients on the same machine.

inline constexpr std::string_view CookieAuthUser{"__cookie__"};
/// The default of -rpccookiefile.
inline constexpr std::string_view CookieAuthFile{".cookie"};

enum class AuthCookieResult {
    /// -norpccookiefile is given.
    Disabled,
    Failed,
    Succeeded,
};

/// The cookie file, or the one under which it is first written. Empty if cookies are disabled.
fs::path AuthCookiePath(bool temporary = false);

/// Writes a new cookie, readable by its owner alone unless `permissions` say otherwise. Sets `user` and `password` on
/// success, and logs the reason of a failure.
[[nodiscard]] AuthCookieResult GenerateAuthCookie(std::optional<fs::perms> permissions, std::string& user,
                                                  std::string& password);

/// For clients: reads `user:password` into `cookie`.
[[nodiscard]] AuthCookieResult ReadAuthCookie(std::string& cookie);

/// Removes the cookie file if this process wrote it.
void DeleteAuthCookie();
