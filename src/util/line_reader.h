#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

/// Reads lines and runs of bytes from a receive buffer, which must outlive the reader and the views that it returns.
/// A read that gives nothing or throws consumes nothing.
class LineReader
{
public:
    LineReader(std::string_view buffer, size_t max_line_length);

    /// The next line without its LF or CR LF, or nothing if its line feed has not arrived.
    /// Throws `std::runtime_error` once more than the maximum length, counting a CR, precedes the line feed.
    std::optional<std::string_view> ReadLine();

    /// The next `count` bytes; throws `std::runtime_error` if fewer remain.
    std::string_view ReadBytes(size_t count);

    size_t Remaining() const { return m_buffer.size() - m_position; }
    size_t Consumed() const { return m_position; }

private:
    std::string_view m_buffer;
    size_t m_max_line_length;
    size_t m_position{0};
};
