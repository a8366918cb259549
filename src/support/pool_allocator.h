#pragma once

#include "support/memory_usage.h"
#include "support/prefetch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <new>
#include <type_traits>

/// Serves small blocks from large chunks, for node-based containers that allocate millions of equal nodes.
///
/// A released block goes onto the free list of its size and is handed out again; the chunks return to the system
/// only when the resource is destroyed. Blocks above `MaxBlockSize`, or aligned more strictly than a pointer, go to
/// the general allocator. Not thread-safe.
template <size_t MaxBlockSize>
class PoolMemoryResource
{
public:
    static constexpr size_t CHUNK_SIZE{256 * 1024};

    PoolMemoryResource() { StartChunk(); }
    PoolMemoryResource(const PoolMemoryResource&) = delete;
    PoolMemoryResource& operator=(const PoolMemoryResource&) = delete;

    [[nodiscard]] void* Allocate(size_t bytes, size_t alignment)
    {
        if (!IsPooled(bytes, alignment)) return ::operator new (bytes, std::align_val_t{alignment});

        const size_t granules{Granules(bytes)};
        if (FreeBlock* const block{m_free_lists[granules]}) {
            m_free_lists[granules] = block->next;
            // A released block has mostly left the processor's cache by the time it is handed out again; the one
            // behind it is asked for at once, so that the next allocation finds it at hand.
            if (block->next) PrefetchBytes(block->next, granules * GRANULE);
            return block;
        }
        if (UnusedBytes() < granules * GRANULE) StartChunk();
        std::byte* const block{m_unused_begin};
        m_unused_begin += granules * GRANULE;
        return block;
    }

    /// `bytes` and `alignment` must be those given to `Allocate`.
    void Deallocate(void* block, size_t bytes, size_t alignment) noexcept
    {
        if (IsPooled(bytes, alignment)) {
            PushFree(block, Granules(bytes));
        } else {
            ::operator delete (block, std::align_val_t{alignment});
        }
    }

    size_t ChunkCount() const { return m_chunks.size(); }

    /// The estimated heap use of all chunks and of the list that holds them.
    size_t DynamicMemoryUsage() const
    {
        constexpr size_t LIST_NODE_SIZE{3 * sizeof(void*)};
        return ChunkCount() * (memusage::MallocUsage(CHUNK_SIZE) + memusage::MallocUsage(LIST_NODE_SIZE));
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };

    /// Every pooled block is a multiple of this size, and aligned to it.
    static constexpr size_t GRANULE{sizeof(FreeBlock)};
    static_assert(MaxBlockSize % GRANULE == 0 && MaxBlockSize <= CHUNK_SIZE);

    static constexpr bool IsPooled(size_t bytes, size_t alignment)
    {
        return bytes <= MaxBlockSize && alignment <= GRANULE;
    }

    /// Even an empty block needs room for its link once it is released.
    static constexpr size_t Granules(size_t bytes) { return std::max<size_t>(1, (bytes + GRANULE - 1) / GRANULE); }

    size_t UnusedBytes() const { return static_cast<size_t>(m_unused_end - m_unused_begin); }

    void PushFree(void* block, size_t granules) noexcept
    {
        m_free_lists[granules] = new (block) FreeBlock{m_free_lists[granules]};
    }

    void StartChunk()
    {
        m_chunks.push_back(std::make_unique_for_overwrite<std::byte[]>(CHUNK_SIZE));
        if (UnusedBytes() > 0) PushFree(m_unused_begin, UnusedBytes() / GRANULE);
        m_unused_begin = m_chunks.back().get();
        m_unused_end = m_unused_begin + CHUNK_SIZE;
    }

    std::list<std::unique_ptr<std::byte[]>> m_chunks;
    std::array<FreeBlock*, MaxBlockSize / GRANULE + 1> m_free_lists{};
    std::byte* m_unused_begin{nullptr};
    std::byte* m_unused_end{nullptr};
};

/// A standard allocator over a `PoolMemoryResource`, which must outlive every container that uses it.
template <typename T, size_t MaxBlockSize>
class PoolAllocator
{
public:
    using value_type = T;
    using Resource = PoolMemoryResource<MaxBlockSize>;
    /// Assigning a container moves it to the other resource.
    using propagate_on_container_move_assignment = std::true_type;

    template <typename U>
    struct rebind {
        using other = PoolAllocator<U, MaxBlockSize>;
    };

    explicit PoolAllocator(Resource& resource) noexcept : m_resource{&resource} {}

    template <typename U>
    PoolAllocator(const PoolAllocator<U, MaxBlockSize>& other) noexcept : m_resource{&other.resource()}
    {}

    T* allocate(size_t count) { return static_cast<T*>(m_resource->Allocate(count * sizeof(T), alignof(T))); }
    void deallocate(T* block, size_t count) noexcept { m_resource->Deallocate(block, count * sizeof(T), alignof(T)); }

    Resource& resource() const noexcept { return *m_resource; }

    template <typename U>
    bool operator==(const PoolAllocator<U, MaxBlockSize>& other) const noexcept
    {
        return m_resource == &other.resource();
    }

private:
    Resource* m_resource;
};
