#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <type_traits>

/// The one-byte types through which any memory may be viewed.
template <typename T>
concept ByteLike = std::same_as < std::remove_cv_t<T>,
char > || std::same_as<std::remove_cv_t<T>, signed char> || std::same_as<std::remove_cv_t<T>, unsigned char> ||
    std::same_as<std::remove_cv_t<T>, std::byte>;

/// Anything that keeps bytes in one block and offers `data()` and `size()`: strings, vectors, spans, hashes.
template <typename T>
concept ByteRange = requires(T& range)
{
    std::size(range);
    requires ByteLike<std::remove_pointer_t<decltype(std::data(range))>>;
};

/// Reinterprets a byte pointer as `unsigned char`, the type that C libraries take. Constness is kept.
template <ByteLike B>
auto* UCharPointer(B* bytes)
{
    return reinterpret_cast<std::conditional_t<std::is_const_v<B>, const unsigned char, unsigned char>*>(bytes);
}

/// Views a contiguous range as `std::byte`s. A string literal is an array, so its final NUL is included.
template <typename Range>
std::span<const std::byte> AsBytes(const Range& range)
{
    return std::as_bytes(std::span{std::data(range), std::size(range)});
}

template <typename Range>
std::span<std::byte> AsWritableBytes(Range&& range)
{
    return std::as_writable_bytes(std::span{std::data(range), std::size(range)});
}

/// Views a range of bytes as `unsigned char`s.
template <ByteRange Range>
std::span<const unsigned char> AsUChars(const Range& range)
{
    return {UCharPointer(std::data(range)), std::size(range)};
}

/// Whether `bytes` begins with `prefix`.
template <typename Range, size_t N>
[[nodiscard]] constexpr bool HasBytePrefix(const Range& bytes, const std::array<uint8_t, N>& prefix)
{
    return std::size(bytes) >= N && std::equal(prefix.begin(), prefix.end(), std::data(bytes));
}
