#pragma once

#include "serialize/integers.h"
#include "support/prevector.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

/// How far, in bytes, a container being read may grow ahead of the data that has arrived to fill it.
inline constexpr size_t VECTOR_ALLOCATION_STEP{5'000'000};

template <typename T>
concept ByteElement = std::same_as<std::remove_const_t<T>, std::byte> || std::same_as < std::remove_const_t<T>,
char > || std::same_as<std::remove_const_t<T>, unsigned char> || std::same_as<std::remove_const_t<T>, signed char>;

/// The default byte form of `T`. A class states its own through `Serialize` and `Unserialize` members; built-in and
/// library types have specializations. A formatter is any other type with the same two functions.
template <typename T>
struct Codec {
    template <typename Stream>
    static void Write(Stream& stream, const T& value)
    {
        value.Serialize(stream);
    }

    template <typename Stream>
    static void Read(Stream& stream, T& value)
    {
        value.Unserialize(stream);
    }
};

/// Writes `value` to anything with a `write(std::span<const std::byte>)` that takes all the bytes or throws.
template <typename Stream, typename T>
void Serialize(Stream& stream, const T& value)
{
    Codec<T>::Write(stream, value);
}

/// Replaces `value` from anything with a `read(std::span<std::byte>)` that fills the span or throws. Malformed or
/// missing data throws `std::ios_base::failure` and leaves `value` valid but fit only to be discarded.
template <typename Stream, typename T>
void Unserialize(Stream& stream, T&& value)
{
    Codec<std::remove_cvref_t<T>>::Read(stream, value);
}

/// Selects the reading constructor `T(FromStream, stream)` of an immutable class.
struct FromStream {
};

template <std::integral Int>
struct Codec<Int> {
    static void Write(auto& stream, Int value) { WriteLittleEndian(stream, value); }
    static void Read(auto& stream, Int& value) { value = ReadLittleEndian<Int>(stream); }
};

template <>
struct Codec<bool> {
    static void Write(auto& stream, bool value) { WriteLittleEndian(stream, static_cast<uint8_t>(value)); }
    static void Read(auto& stream, bool& value) { value = ReadLittleEndian<uint8_t>(stream) != 0; }
};

template <>
struct Codec<std::byte> {
    static void Write(auto& stream, std::byte value) { WriteLittleEndian(stream, static_cast<uint8_t>(value)); }
    static void Read(auto& stream, std::byte& value) { value = std::byte{ReadLittleEndian<uint8_t>(stream)}; }
};

/// Bytes whose number both sides know: no length is stored.
struct RawBytesFormatter {
    static void Write(auto& stream, const auto& bytes)
    {
        stream.write(std::as_bytes(std::span{std::data(bytes), std::size(bytes)}));
    }

    static void Read(auto& stream, auto& bytes)
    {
        stream.read(std::as_writable_bytes(std::span{std::data(bytes), std::size(bytes)}));
    }
};

template <ByteElement Byte, size_t N>
struct Codec<Byte[N]> : RawBytesFormatter {};
template <ByteElement Byte, size_t N>
struct Codec<std::array<Byte, N>> : RawBytesFormatter {};
template <ByteElement Byte, size_t EXTENT>
struct Codec<std::span<Byte, EXTENT>> : RawBytesFormatter {};

/// A length, then that many bytes.
struct ByteStringFormatter {
    static void Write(auto& stream, const auto& bytes)
    {
        WriteCompactSize(stream, bytes.size());
        if (!bytes.empty()) RawBytesFormatter::Write(stream, bytes);
    }

    static void Read(auto& stream, auto& bytes)
    {
        bytes.clear();
        const size_t length{ReadCompactSize(stream)};
        for (size_t filled{0}; filled < length;) {
            const size_t chunk{std::min(length - filled, VECTOR_ALLOCATION_STEP)};
            bytes.reserve(filled + chunk);
            bytes.resize(filled + chunk);
            stream.read(std::as_writable_bytes(std::span{bytes.data() + filled, chunk}));
            filled += chunk;
        }
    }
};

template <typename Traits, typename Allocator>
struct Codec<std::basic_string<char, Traits, Allocator>> : ByteStringFormatter {};
template <ByteElement Byte, typename Allocator>
struct Codec<std::vector<Byte, Allocator>> : ByteStringFormatter {};
template <uint32_t N, ByteElement Byte>
struct Codec<prevector<N, Byte>> : ByteStringFormatter {};

/// A count, then each element of a vector through one `Formatter` object, which may thus carry state along the list.
template <typename Formatter>
struct EachElementFormatter {
    static void Write(auto& stream, const auto& elements)
    {
        Formatter formatter;
        WriteCompactSize(stream, elements.size());
        for (const auto& element : elements)
            formatter.Write(stream, element);
    }

    template <typename Vector>
    static void Read(auto& stream, Vector& elements)
    {
        constexpr size_t STEP{VECTOR_ALLOCATION_STEP / sizeof(typename Vector::value_type)};
        static_assert(STEP > 0);
        Formatter formatter;
        elements.clear();
        const size_t count{ReadCompactSize(stream)};
        while (elements.size() < count) {
            const size_t target{std::min(count, elements.size() + STEP)};
            elements.reserve(target);
            while (elements.size() < target)
                formatter.Read(stream, elements.emplace_back());
        }
    }
};

template <typename T, typename Allocator>
struct Codec<std::vector<T, Allocator>> : EachElementFormatter<Codec<T>> {};

template <typename First, typename Second>
struct Codec<std::pair<First, Second>> {
    static void Write(auto& stream, const std::pair<First, Second>& pair)
    {
        Serialize(stream, pair.first);
        Serialize(stream, pair.second);
    }

    static void Read(auto& stream, std::pair<First, Second>& pair)
    {
        Unserialize(stream, pair.first);
        Unserialize(stream, pair.second);
    }
};

/// A count, then the entries of a set or map in key order. Of entries with equal keys the first one read stays.
template <typename Entry>
struct OrderedContainerFormatter {
    static void Write(auto& stream, const auto& container)
    {
        WriteCompactSize(stream, container.size());
        for (const auto& entry : container)
            Serialize(stream, entry);
    }

    static void Read(auto& stream, auto& container)
    {
        container.clear();
        for (uint64_t left{ReadCompactSize(stream)}; left > 0; --left) {
            Entry entry{};
            Unserialize(stream, entry);
            container.insert(container.end(), std::move(entry));
        }
    }
};

template <typename Key, typename Compare, typename Allocator>
struct Codec<std::set<Key, Compare, Allocator>> : OrderedContainerFormatter<Key> {};
template <typename Key, typename Value, typename Compare, typename Allocator>
struct Codec<std::map<Key, Value, Compare, Allocator>> : OrderedContainerFormatter<std::pair<Key, Value>> {};

/// A shared immutable object has the bytes of the object. A failed read leaves the pointer as it was.
template <typename T>
struct Codec<std::shared_ptr<const T>> {
    static void Write(auto& stream, const std::shared_ptr<const T>& pointer) { Serialize(stream, *pointer); }

    static void Read(auto& stream, std::shared_ptr<const T>& pointer)
    {
        pointer = std::make_shared<const T>(FromStream{}, stream);
    }
};
