#pragma once

#include <string>

namespace platform {

/// The full path of the running program, or an empty text if the system will not tell.
std::string ExecutablePath();

} // namespace platform
