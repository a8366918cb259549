#pragma once

#include <cstdint>
#include <string_view>

namespace util::log {

/// Where a log statement stands. The texts are static; an origin without a site has an empty file and line 0.
struct Origin {
    std::string_view function{};
    std::string_view file{};
    uint32_t line{0};
};

} // namespace util::log

/// The origin of the place where this is written.
#define LOG_ORIGIN (::util::log::Origin{__func__, __FILE__, __LINE__})
