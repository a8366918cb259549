#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class LineReader;

/// The most that a header block may take, with its line ends and any trailers. Also the limit of every single line.
inline constexpr size_t MAX_HTTP_HEADERS_SIZE{8192};

/// The header fields of a message, in order. A name may repeat, and matches in either case.
/// The views that lookups return last until the list changes.
class HTTPHeaders
{
public:
    /// The first value of this name.
    std::optional<std::string_view> Find(std::string_view name) const;
    std::vector<std::string_view> FindAll(std::string_view name) const;
    /// Whether the first value of this name is `value`, in either case.
    bool HasValue(std::string_view name, std::string_view value) const;

    /// Appends a field.
    void Write(std::string name, std::string value);
    /// Removes every field of this name.
    void Remove(std::string_view name);

    /// Takes the complete lines that `reader` has, and returns whether the empty one that ends the block was among
    /// them. Without `store` they are only checked. Throws `std::runtime_error` if one is malformed or over the limit.
    [[nodiscard]] bool Read(LineReader& reader, bool store = true);

    /// The block as it is sent, with its empty last line.
    std::string Format() const;

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
    size_t m_bytes_read{0};
};
