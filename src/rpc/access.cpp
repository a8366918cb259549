/*
 * Decides who may use the RPC server and which commands each user may call. `FromOptions` collects
 * the credentials from a configured password or a cookie, and then from the -rpcauth entries, all
 * in one list of user, salt and digest. `Authorize` takes the password out of a request's header,
 * digests it under each matching user's salt and compares the results. `RPCAllowLists` is built
 * separately from its own options and is keyed by user name, the kind of value that `Authorize`
 * returns. Both are filled from the options first, and their lookups change nothing.
 */
#include "rpc/access.h"

#include "common/args.h"
#include "common/text_arg.h"
#include "crypto/hmac.h"
#include "logging/log.h"
#include "rpc/cookie.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "util/text.h"

#include <array>
#include <utility>

namespace {

constexpr size_t SALT_BYTES{16};
constexpr std::string_view BASIC_SCHEME{"Basic "};

// `AddPassword` and `Authorize` must both go through here, or stored digests would stop matching.
// The key is the salt's characters, not the bytes they spell: 16 random bytes become a key of 32
// characters. The result has 64 lower-case digits, so a digest given in -rpcauth has to be in
// lower case as well.
std::string PasswordDigest(std::string_view salt, std::string_view password)
{
    std::array<unsigned char, CHMAC_SHA256::OUTPUT_SIZE> digest;
    CHMAC_SHA256{AsUChars(salt).data(), salt.size()}
        .Write(AsUChars(password).data(), password.size())
        .Finalize(digest.data());
    return HexStr(digest);
}

} // namespace

bool ConstantTimeEqual(std::string_view a, std::string_view b)
{
    // Keeps the modulo below from dividing by zero.
    if (b.empty()) return a.empty();
    // Different lengths leave a bit set from the start: for "abc" and "ab" it is 3 ^ 2 = 1,
    // whatever the characters are. The loop then covers all of `a` without stopping at a mismatch,
    // and the modulo keeps the index within a shorter `b`.
    size_t difference{a.size() ^ b.size()};
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i % b.size()]);
    }
    return difference == 0;
}

std::optional<RPCCredentials> RPCCredentials::FromOptions(const ArgsManager& args)
{
    RPCCredentials credentials;
    // A non-empty password takes the place of the cookie, which is then not generated. The
    // -rpcauth entries are added in either case.
    if (const std::string password{GetTextArg(args, "-rpcpassword")}; !password.empty()) {
        LogInfo("Using rpcuser/rpcpassword authentication.");
        LogWarning("The use of rpcuser/rpcpassword is less secure, because credentials are configured in plain text. "
                   "It is recommended that locally-run instances switch to cookie-based auth, or otherwise to use "
                   "hashed rpcauth credentials. See doc/rpc.md in the source directory for more information.");
        credentials.AddPassword(args.GetArg("-rpcuser", ""), password);
    } else if (!credentials.AddCookie(args)) {
        return std::nullopt;
    }

    const std::vector<std::string> hashed{args.GetArgs("-rpcauth")};
    if (!hashed.empty()) LogInfo("Using rpcauth authentication.");
    for (const std::string& entry : hashed) {
        if (credentials.AddHashed(entry)) continue;
        LogWarning("Invalid -rpcauth argument.");
        // One malformed entry discards the whole set, including the credentials already added.
        return std::nullopt;
    }
    return credentials;
}

bool RPCCredentials::AddCookie(const ArgsManager& args)
{
    std::optional<fs::perms> permissions;
    if (const auto setting{args.GetArg("-rpccookieperms")}) {
        permissions = ParsePermissionSetting(*setting);
        if (!permissions) {
            LogError("Invalid -rpccookieperms=%s; must be one of 'owner', 'group', or 'all'.", *setting);
            return false;
        }
    }

    std::string user;
    std::string password;
    switch (GenerateAuthCookie(permissions, user, password)) {
    case AuthCookieResult::Failed: return false;
    // A disabled cookie counts as success but adds no credential. Without any -rpcauth the list
    // then stays empty, and `Authorize` refuses everybody.
    case AuthCookieResult::Disabled: LogInfo("RPC authentication cookie file generation is disabled."); break;
    case AuthCookieResult::Succeeded:
        LogInfo("Using random cookie authentication.");
        AddPassword(std::move(user), password);
        break;
    }
    return true;
}

