#pragma once

#include "crypto/sha256_rounds.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

/// Vector words for the SHA-256 files that are compiled with SSE4.1 or more.
namespace sha256 {

using Vector4 [[gnu::vector_size(16)]] = uint32_t;
using Bytes16 [[gnu::vector_size(16)]] = unsigned char;

/// Reverses the bytes of every 32-bit lane with one shuffle. `Bytes` is the byte vector as wide as `Vector`.
template <typename Bytes, typename Vector, size_t... INDEX>
[[gnu::always_inline]] inline Vector SwapLaneBytes(Vector words, std::index_sequence<INDEX...>)
{
    const auto bytes{reinterpret_cast<Bytes>(words)};
    return reinterpret_cast<Vector>(__builtin_shufflevector(bytes, bytes, (INDEX ^ 3)...));
}

template <typename Bytes, typename Vector>
[[gnu::always_inline]] inline Vector SwapLaneBytes(Vector words)
{
    return SwapLaneBytes<Bytes>(words, std::make_index_sequence<sizeof(Bytes)>{});
}

/// Four native words from an unaligned address.
[[gnu::always_inline]] inline Vector4 LoadVector(const void* source)
{
    Vector4 words;
    std::memcpy(&words, source, sizeof(words));
    return words;
}

[[gnu::always_inline]] inline void StoreVector(void* target, Vector4 words)
{
    std::memcpy(target, &words, sizeof(words));
}

/// The sixteen big-endian words of a block, in four groups.
[[gnu::always_inline]] inline std::array<Vector4, 4> LoadBlock(const unsigned char* block)
{
    return {SwapLaneBytes<Bytes16>(LoadVector(block)), SwapLaneBytes<Bytes16>(LoadVector(block + 16)),
            SwapLaneBytes<Bytes16>(LoadVector(block + 32)), SwapLaneBytes<Bytes16>(LoadVector(block + 48))};
}

/// The four schedule words that begin at the second word of `low` and end at the first of `high`.
[[gnu::always_inline]] inline Vector4 ShiftByOneWord(Vector4 low, Vector4 high)
{
    return __builtin_shufflevector(low, high, 1, 2, 3, 4);
}

/// Lets `DoubleHash64` hash as many consecutive inputs as `Vector` has lanes.
template <typename Vector, typename Bytes>
struct VectorLanes {
    using Word = Vector;
    static constexpr size_t COUNT{sizeof(Vector) / sizeof(uint32_t)};
    static constexpr size_t INPUT_STRIDE{INPUT_BITS / 8};
    static constexpr size_t OUTPUT_STRIDE{DIGEST_BITS / 8};

    [[gnu::always_inline]] static Word Load(const unsigned char* input)
    {
        Word words{};
#pragma GCC unroll 8
        for (size_t lane = 0; lane < COUNT; ++lane) {
            uint32_t word;
            std::memcpy(&word, input + lane * INPUT_STRIDE, sizeof(word));
            words[lane] = word;
        }
        return SwapLaneBytes<Bytes>(words);
    }

    [[gnu::always_inline]] static void Store(unsigned char* output, Word words)
    {
        words = SwapLaneBytes<Bytes>(words);
#pragma GCC unroll 8
        for (size_t lane = 0; lane < COUNT; ++lane) {
            const uint32_t word{words[lane]};
            std::memcpy(output + lane * OUTPUT_STRIDE, &word, sizeof(word));
        }
    }
};

} // namespace sha256
