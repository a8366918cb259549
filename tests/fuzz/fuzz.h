#pragma once

#include "primitives/transaction.h"
#include "serialize/streams.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <ios>
#include <optional>
#include <string>
#include <vector>

/// Each target defines this. It runs on regtest, and aborts when it finds a fault.
void FuzzOne(FuzzedDataProvider& input);

/// A byte string whose length the input chooses too.
inline std::vector<uint8_t> ConsumeByteString(FuzzedDataProvider& input, size_t max_size = 20'000)
{
    const std::string bytes{input.ConsumeRandomLengthString(max_size)};
    return {bytes.begin(), bytes.end()};
}

/// What `bytes` begin with, or nothing if they are malformed.
template <typename T>
std::optional<T> Decode(const std::vector<uint8_t>& bytes)
{
    try {
        T object;
        SpanReader{bytes} >> WITH_WITNESS(object);
        return object;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

std::vector<uint8_t> Encode(const auto& object)
{
    std::vector<uint8_t> bytes;
    VectorWriter{bytes, 0} << WITH_WITNESS(object);
    return bytes;
}
