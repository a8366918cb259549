#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class ArgsManager;

/// Who may use the RPC server. It keeps salted digests, never a password.
class RPCCredentials
{
public:
    /// The pair of -rpcuser and -rpcpassword or else a new cookie, and every -rpcauth. Logs the reason of a failure.
    static std::optional<RPCCredentials> FromOptions(const ArgsManager& args);

    void AddPassword(std::string user, std::string_view password);
    /// False unless `entry` has the form `user:salt$digest`.
    [[nodiscard]] bool AddHashed(std::string_view entry);

    /// The user whom the value of a Basic "Authorization" header proves, if it does.
    std::optional<std::string> Authorize(std::string_view header) const;

private:
    struct Credential {
        std::string user;
        std::string salt;
        /// HMAC-SHA256 of the password under the salt's text, in lower-case hexadecimal.
        std::string digest;
    };

    [[nodiscard]] bool AddCookie(const ArgsManager& args);

    std::vector<Credential> m_credentials;
};

/// Which commands each user may call.
class RPCAllowLists
{
public:
    /// Everybody may call everything.
    RPCAllowLists() = default;
    /// From -rpcwhitelist and -rpcwhitelistdefault. Several lists for one user leave what is on all of them.
    explicit RPCAllowLists(const ArgsManager& args);

    bool HasList(std::string_view user) const { return m_lists.contains(user); }
    /// Whether the user is refused for having no list.
    bool IsShutOut(std::string_view user) const { return m_list_required && !HasList(user); }
    bool MayCall(std::string_view user, std::string_view method) const;

private:
    using Methods = std::set<std::string, std::less<>>;

    void Restrict(std::string_view entry);

    std::map<std::string, Methods, std::less<>> m_lists;
    bool m_list_required{false};
};

/// Takes a time that depends on the length of `a` alone.
bool ConstantTimeEqual(std::string_view a, std::string_view b);
