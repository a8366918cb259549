/*
 * Helpers that turn hexadecimal text into a script and build long texts from a repeated piece.
 */
#pragma once

#include "script/script.h"
#include "util/encodings.h"

#include <cstddef>
#include <string>
#include <string_view>

/// The script that has exactly these bytes.
inline CScript ScriptFromHex(std::string_view hex)
{
    // Text that does not parse makes `value()` throw, rather than yield an empty script.
    const auto bytes{ParseHexBytes<unsigned char>(hex).value()};
    return CScript{bytes.begin(), bytes.end()};
}

inline std::string Repeat(std::string_view text, size_t count)
{
    std::string repeated;
    while (count-- > 0) {
        repeated += text;
    }
    return repeated;
}
