/*
 * Cuts lines and byte runs off the front of a buffer by advancing one position, after the checks
 * have passed.
 */
#include "util/line_reader.h"

#include "util/text.h"

#include <algorithm>
#include <stdexcept>

LineReader::LineReader(std::string_view buffer, size_t max_line_length)
    : m_buffer{buffer}, m_max_line_length{max_line_length}
{}

std::optional<std::string_view> LineReader::ReadLine()
{
    // The longest line that is allowed, and one more byte for its line feed.
    const std::string_view window{m_buffer.substr(m_position, std::min(m_max_line_length, Remaining()) + 1)};
    const size_t length{window.find('\n')};
    if (length == std::string_view::npos) {
        // With a maximum of 5, a window of six bytes without a line feed is too long a line. A
        // shorter window means that the buffer ran out first.
        if (window.size() > m_max_line_length) throw std::runtime_error{"max_line_length exceeded by LineReader"};
        return std::nullopt;
    }
    m_position += length + 1;
    return WithoutSuffix(window.substr(0, length), "\r");
}

std::string_view LineReader::ReadBytes(size_t count)
{
    if (count > Remaining()) throw std::runtime_error{"Not enough data in buffer"};
    const std::string_view bytes{m_buffer.substr(m_position, count)};
    m_position += count;
    return bytes;
}
