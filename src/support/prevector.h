/*
 * Keeps a byte sequence either in place or in one malloc block, and lets a single field say both
 * how many bytes there are and where they lie. While they are on the heap, the inline array holds
 * the block's address and capacity instead. `reserve` serves callers that know the final size and
 * allocates exactly that, while `push_back` and `insert` go through `GrowBy`, which allocates half
 * as much again. Both end in `ChangeCapacity`, the one place that allocates or moves bytes between
 * the two homes, so pointers taken before a growing call may be stale after it.
 */
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

/// A vector of bytes that holds up to `N` of them inside the object and uses the heap only beyond that.
///
/// It reads like `std::vector`, with these differences: a failed allocation aborts; a shorter vector sorts before a
/// longer one whatever they hold; and heap storage survives `clear`, shrinking and assignment of a copy, so that only
/// `shrink_to_fit` gives it back. Iterators are pointers. A range passed to a mutator must not lie in the vector
/// itself.
template <uint32_t N, typename T = unsigned char>
class prevector
{
    // Sizes double as byte counts for `malloc`, `memcpy` and `realloc`, which also move elements
    // without running constructors.
    static_assert(sizeof(T) == 1 && std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    using size_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    static constexpr size_type INLINE_CAPACITY{N};

    prevector() = default;
    explicit prevector(size_type count, T value = T{}) { assign(count, value); }
    // The constraint keeps a call with two integers, such as `(5, 1)`, on the count-and-value
    // constructor. Forward iterators are needed because `assign` walks the range twice, first to
    // measure and then to copy.
    template <std::forward_iterator It>
    prevector(It first, It last)
    {
        assign(first, last);
    }
    prevector(const prevector& other) { assign(other.begin(), other.end()); }
    prevector(prevector&& other) noexcept { TakeFrom(other); }
    ~prevector() { FreeHeap(); }

    prevector& operator=(const prevector& other)
    {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }

    prevector& operator=(prevector&& other) noexcept
    {
        // Moving onto itself would free the block and then keep its address.
        if (this != &other) {
            FreeHeap();
            TakeFrom(other);
        }
        return *this;
    }

    size_type size() const { return IsInline() ? m_size_code : m_size_code - HEAP_BIAS; }
    bool empty() const { return size() == 0; }
    size_t capacity() const { return IsInline() ? N : HeapCapacity(); }
    /// The size of the heap block, or 0 while the bytes are inline.
    size_t allocated_memory() const { return IsInline() ? 0 : HeapCapacity(); }

    T* data() { return IsInline() ? m_storage : HeapData(); }
    const T* data() const { return IsInline() ? m_storage : HeapData(); }
    iterator begin() { return data(); }
    const_iterator begin() const { return data(); }
    iterator end() { return data() + size(); }
    const_iterator end() const { return data() + size(); }
    T& operator[](size_type index) { return data()[index]; }
    const T& operator[](size_type index) const { return data()[index]; }
    T& front() { return *begin(); }
    const T& front() const { return *begin(); }
    T& back() { return *(end() - 1); }
    const T& back() const { return *(end() - 1); }

    void assign(size_type count, T value)
    {
        // Emptying first means that a move to the heap has no old bytes to carry over.
        clear();
        resize_uninitialized(count);
        std::fill_n(data(), count, value);
    }

    template <std::forward_iterator It>
    void assign(It first, It last)
    {
        clear();
        resize_uninitialized(static_cast<size_type>(std::distance(first, last)));
        std::copy(first, last, data());
    }

    /// Grows the capacity to exactly `count` if it is smaller.
    void reserve(size_type count)
    {
        if (count > capacity()) ChangeCapacity(count);
    }

    // Returns to the inline array if the size is at most `N`; otherwise the block is cut to
    // exactly the size.
    void shrink_to_fit() { ChangeCapacity(size()); }
    void clear() { SetSize(0); }

    /// New bytes are zero.
    void resize(size_type count)
    {
        const size_type old_size{size()};
        resize_uninitialized(count);
        if (count > old_size) std::fill_n(data() + old_size, count - old_size, T{});
    }

    /// Like `resize`, for callers that are about to overwrite the new bytes.
    void resize_uninitialized(size_type count)
    {
        reserve(count);
        SetSize(count);
    }

    iterator insert(const_iterator position, T value) { return insert(position, 1, value); }

    iterator insert(const_iterator position, size_type count, T value)
    {
        T* const gap{OpenGap(position, count)};
        std::fill_n(gap, count, value);
        return gap;
    }

    template <std::forward_iterator It>
    iterator insert(const_iterator position, It first, It last)
    {
        T* const gap{OpenGap(position, static_cast<size_type>(std::distance(first, last)))};
        std::copy(first, last, gap);
        return gap;
    }

    void push_back(T value)
    {
        // Read before `GrowBy`, which already counts the new byte.
        const size_type old_size{size()};
        GrowBy(1);
        data()[old_size] = value;
    }

    // The vector must not be empty. With no bytes on the heap the code is `N + 1`, and one less
    // would read as `N` inline bytes.
    void pop_back() { --m_size_code; }

    iterator erase(const_iterator position) { return erase(position, position + 1); }

    iterator erase(const_iterator first, const_iterator last)
    {
        // Going through the offset turns the const position into a writable pointer.
        T* const target{begin() + (first - begin())};
        // The tail slides down over the erased bytes and may overlap its old place, hence not
        // `memcpy`.
        std::memmove(target, last, end() - last);
        // At most `size()` is subtracted, so a heap code stays at `HEAP_BIAS` or above and the
        // bytes keep their home.
        m_size_code -= static_cast<size_type>(last - first);
        return target;
    }

    void swap(prevector& other) noexcept
    {
        // This is enough for heap vectors too, because the block's address lies in these bytes.
        std::swap(m_storage, other.m_storage);
        std::swap(m_size_code, other.m_size_code);
    }

    bool operator==(const prevector& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

    bool operator<(const prevector& other) const
    {
        if (size() != other.size()) return size() < other.size();
        return std::memcmp(data(), other.data(), size()) < 0;
    }

private:
    static_assert(N >= sizeof(T*) + sizeof(size_type), "the inline bytes double as the heap pointer and capacity");

    /// Added to the size while the bytes are on the heap, which lets one field say both how many and where.
    static constexpr size_type HEAP_BIAS{N + 1};

    // Codes 0 to `N` are inline sizes and larger ones heap sizes. With `N` = 28, code 28 is a full
    // inline vector and code 29 an empty one on the heap.
    bool IsInline() const { return m_size_code <= N; }
    // Changes the count but not the home: with `N` = 28, a size of 5 is stored as 5 inline and as
    // 34 on the heap.
    void SetSize(size_type count) { m_size_code = IsInline() ? count : count + HEAP_BIAS; }

    // Meaningful only on the heap; inline, the same bytes are elements. Copying the pointer out
    // avoids reading a byte array through a pointer type.
    T* HeapData() const
    {
        T* block;
        std::memcpy(&block, m_storage, sizeof(block));
        return block;
    }

    size_type HeapCapacity() const
    {
        size_type block_size;
        std::memcpy(&block_size, m_storage + sizeof(T*), sizeof(block_size));
        return block_size;
    }

    void SetHeap(T* block, size_type block_size)
    {
        std::memcpy(m_storage, &block, sizeof(block));
        std::memcpy(m_storage + sizeof(T*), &block_size, sizeof(block_size));
    }

    void FreeHeap()
    {
        if (!IsInline()) std::free(HeapData());
    }

    // Takes all `N` bytes, whether they are elements or a block's address and capacity. This
    // object must own no block by now, as the address would be overwritten. Code 0 leaves `other`
    // empty and inline, so its destructor does not free the block that moved.
    void TakeFrom(prevector& other)
    {
        std::memcpy(m_storage, other.m_storage, N);
        m_size_code = std::exchange(other.m_size_code, 0);
    }

    /// `new_capacity` is at least the size.
    void ChangeCapacity(size_type new_capacity)
    {
        const size_type count{size()};
        // Reached on the heap only through `shrink_to_fit`, since every block is larger than `N`.
        if (new_capacity <= N) {
            if (IsInline()) return;
            // The address must be read out before the elements overwrite it in `m_storage`.
            T* const block{HeapData()};
            std::memcpy(m_storage, block, count);
            std::free(block);
            m_size_code = count;
        } else if (IsInline()) {
            T* const new_indirect{static_cast<T*>(std::malloc(new_capacity))};
            assert(new_indirect);
            // Must precede `SetHeap`, which writes over the first inline elements.
            std::memcpy(new_indirect, m_storage, count);
            SetHeap(new_indirect, new_capacity);
            m_size_code = count + HEAP_BIAS;
        } else {
            // The size and the home stay the same here, so the code needs no update.
            T* const grown{static_cast<T*>(std::realloc(HeapData(), new_capacity))};
            assert(grown);
            SetHeap(grown, new_capacity);
        }
    }

    void GrowBy(size_type count)
    {
        const size_type new_size{size() + count};
        // With `N` = 28, a push onto 28 inline bytes needs 29 and allocates 29 + 14 = 43.
        if (new_size > capacity()) ChangeCapacity(new_size + new_size / 2);
        // Comes after `ChangeCapacity`, which may have added the bias; adding the count is right
        // in either home.
        m_size_code += count;
    }

    // Returns the start of `count` bytes for the caller to fill; until then they hold leftovers.
    T* OpenGap(const_iterator position, size_type count)
    {
        // Both distances are taken before growing, because `GrowBy` may move the bytes and leave
        // `position` dangling.
        const difference_type offset{position - begin()};
        const difference_type tail{end() - position};
        GrowBy(count);
        T* const gap{begin() + offset};
        if (tail > 0) std::memmove(gap + count, gap, tail);
        return gap;
    }

    // Aligned for a pointer, and cleared so that `TakeFrom` can copy all `N` bytes even when few
    // are in use.
    alignas(T*) T m_storage[N]{};
    size_type m_size_code{0};
};
