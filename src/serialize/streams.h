#pragma once

#include "serialize/serialize.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

/// A growing buffer that is written at the back and read from the front. Sizes, indices and iterators all refer to the
/// unread bytes. It may carry secrets, so it wipes every block of memory that it gives up.
class DataStream
{
public:
    using value_type = std::byte;

    DataStream() = default;
    explicit DataStream(std::span<const std::byte> bytes) { write(bytes); }
    explicit DataStream(std::span<const uint8_t> bytes) : DataStream{std::as_bytes(bytes)} {}
    DataStream(const DataStream& other) { write({other.data(), other.size()}); }
    DataStream(DataStream&& other) noexcept { swap(other); }
    ~DataStream();

    DataStream& operator=(DataStream other) noexcept
    {
        swap(other);
        return *this;
    }

    size_t size() const { return m_end - m_read_pos; }
    bool empty() const { return m_end == m_read_pos; }
    std::byte* data() { return m_buffer.get() + m_read_pos; }
    const std::byte* data() const { return m_buffer.get() + m_read_pos; }
    std::byte* begin() { return data(); }
    const std::byte* begin() const { return data(); }
    std::byte* end() { return m_buffer.get() + m_end; }
    const std::byte* end() const { return m_buffer.get() + m_end; }
    std::byte& operator[](size_t index) { return data()[index]; }
    const std::byte& operator[](size_t index) const { return data()[index]; }
    std::string str() const;

    /// Forgets the contents and keeps the memory.
    void clear() { m_end = m_read_pos = 0; }
    void reserve(size_t count);
    /// New bytes are zero.
    void resize(size_t count);
    void swap(DataStream& other) noexcept;

    /// Fills `bytes`, or throws and consumes nothing.
    void read(std::span<std::byte> bytes)
    {
        if (bytes.empty()) return;
        if (bytes.size() > size()) ThrowStreamFailure("DataStream::read(): end of data");
        std::memcpy(bytes.data(), data(), bytes.size());
        Consume(bytes.size());
    }

    void ignore(size_t count)
    {
        if (count > size()) ThrowStreamFailure("DataStream::ignore(): end of data");
        Consume(count);
    }

    /// `bytes` must not lie in this stream.
    void write(std::span<const std::byte> bytes)
    {
        if (bytes.empty()) return;
        if (bytes.size() > m_capacity - m_end) GrowBy(bytes.size());
        std::memcpy(end(), bytes.data(), bytes.size());
        m_end += bytes.size();
    }

    DataStream& operator<<(const auto& value)
    {
        ::Serialize(*this, value);
        return *this;
    }

    DataStream& operator>>(auto&& value)
    {
        ::Unserialize(*this, value);
        return *this;
    }

    /// An estimate of the bytes that this object and its buffer occupy.
    size_t GetMemoryUsage() const noexcept;

private:
    void Consume(size_t count)
    {
        m_read_pos += count;
        if (empty()) clear();
    }

    void GrowBy(size_t count);
    void Reallocate(size_t capacity);

    std::unique_ptr<std::byte[]> m_buffer;
    size_t m_capacity{0};
    size_t m_end{0};
    size_t m_read_pos{0};
};

/// Reads from bytes that the caller owns and keeps alive. A failed read or skip consumes nothing.
class SpanReader
{
public:
    explicit SpanReader(std::span<const std::byte> bytes) : m_unread{bytes} {}
    explicit SpanReader(std::span<const uint8_t> bytes) : m_unread{std::as_bytes(bytes)} {}

    size_t size() const { return m_unread.size(); }
    bool empty() const { return m_unread.empty(); }

    void read(std::span<std::byte> bytes)
    {
        if (bytes.empty()) return;
        if (bytes.size() > size()) ThrowStreamFailure("SpanReader::read(): end of data");
        std::memcpy(bytes.data(), m_unread.data(), bytes.size());
        m_unread = m_unread.subspan(bytes.size());
    }

    void ignore(size_t count)
    {
        if (count > size()) ThrowStreamFailure("SpanReader::ignore(): end of data");
        m_unread = m_unread.subspan(count);
    }

    SpanReader& operator>>(auto&& value)
    {
        ::Unserialize(*this, value);
        return *this;
    }

private:
    std::span<const std::byte> m_unread;
};

/// Writes into the caller's vector from a given position on, overwriting what is there and appending the rest.
class VectorWriter
{
public:
    /// A vector shorter than `position` is first padded with zeros.
    VectorWriter(std::vector<unsigned char>& target, size_t position);

    void write(std::span<const std::byte> bytes);

    VectorWriter& operator<<(const auto& value)
    {
        ::Serialize(*this, value);
        return *this;
    }

private:
    std::vector<unsigned char>& vchData;
    size_t nPos;
};
