/*
 * Reads in chunks of up to 4096 bytes until end or error, discarding text already gathered on an
 * error.
 */
#include "util/c_file.h"

#include <array>

std::optional<std::string> ReadToEnd(std::FILE* file)
{
    std::string text;
    std::array<char, 4096> chunk;
    while (!std::feof(file) && !std::ferror(file)) {
        text.append(chunk.data(), std::fread(chunk.data(), 1, chunk.size(), file));
    }
    if (std::ferror(file)) return std::nullopt;
    return text;
}
