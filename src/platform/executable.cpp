/*
 * Resolves the link that Linux keeps to the running program.
 */
#include "platform/executable.h"

#include <filesystem>

namespace platform {

std::string ExecutablePath()
{
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
}

} // namespace platform
