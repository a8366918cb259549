#pragma once

#include "crypto/endian.h"
#include "crypto/sha256.h"
#include "serialize/serialize.h"
#include "util/uint256.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

/// A stream that hashes what is serialized into it. A copy goes on independently.
/// Each of the three results uses the writer up: take one, or take them from copies.
class HashWriter
{
public:
    void write(std::span<const std::byte> bytes)
    {
        m_hasher.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    template <typename T>
    HashWriter& operator<<(const T& object)
    {
        ::Serialize(*this, object);
        return *this;
    }

    /// The double SHA-256 of everything written.
    uint256 GetHash()
    {
        uint256 result{GetSHA256()};
        m_hasher.Reset().Write(result.data(), CSHA256::OUTPUT_SIZE).Finalize(result.data());
        return result;
    }

    /// The single SHA-256 of everything written.
    uint256 GetSHA256()
    {
        uint256 result;
        m_hasher.Finalize(result.data());
        return result;
    }

    /// The first eight bytes of `GetHash`, as a little-endian number.
    uint64_t GetCheapHash() { return ReadLE64(GetHash().data()); }

private:
    CSHA256 m_hasher;
};

/// Reads from `Source`, which must outlive it, and hashes every byte that passes. The source's errors pass through.
template <typename Source>
class HashVerifier : public HashWriter
{
public:
    explicit HashVerifier(Source& source) : m_source{source} {}

    void read(std::span<std::byte> bytes)
    {
        m_source.read(bytes);
        write(bytes);
    }

    /// Skips `count` bytes, which still count towards the hash.
    void ignore(size_t count)
    {
        std::array<std::byte, 1024> skipped;
        while (count > 0) {
            const size_t step{std::min(count, skipped.size())};
            read(std::span{skipped}.first(step));
            count -= step;
        }
    }

    template <typename T>
    HashVerifier& operator>>(T&& object)
    {
        ::Unserialize(*this, object);
        return *this;
    }

private:
    Source& m_source;
};

/// Writes to `Sink`, which must outlive it, and hashes every byte that the sink has accepted.
template <typename Sink>
class HashedSourceWriter : public HashWriter
{
public:
    explicit HashedSourceWriter(Sink& sink) : m_sink{sink} {}

    void write(std::span<const std::byte> bytes)
    {
        m_sink.write(bytes);
        HashWriter::write(bytes);
    }

    template <typename T>
    HashedSourceWriter& operator<<(const T& object)
    {
        ::Serialize(*this, object);
        return *this;
    }

private:
    Sink& m_sink;
};

/// A writer that has absorbed SHA-256(`tag`) twice. Build it once for each tag; a use copies it, writes the message and
/// finishes with `GetSHA256`.
HashWriter TaggedHash(std::string_view tag);
