#pragma once

#include "util/fs.h"

#include <string>
#include <string_view>

/// The file that keeps the private key behind an onion or I2P address. Losing the key loses the address for good.
struct KeyFile {
    enum class Status {
        Loaded,
        Absent,
        /// Something is there, or may be; it must not be replaced by a new key.
        Unreadable,
    };

    Status status;
    std::string contents;
};

[[nodiscard]] KeyFile ReadKeyFile(const fs::path& path);

/// Stores `contents` durably, readable by the owner alone. Whatever happens, `path` is never left half written.
[[nodiscard]] bool WriteKeyFile(const fs::path& path, std::string_view contents);
