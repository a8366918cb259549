/*
 * Hands out chunks of a fixed block and joins them again when they are freed. Free chunks are
 * indexed by size, for the best fit, and by start and end address, so that Free finds the
 * neighbours of a chunk without a search; AddFreeChunk and RemoveFreeChunk keep the three indexes
 * in step.
 */
#include "support/arena.h"

#include <functional>
#include <stdexcept>

Arena::Arena(void* base, std::size_t size, std::size_t alignment)
    : m_base{static_cast<std::byte*>(base)}, m_end{m_base + size}, m_alignment{alignment}
{
    AddFreeChunk(m_base, size);
}

void* Arena::Allocate(std::size_t size)
{
    size = AlignUp(size, m_alignment);
    // Covers a request of 0 and also one so large that rounding it up wrapped to 0.
    if (size == 0) return nullptr;

    const auto best_fit{m_free_by_size.lower_bound(size)};
    if (best_fit == m_free_by_size.end()) return nullptr;

    std::byte* const start{best_fit->second};
    const std::size_t remainder{best_fit->first - size};
    // The chunk is cut from the end of the free one: with an alignment of 16, a request for 20
    // bytes takes 32, and from a free chunk of 64 at offset 0 it gets offset 32.
    m_used.emplace(start + remainder, size);
    RemoveFreeChunk(best_fit);
    if (remainder != 0) AddFreeChunk(start, remainder);
    return start + remainder;
}

void Arena::Free(void* address)
{
    if (address == nullptr) return;

    const auto used{m_used.find(static_cast<std::byte*>(address))};
    if (used == m_used.end()) throw std::runtime_error{"Arena: invalid or double free"};
    std::byte* start{used->first};
    std::byte* end{start + used->second};
    m_used.erase(used);

    // Joins the free neighbours on both sides, so that no two free chunks touch. Freeing offset 32
    // from that example finds the free chunk ending there and restores the 64 bytes at offset 0.
    if (const auto before{m_free_by_end.find(start)}; before != m_free_by_end.end()) {
        start -= before->second->first;
        RemoveFreeChunk(before->second);
    }
    if (const auto after{m_free_by_start.find(end)}; after != m_free_by_start.end()) {
        end += after->second->first;
        RemoveFreeChunk(after->second);
    }
    AddFreeChunk(start, static_cast<std::size_t>(end - start));
}

Arena::Stats Arena::GetStats() const
{
    Stats stats{.chunks_used = m_used.size(), .chunks_free = m_free_by_size.size()};
    for (const auto& [start, size] : m_used)
        stats.used += size;
    for (const auto& [size, start] : m_free_by_size)
        stats.free += size;
    stats.total = stats.used + stats.free;
    return stats;
}

bool Arena::Contains(const void* address) const
{
    // Unlike the built-in operator, std::less orders pointers into unrelated objects too.
    constexpr std::less<const void*> is_below;
    return !is_below(address, m_base) && is_below(address, m_end);
}

void Arena::AddFreeChunk(std::byte* start, std::size_t size)
{
    const auto chunk{m_free_by_size.emplace(size, start)};
    m_free_by_start.emplace(start, chunk);
    m_free_by_end.emplace(start + size, chunk);
}

void Arena::RemoveFreeChunk(FreeBySize::iterator chunk)
{
    // Copied out, as the last erase destroys the element they come from.
    const auto [size, start]{*chunk};
    m_free_by_start.erase(start);
    m_free_by_end.erase(start + size);
    m_free_by_size.erase(chunk);
}
