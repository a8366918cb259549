#pragma once

// The digest of what a file holds, by which a step that made or recorded a file knows its bytes again later.

#include "platform/file.h"
#include "util/fs.h"
#include "util/uint256.h"

#include <optional>

/// The SHA-256 of the bytes of the regular file at `path`, read through a link where `links` says; none where no
/// regular file stands there or it cannot be read whole.
[[nodiscard]] std::optional<uint256> Sha256OfFile(const fs::path& path, platform::Links links);
