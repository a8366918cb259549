#include "wallet/keys/wallet_dir.h"

#include "common/args.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace wallet {

namespace {

/// Follows links; a path that does not exist is not a directory, and any other error throws.
bool IsDirectory(const fs::path& path)
{
    return fs::is_directory(fs::status(path));
}

} // namespace

fs::path GetWalletDir()
{
    if (gArgs.IsArgSet("-walletdir")) {
        fs::path path{gArgs.GetPathArg("-walletdir")};
        return IsDirectory(path) ? path : fs::path{};
    }
    const fs::path data_dir{gArgs.GetDataDirNet()};
    const fs::path wallets{data_dir / "wallets"};
    return IsDirectory(wallets) ? wallets : data_dir;
}

WalletLocation LocateWallet(const fs::path& path)
{
    // As the system itself allows before it gives up on a loop of links.
    constexpr int MAX_LINKS{40};
    std::error_code error;
    const fs::path absolute{fs::absolute(path, error)};
    const fs::path& given{error ? path : absolute};

    WalletLocation location{given.root_path(), {}};
    const fs::path relative{given.relative_path()};
    std::vector<fs::path> parts(relative.begin(), relative.end());
    std::ranges::reverse(parts);
    std::vector<fs::path> existing{location.path};
    int links{0};
    while (!parts.empty()) {
        const fs::path part{std::move(parts.back())};
        parts.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (existing.size() > 1) existing.pop_back();
            location.path = existing.back();
            continue;
        }
        const fs::path next{location.path / part};
        const fs::file_status status{fs::symlink_status(next, error)};
        if (fs::is_symlink(status) && links < MAX_LINKS) {
            const fs::path target{fs::read_symlink(next, error)};
            if (!error) {
                ++links;
                if (target.is_absolute()) {
                    location.path = target.root_path();
                    existing.resize(1);
                }
                const fs::path target_parts{target.relative_path()};
                for (auto target_part{target_parts.end()}; target_part != target_parts.begin();) {
                    parts.push_back(*--target_part);
                }
                continue;
            }
        }
        if (error || !fs::exists(status) || fs::is_symlink(status)) {
            // What does not exist is not followed: the rest is only tidied.
            parts.push_back(part);
            fs::path rest;
            for (auto missing{parts.rbegin()}; missing != parts.rend(); ++missing) {
                rest /= *missing;
            }
            location.path = (location.path / rest).lexically_normal();
            break;
        }
        location.path = next;
        existing.push_back(next);
    }
    // "x/" and "x" are one place; the root keeps its separator.
    if (location.path.filename().empty() && location.path.has_relative_path()) {
        location.path = location.path.parent_path();
    }

    for (auto place{existing.rbegin()}; place != existing.rend(); ++place) {
        // Each part along the way was found to be no link; one swapped for a link since names no place of its own.
        const std::optional<platform::FileStamp> stamp{platform::StampFile(place->c_str())};
        if (stamp && stamp->type != platform::FileType::SYMLINK) {
            location.anchors.push_back({stamp->identity, stamp->born, location.path.lexically_relative(*place)});
        }
    }
    return location;
}

bool SameWalletLocation(const WalletLocation& first, const WalletLocation& second)
{
    // Only the nearest anchor of one is looked for among the other's. A farther one that both share proves nothing
    // where a mount covers a directory after it along one path and not along the other: the same directory and the
    // same rest, yet other files. Nothing exists after the nearest one, so nothing there can be covered; and the
    // nearest one of a location taken before the place was made is among the anchors of one taken after.
    const auto reaches{[](const WalletLocation& from, const WalletLocation& to) {
        return !from.anchors.empty() && std::ranges::find(to.anchors, from.anchors.front()) != to.anchors.end();
    }};
    // One path, resolved, is one place too, whatever stood there when either was taken: the file that a claim was
    // taken of may have been replaced since, as a migration turns an old wallet's file into a directory of its name and
    // its rollback makes the file again, and the name is still the one claimed.
    return (!first.path.empty() && first.path == second.path) || reaches(first, second) || reaches(second, first);
}

bool SameWalletLocation(const fs::path& first, const fs::path& second)
{
    return SameWalletLocation(LocateWallet(first), LocateWallet(second));
}

} // namespace wallet
