/*
 * Keeps header fields as an ordered list of pairs and converts it from and to text lines. Read
 * checks each line with ParseField before it stores the field, and Format writes the list out
 * again. Lookups and Remove scan the list without regard to case. Read can be called again as more
 * bytes arrive, since the fields and the byte count stay in the object.
 */
#include "http/headers.h"

#include "util/line_reader.h"
#include "util/text.h"

#include <algorithm>
#include <stdexcept>

namespace {

struct Field {
    std::string_view name;
    std::string_view value;
};

Field ParseField(std::string_view line)
{
    if (std::ranges::any_of(line, [](char c) { return c == '\0' || c == '\n' || c == '\r'; })) {
        throw std::runtime_error{"Header contains invalid character"};
    }
    const size_t colon{line.find(':')};
    if (colon == std::string_view::npos) throw std::runtime_error{"HTTP header missing colon (:)"};

    const std::string_view name{line.substr(0, colon)};
    // Refuses "Host : a" and a name that starts with a space. Only the first colon splits, so
    // "Host: a:80" has the value "a:80".
    if (std::ranges::any_of(name, IsSpace)) throw std::runtime_error{"Invalid header field-name contains whitespace"};
    if (name.empty()) throw std::runtime_error{"Empty HTTP header name"};
    return {name, TrimStringView(line.substr(colon + 1))};
}

} // namespace

std::optional<std::string_view> HTTPHeaders::Find(std::string_view name) const
{
    for (const auto& [field_name, value] : m_fields) {
        if (CaseInsensitiveEqual(field_name, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string_view> HTTPHeaders::FindAll(std::string_view name) const
{
    std::vector<std::string_view> values;
    for (const auto& [field_name, value] : m_fields) {
        if (CaseInsensitiveEqual(field_name, name)) values.emplace_back(value);
    }
    return values;
}

bool HTTPHeaders::HasValue(std::string_view name, std::string_view value) const
{
    const auto found{Find(name)};
    return found && CaseInsensitiveEqual(*found, value);
}

void HTTPHeaders::Write(std::string name, std::string value)
{
    m_fields.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::Remove(std::string_view name)
{
    std::erase_if(m_fields, [name](const auto& field) { return CaseInsensitiveEqual(field.first, name); });
}

bool HTTPHeaders::Read(LineReader& reader, bool store)
{
    while (true) {
        const size_t line_start{reader.Consumed()};
        const auto line{reader.ReadLine()};
        // The fields of earlier lines are kept, so the next call continues after them.
        if (!line) return false;

        // Counts line ends, and adds up over calls and with store off too. After 8000 bytes a line
        // of 192 still passes, and one of 193 throws.
        m_bytes_read += reader.Consumed() - line_start;
        if (m_bytes_read > MAX_HTTP_HEADERS_SIZE) throw std::runtime_error{"HTTP headers exceed size limit"};
        if (line->empty()) return true;

        const Field field{ParseField(*line)};
        if (store) m_fields.emplace_back(field.name, field.value);
    }
}

std::string HTTPHeaders::Format() const
{
    std::string text;
    for (const auto& [name, value] : m_fields) {
        text.append(name).append(": ").append(value).append("\r\n");
    }
    text += "\r\n";
    return text;
}
