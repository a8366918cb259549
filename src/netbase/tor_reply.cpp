#include "netbase/tor_reply.h"

#include <optional>

namespace {

bool IsOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

/// Takes off `text` the octal digits that make one byte: three, or two if three would overflow it.
char TakeOctalByte(std::string_view& text)
{
    int value{0};
    for (int digits = text.front() <= '3' ? 3 : 2; digits > 0 && !text.empty() && IsOctalDigit(text.front());
         --digits) {
        value = value * 8 + (text.front() - '0');
        text.remove_prefix(1);
    }
    return static_cast<char>(value);
}

/// Takes off `text`, which is not empty, what follows a backslash.
char TakeEscape(std::string_view& text)
{
    const char c{text.front()};
    if (IsOctalDigit(c)) return TakeOctalByte(text);
    text.remove_prefix(1);
    switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    default: return c;
    }
}

/// Takes one value off `text`. Gives nothing if its quote is never closed.
std::optional<std::string> TakeValue(std::string_view& text)
{
    if (!text.starts_with('"')) {
        const std::string_view word{text.substr(0, text.find(' '))};
        text.remove_prefix(word.size());
        return std::string{word};
    }

    text.remove_prefix(1);
    std::string value;
    while (!text.empty()) {
        const char c{text.front()};
        text.remove_prefix(1);
        if (c == '"') return value;
        value += c == '\\' && !text.empty() ? TakeEscape(text) : c;
    }
    return std::nullopt;
}

} // namespace

std::pair<std::string, std::string> SplitTorReplyLine(std::string_view line)
{
    const size_t space{line.find(' ')};
    if (space == std::string_view::npos) return {std::string{line}, {}};
    return {std::string{line.substr(0, space)}, std::string{line.substr(space + 1)}};
}

std::map<std::string, std::string> ParseTorReplyMapping(std::string_view text)
{
    std::map<std::string, std::string> mapping;
    while (!text.empty()) {
        const size_t key_end{text.find_first_of("= ")};
        if (key_end == std::string_view::npos) return {};
        if (text[key_end] == ' ') break;

        const std::string key{text.substr(0, key_end)};
        text.remove_prefix(key_end + 1);
        auto value{TakeValue(text)};
        if (!value) return {};
        mapping[key] = *std::move(value);

        if (text.starts_with(' ')) text.remove_prefix(1);
    }
    return mapping;
}
