#pragma once

#include <cstddef>
#include <map>
#include <unordered_map>

/// A best-fit allocator over one block of memory that it does not own and never touches: all bookkeeping lies
/// outside the block. Not thread-safe.
class Arena
{
public:
    struct Stats {
        std::size_t used{0};
        std::size_t free{0};
        std::size_t total{0};
        std::size_t chunks_used{0};
        std::size_t chunks_free{0};
    };

    /// `alignment` is a power of two that divides `base` and `size`.
    Arena(void* base, std::size_t size, std::size_t alignment);
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    virtual ~Arena() = default;

    /// Null when `size` is 0 or no free chunk is large enough.
    [[nodiscard]] void* Allocate(std::size_t size);

    /// Throws `std::runtime_error` unless `address` is null or the start of a chunk in use.
    void Free(void* address);

    Stats GetStats() const;

    bool Contains(const void* address) const;

private:
    using FreeBySize = std::multimap<std::size_t, std::byte*>;
    using FreeByAddress = std::unordered_map<std::byte*, FreeBySize::iterator>;

    void AddFreeChunk(std::byte* start, std::size_t size);
    void RemoveFreeChunk(FreeBySize::iterator chunk);

    /// Every free chunk is in all three indexes, and no two free chunks touch.
    FreeBySize m_free_by_size;
    FreeByAddress m_free_by_start;
    FreeByAddress m_free_by_end;
    std::unordered_map<std::byte*, std::size_t> m_used;

    std::byte* const m_base;
    std::byte* const m_end;
    const std::size_t m_alignment;
};

/// `size` raised to a multiple of `alignment`, a power of two; 0 when that does not fit.
constexpr std::size_t AlignUp(std::size_t size, std::size_t alignment)
{
    return (size + alignment - 1) & ~(alignment - 1);
}
