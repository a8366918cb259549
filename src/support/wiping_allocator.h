#pragma once

#include "support/cleanse.h"

#include <cstddef>
#include <memory>
#include <vector>

/// Allocates from the ordinary heap and wipes every block before giving it back. For buffers that secrets pass
/// through but that are too many or too large for locked memory.
template <typename T>
struct wiping_allocator {
    using value_type = T;

    wiping_allocator() noexcept = default;
    template <typename U>
    wiping_allocator(const wiping_allocator<U>&) noexcept
    {}

    T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }

    void deallocate(T* block, std::size_t count) noexcept
    {
        if (block == nullptr) return;
        memory_cleanse(block, count * sizeof(T));
        std::allocator<T>{}.deallocate(block, count);
    }

    template <typename U>
    bool operator==(const wiping_allocator<U>&) const noexcept
    {
        return true;
    }
};
