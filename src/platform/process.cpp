/*
 * Answers questions about the running process and sets two process-wide defaults, the umask and
 * the handling of SIGPIPE.
 */
#include "platform/process.h"

#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace platform {

void SetUpProcess()
{
    // The mask is 077, so a file requested with mode 0666 is created as 0600.
    umask(S_IRWXG | S_IRWXO);
    signal(SIGPIPE, SIG_IGN);
}

uint32_t ProcessId()
{
    return static_cast<uint32_t>(getpid());
}

std::span<char* const> Environment()
{
    std::size_t count{0};
    while (environ != nullptr && environ[count] != nullptr)
        ++count;
    return {environ, count};
}

std::filesystem::path HomeDirectory()
{
    // An empty `HOME` counts as unset.
    if (const char* const home{std::getenv("HOME")}; home != nullptr && *home != '\0') return home;

    constexpr std::size_t ACCOUNT_TEXT_SIZE{16 * 1024};
    // `account.pw_dir` points into this buffer, so the returned path must copy the text before the
    // function ends.
    std::array<char, ACCOUNT_TEXT_SIZE> texts;
    passwd account{};
    passwd* found{nullptr};
    getpwuid_r(getuid(), &account, texts.data(), texts.size(), &found);
    if (found == nullptr || account.pw_dir == nullptr) return {};
    return account.pw_dir;
}

std::optional<std::string> HostName()
{
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (gethostname(name.data(), name.size()) != 0) return std::nullopt;
    return name.data();
}

} // namespace platform
