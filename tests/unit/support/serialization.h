#pragma once

#include "serialize/streams.h"
#include "util/encodings.h"

#include <gmock/gmock.h>

#include <ios>
#include <string>
#include <string_view>

/// The serialized form of `values`, in hexadecimal.
std::string SerializedHex(const auto&... values)
{
    DataStream stream;
    SerializeMany(stream, values...);
    return HexStr(stream);
}

/// Reads `value` from `hex`, all of which it must use.
void ReadFromHex(std::string_view hex, auto&& value)
{
    const auto bytes{ParseHex(hex)};
    SpanReader reader{bytes};
    reader >> value;
    EXPECT_TRUE(reader.empty());
}

/// Matches a callable that throws a stream failure with this text.
inline auto FailsWith(const std::string& text)
{
    return testing::ThrowsMessage<std::ios_base::failure>(testing::StartsWith(text));
}
