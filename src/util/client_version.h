#pragma once

#include "util/build_settings.h"

#include <string>
#include <string_view>
#include <vector>

/// The name in the user agent. The name shown to people is `build::PRODUCT_NAME`.
inline constexpr char CLIENT_NAME[] = "Quorvane";

/// The release as one number, as peers and stored files see it.
inline constexpr int CLIENT_VERSION{build::VERSION_MAJOR * 10000 + build::VERSION_MINOR * 100 +
                                    build::VERSION_REVISION};

/// The release as text, beginning with `v`.
std::string FullVersionString();

/// The user agent announced to peers: `/name:1.2.3(first comment; second)/`.
/// The caller must already have sanitized the comments and limits the total length.
std::string FormatUserAgent(std::string_view name, int version, const std::vector<std::string>& comments);
