#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

/// A file that is closed with its owner. A failure to close goes unnoticed, so this is for files that are only read.
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

/// The rest of `file`; nothing after a read error.
std::optional<std::string> ReadToEnd(std::FILE* file);
