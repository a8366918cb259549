#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

/// Takes `size` bytes, aligned to 16, from the process-wide locked pool. Throws `std::bad_alloc` when it cannot.
[[nodiscard]] void* AllocateSecureMemory(std::size_t size);

/// Wipes a block of `AllocateSecureMemory` and returns it to the pool. A null block is ignored.
void FreeSecureMemory(void* block, std::size_t size) noexcept;

/// Keeps a container's elements in memory that is never swapped out, and wipes them when they are released.
/// A single block holds at most 256 KiB.
template <typename T>
struct secure_allocator {
    using value_type = T;

    secure_allocator() noexcept = default;
    template <typename U>
    secure_allocator(const secure_allocator<U>&) noexcept
    {}

    T* allocate(std::size_t count)
    {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc{};
        return static_cast<T*>(AllocateSecureMemory(count * sizeof(T)));
    }

    void deallocate(T* block, std::size_t count) noexcept { FreeSecureMemory(block, count * sizeof(T)); }

    template <typename U>
    bool operator==(const secure_allocator<U>&) const noexcept
    {
        return true;
    }
};

/// Text for passphrases. A short string lies inside the object, outside locked memory: `reserve` before filling it.
using SecureString = std::basic_string<char, std::char_traits<char>, secure_allocator<char>>;

template <typename T>
struct SecureDeleter {
    void operator()(T* object) const noexcept
    {
        std::destroy_at(object);
        FreeSecureMemory(object, sizeof(T));
    }
};

/// Owns one object in locked memory.
template <typename T>
using secure_unique_ptr = std::unique_ptr<T, SecureDeleter<T>>;

template <typename T, typename... Args>
secure_unique_ptr<T> make_secure_unique(Args&&... args)
{
    void* const block{AllocateSecureMemory(sizeof(T))};
    try {
        return secure_unique_ptr<T>{new (block) T(std::forward<Args>(args)...)};
    } catch (...) {
        FreeSecureMemory(block, sizeof(T));
        throw;
    }
}
