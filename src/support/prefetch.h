#pragma once

#include <cstddef>

/// Asks the processor to load every cache line of the `size` bytes at `data`, so that a later read need not wait.
/// `size` must not be zero.
inline void PrefetchBytes(const void* data, size_t size)
{
    constexpr size_t CACHE_LINE_SIZE{64};
    const auto* bytes{static_cast<const std::byte*>(data)};
    for (size_t offset{0}; offset < size; offset += CACHE_LINE_SIZE)
        __builtin_prefetch(bytes + offset);
    // The bytes need not start on a line, so the last may lie on one more.
    __builtin_prefetch(bytes + size - 1);
    // Without this, the compiler may take a function of prefetches alone for one without effects and drop its calls.
    asm volatile("");
}
