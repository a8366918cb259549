#pragma once

#include "serialize/obfuscation.h"
#include "serialize/serialize.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

/// Owns a C file handle, which may be null, and obfuscates what passes by its offset in the file.
/// Failures throw `std::ios_base::failure`, after which the file should be abandoned.
class AutoFile
{
public:
    explicit AutoFile(std::FILE* file, const Obfuscation& obfuscation = {});
    AutoFile(AutoFile&& other) noexcept;
    AutoFile& operator=(AutoFile&&) = delete;
    /// Only logs a failed close; a writer that must know calls `close` first.
    ~AutoFile();

    bool IsNull() const { return m_file == nullptr; }
    bool AtEndOfFile() const;
    /// Applies to everything read or written from here on.
    void SetObfuscation(const Obfuscation& obfuscation) { m_obfuscation = obfuscation; }

    /// Returns 0 on success or without a handle; otherwise `errno` holds the reason.
    [[nodiscard]] int close();

    /// Reads as much of `bytes` as the file has, and returns that count.
    size_t detail_fread(std::span<std::byte> bytes);
    void read(std::span<std::byte> bytes);
    void ignore(size_t count);
    void write(std::span<const std::byte> bytes);
    /// Like `write` without a copy: `bytes` is left in its obfuscated form.
    void write_buffer(std::span<std::byte> bytes);

    /// `origin` is `SEEK_SET`, `SEEK_CUR` or `SEEK_END`.
    void seek(int64_t offset, int origin);
    int64_t tell() const;
    int64_t size();

    /// Pushes everything written so far to the disk.
    [[nodiscard]] bool Commit();
    [[nodiscard]] bool Truncate(uint64_t length);

    AutoFile& operator<<(const auto& value)
    {
        ::Serialize(*this, value);
        return *this;
    }

    AutoFile& operator>>(auto&& value)
    {
        ::Unserialize(*this, value);
        return *this;
    }

private:
    void Advance(size_t count);
    [[nodiscard]] bool WriteStoredForm(std::span<const std::byte> bytes);

    std::FILE* m_file;
    Obfuscation m_obfuscation;
    /// Unknown for a handle that cannot tell it, such as a pipe. Obfuscation needs it.
    std::optional<int64_t> m_position;
};

inline constexpr size_t FILE_BUFFER_SIZE{65'536};

/// Reads ahead of its caller, for records made of many small fields. `source` must outlive it.
class BufferedReader
{
public:
    explicit BufferedReader(AutoFile& source, size_t buffer_size = FILE_BUFFER_SIZE)
        : m_source{source}, m_buf(buffer_size), m_buf_pos{buffer_size}
    {}

    void read(std::span<std::byte> bytes)
    {
        if (bytes.size() > m_buf.size() - m_buf_pos) return ReadPastBuffer(bytes);
        std::copy_n(m_buf.begin() + m_buf_pos, bytes.size(), bytes.begin());
        m_buf_pos += bytes.size();
    }

    void ignore(size_t count);

    BufferedReader& operator>>(auto&& value)
    {
        ::Unserialize(*this, value);
        return *this;
    }

private:
    void ReadPastBuffer(std::span<std::byte> bytes);

    AutoFile& m_source;
    std::vector<std::byte> m_buf;
    size_t m_buf_pos;
};

/// Gathers small writes and obfuscates them a buffer at a time. `destination` must outlive it.
/// Call `flush` when done: the destructor writes what is left too, but can only log a failure.
class BufferedWriter
{
public:
    explicit BufferedWriter(AutoFile& destination, size_t buffer_size = FILE_BUFFER_SIZE)
        : m_destination{destination}, m_buf(buffer_size)
    {}
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    ~BufferedWriter();

    void write(std::span<const std::byte> bytes);
    /// Hands the buffered bytes to the file. If that throws they are dropped, never written twice.
    void flush();

    BufferedWriter& operator<<(const auto& value)
    {
        ::Serialize(*this, value);
        return *this;
    }

private:
    AutoFile& m_destination;
    std::vector<std::byte> m_buf;
    size_t m_filled{0};
};

/// A ring buffer over a file, for scanning data that may be damaged: it can search, go back, and refuse to read past a
/// limit. Offsets count from where `source`, which must outlive it, stood at construction.
class BufferedFile
{
public:
    static constexpr uint64_t NO_LIMIT{std::numeric_limits<uint64_t>::max()};

    /// The last `rewind_reserve` bytes read can always be returned to. It must be less than `buffer_size`.
    BufferedFile(AutoFile& source, size_t buffer_size, size_t rewind_reserve);

    /// A read that would end past the limit throws before it hands out anything.
    void read(std::span<std::byte> bytes);
    uint64_t CurrentPos() const { return m_read_pos; }
    bool AtEnd() const;

    /// Moves as close to `offset` as the buffered bytes allow, and returns whether it got there.
    bool MoveTo(uint64_t offset);
    /// Returns false, changing nothing, for a limit that has already been passed.
    bool SetReadLimit(uint64_t limit = NO_LIMIT);
    /// `file_pos` must not lie behind the current position.
    void SkipForward(uint64_t file_pos);
    /// Stops in front of the next `value`, whatever the read limit; throws if the file ends first.
    void FindByte(std::byte value);
    /// Whether a byte other than zero has come from the source so far: room set aside and never written holds none.
    bool SawData() const { return m_saw_data; }
    /// The `errno` of the last read of the source, if it failed rather than met the end of the file; otherwise 0.
    int ReadError() const { return m_read_error; }

    BufferedFile& operator>>(auto&& value)
    {
        ::Unserialize(*this, value);
        return *this;
    }

private:
    void Fill();
    /// The unread bytes that lie side by side in the ring, after a refill if there were none.
    std::span<const std::byte> NextRun();
    /// Consumes and returns the first run of the next `wanted` bytes.
    std::span<const std::byte> Take(uint64_t wanted);

    AutoFile& m_source;
    /// The offset just past the last byte taken from the source.
    uint64_t nSrcPos{0};
    uint64_t m_read_pos{0};
    uint64_t m_read_limit{NO_LIMIT};
    size_t m_rewind_reserve;
    std::vector<std::byte> m_ring;
    bool m_saw_data{false};
    int m_read_error{0};
};
