#pragma once

#include "serialize/serialize.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/// An 8-byte key that is XORed over stored data, repeating every 8 bytes. It keeps chosen byte patterns out of files;
/// it is not encryption. The all-zero key, which is the default, changes nothing.
class Obfuscation
{
public:
    static constexpr size_t KEY_SIZE{8};
    using Key = std::array<std::byte, KEY_SIZE>;

    Obfuscation() = default;
    explicit Obfuscation(std::span<const std::byte, KEY_SIZE> key);

    explicit operator bool() const { return m_rotations[0] != 0; }
    Key GetKey() const;

    /// XORs byte i of `target` with key byte (`key_offset` + i) mod 8.
    void operator()(std::span<std::byte> target, size_t key_offset = 0) const;

    void Serialize(auto& stream) const { ByteStringFormatter::Write(stream, GetKey()); }

    void Unserialize(auto& stream)
    {
        std::vector<std::byte> key;
        ::Unserialize(stream, key);
        *this = FromStoredKey(key);
    }

private:
    static Obfuscation FromStoredKey(std::span<const std::byte> key);

    /// Word i holds the key bytes from byte i on, so that whole words can be XORed at any offset.
    std::array<uint64_t, KEY_SIZE> m_rotations{};
};