// Each call draws a new salt, so the same password gives a different digest every time.
void RPCCredentials::AddPassword(std::string user, std::string_view password)
{
    std::array<unsigned char, SALT_BYTES> random;
    GetStrongRandomBytes(random);
    const std::string salt{HexStr(random)};
    m_credentials.push_back({std::move(user), salt, PasswordDigest(salt, password)});
}

// `alice:ab$cd` is stored as user `alice`, salt `ab` and digest `cd`. The digest is taken as
// given, since the password is not known here. A second ':' makes three pieces and is refused.
bool RPCCredentials::AddHashed(std::string_view entry)
{
    const auto user_and_secret{SplitAtSeparators(entry, ":")};
    const auto salt_and_digest{SplitAtSeparators(user_and_secret.back(), "$")};
    if (user_and_secret.size() != 2 || salt_and_digest.size() != 2) return false;
    m_credentials.push_back({user_and_secret[0], salt_and_digest[0], salt_and_digest[1]});
    return true;
}

std::optional<std::string> RPCCredentials::Authorize(std::string_view header) const
{
    if (!header.starts_with(BASIC_SCHEME)) return std::nullopt;
    const auto decoded{Base64Decode(TrimStringView(header.substr(BASIC_SCHEME.size())))};
    if (!decoded) return std::nullopt;

    const std::string_view pair{reinterpret_cast<const char*>(decoded->data()), decoded->size()};
    // The first colon ends the user name, so a password may contain colons: `bob:a:b` is user
    // `bob` with password `a:b`.
    const size_t colon{pair.find(':')};
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view user{pair.substr(0, colon)};
    const std::string_view password{pair.substr(colon + 1)};

    // A wrong password does not end the search, because several credentials may share one user
    // name and any of them will do.
    for (const Credential& credential : m_credentials) {
        if (ConstantTimeEqual(credential.user, user) &&
            ConstantTimeEqual(PasswordDigest(credential.salt, password), credential.digest)) {
            return credential.user;
        }
    }
    return std::nullopt;
}

RPCAllowLists::RPCAllowLists(const ArgsManager& args)
{
    const std::vector<std::string> entries{args.GetArgs("-rpcwhitelist")};
    // A single list changes the default for everybody: with only `alice:getblock` given, a user
    // without a list may call nothing, unless -rpcwhitelistdefault=0 is set.
    m_list_required = args.GetBoolArg("-rpcwhitelistdefault", !entries.empty());
    for (const std::string& entry : entries) {
        Restrict(entry);
    }
}

// An entry without a colon gives a new user an empty list, which permits no command.
void RPCAllowLists::Restrict(std::string_view entry)
{
    const size_t colon{entry.find(':')};
    const auto [list, is_new]{m_lists.try_emplace(std::string{entry.substr(0, colon)})};
    if (colon == std::string_view::npos) return;

    const auto names{SplitAtSeparators(entry.substr(colon + 1), ", ")};
    Methods methods{names.begin(), names.end()};
    // Comma and space both separate, so "getblock, getblockhash" also yields an empty piece
    // between them.
    methods.erase("");
    // The first list has to be stored as it is, because intersecting with the new, empty one would
    // leave nothing. After that, `alice:a,b` followed by `alice:b,c` leaves only `b`.
    if (is_new) {
        list->second = std::move(methods);
    } else {
        std::erase_if(list->second, [&](const std::string& method) { return !methods.contains(method); });
    }
}

bool RPCAllowLists::MayCall(std::string_view user, std::string_view method) const
{
    const auto list{m_lists.find(user)};
    return list == m_lists.end() ? !m_list_required : list->second.contains(method);
}
