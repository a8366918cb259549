#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Estimates of heap use on a 64-bit platform. The caches and the mempool count their budgets in these units, so
/// the figures are fixed and do not follow the allocator in use.
namespace memusage {

/// The bytes charged for one heap allocation of `size` bytes: the allocator's bookkeeping, in 16-byte steps.
constexpr size_t MallocUsage(size_t size)
{
    return size == 0 ? 0 : (size + 31) / 16 * 16;
}

/// The vector's own array; what its elements own is not counted.
template <typename T, typename Allocator>
size_t DynamicUsage(const std::vector<T, Allocator>& vector)
{
    return MallocUsage(vector.capacity() * sizeof(T));
}

/// Nothing while the text is short enough to be stored inline.
inline size_t DynamicUsage(const std::string& text)
{
    constexpr size_t INLINE_CAPACITY{15};
    return text.capacity() > INLINE_CAPACITY ? MallocUsage(text.capacity()) : 0;
}

/// A `prevector` or a script: nothing while its elements are stored inline.
template <typename SmallBuffer>
requires requires(const SmallBuffer& buffer)
{
    buffer.allocated_memory();
}
size_t DynamicUsage(const SmallBuffer& buffer)
{
    return MallocUsage(buffer.allocated_memory());
}

/// The bucket array of a hash container, without its nodes.
template <typename HashContainer>
size_t BucketUsage(const HashContainer& container)
{
    return MallocUsage(sizeof(void*) * container.bucket_count());
}

} // namespace memusage
